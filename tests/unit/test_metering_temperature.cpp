// Pulse tables (generalized-products equation and LPG factors), temperature reading and
// average, temperature texts and line 3, addend selection and publication.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "metering_fixture.h"
#include "metering_lpg_tables.h"
#include "panel_model.h"
#include "qspi_converter.h"

namespace {

using metering_test::configure_meter;
using metering_test::FirmwareRun;
using metering_test::set_text;

// Each test starts from the state that configure_meter sets up and then changes the firmware
// globals it needs. Table entries and display lines are copied by length, so neither helper relies
// on a terminating 0.
struct TemperatureFixture : ::testing::Test {
    void SetUp() override { configure_meter(); }
    static std::string entry(int band, int i) { return std::string(pulse_table[band][i], ADDEND_DIGITS); }
    static std::string line3() { return std::string(vram3, LCD_LINE_CHARS); }
};

// An index counts steps from -40: 0.25 C each with units 'L', 0.5 F each with 'G'. Index 220 is
// therefore +15.0 C and index 200 is +60 F, where the correction is 1 and the entry is 1 / K. For
// K 100, density 820 and index 280 the factor 0.9867 gives 0.009867, hence "0009867".
struct TableCase {
    char units;
    int density;
    const char* kfactor;
    int index;
    const char* digits;  // VCF / K printed "%8.6f" without its point
};

// Expected digits computed separately from the published equation (Table 54B / 24B
// coefficients), exp(-alpha dT (1 + 0.8 alpha dT)) / K.
const TableCase kTableCases[] = {
    {'L', 653, "001.0000", 0, "1079296"},   {'L', 653, "015.0000", 400, "0062137"},
    {'L', 700, "001.0000", 100, "1039494"}, {'L', 770, "100.0000", 300, "0009768"},
    {'L', 771, "001.0000", 0, "1061672"},   {'L', 787, "002.5000", 400, "0382436"},
    {'L', 788, "001.0000", 160, "1014298"}, {'L', 820, "100.0000", 220, "0010000"},
    {'L', 820, "100.0000", 280, "0009867"}, {'L', 838, "001.0000", 0, "1045850"},
    {'L', 839, "001.0000", 400, "0961571"}, {'L', 900, "012.3456", 50, "0083627"},
    {'L', 1000, "001.0000", 350, "0977985"}, {'L', 1075, "001.0000", 0, "1033407"},
    {'L', 1075, "007.0000", 400, "0138879"}, {'G', 653, "001.0000", 0, "1080073"},
    {'G', 700, "001.0000", 360, "0939793"}, {'G', 770, "001.0000", 100, "1031732"},
    {'G', 771, "001.0000", 100, "1031505"}, {'G', 788, "001.0000", 300, "0973318"},
    {'G', 789, "001.0000", 300, "0973271"}, {'G', 839, "001.0000", 0, "1046197"},
    {'G', 840, "001.0000", 0, "1046151"},   {'G', 900, "003.0000", 250, "0329753"},
    {'G', 1075, "001.0000", 360, "0972498"}, {'G', 820, "001.0000", 200, "1000000"},
};

// The table is built from units, sg and k0factor as they stand at the call, so all three must be
// set before each build.
TEST_F(TemperatureFixture, PulseTablesFollowTheGeneralizedProductsEquation) {
    for (const TableCase& c : kTableCases) {
        SCOPED_TRACE(std::string(1, c.units) + " density " + std::to_string(c.density) + " K " + c.kfactor +
                     " index " + std::to_string(c.index));
        units = c.units;
        char d[5];
        // The density text needs four digits with leading zeros, so 653 becomes "0653"; d holds
        // them and the terminator.
        std::snprintf(d, sizeof d, "%04d", c.density);
        set_text(sg, d);
        // Exactly the eight characters of a text such as "001.0000" are copied; whatever follows
        // them in k0factor stays as it was.
        std::memcpy(k0factor, c.kfactor, 8);
        build_pulse_table('0');
        EXPECT_EQ(entry(0, c.index), c.digits);
    }
}

// Entry 0, at -40, stands for the density in use, because the correction there depends on density.
// A density held at its limit must give the same digits as the limit itself.
TEST_F(TemperatureFixture, DensityOutsideItsRangeWarnsAndUsesTheNearestLimit) {
    struct Case {
        char units;
        const char* sg_text;
        const char* limit;
        const char* warning;
    };
    const Case cases[] = {
        {'L', "0600", "0653", "WARNING: CHECK DENSITY! "},
        {'L', "1200", "1075", "WARNING: CHECK DENSITY! "},
        {'G', "0100", "0653", "WARNING: CHECK SG!      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sg_text);
        units = c.units;
        // The reference is built and copied before the density under test is set, because both
        // builds write the same table.
        set_text(sg, c.limit);
        build_pulse_table('0');
        std::string at_limit = entry(0, 0);
        set_text(sg, c.sg_text);
        lcd_put_text(2, "                        ");
        FirmwareRun run;
        // This build runs inside FirmwareRun because the warning holds the firmware in delays;
        // run.elapsed then tells how much simulated time they took.
        run.run([] { build_pulse_table('0'); });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(entry(0, 0), at_limit);
        EXPECT_EQ(std::string(vram2, LCD_LINE_CHARS), c.warning);
        EXPECT_GE(run.elapsed, 850 * sim::kMillisecond);  // four long delays
    }
}

TEST_F(TemperatureFixture, NoDensityMeansNoCorrectionAndNoWarning) {
    units = 'L';
    set_text(sg, "0000");
    lcd_put_text(2, "                        ");
    FirmwareRun run;
    run.run([] { build_pulse_table('0'); });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(std::string(vram2, LCD_LINE_CHARS), "                        ");
    EXPECT_LT(run.elapsed, 10 * sim::kMillisecond);
}

TEST_F(TemperatureFixture, KfactorOutsideTheTableRangeWarnsAndUsesOne) {
    std::memcpy(k0factor, "000.5000", 8);
    FirmwareRun run;
    run.run([] { build_pulse_table('0'); });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(std::string(vram2, LCD_LINE_CHARS), "WARNING: CHECK K-FACTOR!");
    // At the base temperature the correction is 1, so the entry is 1 / K alone. A K-factor of 0.5
    // would give "2000000"; "1000000" shows that 1 was used.
    EXPECT_EQ(entry(0, PULSE_TABLE_BASE_LITRES), "1000000");
}

// The columns fit (sg_lpg - 500) / 5 held within 0 to 20: "525" gives 5, "450" gives 0 and "999"
// gives 20. A row is two pulse table steps, 0.5 C or 1 F, so row 110 is +15.0 C in litres.
struct LpgCase {
    char units;
    const char* sg_lpg_text;
    int column;
    int row;
};

TEST_F(TemperatureFixture, LpgTablesByDensityColumnWithMeansBetweenRows) {
    const LpgCase cases[] = {
        {'L', "525", 5, 110},  // 15.0 C: factor 1.000
        {'L', "500", 0, 0},    {'L', "600", 20, 140}, {'L', "450", 0, 200},
        {'L', "999", 20, 80},  // validation lets 999 through: held at the last column
        {'G', "550", 10, 140}, {'G', "999", 20, 180}, {'G', "000", 0, 100},
    };
    lpg_flag = 'Y';
    std::memcpy(k0factor, "001.0000", 8);
    for (const LpgCase& c : cases) {
        SCOPED_TRACE(std::string(1, c.units) + " sg_lpg " + c.sg_lpg_text + " row " + std::to_string(c.row));
        units = c.units;
        set_text(sg_lpg, c.sg_lpg_text);
        build_pulse_table('0');
        const float(*table)[LPG_COLUMNS] = c.units == 'L' ? lpg_table54 : lpg_table24;
        char expected[16];
        std::snprintf(expected, sizeof expected, "%8.6f", static_cast<double>(table[c.row][c.column]));
        // Table row r lands at entry 2r. Joining the first character to the text after the point
        // turns "1.000000" into "1000000", the form the pulse table keeps.
        EXPECT_EQ(entry(0, 2 * c.row), std::string(1, expected[0]) + (expected + 2));
        EXPECT_EQ(c.units == 'L' ? column_table54 : column_table24, c.column);
        // The odd entry 2r - 1 holds the mean of rows r - 1 and r, so entry 219 lies between rows
        // 109 and 110. Row 0 has no row before it.
        if (c.row > 0) {
            std::snprintf(expected, sizeof expected, "%8.6f",
                          (static_cast<double>(table[c.row - 1][c.column]) + table[c.row][c.column]) / 2.0);
            EXPECT_EQ(entry(0, 2 * c.row - 1), std::string(1, expected[0]) + (expected + 2));
        }
    }
    // The cases above take their expected digits from the LPG tables themselves; the two fixed
    // values here also pin what those tables contain.
    units = 'L';
    set_text(sg_lpg, "525");
    build_pulse_table('0');
    EXPECT_EQ(entry(0, PULSE_TABLE_BASE_LITRES), "1000000");
    EXPECT_EQ(entry(0, 0), "1129000");  // -40.0 C, 0.525: 1.129
}

TEST_F(TemperatureFixture, TemperatureTextTable) {
    // The index counts tenths of a degree above -40.0, so 301 is -40.0 + 30.1 = -9.9. The texts
    // are six characters wide, which leaves room for only one decimal from +100.0 up.
    const struct {
        int index;
        const char* text;
    } cases[] = {
        {0, "-40.00"}, {301, "- 9.90"}, {395, "- 0.50"}, {400, "+ 0.00"}, {550, "+15.00"},
        {1399, "+99.90"}, {1400, "+100.0"}, {1800, "+140.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(temp_text_table[c.index].data(), 6), c.text);
}

// Raw converter readings for a temperature index (the conversion's integer arithmetic).
constexpr std::uint32_t kRaw15C = 622 + 3513;     // index 220, 55.0 tenths above -40: +15.0 C
constexpr std::uint32_t kRaw100F = 622 + 4967;    // gallons index 280, +100.0 F
constexpr std::uint32_t kRawTopF = 622 + 6403;    // gallons index 360, tenths 1804

// Feeds the same reading repeatedly. It takes 64 samples to complete an average, so a smaller
// number leaves temp_index as it was.
void feed_raw(std::uint32_t raw, int samples) {
    for (int i = 0; i < samples; ++i) temperature_add_sample(raw);
}

// For a reading, line3 stops before the degree sign, and the test adds sign, unit and padding. The
// failure text is given at its full width.
struct DisplayCase {
    char units;
    std::uint32_t raw;
    std::uint32_t index;
    const char* line3;
};

TEST_F(TemperatureFixture, LineThreeShowsTheAveragedTemperatureOrTheProbeFailure) {
    const std::string deg(1, static_cast<char>(0xDF));
    const DisplayCase cases[] = {
        {'L', kRaw15C, 220, "PRODUCT TEMP: +15.0"},
        {'L', 622, 0, "PRODUCT TEMP: -40.0"},
        {'G', kRaw100F, 280, "PRODUCT TEMP: +100.0"},
        {'G', kRawTopF, 360, "PRODUCT TEMP: +140.0"},  // held at the last text entry
        {'L', 600, 1345118, "TEMP. PROBE FAILURE     "},  // below -40: the index wraps
        {'L', 0x3FFF, 987, "TEMP. PROBE FAILURE     "},
    };
    temp_compens = 1;
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(std::string(1, c.units) + " raw " + std::to_string(c.raw));
        units = c.units;
        // Count and sums are cleared together, so the 64 samples of this case make exactly one
        // average with nothing left over from the case before.
        temp_sample_count = 0;
        temp_sum_index = 0;
        temp_sum_tenths = 0;
        feed_raw(c.raw, 64);
        EXPECT_EQ(temp_index, c.index);
        std::string expected = c.line3;
        if (expected.rfind("PRODUCT", 0) == 0) {
            expected += deg + (c.units == 'L' ? "C" : "F");
            expected.resize(LCD_LINE_CHARS, ' ');
        }
        EXPECT_EQ(line3(), expected);
    }
}

TEST_F(TemperatureFixture, SixtyFourSamplesMakeOneAverage) {
    units = 'L';
    // The 7 is a marker that must survive 63 samples. The last sample is -40 and adds 0, so the
    // average is 13860 / 64 = 216.56, cut to 216.
    temp_index = 7;
    feed_raw(kRaw15C, 63);
    EXPECT_EQ(temp_index, 7u);
    feed_raw(622, 1);
    EXPECT_EQ(temp_index, (220u * 63u) / 64u);  // 216: the sums are averaged once
    EXPECT_EQ(temp_sample_count, 0u);
}

TEST_F(TemperatureFixture, LineThreeIsLeftAloneWithoutCorrection) {
    temp_compens = 0;
    lcd_put_text(3, "unchanged               ");
    feed_raw(kRaw15C, 64);
    EXPECT_EQ(line3(), "unchanged               ");
}

// The simulator's converter answers the probe's temperature: the firmware's reading
// gives back the table index and the tenths of that temperature, in both units; an open
// probe and temperatures outside the converter's span read as a failed probe.
TEST_F(TemperatureFixture, TheConverterAnswersTheProbesTemperature) {
    // tenths is divided by 2.5 for a litres index and by 5 for a gallons index. +15.0 C gives 550
    // and 220; 30.0 C in gallons is 86.0 F, which gives 1260 and 252.
    struct Case {
        char units;
        int tenths_c;
        std::uint32_t index;   // into the pulse tables
        std::uint32_t tenths;  // above -40.0 of the unit's scale
        const char* line3;
    };
    // The literals are split after \xDF because C is a hexadecimal digit and would otherwise be
    // read as part of the escape.
    const Case cases[] = {
        {'L', -400, 0, 0, "PRODUCT TEMP: -40.0\xDF" "C   "},
        {'L', 150, 220, 550, "PRODUCT TEMP: +15.0\xDF" "C   "},
        {'L', 300, 280, 700, "PRODUCT TEMP: +30.0\xDF" "C   "},
        {'L', 600, 400, 1000, "PRODUCT TEMP: +60.0\xDF" "C   "},
        {'L', -55, 138, 345, "PRODUCT TEMP: - 5.5\xDF" "C   "},
        {'L', 605, 402, 1005, "TEMP. PROBE FAILURE     "},
        {'L', -401, 0, 0, "TEMP. PROBE FAILURE     "},
        {'L', panel::kProbeFailed, 0, 0, "TEMP. PROBE FAILURE     "},
        {'G', 300, 252, 1260, nullptr},  // 86.0 F
        {'G', 150, 198, 990, nullptr},   // 59.0 F
    };
    temp_compens = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.units) + " " + std::to_string(c.tenths_c));
        units = c.units;
        temp_sum_index = temp_sum_tenths = temp_sample_count = 0;
        host::qspi_converter_answer(c.tenths_c);
        temperature_sample_64();
        // For a failed probe the index and tenths are not compared, so their values in those cases
        // carry no meaning.
        if (std::string(c.line3 ? c.line3 : "").find("FAILURE") != std::string::npos) {
            EXPECT_TRUE(temperature_probe_failed());
        } else {
            EXPECT_EQ(temp_index, c.index);
            EXPECT_EQ(c.units == 'L' ? temp_tenths_c : temp_tenths_f, c.tenths);
        }
        if (c.line3 != nullptr) {
            EXPECT_EQ(line3(), c.line3);
        }
    }
    EXPECT_EQ(reg16(__IPSBAR, REG_QMR), 0xE10D);
    EXPECT_EQ(reg16(__IPSBAR, REG_QWR), 0x1200);
}

TEST_F(TemperatureFixture, SetupPageShowsTheTemperatureOrTpFault) {
    temp_compens = 1;
    units = 'L';
    feed_raw(kRaw15C, 64);
    temp_index = 220;
    // The converter has not finished a transfer here: the page shows the average.
    temperature_page_line1();
    EXPECT_EQ(std::string(vram1, 7), std::string("+15.0") + static_cast<char>(0xDF) + "C");
    // Index 400, +60.0 C, is the last valid one in litres. Only temp_index changes here, so the
    // fault text follows from the index although the samples averaged +15.0.
    temp_index = 401;
    temperature_page_line1();
    EXPECT_EQ(std::string(vram1, 14), "tp.fault      ");
}

// gross is 1 / K and corrected is VCF / K. With compensation off or a failed probe the two are
// equal, so pulses still count, without correction.
struct AddendCase {
    std::uint8_t compens;
    std::uint32_t index;
    const char* gross;
    const char* corrected;
};

TEST_F(TemperatureFixture, AddendsByBandAndTemperature) {
    set_text(k0factor, "100.0000");
    build_all_pulse_tables();
    const AddendCase cases[] = {
        {1, 280, "0010000", "0009867"},  // 30.0 C
        {1, 220, "0010000", "0010000"},
        {1, 400, "0010000", "0009598"},  // 60.0 C
        {1, 401, "0010000", "0010000"},  // probe failed
        {0, 280, "0010000", "0010000"},
    };
    for (const AddendCase& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        temp_compens = c.compens;
        temp_index = c.index;
        select_addends();
        const AddendPair& a = addend_pairs[addend_index];
        EXPECT_EQ(std::string(a.gross, ADDEND_DIGITS), c.gross);
        EXPECT_EQ(std::string(a.corrected, ADDEND_DIGITS), c.corrected);
    }
    // Band A (K 15) in force.
    kf_band = 1;
    temp_index = 220;
    temp_compens = 1;
    select_addends();
    EXPECT_EQ(std::string(addend_pairs[addend_index].gross, ADDEND_DIGITS), "0066667");
}

// The confirmation survives 999 failed selections and falls with the 1000th. One selection with a
// valid index sets the count back to 0, so only failures in a row add up.
TEST_F(TemperatureFixture, AThousandFailedSelectionsClearTheCorrectionConfirmation) {
    temp_compens = 1;
    temp_index = 999999;
    temp_corr_active = 1;
    for (int i = 0; i < 999; ++i) select_addends();
    EXPECT_EQ(temp_corr_active, 1);
    select_addends();
    EXPECT_EQ(temp_corr_active, 0);
    EXPECT_EQ(probe_fail_count, 1000);
    temp_index = 220;
    select_addends();
    EXPECT_EQ(probe_fail_count, 0);
}

TEST_F(TemperatureFixture, NoAddendSelectionInSetupOrPresetEntry) {
    // Publishing moves addend_index to the other slot, so an unchanged index shows that nothing
    // was published in these modes.
    const std::uint8_t before = addend_index;
    for (eOperMode_t m : {OPERMODE_CONFIG, OPERMODE_BATCH}) {
        opermode = m;
        select_addends();
        EXPECT_EQ(addend_index, before);
    }
}

TEST_F(TemperatureFixture, APublishedPairIsWrittenAwayFromThePairInForce) {
    publish_addends("0010000", "0009867");
    const std::uint8_t in_force = addend_index;
    // This is a copy by value; a reference to the slot would always compare equal after the second
    // publication.
    const AddendPair before = addend_pairs[in_force];
    publish_addends("0066667", "0065789");
    // The new pair went into the other slot; the one in force was never touched before
    // the switch, so a pulse at any moment adds one whole pair.
    EXPECT_NE(addend_index, in_force);
    EXPECT_EQ(std::memcmp(&addend_pairs[in_force], &before, sizeof before), 0);
    EXPECT_EQ(std::string(addend_pairs[addend_index].gross, 7), "0066667");
    EXPECT_EQ(std::string(addend_pairs[addend_index].corrected, 7), "0065789");
    // One pending pulse adds the pair once, gross to qinram_base and corrected to qinram. Both
    // registers start at zero here, so they end up equal to the addends.
    pulse_pending = 1;
    register_pulse_update();
    EXPECT_EQ(std::string(qinram_base), "00000000066667");
    EXPECT_EQ(std::string(qinram), "00000000065789");
}

}  // namespace
