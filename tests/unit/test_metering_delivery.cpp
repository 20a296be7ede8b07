// A delivery in virtual time on the whole simulator: the panel's pump runs for a measured
// time and the registers, the total and the state file show the volume its pulses give.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host.h"
#include "main.h"
#include "metering_fixture.h"
#include "runner.h"
#include "simulator.h"
#include "state_file.h"

namespace {

// Volume of n pulses of 0.080000 (K-factor 12.5) as a 14-digit register.
std::string register_of_pulses(long n) {
    const long millionths = n * 80000;
    char text[48];
    std::snprintf(text, sizeof text, "%08ld%06ld", millionths / 1000000, millionths % 1000000);
    return text;
}

std::string nv_record(const std::vector<unsigned char>& file, const std::string& tag, std::size_t size) {
    std::string image(file.begin(), file.end());
    std::size_t at = image.find(tag + "=");
    if (at == std::string::npos) return {};
    return image.substr(at + tag.size() + 1, size);
}

TEST(MeteringDelivery, PumpRunRegistersTheVolumeOfItsPulsesAndMovesTheTotal) {
    host::Options options;
    options.headless = true;
    options.clock_start = 1798200000;  // a fixed civil time
    options.state_file = ::testing::TempDir() + "metering_delivery_absent.bin";
    std::remove(options.state_file.c_str());
    host::Simulator sim(options);

    // The instrument as the start-up validation leaves it: K-factor 12.5 (0.08 L per
    // pulse), density 820, a total of 12345.0 L and no delivery in progress.
    regional_setup(SETUP_AUST);
    metering_test::configure_meter(false);
    std::memcpy(k0factor, "012.5000", 9);
    std::memcpy(qtotal_nv, "000123450", 10);
    check_kfactors();
    registers_startup_restore();
    temperature_sample_64();
    select_kf_band();
    select_addends();

    std::FILE* sink = std::tmpfile();
    host::Runner runner(sim.engine(), sim.panel(), sink);
    sim.start();
    runner.advance(12 * sim::kSecond);  // identification, validation and display test
    ASSERT_EQ(opermode, OPERMODE_STANDBY);
    ASSERT_EQ(std::string(qinram_nv), "00000000000000");

    const int level_before = sim.panel().level(0);
    sim.panel().pump_start();
    runner.advance(5 * sim::kSecond);
    EXPECT_EQ(opermode, OPERMODE_DELIVERY);
    // 18 pump steps per 100 ms are 180 pulses a second: 864 L per minute at 4.800 per pulse.
    EXPECT_GE(flow_rate, 777u);
    EXPECT_LE(flow_rate, 951u);
    runner.advance(5 * sim::kSecond);
    sim.panel().pump_stop();
    runner.advance(7 * sim::kSecond);  // the pump runs down, then five seconds without flow
    EXPECT_EQ(opermode, OPERMODE_STANDBY);
    EXPECT_EQ(pulse_in_sim_count, 0u);

    // Every six pump steps lower the tank by one; the triple pulser counts one per step.
    const long pulses = 6L * (level_before - sim.panel().level(0));
    ASSERT_GT(pulses, 1500);
    const std::string volume = register_of_pulses(pulses);
    EXPECT_EQ(std::string(qinram_base_nv), volume);
    // The probe reads 15.0 C, the base temperature: the corrected volume equals the gross one.
    EXPECT_EQ(std::string(qinram_nv), volume);
    EXPECT_FALSE(temperature_probe_failed());
    EXPECT_EQ(temp_corr_active, 1);
    EXPECT_EQ(std::string(vram3, LCD_LINE_CHARS), "PRODUCT TEMP: +15.0\xDF" "C   ");

    // The total moved by the delivered tenths.
    const long tenths = std::stol(volume.substr(0, 9));
    char total[32];
    std::snprintf(total, sizeof total, "%09ld", 123450 + tenths);
    EXPECT_EQ(std::string(qtotal_nv), total);

    // A save at this moment holds the same delivery.
    const std::vector<unsigned char> file = panel::encode_state();
    EXPECT_EQ(nv_record(file, "qinram_nv", 14), volume);
    EXPECT_EQ(nv_record(file, "qinram_base_nv", 14), volume);
    EXPECT_EQ(nv_record(file, "qtotal_nv", 9), total);

    runner.shutdown();
    std::fclose(sink);
}

}  // namespace
