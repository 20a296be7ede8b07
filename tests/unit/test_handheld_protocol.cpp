// The handheld PC protocol: its CRC and node address, and a session on a DURIR-ID port in
// virtual time with frames built and checked here with a CRC of the test's own: identity,
// state, totals, preset writes, start and stop, the directory, stuffing both ways, and the
// frames that get no reply.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "comms_symb.h"
#include "communication.h"
#include "communication_remote.h"
#include "delivery.h"
#include "main.h"
#include "metering.h"
#include "remote_test_support.h"
#include "tankscope.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// CRC-16 over the polynomial 0x1021, start 0: the high byte shifted out bit by bit (its
// table entry) and the next byte added in.
std::uint16_t crc_bitwise(const Bytes& b) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : b) {
        std::uint16_t t = static_cast<std::uint16_t>(crc & 0xFF00);
        for (int i = 0; i < 8; ++i) t = static_cast<std::uint16_t>((t & 0x8000) ? (t << 1) ^ 0x1021 : t << 1);
        crc = static_cast<std::uint16_t>(((crc << 8) & 0xFFFF) ^ t ^ byte);
    }
    return crc;
}

bool special(std::uint8_t b) { return b == 0x7E || b == 0x1B; }

// A request as a handheld sends it: flags, stuffing from byte 2, CRC over the bytes as
// sent up to the last data byte, the CRC low byte stuffed, the high byte not.
std::string request(std::uint8_t dst, std::uint8_t src, std::uint8_t control, const Bytes& data) {
    Bytes plain = {dst, src, control, static_cast<std::uint8_t>(data.size())};
    plain.insert(plain.end(), data.begin(), data.end());
    Bytes sent = {0x7E, 0x7E};
    for (std::uint8_t b : plain) {
        if (special(b)) sent.push_back(0x1B);
        sent.push_back(b);
    }
    std::uint16_t crc = crc_bitwise(sent);
    std::uint8_t low = static_cast<std::uint8_t>(crc & 0xFF);
    if (special(low)) sent.push_back(0x1B);
    sent.push_back(low);
    sent.push_back(static_cast<std::uint8_t>(crc >> 8));
    return std::string(sent.begin(), sent.end());
}

struct Reply {
    std::uint8_t dst, src, control;
    Bytes data;  // bytes 6.. (n of them)
};

// Checks a reply frame as the meter sent it; nullopt when it is not a whole valid frame.
std::optional<Reply> parse_reply(const std::string& raw_text) {
    Bytes raw(raw_text.begin(), raw_text.end());
    if (raw.size() < 8 || raw[0] != 0x7E || raw[1] != 0x7E) return std::nullopt;
    Bytes plain = {0x7E, 0x7E};
    std::size_t r = 2;
    std::size_t covered = 0;
    int n = -1;
    while (r < raw.size()) {
        std::size_t p = plain.size();
        if (n >= 0 && p == static_cast<std::size_t>(n) + 7) {  // CRC high: never stuffed
            plain.push_back(raw[r++]);
            break;
        }
        if (n >= 0 && p == static_cast<std::size_t>(n) + 6) covered = r;
        std::uint8_t b = raw[r++];
        if (special(b)) {
            if (r >= raw.size()) return std::nullopt;
            b = raw[r++];
        }
        plain.push_back(b);
        if (plain.size() == 6) n = plain[5];
    }
    if (n < 0 || plain.size() != static_cast<std::size_t>(n) + 8 || r != raw.size()) return std::nullopt;
    std::uint16_t crc = crc_bitwise(Bytes(raw.begin(), raw.begin() + static_cast<long>(covered)));
    if (plain[n + 6] != (crc & 0xFF) || plain[n + 7] != (crc >> 8)) return std::nullopt;
    return Reply{plain[2], plain[3], plain[4], Bytes(plain.begin() + 6, plain.begin() + 6 + n)};
}

constexpr std::uint8_t NODE = 250;  // meter number "0000"
constexpr std::uint8_t ME = 7;

class Handheld : public remote_test::Unit {
protected:
    void SetUp() override {
        Unit::SetUp();
        printer2_type = '7';
    }
    // One request and its reply (nullopt when none came).
    std::optional<Reply> exchange(const Bytes& data, std::uint8_t control = 0, std::uint8_t dst = NODE) {
        last_raw = ask(request(dst, ME, control, data), 400 * sim::kMillisecond);
        return parse_reply(last_raw);
    }
    std::uint8_t status_byte() {
        auto r = exchange({125});
        return r && r->data.size() == 2 ? r->data[1] : 0xFF;
    }
    std::string last_raw;
};

}  // namespace

TEST(HandheldCrc, TableAndTheKnownValue) {
    const std::uint8_t abc[3] = {'a', 'b', 'c'};
    EXPECT_EQ(handheld_crc(abc, 3), 0x1EE4);
    EXPECT_EQ(crc_bitwise({'a', 'b', 'c'}), 0x1EE4);
    const std::uint8_t one[3] = {0x01, 0x00, 0x00};  // T[1] comes out as the CRC of 01 00 00
    EXPECT_EQ(handheld_crc(one, 3), 0x1021);
    const std::uint8_t two[3] = {0x02, 0x00, 0x00};
    EXPECT_EQ(handheld_crc(two, 3), 0x2042);
}

TEST(HandheldNode, LastTwoDigitsOfTheMeterNumberWithZeroAs250) {
    const struct {
        const char* number;
        std::uint8_t node;
    } rows[] = {{"0100", 250}, {"0042", 42}, {"0099", 99}, {"1201", 1}, {"0000", 250}};
    char saved[5];
    std::memcpy(saved, meter_num, 5);
    for (const auto& r : rows) {
        std::memcpy(meter_num, r.number, 5);
        EXPECT_EQ(handheld_node_address(), r.node) << r.number;
    }
    std::memcpy(meter_num, saved, 5);
}

TEST_F(Handheld, IdentityStateAndTotals) {
    auto id = exchange({0}, 1);
    ASSERT_TRUE(id) << last_raw;
    EXPECT_EQ(id->dst, ME);
    EXPECT_EQ(id->src, NODE);
    EXPECT_EQ(id->control, 0x81);  // the request's sequence bit
    const Bytes ident = {0, 2, 'V', 'K', '5', '0', '0', 'z', '2', '.', '0', '0', 0};
    EXPECT_EQ(id->data, ident);

    EXPECT_EQ(status_byte(), 0x02);  // standby, valves closed, no fault
    opermode = OPERMODE_CONFIG;
    EXPECT_EQ(status_byte(), 0x55);
    opermode = OPERMODE_STANDBY;

    std::memcpy(qtotal_nv, "000012345", 9);
    auto total = exchange({32, 17});
    ASSERT_TRUE(total);
    EXPECT_EQ(total->data, (Bytes{0, 0x02, 0x00, 0x00, 0x30, 0x39}));
    std::memcpy(deliv_num_dip, "000042", 6);
    auto deliveries = exchange({32, 22});
    ASSERT_TRUE(deliveries);
    EXPECT_EQ(deliveries->data, (Bytes{0, 0x02, 42}));
    auto other = exchange({32, 50});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->data, (Bytes{0, 0x02, 0}));

    // Temperature: 0 while the temperature is not compensated; else degrees above -40 + 0.5.
    temp_compens = 1;
    temp_index = 220;
    temp_tenths_c = 553;  // 15.3 C
    auto temp = exchange({32, 84});
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->data.back(), 15);
    sim_->panel().set_product_temperature(panel::kProbeFailed);  // the probe fails: out of the table
    temp_index = 401;
    temp = exchange({32, 84});
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->data.back(), 0);

    auto dir = exchange({127, 1, 2});
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->data.size(), 30u);
    EXPECT_EQ(dir->data[2], 0x0A);
    EXPECT_EQ(dir->data[18], 0x01);
    // A table above 1 and a page above 2 are clamped.
    auto clamped = exchange({127, 9, 9});
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->data, dir->data);
}

TEST_F(Handheld, PresetWritesAndTheirLimits) {
    struct Row {
        Bytes value;
        std::uint8_t result;
        const char* preset;
        std::uint8_t active;
    };
    const Row rows[] = {
        {{0xE8, 0x03, 0x00, 0x00}, 0, "000001000", 1},
        {{0x9F, 0x86, 0x01, 0x00}, '#', "000001000", 1},  // 9999.9 is too much
        {{0x7E, 0x00, 0x00, 0x00}, 0, "000000126", 1},    // a stuffed data byte
        {{0x00, 0x00, 0x00, 0x00}, 0, "000000000", 0},    // zero: no preset
        {{0x01, 0x00}, '#', "000000000", 0},              // too short
    };
    for (const Row& r : rows) {
        Bytes data = {33, 6};
        data.insert(data.end(), r.value.begin(), r.value.end());
        auto reply = exchange(data);
        ASSERT_TRUE(reply) << last_raw;
        EXPECT_EQ(reply->data, (Bytes{r.result, 0x02})) << r.preset;
        EXPECT_STREQ(preset, r.preset);
        EXPECT_EQ(preset_active, r.active) << r.preset;
    }
    auto field27 = exchange({33, 27, 1});
    ASSERT_TRUE(field27);
    EXPECT_EQ(field27->data[0], 0);
    auto unknown = exchange({33, 5, 1});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->data[0], '#');
    // Product choice: refused with an empty product table or an index of 12.
    auto product = exchange({33, 0, 1});
    ASSERT_TRUE(product);
    EXPECT_EQ(product->data[0], '#');
    std::memcpy(&K01K12_table[1][14], "ULP     ", 8);
    product = exchange({33, 0, 12});
    ASSERT_TRUE(product);
    EXPECT_EQ(product->data[0], '#');
    product = exchange({33, 0, 1}, 0);
    ASSERT_TRUE(product);
    EXPECT_EQ(product->data[0], 0);
    EXPECT_EQ(product_number_stored, 1);
}

TEST_F(Handheld, StartAndStopADelivery) {
    auto start = exchange({36, 0});
    ASSERT_TRUE(start);
    EXPECT_EQ(start->data[0], 0);
    run(2 * sim::kSecond);
    EXPECT_EQ(relay1_lamp, 1);
    EXPECT_EQ(status_byte(), 0x01);
    auto word = exchange({40});
    ASSERT_TRUE(word);
    ASSERT_EQ(word->data.size(), 6u);
    std::uint16_t a = static_cast<std::uint16_t>(word->data[2] << 8 | word->data[3]);
    std::uint16_t b = static_cast<std::uint16_t>(word->data[4] << 8 | word->data[5]);
    EXPECT_EQ(a & (1u << 2), 1u << 2);
    EXPECT_EQ(a & (1u << 9), 1u << 9);  // active
    EXPECT_EQ(b & 0x20D, 0x20Du);       // active, volume, valve open
    auto stop = exchange({36, 2});
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->data[0], 0);
    run(sim::kSecond);
    EXPECT_EQ(relay1_lamp, 0);
    EXPECT_EQ(batch_start, 0);
    auto other = exchange({36, 7});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->data[0], '#');
}

TEST_F(Handheld, FramesThatGetNoReply) {
    EXPECT_FALSE(exchange({200}));
    EXPECT_EQ(last_raw, "");
    EXPECT_FALSE(exchange({125}, 0, 42));  // another node
    EXPECT_EQ(last_raw, "");
    std::string bad = request(NODE, ME, 0, {125});
    bad[bad.size() - 1] ^= 1;
    EXPECT_EQ(ask(bad), "");
    // A length field the buffer cannot hold is dropped at once; the next frame is answered.
    std::string huge = "\x7E\x7E";
    huge += static_cast<char>(NODE);
    huge += static_cast<char>(ME);
    huge += '\0';
    huge += static_cast<char>(200);
    EXPECT_EQ(ask(huge + std::string(20, 'x')), "");
    EXPECT_EQ(status_byte(), 0x02);
    // Bytes only reach the protocol on a DURIR-ID port.
    printer2_type = '6';
    EXPECT_EQ(ask(request(NODE, ME, 0, {125})), "");
}

TEST_F(Handheld, ReplyCrcLowByteIsStuffedAndTheHighByteIsNot) {
    // Find a source address whose reply to command 125 has 0x1B or 0x7E as its CRC low byte.
    for (int src = 1; src < 256; ++src) {
        Bytes sent = {0x7E, 0x7E};
        for (std::uint8_t b : {static_cast<std::uint8_t>(src), NODE, std::uint8_t{0x80}, std::uint8_t{2},
                               std::uint8_t{0}, std::uint8_t{0x02}}) {
            if (special(b)) sent.push_back(0x1B);
            sent.push_back(b);
        }
        std::uint16_t crc = crc_bitwise(sent);
        if (!special(static_cast<std::uint8_t>(crc & 0xFF))) continue;
        std::string raw = ask(request(NODE, static_cast<std::uint8_t>(src), 0, {125}), 400 * sim::kMillisecond);
        ASSERT_GE(raw.size(), 3u);
        EXPECT_EQ(static_cast<std::uint8_t>(raw[raw.size() - 3]), 0x1B) << "source " << src;
        EXPECT_EQ(static_cast<std::uint8_t>(raw[raw.size() - 2]), crc & 0xFF);
        EXPECT_EQ(static_cast<std::uint8_t>(raw[raw.size() - 1]), crc >> 8);
        EXPECT_TRUE(parse_reply(raw));
        return;
    }
    FAIL() << "no source address gives a stuffed CRC low byte";
}

// A frame cut short leaves the receiver in the middle of a frame; after 100 ms of quiet
// line the next byte starts a frame afresh, so the next request is answered.
TEST_F(Handheld, ACutFrameIsForgottenAfterAQuietLine) {
    const std::string good = request(NODE, ME, 0, {125});
    struct {
        const char* what;
        std::string cut;
    } const cases[] = {
        {"header without its data", good.substr(0, 6)},
        {"a lone pair of flags", "\x7E\x7E"},
        {"a frame ending in an escape", good.substr(0, 7) + "\x1B"},
        {"a frame without its CRC high byte", good.substr(0, good.size() - 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.cut, 200 * sim::kMillisecond), "") << c.what;
        EXPECT_EQ(status_byte(), 0x02) << "after " << c.what;
        // Ten seconds later just as well; and within the quiet time the cut frame still counts.
        EXPECT_EQ(ask(c.cut, 10 * sim::kSecond), "") << c.what;
        EXPECT_EQ(status_byte(), 0x02) << "10 s after " << c.what;
    }
    EXPECT_EQ(ask(good.substr(0, 6), 50 * sim::kMillisecond), "");
    EXPECT_FALSE(exchange({125})) << "bytes within 100 ms continue the cut frame";
}

// A request that comes while the last reply is still on its way is answered after it.
TEST_F(Handheld, ARequestRightBehindTheLastOneIsAnsweredToo) {
    for (char baud : {'1', '5'}) {  // 9600 and 57600
        baud2 = baud;
        com_ports_setup();
        std::string both = request(NODE, ME, 0, {125}) + request(NODE, ME, 1, {38});
        std::string raw = ask(both, 300 * sim::kMillisecond);
        auto first = parse_reply(raw.substr(0, 10));
        auto second = parse_reply(raw.substr(10));
        ASSERT_TRUE(first && second) << "baud code " << baud << ": " << raw.size() << " bytes";
        EXPECT_EQ(first->data, (Bytes{0, 0x02}));
        EXPECT_EQ(second->control, 0x81);
        EXPECT_EQ(second->data, (Bytes{0, 0x02, 0x01, 0x00}));
    }
}
