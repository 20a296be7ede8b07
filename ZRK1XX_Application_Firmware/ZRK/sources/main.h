// Firmware start-up, the two kernel tasks, the main loop, the device-wide operating state
// and the error codes of the start-up validation.
#pragma once

#include <cstdint>

// Device-wide operating state: an ASCII letter in a 32-bit enumeration.
enum eOperMode_t : std::uint32_t {
    OPERMODE_STANDBY = 'S',
    OPERMODE_CONFIG = 'C',
    OPERMODE_DELIVERY = 'D',
    OPERMODE_BATCH = 'B',
    OPERMODE_LOAD = 'L',
    OPERMODE_MESSAGE = 'M',
};

extern eOperMode_t opermode;
extern char MTR_Tankscope_mode;   // 'E' meter (MTR), 'D' dipping (TANKSCOPE)
extern char system_startup_mode;           // NV: 'D' TANKSCOPE or 'E' MTR after power-up
extern char pwr_int[4];                    // NV: power-up counter "001".."999"
extern std::uint8_t restart_request;       // set by the dipping data link's set frames
extern std::uint32_t main_loop_passes;
// Task "Main" (the receive interrupts wake its rest between loop passes).
extern void* main_task_handle;

// Results of the start-up validation (NV).
extern char data_err;             // code of the last meter-parameter fault (0 = none)
extern std::uint8_t data_err_mtr_store;
extern char data_err_dip;         // 1 when a dipping parameter was repaired
extern char data_err_dip_store;

constexpr char FIRMWARE_VERSION[] = "02.02.99";

void vMainTask(void* pvParameters);
void vBackTask(void* pvParameters);

void startup_routine(void);
void power_up_counter_update(void);
// Shows the reboot screen and halts; on the device the watchdog then resets it.
[[noreturn]] void restart_routine(void);

// Start-up validation entry points (parameters, regional setups, the SETUP menu).
// The whole meter validation: run-time initialisation, SETUP menu, checks, alarm, tables.
void mtr_nv_validate(void);
// The whole TANKSCOPE validation: checks, divisors and, after a repair, its alarm.
void dip_nv_validate(void);
// The checks and derived values alone, without screens, waits or calls into other modules
// (they also run outside a task, on any memory image).
void mtr_nv_check_all(void);
// The density checks alone (`sg_lpg`, `sg`), as the setup menu's exit runs them again.
void mtr_recheck_densities(void);
void dip_nv_check_all(void);
// The rules of those checks that the data link applies before it stores a value.
// A per-compartment float: valid in low..high (low excluded when `above_low`), else the
// fallback.
struct DipFloatRule {
    float* values;
    float low, high;
    bool above_low;
    float fallback;
};
constexpr int DIP_FLOAT_RULES = 12;
extern const DipFloatRule dip_float_rules[DIP_FLOAT_RULES];
// Whether v passes the rule of the field (true for a field without one).
bool dip_float_valid(const float* values, double v);
bool dip_company_char(char c);  // a character of `co_name_dip`
bool dip_truck_char(char c);    // a character of `truck_ID`
bool dip_product_record_valid(const std::uint8_t* record);  // 13 bytes of `product_name`
// One compartment's `sealing_margin` (units first): non-digits become '0', a value under
// 5 L becomes "005"; true when it was below 5.
bool dip_sealing_margin_repair(std::uint8_t* margin);
// A delivery interrupted by a power loss keeps the valves locked until it is reset.
void mtr_interrupted_delivery(void);
void mtr_corrupted_alarm(void);
// The MTR400 ticket emulation flags become 'N' unless its one configuration is set.
void mtr_emulation_check(void);
void dip_corrupted_alarm(void);

// ---- regional setups and the start-up SETUP menu ----
// Choices of the SETUP menu ('1'..'6'); the first four are the regional setups.
constexpr char SETUP_AUST = '1';
constexpr char SETUP_CANADA = '2';
constexpr char SETUP_UK = '3';
constexpr char SETUP_USA = '4';
constexpr char SETUP_NO = '5';
constexpr char SETUP_RESET = '6';
// Shown while RESET is held at power-up; returns at once otherwise.
void startup_setup_menu(void);
// Overwrites the meter parameters with a region's factory values and clears `data_err`.
void regional_setup(char region);
// Zeroes the dipping system's calibration store (every dipping non-volatile variable); the
// delivery number takes its zero text "000000".
void tankscope_store_clear(void);

// The built-in dipping product list: name (7), density "0.ddd", preselection flag.
constexpr int DIP_BUILTIN_PRODUCTS = 10;
extern const char dip_builtin_products[DIP_BUILTIN_PRODUCTS][14];
// The dipping calibration store: the variables and their sizes.
struct NvArea {
    void* data;
    std::uint32_t size;
};
constexpr int TANKSCOPE_STORE_AREAS = 76;
extern const NvArea tankscope_store[TANKSCOPE_STORE_AREAS];
