// Benchmark program (not a test): prints the simulator's speed figures.
//   zrk_bench            all figures (the real-time parts take about 180 s)
//   zrk_bench --quick    virtual-time figures only
// The metering figures (one timer-1 tick, a table rebuild) come first; the simulator's own
// program on scripts (whole process) and TANKSCOPE standby with two and six compartments
// follow the MTR figures; the serial protocols' turnaround on both ports at four baud rates
// comes last.
// Each part runs in a process of its own, since the firmware's memory is process-wide.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery.h"
#include "host.h"
#include "host_calls.h"
#include "keypad.h"
#include "main.h"
#include "metering.h"
#include "modbus.h"
#include "options.h"
#include "sim_clock.h"
#include "simulator.h"
#include "trace_vcd.h"

void bench_metering(void);
int bench_tankscope(int compartments, bool sealed_parcels);
int bench_turnaround(void);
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
// With `with_back`, each pass also runs task "Back"'s poll, the firmware's other step.
// With the pump on, product turns the pulser as it does under the engine (the panel's rule:
// a new batch of steps each 100 ms once the last one has run out), so that the firmware
// counts a delivery rather than a flow that has stopped.
double firmware_only_wall(host::Simulator& s, std::uint64_t passes, double seconds, bool with_back) {
    const std::uint64_t pit1_calls = static_cast<std::uint64_t>(seconds * 300.0);
    constexpr std::uint64_t kPit1PerPanelTick = 30;  // 100 ms of the 300 Hz timer
    const std::uint32_t pulses_per_tick = s.panel().state().pump_running ? panel::kPulsesPerTickFull : 0;
    double wall = 0;
    s.engine().spawn("firmware-only", sim::ContextKind::Host, [&] {
        auto t0 = Clock::now();
        std::uint64_t pit1_done = 0;
        for (std::uint64_t i = 0; i < passes; ++i) {
            meter_loop_step();
            if (with_back) modbus_poll();
            // The timer routines at their rate, spread over the passes as the I/O cycle does.
            while (pit1_done * passes < (i + 1) * pit1_calls) {
                pit1_timer();
                if (pit1_done % 3 == 0) pit0_timer();
                ++pit1_done;
                if (pit1_done % kPit1PerPanelTick == 0 && pulse_in_sim_count == 0) pulse_in_sim_count = pulses_per_tick;
            }
        }
        wall = seconds_since(t0);
    });
    s.engine().run_until(s.engine().now() + sim::kMillisecond);
    return wall;
}

// One figure: `seconds` of simulated time under the engine, next to the firmware-only cost,
// each the median of five runs one after the other (a run is a few milliseconds: one that
// another process on the machine interrupts does not make the figure).
// Returns the firmware-only limit (times real time).
double speed_figure(host::Simulator& s, const char* what, double seconds) {
    constexpr int kRuns = 5;
    std::vector<double> walls, fws, fw_backs;
    auto stats0 = s.engine().stats();
    std::uint64_t pit1_0 = host_counters.pit1_calls;
    for (int r = 0; r < kRuns; ++r) {
        auto run0 = s.engine().stats();
        auto t1 = Clock::now();
        s.engine().run_until(s.engine().now() + static_cast<sim::SimTime>(seconds * 1e9));
        walls.push_back(seconds_since(t1));
        std::uint64_t yields = s.engine().stats().yields - run0.yields;
        fws.push_back(firmware_only_wall(s, yields / 2, seconds, false));
        fw_backs.push_back(firmware_only_wall(s, yields / 2, seconds, true));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double wall = median(walls), fw = median(fws), fw_back = median(fw_backs);
    auto stats1 = s.engine().stats();
    auto per_run = [](std::uint64_t n) { return static_cast<unsigned long long>(n / kRuns); };
    std::printf("%.0f s of %s, virtual time: %.1f ms wall = %.0f x real time (target >= 2000 x); "
                "firmware alone %.1f ms = %.0f x; engine at %.0f %% of that limit (medians of %d runs)\n",
                seconds, what, wall * 1e3, seconds / wall, fw * 1e3, seconds / fw, 100.0 * fw / wall, kRuns);
    std::printf("  firmware alone with task Back's poll on every pass %.1f ms = %.0f x; engine at %.0f %% of that\n",
                fw_back * 1e3, seconds / fw_back, 100.0 * fw_back / wall);
    std::printf("  per run: context switches %llu, yields %llu, spins %llu, host events %llu, timer-1 ticks %llu\n",
                per_run(stats1.switches - stats0.switches), per_run(stats1.yields - stats0.yields),
                per_run(stats1.spins - stats0.spins), per_run(stats1.events - stats0.events),
                per_run(host_counters.pit1_calls - pit1_0));
    return seconds / fw;
}

// The simulator's program run on a script with the unit's factory setup (a fresh copy of
// the state file each time): the median wall time of `runs` runs, start and end included.
double process_wall(const std::string& script, int runs) {
    char dir[] = "/tmp/zrk_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 0;
    const std::string script_path = std::string(dir) + "/run.zrk";
    const std::string state_path = std::string(dir) + "/unit.bin";
    if (FILE* f = std::fopen(script_path.c_str(), "w")) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    std::vector<double> walls;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::copy_file(ZRK_FIXTURES_DIR "/aust.bin", state_path,
                                   std::filesystem::copy_options::overwrite_existing);
        std::fflush(stdout);
        auto t0 = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl(ZRK_SIM_PROGRAM, ZRK_SIM_PROGRAM, "--headless", "--clock", "2026-12-18T12:00:00", "--state",
                  state_path.c_str(), "--script", script_path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        walls.push_back(seconds_since(t0));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("  (the simulator's run failed)\n");
            break;
        }
    }
    std::filesystem::remove_all(dir);
    if (walls.empty()) return 0;
    std::sort(walls.begin(), walls.end());
    return walls[walls.size() / 2];
}

// Whole process: the same kinds of run as the in-process figures, longer, next to the
// firmware-only limits measured just before.
void process_figures(double standby_limit, double delivery_limit) {
    const double start = process_wall("quit\n", 21);
    std::printf("whole process, headless start and quit: %.2f ms wall (median of 21 runs)\n", start * 1e3);
    struct Run {
        const char* what;
        const char* script;
        double seconds;
        double limit;
    } const runs[] = {
        {"MTR standby", "wait 3600s\nquit\n", 3600, standby_limit},
        // The tank the pump draws from lasts about 400 s.
        {"a delivery with the pump on", "pump start\nwait 300s\npump stop\nquit\n", 300, delivery_limit},
    };
    for (const Run& r : runs) {
        const double wall = process_wall(r.script, 5);
        if (wall <= 0) continue;
        std::printf("whole process, %.0f s of %s: %.1f ms wall = %.0f x real time (median of 5 runs); "
                    "%.0f %% of the firmware-only limit above\n",
                    r.seconds, r.what, wall * 1e3, r.seconds / wall, 100.0 * r.seconds / wall / r.limit);
    }
}

// A 600 s delivery with the pump on, untraced or with --trace into `trace` (the figure
// the trace must keep: at least half the untraced speed).
int delivery_600_part(const char* trace) {
    host::Options o = options(false);
    if (trace != nullptr) o.trace = trace;
    host::Simulator s(o);
    s.start();
    boot(s);
    s.panel().pump_start();
    auto t0 = Clock::now();
    s.engine().run_until(s.engine().now() + 600 * sim::kSecond);
    double wall = seconds_since(t0);
    std::printf("600 s of a delivery%s, virtual time: %.1f ms wall = %.0f x real time\n",
                trace != nullptr ? " traced (--trace)" : " untraced", wall * 1e3, 600.0 / wall);
    if (trace != nullptr) {
        std::string error;
        host::trace::close(error);
        struct stat st{};
        if (::stat(trace, &st) == 0) std::printf("  trace file: %.1f KiB\n", static_cast<double>(st.st_size) / 1024.0);
        std::remove(trace);
        std::remove((std::string(trace).substr(0, std::strlen(trace) - 4) + ".display.vcd").c_str());
    }
    return 0;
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

    const double standby_limit = speed_figure(s, "MTR standby", 60.0);
    // A delivery: the pump on from tank 1 with the valves open.
    s.panel().pump_start();
    s.engine().run_until(s.engine().now() + 2 * sim::kSecond);
    const double delivery_limit = speed_figure(s, "a delivery with the pump on", 30.0);
    s.panel().pump_stop();

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak RSS of this run: %.1f MiB (target < 20 MiB)\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    process_figures(standby_limit, delivery_limit);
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
    if (argc > 1 && std::strcmp(argv[1], "--tankscope-2-part") == 0) return bench_tankscope(2, false);
    if (argc > 1 && std::strcmp(argv[1], "--tankscope-6-part") == 0) return bench_tankscope(6, false);
    if (argc > 1 && std::strcmp(argv[1], "--tankscope-6-sealed-part") == 0) return bench_tankscope(6, true);
    if (argc > 1 && std::strcmp(argv[1], "--delivery-600-part") == 0) return delivery_600_part(argc > 2 ? argv[2] : nullptr);
    if (argc > 1 && std::strcmp(argv[1], "--turnaround-part") == 0) return bench_turnaround();
    if (argc > 1 && std::strcmp(argv[1], "--metering-part") == 0) {
        bench_metering();
        return 0;
    }
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    int rc = run_child("/proc/self/exe", "--metering-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--virtual-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--delivery-600-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--delivery-600-part", "/tmp/zrk_bench_trace.vcd");
    if (rc == 0) rc = run_child("/proc/self/exe", "--tankscope-2-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--tankscope-6-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--tankscope-6-sealed-part");
    if (rc == 0) rc = run_child("/proc/self/exe", "--persist-part");
    if (!quick && rc == 0) rc = run_child("/proc/self/exe", "--realtime-part");
    if (!quick && rc == 0) rc = run_child("/proc/self/exe", "--realtime-peers-part");
    if (!quick && rc == 0) rc = run_child("/proc/self/exe", "--turnaround-part");
    return rc;
}
