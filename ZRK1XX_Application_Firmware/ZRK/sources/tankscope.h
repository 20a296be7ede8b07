// Dipping system (TANKSCOPE mode): compartments, calibration tables, sealed parcels,
// events and delivery logs.
#pragma once

#include <cstdint>

constexpr int COMPART_SLOTS = 15;

// A record of the memory image's log area (64 bytes).
struct log_t {
    std::uint8_t bytes[64];
};

// ---- non-volatile calibration store, settings and logs ----
extern float meas_true_level[15][200][2];
extern float probe_offsetMM[15];
extern float probe_offsetLitres[15];
extern float safe_fill_level[15];
extern std::uint16_t meas_true_level_ptr[15];
extern std::uint16_t temp_drift_error_ptr[15];
extern char cNumber_compart;
extern char day_week;
extern char co_name_dip[16];
extern char truck_ID[7];
extern std::uint8_t compart_num;
extern float probe_length[15];
extern double volume_adj[15];
extern float level_L2[15];
extern float level_L3[15];
extern float level_L4[15];
extern float level_L5[15];
extern float level_L6[15];
extern float datum_offset[15];
extern double sealed_min[15];
extern double sealed_max[15];
extern char deliv_num_dip[15];
extern char deliv_num_old_unused_dip[3];
extern char time_start_deliv[15][12];
extern char time_end_deliv[15][12];
extern float sealed_delivery_volume[15];
extern std::int16_t subtotal_deliv[15];
extern char sealed_mess_enbl[9];
extern char volume_adj_enbl;
extern char num_of_copies;
extern char diel_const[15];
extern char flange_length[15];
extern float temp_drift_error_ext[15][12][2];
extern std::uint8_t volume_display_enbl;
extern std::uint8_t temp_conversion_enbl;
extern std::uint8_t wetlegs_read_enbl;
extern std::uint8_t footvalves_read_enbl;
extern std::uint8_t R5_port;
extern std::uint8_t flowrate_min[4];
extern std::uint8_t sealed_parcel_enbl;
extern std::uint8_t wetleg_type;
extern std::uint8_t sealing_margin[15][3];
extern std::uint8_t product_name[20][13];
extern std::uint8_t product_name_preselected[8][12];
extern std::uint8_t product_name_comp[15];
extern std::uint8_t temp_probe_offset[15][3];
extern float start_delivery_volume[15];
extern float start_delivery_vol_conv[15];
extern std::int16_t event_number;
extern std::uint8_t wrap_around;
extern std::uint8_t number_transactions;
extern std::uint8_t total_number_transactions;
extern std::uint8_t event_table[1500][21];
extern std::uint8_t sealing_flag[9];
extern std::uint8_t seal_history[15][2][15];
extern std::uint8_t seal_history_ptr[15];
extern char sealed_delivery_volume_ascii[15][7];
extern char delivery_start_buffer[15];
extern char delivery_end_buffer[15];
extern char last_printed_time_date[18];
extern char last_sent_time_date[18];
extern char transactions_history[40][28];
extern char trans_number;
extern char trans_wrap_around;
extern char transactions_history_temp[28];
extern log_t log_sLogsToWrite[4];
extern std::uint8_t log_u8ActiveRecord;
extern std::uint32_t log_NextWriteAddress;
extern std::uint32_t log_OldestAddress;
extern std::uint32_t log_LastLoggedReading[6];
extern std::uint32_t log_LastStableReading[6];
extern char over_sht_dip[4];
extern std::uint8_t log_LastLoggedMTRReading[15];
extern char dip_timeout[4];
extern std::uint32_t logIdBeforeDelivery;
extern std::uint32_t isLogIdRecorded;

// ---- working values derived by the TANKSCOPE validation ----
// Display texts of the start volumes: '+' (or 'N', 'X') and five digits.
extern char start_delivery_text[15][7];
extern char start_delivery_conv_text[15][7];
extern float temp_offset_fltp[6];          // temperature probe offsets of compartments 1..6
extern std::uint32_t return_timer_limit;   // `dip_timeout` in timer-0 ticks (0 = no return)

// ---- entry points ----
void dip_startup_init(void);            // TANKSCOPE start-up initialisation at power-up
void dip_enter(int display_test);       // switch to TANKSCOPE mode
void dip_loop_pass(void);               // one pass of the TANKSCOPE main loop
void dip_pit0_timers(void);             // software timers of timer 0 in TANKSCOPE mode
void dip_tick_timeouts(void);           // sensor reply time-outs and the seal step counter
void dip_view_timers_tick(void);        // the 250-tick timers of the standby sub-views
