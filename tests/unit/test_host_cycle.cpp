// The host's I/O cycle and host calls: timer ratio, the clock registers, the serial
// temperature converter, key ports, Delay_Loop thresholds.
#include <gtest/gtest.h>

#include "communication_dip.h"
#include "host.h"
#include "qspi_converter.h"
#include "panel_model.h"
#include "tankscope.h"
#include "host_calls.h"
#include "keypad.h"
#include "registers.h"
#include "sensors/sensor_bus.h"
#include "rtos.h"
#include "sim_clock.h"
#include "sim_engine.h"

namespace {

// Runs the host's I/O cycle, Test_ForceWinIo, and checks what each pass leaves in the simulated
// registers, receive buffers and counters. A test puts its input (a start time, key bytes, a tank
// level, a requested sensor) into globals, calls the cycle and reads the result back from other
// globals. Because that state is shared by the whole program, every test begins with a power-on
// reset and both interrupt counts at zero. The Delay_Loop test is the exception: it spends virtual
// time, so it needs an engine and a running scheduler.
struct HostCycleTest : ::testing::Test {
    void SetUp() override {
        host::power_on_reset();
        pit0_count = pit1_count = 0;
    }
};

}  // namespace

// The ratio is one pit0 call to three cycles, with the first cycle counted: passes 1, 4, 7 and so
// on up to 298 make 100 calls in 300 cycles, while pit1 is called on every pass.
TEST_F(HostCycleTest, ThreeHundredCyclesCallPit0AHundredTimesStartingWithTheFirst) {
    Test_ForceWinIo();
    EXPECT_EQ(host_counters.pit0_calls, 1u);
    for (int i = 1; i < 300; ++i) Test_ForceWinIo();
    EXPECT_EQ(host_counters.pit0_calls, 100u);
    EXPECT_EQ(host_counters.pit1_calls, 300u);
    EXPECT_EQ(pit0_count, 100u);
    EXPECT_EQ(pit1_count, 300u);
}

TEST_F(HostCycleTest, ClockRegistersHoldPackedBcdOfTheSimulatedClock) {
    // The start time must be set before the cycle, which fills the registers from the clock. The
    // year 2026 is split over two registers, 0x20 for the century and 0x26 for the year.
    host::sim_clock_set_start(*host::parse_clock("2026-12-18T09:05:59"));
    Test_ForceWinIo();
    EXPECT_EQ(__RTCBAR[RTC_SECONDS], 0x59);
    EXPECT_EQ(__RTCBAR[RTC_MINUTES], 0x05);
    EXPECT_EQ(__RTCBAR[RTC_HOURS], 0x09);
    EXPECT_EQ(__RTCBAR[RTC_WEEKDAY], 5);  // a Friday
    EXPECT_EQ(__RTCBAR[RTC_DAY], 0x18);
    EXPECT_EQ(__RTCBAR[RTC_MONTH], 0x12);
    EXPECT_EQ(__RTCBAR[RTC_YEAR], 0x26);
    EXPECT_EQ(__RTCBAR[RTC_CENTURY], 0x20);
    // A time the firmware writes is overwritten by the next cycle.
    __RTCBAR[RTC_HOURS] = 0x23;
    Test_ForceWinIo();
    EXPECT_EQ(__RTCBAR[RTC_HOURS], 0x09);
}

// Without a panel the probe reads the default temperature; the firmware's own reading
// walks the module's RAM from the receive area.
TEST_F(HostCycleTest, TheConverterAnswersInTheReceiveAreaAndTransfersAreAlwaysFinished) {
    Test_ForceWinIo();
    EXPECT_EQ(reg16(__IPSBAR, REG_QIR), 1);
    reg16_write(__IPSBAR, REG_QAR, 0x10);
    // Each read of the data register moves the address on by one, so the order of the three reads
    // matters and the address ends at 0x10 + 3 = 0x13.
    std::uint32_t w1 = reg16(__IPSBAR, REG_QDR), w2 = reg16(__IPSBAR, REG_QDR), w3 = reg16(__IPSBAR, REG_QDR);
    EXPECT_EQ(reg16(__IPSBAR, REG_QAR), 0x13);
    // The reading is put together from 2 bits of the first word, 8 of the second and the upper 4
    // of the third byte, 14 bits in all, so it ranges from 0 to 16383.
    EXPECT_EQ((((w1 & 3u) << 8) + (w2 & 0xFFu)) * 16u + ((w3 & 0xFFu) >> 4),
              host::converter_raw(panel::kDefaultProductTemperature));
}

TEST_F(HostCycleTest, KeyPortsFollowTheComposedBytesAndLatchesAccumulate) {
    Test_ForceWinIo();
    EXPECT_EQ(__IPSBAR[REG_KEYS_HIGH], 0);
    EXPECT_EQ(__IPSBAR[REG_KEYS_LOW], 0);
    EXPECT_EQ(keypad_StoredPressL, 0);
    // A relay bit written by the firmware into the shared port is replaced by the key bits.
    __IPSBAR[REG_PORT1_SET] = 0x10;
    sim_datal = KEYL_UP;
    Test_ForceWinIo();
    EXPECT_EQ(__IPSBAR[REG_KEYS_HIGH], 0);
    EXPECT_EQ(__IPSBAR[REG_KEYS_LOW], KEYL_UP);
    // Released before the firmware reads: the latch still holds the press.
    sim_datal = 0;
    Test_ForceWinIo();
    EXPECT_EQ(key_read(), KEY_UP);
    // The first key_read consumed the latched press, so a second one finds nothing.
    EXPECT_EQ(key_read(), KEY_NONE);
}

TEST_F(HostCycleTest, Com1TakesOneByteAndRearmsBothTransmitters) {
    // Cleared first, so that the 0x0C checked below can only have come from the cycle.
    __IPSBAR[REG_UART1_USR] = 0;
    __IPSBAR[REG_UART1_UTB] = 'A';
    Test_ForceWinIo();
    EXPECT_EQ(__IPSBAR[REG_UART1_UTB], 0);
    EXPECT_EQ(__IPSBAR[REG_UART1_USR], 0x0C);
    EXPECT_EQ(__IPSBAR[REG_UART2_USR], 0x0C);
}

TEST_F(HostCycleTest, InjectedRadarReplyCarriesTheTankUllage) {
    host::sensors::set_mode(host::sensors::Mode::Inject);
    struct Fake : panel::Hardware {
        bool key_enabled() override { return true; }
        bool mtr_mode() override { return true; }
        int raw_relay_state(int) override { return 1; }
        std::uint32_t pulse_sim_count() override { return 0; }
        void set_pulse_sim_count(std::uint32_t) override {}
        void set_key_bytes(std::uint8_t, std::uint8_t) override {}
    } hw;
    panel::PanelModel model(hw);
    host::Globals::myForm = &model;
    // The filler 0xAA shows that the cycle really writes the zeros expected for a full tank.
    for (int i = 15; i <= 20; ++i) rx0_buffer[i] = 0xAA;
    sensor_requested = 'R';
    compart_num = '1';
    model.set_level(0, 15000);  // a full tank: no ullage
    model.tick();
    Test_ForceWinIo();
    for (int i = 15; i <= 20; ++i) EXPECT_EQ(rx0_buffer[i], 0) << i;
    compart_num = '2';
    // Ullage is 15000 less the level: 15000 - 4660 leaves a level of 10340 and an ullage of
    // 0x1234, sent high byte first in bytes 15 and 16.
    model.set_level(1, 15000 - 0x1234);
    model.tick();
    Test_ForceWinIo();
    EXPECT_EQ(rx0_buffer[15], 0x12);
    EXPECT_EQ(rx0_buffer[16], 0x34);
    EXPECT_EQ(cNumber_compart, '2');
    EXPECT_EQ(number_channels_enabled, 2);
    EXPECT_EQ(channels_enabled[1], '2');
    EXPECT_FLOAT_EQ(conv_factor_fltp[1], 1644.4f);
    // The model is a local, so the global pointer has to be cleared before it goes out of scope.
    // The sensor mode is put back as well, because the bus test below does not set it.
    host::Globals::myForm = nullptr;
    host::sensors::set_mode(host::sensors::Mode::Bus);
}

// The counterpart of the injected reply: the same request for 'R' on the bus must leave the
// compartment, the channel count and the receive byte at the values set here.
TEST_F(HostCycleTest, OnTheBusTheCycleLeavesTheDippingSettingsAlone) {
    cNumber_compart = '5';
    number_channels_enabled = 0;
    sensor_requested = 'R';
    rx0_buffer[15] = 0xAA;
    Test_ForceWinIo();
    EXPECT_EQ(cNumber_compart, '5');
    EXPECT_EQ(number_channels_enabled, 0);
    EXPECT_EQ(rx0_buffer[15], 0xAA);
}

TEST_F(HostCycleTest, DelayLoopSleepsOnlyFromThreeHundredCounts) {
    sim::Engine e(sim::ClockMode::Virtual);
    struct Row {
        std::uint32_t n;
        sim::SimTime slept;        // from a tick boundary
        std::uint64_t services;
    };
    // Below 300 counts no time passes and the watchdog is serviced once per count. From 300 on,
    // each row sleeps n / 300 + 1 ms in whole division, so 592 gives 1 + 1 = 2 ms and 65535 gives
    // 218 + 1 = 219 ms, with two services whatever the length.
    static const Row rows[] = {
        {0, 0, 0}, {299, 0, 299}, {300, 1 * sim::kMillisecond + 1 * sim::kMillisecond, 2},
        {592, 2 * sim::kMillisecond, 2}, {12287, 41 * sim::kMillisecond, 2}, {65535, 219 * sim::kMillisecond, 2},
    };
    // Static, like the rows, because the task is a plain function pointer and its lambda can
    // capture nothing.
    static std::vector<std::pair<sim::SimTime, std::uint64_t>> seen;
    seen.clear();
    e.spawn("kernel", sim::ContextKind::Host, [] { vTaskStartScheduler(); });
    e.spawn("creator", sim::ContextKind::Host, [] {
        xTaskGenericCreate(
            [](void*) {
                for (const Row& r : rows) {
                    vTaskDelay(1);  // start on a tick boundary
                    sim::SimTime t0 = sim::Engine::current().now();
                    std::uint64_t w0 = host_counters.watchdog_services;
                    Delay_Loop(r.n);
                    seen.emplace_back(sim::Engine::current().now() - t0, host_counters.watchdog_services - w0);
                }
                vPortHaltTask();
            },
            "Main", 100, nullptr, 1, nullptr, nullptr, nullptr);
    });
    e.run_until(10 * sim::kSecond);
    // An assertion that stops the test, since the loop below indexes one result per row.
    ASSERT_EQ(seen.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(seen[i].first, rows[i].slept) << "n=" << rows[i].n;
        EXPECT_EQ(seen[i].second, rows[i].services) << "n=" << rows[i].n;
    }
}
