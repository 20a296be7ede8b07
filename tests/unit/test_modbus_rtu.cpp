// The Modbus RTU slave stack on a fake port: CRC, frame timing, functions, exceptions,
// broadcast and addressing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modbus_rtu.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The clock counts nanoseconds and moves only when a test adds to it, so every silence between
// characters is exact and repeatable.
std::uint64_t g_now = 0;
Bytes g_sent;
std::vector<std::uint8_t> g_sent_port;

std::uint64_t fake_now() { return g_now; }
void fake_send(std::uint8_t port, std::uint8_t byte) {
    g_sent.push_back(byte);
    g_sent_port.push_back(port);
}
const mb_port_t kFakePort = {fake_now, fake_send};

// 64 holding and 64 input registers; holding register n (number, 1-based) starts as n.
std::uint16_t g_holding[64];
std::uint16_t g_input[64];
int g_holding_calls = 0;

// Register numbers start at 1, and the sum is computed as int, so it cannot wrap. Number 63 with a
// count of 2 ends at 64 and is served, but 64 with a count of 2 is refused. Values go out with the
// high byte first.
int input_cb(std::uint8_t* buf, std::uint16_t reg, std::uint16_t count) {
    if (reg < 1 || reg + count - 1 > 64) return MB_CB_NOREG;
    for (int i = 0; i < count; ++i) {
        buf[2 * i] = static_cast<std::uint8_t>(g_input[reg - 1 + i] >> 8);
        buf[2 * i + 1] = static_cast<std::uint8_t>(g_input[reg - 1 + i]);
    }
    return MB_CB_DONE;
}

// The range is checked before the loop, so a refused write changes no register at all.
int holding_cb(std::uint8_t* buf, std::uint16_t reg, std::uint16_t count, int mode) {
    ++g_holding_calls;
    if (reg < 1 || reg + count - 1 > 64) return MB_CB_NOREG;
    for (int i = 0; i < count; ++i) {
        std::uint16_t& r = g_holding[reg - 1 + i];
        if (mode == MB_REG_WRITE) {
            r = static_cast<std::uint16_t>(buf[2 * i] << 8 | buf[2 * i + 1]);
        } else {
            buf[2 * i] = static_cast<std::uint8_t>(r >> 8);
            buf[2 * i + 1] = static_cast<std::uint8_t>(r);
        }
    }
    return MB_CB_DONE;
}

// The CRC follows the frame with its low byte first, unlike the registers, which are sent high
// byte first.
Bytes with_crc(Bytes frame) {
    std::uint16_t crc = mb_crc16(frame.data(), static_cast<std::uint16_t>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

// The stack is global, so SetUp and TearDown both reset it. A test feeds bytes in virtual time,
// lets a silence pass and polls once; whatever that poll sends is the answer to compare.
class ModbusRtu : public ::testing::Test {
protected:
    static constexpr std::uint32_t kBaud = 9600;
    // At 9600 baud this is 1145833 ns, the unit in which the tests measure silences.
    static constexpr std::uint64_t kChar = 11000000000ull / kBaud;  // one 11-bit character

    void SetUp() override {
        g_now = 1000000000;
        g_sent.clear();
        g_sent_port.clear();
        g_holding_calls = 0;
        for (int i = 0; i < 64; ++i) {
            g_holding[i] = static_cast<std::uint16_t>(i + 1);
            g_input[i] = static_cast<std::uint16_t>(0x1000 + i);
        }
        mb_reset();
        mb_port_install(&kFakePort);
        mb_register_input_cb(input_cb);
        mb_register_holding_cb(holding_cb);
        ASSERT_EQ(mb_init(MB_RTU, 7, 2, kBaud), MB_ENOERR);
        const std::uint8_t extra[] = {'0', '0', '0', '6'};
        ASSERT_EQ(mb_set_slave_id(7, true, extra, 4), MB_ENOERR);
        ASSERT_EQ(mb_enable(), MB_ENOERR);
        // The stack accepts a frame only after a quiet line, so without this pause the first
        // request of each test would be ignored as the tail of another frame.
        g_now += 10 * kChar;  // the line has been quiet since the stack was enabled
    }
    void TearDown() override { mb_reset(); }

    // Feeds a frame as a back-to-back stream; `gap_after` adds silence after byte i.
    void feed(const Bytes& frame, int gap_index = -1, std::uint64_t gap = 0, std::uint8_t port = 2) {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            g_now += kChar;
            mb_port_receive_byte(port, frame[i]);
            if (static_cast<int>(i) == gap_index) g_now += gap;
        }
    }
    // Lets `silence` pass and polls.
    Bytes poll_after(std::uint64_t silence) {
        g_now += silence;
        g_sent.clear();
        mb_poll();
        return g_sent;
    }
    Bytes transact(const Bytes& frame) {
        feed(with_crc(frame));
        // Four characters last about 4.58 ms, safely past the 4.0 ms that end a frame at 9600
        // baud.
        return poll_after(4 * kChar);
    }
};

TEST(ModbusCrc, KnownFramesOfTheStandard) {
    // Request frames with the CRC the standard's examples and every master compute.
    const Bytes frames[] = {
        {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD},
        {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87},
        {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B},
        {0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x31, 0xCA},
    };
    for (const Bytes& f : frames) {
        std::uint16_t crc = mb_crc16(f.data(), static_cast<std::uint16_t>(f.size() - 2));
        EXPECT_EQ(crc & 0xFF, f[f.size() - 2]);
        EXPECT_EQ(crc >> 8, f[f.size() - 1]);
    }
}

TEST(ModbusInit, ArgumentsAndInterFrameTime) {
    mb_reset();
    mb_port_install(&kFakePort);
    EXPECT_EQ(mb_init(MB_RTU, 0, 1, 9600), MB_EINVAL);
    EXPECT_EQ(mb_init(MB_RTU, 248, 1, 9600), MB_EINVAL);
    EXPECT_EQ(mb_init(MB_RTU, 1, 3, 9600), MB_EINVAL);
    EXPECT_EQ(mb_init(MB_RTU, 1, 1, 0), MB_EINVAL);
    EXPECT_EQ(mb_state(), MB_STATE_NOT_INITIALISED);
    struct {
        std::uint32_t baud;
        // The units are 50 microseconds. 3.5 characters of 11 bits are 38.5 bits, which take 32.08
        // ms at 1200 baud and give 641 after truncation. Above 19200 baud the time is fixed at 35
        // units, or 1.75 ms.
        std::uint16_t units;
    } const cases[] = {{1200, 641}, {9600, 80}, {19200, 40}, {38400, 35}, {57600, 35}, {115200, 35}};
    for (const auto& c : cases) {
        ASSERT_EQ(mb_init(MB_RTU, 247, 1, c.baud), MB_ENOERR);
        EXPECT_EQ(mb_t35_units(), c.units) << c.baud;
        EXPECT_EQ(mb_state(), MB_STATE_DISABLED);
    }
    // The stack can be initialised again and again while it is disabled, but disabling it needs an
    // enabled stack, and once enabled it refuses both a new init and a second enable.
    EXPECT_EQ(mb_disable(), MB_EILLSTATE);
    EXPECT_EQ(mb_enable(), MB_ENOERR);
    EXPECT_EQ(mb_init(MB_RTU, 1, 1, 9600), MB_EILLSTATE);  // disable first
    EXPECT_EQ(mb_enable(), MB_EILLSTATE);
}

// Addresses on the wire start at 0 and register numbers at 1: address 2 is number 3, which holds
// the value 3.
TEST_F(ModbusRtu, ReadHoldingAndInputRegisters) {
    EXPECT_EQ(transact({7, 0x03, 0x00, 0x02, 0x00, 0x02}), with_crc({7, 0x03, 4, 0x00, 0x03, 0x00, 0x04}));
    EXPECT_EQ(transact({7, 0x04, 0x00, 0x00, 0x00, 0x01}), with_crc({7, 0x04, 2, 0x10, 0x00}));
    ASSERT_FALSE(g_sent_port.empty());
    EXPECT_EQ(g_sent_port.front(), 2);
}

// A single write is answered by an echo of the request, a multiple write only by the address and
// the count.
TEST_F(ModbusRtu, WriteSingleAndMultiple) {
    EXPECT_EQ(transact({7, 0x06, 0x00, 0x04, 0xBE, 0xEF}), with_crc({7, 0x06, 0x00, 0x04, 0xBE, 0xEF}));
    EXPECT_EQ(g_holding[4], 0xBEEF);
    EXPECT_EQ(transact({7, 0x10, 0x00, 0x0A, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78}),
              with_crc({7, 0x10, 0x00, 0x0A, 0x00, 0x02}));
    EXPECT_EQ(g_holding[10], 0x1234);
    EXPECT_EQ(g_holding[11], 0x5678);
}

TEST_F(ModbusRtu, ReadWriteMultipleWritesFirstThenReads) {
    // Write registers 10 and 11 (numbers 11, 12), read 9..12: the read sees the write.
    EXPECT_EQ(transact({7, 0x17, 0x00, 0x09, 0x00, 0x04, 0x00, 0x0A, 0x00, 0x02, 0x04, 0xCA, 0xFE, 0xBE, 0xEF}),
              with_crc({7, 0x17, 8, 0x00, 0x0A, 0xCA, 0xFE, 0xBE, 0xEF, 0x00, 0x0D}));
    // Wire addresses 9 to 12 are numbers 10 to 13, so the untouched registers at both ends answer
    // 0x000A and 0x000D around the two new values.
    EXPECT_EQ(g_holding[10], 0xCAFE);
    EXPECT_EQ(g_holding[11], 0xBEEF);
}

TEST_F(ModbusRtu, ReportSlaveId) {
    // The byte count of 6 covers the id 7, the run indicator 0xFF and the four extra bytes set in
    // SetUp.
    EXPECT_EQ(transact({7, 0x11}), with_crc({7, 0x11, 6, 7, 0xFF, '0', '0', '0', '6'}));
}

TEST_F(ModbusRtu, Exceptions) {
    struct {
        const char* what;
        Bytes request;
        std::uint8_t code;
    } const cases[] = {
        {"unknown function", {7, 0x2B, 0x0E, 0x01, 0x00}, 0x01},
        {"read/write: byte count not twice the write count", {7, 0x17, 0, 0, 0, 1, 0, 0, 0, 1, 4, 0, 0, 0, 0}, 0x03},
        {"read/write: write of 122 registers", {7, 0x17, 0, 0, 0, 1, 0, 0, 0, 0x7A, 0xF4}, 0x03},
        {"read/write: read past the callback's end", {7, 0x17, 0, 0x3F, 0, 2, 0, 0, 0, 1, 2, 0xAA, 0xAA}, 0x02},
        {"read/write: write past the callback's end", {7, 0x17, 0, 0, 0, 1, 0, 0x40, 0, 1, 2, 0xAA, 0xAA}, 0x02},
        {"coils", {7, 0x01, 0x00, 0x00, 0x00, 0x01}, 0x02},
        {"discrete inputs", {7, 0x02, 0x00, 0x00, 0x00, 0x01}, 0x02},
        {"write coil", {7, 0x05, 0x00, 0x00, 0xFF, 0x00}, 0x02},
        {"register the callback refuses", {7, 0x03, 0x00, 0x40, 0x00, 0x01}, 0x02},
        {"range past the callback's end", {7, 0x04, 0x00, 0x3F, 0x00, 0x02}, 0x02},
        {"range past the 16-bit space", {7, 0x03, 0xFF, 0xFF, 0x00, 0x01}, 0x02},
        {"read of 0 registers", {7, 0x03, 0x00, 0x00, 0x00, 0x00}, 0x03},
        {"read of 126 registers", {7, 0x04, 0x00, 0x00, 0x00, 0x7E}, 0x03},
        {"read with a short body", {7, 0x03, 0x00, 0x00, 0x00}, 0x03},
        {"byte count not twice the count", {7, 0x10, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01}, 0x03},
        {"byte count beyond the frame", {7, 0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00}, 0x03},
        {"write of 124 registers", {7, 0x10, 0x00, 0x00, 0x00, 0x7C, 0xF8}, 0x03},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transact(c.request), with_crc({7, static_cast<std::uint8_t>(c.request[1] | 0x80), c.code})) << c.what;
    }
    EXPECT_EQ(g_holding[0], 1);  // nothing was written by a refused request
}

// A broadcast is carried out but never answered, since all slaves would talk at once. A frame for
// slave 8 has neither effect nor answer.
TEST_F(ModbusRtu, BroadcastActsWithoutAnswerAndOtherSlavesAreIgnored) {
    EXPECT_TRUE(transact({0, 0x06, 0x00, 0x00, 0x12, 0x34}).empty());
    EXPECT_EQ(g_holding[0], 0x1234);
    EXPECT_TRUE(transact({0, 0x2B}).empty());  // not even an exception
    EXPECT_TRUE(transact({8, 0x06, 0x00, 0x00, 0x55, 0x55}).empty());
    EXPECT_EQ(g_holding[0], 0x1234);
    EXPECT_TRUE(transact({8, 0x11}).empty());
}

TEST_F(ModbusRtu, FrameTiming) {
    const Bytes read = with_crc({7, 0x03, 0x00, 0x00, 0x00, 0x01});
    const Bytes answer = with_crc({7, 0x03, 2, 0x00, 0x01});
    const std::uint64_t t35 = 80 * 50000ull;  // 4.0 ms at 9600 baud

    // Not yet ended: 3 characters of silence; then the rest of 3.5 ends it.
    feed(read);
    EXPECT_TRUE(poll_after(3 * kChar).empty());
    // The silence counts from the last byte and not from the last poll, so only the rest is added.
    // At exactly 4.0 ms the frame already counts as ended.
    EXPECT_EQ(poll_after(t35 - 3 * kChar), answer);

    // A silence of 1.5 characters inside the frame drops it; 1.4 does not.
    feed(read, 2, kChar * 3 / 2 + 1000);
    EXPECT_TRUE(poll_after(t35).empty());
    feed(read, 2, kChar * 14 / 10);
    EXPECT_EQ(poll_after(t35), answer);

    // A frame that follows after 3.5 characters is a frame of its own, even unpolled.
    feed(read);
    g_now += t35;
    feed(read);
    Bytes two = answer;
    two.insert(two.end(), answer.begin(), answer.end());
    EXPECT_EQ(poll_after(t35), two);  // the first, taken when the second began, then the second

    // A bad CRC and a runt are dropped silently and counted.
    std::uint32_t dropped = mb_dropped_frames();
    Bytes bad = read;
    bad.back() ^= 1;
    feed(bad);
    EXPECT_TRUE(poll_after(t35).empty());
    feed({7, 0x03});
    EXPECT_TRUE(poll_after(t35).empty());
    EXPECT_EQ(mb_dropped_frames(), dropped + 2);
}

// A byte on port 1 must not reach a stack that was set up on port 2, and a disabled stack refuses
// to poll.
TEST_F(ModbusRtu, ReceivingNeedsEnabledStackAndItsPort) {
    feed(with_crc({7, 0x03, 0x00, 0x00, 0x00, 0x01}), -1, 0, 1);  // the other port
    EXPECT_TRUE(poll_after(5 * kChar).empty());
    ASSERT_EQ(mb_disable(), MB_ENOERR);
    feed(with_crc({7, 0x03, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(mb_poll(), MB_EILLSTATE);
    // Enabled again in the middle of someone's traffic: that frame's tail is not a frame.
    ASSERT_EQ(mb_enable(), MB_ENOERR);
    // No quiet time has passed since enabling, so even this complete and correct frame is
    // discarded. The silence after it makes the next request acceptable.
    feed(with_crc({7, 0x03, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_TRUE(poll_after(5 * kChar).empty());
    EXPECT_EQ(transact({7, 0x03, 0x00, 0x00, 0x00, 0x01}), with_crc({7, 0x03, 2, 0x00, 0x01}));
}

TEST_F(ModbusRtu, OverlongFrameIsDropped) {
    // An RTU frame has at most 256 bytes, so 300 must overrun the receiver. The following request
    // shows that it recovers after the next silence.
    Bytes big(300, 0x07);
    feed(big);
    EXPECT_TRUE(poll_after(5 * kChar).empty());
    EXPECT_EQ(transact({7, 0x03, 0x00, 0x00, 0x00, 0x01}), with_crc({7, 0x03, 2, 0x00, 0x01}));
}

}  // namespace
