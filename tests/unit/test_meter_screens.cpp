// The meter screens' volume, totals, second-volume and preset lines at every resolution,
// and the display overflow flag the volume line raises.
#include <gtest/gtest.h>

#include <string>

#include "communication.h"
#include "metering_fixture.h"

namespace {

using metering_test::configure_meter;
using metering_test::set_text;

// The 14-digit register holds eight whole digits and six decimals, while the total ends in tenths.
// "00001234500000" is 1234.5, which resolution '2' shows as 0001234; '3' also turns the last whole
// digit into 0, so 12345678.9 reads 12345670.
struct ScreenCase {
    char resolution;
    const char* corrected;  // qinram
    const char* total;      // qtotal
    // Literals split after \xdf where a digit follows, since a hex escape would swallow that
    // digit.
    const char* volume_line;
    const char* totals_line;
    const char* line4;      // columns 12..23
    const char* preset_line5;  // columns 0..11 with the preset register in force
};

struct MeterScreens : ::testing::Test {
    void SetUp() override {
        configure_meter();
        temp_compens = 1;
        totals_request = totals_second = flow_screen_request = preset_screen_request = 0;
        relay1_lamp = relay2_lamp = 0;
        wrong_dir_flag = 0;
        canada_mode = 'N';
        prod_return = 'N';
        set_text(co_name, "VORLAN  ");
    }

    static std::string line(std::uint8_t n) { return std::string(lcd_line_buffer(n)).substr(0, n == 1 ? 14 : 24); }
};

TEST_F(MeterScreens, RegisterDigitsAtEveryResolution) {
    const ScreenCase cases[] = {
        {'1', "00000012300000", "012345678", "    \xdf   12.3 L", " T01234567.8 L", "   12.3 L   ", "B    12.3 L "},
        {'2', "00001234500000", "012345678", "    \xdf" "0001234 L", "   T01234567 L", "0001234 L   ", "B 0001234 L "},
        {'3', "12345678900000", "912345678", "    \xdf" "12345670L", "    T91234560L", "12345670 L  ", "B 12345670 L"},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(std::string("resolution ") + c.resolution);
        resolution = c.resolution;
        set_text(qinram, c.corrected);
        set_text(qinram_base, c.corrected);
        // The first nine digits are the whole part and the tenths, so 12.3 becomes "000000123".
        set_text(batchram, std::string(c.corrected).substr(0, 9).c_str());
        set_text(qtotal, c.total);
        totals_request = 0;
        preset_active = 1;
        batch_sign = ' ';
        compose_main_lines();
        EXPECT_EQ(line(1), c.volume_line);
        EXPECT_EQ(line(5).substr(0, 12), c.preset_line5);
        compose_line4();
        EXPECT_EQ(line(4).substr(12), c.line4);
        totals_request = 1;
        totals_second = 0;
        compose_main_lines();
        EXPECT_EQ(line(1), c.totals_line);
    }
}

TEST_F(MeterScreens, AVolumeOf90000SetsTheDisplayOverflowFlag) {
    // 89999.9, one tenth below the threshold, must leave the flag clear.
    set_text(qinram, "00089999900000");
    compose_main_lines();
    EXPECT_EQ(display_overflow, 0);
    set_text(qinram, "00090000000000");
    compose_main_lines();
    EXPECT_EQ(line(1).substr(5, 7), "90000.0");
    EXPECT_EQ(display_overflow, 1);
    // The flag is cleared here by the delivery reset, with no recomposing of the lines.
    registers_delivery_reset();
    EXPECT_EQ(display_overflow, 0);
}

}  // namespace
