// Meter main loop: the fifteen-step scheduler rotation, the slow-tick housekeeping, the
// keys of the meter screens, the preset (batch) entry and the delivery-end sequence.
#include <cstring>

#include "communication.h"
#include "communication_dip_link.h"
#include "delivery.h"
#include "board.h"
#include "keypad.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "rtos.h"
#include "tankscope.h"

// Runs the meter as one cooperative loop: a call of meter_loop_step does the valve control and one
// slot of a rotation, so a slot that takes long holds up the rest. Keys set request flags or
// change opermode, and later slots act on them: the screen composers read the flags, and the key
// dispatcher picks the handler of the current mode. Slow ticks age the request flags, also while
// meter_pause waits. RESET and the automatic reset meet in delivery_end, which brackets the print
// job, and the job calls back meter_end_of_delivery after a good ticket.
std::uint8_t meter_step;
std::uint8_t totals_request;
std::uint8_t totals_second;
std::uint8_t tot_press_count;
std::uint8_t flow_screen_request;
std::uint8_t preset_screen_request;
std::uint8_t product_chosen;
std::uint8_t ticket_printing;
std::uint8_t print_sequence_flag;
std::uint8_t print_error;
std::uint8_t product_change_allowed;
std::uint8_t product_prompt_pending;

namespace {

constexpr std::uint16_t kRequestTicks = 125;  // five seconds of slow ticks

// Set by the first housekeeping half once per slow tick and cleared by the second, so the second
// half works once per tick however often it is called.
std::uint8_t second_half_due;
std::uint16_t totals_ticks;
std::uint16_t flow_screen_ticks;
std::uint16_t preset_screen_ticks;
// Also the index into vram1 of the digit being edited; it stays within 2..8.
std::uint8_t batch_cursor = 2;  // preset entry: column of the cursor on line 1

void show_line1(const char* text14) {
    lcd_put_text(1, text14);
    lcd_show_line(1);
}

void clear_lines(std::uint8_t from, std::uint8_t to) {
    for (std::uint8_t n = from; n <= to; ++n) lcd_clear_line(n);
}

// Key combinations give false, so one that meter_keys has not handled before this test is dropped
// without key_accept.
bool is_single_key(std::uint8_t code) {
    return code == KEY_HOME || code == KEY_RIGHT || code == KEY_UP || code == KEY_OK || code == KEY_RESET ||
           code == KEY_CAL;
}

void request_timers(void) {
    // The window counts from the first TOT press and later presses do not restart it. It runs
    // while either value is set, so the press count is forgotten after 125 ticks even when another
    // key has already dropped totals_request.
    if (totals_request || tot_press_count) {
        if (++totals_ticks >= kRequestTicks) {
            totals_request = 0;
            totals_second = 0;
            tot_press_count = 0;
            totals_ticks = 0;
        }
    } else {
        totals_ticks = 0;
    }
    // The flow screen ages only in delivery. A request still set in another mode keeps its count
    // and goes on from there when delivery is back.
    if (flow_screen_request && opermode == OPERMODE_DELIVERY) {
        if (++flow_screen_ticks >= kRequestTicks) {
            flow_screen_request = 0;
            flow_screen_ticks = 0;
        }
    } else if (!flow_screen_request) {
        flow_screen_ticks = 0;
    }
    if (preset_screen_request) {
        if (++preset_screen_ticks >= kRequestTicks) {
            preset_screen_request = 0;
            preset_screen_ticks = 0;
        }
    } else {
        preset_screen_ticks = 0;
    }
}

// ---- corrupted calibration data ----

void corrupted_data_step(void) {
    static const char* const kScreen[5] = {"MTR           ", "CALIB. DATA IS CORRUPTED", "enter calibration       ",
                                           "and check parameters    ", "DIP                     "};
    // The notice is sent to the display when a line differs from it (every pass shows the
    // same screen; sending unchanged lines again changes nothing).
    for (std::uint8_t n = 1; n <= 5; ++n) {
        const char* text = kScreen[n - 1];
        if (std::memcmp(lcd_line_buffer(n), text, static_cast<std::size_t>(lcd_line_chars(n))) == 0) continue;
        lcd_put_text(n, text);
        lcd_show_line(n);
    }
    // Keys stay served so that CAL in standby can still open the menu for the calibration.
    meter_keys();
    meter_housekeeping_first();
    meter_housekeeping_second();
    // Done after the keys, so a delivery that a key started in this pass is closed again before
    // the pass ends.
    valves_close_both();
    fleet_ref_on = 0;
    batch_start = 0;
    start_stop_status = 'c';
    relays_on = 0;
}

// ---- preset (batch) entry ----

void batch_entry_draw(void) {
    char line[LCD_LINE1_CHARS + 1];
    std::memset(line, ' ', LCD_LINE1_CHARS);
    line[LCD_LINE1_CHARS] = 0;
    line[0] = 'B';
    // preset holds nine digits, the last one in tenths, and resolution picks which of them appear.
    // With preset "000012345" (1234.5) the line shows 0001234 at '2', 0000123 and a fixed 0 at
    // '3', and 01234.5 otherwise. batch_entry_save is the inverse, so change the columns of both
    // together.
    switch (resolution) {
        case '2':
            std::memcpy(line + 2, preset + 1, 7);
            line[10] = units;
            break;
        case '3':
            std::memcpy(line + 2, preset, 7);
            line[9] = '0';
            line[11] = units;
            break;
        default:
            std::memcpy(line + 2, preset + 3, 5);
            line[7] = '.';
            line[8] = preset[8];
            line[10] = units;
            break;
    }
    lcd_put_text(1, line);
    lcd_show_line(1);
    lcd_put_text(2, "BATCH (PRESET) VOLUME   ");
    lcd_show_line(2);
    lcd_clear_line(3);
    lcd_clear_line(4);
    char l5[] = "MENU            OK      ";
    l5[6] = 3;
    l5[7] = 4;
    l5[11] = 1;
    l5[12] = 2;
    lcd_put_text(5, l5);
    lcd_show_line(5);
    lcd_cursor_move(1, batch_cursor);
    lcd_cursor_on();
}

void batch_entry_open(void) {
    // With opermode at BATCH the rotation stops composing the meter lines, which would overwrite
    // the entry. Of the single keys RIGHT, UP and OK act in this mode, and OK is the one that
    // leaves it.
    opermode = OPERMODE_BATCH;
    false_start = 0;
    reverse_pulses = 12;
    lcd_load_menu_glyphs();
    clear_lines(1, 4);
    batch_cursor = 2;
    batch_entry_draw();
}

void batch_entry_right(void) {
    ++batch_cursor;
    // At resolution '1' the cursor goes 6, 8, 2, because UP would turn the point in column 7 into
    // a digit.
    if (resolution == '1' && batch_cursor == 7) ++batch_cursor;  // the decimal point
    if (batch_cursor > 8) batch_cursor = 2;
    lcd_cursor_move(1, batch_cursor);
}

void batch_entry_up(void) {
    // The line buffer itself holds the entry until OK; preset is untouched before that. 9 goes to
    // 0 without a carry, and a character that is not a digit becomes 0.
    char& d = vram1[batch_cursor];
    d = (d >= '0' && d < '9') ? static_cast<char>(d + 1) : '0';
    lcd_show_line(1);
}

void batch_entry_save(void) {
    // Digits that the screen did not offer are stored as 0: 0001234 gives "000012340" at '2',
    // 0000123 gives "000012300" at '3', and 01234.5 gives "000012345" otherwise, with the point in
    // column 7 left out.
    switch (resolution) {
        case '2':
            preset[0] = '0';
            std::memcpy(preset + 1, vram1 + 2, 7);
            preset[8] = '0';
            break;
        case '3':
            std::memcpy(preset, vram1 + 2, 7);
            preset[7] = '0';
            preset[8] = '0';
            break;
        default:
            std::memcpy(preset, "000", 3);
            std::memcpy(preset + 3, vram1 + 2, 5);
            preset[8] = vram1[8];
            break;
    }
    preset[9] = 0;
    registers_preset_load();
    // Both values are derived from preset and must follow each change of it. "000012345" gives
    // 12345 * 0.1 = 1234.5 units; nine zeros mean that no preset is in use.
    preset_active = std::strncmp(preset, "000000000", 9) != 0 ? 1 : 0;
    preset_units = static_cast<float>(digits_to_int(preset, 9)) * 0.1f;
    lcd_cursor_off();
    show_line1("saved         ");
    clear_lines(2, 5);
    meter_pause(0);
    // key_ok refuses a start while batch_done is set and batch_int is not 1, so a new preset has
    // to clear it.
    batch_done = 0;
    reverse_pulses = 0;
    // Loaded before opermode goes back to standby, because from then on the rotation composes the
    // meter lines again.
    lcd_load_main_glyphs();
    reg32_write(__IPSBAR, REG_CONTROL, 0x03000000);
    opermode = OPERMODE_STANDBY;
    com_ports_setup();
}

void batch_entry_keys(std::uint8_t code) {
    switch (code) {
        case KEY_RIGHT: batch_entry_right(); break;
        case KEY_UP: batch_entry_up(); break;
        case KEY_OK: batch_entry_save(); break;
        default: break;
    }
}

// ---- keys of the meter screens ----

void key_tot(void) {
    totals_request = 1;
    flow_screen_request = 0;
    preset_screen_request = 0;
    if (opermode == OPERMODE_DELIVERY) {
        // During delivery the count stops at 2: TOT goes from the total to the second volume and
        // cannot reach the operator menu.
        if (++tot_press_count >= 2) {
            tot_press_count = 2;
            totals_second = 1;
        }
        return;
    }
    lcd_clear_line(1);
    if (tot_press_count == 0) totals_ticks = 0;  // the counting window opens
    ++tot_press_count;
    if (tot_press_count >= 2) totals_second = 1;
    // Five presses within the 125 ticks opened by the first one lead here. A slower series begins
    // again, because request_timers clears the count.
    if (tot_press_count >= 5) {
        // The operator menu.
        lcd_load_menu_glyphs();
        tot_press_count = 0;
        fleet_ref_on = 0;
        false_start = 0;
        reverse_pulses = 12;
        product_chosen = static_cast<std::uint8_t>(product_number_stored);
        opermode = OPERMODE_CONFIG;
        clear_lines(1, 4);
        char l5[] = "MENU            OK      ";
        l5[11] = 1;
        l5[12] = 2;
        lcd_put_text(5, l5);
        lcd_show_line(5);
        menu_open_operator();
    }
}

bool remote_holds_valves(void) {
    return (fleet_ref_on && relays_on) || solenoid_active_fleet_ref == 1 || solenoid_operate == 'Y';
}

void canada_start_checks_then_start(void) {
    if (canada_mode == 'Y') {
        // In this mode a delivery needs the temperature correction to be active. Otherwise the
        // message stays for two pauses and the start is dropped.
        if (!temp_corr_active) {
            lcd_put_text(2, "TEMPER. PROBE FAILURE   ");
            lcd_show_line(2);
            meter_pause(0);
            meter_pause(0);
            return;
        }
        // Display test before the start: filled cells, then zeros, then blank lines, with a pause
        // after each. start_delivery is reached when all three are over.
        for (std::uint8_t n = 1; n <= 5; ++n) lcd_fill_line(n);
        meter_pause(0);
        lcd_put_text(1, "00000000000000");
        for (std::uint8_t n = 2; n <= 5; ++n) lcd_put_text(n, "000000000000000000000000");
        for (std::uint8_t n = 1; n <= 5; ++n) lcd_show_line(n);
        meter_pause(0);
        clear_lines(1, 5);
        meter_pause(0);
    }
    start_delivery();
}

void key_ok(void) {
    // The order of the tests decides what OK means: ending remote control first, then the refusals
    // in standby and under the lock, then stop, and last the conditions for a new start.
    if (remote_holds_valves()) {
        stop_delivery();  // ends the remote control
        return;
    }
    // In standby a single TOT press blocks OK until its window runs out or TOT is pressed again.
    if (opermode == OPERMODE_STANDBY && (tot_press_count == 1 || remote_solenoid_flag == 'Y')) return;
    // Under the valve lock OK clears the remote flags and starts nothing. delivery_end lifts the
    // lock when its print job leaves comm_error at 0.
    if (disable_relays) {
        solenoid_active_fleet_ref = 0;
        solenoid_operate = 'N';
        return;
    }
    if (batch_start == 1) {
        stop_delivery();
        return;
    }
    if (batch_int != 1 && batch_done != 0) return;  // the preset was reached: RESET first
    // The flags first: the table scan is the costly part of this test, made on every pass.
    if (product_prompt_pending && product_change_allowed && lpg_flag == 'N' && !product_table_empty()) {
        // The product question uses up this press; the call returns without starting a delivery.
        lcd_load_menu_glyphs();
        opermode = OPERMODE_CONFIG;
        product_chosen = static_cast<std::uint8_t>(product_number_stored);
        char l5[] = "                OK      ";
        l5[11] = 1;
        l5[12] = 2;
        lcd_put_text(5, l5);
        lcd_show_line(5);
        menu_open_product_prompt();
        return;
    }
    canada_start_checks_then_start();
}

void key_reset(void) {
    // A faulty pulser takes the press: the fault is acknowledged and no ticket is printed.
    if (pulser_faulty()) {
        pulser_fault_acknowledge();
        return;
    }
    if (canada_mode == 'Y') {
        valves_close_both();
        batch_start = 0;
        start_stop_status = 'c';
        fleet_ref_on = 0;
    }
    // Cancelled first, so the timer does not ask for another end while this one prints. A request
    // already waiting becomes print_sequence_flag, which makes delivery_end ask for an automatic
    // print.
    delivery_autoreset_cancel();
    if (autoreset_request) {
        print_sequence_flag = 1;
        autoreset_request = 0;
    }
    if (totals_request) {
        // The totals ticket; the delivery registers stay as they are.
        print_totals();
        reverse_pulses = 0;
        return;
    }
    delivery_end();
}

void meter_state_keys(std::uint8_t code) {
    bool standby = opermode == OPERMODE_STANDBY;
    switch (code) {
        case KEY_RIGHT:
            if (standby && front_bat == 'Y') batch_entry_open();
            if (!standby) preset_screen_request = 1;
            break;
        case KEY_UP: key_tot(); break;
        case KEY_OK: key_ok(); break;
        case KEY_RESET:
            // During delivery RESET calls up the flow rate for five seconds; with reverse_pulses
            // nonzero it acts as it does in standby.
            if (standby || reverse_pulses != 0) {
                key_reset();
            } else {
                flow_screen_request = 1;
                totals_request = 0;
                preset_screen_request = 0;
            }
            break;
        case KEY_CAL:
            if (standby) menu_enter();
            break;
        default: break;  // HOME does nothing on the meter screens
    }
}

}  // namespace

// A pause of the meter screens: the housekeeping keeps running while it waits, and so
// does task "Back".
void meter_pause(std::uint32_t start) {
    pause_start(start);
    while (pause_flag) {
        meter_tick_services();
        taskYIELD();
    }
}

void delivery_runtime_init(void) {
    delivery_valves_runtime_init();
    batch_int = 0;
    // Cleared here even with permanent_solenoid_flag at 'Y'; delivery_flags_clear keeps the
    // started state in that case.
    batch_start = 0;
    batch_stage = 0;
    start_stop_status = 'c';
    min_vol_flag = 0;
    relays_on = 0;
    sg_setup_enable = 1;
    solenoid_operate = 'N';
    solenoid_active_fleet_ref = 0;
    meter_step = 0;
    second_half_due = 0;
    totals_request = totals_second = tot_press_count = 0;
    flow_screen_request = preset_screen_request = 0;
    totals_ticks = flow_screen_ticks = preset_screen_ticks = 0;
    ticket_printing = 0;
    print_sequence_flag = 0;
    product_change_allowed = 1;
    product_prompt_pending = 1;
    product_confirmed = 0;
}

// ---- slow-tick housekeeping (the meter tick services) ----

void meter_housekeeping_first(void) {
    if (!meter_tick) return;
    // Cleared before the work, so a tick raised while the work runs is kept for the next call.
    // Ticks that pile up before a call count as one, which stretches the timers below when the
    // loop is held up.
    meter_tick = 0;
    second_half_due = 1;
    key_reenable();
    meter_pause_tick();
    screen_refresh = 1;
    pulse_housekeeping_first();
    delivery_slow_tick();
    request_timers();
    menu_slow_tick();
}

void meter_housekeeping_second(void) {
    if (!second_half_due) return;
    second_half_due = 0;
    pulse_housekeeping_second();
}

void meter_tick_services(void) {
    meter_housekeeping_first();
    meter_housekeeping_second();
}

// ---- keys ----

void meter_keys(void) {
    if (autoreset_request && opermode == OPERMODE_STANDBY) {
        key_enbl = 0;
        valves_close_both();
        relays_on = 0;
        batch_int = 0;
        batch_stage = 0;
        if (permanent_solenoid_flag != 'Y') {
            batch_start = 0;
            start_stop_status = 'c';
            disable_relays = 1;
        }
        autoreset_request = 0;
        print_sequence_flag = 1;
        delivery_end();
        return;
    }
    if (link_dip_request == 'Y') {
        // A data-link frame in standby: the PC talks to the dipping system.
        link_dip_request = 'N';
        dip_enter(1);
        return;
    }
    std::uint8_t code = key_read();
    // HOME held, then OK: the HOME press has already taken key_enbl, so the pair counts
    // whenever it is down.
    if (code == KEY_HOME_OK && combined_meter_dip_mode) {
        if (key_enbl == 1) key_accept();
        dip_enter(0);
        return;
    }
    if (code == KEY_RESET_UP && opermode == OPERMODE_CONFIG) {
        menu_fast_action();
        Delay_Loop(0xA000);
    }
    if (key_enbl != 1 || !is_single_key(code)) return;
    key_accept();
    switch (opermode) {
        case OPERMODE_CONFIG: menu_keys(code); break;
        case OPERMODE_LOAD: load_product_keys(code); break;
        case OPERMODE_MESSAGE: break;
        case OPERMODE_BATCH: batch_entry_keys(code); break;
        default: meter_state_keys(code); break;
    }
}

// Bypasses key_read, key_enbl and the choice of handler by opermode, so the code gets its meter
// meaning in whatever mode is current.
void meter_screen_key(std::uint8_t code) { meter_state_keys(code); }

// ---- the delivery end ----

void delivery_end(void) {
    ticket_printing = 1;
    // false_start moves to the message flag and is cleared before printing, so a 1 found by
    // meter_end_of_delivery was latched during the print job.
    if (false_start == 1) false_start_mess = 1;
    false_start = 0;
    reverse_pulses = 12;  // the first edges after the delivery are swallowed while it prints
    if (print_sequence_flag) print_auto_request = 1;

    // One print job: "print delivery", the printer check, then the blowdown and the print
    // delay, the delivery number, the tickets on both ports, the failure texts, and on
    // success the end-of-delivery bookkeeping below.
    print_job();

    if (print_retry_request) {
        // print_sequence_flag stays set on this path, so the repeated print is again requested as
        // automatic.
        delivery_autoreset_restart();  // an automatic print that failed is tried again
    } else {
        print_sequence_flag = 0;
    }
    ticket_printing = 0;
    reverse_pulses = 0;
    // A failed printer check printed nothing: the registers and the valve lock stay so that
    // RESET prints the ticket again, and the meter goes on.
    if (!comm_error) disable_relays = 0;
}

// The delivery's own flags back to standby after it has ended (both modes' hand-overs).
void delivery_flags_clear(void) {
    batch_done = 0;
    min_vol_flag = 0;
    reverse_count_mode = 0;
    duplicate_flag = 'N';
    sg_setup_enable = 1;
    product_change_allowed = 1;
    // With both product flags back at 1, the next OK can ask for the product again.
    product_prompt_pending = 1;
    product_confirmed = 0;
    preset_flowing = 0;
    pulser_fault_decay();
    if (permanent_solenoid_flag != 'Y') {
        batch_start = 0;
        start_stop_status = 'c';
    }
    batch_int = 0;
    batch_stage = 0;
    solenoid_active_fleet_ref = 0;
    solenoid_operate = 'N';
    remote_solenoid_flag = 'N';
}

void meter_end_of_delivery(void) {
    registers_delivery_reset();
    if (remote_reset == 'Y') remote_reset_pulse();
    meter_pause(0);
    // A signal of 1 releases its relay. Signal 7 is left alone while a blowdown is running.
    if (pulseout_speed == '3' && !blowdown_active) {
        relay_signal[7] = 1;
        relay_update();
    }
    delivery_flags_clear();
    // prod_return has to be tested before it is set to 'N' below, or signal 6 would not be
    // released.
    if (pulseout_speed == '3' && prod_return == 'Y') {
        relay_signal[6] = 1;
        relay_update();
    }
    prod_return = 'N';
    product_return_stop();
    if (false_start_enable == 'Y') {
        false_start_mess = false_start;
        if (false_start == 1) {
            // A false start latched while the ticket printed is counted (two digits).
            std::uint32_t n = static_cast<std::uint32_t>(digits_to_int(false_start_num, 2)) + 1;
            // "09" becomes "10"; "99" gives 100, which wraps to "00".
            if (n > 99) n = 0;
            false_start_num[0] = static_cast<char>('0' + n / 10);
            false_start_num[1] = static_cast<char>('0' + n % 10);
        }
    }
}

// ---- the rotation ----

void meter_loop_step(void) {
    // Corrupted calibration data halts the rotation: meter_step does not move, so flow sampling
    // and serial service get no slot.
    if (data_err_mtr_store != 0) {
        corrupted_data_step();
        return;
    }
    // Outside the rotation, so valve control runs on every pass here, fifteen times per rotation.
    valve_control();
    // The other modes have their own screens, which composing the meter lines would overwrite.
    bool meter_screens = opermode == OPERMODE_STANDBY || opermode == OPERMODE_DELIVERY;
    switch (meter_step) {
        case 0: flow_sample(); break;
        case 1:
            if (meter_screens) {
                compose_main_lines();
                lcd_refresh_step1();
            }
            break;
        case 2:
            flow_limit_checks();
            if (meter_screens) lcd_refresh_step2();
            break;
        case 3:
            remote_reset_input();  // acts only with the remote reset in use on relay 4
            if (meter_screens) lcd_refresh_step3();
            break;
        case 4:
            if (meter_screens) {
                compose_line4();
                lcd_refresh_step4();
            }
            break;
        case 5:
            // While output pulses are pending, the temperature is read only with temp_read_permit,
            // which is good for one reading. The addends are selected right after the reading.
            if (pulseout_pending == 0 || temp_read_permit) {
                temp_read_permit = 0;
                read_temperature();
                select_addends();
            }
            break;
        case 6:
            select_kf_band();
            if (meter_screens) {
                compose_line5_right();
                lcd_refresh_step5();
            }
            dual_line2_watch();
            break;
        case 7:
            menu_refresh_page();
            if (lcd_wait_inner <= 127 && lcd_wait_outer <= 127) lcd_wait_ready();
            break;
        case 8:
        case 9:
        case 10:
        case 11: serial_service(); break;
        case 12: meter_keys(); break;
        case 13: meter_housekeeping_first(); break;
        default: meter_housekeeping_second(); break;
    }
    // Steps run 0..14; a larger value would take the default branch once and then restart at 0.
    meter_step = static_cast<std::uint8_t>(meter_step >= 14 ? 0 : meter_step + 1);
}
