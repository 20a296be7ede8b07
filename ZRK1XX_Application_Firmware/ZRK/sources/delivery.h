// Delivery control: relays and valves, the preset (batch) stages, the meter main loop
// with its delivery states and keys, and the meter screens.
#pragma once

#include <cstdint>

// Output mode of a relay (1..9); each mode names the internal signal that drives it.
enum eRelayMode_t : std::uint32_t {
    RELAY_MODE_NONE = 0,       // not valid: replaced by the relay's default
    RELAY_MODE_OFF_FIXED = 1,  // constant released
    RELAY_MODE_OFF = 2,
    RELAY_MODE_ON = 3,         // constant energised
    RELAY_MODE_R1 = 4,         // valve stage 1
    RELAY_MODE_R2 = 5,         // valve stage 2 (full flow)
    RELAY_MODE_R3 = 6,         // blowdown valve
    RELAY_MODE_R4 = 7,         // start / remote-reset output
    RELAY_MODE_DIP_OVERFILL = 8,
    RELAY_MODE_DIP_DELIVER = 9,
};

enum eRelayIndex_t : std::uint32_t { RELAY_1 = 0, RELAY_2 = 1, RELAY_3 = 2, RELAY_4 = 3 };

// Names of the relay modes as the relay page shows them.
extern const char* const relay_mode_names[10];

// The meter and the dipping system share one unit: the combined start-up mode is always on.
constexpr bool combined_meter_dip_mode = true;

// ---- non-volatile settings and state ----
extern char front_bat;
extern char preset[10];
extern char flow_rate_start[6];
extern char flow_rate_max[6];
extern char flow_rate_stop[6];
extern char ramp_up[4];
extern char ramp_dwn[4];
extern char over_sht[4];
extern char nopulse_tim[4];
extern char printout_delay[3];
extern char blow_tim[3];
extern char prod_ret_enbl;
extern char prod_return;
extern char reset_timout[4];
extern char remote_reset;
extern char permanent_solenoid_flag;
extern char deliv_num_old_unused[3];
extern char disable_relays;
extern char min_vol_flag;
extern char batch_start;
extern char batch_stage;
extern char batch_int;
extern char start_stop_status;
extern char remote_solenoid_flag;
extern char solenoid_operate;
extern char solenoid_active_fleet_ref;
extern char relays_on;
extern char sg_setup_enable;
extern eRelayMode_t Control_RelayMode[4];

// ---- working values derived from the settings by the start-up validation ----
extern float preset_units;                  // `preset` as a quantity (its digits are tenths)
extern std::uint32_t flow_start_limit;      // the three flow limits as numbers
extern std::uint32_t flow_max_limit;
extern std::uint32_t flow_stop_limit;
extern std::uint8_t flow_start_off;         // 1 when the limit text is "00000"
extern std::uint8_t flow_max_off;
extern std::uint8_t flow_stop_off;
extern std::uint16_t overshoot_tenths;      // `over_sht` as a number
extern std::uint32_t nopulse_limit;         // `nopulse_tim` in slow ticks
extern std::uint32_t blowdown_limit;        // `blow_tim` in slow ticks
extern std::uint32_t print_delay_seconds;   // `printout_delay` as a number
extern std::uint32_t reset_timeout_limit;   // `reset_timout` in slow ticks

// ---- run-time relay and valve state ----
extern std::uint8_t relay_signal[10];
extern std::uint8_t relay_state[4];
extern std::uint8_t relay1_lamp;
extern std::uint8_t relay2_lamp;
extern std::uint8_t preset_active;
extern std::uint8_t batch_done;
extern std::uint8_t preset_flowing;
extern std::uint8_t flow_start_over;
extern std::uint8_t flow_max_over;
extern std::uint8_t flow_stop_over;
extern std::uint16_t remaining_tenths;
extern std::uint8_t autoreset_request;      // the automatic reset asks for the delivery end
extern std::uint8_t blowdown_active;
extern std::uint8_t remote_reset_pulsing;   // a remote-reset pulse sequence drives signal 7

// ---- meter main loop, keys and screens ----
extern std::uint8_t meter_step;
extern std::uint8_t totals_request;
extern std::uint8_t totals_second;
extern std::uint8_t tot_press_count;
extern std::uint8_t flow_screen_request;
extern std::uint8_t preset_screen_request;
extern std::uint8_t product_chosen;
extern std::uint8_t product_confirmed;
extern std::uint8_t blink_count;
extern std::uint8_t ticket_printing;
extern std::uint8_t print_sequence_flag;

extern std::uint8_t print_error;         // 0 ok, 1 no paper, 2 printer error, 3 communication error
extern std::uint8_t product_change_allowed;
extern std::uint8_t product_prompt_pending;

void relay_init(void);
void relay_update(void);
// Last value written to relay i (0..3): 0 energised, 1 released.
std::uint8_t Control_GetRawRelayState(int relay);
// Relay 4 works as the start output of a started delivery: the pulse output is off, a
// delivery is started and no remote-reset pulse is running. Only then does the truck's pump
// follow it.
bool relay4_start_output(void);

// Power-on state of delivery control's run-time variables (part of the meter's run-time
// initialisation at start-up).
void delivery_runtime_init(void);
void delivery_valves_runtime_init(void);

// One pass of the meter main loop (MTR mode).
void meter_loop_step(void);
// The two halves of the slow-tick housekeeping (the meter tick services).
void meter_housekeeping_first(void);
void meter_housekeeping_second(void);
void meter_tick_services(void);
// No-pulse (no-flow emergency) timer check, run from the dipping tick service too.
void nopulse_timer_check(void);
// The no-pulse timer counts afresh from its next check (a moving dip level is flow too).
void nopulse_timer_restart(void);
void valve_control(void);
// Flow-limit checks of the stages (scheduler step 2).
void flow_limit_checks(void);
// Closes both valve stages (and updates the relays).
void valves_close_both(void);
// Start from the keypad; the remote start also hands the valves to the remote side.
void start_delivery(void);
void start_delivery_remote(void);
// The remote side closes the valves: the delivery stops (unless the solenoid is permanent)
// and may be started again.
void remote_valve_close(void);
void stop_delivery(void);
// Slow-tick timers of delivery control: no-pulse, blowdown, automatic reset, product return.
void delivery_slow_tick(void);
void product_return_stop(void);
void blowdown_start(void);
// The delivery reset's pulse on relay 4, and the two pulses at power-up.
void remote_reset_pulse(void);
void remote_reset_power_up_pulses(void);
void delivery_autoreset_cancel(void);
void delivery_autoreset_restart(void);
// Starts the automatic-reset timer with `ticks_left` slow ticks to go (when it is in use).
void delivery_autoreset_final(std::uint32_t ticks_left);
// The remote-reset input (scheduler step 3).
void remote_reset_input(void);
// Screens of the meter (scheduler steps 1, 4 and 6).
void compose_main_lines(void);
void compose_line4(void);
void compose_line5_right(void);
// Remote load-product screens (opermode 'L').
void load_product_enter(void);
void load_product_keys(std::uint8_t code);
void meter_keys(void);
// A key of the meter screens (standby or delivery), as pressed; the remote and handheld
// protocols act through it.
void meter_screen_key(std::uint8_t code);
// The delivery-end sequence (RESET in standby, automatic reset, remote reset).
void delivery_end(void);
// End-of-delivery bookkeeping after a successful delivery ticket (called by the print job).
void meter_end_of_delivery(void);
// The delivery's flags (batch, preset, product prompt, solenoids, pulser counts) back to
// standby after a delivery ended.
void delivery_flags_clear(void);
// A pause of the meter screens (`start` slow ticks already counted); the meter's
// housekeeping keeps running while it waits.
void meter_pause(std::uint32_t start);
// Pulser edge while registering (timer-1 tick): no-flow, no-pulse and print-delay timers.
void delivery_on_pulser_edge(void);
// The flow has ended (no edge for 5 s): print delay and automatic reset timers start.
void delivery_on_flow_end(void);
void product_return_start(void);

