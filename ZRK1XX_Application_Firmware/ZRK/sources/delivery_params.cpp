// Non-volatile settings and state of delivery control (saved in the state file).
#include "delivery.h"

char front_bat;
char preset[10];
char flow_rate_start[6];
char flow_rate_max[6];
char flow_rate_stop[6];
char ramp_up[4];
char ramp_dwn[4];
char over_sht[4];
char nopulse_tim[4];
char printout_delay[3];
char blow_tim[3];
char prod_ret_enbl;
char prod_return;
char reset_timout[4];
char remote_reset;
char permanent_solenoid_flag;
char deliv_num_old_unused[3];
char disable_relays;
char min_vol_flag;
char batch_start;
char batch_stage;
char batch_int;
char start_stop_status;
char remote_solenoid_flag;
char solenoid_operate;
char solenoid_active_fleet_ref;
char relays_on;
char sg_setup_enable;
eRelayMode_t Control_RelayMode[4];

// Working values derived from the settings at start-up (and by the setup pages).
float preset_units;
std::uint32_t flow_start_limit;
std::uint32_t flow_max_limit;
std::uint32_t flow_stop_limit;
std::uint8_t flow_start_off;
std::uint8_t flow_max_off;
std::uint8_t flow_stop_off;
std::uint16_t overshoot_tenths;
std::uint32_t nopulse_limit;
std::uint32_t blowdown_limit;
std::uint32_t print_delay_seconds;
std::uint32_t reset_timeout_limit;
