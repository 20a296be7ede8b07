// Preset delivery and valve control: the stage machine, flow limits, overshoot, start and
// stop, the no-pulse (no-flow emergency) timer, blowdown, automatic reset, remote reset
// and the product-return timer.
#include "delivery.h"

#include <algorithm>

#include "communication.h"
#include "communication_rig.h"
#include "board.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "rtos.h"

// Turns the state of a preset or plain delivery into relay signals. valve_control decides on each
// pass whether both valve stages, the first or neither may open, with batch_stage going from 0
// (closed) through 1 (ramp up) and 2 (full flow) to 3 (ramp down). The start and stop functions
// leave the valve signals alone and change state such as batch_start and batch_int, so the valves
// follow at the next valve_control call. flow_limit_checks supplies the flow verdicts, and
// delivery_slow_tick counts the blowdown, automatic-reset and product-return times.
std::uint8_t preset_active;
std::uint8_t batch_done;
std::uint8_t preset_flowing;
std::uint8_t flow_start_over = 1;  // all three are raised at power-on
std::uint8_t flow_max_over = 1;
std::uint8_t flow_stop_over = 1;
std::uint16_t remaining_tenths;
std::uint8_t autoreset_request;
std::uint8_t blowdown_active;

namespace {

// No-pulse timer: deadlines in kernel ticks (1 ms).
std::uint8_t nopulse_armed;
TickType_t nopulse_start;
TickType_t nopulse_span;
std::uint8_t nopulse_keypad_start;  // a delivery was started from the keypad since power-on
constexpr TickType_t kKeypadNoPulseTicks = 30000;

std::uint32_t blowdown_count;
std::uint8_t autoreset_active;
std::uint32_t autoreset_count;
std::uint16_t remote_reset_count;
std::uint8_t remote_reset_request;
std::uint8_t prod_return_timer_active;
std::uint32_t prod_return_ticks;
constexpr std::uint32_t kProductReturnTicks = 7500;  // five minutes of slow ticks
constexpr std::uint16_t kRemoteResetCycles = 278;

// Only a change is stored: the main loop sets the valve signals on every pass, and
// relay_update compares all ten at once just after; a byte stored a moment before that wide
// load would stall it.
void set_signal(int signal, std::uint8_t value) {
    if (relay_signal[signal] != value) relay_signal[signal] = value;
}

// Signal 4 is active low: 0 opens the first stage, 1 closes it. The output changes only at the
// next relay_update, so callers must reach one.
void stage1(bool open) {
    set_signal(4, open ? 0 : 1);
    relay1_lamp = open ? 1 : 0;
}

void stage2(bool open) {
    set_signal(5, open ? 0 : 1);
    relay2_lamp = open ? 1 : 0;
}

void close_both(void) {
    stage1(false);
    stage2(false);
    relays_on = 0;
}

void open_both(void) {
    stage1(true);
    stage2(true);
    relays_on = 1;
}

bool all_zero(const char* digits, int from, int to) {
    for (int i = from; i <= to; ++i) {
        if (digits[i] != '0') return false;
    }
    return true;
}

// Both ends are included and the characters must be digits: "045" gives 45. The three-digit ranges
// used here stay at or below 999, so the casts to 16 bits lose nothing.
std::uint32_t number_of(const char* digits, int from, int to) {
    std::uint32_t v = 0;
    for (int i = from; i <= to; ++i) v = v * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    return v;
}

// With batch_done at 1 and batch_int at 0, start_refused turns down a new start. Stage 0 also
// makes the running branch of valve_control close both valves in the same pass.
void preset_reached(void) {
    batch_stage = 0;
    batch_done = 1;
    batch_int = 0;
    start_stop_status = 'c';
    batch_start = 0;
}

bool meter_fault(void) { return pulser_faulty() || display_overflow || lcd_error; }

void nopulse_disarm(void) { nopulse_armed = 0; }

}  // namespace

// Raised flow flags keep a stage from opening until flow_limit_checks has judged the flow at least
// once.
void delivery_valves_runtime_init(void) {
    nopulse_armed = 0;
    nopulse_keypad_start = 0;
    blowdown_active = 0;
    blowdown_count = 0;
    autoreset_active = 0;
    autoreset_count = 0;
    autoreset_request = 0;
    remote_reset_count = 0;
    remote_reset_request = 0;
    prod_return_timer_active = 0;
    prod_return_ticks = 0;
    batch_done = 0;
    preset_flowing = 0;
    flow_start_over = flow_max_over = flow_stop_over = 1;
}

void valves_close_both(void) {
    close_both();
    relay_update();
}

// The tests run in order of priority: a meter fault overrides everything, then fleet_ref_on, then
// a delivery without preset, then the remote solenoid hold, and only then the preset's stages.
// Moving a branch changes which condition can hold the valves shut.
void valve_control(void) {
    if (meter_fault()) {
        close_both();
        fleet_ref_on = 0;
        batch_start = 0;
        start_stop_status = 'c';
        relays_on = 0;
    } else if (fleet_ref_on) {
        if (remote_solenoid_flag == 'Y' && solenoid_active_fleet_ref != 1) {
            close_both();
        } else {
            open_both();
        }
    } else if (!preset_active) {
        if ((remote_solenoid_flag == 'Y' && solenoid_operate != 'Y') || batch_start != 1 || disable_relays) {
            close_both();
        } else {
            open_both();
        }
    } else if (remote_solenoid_flag == 'Y' && solenoid_operate != 'Y') {
        close_both();
    } else if (batch_start == 0) {
        batch_stage = 0;
        // A stopped preset is still checked, so product counted after the stop can complete it.
        if (all_zero(batchram, 0, 5)) {
            remaining_tenths = static_cast<std::uint16_t>(number_of(batchram, 6, 8));
            if (remaining_tenths <= overshoot_tenths || batch_sign != ' ') preset_reached();
        }
        close_both();
    } else {
        // One matching pass is enough, because batch_stage keeps the 2. The ramp-down test must
        // come after this one: on a small preset both can be true, and stage 3 has to win.
        if (std::equal(primary_register(), primary_register() + 8, ramp_up_target)) batch_stage = 2;
        // Digits 5 to 7 are whole units and digit 8 is tenths. With "000000123" remaining and
        // ramp_dwn "050", 12 <= 50 selects stage 3, and 123 tenths are then compared with the
        // overshoot.
        if (all_zero(batchram, 0, 4) &&
            number_of(batchram, 5, 7) <= static_cast<std::uint32_t>(digits_to_int(ramp_dwn, 3))) {
            batch_stage = 3;
            // A zero here means digits 6 to 8 hold the whole remainder; otherwise 100.0 units
            // would read as 0 tenths and end the preset early.
            if (batchram[5] == '0') {
                remaining_tenths = static_cast<std::uint16_t>(number_of(batchram, 6, 8));
                // The digits carry no sign, so batch_sign is tested too: an overrun of 20.0 reads
                // as 200 tenths and would not pass the overshoot test.
                if (remaining_tenths <= overshoot_tenths || batch_sign != ' ') preset_reached();
            }
        }
        if (batch_stage == 2) {
            stage1(true);
            // Too high a flow shuts just the second stage; the first stays open, so delivery goes
            // on at a lower rate.
            stage2(!flow_max_over);
            relays_on = 1;
        } else if (batch_stage == 0 || flow_start_over || flow_stop_over) {
            // Flow limits of stages 1 and 3 switch the first stage off and on.
            close_both();
            if (batch_stage != 0 && opermode == OPERMODE_DELIVERY) preset_flowing = 1;
        } else {
            stage1(true);
            stage2(false);
            relays_on = 1;
            if (opermode == OPERMODE_DELIVERY) preset_flowing = 1;
        }
    }
    relay_update();
}

void flow_limit_checks(void) {
    // A flow equal to the limit is still allowed. In stages 1 and 3 an excess closes the valve,
    // and the flag clears once the flow has dropped, which opens it again.
    flow_start_over = (batch_stage == 1 && !flow_start_off && flow_rate > flow_start_limit) ? 1 : 0;
    flow_stop_over = (batch_stage == 3 && !flow_stop_off && flow_rate > flow_stop_limit) ? 1 : 0;
    if (flow_max_off) {
        flow_max_over = 0;  // no limit: the full-flow stage may always open
    } else if (batch_stage == 2) {
        // Outside stage 2 the last verdict is kept, so stage 2 begins with the earlier value until
        // this check runs again.
        flow_max_over = flow_rate > flow_max_limit ? 1 : 0;
    }
}

namespace {

// Disarming the no-pulse timer gives the new start a full period, and the ramp-up target must be
// ready before valve_control compares the register with it.
void start_common(void) {
    batch_start = 1;
    batch_stage = 1;
    start_stop_status = 'o';
    if (pulseout_speed == '3') set_signal(7, 0);
    nopulse_disarm();
    compute_ramp_up_target();
    reverse_pulses = 0;
    relay_update();
}

// An interrupted delivery (batch_int 1) may resume even if batch_done is set; otherwise a finished
// preset blocks the start.
bool start_refused(void) { return disable_relays || !(batch_int == 1 || batch_done == 0); }

}  // namespace

void start_delivery(void) {
    if (start_refused()) return;
    start_common();
    preset_flowing = 0;
    // No stop clears this flag, so later remote starts also get the fixed 30000 ticks instead of
    // nopulse_tim.
    nopulse_keypad_start = 1;
}

void start_delivery_remote(void) {
    if (start_refused()) return;
    start_common();
    // This lets valve_control open the valves under fleet_ref_on with the remote solenoid in use,
    // and makes stop_delivery take its remote branch.
    solenoid_active_fleet_ref = 1;
}

// With the permanent flag at 'Y' the delivery keeps running and is merely marked as interrupted.
void remote_valve_close(void) {
    if (permanent_solenoid_flag != 'Y') {
        batch_start = 0;
        start_stop_status = 'c';
    }
    batch_int = 1;
}

void stop_delivery(void) {
    if (fleet_ref_on || solenoid_active_fleet_ref == 1 || solenoid_operate == 'Y') {
        // A keypad stop ends the remote control of the valves.
        fleet_ref_on = 0;
        batch_int = 0;
        batch_stage = 0;
        preset_active = 0;
        remote_solenoid_flag = 'N';
        start_stop_status = 'c';
        batch_start = 0;
        solenoid_active_fleet_ref = 0;
        solenoid_operate = 'N';
        return;
    }
    // Marking the interruption keeps the preset and lets start_delivery resume it.
    batch_int = 1;
    start_stop_status = 'c';
    batch_start = 0;
}

void nopulse_timer_restart(void) { nopulse_disarm(); }

void nopulse_timer_check(void) {
    if (batch_start != 1 || !preset_active) return;
    TickType_t now = xTaskGetTickCount();
    if (!nopulse_armed) {
        // The first check after a disarm only arms the timer. The span is fixed here, so a setting
        // changed later counts from the next arming.
        nopulse_armed = 1;
        nopulse_start = now;
        // The setting is in seconds; kernel ticks are milliseconds.
        nopulse_span = nopulse_keypad_start ? kKeypadNoPulseTicks
                                            : static_cast<TickType_t>(digits_to_int(nopulse_tim, 3)) * 1000u;
        return;
    }
    if (static_cast<TickType_t>(now - nopulse_start) > nopulse_span) {  // safe across a tick wrap
        nopulse_armed = 0;
        batch_start = 0;
        start_stop_status = 'c';
        set_signal(9, 1);
        rig_ended = 'T';
        relay_update();
    }
}

void delivery_on_pulser_edge(void) {
    // Once product has flowed, the delivery's product and density are fixed until its reset.
    product_change_allowed = 0;
    nopulse_disarm();
    autoreset_active = 0;
    autoreset_count = 0;
}

void delivery_on_flow_end(void) {
    flow_screen_request = 0;
    if (reset_timeout_limit != 0 && !meter_fault() && min_vol_flag && !fleet_ref_on) {
        autoreset_active = 1;
        autoreset_count = 0;
    }
}

void delivery_autoreset_cancel(void) {
    autoreset_active = 0;
    autoreset_count = 0;
}

void delivery_autoreset_restart(void) {
    autoreset_active = 1;
    autoreset_count = 0;
}

void delivery_autoreset_final(std::uint32_t ticks_left) {
    if (reset_timeout_limit == 0) return;
    autoreset_active = 1;
    // Presets the count so that ticks_left slow ticks remain: limit 750 with 250 left starts at
    // 500. A request longer than the limit starts at 0 and runs the full time.
    autoreset_count = reset_timeout_limit > ticks_left ? reset_timeout_limit - ticks_left : 0;
}

void blowdown_start(void) {
    blowdown_active = 1;
    blowdown_count = 0;
}

void product_return_start(void) {
    prod_return_timer_active = 1;
    prod_return_ticks = 0;
    if (pulseout_speed == '3') {
        set_signal(6, 0);
        relay_update();
    }
}

void product_return_stop(void) { prod_return_timer_active = 0; }

void delivery_slow_tick(void) {
    if (batch_start == 1 && preset_active) nopulse_timer_check();

    // While prod_return is 'Y' this block is skipped, otherwise its last branch would release
    // signal 6 during a product return.
    if (pulseout_speed == '3' && prod_return != 'Y') {
        if (blowdown_active) {
            set_signal(6, 0);
            if (++blowdown_count >= blowdown_limit) {
                blowdown_count = 0;
                blowdown_active = 0;
                // Signal 7 stays low when the preset is done or a ticket is printing. Signal 6 is
                // released on the following tick, by the last branch.
                if (!batch_done && !print_sequence_flag && !ticket_printing) set_signal(7, 1);
            }
        } else if (blowdown_limit == 0 && start_stop_status == 'o') {
            set_signal(6, 0);
        } else {
            set_signal(6, 1);
            blowdown_count = 0;
        }
    }

    if (autoreset_active && ++autoreset_count >= reset_timeout_limit) {
        autoreset_active = 0;
        autoreset_count = 0;
        autoreset_request = 1;
    }

    if (prod_return_timer_active && ++prod_return_ticks >= kProductReturnTicks) {
        // Product return not used in time: it ends and relay 3 is released.
        prod_return_timer_active = 0;
        prod_return = 'N';
        if (pulseout_speed == '3') set_signal(6, 1);
    }
    relay_update();
}

void remote_reset_input(void) {
    if (remote_reset != 'Y' || Control_RelayMode[RELAY_4] != RELAY_MODE_R4) return;
    if (opermode != OPERMODE_STANDBY) {
        remote_reset_count = 0;
        remote_reset_request = 0;
        return;
    }
    if (pulseout_pending != 0 || pulseout_speed == '3') return;
    // The input must read as set on 279 counted calls with no clear reading between them, so a
    // short disturbance does not end a delivery.
    if (reg8(__IPSBAR, REG_KEYS_LOW) & 0x08) {
        ++remote_reset_count;
    } else {
        remote_reset_count = 0;
    }
    if (remote_reset_count > kRemoteResetCycles || remote_reset_request) {
        remote_reset_count = 0;
        remote_reset_request = 0;
        // Cancelled first, so that a running automatic-reset count does not raise a second request
        // for the same delivery.
        delivery_autoreset_cancel();
        delivery_end();
    }
}

// The remote-reset output: relay 4 pulses at every delivery reset.
void remote_reset_pulse(void) {
    // While this is set, relay4_start_output reports false. Each level needs its own relay_update,
    // or the low level would never reach the output; the delay blocks the caller.
    remote_reset_pulsing = 1;
    set_signal(7, 0);
    relay_update();
    Delay_Loop(0xFFFF);
    set_signal(7, 1);
    relay_update();
    remote_reset_pulsing = 0;
}

void remote_reset_power_up_pulses(void) {
    // Two low pulses, ending at 1 so that the signal is left released.
    static const std::uint8_t kPulse[4] = {0, 1, 0, 1};
    remote_reset_pulsing = 1;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) Delay_Loop(12287);  // 40 ms
        relay_signal[7] = kPulse[i];
        relay_update();
    }
    remote_reset_pulsing = 0;
}
