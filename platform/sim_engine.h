// The simulation engine: one simulated CPU, its clock and the contexts that share it.
//
// Every piece of code that the simulated instrument runs (the firmware tasks, the host's
// I/O cycle, the front-panel ticks) runs on one OS thread, one piece at a time. Contexts
// are user-space fibers; they give the CPU back only at kernel calls (yield, delay, sleep)
// and at spin points of wait loops. Time is simulated (nanoseconds, integer): in virtual
// mode it jumps to the next due event whenever everything waits; in real-time mode the
// same events are paced against the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// GCC says a sanitizer is on with __SANITIZE_*__, clang (the fuzz build) with __has_feature.
// The engine tells the sanitizers of every context switch, the inline yield's too.
#if defined(__SANITIZE_ADDRESS__)
#define ZRK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZRK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZRK_TSAN 1
#endif
#endif

namespace sim {

using SimTime = std::uint64_t;  // nanoseconds since the engine started

constexpr SimTime kMicrosecond = 1000;
constexpr SimTime kMillisecond = 1000 * kMicrosecond;
constexpr SimTime kSecond = 1000 * kMillisecond;
constexpr SimTime kNever = ~SimTime{0};

enum class ClockMode { Virtual, RealTime };

enum class ContextKind { Host, Task };

// ---- the CPU switch (sim_engine.cpp) ----
// What a suspended context leaves behind: its stack pointer, the callee-saved registers
// and where it goes on (and, filed by zrk_switch, the return address it goes on to from
// there). The switch goes there by a jump, not by a return, so a context that resumes
// inside its own loop (an inlined yield) has no return to mispredict.
struct CpuState {
    void* words[9] = {};
};

// Files the caller in *save and goes on where *load says (a state an earlier switch
// filed, or a fresh context's start).
extern "C" void zrk_switch(CpuState* save, const CpuState* load);

enum class ContextState { Ready, Sleeping, Blocked, Finished };

// Real-time mode: how simulated time maps onto the wall clock. From an anchor (a wall
// instant and the simulated time at it) simulated time runs `speed` times as fast as the
// wall clock; speed 0 leaves it unpaced (as fast as the CPU allows). A change of speed
// takes a new anchor at the current instant, so the simulated clock never jumps.
struct PaceMap {
    using Wall = std::chrono::steady_clock::time_point;
    Wall wall_anchor{};
    SimTime sim_anchor = 0;
    unsigned speed = 1;

    // The wall instant at which simulated time t is due; nullopt when unpaced.
    std::optional<Wall> wall_for(SimTime t) const;
    // The simulated time at wall instant w (paced speeds only).
    SimTime sim_at(Wall w) const;
    void rebase(SimTime sim_now, Wall wall_now, unsigned new_speed);
};

// A context: the engine's own record (outside the engine it is only a handle). A running
// context is Ready.
struct Context {
    CpuState cpu;  // where it goes on while it is suspended
    std::string name;
    ContextKind kind = ContextKind::Task;
    int priority = 0;
    std::function<void()> body;
    ContextState state = ContextState::Ready;
    std::uint64_t generation = 0;  // invalidates stale timer entries
    bool spinning = false;         // asked to be resumed first after the spin's advance
    SimTime spin_target = 0;
    bool idle_yield = false;       // yielded with nobody else ready
    void* stack_base = nullptr;    // its stack: the top as allocated, the lowest address, the size
    void* stack_bottom = nullptr;
    std::size_t stack_size = 0;
    void* asan_fake = nullptr;
    void* tsan_fiber = nullptr;
};

// A ready queue: a ring of context pointers that grows by doubling (only when contexts
// are spawned faster than they run), so that the switch path never allocates.
class ReadyQueue {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    Context* front() const { return slots_[head_]; }
    Context* at(std::size_t i) const { return slots_[(head_ + i) & mask_]; }
    void push_back(Context* c) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) & mask_] = c;
        ++count_;
    }
    void push_front(Context* c) {
        if (count_ == slots_.size()) grow();
        head_ = (head_ + mask_) & mask_;
        slots_[head_] = c;
        ++count_;
    }
    Context* pop_front() {
        Context* c = slots_[head_];
        head_ = (head_ + 1) & mask_;
        --count_;
        return c;
    }
    // The head goes to the back and the next one comes out: a round-robin turn.
    Context* rotate(Context* to_back) {
        Context* c = slots_[head_];
        if (__builtin_expect(count_ == 1, 1)) {  // two contexts take turns: they trade places
            slots_[head_] = to_back;
            return c;
        }
        slots_[(head_ + count_) & mask_] = to_back;
        head_ = (head_ + 1) & mask_;
        return c;
    }
    void erase_at(std::size_t i) {
        for (std::size_t k = i; k + 1 < count_; ++k) slots_[(head_ + k) & mask_] = slots_[(head_ + k + 1) & mask_];
        --count_;
    }

private:
    void grow() {
        std::vector<Context*> bigger(slots_.empty() ? 8 : slots_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = at(i);
        slots_.swap(bigger);
        head_ = 0;
        mask_ = slots_.size() - 1;
    }
    std::vector<Context*> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t mask_ = 0;
};

// Real-time mode: how the engine waits for the wall clock. A waiter (the host's) can end a
// wait early when input comes from outside; the engine then moves its clock to the time the
// input came and lets the waiter take it in there, so the input is served when it arrived,
// not at the next item that was due.
class RealTimeWaiter {
public:
    virtual ~RealTimeWaiter() = default;
    // Waits until `deadline` on the monotonic clock, or less when input is ready: returns
    // true when input ended the wait.
    virtual bool wait_until(std::chrono::steady_clock::time_point deadline) = 0;
    // Takes the input in (called by the engine, outside any context).
    virtual void serve() = 0;
    // Outside input is expected now (a program at work on a port): only then do the tasks
    // keep to the wall clock instead of running on to the next item.
    virtual bool has_input() const { return true; }
};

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
    static inline void yield();   // charge the yield cost, round robin among ready tasks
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
    // A hardware hook at t: a plain function, not cancelled, that must neither block nor
    // switch. It runs where the driver would serve it, or inside the yield of a task that
    // reaches it, without a switch (an I/O cycle between two yields).
    void call_at(SimTime t, void (*fn)());

    // ---- driving the engine (from the thread that owns it, outside any context) ----
    // Runs until simulated time reaches t, stop() is called or nothing can ever run.
    // Returns false once stopped or when no context or event is left.
    bool run_until(SimTime t);
    void stop() {
        stopped_ = true;
        fast_until_ = 0;
    }
    bool stopped() const { return stopped_; }
    // The t of the last run_until (0 before the first): where its caller stands in
    // simulated time, however far code that ran on its cost model took now() past it.
    SimTime horizon() const;
    // The time at which the timer entry being served fell due (the event that runs, or the
    // sleep that woke the host context that runs): where it stands in the run however late
    // the driver got to it.
    SimTime serving() const;

    // Real-time mode: the waiter used between items (nullptr: a plain sleep). Not owned.
    void set_waiter(RealTimeWaiter* waiter) { waiter_ = waiter; }

    // Earliest time at which something is due (kNever when nothing is scheduled).
    SimTime next_due() const;

    // Real-time mode: simulated time runs `speed` times as fast as the wall clock from
    // now on (0: unpaced). 1 at the start.
    void set_speed(unsigned speed);
    unsigned speed() const;

    // Real-time mode: wall clock lag behind simulated time is slept away only when it is
    // larger than this, so that a busy firmware loop does not sleep per pass.
    static constexpr SimTime kPacingSlack = 1 * kMillisecond;

    // Real-time mode: holds the simulation until the wall clock has reached the present
    // simulated time (within the slack above it may run ahead), so that what leaves for an
    // outside program leaves no sooner than it would on a real line.
    void catch_up_wall_clock();

    // Counters for benchmarks and tests.
    struct Stats {
        std::uint64_t switches = 0;
        std::uint64_t yields = 0;
        std::uint64_t spins = 0;
        std::uint64_t events = 0;
        std::uint64_t pacing_sleeps = 0;
    };
    Stats stats() const {
        Stats s = stats_;
        s.yields += direct_yields_;
        s.switches += direct_yields_;
        return s;
    }

    struct Impl;

private:
    static Engine* current_;
    [[noreturn]] static void no_engine();
    void run_context(Context* c);
    void switch_to_root();
    void jump(Context* self, Context* to);
    bool yield_slow();
    Context* take_due_host();
    bool first_entry_due();
    bool run_due_call();
    Context* take_next_task();
    SimTime turn_limit() const;
    void jump_direct(Context* self, Context* to);
    [[noreturn]] static void unwind_terminated();
    void requeue_front(Context* c);
    void land(Context* self);
    void advance_to(SimTime t);
    bool pace(SimTime t);
    // Real time with a waiter: how far the tasks may run (the wall clock's simulated time
    // plus the slack); kNever otherwise.
    SimTime wall_cap() const;
    void wait_for_wall();
    bool dispatch_due(SimTime until = kNever);
    bool spin_on(Context* c);
    void park(Context* spinner, SimTime until);
    bool unpark();
    Context* pick_task();

    ClockMode mode_;
    CostModel costs_;
    bool stopped_ = false;
    bool tasks_enabled_ = false;
    RealTimeWaiter* waiter_ = nullptr;
    Stats stats_;
    std::unique_ptr<Impl> impl_;

    // What a task's yield touches lives at fixed addresses, so that the yield reads it
    // without loading the engine's address first (there is one engine at a time, and each
    // engine sets these anew).
    static inline SimTime now_ = 0;
    static inline SimTime yield_cost_ = 0;  // costs_.yield_cost
    // A task's yield may switch straight to the next task while now_ is before this: the
    // earliest timer entry and the driver's horizon, set by the driver when it picks a
    // task with another one ready, zeroed when the driver has the CPU back and lowered
    // (or zeroed) by anything that would make the driver act sooner.
    static inline SimTime fast_until_ = 0;
    static inline bool terminating_ = false;  // the engine is ending: suspended contexts unwind
    static inline Context* running_ = nullptr;
    static inline std::uint64_t direct_yields_ = 0;  // yields straight to the next task (a switch each)
    static inline ReadyQueue task_ready_;
};

inline void switch_inline(CpuState* save, const CpuState* load);

// Inline, so that a task's yield is a jump from its own code to the next task's: the
// switch leaves no return for the processor to mispredict.
inline void Engine::yield() {
    now_ += yield_cost_;
    // The driver would serve nothing now and pick the head of the task queue: go there
    // directly. (fast_until_ is ahead only while a task runs and another one is ready.)
    if (__builtin_expect(now_ >= fast_until_, 0)) {
        if (!current().yield_slow()) return;  // else the turn goes on directly, below
    }
    Context* c = running_;
    Context* next = task_ready_.rotate(c);
    ++direct_yields_;
#if defined(ZRK_ASAN) || defined(ZRK_TSAN)
    current_->jump_direct(c, next);  // the sanitizers are told of every switch
#else
    running_ = next;
    switch_inline(&c->cpu, &next->cpu);
#endif
    if (terminating_) unwind_terminated();
}

#if defined(__x86_64__) && !defined(ZRK_PORTABLE_SWITCH)
// zrk_switch written into the yield itself: the yielding task files only its stack pointer,
// its frame pointer and where it goes on, and tells the compiler that every other register
// is lost (the compiler keeps in them only what it needs after the switch, as around a call).
// The one it goes to gets its stack and frame pointers; one that zrk_switch filed gets the
// rest of its registers where it resumes (zrk_resume_full, with %rsi at its record).
__attribute__((always_inline)) inline void switch_inline(CpuState* save, const CpuState* load) {
    void* s = save;
    const void* l = load;
    asm volatile(
        "leaq 1f(%%rip), %%rax\n\t"
        "movq %%rsp, 0(%%rdi)\n\t"
        "movq %%rbp, 16(%%rdi)\n\t"
        "movq %%rax, 56(%%rdi)\n\t"
        "movq 16(%%rsi), %%rbp\n\t"
        "movq 0(%%rsi), %%rsp\n\t"
        "jmpq *56(%%rsi)\n\t"
        ".p2align 5\n"
        "1:\n\t"
        : "+D"(s), "+S"(l)
        :
        : "rax", "rbx", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "xmm0", "xmm1",
          "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13",
          "xmm14", "xmm15", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "mm0", "mm1",
          "mm2", "mm3", "mm4", "mm5", "mm6", "mm7", "memory", "cc");
}
#else
inline void switch_inline(CpuState* save, const CpuState* load) { zrk_switch(save, load); }
#endif

// Thrown inside a context when the engine is destroyed while the context is suspended,
// so that its stack unwinds and the fiber returns normally.
struct ContextTerminated {};

}  // namespace sim
