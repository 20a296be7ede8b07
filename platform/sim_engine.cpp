// The simulation engine: fibers, the simulated clock, host events and real-time pacing.
#include "sim_engine.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define ZRK_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define ZRK_TSAN 1
#endif

namespace ctx = boost::context;

namespace sim {

namespace {

Engine* g_engine = nullptr;

#if defined(ZRK_ASAN) || defined(ZRK_TSAN)
constexpr std::size_t kDefaultStack = 2 * 1024 * 1024;
#else
constexpr std::size_t kDefaultStack = 512 * 1024;
#endif

enum class State { Ready, Sleeping, Blocked, Finished };

}  // namespace

struct Context {
    std::string name;
    ContextKind kind = ContextKind::Task;
    int priority = 0;
    std::function<void()> body;
    State state = State::Ready;
    std::uint64_t generation = 0;  // invalidates stale timer entries
    bool started = false;
    bool spinning = false;        // asked to be resumed first after the spin's advance
    SimTime spin_target = 0;
    bool idle_yield = false;      // yielded with nobody else ready
    ctx::fiber fiber;
    void* stack_bottom = nullptr;
    std::size_t stack_size = 0;
    void* asan_fake = nullptr;
    void* tsan_fiber = nullptr;
};

namespace {

// A guarded stack that remembers where it lies, for the sanitizers' fiber annotations.
class RecordingStack {
public:
    RecordingStack(Context* c, std::size_t size) : c_(c), inner_(size) {}
    ctx::stack_context allocate() {
        ctx::stack_context sc = inner_.allocate();
        c_->stack_size = sc.size;
        c_->stack_bottom = static_cast<char*>(sc.sp) - sc.size;
        return sc;
    }
    void deallocate(ctx::stack_context& sc) noexcept { inner_.deallocate(sc); }

private:
    Context* c_;
    ctx::protected_fixedsize_stack inner_;
};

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
    Engine::EventId event = 0;        // a host event
};

}  // namespace

struct Engine::Impl {
    std::vector<std::unique_ptr<Context>> contexts;
    std::map<TimerKey, TimerItem> timers;
    std::unordered_map<EventId, std::function<void()>> events;
    std::deque<Context*> host_ready;
    std::deque<Context*> task_ready;
    std::uint64_t order = 0;
    EventId next_event = 1;
    ctx::fiber root;
    void* root_bottom = nullptr;
    std::size_t root_size = 0;
    void* root_fake = nullptr;
    void* root_tsan = nullptr;
    bool terminating = false;
    SimTime horizon = kNever;
    std::chrono::steady_clock::time_point wall0 = std::chrono::steady_clock::now();

    void add_timer(SimTime t, TimerItem item) { timers.emplace(TimerKey{t, order++}, item); }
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

Engine::Engine(ClockMode mode, CostModel costs) : mode_(mode), costs_(costs), impl_(new Impl) {
    if (g_engine != nullptr) misuse("a second simulation engine while one exists");
    g_engine = this;
#if defined(ZRK_TSAN)
    impl_->root_tsan = __tsan_get_current_fiber();
#endif
}

Engine::~Engine() {
    // Unwind every context that is still suspended, so that its fiber ends normally.
    impl_->terminating = true;
    for (auto& c : impl_->contexts) {
        if (c->state != State::Finished) run_context(c.get());
    }
#if defined(ZRK_TSAN)
    for (auto& c : impl_->contexts) {
        if (c->tsan_fiber != nullptr) __tsan_destroy_fiber(c->tsan_fiber);
    }
#endif
    g_engine = nullptr;
}

void misuse(const char* what) {
    std::fprintf(stderr, "simulation engine misused: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

Engine& Engine::current() {
    if (g_engine == nullptr) misuse("no simulation engine exists");
    return *g_engine;
}

bool Engine::exists() { return g_engine != nullptr; }

Context* Engine::spawn(const std::string& name, ContextKind kind, std::function<void()> body,
                       int priority, std::size_t stack_bytes) {
    auto owned = std::make_unique<Context>();
    Context* c = owned.get();
    c->name = name;
    c->kind = kind;
    c->priority = priority;
    c->body = std::move(body);
    Impl* impl = impl_.get();
    c->fiber = ctx::fiber(std::allocator_arg, RecordingStack(c, stack_bytes ? stack_bytes : kDefaultStack),
                          [c, impl](ctx::fiber&& root) {
                              impl->root = std::move(root);
                              const void* bottom = nullptr;
                              annotate_finish(nullptr, &bottom, &impl->root_size);
                              impl->root_bottom = const_cast<void*>(bottom);
                              try {
                                  if (!impl->terminating) c->body();
                              } catch (const ContextTerminated&) {
                              }
                              c->state = State::Finished;
                              annotate_start(nullptr, impl->root_bottom, impl->root_size);
                              annotate_tsan_switch(impl->root_tsan);
                              return std::move(impl->root);
                          });
#if defined(ZRK_TSAN)
    c->tsan_fiber = __tsan_create_fiber(0);
    __tsan_set_fiber_name(c->tsan_fiber, c->name.c_str());
#endif
    impl_->contexts.push_back(std::move(owned));
    c->state = State::Ready;
    if (kind == ContextKind::Host) {
        impl_->host_ready.push_back(c);
    } else {
        impl_->task_ready.push_back(c);
    }
    return c;
}

const std::string& Engine::context_name(const Context* c) const { return c->name; }

bool Engine::context_finished(const Context* c) const { return c->state == State::Finished; }

void Engine::set_tasks_enabled(bool on) { tasks_enabled_ = on; }

// ---- switching ----

void Engine::run_context(Context* c) {
    for (;;) {
        running_ = c;
        c->started = true;
        ++stats_.switches;
        annotate_start(&impl_->root_fake, c->stack_bottom, c->stack_size);
        annotate_tsan_switch(c->tsan_fiber);
        c->fiber = std::move(c->fiber).resume();
        annotate_finish(impl_->root_fake, nullptr, nullptr);
        running_ = nullptr;
        if (impl_->terminating) {
            if (c->state != State::Finished) continue;  // unwind it completely
            return;
        }
        if (c->idle_yield) {
            // Nothing else could run: the time until the next event is idle time.
            c->idle_yield = false;
            SimTime t = std::min(next_due(), impl_->horizon);
            if (t != kNever && t > now_) advance_to(t);
            return;
        }
        if (!c->spinning) return;
        // A spin: let time run on to the next event, serve what is due, then resume the
        // spinning context before anyone else, as a polling loop on a real CPU would.
        SimTime target = c->spin_target;
        if (target > impl_->horizon) {
            if (impl_->horizon > now_) advance_to(impl_->horizon);
            c->spinning = false;
            (c->kind == ContextKind::Host ? impl_->host_ready : impl_->task_ready).push_front(c);
            return;
        }
        advance_to(target);
        while (!stopped_ && dispatch_due()) {
        }
        c->spinning = false;
        if (stopped_) {
            (c->kind == ContextKind::Host ? impl_->host_ready : impl_->task_ready).push_front(c);
            return;
        }
    }
}

void Engine::switch_to_root() {
    Context* c = running_;
    annotate_start(&c->asan_fake, impl_->root_bottom, impl_->root_size);
    annotate_tsan_switch(impl_->root_tsan);
    impl_->root = std::move(impl_->root).resume();
    const void* bottom = nullptr;
    annotate_finish(c->asan_fake, &bottom, &impl_->root_size);
    impl_->root_bottom = const_cast<void*>(bottom);
    if (impl_->terminating) throw ContextTerminated{};
}

// ---- calls from inside a context ----

Context* Engine::running_context() const {
    if (running_ == nullptr) misuse("a context call (yield, spin, sleep, block) outside any context");
    return running_;
}

void Engine::yield() {
    Context* c = running_context();
    ++stats_.yields;
    now_ += costs_.yield_cost;
    bool others = !impl_->host_ready.empty();
    if (c->kind == ContextKind::Task) {
        for (Context* t : impl_->task_ready) {
            if (t != c) {
                others = true;
                break;
            }
        }
        impl_->task_ready.push_back(c);
    } else {
        impl_->host_ready.push_back(c);
    }
    c->state = State::Ready;
    c->idle_yield = !others;
    switch_to_root();
}

void Engine::spin() {
    Context* c = running_context();
    ++stats_.spins;
    SimTime due = next_due();
    SimTime target = now_ + costs_.spin_cost;
    if (due != kNever && due > target) target = due;
    c->spinning = true;
    c->spin_target = target;
    c->state = State::Ready;
    switch_to_root();
}

void Engine::sleep_until(SimTime t) {
    Context* c = running_context();
    if (t <= now_) {
        yield();
        return;
    }
    c->state = State::Sleeping;
    ++c->generation;
    impl_->add_timer(t, TimerItem{c, c->generation, 0});
    switch_to_root();
}

void Engine::block() {
    Context* c = running_context();
    c->state = State::Blocked;
    ++c->generation;
    switch_to_root();
}

void Engine::wake(Context* c) {
    if (c == nullptr || (c->state != State::Blocked && c->state != State::Sleeping)) return;
    ++c->generation;  // a pending timer entry of a sleeping context goes stale
    c->state = State::Ready;
    (c->kind == ContextKind::Host ? impl_->host_ready : impl_->task_ready).push_back(c);
}

void Engine::halt() {
    for (;;) block();
}

// ---- host events ----

Engine::EventId Engine::at(SimTime t, std::function<void()> fn) {
    EventId id = impl_->next_event++;
    impl_->events.emplace(id, std::move(fn));
    impl_->add_timer(std::max(t, now_), TimerItem{nullptr, 0, id});
    return id;
}

void Engine::cancel(EventId id) { impl_->events.erase(id); }

// ---- the driver ----

SimTime Engine::next_due() const {
    auto& timers = impl_->timers;
    for (auto it = timers.begin(); it != timers.end(); ++it) {
        const TimerItem& item = it->second;
        if (item.context != nullptr) {
            if (item.context->generation == item.generation) return it->first.time;
        } else if (impl_->events.count(item.event) != 0) {
            return it->first.time;
        }
    }
    return kNever;
}

void Engine::pace(SimTime t) {
    if (mode_ != ClockMode::RealTime) return;
    using namespace std::chrono;
    auto target = impl_->wall0 + nanoseconds(t);
    if (target - steady_clock::now() > nanoseconds(kPacingSlack)) {
        ++stats_.pacing_sleeps;
        std::this_thread::sleep_until(target);
    }
}

void Engine::advance_to(SimTime t) {
    if (t <= now_) return;
    pace(t);
    now_ = t;
}

// Serves the earliest timer entry that is due, if any. Returns true when it did something.
bool Engine::dispatch_due() {
    auto& timers = impl_->timers;
    while (!timers.empty()) {
        auto it = timers.begin();
        if (it->first.time > now_) return false;
        pace(now_);  // code that ran ahead on its cost model waits for the wall clock here
        TimerItem item = it->second;
        timers.erase(it);
        if (item.context != nullptr) {
            Context* c = item.context;
            if (c->generation != item.generation || c->state != State::Sleeping) continue;  // stale
            c->state = State::Ready;
            if (c->kind == ContextKind::Host) {
                run_context(c);
            } else {
                impl_->task_ready.push_back(c);
            }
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
    auto& q = impl_->task_ready;
    if (q.empty()) return nullptr;
    // Highest priority first; round robin among equals (the queue keeps their turn order).
    auto best = q.begin();
    for (auto it = q.begin() + 1; it != q.end(); ++it) {
        if ((*it)->priority > (*best)->priority) best = it;
    }
    Context* c = *best;
    if (best == q.begin()) {
        q.pop_front();
    } else {
        q.erase(best);
    }
    return c;
}

bool Engine::run_until(SimTime t_end) {
    if (running_ != nullptr) misuse("run_until called from inside a context");
    impl_->horizon = t_end;
    if (mode_ == ClockMode::RealTime && now_ == 0 && stats_.switches == 0) {
        impl_->wall0 = std::chrono::steady_clock::now();
    }
    while (!stopped_) {
        if (dispatch_due()) continue;
        if (now_ >= t_end) return true;
        if (!impl_->host_ready.empty()) {
            Context* c = impl_->host_ready.front();
            impl_->host_ready.pop_front();
            run_context(c);
            continue;
        }
        if (tasks_enabled_) {
            if (Context* c = pick_task()) {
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
