// Metering engine: pulse input and flow measurement, the volume registers and totals,
// K-factors, flow-rate bands and products, temperature compensation and pulse tables.
#pragma once

#include <cstdint>

// ---- non-settings and registers ----
extern char k0factor[9];
extern char k_factor_range;
extern char lpg_flag;
extern char sg_lpg[4];
extern char sg[5];
extern char front_sg_lpg;
extern char uncomp_vol;
extern char dir_rot;
extern char pulser_type1;
extern char flow_rate_ah[8][5];
extern char kAHfactor[8][8];
extern char pulseout_speed;
extern char units;
extern char resolution;
extern char qinram_nv[15];
extern char qinram_base_nv[15];
extern char qtotal_nv[10];
extern char qtotal_nv_old[10];
extern char batchram_nv[10];
extern char batch_sign_nv;
extern char k_factor_range_temp;
extern char fr_elemK0AH[9][5];
extern char fr_element[5];
extern char false_start_num[3];
extern char pulseout_speed_temp;
extern char mode_aust_av;
extern char mode_aust_av_temp;
extern char digit8q;
extern char digit9q;
extern char batch_sign;
extern std::uint8_t qt_incr_bin;
extern std::uint8_t column_table54;
extern std::uint8_t row_table54;
extern std::uint8_t column_table24;
extern std::uint8_t row_table24;
extern std::uint8_t temp_compens;
extern char false_start;
extern char false_start_mess;
extern char false_start_enable;
extern char product_number_stored;
extern std::uint8_t K01K12_table[20][22];
extern std::uint8_t canada_mode;
extern std::uint8_t product_name_comp_mtr[15];

// ---- run-time state read by printing and delivery control ----
extern std::uint16_t reverse_pulses;        // edges still to swallow (the print guard)
extern std::uint8_t pulser_fault_count;
extern std::uint8_t pulser_invalid_count;
extern std::uint8_t temp_corr_active;       // 0: the temperature probe failed
extern std::uint8_t nlin_free_bands;        // 8 minus the breakpoints in use
bool pulser_faulty(void);
void pulser_fault_acknowledge(void);

// ---- run-time state shared with the host ----
extern std::uint32_t pulse_in_sim_count;  // simulated pulser steps still to run

// Pulse input body of the timer-1 tick.
void pulse_input_tick(void);
