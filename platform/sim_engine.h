// The simulation engine: one simulated CPU, its clock and the contexts that share it.
//
// Every piece of code that the simulated instrument runs (the firmware tasks, the host's
// I/O cycle, the front-panel ticks) runs on one OS thread, one piece at a time. Contexts
// are user-space fibers; they give the CPU back only at kernel calls (yield, delay, sleep)
// and at spin points of wait loops. Time is simulated (nanoseconds, integer): in virtual
// mode it jumps to the next due event whenever everything waits; in real-time mode the
// same events are paced against the monotonic clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

using SimTime = std::uint64_t;  // nanoseconds since the engine started

constexpr SimTime kMicrosecond = 1000;
constexpr SimTime kMillisecond = 1000 * kMicrosecond;
constexpr SimTime kSecond = 1000 * kMillisecond;
constexpr SimTime kNever = ~SimTime{0};

enum class ClockMode { Virtual, RealTime };

enum class ContextKind { Host, Task };

struct Context;

// CPU cost model: firmware code runs in zero simulated time, except for a fixed cost at
// every yield (one main-loop pass of the meter is two yields) and a small cost per spin.
struct CostModel {
    SimTime yield_cost = 50 * kMicrosecond;
    SimTime spin_cost = 1 * kMicrosecond;
};

class Engine {
public:
    explicit Engine(ClockMode mode, CostModel costs = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine of this process (the firmware's globals are process-wide, so is it).
    static Engine& current() {
        if (current_ == nullptr) no_engine();
        return *current_;
    }
    static bool exists() { return current_ != nullptr; }

    ClockMode mode() const { return mode_; }
    SimTime now() const { return now_; }
    const CostModel& costs() const { return costs_; }

    // ---- contexts ----
    // Creates a context that starts running at the current time (hosts before tasks).
    Context* spawn(const std::string& name, ContextKind kind, std::function<void()> body,
                   int priority = 0, std::size_t stack_bytes = 0);
    Context* running() const { return running_; }
    const std::string& context_name(const Context* c) const;
    bool context_finished(const Context* c) const;

    // Task scheduling is switched on and off by the kernel (its scheduler start and end).
    void set_tasks_enabled(bool on);
    bool tasks_enabled() const { return tasks_enabled_; }

    // ---- calls made from inside a context ----
    void yield();                 // charge the yield cost, round robin among ready tasks
    void spin();                  // a wait loop polls: advance to the next event, keep running
    void sleep_until(SimTime t);  // block until simulated time t
    void sleep_for(SimTime d) { sleep_until(now_ + d); }
    void block();                 // block until wake() (or until the engine ends)
    void wake(Context* c);        // make a blocked context ready
    [[noreturn]] void halt();     // block forever

    // ---- host events: callbacks that run between contexts ----
    using EventId = std::uint64_t;
    EventId at(SimTime t, std::function<void()> fn);
    void cancel(EventId id);

    // ---- driving the engine (from the thread that owns it, outside any context) ----
    // Runs until simulated time reaches t, stop() is called or nothing can ever run.
    // Returns false once stopped or when no context or event is left.
    bool run_until(SimTime t);
    void stop() {
        stopped_ = true;
        fast_until_ = 0;
    }
    bool stopped() const { return stopped_; }

    // Earliest time at which something is due (kNever when nothing is scheduled).
    SimTime next_due() const;

    // Real-time mode: wall clock lag behind simulated time is slept away only when it is
    // larger than this, so that a busy firmware loop does not sleep per pass.
    static constexpr SimTime kPacingSlack = 1 * kMillisecond;

    // Counters for benchmarks and tests.
    struct Stats {
        std::uint64_t switches = 0;
        std::uint64_t yields = 0;
        std::uint64_t spins = 0;
        std::uint64_t events = 0;
        std::uint64_t pacing_sleeps = 0;
    };
    const Stats& stats() const { return stats_; }

    struct Impl;

private:
    static Engine* current_;
    [[noreturn]] static void no_engine();
    void run_context(Context* c);
    void switch_to_root();
    void jump(Context* self, Context* to);
    void yield_slow(Context* c);
    void requeue_front(Context* c);
    void land(Context* self, void* fctx);
    void advance_to(SimTime t);
    void pace(SimTime t);
    bool dispatch_due();
    Context* pick_task();

    ClockMode mode_;
    CostModel costs_;
    SimTime now_ = 0;
    bool stopped_ = false;
    // A task's yield may switch straight to the next task while now_ is before this: the
    // earliest timer entry and the driver's horizon, set by the driver when it picks a
    // task and lowered (or zeroed) by anything that would make the driver act sooner.
    SimTime fast_until_ = 0;
    bool tasks_enabled_ = false;
    Context* running_ = nullptr;
    Stats stats_;
    std::unique_ptr<Impl> impl_;
};

// Thrown inside a context when the engine is destroyed while the context is suspended,
// so that its stack unwinds and the fiber returns normally.
struct ContextTerminated {};

}  // namespace sim
