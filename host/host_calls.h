// Functions that the firmware calls back into the host, and the host's shared globals.
#pragma once

#include <cstdint>

// Display mirror (the front panel's copy of the lines) and the cursor.
void SIMULATION_LCD_SCREEN(std::uint8_t line);
void SIMULATION_LCD_CURSOR_ON(void);
void SIMULATION_LCD_CURSOR_OFF(void);
void SIMULATION_LCD_CURSOR_MOVE(std::uint8_t line, std::uint8_t column);

// Busy delay: n / 300 milliseconds (below 300 only services the watchdog n times).
void Delay_Loop(std::uint32_t n);
// Sleeps the calling thread for that many milliseconds.
void SleepCPP(std::uint32_t milliseconds);
void Service_Watchdog(void);

// Copies the key bits composed by the front panel into the key ports and the latches.
void Sim_UpdateButtonPress(void);

// Radar and temperature replies written into the sensor-bus receive buffer.
void Sim_SetLevel(std::int32_t level);
void Sim_SetTempLevel(std::int32_t reading);

// Assertion text of a firmware module: "[ASSERT:..\ZRK1XX_Application_Firmware\ZRK\sources\"
// module "," line "]" on standard output; execution continues.
void fw_assert(const char* module, int line);

extern volatile bool myForm_IsRunning;
extern volatile bool myForm_IsQuitting;
extern bool Thread1Running;
extern bool Thread2Running;
extern volatile std::uint32_t int_sim;
extern std::uint8_t sim_datah;
extern std::uint8_t sim_datal;

// Counters the tests and the benchmark read.
struct HostCounters {
    std::uint64_t io_cycles = 0;
    std::uint64_t pit0_calls = 0;
    std::uint64_t pit1_calls = 0;
    std::uint64_t watchdog_services = 0;
};
extern HostCounters host_counters;
