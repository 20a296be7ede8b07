// Benchmark program (not a test): prints the simulator's speed figures.
//   zrk_bench            all figures (the real-time parts take about 80 s)
//   zrk_bench --quick    virtual-time figures only
// The metering figures (one timer-1 tick, a table rebuild) come first.
// Each part runs in a process of its own, since the firmware's memory is process-wide.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "host_calls.h"
#include "main.h"
#include "options.h"
#include "sim_clock.h"
#include "simulator.h"

void bench_metering(void);
int modbus_part(int port, std::uint32_t baud);

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

host::Options options(bool realtime) {
    host::Options o;
    o.headless = true;
    o.realtime = realtime;
    o.clock_start = host::parse_clock("2026-12-18T12:00:00");
    // A unit with its factory setup, as a user's simulator would be.
    o.state_file = ZRK_FIXTURES_DIR "/aust.bin";
    return o;
}

// Runs until the firmware's main loop has begun (its first pass is done).
void boot(host::Simulator& s) {
    while (main_loop_passes == 0) s.engine().run_until(s.engine().now() + 10 * sim::kMillisecond);
}

int virtual_part() {
    host::Simulator s(options(false));
    s.start();
    auto t0 = Clock::now();
    boot(s);
    double boot_wall = seconds_since(t0);
    std::printf("boot into the main loop, virtual time: %.1f ms wall for %.2f s simulated (target < 50 ms)\n",
                boot_wall * 1e3, static_cast<double>(s.engine().now()) / 1e9);

    auto stats0 = s.engine().stats();
    auto t1 = Clock::now();
    s.engine().run_until(s.engine().now() + 60 * sim::kSecond);
    double standby_wall = seconds_since(t1);
    auto stats1 = s.engine().stats();
    std::printf("60 s of MTR standby, virtual time: %.1f ms wall = %.0f x real time (target >= 200 x)\n",
                standby_wall * 1e3, 60.0 / standby_wall);
    std::printf("  context switches %llu, yields %llu, spins %llu, host events %llu\n",
                static_cast<unsigned long long>(stats1.switches - stats0.switches),
                static_cast<unsigned long long>(stats1.yields - stats0.yields),
                static_cast<unsigned long long>(stats1.spins - stats0.spins),
                static_cast<unsigned long long>(stats1.events - stats0.events));
    return 0;
}

int realtime_part() {
    host::Simulator s(options(true));
    s.start();
    boot(s);
    std::uint64_t pit0_0 = host_counters.pit0_calls;
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    // Run 60 wall seconds (the engine paces simulated time against the wall clock).
    while (seconds_since(t0) < 60.0) s.engine().run_until(s.engine().now() + 50 * sim::kMillisecond);
    double wall = seconds_since(t0);
    double cpu = cpu_seconds() - cpu0;
    std::uint64_t slow_ticks = (host_counters.pit0_calls - pit0_0) / 4;
    std::printf("real time, MTR standby: %llu slow ticks in %.2f wall seconds (target 1500 +- 8)\n",
                static_cast<unsigned long long>(slow_ticks), wall);
    std::printf("real time, MTR standby: CPU use %.2f %% of one core (target < 5 %%)\n", 100.0 * cpu / wall);
    return 0;
}

int run_child(const char* self, const char* part, const char* arg = nullptr) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, part, arg, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--virtual-part") == 0) return virtual_part();
    if (argc > 1 && std::strcmp(argv[1], "--realtime-part") == 0) return realtime_part();
    if (argc > 2 && std::strcmp(argv[1], "--modbus-part") == 0) {
        // "PORT:BAUD"
        return modbus_part(argv[2][0] - '0', static_cast<std::uint32_t>(std::atol(argv[2] + 2)));
    }
    if (argc > 1 && std::strcmp(argv[1], "--metering-part") == 0) {
        bench_metering();
        return 0;
    }
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    int rc = run_child("/proc/self/exe", "--metering-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--virtual-part");
    if (!quick && rc == 0) rc = run_child("/proc/self/exe", "--realtime-part");
    for (const char* run : {"1:9600", "1:115200", "2:9600", "2:115200"}) {
        if (!quick && rc == 0) rc = run_child("/proc/self/exe", "--modbus-part", run);
    }
    return rc;
}
