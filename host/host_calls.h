// The host's side of the board: its own hooks besides the board interface, and the host's
// shared globals. No firmware file includes this header.
#pragma once

#include <cstdint>

#include "board.h"

// Radar and temperature replies written into the sensor-bus receive buffer.
void Sim_SetLevel(std::int32_t level);
void Sim_SetTempLevel(std::int32_t reading);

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
