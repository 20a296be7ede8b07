// Delivery control: relays and valves, the preset (batch) stages, the meter main loop
// with its delivery states and keys, and the meter screens.
#pragma once

#include <cstdint>

// Output mode of a relay (1..9).
enum eRelayMode_t : std::uint32_t {
    RELAY_MODE_NONE = 0,
};

// ---- non-settings and state ----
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

// ---- run-time state ----
extern std::uint8_t relay_signal[10];
extern std::uint8_t relay_state[4];
extern std::uint8_t preset_active;
extern std::uint8_t ticket_printing;
extern std::uint8_t print_sequence_flag;

extern std::uint8_t print_error;         // 0 ok, 1 no paper, 2 printer error, 3 communication error
extern std::uint8_t product_change_allowed;
extern std::uint8_t product_prompt_pending;

void relay_init(void);
void relay_update(void);
// Last value written to relay i (0..3): 0 energised, 1 released.
std::uint8_t Control_GetRawRelayState(int relay);

// One pass of the meter main loop (MTR mode).
void meter_loop_step(void);
// The two halves of the slow-tick housekeeping (the meter tick services).
void meter_housekeeping_first(void);
void meter_housekeeping_second(void);
void meter_tick_services(void);
// No-pulse (no-flow emergency) timer check, run from the dipping tick service too.
void nopulse_timer_check(void);
void valve_control(void);
void start_delivery(void);
void stop_delivery(void);
void meter_keys(void);
// The delivery-end sequence (RESET in standby, automatic reset, remote reset).
void delivery_end(void);
// End-of-delivery bookkeeping after a successful delivery ticket (called by the print job).
void end_of_delivery(void);
// Pulser edge while registering (timer-1 tick): no-flow, no-pulse and print-delay timers.
void delivery_on_pulser_edge(void);
// The flow has ended (no edge for 5 s): print delay and automatic reset timers start.
void delivery_on_flow_end(void);
void product_return_start(void);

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
