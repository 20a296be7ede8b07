// Delivery control: the relay modes and outputs, the valve stage machine, flow limits,
// start and stop, and the no-pulse time-out.
#include <gtest/gtest.h>

#include <cstring>

#include "communication.h"
#include "delivery.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "rtos.h"
#include "sim_engine.h"

namespace {

// Copies the text with its terminating zero, so the field needs one byte more than the text has
// characters.
void set(char* field, const char* text) { std::memcpy(field, text, std::strlen(text) + 1); }

// Works straight on the firmware's global variables, with no unit booted. Each test, and each
// table row that calls SetUp again, starts from a preset of 100 L with 3.0 L delivered and ramp-up
// in progress.
struct ValveTest : ::testing::Test {
    void SetUp() override {
        registers_reset();
        delivery_runtime_init();
        // Relays 1 to 4 get modes 4 to 7. This has to come before relay_init, which checks the
        // modes and replaces invalid ones.
        for (int i = 0; i < 4; ++i) Control_RelayMode[i] = static_cast<eRelayMode_t>(4 + i);
        relay_init();
        metering_runtime_init();
        opermode = OPERMODE_DELIVERY;
        mode_aust_av = '0';
        lcd_error = 0;
        display_overflow = 0;
        fleet_ref_on = 0;
        remote_solenoid_flag = 'N';
        solenoid_operate = 'N';
        solenoid_active_fleet_ref = 0;
        disable_relays = 0;
        preset_active = 1;
        batch_start = 1;
        batch_stage = 1;
        batch_done = 0;
        batch_int = 0;
        batch_sign = ' ';
        // In tenths of a unit: 2 ends the preset with 0.2 L still to go.
        overshoot_tenths = 2;
        set(ramp_dwn, "005");
        set(qinram, "00000003000000");  // 3.0 L delivered
        set(qinram_base, "00000003000000");
        set(ramp_up_target, "00000010");
        set(batchram, "000000970");  // 97.0 L to go
        // No limit is exceeded and all three are switched off, so the stages follow the volume
        // alone until a test turns a limit on.
        flow_start_over = flow_max_over = flow_stop_over = 0;
        flow_start_off = flow_max_off = flow_stop_off = 1;
    }
    // A raw state of 0 means energised, so this is true while the relay holds its valve open.
    bool r1() { return Control_GetRawRelayState(RELAY_1) == 0; }
    bool r2() { return Control_GetRawRelayState(RELAY_2) == 0; }
};

}  // namespace

TEST_F(ValveTest, StagesFollowTheVolumeAndTheRemainingQuantity) {
    struct Row {
        const char* what;
        const char* delivered;  // primary register digits 0..13
        const char* remaining;  // preset register
        char sign;
        int stage_before;
        int stage_after;
        bool r1, r2, reached;
    };
    // In each row delivered and remaining add up to 100 L. The register has eight whole digits and
    // then decimals, the preset one decimal: "00000099800000" is 99.8 L and "000000002" is 0.2 L.
    // Past the preset the sign turns '-', so 100.1 L leaves "000000001" with '-'.
    const Row rows[] = {
        {"ramp-up", "00000003000000", "000000970", ' ', 1, 1, true, false, false},
        {"ramp-up ends at its target", "00000010000000", "000000900", ' ', 1, 2, true, true, false},
        {"full flow", "00000050000000", "000000500", ' ', 2, 2, true, true, false},
        {"ramp-down at 5 units", "00000095000000", "000000050", ' ', 2, 3, true, false, false},
        {"ramp-down", "00000099000000", "000000010", ' ', 3, 3, true, false, false},
        {"overshoot allowance reached", "00000099800000", "000000002", ' ', 3, 0, false, false, true},
        {"preset passed on a pulse", "00000100100000", "000000001", '-', 3, 0, false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The framework runs SetUp once per test, not per row. Without this call a row would
        // inherit the stage and the done and start flags of the row before.
        SetUp();
        set(qinram, r.delivered);
        set(batchram, r.remaining);
        batch_sign = r.sign;
        // The stage is a small number held in a char, not a digit character.
        batch_stage = static_cast<char>(r.stage_before);
        // One call both moves the stage and drives the relays, so all the results below come from
        // a single pass.
        valve_control();
        EXPECT_EQ(batch_stage, r.stage_after);
        EXPECT_EQ(r1(), r.r1);
        EXPECT_EQ(r2(), r.r2);
        EXPECT_EQ(batch_done, r.reached ? 1 : 0);
        EXPECT_EQ(batch_start, r.reached ? 0 : 1);
        EXPECT_EQ(relay1_lamp, r.r1 ? 1 : 0);
    }
}

TEST_F(ValveTest, FlowLimitsSwitchTheStages) {
    // Full flow above the maximum: only the full-flow valve closes.
    batch_stage = 2;
    // Zero puts the limit in force; SetUp left it off.
    flow_max_off = 0;
    flow_max_limit = 300;
    flow_rate = 320;
    // The checks run before valve_control at every step, so that it acts on the new flow rate: 320
    // is over the limit of 300, 290 is back under it.
    flow_limit_checks();
    valve_control();
    EXPECT_TRUE(r1());
    EXPECT_FALSE(r2());
    flow_rate = 290;
    flow_limit_checks();
    valve_control();
    EXPECT_TRUE(r2());
    // Ramp-up above the start limit: the first stage goes off until the flow falls back.
    batch_stage = 1;
    flow_start_off = 0;
    flow_start_limit = 100;
    flow_rate = 150;
    flow_limit_checks();
    valve_control();
    EXPECT_FALSE(r1());
    // The delivery still counts as flowing although its valve is shut: the limit holds it and does
    // not end it.
    EXPECT_EQ(preset_flowing, 1);
    flow_rate = 90;
    flow_limit_checks();
    valve_control();
    EXPECT_TRUE(r1());
}

TEST_F(ValveTest, WithTheMaximumLimitOffTheFullFlowStageOpens) {
    // All three flags are raised at power-on; an unset maximum never holds stage 2 shut.
    flow_max_over = 1;
    flow_max_off = 1;
    batch_stage = 1;
    flow_limit_checks();
    EXPECT_EQ(flow_max_over, 0);
    set(qinram, "00000010000000");
    // 10 L is the ramp-up target, so this pass has to move on to stage 2 and open the second
    // valve.
    valve_control();
    EXPECT_EQ(batch_stage, 2);
    EXPECT_TRUE(r2());
}

TEST_F(ValveTest, FaultsAndLocksCloseTheValves) {
    struct Row {
        const char* what;
        void (*arrange)();
        // True where the valves close but the delivery stays started; false where the fault also
        // clears batch_start.
        bool keeps_start;
    };
    const Row rows[] = {
        {"display overflow", [] { display_overflow = 1; }, false},
        {"pulser fault", [] { pulser_fault_count = 47; }, false},
        {"remote control without permission", [] {
             remote_solenoid_flag = 'Y';
             solenoid_operate = 'N';
         }, true},
        {"no preset, locked after a power loss", [] {
             preset_active = 0;
             disable_relays = 1;
         }, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        set(qinram, "00000010000000");
        // Opens the valves first, so that finding them closed later can only come from the
        // arranged condition.
        valve_control();
        ASSERT_TRUE(r1());
        r.arrange();
        valve_control();
        EXPECT_FALSE(r1());
        EXPECT_FALSE(r2());
        EXPECT_EQ(batch_start, r.keeps_start ? 1 : 0);
    }
    // Without a preset a started delivery opens both valves at once.
    SetUp();
    // Only 3.0 L is delivered, below the 10 L ramp-up target, yet both valves open: ramp-up
    // applies only with a preset.
    preset_active = 0;
    valve_control();
    EXPECT_TRUE(r1());
    EXPECT_TRUE(r2());
}

TEST_F(ValveTest, StopResumesTheSamePresetAndAReachedPresetRefusesAStart) {
    stop_delivery();
    EXPECT_EQ(batch_start, 0);
    EXPECT_EQ(batch_int, 1);
    EXPECT_EQ(start_stop_status, 'c');
    sim::Engine e(sim::ClockMode::Virtual);  // the start re-arms a kernel-tick timer
    start_delivery();
    EXPECT_EQ(batch_start, 1);
    EXPECT_EQ(batch_stage, 1);
    EXPECT_EQ(start_stop_status, 'o');
    // Sets up a preset that ran to its end: not started, not interrupted, done.
    batch_start = 0;
    batch_int = 0;
    batch_done = 1;
    start_delivery();
    EXPECT_EQ(batch_start, 0);
    // Cleared so that the relay lock alone is the reason for the next refusal.
    batch_done = 0;
    disable_relays = 1;
    start_delivery();
    EXPECT_EQ(batch_start, 0);
}

TEST(RelayModes, EachModeDrivesItsSignalAndInvalidModesTakeTheDefaults) {
    registers_reset();
    // Modes 0 and 12 are invalid for relays 1 and 3; modes 3 and 1 are valid and must be kept.
    const eRelayMode_t modes[4] = {static_cast<eRelayMode_t>(0), static_cast<eRelayMode_t>(3),
                                   static_cast<eRelayMode_t>(12), static_cast<eRelayMode_t>(1)};
    std::memcpy(Control_RelayMode, modes, sizeof modes);
    relay_init();
    EXPECT_EQ(Control_RelayMode[0], 4u);  // default of relay 1
    EXPECT_EQ(Control_RelayMode[1], 3u);
    EXPECT_EQ(Control_RelayMode[2], 6u);  // default of relay 3
    EXPECT_EQ(Control_RelayMode[3], 1u);
    // Mode 3 "ON" energises relay 2 from the start; the others rest released.
    EXPECT_EQ(Control_GetRawRelayState(0), 1);
    EXPECT_EQ(Control_GetRawRelayState(1), 0);
    EXPECT_EQ(Control_GetRawRelayState(2), 1);
    EXPECT_EQ(Control_GetRawRelayState(3), 1);
    EXPECT_STREQ(relay_mode_names[3], "ON         ");
    EXPECT_STREQ(relay_mode_names[9], "DIP DELIVER");

    // Relays 1, 2 and 4 clear their port-1 bit to energise; relay 3 sets its port-11 bit.
    __IPSBAR[REG_PORT1_CLR] = 0xFF;
    // The mode is the index into relay_signal: relay 1 has mode 4. A signal of 0 energises.
    relay_signal[4] = 0;
    relay_update();
    // 0xEF has only bit 4 at zero, the bit of relay 1.
    EXPECT_EQ(__IPSBAR[REG_PORT1_CLR], 0xEF);
    EXPECT_EQ(Control_GetRawRelayState(0), 0);
    __IPSBAR[REG_PORT11_SET] = 0;
    relay_signal[6] = 0;
    relay_update();
    EXPECT_EQ(__IPSBAR[REG_PORT11_SET], 0x10);
    EXPECT_EQ(Control_GetRawRelayState(2), 0);
    // An unchanged signal writes nothing.
    __IPSBAR[REG_PORT11_SET] = 0;
    relay_update();
    EXPECT_EQ(__IPSBAR[REG_PORT11_SET], 0);
    // A new mode alone moves its output (relay 4 from "OFF--------" to "ON"), and a relay
    // whose state is unknown again is driven again.
    Control_RelayMode[RELAY_4] = RELAY_MODE_ON;
    relay_update();
    // The register still held 0xEF. Reading 0xF7 and not 0xE7 shows that a whole byte is written,
    // with only relay 4's bit 3 at zero.
    EXPECT_EQ(__IPSBAR[REG_PORT1_CLR], 0xF7);
    EXPECT_EQ(Control_GetRawRelayState(3), 0);
    __IPSBAR[REG_PORT11_SET] = 0;
    // 0xFF matches neither state, so the next update drives the relay although its signal has not
    // changed.
    relay_state[RELAY_3] = 0xFF;
    relay_update();
    EXPECT_EQ(__IPSBAR[REG_PORT11_SET], 0x10);
}

TEST_F(ValveTest, NoPulseTimeOutCountsSecondsInKernelTicks) {
    sim::Engine e(sim::ClockMode::Virtual);
    set(nopulse_tim, "005");
    start_delivery_remote();  // not from the keypad: the setting applies
    // Static, so that the lambdas can set them without a capture.
    static bool cancelled_at_4s, cancelled_at_6s;
    // The 5 s run from this first check, so they end at about 5.01 s: the check at 4 s comes
    // before that and the one at 6 s after it. No pulse arrives in between.
    e.at(10 * sim::kMillisecond, [] { nopulse_timer_check(); });  // arms
    e.at(4 * sim::kSecond, [] {
        nopulse_timer_check();
        cancelled_at_4s = batch_start == 0;
    });
    e.at(6 * sim::kSecond, [] {
        nopulse_timer_check();
        cancelled_at_6s = batch_start == 0;
    });
    e.run_until(7 * sim::kSecond);
    EXPECT_FALSE(cancelled_at_4s);
    EXPECT_TRUE(cancelled_at_6s);
    EXPECT_EQ(relay_signal[9], 1);
}
