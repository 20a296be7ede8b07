// The panel model's mailbox, as the window feeds it from its own thread: clicks drained by
// an I/O cycle or by the tick itself, the count of clicks taken, and the keys held together.
#include <gtest/gtest.h>

#include "panel_model.h"

namespace {

// Checks how the panel model turns mailbox requests into key bytes and state, with a fake hardware
// that keeps the last pair of bytes written. A test stores requests in the mailbox, then
// drain_mailbox or tick takes them and the model passes the pressed keys to set_key_bytes. Which
// of the two took a click decides when it is released, so the order of the calls matters in each
// test.
struct Hw : panel::Hardware {
    std::uint8_t high = 0, low = 0;
    bool key_enabled() override { return true; }
    bool mtr_mode() override { return true; }
    int raw_relay_state(int) override { return 1; }
    std::uint32_t pulse_sim_count() override { return 0; }
    void set_pulse_sim_count(std::uint32_t) override {}
    void set_key_bytes(std::uint8_t h, std::uint8_t l) override {
        high = h;
        low = l;
    }
};

// Each key has its own bit, so different keys posted before a drain are all kept, while the same
// key posted twice merges into one click.
void post(panel::PanelModel& m, panel::Key k) { m.mailbox().clicks.fetch_or(1u << static_cast<int>(k)); }

}  // namespace

TEST(PanelMailbox, ClickDrainedByAnIoCycleIsReleasedAtTheNextTick) {
    Hw hw;
    panel::PanelModel m(hw);
    post(m, panel::Key::Ok);
    m.drain_mailbox();
    EXPECT_EQ(hw.low, 0x20);
    EXPECT_EQ(m.state().clicks_taken[static_cast<int>(panel::Key::Ok)], 1u);
    m.tick();
    EXPECT_EQ(hw.low, 0);
    EXPECT_FALSE(m.state().key_checked[static_cast<int>(panel::Key::Ok)]);
}

// Without this the I/O cycles would never see a click that the tick drained and released
// at once.
TEST(PanelMailbox, ClickDrainedByTheTickStaysDownUntilTheNextTick) {
    Hw hw;
    panel::PanelModel m(hw);
    post(m, panel::Key::Home);
    post(m, panel::Key::Right);
    // This tick both takes the clicks and leaves the keys down; only the next one releases them.
    m.tick();
    EXPECT_EQ(hw.high, 0x01);
    EXPECT_EQ(hw.low, 0x80);
    EXPECT_TRUE(m.state().key_checked[static_cast<int>(panel::Key::Home)]);
    m.tick();
    EXPECT_EQ(hw.high, 0);
    EXPECT_EQ(hw.low, 0);
    EXPECT_EQ(m.state().clicks_taken[static_cast<int>(panel::Key::Home)], 1u);
}

TEST(PanelMailbox, ShiftFromTheMailboxHoldsAndASecondClickReleases) {
    Hw hw;
    panel::PanelModel m(hw);
    m.mailbox().shift.store(true);
    post(m, panel::Key::Up);
    m.drain_mailbox();
    // Without shift the first of these ticks would already release the key.
    for (int i = 0; i < 3; ++i) m.tick();
    EXPECT_EQ(hw.low, 0x40);
    EXPECT_TRUE(m.state().shift_border);
    post(m, panel::Key::Up);
    // With shift still on, the second click releases the key during the drain itself, without a
    // tick.
    m.drain_mailbox();
    EXPECT_EQ(hw.low, 0);
    m.mailbox().shift.store(false);
    m.tick();
    EXPECT_FALSE(m.state().shift_border);
}

TEST(PanelMailbox, SensorFaultsAndFootvalvesFromTheWindow) {
    Hw hw;
    panel::PanelModel m(hw);
    using panel::Sensor;
    using panel::SensorFault;
    // One number carries the whole request: tank index times 16, sensor times 4, plus the fault.
    m.mailbox().fault_request.store(5 * 16 + static_cast<int>(Sensor::Wetleg) * 4 + static_cast<int>(SensorFault::BadChecksum));
    m.mailbox().footvalve_request.store(0);
    m.drain_mailbox();
    EXPECT_EQ(m.sensor_fault(5, Sensor::Wetleg), SensorFault::BadChecksum);
    EXPECT_EQ(m.sensor_fault(5, Sensor::Radar), SensorFault::Answers);
    EXPECT_FALSE(m.footvalves_open());
    EXPECT_EQ(m.state().faults[5][static_cast<int>(Sensor::Wetleg)], SensorFault::BadChecksum);
    // Requests out of range change nothing.
    m.mailbox().fault_request.store(6 * 16 + 3 * 4);
    m.mailbox().level_request[5].store(20000);
    m.drain_mailbox();
    EXPECT_EQ(m.level(5), panel::kTankMax);
    // Index 6 is one past the last tank, so the write is ignored and reading it back gives 0.
    m.set_level(6, 1);
    m.set_sensor_fault(-1, Sensor::Radar, SensorFault::Silent);
    EXPECT_EQ(m.level(6), 0);
}

// A combination button's hold: the keys go down together, stay down over ticks while held,
// and come up together; a hold let go before any drain still presses once.
TEST(PanelMailbox, HeldKeysStayDownUntilLetGoAndAShortHoldStillPresses) {
    Hw hw;
    panel::PanelModel m(hw);
    const std::uint32_t reset_ok = 1u << static_cast<int>(panel::Key::Reset) | 1u << static_cast<int>(panel::Key::Ok);
    m.mailbox().held.store(reset_ok);
    m.mailbox().together.fetch_or(reset_ok);
    m.drain_mailbox();
    m.keys_seen();
    EXPECT_EQ(hw.low, 0x30);
    for (int i = 0; i < 5; ++i) m.tick();
    EXPECT_EQ(hw.low, 0x30);
    m.mailbox().held.store(0);
    m.drain_mailbox();
    EXPECT_EQ(hw.low, 0);

    // Pressed and let go between two drains: the press alone reaches the key port.
    m.mailbox().held.store(reset_ok);
    m.mailbox().together.fetch_or(reset_ok);
    m.mailbox().held.store(0);
    m.drain_mailbox();
    EXPECT_EQ(hw.low, 0x30);
    m.keys_seen();
    m.tick();
    EXPECT_EQ(hw.low, 0);
}
