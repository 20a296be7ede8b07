// Benchmark program (not a test): prints the simulator's speed figures.
//   zrk_bench            all figures (the real-time parts take about 180 s)
//   zrk_bench --quick    virtual-time figures only
// The metering figures (one timer-1 tick, a table rebuild) come first; TANKSCOPE standby
// with two and six compartments follows the MTR figures.
// Each part runs in a process of its own, since the firmware's memory is process-wide.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "delivery.h"
#include "host.h"
#include "host_calls.h"
#include "keypad.h"
#include "main.h"
#include "options.h"
#include "sim_clock.h"
#include "simulator.h"

void bench_metering(void);
int modbus_part(int port, std::uint32_t baud);
int bench_tankscope(int compartments, bool sealed_parcels);
int bench_remote(void);
int bench_persist(void);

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

// The firmware's own cost of `seconds` of the meter's main loop: its step functions called
// as often as the engine called them (main-loop passes, timer ticks), inside one context so
// that nothing switches. The engine cannot run the firmware faster than this.
double firmware_only_wall(host::Simulator& s, std::uint64_t passes, double seconds) {
    const std::uint64_t pit1_calls = static_cast<std::uint64_t>(seconds * 300.0);
    double wall = 0;
    s.engine().spawn("firmware-only", sim::ContextKind::Host, [&] {
        auto t0 = Clock::now();
        std::uint64_t pit1_done = 0;
        for (std::uint64_t i = 0; i < passes; ++i) {
            meter_loop_step();
            // The timer routines at their rate, spread over the passes as the I/O cycle does.
            while (pit1_done * passes < (i + 1) * pit1_calls) {
                pit1_timer();
                if (pit1_done % 3 == 0) pit0_timer();
                ++pit1_done;
            }
        }
        wall = seconds_since(t0);
    });
    s.engine().run_until(s.engine().now() + sim::kMillisecond);
    return wall;
}

// One figure: `seconds` of simulated time under the engine, next to the firmware-only cost.
void speed_figure(host::Simulator& s, const char* what, double seconds) {
    auto stats0 = s.engine().stats();
    std::uint64_t pit1_0 = host_counters.pit1_calls;
    auto t1 = Clock::now();
    s.engine().run_until(s.engine().now() + static_cast<sim::SimTime>(seconds * 1e9));
    double wall = seconds_since(t1);
    auto stats1 = s.engine().stats();
    std::uint64_t yields = stats1.yields - stats0.yields;
    double fw = firmware_only_wall(s, yields / 2, seconds);
    std::printf("%.0f s of %s, virtual time: %.1f ms wall = %.0f x real time (target >= 2000 x); "
                "firmware alone %.1f ms = %.0f x; engine at %.0f %% of that limit\n",
                seconds, what, wall * 1e3, seconds / wall, fw * 1e3, seconds / fw, 100.0 * fw / wall);
    std::printf("  context switches %llu, yields %llu, spins %llu, host events %llu, timer-1 ticks %llu\n",
                static_cast<unsigned long long>(stats1.switches - stats0.switches),
                static_cast<unsigned long long>(yields),
                static_cast<unsigned long long>(stats1.spins - stats0.spins),
                static_cast<unsigned long long>(stats1.events - stats0.events),
                static_cast<unsigned long long>(host_counters.pit1_calls - pit1_0));
}

int virtual_part() {
    auto t_start = Clock::now();
    host::Simulator s(options(false));
    s.start();
    double start_wall = seconds_since(t_start);
    auto t0 = Clock::now();
    boot(s);
    double boot_wall = seconds_since(t0);
    std::printf("headless start (state file loaded, host ready): %.2f ms wall (target < 10 ms)\n", start_wall * 1e3);
    std::printf("boot into the main loop, virtual time: %.1f ms wall for %.2f s simulated (target < 50 ms)\n",
                boot_wall * 1e3, static_cast<double>(s.engine().now()) / 1e9);

    speed_figure(s, "MTR standby", 60.0);
    // A delivery: the pump on from tank 1 with the valves open.
    s.panel().pump_start();
    s.engine().run_until(s.engine().now() + 2 * sim::kSecond);
    speed_figure(s, "a delivery with the pump on", 30.0);
    s.panel().pump_stop();

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak RSS of this run: %.1f MiB (target < 20 MiB)\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    return 0;
}

// An idle unit in real time; with `peers`, a pseudo-terminal on COM1 and a TCP listener on
// COM2 attached (nobody connected), as a unit left for PC software.
int realtime_part(bool peers) {
    host::Options o = options(true);
    if (peers) {
        std::string error;
        o.serial.com[0] = *host::serial::parse_peer("pty", error);
        o.serial.com[1] = *host::serial::parse_peer("tcp:0", error);
    }
    host::Simulator s(o);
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
    const char* what = peers ? "real time, MTR standby, pty and TCP peers" : "real time, MTR standby";
    std::printf("%s: %llu slow ticks in %.2f wall seconds (target 1500 +- 8)\n", what,
                static_cast<unsigned long long>(slow_ticks), wall);
    std::printf("%s: CPU use %.2f %% of one core (target < 0.3 %%)\n", what, 100.0 * cpu / wall);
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
    if (argc > 1 && std::strcmp(argv[1], "--realtime-part") == 0) return realtime_part(false);
    if (argc > 1 && std::strcmp(argv[1], "--realtime-peers-part") == 0) return realtime_part(true);
    if (argc > 1 && std::strcmp(argv[1], "--persist-part") == 0) return bench_persist();
    if (argc > 2 && std::strcmp(argv[1], "--modbus-part") == 0) {
        // "PORT:BAUD"
        return modbus_part(argv[2][0] - '0', static_cast<std::uint32_t>(std::atol(argv[2] + 2)));
    }
    if (argc > 1 && std::strcmp(argv[1], "--tankscope-2-part") == 0) return bench_tankscope(2, false);
    if (argc > 1 && std::strcmp(argv[1], "--tankscope-6-part") == 0) return bench_tankscope(6, false);
    if (argc > 1 && std::strcmp(argv[1], "--tankscope-6-sealed-part") == 0) return bench_tankscope(6, true);
    if (argc > 1 && std::strcmp(argv[1], "--remote-part") == 0) return bench_remote();
    if (argc > 1 && std::strcmp(argv[1], "--metering-part") == 0) {
        bench_metering();
        return 0;
    }
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    int rc = run_child("/proc/self/exe", "--metering-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--virtual-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--tankscope-2-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--tankscope-6-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--tankscope-6-sealed-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--persist-part");
    if (!quick && rc == 0) rc = run_child("/proc/self/exe", "--realtime-part");
    if (!quick && rc == 0) rc = run_child("/proc/self/exe", "--realtime-peers-part");
    for (const char* run : {"1:9600", "1:115200", "2:9600", "2:115200"}) {
        if (!quick && rc == 0) rc = run_child("/proc/self/exe", "--modbus-part", run);
    }
    if (!quick && rc == 0) rc = run_child("/proc/self/exe", "--remote-part");
    return rc;
}
