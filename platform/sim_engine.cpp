// The simulation engine: fibers, the simulated clock, host events and real-time pacing.
#include "sim_engine.h"

#include <boost/context/detail/fcontext.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <unordered_map>

// (ZRK_ASAN and ZRK_TSAN come from sim_engine.h.)
#if defined(ZRK_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(ZRK_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace ctx = boost::context;

// ---- the CPU switch ----
// Only the registers in CpuState travel with a context: the floating-point control words
// belong to the thread, and no context changes them.

#if defined(__x86_64__) && !defined(ZRK_PORTABLE_SWITCH)
// The registers go through the two records, not the stacks, and the switch leaves by an
// indirect jump: a return that pops a saved address from a stack just switched to costs
// several times as much. Whoever resumes a record loads only its stack and frame pointers
// and jumps with %rsi at the record: a context filed here resumes through zrk_resume_full,
// which loads the other callee-saved registers and goes on to the caller's return address;
// one filed by the inline switch needs nothing more.
asm(R"(
    .text
    .p2align 4
    .globl zrk_switch
    .hidden zrk_switch
    .type zrk_switch, @function
zrk_switch:
    movq (%rsp), %rax
    leaq 8(%rsp), %rcx
    leaq zrk_resume_full(%rip), %rdx
    movq %rcx, 0(%rdi)
    movq %rbx, 8(%rdi)
    movq %rbp, 16(%rdi)
    movq %r12, 24(%rdi)
    movq %r13, 32(%rdi)
    movq %r14, 40(%rdi)
    movq %r15, 48(%rdi)
    movq %rdx, 56(%rdi)
    movq %rax, 64(%rdi)
    movq 16(%rsi), %rbp
    movq 0(%rsi), %rsp
    jmpq *56(%rsi)
    .size zrk_switch, .-zrk_switch

    .p2align 4
    .type zrk_resume_full, @function
zrk_resume_full:
    movq 8(%rsi), %rbx
    movq 24(%rsi), %r12
    movq 32(%rsi), %r13
    movq 40(%rsi), %r14
    movq 48(%rsi), %r15
    jmpq *64(%rsi)
    .size zrk_resume_full, .-zrk_resume_full
)");

namespace sim {
namespace {

// A fresh context enters `start` as if called, on the top of its stack; the slot of its
// return address holds 0, the end of every backtrace.
void cpu_state_start(CpuState* s, void* top, std::size_t, void (*start)()) {
    auto* p = reinterpret_cast<void**>(reinterpret_cast<std::uintptr_t>(top) & ~std::uintptr_t{15});
    *--p = nullptr;
    *s = CpuState{};
    s->words[0] = p;
    s->words[7] = reinterpret_cast<void*>(start);
}

}  // namespace
}  // namespace sim
#else
// Elsewhere the library's fcontext switches: the one that resumes files the suspended
// state it is handed where the one that jumped asked for it.
namespace sim {

extern "C" void zrk_switch(CpuState* save, const CpuState* load) {
    ctx::detail::transfer_t t = ctx::detail::jump_fcontext(load->words[0], save);
    static_cast<CpuState*>(t.data)->words[0] = t.fctx;
}

namespace {

void (*g_portable_start)() = nullptr;

void portable_entry(ctx::detail::transfer_t t) {
    static_cast<CpuState*>(t.data)->words[0] = t.fctx;
    g_portable_start();
}

void cpu_state_start(CpuState* s, void* top, std::size_t size, void (*start)()) {
    g_portable_start = start;
    *s = CpuState{};
    s->words[0] = ctx::detail::make_fcontext(top, size, &portable_entry);
}

}  // namespace
}  // namespace sim
#endif

namespace sim {

namespace {

// A misuse of the engine (a context call outside any context, a second engine, driving
// the engine from inside one of its contexts) is a programming error: say what it was
// and stop, in every build.
[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "simulation engine misused: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

#if defined(ZRK_ASAN) || defined(ZRK_TSAN)
constexpr std::size_t kDefaultStack = 2 * 1024 * 1024;
#else
constexpr std::size_t kDefaultStack = 512 * 1024;
#endif

using State = ContextState;

struct TimerKey {
    SimTime time;
    std::uint64_t order;
    bool operator<(const TimerKey& o) const {
        return time != o.time ? time < o.time : order < o.order;
    }
};

struct TimerItem {
    Context* context = nullptr;       // a sleeping context, or
    std::uint64_t generation = 0;
    Engine::EventId event = 0;        // a host event, or
    void (*call)() = nullptr;         // a hardware hook (call_at)
};

}  // namespace

struct Engine::Impl {
    std::vector<std::unique_ptr<Context>> contexts;
    struct TimerEntry {
        TimerKey key;
        TimerItem item;
    };
    // The timer entries, the earliest (time, then order of filing) first: a binary heap and
    // one entry beside it. The I/O cycle's pattern (its entry served, its next one filed,
    // again the earliest) goes through the entry beside the heap and leaves the heap alone.
    // Filing costs no allocation once the vector has grown.
    class Timeline {
    public:
        bool empty() const { return !has_spare_ && heap_.empty(); }
        const TimerEntry& front() const { return spare_first() ? spare_ : heap_.front(); }
        void add(TimerEntry e) {
            if (!has_spare_) {
                spare_ = e;
                has_spare_ = true;
                return;
            }
            if (e.key < spare_.key) std::swap(e, spare_);
            heap_.push_back(e);
            std::push_heap(heap_.begin(), heap_.end(), Later{});
        }
        void pop() {
            if (spare_first()) {
                has_spare_ = false;
                return;
            }
            std::pop_heap(heap_.begin(), heap_.end(), Later{});
            heap_.pop_back();
        }

    private:
        // A type of its own, not a function pointer, so that the heap's code compares inline.
        struct Later {
            bool operator()(const TimerEntry& a, const TimerEntry& b) const { return b.key < a.key; }
        };
        bool spare_first() const { return has_spare_ && (heap_.empty() || spare_.key < heap_.front().key); }
        std::vector<TimerEntry> heap_;
        TimerEntry spare_{};
        bool has_spare_ = false;
    };
    Timeline timers;
    std::unordered_map<EventId, std::function<void()>> events;
    ReadyQueue host_ready;
    std::uint64_t order = 0;
    EventId next_event = 1;
    CpuState root_cpu;  // the driver, while a context runs
    void* root_bottom = nullptr;
    std::size_t root_size = 0;
    void* root_fake = nullptr;
    void* root_tsan = nullptr;
    // The context that made the last switch (nullptr: the driver): the driver looks at
    // the one that came back to it.
    Context* came_from = nullptr;
    // Every task has the same priority: the head of the ready queue is the next task.
    bool uniform_priority = true;
    int spinners = 0;  // contexts with `spinning` set
    void set_spinning(Context* c, bool on) {
        if (c->spinning != on) spinners += on ? 1 : -1;
        c->spinning = on;
    }
    bool any_task = false;
    int task_priority = 0;
    SimTime horizon = 0;
    SimTime serving = 0;  // the due time of the timer entry being served
    // A context whose wait went on past the horizon: a spin keeps its target, an idle
    // yield the time of the next event. The next run_until goes on from there, so that
    // where the driver slices time changes nothing. park_until is lowered by an event
    // scheduled meanwhile (0 while nothing is parked: nothing lowers it then).
    enum class Park { None, Spin, Idle } park = Park::None;
    Context* parked = nullptr;
    SimTime park_until = 0;
    PaceMap pacing{std::chrono::steady_clock::now(), 0, 1};

    void add_timer(SimTime t, TimerItem item) { timers.add(TimerEntry{TimerKey{t, order++}, item}); }
    void pop_timer() { timers.pop(); }

    // First entry of a context's stack.
    static void entry();
};

namespace {

inline void annotate_start(void** fake_save, const void* bottom, std::size_t size) {
#if defined(ZRK_ASAN)
    __sanitizer_start_switch_fiber(fake_save, bottom, size);
#else
    (void)fake_save, (void)bottom, (void)size;
#endif
}

inline void annotate_finish(void* fake_save, const void** bottom_old, std::size_t* size_old) {
#if defined(ZRK_ASAN)
    __sanitizer_finish_switch_fiber(fake_save, bottom_old, size_old);
#else
    (void)fake_save, (void)bottom_old, (void)size_old;
#endif
}

inline void annotate_tsan_switch(void* fiber) {
#if defined(ZRK_TSAN)
    __tsan_switch_to_fiber(fiber, 0);
#else
    (void)fiber;
#endif
}

}  // namespace

void Engine::Impl::entry() {
    Engine& e = *Engine::current_;
    Impl* im = e.impl_.get();
    Context* c = e.running_;
    e.land(c);
    try {
        if (!e.terminating_) c->body();
    } catch (const ContextTerminated&) {
    }
    c->state = State::Finished;
    // A finished context hands the CPU back to the driver for good.
    im->came_from = c;
    e.running_ = nullptr;
    annotate_start(nullptr, im->root_bottom, im->root_size);
    annotate_tsan_switch(im->root_tsan);
    CpuState gone;
    zrk_switch(&gone, &im->root_cpu);
    __builtin_unreachable();
}

Engine::Engine(ClockMode mode, CostModel costs) : mode_(mode), costs_(costs), impl_(new Impl) {
    if (Engine::current_ != nullptr) misuse("only one simulation engine at a time");
    Engine::current_ = this;
    now_ = 0;
    yield_cost_ = costs.yield_cost;
    fast_until_ = 0;
    terminating_ = false;
    running_ = nullptr;
    direct_yields_ = 0;
    task_ready_ = ReadyQueue{};
#if defined(ZRK_TSAN)
    impl_->root_tsan = __tsan_get_current_fiber();
#endif
}

Engine::~Engine() {
    // Unwind every context that is still suspended, so that its fiber ends normally.
    terminating_ = true;
    fast_until_ = 0;
    for (auto& c : impl_->contexts) {
        if (c->state != State::Finished) run_context(c.get());
    }
#if defined(ZRK_TSAN)
    for (auto& c : impl_->contexts) {
        if (c->tsan_fiber != nullptr) __tsan_destroy_fiber(c->tsan_fiber);
    }
#endif
    for (auto& c : impl_->contexts) {
        if (c->stack_base != nullptr) {
            ctx::stack_context stack{};
            stack.sp = c->stack_base;
            stack.size = c->stack_size;
            ctx::protected_fixedsize_stack(stack.size).deallocate(stack);
        }
    }
    Engine::current_ = nullptr;
}

Engine* Engine::current_ = nullptr;

void Engine::no_engine() { misuse("no simulation engine exists"); }

Context* Engine::spawn(const std::string& name, ContextKind kind, std::function<void()> body,
                       int priority, std::size_t stack_bytes) {
    auto owned = std::make_unique<Context>();
    Context* c = owned.get();
    c->name = name;
    c->kind = kind;
    c->priority = priority;
    c->body = std::move(body);
    ctx::stack_context stack = ctx::protected_fixedsize_stack(stack_bytes ? stack_bytes : kDefaultStack).allocate();
    c->stack_base = stack.sp;
    c->stack_size = stack.size;
    c->stack_bottom = static_cast<char*>(stack.sp) - stack.size;
    cpu_state_start(&c->cpu, stack.sp, stack.size, &Impl::entry);
#if defined(ZRK_TSAN)
    c->tsan_fiber = __tsan_create_fiber(0);
    __tsan_set_fiber_name(c->tsan_fiber, c->name.c_str());
#endif
    impl_->contexts.push_back(std::move(owned));
    c->state = State::Ready;
    if (kind == ContextKind::Task) {
        if (impl_->any_task && priority != impl_->task_priority) impl_->uniform_priority = false;
        impl_->any_task = true;
        impl_->task_priority = priority;
    }
    if (kind == ContextKind::Host) {
        fast_until_ = 0;
        impl_->host_ready.push_back(c);
    } else {
        task_ready_.push_back(c);
    }
    return c;
}

const std::string& Engine::context_name(const Context* c) const { return c->name; }

bool Engine::context_finished(const Context* c) const { return c->state == State::Finished; }

void Engine::set_tasks_enabled(bool on) {
    tasks_enabled_ = on;
    if (!on) fast_until_ = 0;
}

// ---- switching ----

// Contexts switch to each other directly (a task's yield to the next task) or through the
// driver (run_until's loop). The one that switches sets running_ to the one it switches
// to, so that a context that resumes (or starts) finds itself there.
__attribute__((always_inline)) inline void Engine::jump(Context* self, Context* to) {
    Impl* im = impl_.get();
    annotate_start(self ? &self->asan_fake : &im->root_fake, to ? to->stack_bottom : im->root_bottom,
                   to ? to->stack_size : im->root_size);
    annotate_tsan_switch(to ? to->tsan_fiber : im->root_tsan);
    im->came_from = self;
    running_ = to;
    switch_inline(self ? &self->cpu : &im->root_cpu, to ? &to->cpu : &im->root_cpu);
    land(self);
}

__attribute__((always_inline)) inline void Engine::land(Context* self) {
#if defined(ZRK_ASAN)
    Impl* im = impl_.get();
    const void* old_bottom = nullptr;
    std::size_t old_size = 0;
    annotate_finish(self ? self->asan_fake : im->root_fake, &old_bottom, &old_size);
    if (self != nullptr && im->came_from == nullptr) {  // the driver's stack, as the sanitizer saw it
        im->root_bottom = const_cast<void*>(old_bottom);
        im->root_size = old_size;
    }
#else
    (void)self;
#endif
}

void Engine::run_context(Context* c) {
    for (;;) {
        ++stats_.switches;
        jump(nullptr, c);
        // Back in the driver, nobody may switch past it until it picks a task again.
        fast_until_ = 0;
        // Tasks may have switched among themselves: the one that came back is the one to
        // look at.
        c = impl_->came_from;
        if (terminating_) {
            if (c->state != State::Finished) continue;  // unwind it completely
            return;
        }
        if (c->idle_yield) {
            // Nothing else could run: the time until the next event is idle time.
            c->idle_yield = false;
            SimTime t = next_due();
            if (t > impl_->horizon && c->kind == ContextKind::Task) park(nullptr, t);
            t = std::min(t, impl_->horizon);
            if (t != kNever && t > now_) advance_to(t);
            return;
        }
        if (!c->spinning || !spin_on(c)) return;
    }
}

// A spin: time runs on to the spin's target, what is due is served, then the spinning
// context goes on before anyone else, as a polling loop on a real CPU would. False when
// it does not go on now: a task's target past the horizon parks it there (tasks run only
// from the driver, never inside another context's turn), a host context's is cut at the
// horizon, and a stop leaves it first in its queue.
bool Engine::spin_on(Context* c) {
    if (c->spin_target > impl_->horizon) {
        if (c->kind == ContextKind::Task) {
            park(c, c->spin_target);
            return false;
        }
        if (impl_->horizon > now_) advance_to(impl_->horizon);
        impl_->set_spinning(c, false);
        requeue_front(c);
        return false;
    }
    advance_to(c->spin_target);
    while (!stopped_ && dispatch_due()) {
    }
    impl_->set_spinning(c, false);
    if (stopped_) {
        requeue_front(c);
        return false;
    }
    return true;
}

void Engine::park(Context* spinner, SimTime until) {
    impl_->park = spinner != nullptr ? Impl::Park::Spin : Impl::Park::Idle;
    impl_->parked = spinner;
    impl_->park_until = until;
    if (impl_->horizon > now_) advance_to(impl_->horizon);
}

// The parked wait goes on: its time, or sooner when an event was scheduled or a host
// context made ready meanwhile. False while it still waits past the horizon.
bool Engine::unpark() {
    Impl* im = impl_.get();
    SimTime until = im->host_ready.empty() ? im->park_until : now_;
    until = std::max(until, now_);
    if (until > im->horizon) {
        im->park_until = until;
        advance_to(im->horizon);
        return false;
    }
    Context* c = im->parked;
    const bool spin = im->park == Impl::Park::Spin;
    im->park = Impl::Park::None;
    im->parked = nullptr;
    im->park_until = 0;
    if (!spin) {
        if (until != kNever) advance_to(until);
        return true;
    }
    c->spin_target = until;
    if (!tasks_enabled_ && c->kind == ContextKind::Task) {  // the scheduler ended meanwhile
        impl_->set_spinning(c, false);
        requeue_front(c);
        return true;
    }
    if (spin_on(c)) run_context(c);
    return true;
}

void Engine::switch_to_root() {
    jump(running_, nullptr);
    if (terminating_) throw ContextTerminated{};
}

// ---- calls from inside a context ----

// A task's yield straight to the next task (Engine::yield) in the sanitizer builds.
void Engine::jump_direct(Context* self, Context* to) { jump(self, to); }

void Engine::unwind_terminated() { throw ContextTerminated{}; }

bool Engine::yield_slow() {
    Context* c = running_;
    if (c == nullptr) misuse("yield outside a context");
    if (c->kind == ContextKind::Task && !task_ready_.empty() && run_due_call()) {
        // Hardware hooks that fell due ran here, in the task that yields, as the driver would
        // have run them. If the driver would now give the next task its turn, the yield goes
        // on there directly, switching from the task's own code (a switch from here would
        // leave this call to return later into another context's return stack).
        while (run_due_call()) {
        }
        const SimTime until = turn_limit();
        if (until != 0) {
            fast_until_ = until;
            return true;
        }
    }
    ++stats_.yields;
    bool others = !impl_->host_ready.empty();
    if (c->kind == ContextKind::Task) {
        for (std::size_t i = 0; i < task_ready_.size(); ++i) {
            if (task_ready_.at(i) != c) {
                others = true;
                break;
            }
        }
        task_ready_.push_back(c);
    } else {
        fast_until_ = 0;
        impl_->host_ready.push_back(c);
    }
    c->state = State::Ready;
    c->idle_yield = !others;
    if (others && c->kind == ContextKind::Task) {
        if (Context* host = take_due_host()) {
            // The driver would serve this entry first: the task hands the CPU to the host
            // context directly. When that one gives the CPU back, the driver takes it as
            // if it had run it.
            fast_until_ = 0;
            ++stats_.switches;
            jump(c, host);
            if (terminating_) throw ContextTerminated{};
            return false;
        }
    }
    switch_to_root();
    return false;
}

// Whether the earliest timer entry is due now (within the horizon too), once the wall clock
// has been waited for as the driver waits before it serves an entry (input taken in there
// comes first).
bool Engine::first_entry_due() {
    auto& timers = impl_->timers;
    auto due = [&] { return !stopped_ && !timers.empty() && timers.front().key.time <= std::min(now_, impl_->horizon); };
    if (!due()) return false;
    if (mode_ == ClockMode::RealTime) {
        pace(now_);
        return due();
    }
    return true;
}

// The earliest timer entry when it is due and is a hardware hook: taken off the timeline and
// run, as the driver would serve it. True when one ran.
bool Engine::run_due_call() {
    auto& timers = impl_->timers;
    if (!first_entry_due() || timers.front().item.call == nullptr) return false;
    void (*fn)() = timers.front().item.call;
    impl_->serving = timers.front().key.time;
    impl_->pop_timer();
    ++stats_.events;
    fn();
    return true;
}

// The earliest timer entry when it is due (within the horizon too) and wakes a sleeping
// host context (an I/O cycle): taken off the timeline as the driver would serve it. Any
// other entry is left to the driver.
Context* Engine::take_due_host() {
    if (!first_entry_due()) return nullptr;
    const Impl::TimerEntry& first = impl_->timers.front();
    Context* c = first.item.context;
    if (c == nullptr || c->kind != ContextKind::Host || c->generation != first.item.generation ||
        c->state != State::Sleeping) {
        return nullptr;
    }
    impl_->serving = first.key.time;
    impl_->pop_timer();
    c->state = State::Ready;
    return c;
}

void Engine::spin() {
    Context* c = running_;
    if (c == nullptr) misuse("spin outside a context");
    ++stats_.spins;
    SimTime due = next_due();
    SimTime target = now_ + costs_.spin_cost;
    if (due != kNever && due > target) target = due;
    impl_->set_spinning(c, true);
    c->spin_target = target;
    c->state = State::Ready;
    switch_to_root();
}

void Engine::sleep_until(SimTime t) {
    Context* c = running_;
    if (c == nullptr) misuse("sleep outside a context");
    if (t <= now_) {
        yield();
        return;
    }
    c->state = State::Sleeping;
    ++c->generation;
    impl_->add_timer(t, TimerItem{c, c->generation, 0});
    fast_until_ = std::min(fast_until_, t);
    if (c->kind == ContextKind::Host) {
        if (Context* task = take_next_task()) {
            // The driver would pick this task next: the host context (an I/O cycle between
            // two yields) hands the CPU to it directly.
            ++stats_.switches;
            jump(c, task);
            if (terminating_) throw ContextTerminated{};
            return;
        }
    }
    switch_to_root();
}

// The task the driver would run next when a host context gives the CPU back, if it would
// run one at once: nothing due, the horizon ahead, no host context ready, tasks of one
// priority, and no spin being served (the driver serves what falls due during a spin and
// then resumes the spinning context: it wants the CPU back). Taken off the ready queue
// with the fast path set as the driver sets it.
Context* Engine::take_next_task() {
    const SimTime until = turn_limit();
    if (until == 0) return nullptr;
    Context* task = task_ready_.pop_front();
    fast_until_ = task_ready_.empty() ? 0 : until;
    return task;
}

// Whether the driver, given the CPU now, would run the head of the task queue at once: nothing
// due, the horizon ahead, no host context ready, tasks of one priority, no spin being served
// and the wall clock not behind. Then how far that task's turn may go on switching directly
// (the earliest timer entry, the horizon, the wall clock's cap); else 0.
SimTime Engine::turn_limit() const {
    Impl* im = impl_.get();
    if (stopped_ || terminating_ || !tasks_enabled_ || !im->uniform_priority || task_ready_.empty() ||
        !im->host_ready.empty() || now_ >= im->horizon || im->timers.empty() || im->park != Impl::Park::None ||
        im->spinners != 0) {
        return 0;
    }
    const SimTime next = im->timers.front().key.time;
    if (next <= now_) return 0;  // the driver serves that first
    const SimTime cap = wall_cap();
    if (now_ >= cap) return 0;  // ahead of the wall clock: the driver waits
    return std::min({next, im->horizon, cap});
}

void Engine::block() {
    Context* c = running_;
    if (c == nullptr) misuse("block outside a context");
    c->state = State::Blocked;
    ++c->generation;
    switch_to_root();
}

void Engine::call_at(SimTime t, void (*fn)()) {
    const SimTime due = std::max(t, now_);
    impl_->add_timer(due, TimerItem{nullptr, 0, 0, fn});
    fast_until_ = std::min(fast_until_, due);
    impl_->park_until = std::min(impl_->park_until, due);
}

void Engine::wake(Context* c) {
    if (c == nullptr || (c->state != State::Blocked && c->state != State::Sleeping)) return;
    ++c->generation;  // a pending timer entry of a sleeping context goes stale
    c->state = State::Ready;
    if (c->kind == ContextKind::Host) {
        fast_until_ = 0;
        impl_->host_ready.push_back(c);
    } else {
        task_ready_.push_back(c);
    }
}

void Engine::requeue_front(Context* c) {
    if (c->kind == ContextKind::Host) {
        fast_until_ = 0;
        impl_->host_ready.push_front(c);
    } else {
        task_ready_.push_front(c);
    }
}

void Engine::halt() {
    for (;;) block();
}

// ---- host events ----

Engine::EventId Engine::at(SimTime t, std::function<void()> fn) {
    EventId id = impl_->next_event++;
    impl_->events.emplace(id, std::move(fn));
    SimTime due = std::max(t, now_);
    impl_->add_timer(due, TimerItem{nullptr, 0, id});
    fast_until_ = std::min(fast_until_, due);
    impl_->park_until = std::min(impl_->park_until, due);
    return id;
}

void Engine::cancel(EventId id) { impl_->events.erase(id); }

// ---- the driver ----

SimTime Engine::horizon() const { return impl_->horizon; }
SimTime Engine::serving() const { return impl_->serving; }

SimTime Engine::next_due() const {
    // Stale entries on top (a context woken or put to sleep again since, a cancelled event)
    // go: serving them would do nothing either.
    auto& timers = impl_->timers;
    while (!timers.empty()) {
        const Impl::TimerEntry& first = timers.front();
        const TimerItem& item = first.item;
        if (item.context != nullptr) {
            if (item.context->generation == item.generation) return first.key.time;
        } else if (item.call != nullptr || impl_->events.count(item.event) != 0) {
            return first.key.time;
        }
        impl_->pop_timer();
    }
    return kNever;
}

std::optional<PaceMap::Wall> PaceMap::wall_for(SimTime t) const {
    if (speed == 0) return std::nullopt;
    auto ahead = static_cast<std::int64_t>(t - sim_anchor);  // negative before the anchor
    return wall_anchor + std::chrono::nanoseconds(ahead / static_cast<std::int64_t>(speed));
}

SimTime PaceMap::sim_at(Wall w) const {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(w - wall_anchor).count();
    const std::int64_t ahead = since * static_cast<std::int64_t>(speed);
    if (ahead < 0 && static_cast<SimTime>(-ahead) > sim_anchor) return 0;
    return sim_anchor + ahead;
}

void PaceMap::rebase(SimTime sim_now, Wall wall_now, unsigned new_speed) {
    wall_anchor = wall_now;
    sim_anchor = sim_now;
    speed = new_speed;
}

void Engine::set_speed(unsigned speed) { impl_->pacing.rebase(now_, std::chrono::steady_clock::now(), speed); }

unsigned Engine::speed() const { return impl_->pacing.speed; }

SimTime Engine::wall_cap() const {
    if (mode_ != ClockMode::RealTime || waiter_ == nullptr || impl_->pacing.speed == 0 || !waiter_->has_input()) {
        return kNever;
    }
    return impl_->pacing.sim_at(std::chrono::steady_clock::now()) + kPacingSlack;
}

// The tasks are ahead of the wall clock by the slack: the CPU waits until the wall clock
// has caught up with them, or until input comes (taken in at once, at the present time).
// Simulated time does not move, so the tasks' own timeline is the one virtual time gives.
void Engine::wait_for_wall() {
    const std::optional<PaceMap::Wall> target = impl_->pacing.wall_for(now_);
    if (!target) return;
    ++stats_.pacing_sleeps;
    if (waiter_->wait_until(*target)) waiter_->serve();
}

void Engine::catch_up_wall_clock() {
    if (mode_ != ClockMode::RealTime) return;
    const std::optional<PaceMap::Wall> target = impl_->pacing.wall_for(now_);
    if (target && *target > std::chrono::steady_clock::now()) std::this_thread::sleep_until(*target);
}

// Waits for the wall clock to reach simulated time t. Returns false when outside input came
// first, at a time before t: the clock is then at the time it came, and the input has been
// taken in (the driver looks again at what is due).
bool Engine::pace(SimTime t) {
    if (mode_ != ClockMode::RealTime) return true;
    using namespace std::chrono;
    const std::optional<PaceMap::Wall> target = impl_->pacing.wall_for(t);
    if (!target) return true;  // unpaced
    while (*target - steady_clock::now() > nanoseconds(kPacingSlack)) {
        ++stats_.pacing_sleeps;
        if (waiter_ == nullptr) {
            std::this_thread::sleep_until(*target);
            return true;
        }
        if (!waiter_->wait_until(*target)) return true;
        // Taken in at the time it came; input seen only as the wait ended (the wake-up came
        // late) at the wait's own time, never at an earlier one: what it sets off must not
        // start before the input could have come.
        const SimTime arrived = impl_->pacing.sim_at(steady_clock::now());
        if (arrived > now_) now_ = std::min(arrived, t);
        waiter_->serve();
        if (now_ < t) return false;
    }
    return true;
}

void Engine::advance_to(SimTime t) {
    if (t <= now_) return;
    if (pace(t)) now_ = t;
}

// Serves the earliest timer entry that is due, if any. Returns true when it did something.
bool Engine::dispatch_due(SimTime until) {
    auto& timers = impl_->timers;
    const SimTime last = std::min(now_, until);
    while (!timers.empty()) {
        if (timers.front().key.time > last) return false;
        pace(now_);  // code that ran ahead on its cost model waits for the wall clock here
        TimerItem item = timers.front().item;
        impl_->serving = timers.front().key.time;
        impl_->pop_timer();
        if (item.context != nullptr) {
            Context* c = item.context;
            if (c->generation != item.generation || c->state != State::Sleeping) continue;  // stale
            c->state = State::Ready;
            if (c->kind == ContextKind::Host) {
                run_context(c);
            } else {
                task_ready_.push_back(c);
            }
            return true;
        }
        if (item.call != nullptr) {
            ++stats_.events;
            item.call();
            return true;
        }
        auto ev = impl_->events.find(item.event);
        if (ev == impl_->events.end()) continue;  // cancelled
        auto fn = std::move(ev->second);
        impl_->events.erase(ev);
        ++stats_.events;
        fn();
        return true;
    }
    return false;
}

Context* Engine::pick_task() {
    auto& q = task_ready_;
    if (q.empty()) return nullptr;
    if (impl_->uniform_priority) return q.pop_front();
    // Highest priority first; round robin among equals (the queue keeps their turn order).
    std::size_t best = 0;
    for (std::size_t i = 1; i < q.size(); ++i) {
        if (q.at(i)->priority > q.at(best)->priority) best = i;
    }
    Context* c = q.at(best);
    if (best == 0) {
        q.pop_front();
    } else {
        q.erase_at(best);
    }
    return c;
}

bool Engine::run_until(SimTime t_end) {
    if (running_ != nullptr) misuse("run_until called from inside a context");
    impl_->horizon = t_end;
    fast_until_ = 0;
    if (mode_ == ClockMode::RealTime && now_ == 0 && stats_.switches == 0) {
        impl_->pacing.rebase(0, std::chrono::steady_clock::now(), impl_->pacing.speed);
    }
    while (!stopped_) {
        // A task's wait parked at a horizon goes on before anything else. (Should the wait
        // for the wall clock end short of t_end, the parked wait is looked at again.)
        if (impl_->park != Impl::Park::None && !unpark()) {
            if (now_ >= t_end) return true;
            continue;
        }
        // What falls due after t_end stays for the next run_until, even when code that ran
        // on its cost model took now_ past t_end: what the caller does at t_end comes first.
        if (dispatch_due(t_end)) continue;
        if (now_ >= t_end) return true;
        if (!impl_->host_ready.empty()) {
            Context* c = impl_->host_ready.pop_front();
            run_context(c);
            continue;
        }
        if (tasks_enabled_) {
            // In real time, while outside input can come, the tasks never run ahead of the
            // wall clock by more than the slack: input is taken in within the slack of the
            // time it comes, not at a time the tasks have already passed.
            const SimTime cap = wall_cap();
            const SimTime next = impl_->timers.empty() ? kNever : impl_->timers.front().key.time;
            if (now_ >= cap && !task_ready_.empty()) {
                wait_for_wall();
                continue;
            }
            if (Context* c = pick_task()) {
                // Until the next timer entry or the horizon, a yield may pass the CPU to
                // the next task without coming back here.
                fast_until_ = 0;
                if (impl_->uniform_priority && !task_ready_.empty()) {
                    fast_until_ = std::min({next, t_end, cap});
                }
                run_context(c);
                continue;
            }
        }
        SimTime t = std::min(next_due(), t_end);
        if (t == kNever) return false;
        advance_to(t);
    }
    return false;
}

}  // namespace sim
