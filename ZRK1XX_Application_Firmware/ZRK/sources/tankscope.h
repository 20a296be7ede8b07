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

// Index of a compartment character ('1'..) in the per-compartment arrays; a character
// outside '1'..'9' maps to compartment 1 so that no array is ever indexed out of range.
int compart_index(char ch);
// A stored row pointer of the level table (0..199) or the temperature table (0..11).
int level_table_last(int i);
int temp_table_last(int i);
// The seal-history slot a compartment wrote last (0 seal, 1 unseal).
int seal_history_slot(int i);

// ---- level pipeline and volumes (working, not saved) ----
extern float level_samples[15][10];
extern std::uint8_t level_ring_index[15];
extern double level_avg[15];
extern double level_mm[15];
extern double level_filtered[15];
extern double level_history[15][5];
extern std::uint16_t stable_count[15];
extern std::uint8_t level_moving[15];
extern char level_text[8];                 // "+XXXX.X" of the compartment processed last
extern double volume_calc[15];
extern double volume_gross[15];
extern double volume_litres[15];
extern char volume_text[15][7];            // six digits of whole litres
extern char overfill_state[15];            // 'Y' / 'N'
extern char l5_state[15];                  // 'h' / 'l'
extern char empty_state[15];               // 'e', 'm' or 'l'
extern double vcf[15];                     // volume correction factor to 15 degC
extern double volume15[15];
extern char volume15_text[15][7];
extern double transfer15[15];              // accumulated 15 degC transfer of a delivery
extern double transfer_prev_volume[15];
extern char transfer15_text[15][7];
extern float flow_rate_dip[15];            // L/min (the meter has its own `flow_rate`)
extern double flow_prev_volume[15];
extern char flow_rate_text[15][9];         // sign, 5 whole digits, '0', tenths; or "********"
extern double volume_adj_min[15];
extern double volume_adj_max[15];

double volume_at_level(int n, double level);
double level_at_volume(int n, double volume);
double temp_drift(int n, float temperature);
void volume_convert(void);                          // for `compart_num`
void compartment_flow_rate(void);                   // for `compart_num`
double trunc10(double volume);
void sort_level_table(int i);
void sort_temp_table(int i);
void reset_level_table(int n);
void reset_temp_table(int n);
void compute_warning_levels(void);                  // for `compart_num`
void save_warning_levels(char c);
void set_datum(char c);
void save_level_offset(char c);
void save_volume_offset(char c);
void adjust_volume_limits(void);                    // the adjustment page's accepted range
void adjust_volume(void);                           // for `compart_num`, from line 4

// ---- dip main loop and screens ----
extern char compart_shown;
extern std::uint8_t shown_index;
extern std::uint8_t deliv_idle[15];
extern std::uint8_t converted_view;
extern std::uint8_t flow_view;
extern std::uint16_t converted_view_ticks;
extern std::uint16_t flow_view_ticks;
extern std::uint8_t fv_state;              // 2 open, 3 closed, 4 no reading (0: not read)
extern std::uint8_t gm_state;              // 1 on, 0 off, 2 no reading
extern char empty_state_prev[15];
extern std::uint8_t quick_menu;
extern std::uint8_t link_active;
extern std::uint8_t r5_link;
extern std::uint32_t link_timer;
extern std::uint32_t return_timer;
extern std::uint8_t return_armed;
extern std::uint8_t return_due;
extern std::uint16_t product_blink;
extern std::uint8_t dip_preset_compart;    // index of the compartment a preset delivery runs on

// ---- sealed parcels and events ----
extern std::uint8_t seal_state[15];
extern std::uint32_t seal_timer[6];
extern std::uint8_t event_log_enbl;
extern std::uint16_t seal_step_ticks;
extern std::uint32_t gm_on_count;
extern char wetleg_status_prev[15];
extern std::uint8_t gm_state_prev;
extern std::uint8_t fv_read_phase;

void event_record(char kind, char code1, char code2);
void seal_event(char ch, char kind, char arg);
void erase_event_log(int show);
void sealing_step(void);
void seal_compartment(char ch, char kind);
void unseal_check(void);
void unseal_compartment(char ch, char reason);
void enforce_sealing_margins(void);
// Footvalve-module result decoded into `fv_state` and `gm_state`.
void footvalve_decode(std::uint8_t result);

// ---- dip deliveries and transactions ----
extern std::uint8_t delivery_logged[15];
extern char start_wetleg_status[15];
extern char end_wetleg_status;
extern float dip_preset_start;
extern float dip_preset_qty;
extern float dip_preset_target;
extern std::uint16_t dip_overshoot;
extern std::uint8_t dip_preset_running;    // a start of delivery opened the DIP DELIVER relays

void start_of_delivery(void);              // for `compart_num`
void end_of_delivery(void);                // the PRNT key
void stop_dip_delivery(void);
void add_transaction(void);
void clear_transactions(void);

// ---- clock texts of the records ----
void dip_time_digits(char out[6]);         // HHMMSS
void dip_date_digits(char out[6]);         // six digits in `date_format` order

// ---- entry points ----
void dip_startup_init(void);            // TANKSCOPE start-up initialisation at power-up
void dip_working_state_init(void);      // run-time state after the TANKSCOPE parameter check
void dip_enter(int display_test);       // switch to TANKSCOPE mode
void dip_loop_pass(void);               // one pass of the TANKSCOPE main loop
void dip_standby_screen(void);
void dip_standby_keys(void);
void dip_to_meter(void);
void dip_pit0_timers(void);             // software timers of timer 0 in TANKSCOPE mode
void dip_tick_timeouts(void);           // sensor reply time-outs and the seal step counter
void dip_view_timers_tick(void);        // the 250-tick timers of the standby sub-views

// ---- called by the sensor bus ----
// A good radar reading of compartment n (1..15) is in level_raw[n - 1].
void level_process(std::uint8_t n);
// The product temperature of compartment n has been read (have_temp 1) or is not
// available (0: conversion off or no reply, the factor is 1.0).
void volume_correction_factor(std::uint8_t n, int have_temp);
