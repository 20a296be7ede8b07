// Metering engine: pulse input and flow measurement, the volume registers and totals,
// K-factors, flow-rate bands and products, temperature compensation and pulse tables.
#pragma once

#include <array>
#include <cstdint>

// ---- non-volatile settings and registers ----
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

// Resets the run-time state of the whole metering engine (decoder, fault counters, flow
// window, pulse output, temperature average); part of the meter's run-time initialisation.
void metering_runtime_init(void);

// =====================================================================================
// Pulse input and flow measurement
// =====================================================================================

// Pulser input lines: line 1 = bit 1, line 2 = bit 2, line 3 = bit 3.
constexpr std::uint32_t PULSE_LINE1 = 0x02;
constexpr std::uint32_t PULSE_LINE2 = 0x04;
constexpr std::uint32_t PULSE_LINE3 = 0x08;

extern std::uint32_t pulse_in_port;        // pulser input word
extern std::uint8_t pulse_state;           // decoded state of this sample
extern std::uint8_t pulse_state_prev;      // decoded state of the previous sample
extern std::uint8_t pulse_hist1;           // the two states before pulse_state_prev
extern std::uint8_t pulse_hist2;
extern std::uint8_t pulse_pending;         // one counted pulse waits for the register update
extern std::uint16_t reverse_pulses;       // reverse edges not yet paid back (saturates at 65534)
extern std::uint8_t wrong_dir_flag;        // 1 while 75 or more reverse edges are outstanding
extern std::uint16_t fwd_edge_count;       // counting edges in the current 8-tick window
extern std::uint16_t rev_edge_count;       // reverse edges in the current 8-tick window
extern std::uint8_t fwd_window_count;      // consecutive clean windows (stops at 3)
extern std::uint8_t dual_half_count;       // halves the dual pulser's edges at low flow
extern std::int32_t dual_edge_balance;     // dual pulser at zero flow: line-1 minus line-3 edges
extern std::uint16_t dual_idle_count;      // scheduler cycles with the dual pulser's line 2 low
extern std::uint8_t pulser_fault_count;    // sequence errors; faulty at 47
extern std::uint8_t pulser_invalid_count;  // impossible triple-pulser states; faulty at 142
extern std::uint8_t reverse_count_mode;    // 1 = count the opposite rotation
extern char flow_acc[10];                  // flow accumulator, 6 integer and 3 decimal digits
extern std::uint32_t flow_rate;            // last flow rate, whole units per minute
extern char flow_rate_ascii[6];            // the same as five digits
extern std::uint16_t flow_window_ticks;    // slow ticks in the running one-second window
extern std::uint8_t flow_sample_due;       // the window is complete
extern std::uint8_t noflow_ticks;          // slow ticks since the last edge while delivering
extern std::uint8_t meter_tick_count;      // 0..8, slow ticks of the 8-tick window
extern std::uint32_t pulseout_pending;     // output pulses still owed
extern std::uint8_t pulseout_phase;        // 1 while an output pulse is low
extern std::uint32_t pulse_sim_phase;      // step of the simulated pulser
extern std::uint32_t pulse_in_sim_count;   // simulated pulser steps still to run (set by the panel)
extern std::uint8_t temp_read_permit;      // slow ticks 4 and 8 permit a temperature reading

constexpr std::uint8_t PULSER_FAULT_LIMIT = 47;     // the character '/'
constexpr std::uint8_t PULSER_INVALID_LIMIT = 142;
constexpr std::uint8_t WRONG_DIRECTION_EDGES = 75;
constexpr std::uint16_t REVERSE_PULSES_MAX = 65534;
constexpr std::uint16_t DUAL_IDLE_LIMIT = 500;
constexpr std::int32_t DUAL_BALANCE_LIMIT = 1800;

// Samples the pulser lines once; true when this sample showed a counting or a reverse
// edge (for the dual pulser at low flow also the first, uncounted half of a pair).
bool pulse_decode(void);
// Pulse input body of the timer-1 tick: decoding, delivery start, the per-pulse register
// update, false starts, the pulse output and the simulated pulser.
void pulse_input_tick(void);
// One service call of the pulse output (two calls make one output pulse on relay 3's line).
void pulse_out_service(void);
// Slow-tick housekeeping, first half: temperature permission, 8-tick fault windows.
void pulse_housekeeping_first(void);
// Slow-tick housekeeping, second half: flow window and no-flow time-out (delivery only).
void pulse_housekeeping_second(void);
// Flow sample: when a one-second window is complete, computes flow_rate.
void flow_sample(void);
// Dual pulser's line-2 watch, once per meter scheduler cycle.
void dual_line2_watch(void);
// The pulser is faulty (a meter fault: the valves close).
bool pulser_faulty(void);
// Counts below the fault levels decay; a reached fault stays latched.
void pulser_fault_decay(void);
// RESET in standby while faulty: the operator acknowledges the fault.
void pulser_fault_acknowledge(void);

// =====================================================================================
// Volume registers and totals
// =====================================================================================

// Working registers (NV copies in metering_params.cpp). Digit 0 is the most significant.
extern char qinram[15];          // corrected delivery volume: 8 integer digits, 6 decimals
extern char qinram_base[15];     // gross delivery volume, same layout
extern char qtotal[10];          // accumulated total: 8 integer digits, tenths
extern char batchram[10];        // preset countdown, then overrun (sign in batch_sign)
extern char ramp_up_target[9];   // primary volume (integer digits) at which ramp-up ends
extern char volume_increment[3]; // the current pulse's increase in tenths, two digits
extern std::uint8_t display_overflow;  // the primary register's overflow digit showed '9'
// 1 once the working registers hold their validated NV copies; until then a pulse is
// dropped, since adding it to the empty working copies would overwrite the stored totals.
extern std::uint8_t registers_restored;

// Per-pulse register update (timer-1 tick); acts only when pulse_pending is set. A pulse
// before the start-up restore is dropped.
void register_pulse_update(void);
// After validation: working copies from the NV copies, batch_sign from batch_sign_nv.
void registers_startup_restore(void);
// Delivery reset: both delivery registers zero, opening total saved, preset reloaded.
void registers_delivery_reset(void);
// The preset register takes `preset`, signs ' '.
void registers_preset_load(void);
// Total editor: digits 0..7 of the total from text, digit 8 '0'; the working total follows.
void registers_total_set(const char* digits8);
// ramp_up_target = integer digits of the primary register plus `ramp_up`.
void compute_ramp_up_target(void);
// The primary delivery register: gross when mode_aust_av is '1', corrected otherwise.
char* primary_register(void);

// ---- digits of a register at the resolution (screens and tickets alike) ----
// `resolution` as '1' (0.1), '2' (1) or '3' (10); any other value counts as '1'.
char resolution_code(void);
// Text of a volume register (14-digit delivery registers, the 9-digit total, the preset
// register and `preset` alike), written to out with a NUL; returns the character count:
//   '1': R[3..7] '.' R[8]   (7 characters)
//   '2': R[1..7]            (7 characters)
//   '3': R[0..6] '0'        (8 characters)
// REG_TEXT_BLANK_ZEROS (screens) turns up to four leading zeros of R[3..6] into spaces at
// resolution '1'. REG_TEXT_WIDTH8 (tickets) right-aligns the text in 8 characters.
// REG_TEXT_TOTAL (the totals line) starts at R[0]: '1' R[0..7] '.' R[8], '2' R[0..7],
// '3' R[0..6] '0'.
constexpr std::uint8_t REG_TEXT_PLAIN = 0;
constexpr std::uint8_t REG_TEXT_BLANK_ZEROS = 1;
constexpr std::uint8_t REG_TEXT_WIDTH8 = 2;
constexpr std::uint8_t REG_TEXT_TOTAL = 4;
constexpr int REG_TEXT_MAX = 11;  // the longest text with its NUL
std::uint8_t register_text(const char* reg, char* out, std::uint8_t form);
// The digit that shows an imminent overflow: the first digit shown, R[3], R[1] or R[0].
char register_overflow_digit(const char* reg);
// R[0..8] with the digits the resolution does not show as '0' (9 characters, no NUL):
// '1' "000" R[3..8], '2' '0' R[1..7] '0', '3' R[0..6] "00".
void register_record_digits(const char* reg, char out[9]);

// =====================================================================================
// K-factors, non-linearity bands, flow-rate elements and products
// =====================================================================================

// Bands are named '0' (base K-factor) and 'A'..'H'; kf_band holds 0..8 for the same.
extern std::uint8_t kf_band;
extern std::uint8_t nlin_free_bands;   // 8 minus the number of breakpoints in use
extern std::uint32_t flow_bp[8];       // the breakpoints as numbers
extern char product_kf_range[12];      // working copy of each product record's range code
extern std::uint8_t temp_corr_active;  // 1: steady degree sign; cleared by a failed probe

constexpr char KF_DEFAULT_STANDARD[] = "015.0000";
constexpr char KF_DEFAULT_EXTENDED[] = "1500.000";
extern const std::uint8_t PRODUCT_DEFAULT_RECORD[22];

// Index 0..8 of band '0', 'A'..'H'; -1 for any other character.
int kf_band_index(char band);
// K-factor text (8 characters, digits and a point) as a number.
double kfactor_value(const char* text8);
// Effective K-factor of a band: '0' k0factor, 'A' the first band entry, 'B'..'H' the mean
// of the band's entry and the one below it.
double effective_kfactor(char band);
// Flow-rate element of band b: 60 / K, two integer digits and three decimals, no point.
void build_fr_element(char band);
// Chooses kf_band from flow_rate and copies its flow-rate element to fr_element.
void select_kf_band(void);
// Breakpoint table upkeep (start-up and after each edit): repairs, orders, counts.
void breakpoints_upkeep(void);
// Checks and corrects the K-factor typed on LCD line 1 (columns 0..7) for band b.
void validate_kfactor_entry(char band);
// Validates line 1, stores it into band b and rebuilds the tables that depend on it.
void store_kfactor(char band);
// Recalibrates band b from the delivery just made and the true volume typed on line 1.
void autocal_kfactor(char band);
// Switches the K-factor range (0 standard, 1 extended) and resets all K-factors.
void set_kfactor_range(std::uint8_t range);
// temp_compens from the density in use; uncomp_vol 'Y' when correction is off.
void derive_temp_compens(void);
// Applies product record product_number_stored (with its "wait" screen).
void select_product(void);
// The product table is empty: LPG, or all names of records 0..11 are spaces.
bool product_table_empty(void);
// Product page commits: name (8 characters), density ("d.ddd"), K-factor (8 characters).
void product_commit_name(std::uint8_t record, const char* name8);
void product_commit_density(std::uint8_t record, const char* density5);
void product_commit_kfactor(std::uint8_t record, const char* kfactor8);
// Range code change of a record: code 'S' or 'E', K-factor the code's default.
void product_range_change(std::uint8_t record, char code);
// Recalibrates product record i from the delivery just made (true volume on line 1).
void product_autocal(std::uint8_t record);
// Density page commit (line 1 columns 3, 5, 6, 7) and LPG density commit (columns 5..7).
void density_commit(void);
void lpg_density_commit(void);
// Stores a three-digit LPG density and rebuilds the tables that depend on it.
void lpg_density_set(const char* digits3);
// Start-up checks of the K-factors and of the product records (NV error codes in data_err).
void check_kfactors(void);
void check_products(void);
// The checks alone, without table rebuilds (they also run outside a task): the K-factor
// range and texts, and the product records with the product in force.
void kfactor_fields_check(void);
void product_records_check(void);
// Form fault of an 8-character K-factor text: 0 valid, 1 a bad integer digit, 2 no point,
// 3 a bad decimal digit.
int kfactor_form_fault(const std::uint8_t* text, bool extended);
// Fault code of a product record (0 when valid).
int product_record_fault(const std::uint8_t* rec);
// Copies record i's K-factor into `k0factor` and its density into `sg`.
void product_record_load(std::uint8_t i);
// Shows a 14-character text on line 1 and holds the meter for that many slow ticks, the
// slow-tick housekeeping running meanwhile.
void meter_message_hold(const char* text14, std::uint16_t slow_ticks);

// =====================================================================================
// Temperature compensation, pulse tables and addends
// =====================================================================================

constexpr int PULSE_TABLE_ENTRIES = 401;
constexpr int PULSE_TABLE_BASE_LITRES = 220;   // 15.0 C
constexpr int PULSE_TABLE_BASE_GALLONS = 200;  // 60.0 F
constexpr int PULSE_TABLE_USED_GALLONS = 361;
constexpr int ADDEND_DIGITS = 7;               // one integer digit and six decimals
constexpr int TEMP_TEXT_ENTRIES = 1801;        // -40.0 .. +140.0 in tenths

// Volume of one pulse per band and temperature index: VCF / K as seven digits.
extern char pulse_table[9][PULSE_TABLE_ENTRIES][ADDEND_DIGITS];
// Temperature texts of -40.0 .. +140.0 in tenths ("-40.00" .. "+99.90", "+100.0" ..).
using TempTextTable = std::array<std::array<char, 6>, TEMP_TEXT_ENTRIES>;
extern const TempTextTable temp_text_table;

extern std::uint32_t temp_raw;          // last converter reading, 14 bits
extern std::uint32_t temp_index;        // averaged temperature index into the pulse tables
extern std::uint32_t temp_tenths_c;     // averaged temperature, tenths above -40.0 C
extern std::uint32_t temp_tenths_f;     // the same in F
extern std::uint32_t temp_sum_index;
extern std::uint32_t temp_sum_tenths;
extern std::uint32_t temp_sample_count;
extern std::uint16_t probe_fail_count;  // addend selections with a failed probe (to 1000)

// The addends the timer-1 tick adds: two pairs, one of them in force. The main task writes
// the other pair and then switches addend_index with a single store, so a pulse always
// adds a whole pair.
struct AddendPair {
    char gross[ADDEND_DIGITS];
    char corrected[ADDEND_DIGITS];
};
extern AddendPair addend_pairs[2];
extern volatile std::uint8_t addend_index;
// Publishes a new pair (main task only).
void publish_addends(const char* gross7, const char* corrected7);

// Fills the pulse table of band b ('0', 'A'..'H').
void build_pulse_table(char band);
// Tables and flow-rate elements of all nine bands.
void build_all_pulse_tables(void);
// One probe transaction and averaging step; writes line 3 while temp_compens is 1.
void read_temperature(void);
// One converter reading into the 64-sample average (and line 3 while temp_compens is 1).
void temperature_add_sample(std::uint32_t raw);
// Restarts the average and takes 64 readings at once.
void temperature_sample_64(void);
// Chooses the gross and corrected addends for kf_band and temp_index.
void select_addends(void);
// The probe's temperature is outside the pulse table.
bool temperature_probe_failed(void);
// Line 1 of the product-temperature setup page: the temperature, or "tp.fault      ".
void temperature_page_line1(void);
