// K-factors: flow-rate elements, band selection, breakpoint upkeep, typed-value checks,
// storing and autocalibration, start-up checks and product records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "metering_fixture.h"

namespace {

using metering_test::configure_meter;
using metering_test::FirmwareRun;
using metering_test::set_text;

const std::string kError = "   error      ";
const std::string kWait = "    wait      ";

struct KfactorFixture : ::testing::Test {
    void SetUp() override { configure_meter(); }

    static std::string line1_value() { return std::string(vram1, 8); }
    static std::string fr(int band) { return std::string(fr_elemK0AH[band], 5); }
    static std::string entry(int band, int i) { return std::string(pulse_table[band][i], ADDEND_DIGITS); }
    static void type_line1(const char* text14) { lcd_put_text(1, text14); }

    // A record is 22 bytes without a terminator: the range code, 8 characters of K-factor, 5 of
    // density and 8 of name. The name therefore starts at offset 14.
    static void set_record(int i, const char* text22) { std::memcpy(K01K12_table[i], text22, 22); }
    static std::string record(int i) { return std::string(reinterpret_cast<const char*>(K01K12_table[i]), 22); }
};

// The element is 60 / K in thousandths, written as five digits: K 015.0000 gives 4.000, hence
// "04000".
struct ElementCase {
    std::uint8_t range;
    const char* kfactor;
    const char* element;
};

// A K-factor of zero must give a zero element instead of a division by zero. At the other end,
// 9999.999 in range 1 still leaves 0.006, so the last digit is not lost.
TEST_F(KfactorFixture, FlowRateElementIsSixtyOverK) {
    const ElementCase cases[] = {
        {0, "015.0000", "04000"}, {0, "100.0000", "00600"}, {0, "001.0000", "60000"}, {0, "999.9999", "00060"},
        {0, "007.0000", "08571"}, {0, "000.0000", "00000"}, {1, "1500.000", "00040"}, {1, "9999.999", "00006"},
    };
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.kfactor);
        // The range must be set before the element is built, because it fixes where the point
        // stands: three digits before it in range 0 and four in range 1.
        k_factor_range = static_cast<char>(c.range);
        std::memcpy(k0factor, c.kfactor, 8);
        build_fr_element('0');
        EXPECT_EQ(fr(0), c.element);
    }
}

// A breakpoint is the highest rate of its band, so 100 is still band A and 101 is already B. Rates
// above the last breakpoint fall back to the base K-factor. The zero in third place ends the list,
// so upkeep clears the 300 behind it and leaves 8 - 2 = 6 free bands.
TEST_F(KfactorFixture, BandSelectionAtTheBreakpoints) {
    set_text(flow_rate_ah[0], "00100");
    set_text(flow_rate_ah[1], "00200");
    set_text(flow_rate_ah[2], "00000");
    set_text(flow_rate_ah[3], "00300");
    set_text(kAHfactor[0], "100.0000");
    set_text(kAHfactor[1], "102.0000");
    breakpoints_upkeep();
    build_all_pulse_tables();
    ASSERT_EQ(nlin_free_bands, 6);
    EXPECT_EQ(std::string(flow_rate_ah[3], 5), "00000");

    const struct {
        std::uint32_t rate;
        std::uint8_t band;
        const char* element;
    } cases[] = {
        {0, 1, "00600"},   {100, 1, "00600"}, {101, 2, "00594"}, {150, 2, "00594"},  // B: mean of 100 and 102
        {200, 2, "00594"}, {201, 0, "04000"}, {250, 0, "04000"}, {99999, 0, "04000"},
    };
    // Band A uses its own K, 60 / 100 = 0.600. Band B uses the mean of A and B, 60 / 101 = 0.594,
    // and band 0 uses the base K of 15, which gives 4.000.
    for (const auto& c : cases) {
        SCOPED_TRACE("flow rate " + std::to_string(c.rate));
        flow_rate = c.rate;
        select_kf_band();
        EXPECT_EQ(kf_band, c.band);
        EXPECT_EQ(std::string(fr_element, 5), c.element);
    }

    // With the first breakpoint at zero the whole curve is off, so a rate of 50, which was in band
    // A before, now selects the base K-factor.
    set_text(flow_rate_ah[0], "00000");
    breakpoints_upkeep();
    flow_rate = 50;
    select_kf_band();
    EXPECT_EQ(kf_band, 0);
}

struct UpkeepCase {
    std::vector<const char*> entries;
    std::vector<const char*> expected;
    std::uint8_t free_bands;
    int corrections;
    char error;
};

TEST_F(KfactorFixture, BreakpointUpkeepRepairsOrdersAndCounts) {
    // An entry below its predecessor is raised to it: 300, 200, 100, 400 becomes 300, 300, 300,
    // 400 with two corrections. A zero ends the list and clears what follows without a message. A
    // character that is no digit clears the list and reports 'a'.
    const UpkeepCase cases[] = {
        {{"00200", "00100"}, {"00200", "00200", "00000"}, 6, 1, 0},
        {{"00100", "00200", "00000", "00300"}, {"00100", "00200", "00000", "00000"}, 6, 0, 0},
        {{"00000", "00100", "00200"}, {"00000", "00000", "00000"}, 8, 0, 0},
        {{"00A00", "00100"}, {"00000", "00000"}, 8, 0, 'a'},
        {{"00300", "00200", "00100", "00400"}, {"00300", "00300", "00300", "00400", "00000"}, 4, 2, 0},
        {{"00001", "00002", "00003", "00004", "00005", "00006", "00007", "00008"},
         {"00001", "00002", "00003", "00004", "00005", "00006", "00007", "00008"}, 0, 0, 0},
    };
    for (const UpkeepCase& c : cases) {
        SCOPED_TRACE(std::string("first entry ") + c.entries[0]);
        // The cases list fewer than eight entries in general, so all breakpoints are zeroed first.
        // Otherwise values from the case before would lengthen the list and change the free count.
        for (auto& f : flow_rate_ah) std::memcpy(f, "00000", 5);
        for (std::size_t i = 0; i < c.entries.size(); ++i) std::memcpy(flow_rate_ah[i], c.entries[i], 5);
        data_err = 0;
        lcd_blank_all();
        FirmwareRun run;
        run.run([] { breakpoints_upkeep(); });
        ASSERT_TRUE(run.finished);
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(std::string(flow_rate_ah[i], 5), c.expected[i]);
        EXPECT_EQ(nlin_free_bands, c.free_bands);
        EXPECT_EQ(data_err, c.error);
        EXPECT_EQ(run.saw_line1("correctn      "), c.corrections > 0);
        // Each correction holds its message for one second.
        EXPECT_GE(run.elapsed, static_cast<sim::SimTime>(c.corrections) * 950 * sim::kMillisecond);
        // The extra millisecond gives the cases without corrections a bound above zero: they must
        // finish without any message delay. Two corrections must take between 1900 and 2201 ms.
        EXPECT_LT(run.elapsed, static_cast<sim::SimTime>(c.corrections) * 1100 * sim::kMillisecond + sim::kMillisecond);
    }
}

struct TypedCase {
    std::uint8_t range;
    char band;
    const char* band_below;  // K-factor of the band below (for 'B'..'H')
    const char* typed;
    const char* stored;
    int errors;
};

TEST_F(KfactorFixture, TypedKfactorIsCheckedAgainstTheRangeAndTheBandBelow) {
    // A band may differ from the band below by 0.25 percent. Below 100.0000 lies an upper limit of
    // 100.2500, and a value that is too low is replaced by 99.7501, one last digit above 99.75.
    // The base K-factor has no neighbour, so a value outside its range is replaced by the default,
    // 015.0000 or 1500.000.
    const TypedCase cases[] = {
        {0, '0', nullptr, "101.0000", "101.0000", 0},
        {0, '0', nullptr, "000.9999", "015.0000", 1},
        {0, '0', nullptr, "999.9999", "999.9999", 0},
        {0, 'B', "100.0000", "101.0000", "100.2500", 1},
        {0, 'B', "100.0000", "099.0000", "099.7501", 1},
        {0, 'B', "100.0000", "100.2000", "100.2000", 0},
        {0, 'B', "001.0010", "000.5000", "001.0000", 2},  // the lower limit is clamped to 1.0
        {0, 'H', "999.9000", "999.9999", "999.9999", 0},  // the upper limit is clamped to 999.9999
        {1, '0', nullptr, "0999.000", "1500.000", 1},
        {1, 'C', "2000.000", "2010.000", "2005.000", 1},
        {1, 'C', "2000.000", "1990.000", "1995.001", 1},
        {1, 'C', "1001.000", "1000.000", "1000.000", 0},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(std::string("band ") + c.band + " typed " + c.typed);
        k_factor_range = static_cast<char>(c.range);
        const int b = kf_band_index(c.band);
        // Band B has index 2 and its lower neighbour A is kAHfactor[0], hence the offset of two.
        // The neighbour has to be in place before the check runs, since the limits are computed
        // from it.
        if (c.band_below) std::memcpy(kAHfactor[b - 2], c.band_below, 8);
        type_line1("              ");
        std::memcpy(vram1, c.typed, 8);
        // The stray character right behind the value shows that the check also blanks the rest of
        // the entry field. It must be a space afterwards, even when the value is accepted.
        vram1[8] = 'X';
        FirmwareRun run;
        run.run([&] { validate_kfactor_entry(c.band); });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(line1_value(), c.stored);
        EXPECT_EQ(vram1[8], ' ');
        EXPECT_EQ(run.saw_line1(kError), c.errors > 0);
        EXPECT_GE(run.elapsed, static_cast<sim::SimTime>(c.errors) * 950 * sim::kMillisecond);
        EXPECT_LT(run.elapsed, static_cast<sim::SimTime>(c.errors) * 1100 * sim::kMillisecond + sim::kMillisecond);
    }
}

// Bands B to H take the mean of their own K and the one below, so a change of one band also
// affects the next. Storing A copies its value to every band, which makes all these means equal
// again.
TEST_F(KfactorFixture, StoringBandAFlattensTheCurveAndBandCRebuildsCAndD) {
    FirmwareRun run;
    run.run([] {
        type_line1("020.0000      ");
        store_kfactor('A');
    });
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.saw_line1(kWait));
    for (auto& k : kAHfactor) EXPECT_EQ(std::string(k, 8), "020.0000");
    for (int b = 1; b < 9; ++b) {
        EXPECT_EQ(fr(b), "03000");
        // A table entry for one litre-step at K 20 is 1 / 20 = 0.050000, held as seven digits in
        // millionths. The base table at K 30 gives 0.033333 in the same way.
        EXPECT_EQ(entry(b, PULSE_TABLE_BASE_LITRES), "0050000");
    }
    EXPECT_EQ(fr(0), "04000");  // the base K-factor is not touched

    // The mean of 20.0000 and 20.0400 is 20.0200, and 60 / 20.02 = 2.997. C and D share that mean,
    // while E is the mean of two unchanged values and stays at 3.000.
    run.run([] {
        type_line1("020.0400      ");
        store_kfactor('C');
    });
    EXPECT_EQ(std::string(kAHfactor[2], 8), "020.0400");
    EXPECT_EQ(fr(3), "02997");  // C: mean of B 20.0000 and C 20.0400
    EXPECT_EQ(fr(4), "02997");  // D: mean of C 20.0400 and D 20.0000
    EXPECT_EQ(fr(5), "03000");

    run.run([] {
        type_line1("030.0000      ");
        store_kfactor('0');
    });
    EXPECT_EQ(std::string(k0factor), "030.0000");
    EXPECT_EQ(fr(0), "02000");
    EXPECT_EQ(entry(0, PULSE_TABLE_BASE_LITRES), "0033333");
}

// The register holds eight digits of litres and six decimals, so "00001000000000" is 1000 litres.
// The typed text is the true volume that was measured.
struct AutocalCase {
    std::uint8_t range;
    const char* old_k;
    const char* corrected_register;
    const char* typed;  // line 1: a space, five digits, '.', one digit
    const char* new_k;
};

TEST_F(KfactorFixture, AutocalibrationScalesTheKfactorByIndicatedOverTrue) {
    // The new K is the old K times indicated over true: 100 x 1000 / 990 = 101.0101. The last case
    // gives 1515.1515, which is rounded to 1515.152. A true volume of zero cannot be divided by,
    // so the default of the range is stored instead.
    const AutocalCase cases[] = {
        {0, "100.0000", "00001000000000", " 00990.0      ", "101.0101"},
        {0, "015.0000", "00000100500000", " 00100.0      ", "015.0750"},
        {0, "100.0000", "00001000000000", " 00000.0      ", "015.0000"},  // no true volume
        {1, "1500.000", "00000200000000", " 00000.0      ", "1500.000"},
        {1, "1500.000", "00000200000000", " 00198.0      ", "1515.152"},
    };
    for (const AutocalCase& c : cases) {
        SCOPED_TRACE(std::string("old ") + c.old_k + " typed " + c.typed);
        k_factor_range = static_cast<char>(c.range);
        // Nine bytes are copied to include the terminator, because k0factor is read back below as
        // a C string.
        std::memcpy(k0factor, c.old_k, 9);
        set_text(qinram, c.corrected_register);
        type_line1(c.typed);
        FirmwareRun run;
        run.run([] { autocal_kfactor('0'); });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(std::string(k0factor), c.new_k);
        EXPECT_TRUE(run.saw_line1(kWait));
        EXPECT_GE(run.elapsed, 4 * sim::kSecond);  // the new K is shown for four seconds
    }
}

// A K-factor text is valid only in the range whose point position it has, so a switch replaces the
// base and all eight bands with the default of the new range. The elements follow at once: 60 /
// 1500 = 0.040.
TEST_F(KfactorFixture, RangeSwitchResetsEveryKfactor) {
    set_kfactor_range(1);
    EXPECT_EQ(k_factor_range, 1);
    EXPECT_EQ(std::string(k0factor), "1500.000");
    for (auto& k : kAHfactor) EXPECT_EQ(std::string(k, 8), "1500.000");
    for (int b = 0; b < 9; ++b) EXPECT_EQ(fr(b), "00040");
    set_kfactor_range(0);
    EXPECT_EQ(std::string(k0factor), "015.0000");
}

// One fault is planted in the base K-factor or in band D, and the code tells which part of which
// text failed.
struct StartupCase {
    std::uint8_t range;
    const char* k0;
    const char* band_d;
    char code;
    const char* k0_after;
    const char* band_d_after;
};

TEST_F(KfactorFixture, StartupCheckOfTheKfactors) {
    // Each range has separate codes for the digits before the point, the point and the decimals,
    // first for the base and then for the bands. A fault in band D leaves the base at 020.0000.
    // The characters '/' and ':' are the direct neighbours of '0' and '9' in ASCII, so they test
    // the edges of the digit check.
    const StartupCase cases[] = {
        {0, "015.0000", "015.0000", 0, "015.0000", "015.0000"},
        {0, "01A.0000", "015.0000", 'c', "015.0000", "015.0000"},
        {0, "0150000.", "015.0000", 'd', "015.0000", "015.0000"},
        {0, "015.00X0", "015.0000", 'e', "015.0000", "015.0000"},
        {0, "020.0000", "01-.0000", 'f', "020.0000", "015.0000"},
        {0, "020.0000", "015,0000", 'g', "020.0000", "015.0000"},
        {0, "020.0000", "015.000 ", 'h', "020.0000", "015.0000"},
        {1, "1X00.000", "1500.000", 'i', "1500.000", "1500.000"},
        {1, "15000.00", "1500.000", 'p', "1500.000", "1500.000"},
        {1, "1500.0X0", "1500.000", 'q', "1500.000", "1500.000"},
        {1, "2000.000", "15a0.000", 'r', "2000.000", "1500.000"},
        {1, "2000.000", "1500:000", 's', "2000.000", "1500.000"},
        {1, "2000.000", "1500.00/", 't', "2000.000", "1500.000"},
        {7, "015.0000", "015.0000", 'b', "015.0000", "015.0000"},
    };
    for (const StartupCase& c : cases) {
        SCOPED_TRACE(std::string("k0 ") + c.k0 + " band D " + c.band_d);
        // The check repairs what it finds, so every case needs a fresh meter, or the repair of one
        // case would hide the fault of the next.
        configure_meter();
        // The bands must already have the point position of the tested range. Otherwise their
        // format would raise a code of its own beside the planted one.
        for (auto& k : kAHfactor) std::memcpy(k, c.range == 1 ? "1500.000" : "015.0000", 8);
        k_factor_range = static_cast<char>(c.range);
        std::memcpy(k0factor, c.k0, 8);
        std::memcpy(kAHfactor[3], c.band_d, 8);
        data_err = 0;
        check_kfactors();
        EXPECT_EQ(data_err, c.code);
        EXPECT_EQ(std::string(k0factor), c.k0_after);
        EXPECT_EQ(std::string(kAHfactor[3], 8), c.band_d_after);
        EXPECT_EQ(k_factor_range_temp, k_factor_range);
        EXPECT_NE(fr(0), "00000");  // tables and elements are built
        EXPECT_NE(fr(4), "00000");
    }
}

struct RecordCase {
    const char* text;
    int code;
};

TEST_F(KfactorFixture, StartupCheckOfTheProductRecords) {
    // The code S puts the point after three digits and E after four. The name accepts capitals,
    // digits, blanks, '-' and '/', but no small letters. Any fault replaces the whole record with
    // the default, not just the bad field.
    const RecordCase cases[] = {
        {"S015.00000.820DIESEL  ", 0},   {"E1500.0000.750PETROL 2", 0},  {"X015.00000.820DIESEL  ", 'u'},
        {"S01A.00000.820DIESEL  ", 'v'}, {"S015,00000.820DIESEL  ", 'w'}, {"S015.00X00.820DIESEL  ", 'x'},
        {"E15X0.0000.820DIESEL  ", 'y'}, {"E15000.000.820DIESEL  ", 128}, {"E1500.00X0.820DIESEL  ", 129},
        {"S015.0000X.820DIESEL  ", 130}, {"S015.00000,820DIESEL  ", 131}, {"S015.00000.8X0DIESEL  ", 132},
        {"S015.00000.820Diesel  ", 133}, {"S015.00000.820A-/09 Z ", 0},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.text);
        configure_meter();
        set_record(4, c.text);
        data_err = 0;
        check_products();
        // The codes run past 127, so the cast keeps 128 to 133 from comparing as negative numbers
        // where char is signed.
        EXPECT_EQ(static_cast<std::uint8_t>(data_err), c.code);
        const std::string expected =
            c.code == 0 ? std::string(c.text) : std::string(reinterpret_cast<const char*>(PRODUCT_DEFAULT_RECORD), 22);
        EXPECT_EQ(record(4), expected);
        EXPECT_EQ(product_kf_range[4], expected[0]);
    }
}

TEST_F(KfactorFixture, StartupAppliesTheStoredProductOnlyForNonLpgWithAProductTable) {
    EXPECT_TRUE(product_table_empty());
    set_record(3, "S020.00000.750PETROL  ");
    EXPECT_FALSE(product_table_empty());
    // For LPG the table counts as empty whatever it holds, which is why the stored product 3
    // leaves the base K-factor alone until the flag goes back to 'N'.
    lpg_flag = 'Y';
    EXPECT_TRUE(product_table_empty());

    product_number_stored = 3;
    check_products();  // LPG: not applied
    EXPECT_EQ(std::string(k0factor), "015.0000");

    lpg_flag = 'N';
    check_products();
    EXPECT_EQ(std::string(k0factor), "020.0000");
    EXPECT_EQ(std::string(sg), "0750");
    EXPECT_EQ(temp_compens, 1);
    EXPECT_EQ(entry(0, PULSE_TABLE_BASE_LITRES), "0050000");

    // The records are numbered 0 to 11, so 12 is out of range and falls back to product 0.
    product_number_stored = 12;
    check_products();
    EXPECT_EQ(product_number_stored, 0);
}

// The table counts as empty when its twelve names add up to twelve blank names, whatever
// the bytes are: names of bytes high enough to carry, and the names past record 12.
TEST_F(KfactorFixture, ProductTableIsEmptyByTheSumOfItsNames) {
    struct Case {
        int record;
        const char* name8;
        bool empty;
    } const cases[] = {
        {11, "       X", false},
        {12, "DIESEL  ", true},               // not a product record
        {0, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false},
        {5, "\x21\x1F      ", true},          // 33 + 31: the sum of two blanks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        for (int i = 0; i < 20; ++i) std::memset(K01K12_table[i] + 14, ' ', 8);
        EXPECT_TRUE(product_table_empty());
        std::memcpy(K01K12_table[c.record] + 14, c.name8, 8);
        EXPECT_EQ(product_table_empty(), c.empty);
    }
    // All 96 name bytes at 0xFF add up to 24480, against 3072 for 96 blanks. This is the largest
    // sum the names can reach.
    for (int i = 0; i < 12; ++i) std::memset(K01K12_table[i] + 14, 0xFF, 8);
    EXPECT_FALSE(product_table_empty());
}

TEST_F(KfactorFixture, SelectingAProductWithoutDensitySwitchesCorrectionOff) {
    set_record(1, "S030.00000.000GAS OIL ");
    product_number_stored = 1;
    uncomp_vol = 'N';
    lcd_put_text(3, "PRODUCT TEMP: +15.0 C   ");
    FirmwareRun run;
    run.run([] { select_product(); });
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.saw_line1(kWait));
    EXPECT_EQ(std::string(k0factor), "030.0000");
    EXPECT_EQ(std::string(sg), "0000");
    EXPECT_EQ(temp_compens, 0);
    EXPECT_EQ(uncomp_vol, 'Y');
    EXPECT_EQ(std::string(vram3), std::string(24, ' '));
    EXPECT_EQ(fr(0), "02000");
}

TEST_F(KfactorFixture, ProductAutocalibrationUpdatesTheRecordAndTheBaseKfactor) {
    set_record(2, "S100.00000.820DIESEL  ");
    set_text(qinram, "00001000000000");
    type_line1(" 00990.0      ");
    FirmwareRun run;
    run.run([] { product_autocal(2); });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(record(2), "S101.01010.820DIESEL  ");
    EXPECT_EQ(std::string(k0factor), "101.0101");
    EXPECT_EQ(std::string(sg), "0820");

    // Without a true volume the product record keeps its K-factor and an error is shown. This
    // differs from autocal_kfactor, which stores the default in that case.
    set_record(5, "E1500.0000.820DIESEL  ");
    type_line1(" 00000.0      ");
    run.run([] { product_autocal(5); });
    EXPECT_EQ(record(5), "E1500.0000.820DIESEL  ");
    EXPECT_TRUE(run.saw_line1(kError));
}

// Only record 0 is tied to the base range. Record 3 changes its own code and default K-factor, and
// it keeps them when record 0 goes back to 'S'.
TEST_F(KfactorFixture, RangeCodeChangeOfRecordZeroFollowsIntoTheBaseRange) {
    product_range_change(0, 'E');
    EXPECT_EQ(record(0).substr(0, 9), "E1500.000");
    EXPECT_EQ(k_factor_range, 1);
    EXPECT_EQ(product_kf_range[0], 'E');
    product_range_change(3, 'E');
    product_range_change(0, 'S');
    EXPECT_EQ(k_factor_range, 0);
    EXPECT_EQ(record(3).substr(0, 9), "E1500.000");
}

// The density is stored without its point, as "0750" for 0.750, and for LPG as the three decimals
// alone. A commit of zero turns correction off and forces the uncorrected display flag to 'Y'.
TEST_F(KfactorFixture, DensityCommitsReDeriveTheCorrection) {
    FirmwareRun run;
    run.run([] {
        type_line1("   0.750      ");
        density_commit();
    });
    EXPECT_EQ(std::string(sg), "0750");
    EXPECT_EQ(temp_compens, 1);
    uncomp_vol = 'N';
    run.run([] {
        type_line1("   0.000      ");
        density_commit();
    });
    EXPECT_EQ(temp_compens, 0);
    EXPECT_EQ(uncomp_vol, 'Y');

    lpg_flag = 'Y';
    run.run([] {
        type_line1("   0.525      ");
        lpg_density_commit();
    });
    EXPECT_EQ(std::string(sg_lpg), "525");
    EXPECT_EQ(temp_compens, 1);
    EXPECT_EQ(column_table54, 5);
}

}  // namespace
