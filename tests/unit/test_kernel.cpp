// Kernel and engine: delays on tick boundaries, round-robin yields, spins, the end of the
// scheduler, teardown of suspended tasks, determinism, real-time pacing and misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rtos.h"
#include "sim_engine.h"

namespace {

// Runs small tasks under a simulation engine and checks when and in what order they get the CPU.
// Most tests share one pattern: a host context starts the scheduler, another creates the tasks,
// and run_until then drives both up to a virtual deadline, after which the recorded times and
// counts are compared. Kernel state is global, so it is reset before and after each test. Other
// tests use the engine alone, for event order, wall-clock pacing and the aborts on misuse.
struct KernelTest : ::testing::Test {
    void SetUp() override { rtos::reset(); }
    void TearDown() override { rtos::reset(); }
};

// Task functions are plain function pointers and cannot capture, so they reach the test's log
// through this pointer. It must be set before run_until lets the tasks run.
std::vector<std::string>* g_log;

// Logs its letter before each of three yields, so the log shows who held the CPU between them. It
// halts at the end because a task function must not return.
void task_a(void*) {
    for (int i = 0; i < 3; ++i) {
        g_log->push_back("A");
        taskYIELD();
    }
    vPortHaltTask();
}

void task_b(void*) {
    for (int i = 0; i < 3; ++i) {
        g_log->push_back("B");
        taskYIELD();
    }
    vPortHaltTask();
}

// Logs who ran and when (in microseconds).
void note_at(const char* who) {
    g_log->push_back(who + std::to_string(sim::Engine::current().now() / sim::kMicrosecond));
}

// Starts the scheduler from a host context, as the kernel thread does.
void start_scheduler(sim::Engine& e) {
    e.spawn("kernel", sim::ContextKind::Host, [] { vTaskStartScheduler(); });
}

// Creates, from a host context, tasks "M" and "B" that note each of their four turns and
// then halt.
void create_noting_tasks(sim::Engine& e) {
    e.spawn("creator", sim::ContextKind::Host, [] {
        for (const char* name : {"M", "B"}) {
            xTaskGenericCreate(
                [](void* who) {
                    for (int i = 0; i < 4; ++i) {
                        note_at(static_cast<const char*>(who));
                        taskYIELD();
                    }
                    vPortHaltTask();
                },
                name, 100, const_cast<char*>(name), 1, nullptr, nullptr, nullptr);
        }
    });
}

}  // namespace

// Both tasks have priority 1 and A is created first, so each yield hands over to the other task
// and the letters alternate, beginning with A.
TEST_F(KernelTest, EqualPriorityTasksTakeTurnsAtEveryYield) {
    sim::Engine e(sim::ClockMode::Virtual);
    std::vector<std::string> log;
    g_log = &log;
    start_scheduler(e);
    e.spawn("creator", sim::ContextKind::Host, [] {
        xTaskGenericCreate(task_a, "A", 100, nullptr, 1, nullptr, nullptr, nullptr);
        xTaskGenericCreate(task_b, "B", 100, nullptr, 1, nullptr, nullptr, nullptr);
    });
    e.run_until(sim::kSecond);
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "A", "B", "A", "B"}));
}

TEST_F(KernelTest, YieldChargesTheCpuCostOfOnePass) {
    sim::Engine e(sim::ClockMode::Virtual);
    static sim::SimTime seen[3];
    start_scheduler(e);
    e.spawn("creator", sim::ContextKind::Host, [] {
        xTaskGenericCreate(
            [](void*) {
                for (auto& t : seen) {
                    t = sim::Engine::current().now();
                    taskYIELD();
                }
                vPortHaltTask();
            },
            "Main", 100, nullptr, 1, nullptr, nullptr, nullptr);
        // This task never halts, so it is ready at each of Main's yields and adds one yield of its
        // own to every round trip.
        xTaskGenericCreate([](void*) { for (;;) taskYIELD(); }, "Back", 100, nullptr, 1, nullptr, nullptr, nullptr);
    });
    e.run_until(sim::kSecond);
    // Each round trip is two yields (Main's and Back's).
    EXPECT_EQ(seen[1] - seen[0], 2 * e.costs().yield_cost);
    EXPECT_EQ(seen[2] - seen[1], 2 * e.costs().yield_cost);
}

// The tasks pass the CPU straight to each other between timer entries; an event that falls
// due meanwhile runs at the first yield past its time, before the next task's turn.
TEST_F(KernelTest, AnEventDueBetweenYieldsRunsBeforeTheNextTurn) {
    sim::Engine e(sim::ClockMode::Virtual);
    std::vector<std::string> log;
    g_log = &log;
    e.at(175 * sim::kMicrosecond, [] { note_at("E"); });
    start_scheduler(e);
    e.spawn("creator", sim::ContextKind::Host, [] {
        xTaskGenericCreate(
            [](void*) {
                for (int i = 0; i < 3; ++i) {
                    note_at("M");
                    taskYIELD();
                }
                vPortHaltTask();
            },
            "Main", 100, nullptr, 1, nullptr, nullptr, nullptr);
        xTaskGenericCreate(
            [](void*) {
                for (int i = 0; i < 3; ++i) {
                    note_at("B");
                    taskYIELD();
                }
                vPortHaltTask();
            },
            "Back", 100, nullptr, 1, nullptr, nullptr, nullptr);
    });
    e.run_until(sim::kSecond);
    EXPECT_EQ(log, (std::vector<std::string>{"M0", "B50", "M100", "B150", "E200", "M200", "B250"}));
    EXPECT_EQ(e.stats().yields, 6u);
}

// A host context (the I/O cycle) that falls due while the tasks take turns runs at the
// yield that reaches its time, before the next turn; with an event due at the same time,
// the one filed first runs first.
TEST_F(KernelTest, AHostContextDueBetweenYieldsRunsBeforeTheNextTurn) {
    sim::Engine e(sim::ClockMode::Virtual);
    std::vector<std::string> log;
    g_log = &log;
    e.at(350 * sim::kMicrosecond, [] { note_at("E"); });
    e.spawn("io", sim::ContextKind::Host, [] {
        for (int k = 1; k <= 2; ++k) {
            sim::Engine::current().sleep_until(k * 175 * sim::kMicrosecond);
            note_at("H");
        }
    });
    start_scheduler(e);
    create_noting_tasks(e);
    e.run_until(sim::kSecond);
    EXPECT_EQ(log, (std::vector<std::string>{"M0", "B50", "M100", "B150", "H200", "M200", "B250", "M300", "E350",
                                             "H350", "B350"}));
}

// Hardware hooks (the I/O cycles after a burst's first) run inside the yield that reaches
// their time, in the timeline's order with host contexts and events, and the turn then goes on
// to the next task; with no task running, the driver runs them.
TEST_F(KernelTest, HardwareHooksRunInTheYieldThatReachesThem) {
    sim::Engine e(sim::ClockMode::Virtual);
    std::vector<std::string> log;
    g_log = &log;
    static int cycles_left;
    cycles_left = 3;
    struct Burst {
        static void cycle() {
            note_at("C");
            auto& engine = sim::Engine::current();
            if (--cycles_left > 0) engine.call_at(engine.now() + 20 * sim::kMicrosecond, cycle);
        }
    };
    e.call_at(75 * sim::kMicrosecond, Burst::cycle);
    e.call_at(1000 * sim::kMicrosecond, [] { note_at("D"); });
    e.at(200 * sim::kMicrosecond, [] { note_at("E"); });
    e.spawn("io", sim::ContextKind::Host, [] {
        sim::Engine::current().sleep_until(150 * sim::kMicrosecond);
        note_at("H");
    });
    start_scheduler(e);
    create_noting_tasks(e);
    e.run_until(sim::kSecond);
    EXPECT_EQ(log, (std::vector<std::string>{"M0", "B50", "C100", "M100", "C150", "H150", "B150", "C200", "E200",
                                             "M200", "B250", "M300", "B350", "D1000"}));
    EXPECT_EQ(e.stats().yields, 8u);
}

TEST_F(KernelTest, DelayWakesOnTheTickBoundaryAndSleepIsExact) {
    sim::Engine e(sim::ClockMode::Virtual);
    static sim::SimTime woke_delay, woke_sleep;
    static TickType_t tick_before, tick_after;
    start_scheduler(e);
    e.spawn("creator", sim::ContextKind::Host, [] {
        xTaskGenericCreate(
            [](void*) {
                // Leaves the task 300 us into tick 0. A delay of 5 ticks counts from that tick and
                // not from the moment of the call, so it wakes at 5 ms and not at 5.3 ms.
                sim::Engine::current().sleep_for(300 * sim::kMicrosecond);  // mid-tick
                tick_before = xTaskGetTickCount();
                vTaskDelay(5);
                tick_after = xTaskGetTickCount();
                woke_delay = sim::Engine::current().now();
                // The odd 3 units would be lost if sleep_for rounded to ticks as vTaskDelay does;
                // the wake-up is expected at 12 ms plus 3 units.
                sim::Engine::current().sleep_for(7 * sim::kMillisecond + 3);
                woke_sleep = sim::Engine::current().now();
                vPortHaltTask();
            },
            "Main", 100, nullptr, 1, nullptr, nullptr, nullptr);
    });
    e.run_until(sim::kSecond);
    EXPECT_EQ(tick_before, 0u);
    EXPECT_EQ(tick_after, 5u);
    EXPECT_EQ(woke_delay, 5 * sim::kMillisecond);
    EXPECT_EQ(woke_sleep, woke_delay + 7 * sim::kMillisecond + 3);
}

TEST_F(KernelTest, SpinRunsOnToTheNextEventAndKeepsTheCpu) {
    sim::Engine e(sim::ClockMode::Virtual);
    static int flag = 0;
    static sim::SimTime seen_at = 0;
    static int spins = 0;
    // Statics are initialised only once per process, so they are set again here for a repeated run
    // of the test.
    flag = 0;
    e.at(3 * sim::kMillisecond, [] { flag = 1; });
    start_scheduler(e);
    e.spawn("creator", sim::ContextKind::Host, [] {
        xTaskGenericCreate(
            [](void*) {
                while (!flag) {
                    ++spins;
                    vPortSpin();
                }
                seen_at = sim::Engine::current().now();
                vPortHaltTask();
            },
            "Main", 100, nullptr, 1, nullptr, nullptr, nullptr);
        xTaskGenericCreate([](void*) { for (;;) taskYIELD(); }, "Back", 100, nullptr, 1, nullptr, nullptr, nullptr);
    });
    e.run_until(sim::kSecond);
    EXPECT_EQ(seen_at, 3 * sim::kMillisecond);
    // One spin carried the clock from 0 straight to the event at 3 ms. Back was ready throughout,
    // but a spin does not give up the CPU as a yield does.
    EXPECT_EQ(spins, 1);
}

TEST_F(KernelTest, EndingTheSchedulerReturnsToTheCallerAndStopsTasks) {
    sim::Engine e(sim::ClockMode::Virtual);
    static bool returned = false;
    static int passes = 0;
    returned = false;
    passes = 0;
    // Here one context creates the task and starts the scheduler, so the line after
    // vTaskStartScheduler runs only once that call has returned.
    e.spawn("kernel", sim::ContextKind::Host, [] {
        xTaskGenericCreate(
            [](void*) {
                for (;;) {
                    ++passes;
                    vTaskDelay(1);
                }
            },
            "Main", 100, nullptr, 1, nullptr, nullptr, nullptr);
        vTaskStartScheduler();
        returned = true;
    });
    // One unit past the tick, so that the pass at 10 ms still counts: passes at 0 to 10 ms make
    // 11.
    e.at(10 * sim::kMillisecond + 1, [] { vTaskEndScheduler(); });
    e.run_until(100 * sim::kMillisecond);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(rtos::scheduler_running());
    EXPECT_EQ(passes, 11);  // at 0, 1, ... 10 ms
}

TEST_F(KernelTest, SuspendedTasksUnwindWhenTheEngineEnds) {
    static bool destroyed = false;
    destroyed = false;
    {
        sim::Engine e(sim::ClockMode::Virtual);
        start_scheduler(e);
        e.spawn("creator", sim::ContextKind::Host, [] {
            xTaskGenericCreate(
                [](void*) {
                    // The loop below has no exit, so this destructor can run only when the task's
                    // stack is unwound.
                    struct Guard {
                        ~Guard() { destroyed = true; }
                    } guard;
                    // A delay far longer than the 10 ms run, which leaves the task suspended when
                    // the engine goes out of scope.
                    for (;;) vTaskDelay(1000);
                },
                "Main", 100, nullptr, 1, nullptr, nullptr, nullptr);
        });
        e.run_until(10 * sim::kMillisecond);
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

TEST_F(KernelTest, EventsAtOneTimeRunInTheOrderTheyWereScheduled) {
    sim::Engine e(sim::ClockMode::Virtual);
    std::string order;
    e.at(5, [&] { order += 'a'; });
    e.at(5, [&] { order += 'b'; });
    // Due at the same time as a and b but cancelled before the run, so it leaves no letter. The
    // event at 2 comes first although it was scheduled last, which gives "cab".
    auto id = e.at(5, [&] { order += 'x'; });
    e.at(2, [&] { order += 'c'; });
    e.cancel(id);
    e.run_until(10);
    EXPECT_EQ(order, "cab");
}

// Where run_until slices time changes nothing: a task that spins on a flag set by events
// and one that yields alone while the other sleeps see the same times in one slice, in
// 10 ms slices and in uneven ones.
TEST_F(KernelTest, SlicingRunUntilChangesNothing) {
    static std::vector<std::string> log;
    static int flag;
    auto run = [](const std::vector<sim::SimTime>& slices) {
        rtos::reset();
        log.clear();
        g_log = &log;
        flag = 0;
        sim::Engine e(sim::ClockMode::Virtual);
        for (int i = 1; i <= 4; ++i) e.at(static_cast<sim::SimTime>(i) * 7 * sim::kMillisecond + 333, [] { flag = 1; });
        e.at(3 * sim::kMillisecond + 20 * sim::kMicrosecond, [] { note_at("E"); });
        start_scheduler(e);
        e.spawn("creator", sim::ContextKind::Host, [] {
            xTaskGenericCreate(
                [](void*) {
                    for (;;) {
                        while (!flag) vPortSpin();
                        flag = 0;
                        note_at("S");
                        vTaskDelay(2);  // the other task yields alone meanwhile
                    }
                },
                "Main", 100, nullptr, 1, nullptr, nullptr, nullptr);
            xTaskGenericCreate(
                [](void*) {
                    for (;;) {
                        note_at("Y");
                        taskYIELD();
                    }
                },
                "Back", 100, nullptr, 1, nullptr, nullptr, nullptr);
        });
        for (sim::SimTime t : slices) e.run_until(e.horizon() + t);
        EXPECT_EQ(e.horizon(), 40 * sim::kMillisecond);
        return log;
    };
    const auto whole = run({40 * sim::kMillisecond});
    EXPECT_NE(std::find(whole.begin(), whole.end(), "S7000"), whole.end());
    EXPECT_EQ(run(std::vector<sim::SimTime>(4, 10 * sim::kMillisecond)), whole);
    std::vector<sim::SimTime> uneven;
    for (sim::SimTime left = 40 * sim::kMillisecond, k = 0; left > 0; ++k) {
        sim::SimTime step = std::min(left, (k % 3 + 1) * 3 * sim::kMicrosecond + 1 + (k % 5 == 0 ? 3 * sim::kMillisecond : 0));
        uneven.push_back(step);
        left -= step;
    }
    EXPECT_EQ(run(uneven), whole);
}

// Two tasks yield in turn (50 us each); a slice ends at 110 us while a yield runs to
// 150 us: the event due at 120 us stays for the next run_until, so what the caller does
// at the slice's end comes first, as it would in one long slice.
TEST_F(KernelTest, WhatFallsDueAfterTheSliceWaitsForTheNext) {
    sim::Engine e(sim::ClockMode::Virtual);
    static int caller_set;
    static int seen;
    caller_set = seen = 0;
    e.at(120 * sim::kMicrosecond, [] { seen = caller_set; });
    start_scheduler(e);
    e.spawn("creator", sim::ContextKind::Host, [] {
        for (const char* name : {"A", "B"}) {
            xTaskGenericCreate([](void*) { for (;;) taskYIELD(); }, name, 100, nullptr, 1, nullptr, nullptr, nullptr);
        }
    });
    e.run_until(110 * sim::kMicrosecond);
    EXPECT_GT(e.now(), 120 * sim::kMicrosecond);
    EXPECT_EQ(e.horizon(), 110 * sim::kMicrosecond);
    caller_set = 1;
    e.run_until(sim::kMillisecond);
    EXPECT_EQ(seen, 1);
}

TEST_F(KernelTest, RealTimeModeNeverRunsAheadOfTheWallClock) {
    sim::Engine e(sim::ClockMode::RealTime);
    static std::vector<std::chrono::steady_clock::duration> lag;
    lag.clear();
    auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 10; ++i) {
        e.at(static_cast<sim::SimTime>(i) * 20 * sim::kMillisecond, [start, i] {
            // The lag is the actual time less the due time, so the third event is measured against
            // 60 ms. Only a lower bound is checked later, since a busy machine may well run an
            // event late.
            lag.push_back(std::chrono::steady_clock::now() - start - std::chrono::milliseconds(20 * i));
        });
    }
    e.run_until(200 * sim::kMillisecond);
    // The tenth event is due exactly at the 200 ms deadline, so a count of 10 also shows that
    // run_until includes its end time.
    ASSERT_EQ(lag.size(), 10u);
    // An event never runs before its wall-clock time (within the pacing slack).
    for (auto l : lag) EXPECT_GE(l, -std::chrono::nanoseconds(sim::Engine::kPacingSlack));
}

// A waiter whose wait ends early once, 50 ms after it was made, as a peer's input would end it.
struct EarlyInputWaiter : sim::RealTimeWaiter {
    explicit EarlyInputWaiter(sim::Engine& e) : engine(&e) { e.set_waiter(this); }
    // The simulated millisecond at which the input was taken in (the first line of the log).
    int served_at() const { return std::stoi(log.at(0).substr(6)); }
    sim::Engine* engine = nullptr;
    std::chrono::steady_clock::time_point input_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    bool delivered = false;
    std::vector<std::string> log;
    bool wait_until(std::chrono::steady_clock::time_point deadline) override {
        if (!delivered && deadline > input_at) {
            std::this_thread::sleep_until(input_at);
            delivered = true;
            return true;
        }
        std::this_thread::sleep_until(deadline);
        return false;
    }
    void serve() override {
        log.push_back("input@" + std::to_string(engine->now() / sim::kMillisecond));
        // What the input sets off (a byte on the receive line) comes before the later item.
        engine->at(engine->now() + sim::kMillisecond, [this] { log.push_back("byte"); });
    }
};

TEST_F(KernelTest, RealTimeInputThatEndsTheWaitIsServedAtTheTimeItCame) {
    sim::Engine e(sim::ClockMode::RealTime);
    EarlyInputWaiter waiter(e);
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration item_at{};
    e.at(200 * sim::kMillisecond, [&] {
        waiter.log.push_back("item");
        item_at = std::chrono::steady_clock::now() - start;
    });
    e.run_until(300 * sim::kMillisecond);
    ASSERT_EQ(waiter.log.size(), 3u);
    // Served at the simulated time it came (about 50 ms), not at the item's 200 ms.
    EXPECT_GE(waiter.served_at(), 50);
    EXPECT_LT(waiter.served_at(), 190);
    EXPECT_EQ(waiter.log[1], "byte");
    EXPECT_EQ(waiter.log[2], "item");
    // The item still waited for its own wall-clock time.
    EXPECT_GE(item_at, std::chrono::milliseconds(200) - std::chrono::nanoseconds(sim::Engine::kPacingSlack));
}

// Input that the waiter reports only after the deadline (its wake-up came late) is taken in
// at the time the wait was for, not at the time the wait began: an answer to it cannot leave
// sooner than the line allows.
TEST_F(KernelTest, RealTimeInputSeenLateIsServedNoSoonerThanTheWaitsEnd) {
    struct LateInputWaiter : sim::RealTimeWaiter {
        sim::Engine* engine = nullptr;
        bool delivered = false;
        sim::SimTime served_at = sim::kNever;
        bool wait_until(std::chrono::steady_clock::time_point deadline) override {
            if (!delivered) {
                std::this_thread::sleep_until(deadline + std::chrono::milliseconds(5));
                delivered = true;
                return true;
            }
            std::this_thread::sleep_until(deadline);
            return false;
        }
        void serve() override {
            if (served_at == sim::kNever) served_at = engine->now();
        }
    } waiter;
    sim::Engine e(sim::ClockMode::RealTime);
    waiter.engine = &e;
    e.set_waiter(&waiter);
    e.at(100 * sim::kMillisecond, [] {});
    e.run_until(200 * sim::kMillisecond);
    EXPECT_EQ(waiter.served_at, 100 * sim::kMillisecond);
    e.set_waiter(nullptr);
}

// Two tasks that never rest (the meter loop and the Modbus poll) do not run ahead of the wall
// clock to the next item: input that comes meanwhile is taken in at the time it came.
TEST_F(KernelTest, RealTimeInputWhileTheTasksRunIsServedAtTheTimeItCame) {
    sim::Engine e(sim::ClockMode::RealTime);
    EarlyInputWaiter waiter(e);
    e.at(200 * sim::kMillisecond, [&] { waiter.log.push_back("item"); });
    start_scheduler(e);
    e.spawn("creator", sim::ContextKind::Host, [] {
        for (const char* name : {"Main", "Back"}) {
            xTaskGenericCreate(
                [](void*) {
                    for (;;) taskYIELD();
                },
                name, 100, nullptr, 1, nullptr, nullptr, nullptr);
        }
    });
    e.run_until(300 * sim::kMillisecond);
    ASSERT_GE(waiter.log.size(), 3u);
    // Taken in where the tasks stood when it came: about 50 ms (a little before on a slow
    // machine, where they lag the wall clock), not at the item's 200 ms.
    EXPECT_GE(waiter.served_at(), 40);
    EXPECT_LT(waiter.served_at(), 190);
    EXPECT_EQ(waiter.log[1], "byte");
    e.stop();
}

namespace {

// Misuse of the engine aborts with a message in every build, release builds included.
TEST(EngineMisuseDeathTest, AbortsWithAMessage) {
    // In this style the test binary is started again for each death test, so the statement dies in
    // a fresh process and the parent carries on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An engine left over from an earlier test would keep the first case from giving its message,
    // so the test stops here if there is one.
    ASSERT_FALSE(sim::Engine::exists());
    EXPECT_DEATH(vTaskDelay(1), "no simulation engine exists");
    EXPECT_DEATH(
        {
            sim::Engine e(sim::ClockMode::Virtual);
            e.yield();
        },
        "yield outside a context");
    EXPECT_DEATH(
        {
            sim::Engine e(sim::ClockMode::Virtual);
            sim::Engine second(sim::ClockMode::Virtual);
        },
        "only one simulation engine at a time");
    // The nested run_until is called by a spawned context while the outer one is driving it, which
    // is what the message refers to.
    EXPECT_DEATH(
        {
            sim::Engine e(sim::ClockMode::Virtual);
            e.spawn("host", sim::ContextKind::Host, [&e] { e.run_until(sim::kSecond); });
            e.run_until(sim::kSecond);
        },
        "from inside a context");
}

}  // namespace
