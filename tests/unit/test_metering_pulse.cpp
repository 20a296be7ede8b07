// Pulser decoding, reverse memory, fault windows, flow rate, no-flow time-out, pulse output
// and the simulated pulser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "metering_fixture.h"

namespace {

using metering_test::configure_meter;

// Turns a pulser through a cycle of line patterns, one sample per step; a negative count
// turns it backwards. Returns the pulses counted.
struct Turner {
    // The pulser's line patterns in order of rotation. The index stays between calls, so
    // successive turns continue from where the last one stopped, and a step back from the first
    // pattern leads to the last.
    std::vector<std::uint32_t> cycle;
    int pos = 0;

    int turn(int steps) {
        int counted = 0;
        const int n = static_cast<int>(cycle.size());
        for (int s = 0; s < (steps < 0 ? -steps : steps); ++s) {
            // Going backwards adds n - 1 instead of subtracting 1, because % of a negative number
            // is negative in C++ and would give an invalid index.
            pos = (pos + (steps < 0 ? n - 1 : 1)) % n;
            pulse_in_port = cycle[static_cast<std::size_t>(pos)];
            pulse_decode();
            // The decoder only raises the flag. Nothing registers the pulse here, so the flag is
            // taken and cleared after each sample; left set, it would be counted again on the next
            // step.
            if (pulse_pending) {
                ++counted;
                pulse_pending = 0;
            }
        }
        return counted;
    }
};

// The three lines as the simulated pump turns them (the rotation that counts with 'A').
const std::vector<std::uint32_t> kThreeLines = {0, 8, 12, 14, 6, 2};
// Quadrature lines 1 and 3, forward sense (line 1 leading): states 0, 1, 5, 4.
const std::vector<std::uint32_t> kQuadLines = {0, PULSE_LINE1, PULSE_LINE1 | PULSE_LINE3, PULSE_LINE3};

// The flow rate starts at zero because the dual pulser is decoded and supervised differently once
// flow is measured.
struct DecoderFixture : ::testing::Test {
    void SetUp() override {
        configure_meter();
        flow_rate = 0;
    }
};

// Counts and reverse edges are given for one turn through the six patterns of kThreeLines,
// whatever lines the pulser type uses.
struct CycleCase {
    char type;
    char dir;
    std::uint8_t reverse_mode;
    std::uint32_t flow;
    int rotation;  // +1 the pump's rotation, -1 the opposite
    int counts_per_cycle;
    int reverse_edges_per_cycle;
};

const CycleCase kCycleCases[] = {
    {'T', 'A', 0, 0, +1, 6, 0},   {'T', 'A', 0, 0, -1, 0, 6},   {'T', 'C', 0, 0, -1, 6, 0},
    {'T', 'C', 0, 0, +1, 0, 6},   {'T', 'C', 1, 0, +1, 6, 0},   {'T', 'A', 1, 0, -1, 6, 0},
    {'T', 'X', 0, 0, +1, 0, 0},   {'Q', 'A', 0, 0, +1, 4, 0},   {'Q', 'A', 0, 0, -1, 0, 4},
    {'Q', 'C', 0, 0, -1, 4, 0},   {'Q', 'C', 1, 0, +1, 4, 0},   {'Q', 'A', 1, 0, +1, 0, 4},
    {'D', 'A', 0, 0, +1, 2, 0},   {'D', 'A', 0, 100, +1, 2, 0}, {'D', 'A', 0, 120, +1, 2, 0},
    {'D', 'A', 0, 500, +1, 2, 0}, {'D', 'A', 1, 0, +1, 2, 0},   {'D', 'C', 0, 0, -1, 2, 0},
    {'D', 'C', 0, 0, +1, 0, 4},   {'D', 'C', 0, 200, +1, 2, 0}, {'S', 'A', 0, 0, +1, 2, 0},
    {'S', 'A', 0, 0, -1, 2, 0},   {'S', 'X', 0, 0, +1, 2, 0},
};

TEST_F(DecoderFixture, CountsPerCycleForEveryPulserSenseAndRegime) {
    for (const CycleCase& c : kCycleCases) {
        SCOPED_TRACE(std::string("type ") + c.type + " dir " + c.dir + " reverse mode " +
                     std::to_string(c.reverse_mode) + " flow " + std::to_string(c.flow) + " rotation " +
                     std::to_string(c.rotation));
        // The decoder state is cleared and the port set to the first pattern, so that the first
        // step of the Turner is a proper neighbour of the last state seen.
        metering_runtime_init();
        pulse_in_port = 0;
        pulser_type1 = c.type;
        dir_rot = c.dir;
        reverse_count_mode = c.reverse_mode;
        flow_rate = c.flow;
        Turner t{kThreeLines};
        // Three cycles are 18 steps. Even if all of them are reverse edges, they stay below the 75
        // that raise the wrong-direction flag.
        EXPECT_EQ(t.turn(3 * 6 * c.rotation), 3 * c.counts_per_cycle);
        EXPECT_EQ(reverse_pulses, 3 * c.reverse_edges_per_cycle);
        EXPECT_EQ(wrong_dir_flag, 0);
    }
}

// Each reverse edge is owed, and a forward edge first pays one back without giving a pulse. After
// ten steps back, ten forward steps count nothing and only the next four count.
TEST_F(DecoderFixture, ReverseEdgesArePaidBackBeforeAnyCount) {
    pulser_type1 = 'Q';
    dir_rot = 'C';
    Turner t{kQuadLines};
    EXPECT_EQ(t.turn(-10), 0);
    EXPECT_EQ(reverse_pulses, 10);
    EXPECT_EQ(t.turn(10), 0);  // the first ten forward edges are swallowed
    EXPECT_EQ(reverse_pulses, 0);
    EXPECT_EQ(t.turn(4), 4);
}

// The flag comes with the 75th outstanding edge, not the 74th. Paying all 75 back leaves it set;
// it takes a real count afterwards to clear it.
TEST_F(DecoderFixture, SeventyFiveOutstandingReverseEdgesRaiseWrongDirection) {
    pulser_type1 = 'T';
    Turner t{kThreeLines};
    t.turn(-74);
    EXPECT_EQ(wrong_dir_flag, 0);
    t.turn(-1);
    EXPECT_EQ(reverse_pulses, 75);
    EXPECT_EQ(wrong_dir_flag, 1);
    EXPECT_EQ(t.turn(75), 0);  // paying back does not clear it
    EXPECT_EQ(wrong_dir_flag, 1);
    EXPECT_EQ(t.turn(1), 1);  // the first counting edge with nothing outstanding does
    EXPECT_EQ(wrong_dir_flag, 0);
}

// Three reverse edges arrive with room for one. The count must stop at its maximum, because a wrap
// to zero would forget the debt and let the following edges count.
TEST_F(DecoderFixture, ReverseMemorySaturates) {
    pulser_type1 = 'T';
    reverse_pulses = REVERSE_PULSES_MAX - 1;
    Turner t{kThreeLines};
    t.turn(-3);
    EXPECT_EQ(reverse_pulses, REVERSE_PULSES_MAX);
}

// A supervision window is eight slow ticks long, so eight calls end the current window when the
// calls before were whole windows too.
void close_window() {
    for (int i = 0; i < 8; ++i) pulse_housekeeping_first();
}

// The first two windows contain reverse edges and do not count as clean. The next two do, and by
// then 30 - 4 + 1 = 27 edges are still owed. The third clean window in a row drops the remaining
// debt at once.
TEST_F(DecoderFixture, ThreeCleanWindowsForgetTheReverseMemory) {
    pulser_type1 = 'T';
    Turner t{kThreeLines};
    t.turn(-30);
    // A window with a reverse edge in it breaks the run of clean windows.
    t.turn(1);
    close_window();
    t.turn(-1);
    t.turn(1);
    close_window();
    t.turn(1);
    close_window();
    t.turn(1);
    close_window();
    EXPECT_EQ(fwd_window_count, 2);
    EXPECT_EQ(reverse_pulses, 30 - 4 + 1);
    t.turn(1);
    close_window();
    EXPECT_EQ(fwd_window_count, 3);
    EXPECT_EQ(reverse_pulses, 0);
    // A window without any edge is not clean either.
    close_window();
    EXPECT_EQ(fwd_window_count, 0);
}

TEST_F(DecoderFixture, SlowTicksFourAndEightPermitATemperatureReading) {
    std::vector<int> permitted;
    for (int tick = 1; tick <= 16; ++tick) {
        // The permission is withdrawn before each tick, so only the tick that grants it anew is
        // recorded.
        temp_read_permit = 0;
        pulse_housekeeping_first();
        if (temp_read_permit) permitted.push_back(tick);
    }
    EXPECT_EQ(permitted, (std::vector<int>{4, 8, 12, 16}));
}

struct InvalidCase {
    std::uint32_t port;  // triple state 2 or 5
    int samples;
    bool faulty_before_window_end;
    bool faulty_after_window_end;
};

// The state is the port pattern shifted right by one. Of its eight values, 2 and 5 do not occur in
// the rotation. 141 such samples are tolerated and forgotten at the window end; with 142 the fault
// is there at once and outlasts the window. None of them gives a pulse.
TEST_F(DecoderFixture, ImpossibleTripleStatesLatchAtTheFaultLevelOnly) {
    const InvalidCase cases[] = {
        {PULSE_LINE2, 141, false, false},
        {PULSE_LINE2, 142, true, true},
        {PULSE_LINE1 | PULSE_LINE3, 141, false, false},
        {PULSE_LINE1 | PULSE_LINE3, 300, true, true},
    };
    for (const InvalidCase& c : cases) {
        SCOPED_TRACE("port " + std::to_string(c.port) + " samples " + std::to_string(c.samples));
        metering_runtime_init();
        pulser_type1 = 'T';
        pulse_in_port = c.port;
        for (int i = 0; i < c.samples; ++i) EXPECT_FALSE(pulse_decode());
        EXPECT_EQ(pulse_pending, 0);
        EXPECT_EQ(pulser_faulty(), c.faulty_before_window_end);
        close_window();
        EXPECT_EQ(pulser_faulty(), c.faulty_after_window_end);
    }
}

// The jump could have come from either sense of rotation, so it must neither count nor add to the
// reverse memory.
TEST_F(DecoderFixture, TripleJumpOverAStateCountsNothing) {
    pulser_type1 = 'T';
    pulse_in_port = 0;
    pulse_decode();
    pulse_in_port = 12;  // 0 -> 6 skips 4
    EXPECT_FALSE(pulse_decode());
    EXPECT_EQ(pulse_pending, 0);
    EXPECT_EQ(reverse_pulses, 0);
}

// A clean rotation leaves the fault count at zero. Once the limit is reached, the end of a window
// no longer clears the fault; it stays until it is acknowledged.
TEST_F(DecoderFixture, QuadratureOutOfSequenceEdgesCountAsFaults) {
    pulser_type1 = 'Q';
    dir_rot = 'C';
    Turner t{kQuadLines};
    t.turn(40);
    close_window();
    EXPECT_EQ(pulser_fault_count, 0);
    // A chattering line 1 revisits states within four changes: the sequence breaks.
    for (int i = 0; i < 200; ++i) {
        pulse_in_port = (i & 1) ? PULSE_LINE1 : 0;
        pulse_decode();
    }
    EXPECT_TRUE(pulser_faulty());
    close_window();
    EXPECT_TRUE(pulser_faulty());
    pulser_fault_acknowledge();
    EXPECT_FALSE(pulser_faulty());
}

TEST_F(DecoderFixture, DualPulserWithADeadLineAtZeroFlowIsFaultyAfter1800Edges) {
    pulser_type1 = 'D';
    flow_rate = 0;
    Turner line1_only{{0, PULSE_LINE1}};
    line1_only.turn(1799);
    EXPECT_FALSE(pulser_faulty());
    line1_only.turn(1);
    EXPECT_TRUE(pulser_faulty());
    EXPECT_EQ(dual_edge_balance, DUAL_BALANCE_LIMIT);
    // With flow measured the balance is not kept.
    pulser_fault_acknowledge();
    flow_rate = 30;
    line1_only.turn(4000);
    EXPECT_FALSE(pulser_faulty());
    EXPECT_EQ(dual_edge_balance, 0);
}

TEST_F(DecoderFixture, DualLineTwoLowForMoreThan500CyclesIsAFault) {
    pulser_type1 = 'D';
    pulse_in_port = 0;
    for (int i = 0; i < 500; ++i) dual_line2_watch();
    EXPECT_FALSE(pulser_faulty());
    dual_line2_watch();
    EXPECT_TRUE(pulser_faulty());

    pulser_fault_acknowledge();
    // 400 and 400 calls together exceed 500, but the high sample between them restarts the count,
    // so no fault follows.
    for (int i = 0; i < 400; ++i) dual_line2_watch();
    pulse_in_port = PULSE_LINE2;  // a high line 2 starts the count again
    dual_line2_watch();
    EXPECT_EQ(dual_idle_count, 0);
    pulse_in_port = 0;
    for (int i = 0; i < 400; ++i) dual_line2_watch();
    EXPECT_FALSE(pulser_faulty());

    // The count stands at 400 here. With another pulser type the watch must clear it, not just
    // leave it.
    pulser_type1 = 'T';
    dual_line2_watch();
    EXPECT_EQ(dual_idle_count, 0);
}

// A window end clears the counts that stayed one below their limit, but a count at the limit is
// kept. This is how a fault stays latched.
TEST_F(DecoderFixture, FaultCountsBelowTheLimitsDecayAtTheWindowEnd) {
    pulser_fault_count = PULSER_FAULT_LIMIT - 1;
    pulser_invalid_count = PULSER_INVALID_LIMIT - 1;
    pulser_fault_decay();
    EXPECT_EQ(pulser_fault_count, 0);
    EXPECT_EQ(pulser_invalid_count, 0);
    pulser_fault_count = PULSER_FAULT_LIMIT;
    pulser_fault_decay();
    EXPECT_EQ(pulser_fault_count, PULSER_FAULT_LIMIT);
}

struct TimeoutCase {
    char units;
    std::uint16_t reverse_after;
};

// Five seconds are 125 ticks at 25 ticks a second, so the state holds for 124 calls and changes on
// the next. The reverse memory is cleared with units 'L' but kept with 'G', while the
// wrong-direction flag is cleared for both.
TEST_F(DecoderFixture, NoFlowTimeoutEndsTheDeliveryStateAfterFiveSeconds) {
    for (const TimeoutCase& c : {TimeoutCase{'L', 0}, TimeoutCase{'G', 20}}) {
        SCOPED_TRACE(std::string("units ") + c.units);
        units = c.units;
        opermode = OPERMODE_DELIVERY;
        noflow_ticks = 0;
        reverse_pulses = 20;
        wrong_dir_flag = 1;
        for (int i = 0; i < 124; ++i) pulse_housekeeping_second();
        EXPECT_EQ(opermode, OPERMODE_DELIVERY);
        pulse_housekeeping_second();
        EXPECT_EQ(opermode, OPERMODE_STANDBY);
        EXPECT_EQ(wrong_dir_flag, 0);
        EXPECT_EQ(reverse_pulses, c.reverse_after);
        EXPECT_EQ(flow_sample_due, 0);
        EXPECT_EQ(flow_window_ticks, 0);
    }
}

TEST_F(DecoderFixture, FlowRateIsTheSumOfFlowElementsOverOneSecond) {
    // K 15: 60 / 15 = 4.000 per pulse; 180 pulses in one second are 720 per minute.
    ASSERT_EQ(std::string(fr_element, 5), "04000");
    opermode = OPERMODE_DELIVERY;
    for (int tick = 0; tick < 25; ++tick) {
        // Spreads 180 pulses over 25 ticks: 180 / 25 is 7 and 5 are left, so the first five ticks
        // get 8 pulses and the other twenty get 7.
        for (int p = 0; p < 180 / 25 + (tick < 180 % 25 ? 1 : 0); ++p) {
            pulse_pending = 1;
            register_pulse_update();
        }
        noflow_ticks = 0;
        pulse_housekeeping_second();
    }
    ASSERT_EQ(flow_sample_due, 1);
    // Sampling takes 180 * 4.000 = 720 from the accumulator and empties it, so the next window
    // starts at zero.
    flow_sample();
    EXPECT_EQ(flow_rate, 720u);
    EXPECT_EQ(std::string(flow_rate_ascii), "00720");
    EXPECT_EQ(std::string(flow_acc), "000000000");
    // A window without pulses brings the rate to zero.
    for (int tick = 0; tick < 25; ++tick) {
        noflow_ticks = 0;
        pulse_housekeeping_second();
    }
    flow_sample();
    EXPECT_EQ(flow_rate, 0u);
}

// The accumulator starts again from zero and does not keep the remainder of the wrapped sum.
TEST_F(DecoderFixture, FlowAccumulatorRestartsWhenItsTopDigitOverflows) {
    std::memcpy(flow_acc, "999999999", 10);
    pulse_pending = 1;
    register_pulse_update();
    EXPECT_EQ(std::string(flow_acc), "000000000");
}

// One timer-1 tick with both set/clear cells of the pulse-output port watched.
enum class Line { Untouched, Low, High };

// Zeroing both cells first makes a nonzero value proof of a write in this very tick. Bit 4 is the
// output line: 0xEF in the clear cell pulls it low, 0x10 in the set cell drives it high.
Line tick_and_watch() {
    reg8_write(__IPSBAR, REG_PORT11_SET, 0);
    reg8_write(__IPSBAR, REG_PORT11_CLR, 0);
    pit1_timer();
    if (reg8(__IPSBAR, REG_PORT11_CLR) == 0xEF) return Line::Low;
    if (reg8(__IPSBAR, REG_PORT11_SET) == 0x10) return Line::High;
    return Line::Untouched;
}

struct OutputCase {
    char speed;
    std::uint32_t owed;
    int ticks;
    int expected_pulses;
    int tick_spacing;  // ticks between the starts of two output pulses
};

// Speed '2' takes 4 ticks for a pulse, so five pulses need 20 of the 40 ticks; speed '1' takes 20,
// so three need 60 of the 100. Speed '3' sends nothing and still drops the owed pulses, which
// would otherwise come out later when another speed is set.
TEST_F(DecoderFixture, PulseOutputSpeeds) {
    const OutputCase cases[] = {
        {'2', 5, 40, 5, 4},
        {'1', 3, 100, 3, 20},
        {'3', 5, 40, 0, 0},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(std::string("speed ") + c.speed);
        pulseout_speed = c.speed;
        pulseout_pending = c.owed;
        // Each case starts at the beginning of an output pulse, so a phase left by the case before
        // cannot shift the spacing.
        pulseout_phase = 0;
        std::vector<int> lows;
        Line last = Line::Untouched;
        for (int t = 0; t < c.ticks; ++t) {
            Line l = tick_and_watch();
            if (l == Line::Low) lows.push_back(t);
            if (l != Line::Untouched) last = l;
        }
        EXPECT_EQ(static_cast<int>(lows.size()), c.expected_pulses);
        for (std::size_t i = 1; i < lows.size(); ++i) EXPECT_EQ(lows[i] - lows[i - 1], c.tick_spacing);
        EXPECT_EQ(pulseout_pending, 0u);
        if (c.expected_pulses > 0) {
            EXPECT_EQ(last, Line::High);  // the line rests high
        }
    }
}

// In the configuration menu a pulse sets the false-start flag but neither opens a delivery nor
// moves the register. The first tick with the port at zero gives the decoder its starting state.
TEST_F(DecoderFixture, FalseStartLatchesOnlyWhileNotRegistering) {
    false_start_enable = 'Y';
    opermode = OPERMODE_CONFIG;
    reverse_pulses = 0;
    pulse_in_port = 0;
    pit1_timer();
    pulse_in_port = 8;  // the first step of the pump's rotation
    pit1_timer();
    EXPECT_EQ(false_start, 1);
    EXPECT_EQ(opermode, OPERMODE_CONFIG);
    EXPECT_EQ(std::string(qinram), "00000000000000");

    // With twelve reverse edges owed, the next step is paid against them. It gives no pulse and
    // therefore no false start.
    false_start = 0;
    reverse_pulses = 12;  // entering a menu swallows the first edges
    pulse_in_port = 12;
    pit1_timer();
    EXPECT_EQ(false_start, 0);
}

TEST_F(DecoderFixture, SimulatedPumpStepRegistersOnePulsePerStep) {
    // Triple pulser counting 'A': one step of the panel's pump (18 steps) is three cycles.
    pulse_in_sim_count = 18;
    int ticks = 0;
    // The limit of 100 ticks ends the loop if the simulated pump should stop taking steps.
    while (pulse_in_sim_count > 0 && ticks < 100) {
        pit1_timer();
        ++ticks;
    }
    pit1_timer();  // the last step is decoded on the next tick
    // Of the ticks 1 to 26, eight are multiples of 3, which leaves exactly 18 steps.
    EXPECT_EQ(ticks, 26);  // steps run on the ticks that are not multiples of 3
    EXPECT_EQ(pulse_sim_phase, 18u);
    EXPECT_EQ(opermode, OPERMODE_DELIVERY);
    // 18 pulses of 1 / 15 litre (0.066667).
    EXPECT_EQ(std::string(qinram_base), "00000001200006");
    EXPECT_EQ(std::string(qinram), "00000001200006");
}

// Six rounds of 18 steps give 108 reverse edges, more than the 75 for the wrong-direction flag.
// Thirty ticks a round are enough, as 18 steps are decoded after 27.
TEST_F(DecoderFixture, SimulatedPumpTurningAgainstClockwiseCountingNeverRegisters) {
    dir_rot = 'C';
    for (int step = 0; step < 6; ++step) {
        pulse_in_sim_count = 18;
        for (int t = 0; t < 30; ++t) pit1_timer();
    }
    EXPECT_EQ(wrong_dir_flag, 1);
    EXPECT_EQ(reverse_pulses, 6 * 18);
    EXPECT_EQ(std::string(qinram_base), "00000000000000");
}

// Pulses are kept out of the registers in both states, and they do not switch the meter to the
// delivery state either.
TEST_F(DecoderFixture, NothingRegistersWhilePresetEntryOrTicketPrinting) {
    for (int blocked = 0; blocked < 2; ++blocked) {
        configure_meter();
        if (blocked == 0) opermode = OPERMODE_BATCH;
        else ticket_printing = 1;
        pulse_in_sim_count = 18;
        for (int t = 0; t < 30; ++t) pit1_timer();
        EXPECT_EQ(std::string(qinram_base), "00000000000000");
        EXPECT_NE(opermode, OPERMODE_DELIVERY);
    }
    // ticket_printing is a global and is put back so that it cannot block the pulses of tests that
    // follow.
    ticket_printing = 0;
}

}  // namespace
