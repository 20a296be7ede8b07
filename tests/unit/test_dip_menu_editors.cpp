// The TANKSCOPE menus' value editors as the installer steps them with UP and RIGHT: the
// limits each keeps (temperatures, the automatic calibration's capacity and number of
// points, densities); and the calibration rig and the radar model they work against.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "communication_dip.h"
#include "communication_remote.h"
#include "keypad.h"
#include "keypad_dip.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "peers/rig_peer.h"
#include "sensors/sensor_bus.h"
#include "tankscope.h"
#include "tankscope_standins.h"

namespace {

std::string line(int n) { return std::string(dip_buffer(static_cast<std::uint8_t>(n)), n == 1 ? 14 : 24); }

class DipEditors : public ::testing::Test {
protected:
    void SetUp() override {
        opermode = OPERMODE_CONFIG;
        false_start = 0;
        quick_menu = 0;
        cNumber_compart = '2';
        compart_num = '1';
        units = 'L';
        key_beeped = 0;
    }
    void TearDown() override { opermode = OPERMODE_STANDBY; }
    static void keys(std::uint8_t code, int n = 1) {
        for (int k = 0; k < n; ++k) dip_menu_keys(code);
    }
    // The cursor to (line, column) of the page's positions.
    static void cursor(int l, int c) {
        while (!(menu_cursor_line == l && menu_cursor == static_cast<std::uint32_t>(c))) keys(KEY_RIGHT);
    }
};

// A new row of the temperature-factor table: -30.0 is the lowest value, +70.0 the highest,
// and with the tens at the limit the units and tenths never move off 0.
TEST_F(DipEditors, TheTemperatureEditorKeepsItsRange) {
    temp_drift_error_ptr[0] = 0;
    table_adding = 1;
    temp_step = 2;
    table_step = 2;
    dip_show(1, 7);
    EXPECT_EQ(line(3), "STEP: 02   +00.0  +00.0 ");
    keys(KEY_UP);  // sign
    cursor(3, 12);
    keys(KEY_UP, 2);
    cursor(3, 13);
    keys(KEY_UP, 9);
    EXPECT_EQ(line(3).substr(11, 5), "-29.0");
    cursor(3, 12);
    keys(KEY_UP);
    EXPECT_EQ(line(3).substr(11, 5), "-30.0");
    cursor(3, 13);
    keys(KEY_UP);
    cursor(3, 15);
    keys(KEY_UP);
    EXPECT_EQ(line(3).substr(11, 5), "-30.0");
    cursor(3, 12);
    keys(KEY_UP);
    EXPECT_EQ(line(3).substr(11, 5), "-00.0");
    cursor(3, 11);
    keys(KEY_UP);
    cursor(3, 12);
    keys(KEY_UP, 7);
    EXPECT_EQ(line(3).substr(11, 5), "+70.0");
    cursor(3, 15);
    keys(KEY_UP);
    EXPECT_EQ(line(3).substr(11, 5), "+70.0");
    // The sign under a tens digit above 3 brings it down to the negative limit.
    cursor(3, 11);
    keys(KEY_UP);
    EXPECT_EQ(line(3).substr(11, 5), "-30.0");
}

// Past the last row a table editor shows "END": RIGHT leaves the cursor off the text, so a
// following UP cannot change it.
TEST_F(DipEditors, TheEndOfATableEditorTakesNoRight) {
    temp_drift_error_ptr[0] = 0;
    meas_true_level_ptr[0] = 0;
    for (std::uint8_t group : {1, 3}) {
        SCOPED_TRACE(static_cast<int>(group));
        table_adding = 0;
        table_step = 150;
        dip_show(group, 7);
        const std::string end = line(3);
        ASSERT_NE(end.find("END"), std::string::npos);
        keys(KEY_RIGHT);
        keys(KEY_UP);
        keys(KEY_RIGHT, 3);
        keys(KEY_UP);
        EXPECT_EQ(line(3), end);
    }
}

// HOW MANY points stays within 010..200 whatever digit is stepped.
TEST_F(DipEditors, TheNumberOfPointsStaysWithin10And200) {
    std::memcpy(autocal_capacity, "09950", 5);
    autocal_max = 195;
    autocal_count = 195;
    autocal_ready = 0;
    struct Case {
        const char* before;
        int column;
        const char* after;
    } cases[] = {
        {"199", 12, "190"}, {"100", 10, "200"}, {"200", 10, "010"}, {"150", 10, "010"}, {"010", 10, "110"},
        {"090", 11, "010"}, {"190", 11, "100"}, {"200", 11, "200"}, {"200", 12, "200"}, {"019", 12, "010"},
    };
    for (const Case& c : cases) {
        dip_show(3, 15);
        std::memcpy(vram4 + 10, c.before, 3);
        cursor(4, c.column);
        keys(KEY_UP);
        EXPECT_EQ(line(4).substr(10, 3), c.after) << c.before << " at column " << c.column;
    }
}

// Capacity 2000 L: at most 41 points, a step of 50.0 L; 42 points would be steps below 50 L,
// which OK refuses.
TEST_F(DipEditors, TheStepSizeFollowsCapacityAndCount) {
    std::memcpy(autocal_capacity, "02000", 5);
    autocal_ready = 0;
    autocal_max = 41;
    autocal_count = 41;
    dip_show(3, 15);
    EXPECT_EQ(line(2), "COMP:1    MAX.CAP:02000L");
    EXPECT_EQ(line(3), "STEP SIZE:0050.0L       ");
    EXPECT_EQ(line(4), "HOW MANY?:041  (010-041)");
    EXPECT_EQ(std::string(rig_preset, 5), "00500");
    cursor(4, 12);
    keys(KEY_UP);
    EXPECT_EQ(line(3).substr(10, 6), "******");
    EXPECT_EQ(std::string(rig_preset, 5), "00000");
    keys(KEY_OK);
    EXPECT_EQ(autocal_ready, 0);
    EXPECT_EQ(autocal_count, 41);
}

// The capacity is never below 500 L.
TEST_F(DipEditors, TheCapacityIsAtLeast500Litres) {
    struct Case {
        const char* before;
        int column;
        const char* after;
    } cases[] = {
        {"00500", 16, "00600"}, {"00900", 16, "00500"}, {"09000", 15, "00500"},
        {"01000", 15, "02000"}, {"00999", 18, "00990"}, {"90000", 14, "00500"},
    };
    for (const Case& c : cases) {
        std::memcpy(autocal_capacity, c.before, 5);
        dip_show(3, 14);
        cursor(3, c.column);
        keys(KEY_UP);
        EXPECT_EQ(line(3).substr(14, 5), c.after) << c.before << " at column " << c.column;
    }
}

// A density is 0.000 or between 0.653 and 0.999.
TEST_F(DipEditors, TheDensityIsZeroOrWithinItsRange) {
    struct Case {
        const char* before;
        int column;
        const char* after;
    } cases[] = {
        {"0.000", 5, "0.653"}, {"0.653", 5, "0.753"}, {"0.953", 5, "0.000"}, {"0.000", 6, "0.000"},
        {"0.000", 7, "0.000"}, {"0.693", 6, "0.653"}, {"0.659", 7, "0.653"}, {"0.669", 7, "0.660"},
        {"0.899", 6, "0.809"}, {"0.849", 7, "0.840"},
    };
    product_index = 1;
    for (const Case& c : cases) {
        std::memcpy(product_name[0], "DIESEL ", 7);
        std::memcpy(product_name[0] + 7, c.before, 5);
        product_name[0][12] = 'N';
        dip_show(7, 14);
        cursor(3, c.column);
        keys(KEY_UP);
        EXPECT_EQ(line(3).substr(3, 5), c.after) << c.before << " at column " << c.column;
    }
}

// The rig's answer to the printer check passes the dipping side's own check; its state
// follows the requests of a step.
TEST(CalRig, ItsAnswersPassTheAskingSidesCheck) {
    host::serial::RigPeer rig(1);
    auto request = [&](const std::string& body) {
        std::string out;
        for (char c : body + "xx\r") out = rig.on_byte(static_cast<std::uint8_t>(c));
        return out;
    };
    auto check = [&] {
        std::string a = request("_Q00009");
        EXPECT_EQ(a.size(), 11u);
        std::memset(remote_frame[1], 0, 16);
        std::memcpy(remote_frame[1], a.data(), a.size());
        return meter_link_answer_valid(2);
    };
    request("_Q00004");
    EXPECT_TRUE(check());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(remote_frame[1]), 8), "_000000C");
    request("_S00003000002000");  // "0000" and 200.0 L in tenths
    // Set requests are acknowledged as a meter does; the reset answers nothing.
    EXPECT_EQ(request("_S00008" + std::string("1")), "\x06");
    EXPECT_EQ(rig.state(), 'D');
    EXPECT_TRUE(check());
    EXPECT_EQ(request("_S00008" + std::string("2")), "\x06");
    EXPECT_EQ(rig.state(), 'D');  // kept going while the dipping unit fills
    request("_S00008" + std::string("0"));
    EXPECT_EQ(rig.state(), 'S');
    EXPECT_EQ(request("_Q00004"), "");
    EXPECT_EQ(rig.state(), 'C');
    // A corrupted answer fails the check.
    std::string a = request("_Q00009");
    a[3] = '5';
    std::memcpy(remote_frame[1], a.data(), a.size());
    EXPECT_FALSE(meter_link_answer_valid(2));
}

// A radar straight from the maker answers at its polling address with its own device ID and
// takes a new ID only after the configuration access code; the code never reaches a log.
class NoEnvironment : public host::sensors::Environment {
public:
    int compartments() const override { return 2; }
    int level(int) const override { return 0; }
    panel::SensorFault fault(int, panel::Sensor) const override { return panel::SensorFault::Answers; }
    bool footvalves_open() const override { return true; }
};

TEST(RadarModel, ANewRadarTakesItsIdOnlyAfterTheAccessCode) {
    using host::sensors::Request;
    NoEnvironment env;
    host::sensors::fit_new_radar(2, 3, 0x0F);
    auto radar = host::sensors::make_radar(2);
    Request poll{Request::Command0, 3, 0, {}};
    auto id = radar->answer(poll, env);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ((*id)[id->size() - 2], 0x0F);  // the last ID byte before the checksum
    EXPECT_FALSE(radar->answer(Request{Request::Long, 2, 131, {}}, env).has_value());
    Request set_id{Request::Long, 0x0F, 164, {0, 0, 2}};
    radar->answer(set_id, env);
    EXPECT_TRUE(radar->answer(Request{Request::Long, 0x0F, 131, {}}, env).has_value()) << "no code, no new ID";
    radar->answer(Request{Request::Long, 0x0F, 171, {0x12, 0x34}}, env);
    radar->answer(set_id, env);
    EXPECT_TRUE(radar->answer(Request{Request::Long, 0x0F, 131, {}}, env).has_value()) << "a wrong code";
    const std::uint16_t code = radar_access_code[0];
    radar->answer(Request{Request::Long, 0x0F, 171, {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)}},
                  env);
    radar->answer(set_id, env);
    EXPECT_FALSE(radar->answer(Request{Request::Long, 0x0F, 131, {}}, env).has_value());
    EXPECT_TRUE(radar->answer(Request{Request::Long, 2, 131, {}}, env).has_value());
    host::sensors::reset_radar_addresses();

    // On the wire the access code's bytes and their checksum are the decoder's secret.
    std::uint8_t frame[kBusFrameMax];
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    const std::size_t n = hart_long_frame(frame, 2, 171, data, 2);
    host::sensors::RequestDecoder decoder;
    std::string secret;
    for (std::size_t k = 0; k < n; ++k) {
        secret.push_back(decoder.secret_next() ? 'S' : '.');
        decoder.feed(frame[k]);
    }
    EXPECT_EQ(secret.substr(secret.size() - 3), "SSS");
    EXPECT_EQ(secret.find('S'), secret.size() - 3);
}

}  // namespace
