// Sensor-bus frames and the UART0 receive side, against frames written out here byte by
// byte from the HART framing rules: preamble 0xFF, start delimiter (0x82/0x02 from the
// master, 0x86/0x06 from a device), address, command, byte count, two status bytes in a
// reply, data, and the exclusive OR of every byte from the delimiter as the checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "communication_dip.h"
#include "host.h"
#include "tankscope.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The rule written out: preamble, then the body and the XOR of the body.
Bytes frame(int preamble, Bytes body) {
    std::uint8_t x = 0;
    for (std::uint8_t b : body) x ^= b;
    Bytes out(static_cast<std::size_t>(preamble), 0xFF);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(x);
    return out;
}

Bytes built(std::size_t n, const std::uint8_t* p) { return Bytes(p, p + n); }

TEST(SensorBusFrames, RequestFramesFollowTheFramingRules) {
    std::uint8_t out[kBusFrameMax];
    // Level of radar 2: long address 0x16 0xE5 0x00 0x00 n, command 197, no data.
    EXPECT_EQ(built(hart_long_frame(out, 2, 197, nullptr, 0), out),
              frame(5, {0x82, 0x16, 0xE5, 0x00, 0x00, 0x02, 197, 0x00}));
    // Damping 3.0 s to radar 1: the float's four bytes as stored in memory.
    float three = 3.0f;
    std::uint8_t f[4];
    std::memcpy(f, &three, 4);
    EXPECT_EQ(built(hart_long_frame(out, 1, 34, f, 4), out),
              frame(5, {0x82, 0x16, 0xE5, 0x00, 0x00, 0x01, 34, 0x04, f[0], f[1], f[2], f[3]}));
    // Command 0 to polling address 3: twenty preamble bytes, short address.
    EXPECT_EQ(built(hart_command0_frame(out, 3), out), frame(20, {0x02, 0x03, 0x00, 0x00}));
    // Short polls: the footvalve module's checksum is 0x42.
    Bytes footvalve = built(short_poll_frame(out, kFootvalveAddress), out);
    EXPECT_EQ(footvalve, frame(5, {0x02, 0x40}));
    EXPECT_EQ(footvalve.back(), 0x42);
    EXPECT_EQ(built(short_poll_frame(out, 0x33), out), frame(5, {0x02, 0x33}));
}

TEST(SensorBusFrames, CommandDataLengthsAndSensorAddresses) {
    struct Row {
        std::uint8_t cmd;
        int length;
    } rows[] = {{6, 1}, {189, 1}, {53, 2}, {171, 2}, {33, 4}, {34, 4}, {191, 4}, {42, 0}, {197, -1}, {0, -1}};
    for (const Row& r : rows) EXPECT_EQ(radar_data_length(r.cmd), r.length) << int(r.cmd);
    EXPECT_EQ(temp_sensor_address(3, 0), 0x83);
    EXPECT_EQ(temp_sensor_address(15, 2), 0xAF);
    EXPECT_EQ(temp_sensor_address(15, 15), (0x80 + 16 * 15 + 15) % 256);  // wraps modulo 256
}

TEST(SensorBusFrames, SignedTextsKeepTheirFieldWidth) {
    struct Row {
        double v;
        int width, precision;
        const char* text;
    } rows[] = {{2.0, 5, 1, "+02.0"}, {-2.04, 5, 1, "-02.0"}, {24.05, 6, 2, "+24.05"},
                {-0.01, 5, 1, "+00.0"}, {-99.9, 5, 1, "-99.9"}, {1e30, 5, 1, "+1000"}};
    for (const Row& r : rows) {
        char out[8];
        dip_signed_text(out, static_cast<std::size_t>(r.width) + 1, r.v, r.width, r.precision);
        EXPECT_STREQ(out, r.text) << r.v;
    }
}

struct ReceiveSide : ::testing::Test {
    void SetUp() override {
        host::power_on_reset();
        std::memset(display_radar_enbl, 0, sizeof display_radar_enbl);
        std::memset(display_temp_enbl_dip, 0, sizeof display_temp_enbl_dip);
        compart_num = '2';
    }
    void feed(const Bytes& bytes) {
        for (std::uint8_t b : bytes) sensor_bus_receive(b);
    }
    // A radar's reply: delimiter 0x86, the long address, command, count, status, data.
    static Bytes radar_reply(int preamble, std::uint8_t n, std::uint8_t cmd, Bytes data) {
        Bytes body = {0x86, 0x16, 0xE5, 0x00, 0x00, n, cmd, static_cast<std::uint8_t>(data.size() + 2), 0x00, 0x00};
        body.insert(body.end(), data.begin(), data.end());
        return frame(preamble, body);
    }
};

TEST_F(ReceiveSide, ARadarReplyLandsAtTheFixedOffsetsWhateverItsPreamble) {
    for (int preamble : {2, 5, 12}) {
        SCOPED_TRACE(preamble);
        sensor_bus_arm('R', 2, 197, 2);
        EXPECT_EQ(radar_reply_pending, 1);
        EXPECT_EQ(rx_radar1_error, 1);
        EXPECT_EQ(rx0_buffer[15], 0xAA);
        feed(radar_reply(preamble, 2, 197, {0x12, 0x34}));
        EXPECT_EQ(display_radar_enbl[1], 1);
        EXPECT_EQ(radar_reply_pending, 0);
        EXPECT_EQ(rx_radar1_error, 0);
        EXPECT_EQ(rx0_buffer[5], 0x86);
        EXPECT_EQ(rx0_buffer[15], 0x12);
        EXPECT_EQ(rx0_buffer[16], 0x34);
    }
}

TEST_F(ReceiveSide, RepliesThatAreNotTheAnswerAreRefused) {
    Bytes good = radar_reply(5, 2, 48, {0, 0, 0, 4});
    Bytes bad_sum = good;
    bad_sum.back() ^= 0x01;
    Bytes other_radar = radar_reply(5, 3, 48, {0, 0, 0, 4});
    Bytes other_command = radar_reply(5, 2, 197, {0, 0});
    Bytes one_preamble = radar_reply(1, 2, 48, {0, 0, 0, 4});
    Bytes master_frame = good;
    master_frame[5] = 0x82;
    Bytes no_status = frame(5, {0x86, 0x16, 0xE5, 0x00, 0x00, 0x02, 48, 0x00});
    Bytes too_long = frame(5, {0x86, 0x16, 0xE5, 0x00, 0x00, 0x02, 48, 250, 0, 0});
    for (const Bytes* b : {&bad_sum, &other_radar, &other_command, &one_preamble, &master_frame, &no_status, &too_long}) {
        sensor_bus_arm('R', 2, 48, 2);
        feed(*b);
        EXPECT_EQ(display_radar_enbl[1], 0);
        EXPECT_EQ(radar_reply_pending, 1);
    }
    // Noise before the answer does not hide it.
    sensor_bus_arm('R', 2, 48, 2);
    feed({0x00, 0xFF, 0x13, 0x86, 0xFF});
    feed(good);
    EXPECT_EQ(display_radar_enbl[1], 1);
    EXPECT_EQ(rx0_buffer[18], 4);
}

TEST_F(ReceiveSide, NothingIsTakenWithoutAPendingRequest) {
    sensor_bus_arm('R', 2, 197, 2);
    radar_reply_pending = 0;  // given up by the time-out
    feed(radar_reply(5, 2, 197, {0x12, 0x34}));
    EXPECT_EQ(display_radar_enbl[1], 0);
    EXPECT_EQ(rx0_index, 0);
    // A second reply after a complete one is not stored over it.
    sensor_bus_arm('R', 2, 197, 2);
    feed(radar_reply(5, 2, 197, {0x12, 0x34}));
    radar_reply_pending = 1;
    feed(radar_reply(5, 2, 197, {0x56, 0x78}));
    EXPECT_EQ(rx0_buffer[15], 0x12);
}

TEST_F(ReceiveSide, ShortRepliesOfTheOtherSensors) {
    // Radar temperature (command 202) and a radar found at its polling address.
    sensor_bus_arm('t', 2, 202, 2);
    feed(radar_reply(5, 2, 202, {0x00, 0x18}));
    EXPECT_EQ(display_temp_enbl_dip[1], 1);
    EXPECT_EQ(temp_reply_pending, 0);
    sensor_bus_arm('r', 4, 0, 2);
    Bytes identity = {0x06, 0x04, 0x00, 14, 0, 0, 254, 0x16, 0xE5, 5, 5, 1, 1, 1, 0, 0x00, 0x00, 0x07};
    feed(frame(5, identity));
    EXPECT_EQ(display_radar_enbl[1], 1);
    EXPECT_EQ(rx0_buffer[22], 0x07);  // the device ID at 20..22
    // Temperature sensor: four data bytes; answered, it is no longer pending.
    sensor_bus_arm('T', 0x82, 0, 2);
    feed(frame(5, {0x06, 0x82, 1, 2, 3, 4}));
    EXPECT_EQ(rx_temp1_error, 0);
    EXPECT_EQ(temp_reply_pending, 0);
    EXPECT_EQ(rx0_buffer[10], 4);
    // Wetleg: bit 0 of its byte is wet.
    struct Row {
        std::uint8_t data;
        char status;
    } rows[] = {{0x01, 'W'}, {0x00, 'D'}, {0xFE, 'D'}};
    for (const Row& r : rows) {
        sensor_bus_arm('W', 0x32, 0, 2);
        EXPECT_EQ(wetleg_status[1], '?');
        feed(frame(5, {0x06, 0x32, r.data}));
        EXPECT_EQ(wetleg_status[1], r.status);
        EXPECT_EQ(wetleg_reply_pending, 0);
    }
    // Footvalve module.
    sensor_bus_arm('P', 0x40, 0, 0);
    feed(frame(5, {0x06, 0x41, 0xFD}));  // another address
    EXPECT_EQ(footvalve_reply_pending, 1);
    feed(frame(5, {0x06, 0x40, 0xFD}));
    EXPECT_EQ(footvalve_reply_pending, 0);
    EXPECT_EQ(rx0_buffer[7], 0xFD);
}

}  // namespace

namespace {

TEST_F(ReceiveSide, TimeOutsGiveUpAfterTheirTicksAndCountPerCompartmentUpToFive) {
    struct Row {
        char kind;
        int ticks_to_give_up;  // 0: never
    } rows[] = {{'R', 26}, {'t', 13}, {'T', 13}, {'r', 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        std::memset(radar_fail_count, 0, sizeof radar_fail_count);
        std::memset(temp_fail_count, 0, sizeof temp_fail_count);
        compart_num = '3';
        for (int request = 0; request < 7; ++request) {
            sensor_bus_arm(r.kind, 3, 48, 3);
            const std::uint8_t& pending = (r.kind == 'R' || r.kind == 'r') ? radar_reply_pending : temp_reply_pending;
            int ticks = 0;
            while (pending && ticks < 100) {
                sensor_bus_timeouts();
                ++ticks;
            }
            EXPECT_EQ(ticks, r.ticks_to_give_up ? r.ticks_to_give_up : 100);  // a polling-address request waits on
        }
        const std::uint8_t* counts = (r.kind == 'R' || r.kind == 'r') ? radar_fail_count : temp_fail_count;
        EXPECT_EQ(counts[2], r.ticks_to_give_up ? 5 : 0);  // compart_num's, never above 5
        EXPECT_EQ(counts[0], 0);
    }
}

}  // namespace
