// The Modbus register map: where each variable lies, the byte order, the images' bounds,
// all-or-nothing writes, the pad bytes, the clock registers and the start values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "communication.h"
#include "communication_dip.h"
#include "delivery.h"
#include "keypad.h"
#include "main.h"
#include "metering.h"
#include "modbus_map.h"
#include "modbus_rtu.h"
#include "registers.h"
#include "tankscope.h"
#include "tankscope_radar.h"

namespace {

// Protocol address of the first register of a variable in a table starting at `base`;
// -1 when the table does not hold it.
template <class Entry>
long address_of(const Entry* table, long base, const void* var) {
    // A variable's address is base plus the register counts of all entries before it. An entry
    // with a null var but a non-zero count is a hole: it takes up addresses, and only null var
    // with count 0 ends the table. Searching for nullptr therefore finds the first hole.
    long index = 0;
    for (const Entry* e = table; e->var != nullptr || e->count != 0; ++e) {
        if (e->var == var) return base + index;
        index += e->count;
    }
    return -1;
}
// Gives the address one past the last register, with holes counted, so the last valid address is
// the result minus 1.
template <class Entry>
long end_of(const Entry* table, long base) {
    long index = 0;
    for (const Entry* e = table; e->var != nullptr || e->count != 0; ++e) index += e->count;
    return base + index;
}

// The callback takes register numbers that start at 1, hence address + 1. The buffer is filled
// with 0xEE so that bytes the callback leaves alone do not pass for zeros. Registers are put
// together high byte first.
std::vector<std::uint16_t> read_input(std::uint16_t address, std::uint16_t count, int* result = nullptr) {
    std::vector<std::uint8_t> buf(2 * count, 0xEE);
    int r = modbus_read_input(buf.data(), static_cast<std::uint16_t>(address + 1), count);
    if (result) *result = r;
    std::vector<std::uint16_t> regs;
    for (int i = 0; i < count; ++i) regs.push_back(static_cast<std::uint16_t>(buf[2 * i] << 8 | buf[2 * i + 1]));
    return regs;
}
std::vector<std::uint16_t> read_holding(std::uint16_t address, std::uint16_t count) {
    std::vector<std::uint8_t> buf(2 * count, 0xEE);
    // A refused read is reported here with its address, but the helper goes on and returns the
    // 0xEE filling, so the comparison in the caller fails as well.
    EXPECT_EQ(modbus_access_holding(buf.data(), static_cast<std::uint16_t>(address + 1), count, MB_REG_READ), MB_CB_DONE)
        << address;
    std::vector<std::uint16_t> regs;
    for (int i = 0; i < count; ++i) regs.push_back(static_cast<std::uint16_t>(buf[2 * i] << 8 | buf[2 * i + 1]));
    return regs;
}
// Splits each register high byte first, the reverse of read_holding, and returns the callback's
// result so that tests can also expect a refusal.
int write_holding(std::uint16_t address, const std::vector<std::uint16_t>& regs) {
    std::vector<std::uint8_t> buf;
    for (std::uint16_t r : regs) {
        buf.push_back(static_cast<std::uint8_t>(r >> 8));
        buf.push_back(static_cast<std::uint8_t>(r & 0xFF));
    }
    return modbus_access_holding(buf.data(), static_cast<std::uint16_t>(address + 1),
                                 static_cast<std::uint16_t>(regs.size()), MB_REG_WRITE);
}

using Regs = std::vector<std::uint16_t>;

// Addresses follow from the sizes of everything before a variable, so adding, removing or resizing
// one entry shifts all later ones. A float takes two registers: the 12000 registers from
// meas_true_level at 1254 to l5_state at 13254 have room for 6000 floats.
TEST(ModbusMap, InputRegistersLieAtTheirAddresses) {
    struct {
        const char* name;
        const void* var;
        long address;
    } const cases[] = {
        {"level_samples", level_samples, 0},          {"level_moving", level_moving, 300},
        {"pwr_int", pwr_int, 313},                    {"date_format", &date_format, 316},
        {"co_name_dip", co_name_dip, 317},            {"truck_ID", truck_ID, 325},
        {"com2_ack", &com2_ack, 336},                 {"level_substitute", level_substitute, 337},
        {"temp_drift_error_ext", temp_drift_error_ext, 397}, {"radar_tick_count", &radar_tick_count, 1117},
        {"level_mm", level_mm, 1119},                 {"radar_temp_avg", radar_temp_avg, 1179},
        {"meas_true_level_ptr", meas_true_level_ptr, 1239}, {"meas_true_level", meas_true_level, 1254},
        {"l5_state", l5_state, 13254},                {"empty_state", empty_state, 13262},
        {"volume15_text", volume15_text, 13270},
    };
    // A variable that is not in the table gives -1 and fails under its own name.
    for (const auto& c : cases) EXPECT_EQ(address_of(modbus_input_low, 0, c.var), c.address) << c.name;
    EXPECT_EQ(end_of(modbus_input_low, 0), 13315);
    EXPECT_EQ(address_of(modbus_input_high, 32000, meter_num), 32000);
    EXPECT_EQ(address_of(modbus_input_high, 32000, &opermode), 32003);
    EXPECT_EQ(address_of(modbus_input_high, 32000, preset), 32031);
    EXPECT_EQ(address_of(modbus_input_high, 32000, product_name_comp_mtr), 32056);
    EXPECT_EQ(address_of(modbus_input_high, 32000, &temp_corr_active), 32072);
    EXPECT_EQ(end_of(modbus_input_high, 32000), 32087);
}

TEST(ModbusMap, InputValuesInWireByteOrder) {
    // The five bytes include the terminator, which fills the high byte of the third register:
    // "00", "42", then 0 and the pad byte.
    std::memcpy(meter_num, "0042", 5);
    opermode = OPERMODE_STANDBY;
    EXPECT_EQ(read_input(308, 5), (Regs{0x3032, 0x2E30, 0x322E, 0x3939, 0x2000}));  // "02.02.99 " and 0
    EXPECT_EQ(read_input(32000, 3), (Regs{0x3030, 0x3432, 0x0000}));
    EXPECT_EQ(read_input(32003, 2), (Regs{0x5300, 0x0000}));
    EXPECT_EQ(read_input(32073, 2), (Regs{0x3936, 0x3030}));  // "9600"
    EXPECT_EQ(read_input(32086, 1), (Regs{0x6B32}));          // 'k' '2'
    // One-byte variables fill the high byte; the pad byte reads 0, whatever follows them.
    printer1_type = '8';
    baud1 = '5';
    EXPECT_EQ(read_input(331, 2), (Regs{0x3800, 0x3500}));
    reg8_write(__IPSBAR, REG_RESET_STATUS, 4);
    // The neighbouring byte is set to 0x77 to prove that it does not leak into the pad byte of the
    // one-byte status register. Both are set back to 0 afterwards, since later tests share these
    // registers.
    reg8_write(__IPSBAR, REG_RESET_STATUS + 1, 0x77);
    EXPECT_EQ(read_input(315, 1), (Regs{0x0400}));
    reg8_write(__IPSBAR, REG_RESET_STATUS, 0);
    reg8_write(__IPSBAR, REG_RESET_STATUS + 1, 0);
    // A float lies as its bytes, least significant first.
    level_samples[0][0] = 1.0f;  // 0x3F800000
    EXPECT_EQ(read_input(0, 2), (Regs{0x0000, 0x803F}));
    level_samples[0][0] = 0;
    // The volume texts follow each other as six characters each.
    std::memcpy(volume15_text[0], "123456", 7);
    // Seven bytes are copied with the terminator, but only six go out: 0x3536, the end of the
    // first text, is followed at once by 0x3635, the start of the second.
    std::memcpy(volume15_text[1], "654321", 7);
    EXPECT_EQ(read_input(13270, 6), (Regs{0x3132, 0x3334, 0x3536, 0x3635, 0x3433, 0x3231}));
    std::memset(volume15_text, 0, sizeof volume15_text);
}

// The input tables cover 0 to 13314 and 32000 to 32086. Some requests start outside; others, such
// as 13314 with 2 registers, start inside and run over the end. Both kinds must be refused.
TEST(ModbusMap, AddressesOutsideTheTablesAreRefusedWhole) {
    struct {
        std::uint16_t address, count;
    } const refused[] = {
        {13315, 1}, {13314, 2}, {20000, 1}, {31999, 1}, {31998, 2}, {32087, 1}, {32080, 10}, {63999, 1}, {65534, 1},
    };
    for (const auto& c : refused) {
        int result = -1;
        read_input(c.address, c.count, &result);
        EXPECT_EQ(result, MB_CB_NOREG) << c.address << "+" << c.count;
    }
    int result = -1;
    // 13305 + 10 = 13315 ends exactly at the table's end, so this request is still accepted.
    read_input(13305, 10, &result);
    EXPECT_EQ(result, MB_CB_DONE);
}

TEST(ModbusMap, HoldingImagesAreExactlyTheirVariables) {
    // The NV image starts with k0factor; the calibration image with meas_true_level.
    EXPECT_EQ(address_of(modbus_holding_low, 0, k0factor), 0);
    EXPECT_EQ(address_of(modbus_holding_high, 32000, meas_true_level), 32000);
    const long nv_end = address_of(modbus_holding_low, 0, nullptr);  // the hole after the image
    // This also rules out -1, the result when the table has no hole; the cases below rely on
    // nv_end - 1 being a valid address.
    ASSERT_GT(nv_end, 0);
    const long cal_end = end_of(modbus_holding_high, 32000);
    ASSERT_GT(cal_end, 32000 + 12000);
    ASSERT_LE(cal_end, 63999);

    std::vector<std::uint8_t> buf(2 * 4);
    // The cases sit on both sides of each border. 30999 and 31007 enclose the seven clock
    // registers 31000 to 31006, and the cases at nv_end - 1 and cal_end - 1 begin on a valid
    // register and end on an invalid one.
    struct {
        long address;
        std::uint16_t count;
    } const refused[] = {
        {nv_end, 1}, {nv_end - 1, 2}, {30999, 1}, {31007, 1}, {31999, 1}, {cal_end, 1}, {cal_end - 1, 2}, {63999, 1},
    };
    for (const auto& c : refused) {
        for (int mode : {MB_REG_READ, MB_REG_WRITE}) {
            EXPECT_EQ(modbus_access_holding(buf.data(), static_cast<std::uint16_t>(c.address + 1), c.count, mode), MB_CB_NOREG)
                << c.address << "+" << c.count << " mode " << mode;
        }
    }
}

// The first of the two registers is valid and the second is not. The range must be checked before
// anything is stored, otherwise 0x1234 would already be in the last register when the refusal
// comes.
TEST(ModbusMap, AWriteStraddlingAnImageEndChangesNothing) {
    const long nv_end = address_of(modbus_holding_low, 0, nullptr);
    const Regs before = read_holding(static_cast<std::uint16_t>(nv_end - 1), 1);
    EXPECT_EQ(write_holding(static_cast<std::uint16_t>(nv_end - 1), {0x1234, 0x5678}), MB_CB_NOREG);
    EXPECT_EQ(read_holding(static_cast<std::uint16_t>(nv_end - 1), 1), before);

    const long cal_end = end_of(modbus_holding_high, 32000);
    const Regs cal_before = read_holding(static_cast<std::uint16_t>(cal_end - 1), 1);
    EXPECT_EQ(write_holding(static_cast<std::uint16_t>(cal_end - 1), {0x1234, 0x5678}), MB_CB_NOREG);
    EXPECT_EQ(read_holding(static_cast<std::uint16_t>(cal_end - 1), 1), cal_before);
}

TEST(ModbusMap, HoldingWritesReachTheVariablesAndSkipPadBytes) {
    const long p = address_of(modbus_holding_low, 0, preset);
    ASSERT_GE(p, 0);
    // Ten bytes are the nine digits and the terminator, which fill five registers.
    std::memcpy(preset, "000000000", 10);
    // "123456789" and its 0 byte, then the pad byte (written as 0x55, ignored).
    ASSERT_EQ(write_holding(static_cast<std::uint16_t>(p), {0x3132, 0x3334, 0x3536, 0x3738, 0x3900}), MB_CB_DONE);
    EXPECT_STREQ(preset, "123456789");

    const long t = address_of(modbus_holding_low, 0, &printer1_type);
    ASSERT_EQ(address_of(modbus_holding_low, 0, &printer2_type), t + 1);
    printer1_type = '1';
    printer2_type = '9';
    // Each one-byte variable has a register of its own. 0x38 is '8' for printer1_type; 0x55 falls
    // on the pad byte and must not reach printer2_type, which lies in the next register. Reading
    // back gives 0x3800, so the 0x55 is not kept either.
    ASSERT_EQ(write_holding(static_cast<std::uint16_t>(t), {0x3855}), MB_CB_DONE);
    EXPECT_EQ(printer1_type, '8');
    EXPECT_EQ(printer2_type, '9');
    EXPECT_EQ(read_holding(static_cast<std::uint16_t>(t), 2), (Regs{0x3800, 0x3900}));

    const long m = address_of(modbus_holding_high, 32000, meas_true_level);
    meas_true_level[0][0][0] = 0;
    // 1.0f is 0x3F800000; its bytes, least significant first, are 00 00 80 3F and travel as 0x0000
    // and 0x803F. A master has to reorder them to get the number.
    ASSERT_EQ(write_holding(static_cast<std::uint16_t>(m), {0x0000, 0x803F}), MB_CB_DONE);
    EXPECT_EQ(meas_true_level[0][0][0], 1.0f);
    meas_true_level[0][0][0] = 0;

    // Any mode but read and write does nothing.
    std::uint8_t buf[2] = {0x39, 0x39};
    // The callback answers that it is done, yet the '9' in buf must not arrive: printer1_type
    // keeps the '8' from above.
    EXPECT_EQ(modbus_access_holding(buf, static_cast<std::uint16_t>(t + 1), 1, 2), MB_CB_DONE);
    EXPECT_EQ(printer1_type, '8');
    printer1_type = '2';
}

TEST(ModbusMap, ClockRegistersPairEachRegisterWithTheNext) {
    // Register 31000 + n holds clock byte 6 - n in its high half and byte 7 - n in its low half.
    // 31000 gives bytes 6 and 7, 0x2620, and 31006 gives bytes 0 and 1, 0x5934.
    const std::uint8_t rtc[8] = {0x59, 0x34, 0x12, 0x05, 0x18, 0x12, 0x26, 0x20};
    std::memcpy(__RTCBAR, rtc, 8);
    EXPECT_EQ(read_holding(31000, 7), (Regs{0x2620, 0x1226, 0x1812, 0x0518, 0x1205, 0x3412, 0x5934}));
    // A whole write in address order leaves each clock register its own high byte.
    ASSERT_EQ(write_holding(31000, {0x2720, 0x0127, 0x0201, 0x0602, 0x0806, 0x3008, 0x4530}), MB_CB_DONE);
    const std::uint8_t want[8] = {0x45, 0x30, 0x08, 0x06, 0x02, 0x01, 0x27, 0x20};
    EXPECT_EQ(std::memcmp(__RTCBAR, want, 8), 0);
    std::memset(__RTCBAR, 0, 8);
}

TEST(ModbusStart, SlaveAddressPortAndBaudRate) {
    // The cases fit the last two digits of the meter number plus 1: "0007" gives 8 and "1299"
    // gives 100. Address 0 is the Modbus broadcast address, so "0000" has to become 1.
    EXPECT_EQ(modbus_address_of("0007"), 8);
    EXPECT_EQ(modbus_address_of("1299"), 100);
    EXPECT_EQ(modbus_address_of("0000"), 1);
    EXPECT_EQ(modbus_address_of("12-5"), 1);  // made unreadable over Modbus
    EXPECT_EQ(modbus_baud_of('7'), 19200u);
    EXPECT_EQ(modbus_baud_of('X'), 9600u);

    // Type '8' on printer 1 selects port 1 with baud1; the other types here lead to port 2 with
    // baud2. units is the 3.5 character silence in steps of 50 us: at 11 bits per character, 38.5
    // / 9600 s is 4.01 ms, or 80 steps. At 57600 baud the fixed 1.75 ms applies, which is 35
    // steps.
    struct {
        char type1, baud1, baud2;
        std::uint8_t port;
        std::uint32_t baud;
        std::uint16_t units;
    } const cases[] = {
        {'8', '5', '1', 1, 57600, 35},
        {'1', '5', '1', 2, 9600, 80},
        {'8', '4', '1', 1, 1200, 641},
        {'9', '1', 0x7F, 2, 9600, 80},  // a baud code written over Modbus counts as 9600
    };
    // The port settings are globals shared with other tests, so they are saved here and put back
    // at the end.
    const char saved[3] = {printer1_type, baud1, baud2};
    std::memcpy(meter_num, "0007", 5);
    for (const auto& c : cases) {
        printer1_type = c.type1;
        baud1 = c.baud1;
        baud2 = c.baud2;
        modbus_start();  // again and again, as each exit from the setup menu does
        EXPECT_EQ(mb_state(), MB_STATE_ENABLED);
        EXPECT_EQ(mb_port(), c.port);
        EXPECT_EQ(mb_baud(), c.baud);
        EXPECT_EQ(mb_t35_units(), c.units);
        EXPECT_EQ(mb_slave_address(), 8);
    }
    mb_reset();
    printer1_type = saved[0];
    baud1 = saved[1];
    baud2 = saved[2];
}

}  // namespace

// ---- values written over Modbus, used where the meter reads them ----

#include <cstdio>

#include "runner.h"
#include "script.h"
#include "sim_clock.h"
#include "simulator.h"

namespace {

// ASSERT_TRUE leaves only this helper. After a line that does not parse the caller goes on with
// its next line, and the test is marked as failed.
void run_line(host::Runner& runner, const std::string& line) {
    std::optional<host::ParseError> err;
    auto cmd = host::parse_line(line, 1, err);
    ASSERT_TRUE(cmd) << line;
    runner.execute(*cmd);
}

// Every register of the NV image written with one byte pattern, in requests of 123.
void fill_nv_image(std::uint8_t pattern) {
    // The image ends at the first hole, so the clock registers are not touched. A write request
    // can carry at most 123 registers; the last one is cut to what remains, because a request
    // running past the image would be refused whole.
    const long end = address_of(modbus_holding_low, 0, nullptr);
    std::vector<std::uint8_t> buf(2 * 123, pattern);
    for (long a = 0; a < end; a += 123) {
        std::uint16_t n = static_cast<std::uint16_t>(std::min<long>(123, end - a));
        ASSERT_EQ(modbus_access_holding(buf.data(), static_cast<std::uint16_t>(a + 1), n, MB_REG_WRITE), MB_CB_DONE);
    }
}

TEST(ModbusWrites, AnyBytesInTheNvImageLeaveTheMeterRunning) {
    // 0x00 makes every text empty, 0xFF and 0x7F are no printable characters, and 0x3A is the
    // character just after '9', which catches digit handling that checks only the lower bound.
    for (std::uint8_t pattern : {0xFF, 0x00, 0x7F, 0x3A}) {
        host::Options o;
        o.headless = true;
        o.state_file = ZRK_TEST_DATA "/fixtures/aust.bin";
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        // Each pattern gets a new simulator started from the same state file.
        host::Simulator sim(o);
        ASSERT_TRUE(sim.ok());
        std::FILE* sink = std::tmpfile();
        host::Runner runner(sim.engine(), sim.panel(), sink);
        sim.start();
        runner.advance(15 * sim::kSecond);
        // The meter must have reached its normal screen before the image is overwritten, otherwise
        // the key presses below would test something else.
        ASSERT_NE(runner.screen_lines()[0].find(" L"), std::string::npos);  // the meter screen
        fill_nv_image(pattern);
        printer1_type = '2';  // so that the ticket prints, with every other value garbled
        // The standby screens, the totals and their ticket, the preset entry, the menu.
        for (const char* line : {"wait 2s", "press UP", "wait 1s", "press RESET", "wait 15s", "press RIGHT",
                                 "wait 1s", "press OK", "wait 2s", "press CAL", "wait 2s", "press HOME", "wait 2s"}) {
            run_line(runner, line);
        }
        // The main loop counts its passes. If the count still moves after all the screens were
        // visited, the firmware is not stuck in a loop or a wait.
        std::uint32_t passes = main_loop_passes;
        runner.advance(20 * sim::kMillisecond);
        EXPECT_NE(main_loop_passes, passes) << "pattern " << int{pattern};
        runner.shutdown();
        std::fclose(sink);
    }
}

// The calibration image written with one byte pattern while the dipping system runs.
void fill_calibration_image(std::uint8_t pattern) {
    // The calibration image is more than 12000 registers long, so filling it takes about a hundred
    // requests. They go straight to the callback, and no simulated time is advanced between them.
    const long end = end_of(modbus_holding_high, 32000);
    std::vector<std::uint8_t> buf(2 * 123, pattern);
    for (long a = 32000; a < end; a += 123) {
        std::uint16_t n = static_cast<std::uint16_t>(std::min<long>(123, end - a));
        ASSERT_EQ(modbus_access_holding(buf.data(), static_cast<std::uint16_t>(a + 1), n, MB_REG_WRITE), MB_CB_DONE);
    }
}

TEST(ModbusWrites, AnyBytesInTheCalibrationImageLeaveTheDippingSystemRunning) {
    // Here the patterns also act as floats: four bytes of 0xFF are a NaN, four of 0x7F a huge
    // finite number near 3.4e38, and four of 0x3A a small fraction.
    for (std::uint8_t pattern : {0xFF, 0x7F, 0x00, 0x3A}) {
        host::Options o;
        o.headless = true;
        o.state_file = ZRK_TEST_DATA "/fixtures/tankscope.bin";
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        host::Simulator sim(o);
        ASSERT_TRUE(sim.ok());
        std::FILE* sink = std::tmpfile();
        host::Runner runner(sim.engine(), sim.panel(), sink);
        sim.start();
        for (const char* line : {"until 5 ~ \"DIP  BAT\" within 20s", "hold HOME+OK", "wait 200ms", "release",
                                 "until 5 ~ \"MTR  CMP\" within 30s"}) {
            run_line(runner, line);
        }
        ASSERT_NE(runner.screen_lines()[4].find("MTR  CMP"), std::string::npos);
        fill_calibration_image(pattern);
        // Readings, the compartment key, a print, and back to the meter.
        for (const char* line : {"wait 5s", "hold RIGHT", "wait 200ms", "release", "wait 5s", "hold RESET",
                                 "wait 200ms", "release", "wait 10s", "hold HOME", "wait 200ms", "release", "wait 10s"}) {
            run_line(runner, line);
        }
        std::uint32_t passes = main_loop_passes;
        runner.advance(3 * sim::kSecond);
        EXPECT_NE(main_loop_passes, passes) << "pattern " << int{pattern};
        // The runner was given sink for its output, so it is shut down before the file is closed.
        runner.shutdown();
        std::fclose(sink);
    }
}

}  // namespace
