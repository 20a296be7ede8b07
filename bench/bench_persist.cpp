// Benchmark part: virtual-time speed of a run of deliveries with the state file following
// the memory (--persist) against the same run without it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "options.h"
#include "persist.h"
#include "runner.h"
#include "script.h"
#include "sim_clock.h"
#include "simulator.h"

namespace {

constexpr int kDeliveries = 10;

// Each step waits for its text with a time limit, so a unit that gets stuck ends the script
// instead of hanging the benchmark. The printer is cleared before RESET so that "DELIVERY NUMBER"
// from the previous docket cannot satisfy the next wait.
std::string deliveries_script() {
    std::string s = "until 5 ~ \"LPM\" within 30s\n";
    for (int i = 0; i < kDeliveries; ++i) {
        s += "pump start\nwait 20s\npump stop\nwait 7s\n"
             "until 5 ~ \"DIP  BAT  TOT  STA  RES \" within 8s\n"
             "printer clear\npress RESET\nuntil-printer ~ \"DELIVERY NUMBER\" within 20s\n"
             "until 1 ~ \"  0.0 L\" within 10s\n";
    }
    return s;
}

// Simulated seconds per wall second of the whole run.
double run_once(bool persist, std::uint64_t& writes) {
    namespace fs = std::filesystem;
    // The process id keeps two benchmarks running at once off each other's file. A fresh copy per
    // run gives both variants the same starting state.
    const fs::path file = fs::temp_directory_path() / ("zrk-bench-persist-" + std::to_string(::getpid()) + ".bin");
    fs::copy_file(ZRK_FIXTURES_DIR "/aust.bin", file, fs::copy_options::overwrite_existing);
    host::Options o;
    o.headless = true;
    o.clock_start = host::parse_clock("2026-12-18T12:00:00");
    o.state_file = file.string();
    o.persist = persist;
    std::optional<host::ParseError> err;
    std::vector<host::Command> commands = host::parse_script(deliveries_script(), err);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    // Declared outside the block because the simulator must be destroyed before the write count is
    // read and the output file closed.
    double speed = 0;
    {
        host::Simulator s(o);
        host::Runner runner(s, quiet);
        s.start();
        auto t0 = std::chrono::steady_clock::now();
        int status = runner.run(commands);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Simulated nanoseconds over wall seconds: 400 s simulated in 0.2 s gives 2000. A failed
        // script gives 0, which can never win the maximum taken by the caller.
        speed = status == 0 ? static_cast<double>(s.engine().now()) / 1e9 / wall : 0.0;
    }  // the last write happens here
    writes = host::persist::writes();
    std::fclose(quiet);
    fs::remove(file);
    return speed;
}

}  // namespace

int bench_persist() {
    double plain = 0, followed = 0;
    std::uint64_t writes = 0, unused = 0;
    // Interleaving spreads a slow spell of the machine over both variants.
    for (int round = 0; round < 3; ++round) {  // the best of three of each, interleaved
        plain = std::max(plain, run_once(false, unused));
        followed = std::max(followed, run_once(true, writes));
    }
    // Zero here means that all three rounds of a variant failed; returning 1 makes main skip the
    // remaining parts.
    if (plain == 0 || followed == 0) {
        std::printf("virtual time, %d deliveries: the run failed\n", kDeliveries);
        return 1;
    }
    // 1800x against 2000x prints 90 %. The target is only printed: missing it still returns 0.
    std::printf("virtual time, %d deliveries: %.0fx real time; with --persist %.0fx (%.1f %% of it, target >= 90 %%), "
                "%llu state file writes\n",
                kDeliveries, plain, followed, 100.0 * followed / plain, static_cast<unsigned long long>(writes));
    return 0;
}
