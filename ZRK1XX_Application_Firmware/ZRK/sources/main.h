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
void mtr_nv_validate(void);
void dip_nv_validate(void);
void mtr_corrupted_alarm(void);
