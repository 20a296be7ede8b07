// Real-time pacing at a speed: the mapping of simulated time onto the wall clock from an
// anchor, its new anchor at a change of speed, and the engine running at 10x and unpaced.
#include <gtest/gtest.h>

#include <chrono>

#include "sim_engine.h"

namespace {

using namespace std::chrono_literals;
using Wall = sim::PaceMap::Wall;

const Wall kW0 = Wall{} + 1000s;

TEST(PaceMap, SimulatedTimeRunsSpeedTimesAsFastFromTheAnchor) {
    struct Case {
        unsigned speed;
        sim::SimTime sim_anchor, t;
        std::chrono::nanoseconds after_anchor;
    } cases[] = {
        {1, 0, 1 * sim::kSecond, 1s},
        {2, 0, 3 * sim::kSecond, 1500ms},
        {10, 0, 1 * sim::kSecond, 100ms},
        {10, 5 * sim::kSecond, 6 * sim::kSecond, 100ms},
        {10, 5 * sim::kSecond, 4 * sim::kSecond, -100ms},  // already due
    };
    for (const Case& c : cases) {
        sim::PaceMap m{kW0, c.sim_anchor, c.speed};
        ASSERT_TRUE(m.wall_for(c.t).has_value());
        EXPECT_EQ(*m.wall_for(c.t) - kW0, c.after_anchor) << "speed " << c.speed << " t " << c.t;
    }
    sim::PaceMap unpaced{kW0, 0, 0};
    EXPECT_FALSE(unpaced.wall_for(3 * sim::kSecond).has_value());
}

TEST(PaceMap, AChangeOfSpeedGoesOnFromNowWithoutAJump) {
    sim::PaceMap m{kW0, 0, 1};
    // At 5 s simulated the wall clock is 2 s late (a slow stretch): 10x goes on from the
    // present, it does not rush to catch up.
    const Wall late = kW0 + 7s;
    m.rebase(5 * sim::kSecond, late, 10);
    EXPECT_EQ(*m.wall_for(5 * sim::kSecond), late);
    EXPECT_EQ(*m.wall_for(6 * sim::kSecond), late + 100ms);
    // From unpaced back to real time: the next second of simulated time takes a second.
    m.rebase(90 * sim::kSecond, late + 1s, 0);
    m.rebase(400 * sim::kSecond, late + 3s, 1);
    EXPECT_EQ(*m.wall_for(401 * sim::kSecond), late + 4s);
}

// Wall time the engine takes for `span` of simulated time with an event every 100 ms.
std::chrono::steady_clock::duration run_paced(unsigned speed, sim::SimTime span) {
    sim::Engine e(sim::ClockMode::RealTime);
    e.set_speed(speed);
    for (sim::SimTime t = 100 * sim::kMillisecond; t <= span; t += 100 * sim::kMillisecond) e.at(t, [] {});
    auto start = std::chrono::steady_clock::now();
    e.run_until(span);
    EXPECT_EQ(e.now(), span);
    return std::chrono::steady_clock::now() - start;
}

// Coarse on purpose: never faster than asked, and clearly faster than real time.
TEST(PacingRealTime, TenTimesAndUnpacedAgainstTheWallClock) {
    auto ten = run_paced(10, 2 * sim::kSecond);
    EXPECT_GE(ten, 200ms - std::chrono::nanoseconds(sim::Engine::kPacingSlack));
    EXPECT_LT(ten, 1500ms);
    EXPECT_LT(run_paced(0, 60 * sim::kSecond), 2s);
}

}  // namespace
