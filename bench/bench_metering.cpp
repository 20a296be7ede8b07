// Benchmark of the metering engine: one timer-1 tick that counts a pulse, and a rebuild of
// all nine pulse tables.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "delivery.h"
#include "keypad.h"
#include "main.h"
#include "metering.h"
#include "registers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the mean time of one operation, including the loop around it.
double ns_since(Clock::time_point start, long count) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(count);
}

// Sets a fixed configuration so that each run measures the same work. The settings are written
// first, then the breakpoints and tables are built, and the band and addends are selected last.
void configure(void) {
    registers_reset();
    metering_runtime_init();
    MTR_Tankscope_mode = 'E';
    opermode = OPERMODE_DELIVERY;
    units = 'L';
    mode_aust_av = '0';
    pulser_type1 = 'S';
    dir_rot = 'A';
    pulseout_speed = '2';
    lpg_flag = 'N';
    std::memcpy(sg, "0820", 5);
    k_factor_range = 0;
    std::memcpy(k0factor, "015.0000", 9);
    // Eight characters are copied here without the closing zero, whereas k0factor above takes nine
    // with it.
    for (auto& k : kAHfactor) std::memcpy(k, "015.0000", 8);
    for (auto& f : flow_rate_ah) std::memcpy(f, "00000", 5);
    std::memcpy(qinram_nv, "00000000000000", 15);
    std::memcpy(qinram_base_nv, "00000000000000", 15);
    std::memcpy(qtotal_nv, "000000000", 10);
    std::memcpy(batchram_nv, "000000000", 10);
    std::memcpy(preset, "000000000", 10);
    batch_sign_nv = ' ';
    breakpoints_upkeep();
    build_all_pulse_tables();
    derive_temp_compens();
    registers_startup_restore();
    temp_index = 280;
    select_kf_band();
    select_addends();
}

}  // namespace

void bench_metering(void) {
    configure();
    constexpr long kTicks = 2000000;
    // A single pulser counts every change of line 1: each tick below counts one pulse.
    Clock::time_point start = Clock::now();
    // The toggle gives the line a new state before every tick, so no tick passes without a change.
    for (long i = 0; i < kTicks; ++i) {
        pulse_in_port ^= PULSE_LINE1;
        pit1_timer();
    }
    const double counted = ns_since(start, kTicks);
    start = Clock::now();
    // The line now stays still, so the same routine runs without a new pulse. The difference
    // between the two means is roughly the cost of counting one.
    for (long i = 0; i < kTicks; ++i) pit1_timer();
    const double idle = ns_since(start, kTicks);
    std::printf("timer-1 tick with a counted pulse: %.1f ns (idle tick %.1f ns; corrected volume %.14s)\n", counted,
                idle, qinram);

    constexpr long kRebuilds = 200;
    start = Clock::now();
    for (long i = 0; i < kRebuilds; ++i) build_all_pulse_tables();
    // Dividing by 1000 turns nanoseconds per rebuild into microseconds.
    std::printf("rebuild of all nine pulse tables (3609 entries): %.1f us\n", ns_since(start, kRebuilds) / 1000.0);
}
