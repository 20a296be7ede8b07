// Start-up validation of the parameters: each check's repair and fault code, the values
// kept at the edges of the valid sets, the order of the codes, the working values, the
// regional setups, the dipping checks and the product cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "communication.h"
#include "delivery.h"
#include "keypad.h"
#include "main.h"
#include "metering.h"
#include "state_file.h"
#include "tankscope.h"

using namespace std::string_literals;

namespace {

// Clears the live storage behind the record table in place, through each entry's data pointer and
// size. The fields under test are globals shared by the whole test program, so without this a
// value left by one test could reach the next.
void zero_all_records() {
    for (const panel::NvRecord& r : panel::nv_records()) std::memset(r.data, 0, r.size);
}

// Takes an explicit length instead of stopping at a zero byte. Many expectations include the
// terminator, and some fields are compared without one, so ordinary C string handling would either
// hide a wrong terminator or read on past the field.
std::string bytes_of(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

// Copies exactly the bytes of the string and adds no terminator. A value shorter than the field
// leaves the field's tail as the set-up stored it, and nothing checks the length, so a row must
// not hold more bytes than its field.
void put(void* field, const std::string& value) { std::memcpy(field, value.data(), value.size()); }

// A clean meter: the Australian setup, validated once.
struct MeterValidation : ::testing::Test {
    // Also called by hand inside the table loops, to give every row a fresh meter. In such a call
    // a failing ASSERT_EQ leaves only SetUp, so the failure is recorded but the loop goes on with
    // that row.
    void SetUp() override {
        zero_all_records();
        // Stores valid texts over the zeroed memory and sets data_err back to 0. The validation
        // that follows does not clear an old code, so the assertion below depends on this call
        // coming first.
        regional_setup(SETUP_AUST);
        mtr_nv_check_all();
        ASSERT_EQ(data_err, 0);
    }
    void TearDown() override { zero_all_records(); }
    // The unsigned cast matters for codes from 0x80 upwards, such as 0xA1: read through a signed
    // byte they would be negative and would not equal the expected value.
    static std::uint8_t code() { return static_cast<std::uint8_t>(data_err); }
};

// One damaged field with its expected outcome. The two strings may differ in length: the preset
// row writes nine bytes, "00000000A", but compares ten, so the terminator is checked too. Both use
// the s suffix, because a plain literal would be cut at an embedded \0.
struct BadValue {
    const char* name;
    void* field;
    std::string bad;
    std::string repaired;
    std::uint8_t code;
};

// The field expression is also turned into text, so a failure trace names the exact element, for
// example kAHfactor[3].
#define ROW(field, bad, repaired, code) {#field, &(field), bad, repaired, code}

// Where a field appears several times, the rows damage it in different places to reach its
// separate checks. In K01K12_table[5] a comma at offset 4 of the S form gives 0x77, while in the E
// form the point sits at offset 5 and a comma there gives 0x80. A fault anywhere in such a record
// replaces all 22 bytes, so the product name is blanked along with the number.
const std::vector<BadValue> kMeterRows = {
    ROW(remote_reset, "X"s, "Y"s, 0x28),
    ROW(pulseout_speed, "4"s, "1"s, 0x25),
    ROW(units, "l"s, "L"s, 0x29),
    ROW(co_name, "ABc&-/12\0"s, "VORLAN  \0"s, 0x15),
    ROW(co_name, "ABC&-/12X"s, "VORLAN  \0"s, 0x16),
    ROW(preset, "00000000A"s, "000000000\0"s, 0x02),
    ROW(mode_aust_av, "2"s, "0"s, 0x05),
    ROW(canada_mode, "y"s, "N"s, 0x06),
    ROW(lpg_flag, "n"s, "Y"s, 0x07),
    ROW(sg_lpg, "499"s, "000"s, 0x08),
    ROW(sg_lpg, "5A0"s, "000"s, 0x08),
    ROW(sg, "0652"s, "0000"s, 0x09),
    ROW(sg, "1076"s, "0000"s, 0x09),
    ROW(k_factor_range, "\x02"s, "\x00"s, 0x62),
    ROW(k0factor, "O15.0000"s, "015.0000"s, 0x63),
    ROW(k0factor, "01550000"s, "015.0000"s, 0x64),
    ROW(k0factor, "015.000X"s, "015.0000"s, 0x65),
    ROW(kAHfactor[3], "0A5.0000"s, "015.0000"s, 0x66),
    ROW(kAHfactor[3], "015-0000"s, "015.0000"s, 0x67),
    ROW(kAHfactor[7], "015.00 0"s, "015.0000"s, 0x68),
    ROW(K01K12_table[5], "X015.00000.000DERV    "s, "S015.00000.000        "s, 0x75),
    ROW(K01K12_table[5], "S01A.00000.000DERV    "s, "S015.00000.000        "s, 0x76),
    ROW(K01K12_table[5], "S015,00000.000DERV    "s, "S015.00000.000        "s, 0x77),
    ROW(K01K12_table[5], "S015.000A0.000DERV    "s, "S015.00000.000        "s, 0x78),
    ROW(K01K12_table[5], "E15O0.0000.000DERV    "s, "S015.00000.000        "s, 0x79),
    ROW(K01K12_table[5], "E1500,0000.000DERV    "s, "S015.00000.000        "s, 0x80),
    ROW(K01K12_table[5], "E1500.00A0.000DERV    "s, "S015.00000.000        "s, 0x81),
    ROW(K01K12_table[5], "S015.0000X.840DERV    "s, "S015.00000.000        "s, 0x82),
    ROW(K01K12_table[5], "S015.00000,840DERV    "s, "S015.00000.000        "s, 0x83),
    ROW(K01K12_table[5], "S015.00000.8A0DERV    "s, "S015.00000.000        "s, 0x84),
    ROW(K01K12_table[11], "S015.00000.840DeRV    "s, "S015.00000.000        "s, 0x85),
    ROW(qinram_nv, "0000000000000A"s, "00000000000000\0"s, 0x11),
    ROW(qinram_base_nv, "X0000000000000"s, "00000000000000\0"s, 0x12),
    ROW(qtotal_nv, "00000000:"s, "000000000\0"s, 0x13),
    ROW(uncomp_vol, "X"s, "Y"s, 0x10),
    ROW(meter_num, "12A4\0"s, "0000\0"s, 0x17),
    ROW(meter_num, "1234X"s, "0000\0"s, 0x18),
    ROW(deliv_num_dip, "12345X"s, "000000\0"s, 0x19),
    ROW(false_start_num, "0A"s, "00\0"s, 0x20),
    ROW(dir_rot, "B"s, "A"s, 0x23),
    ROW(pulser_type1, "X"s, "T"s, 0x24),
    ROW(front_sg_lpg, "X"s, "N"s, 0x33),
    ROW(front_clk, "y"s, "N"s, 0x34),
    ROW(front_bat, "\0"s, "Y"s, 0x35),
    ROW(reset_timout, "0A0"s, "000\0"s, 0x27),
    ROW(printout_delay, "A0"s, "00\0"s, 0x38),
    ROW(blow_tim, "0 "s, "00\0"s, 0x39),
    ROW(resolution, "4"s, "1"s, 0x30),
    ROW(prod_ret_enbl, "X"s, "N"s, 0x31),
    ROW(nopulse_tim, "1-0"s, "000\0"s, 0x36),
    ROW(over_sht, "\xff\xff\xff"s, "000\0"s, 0x37),
    ROW(baud1, "8"s, "1"s, 0x40),
    ROW(baud2, "0"s, "1"s, 0x41),
    ROW(printer1_type, "0"s, "2"s, 0x42),
    ROW(printer2_type, "A"s, "9"s, 0x43),
    ROW(duplicate_flag, "X"s, "N"s, 0x46),
    ROW(com1_ack, "X"s, "N"s, 0x44),
    ROW(com2_ack, "X"s, "N"s, 0x45),
    ROW(index_com1, "X"s, "Y"s, 0x47),
    ROW(index_com2, "X"s, "Y"s, 0x48),
    ROW(multi_copy_com1, "4"s, "1"s, 0x49),
    ROW(multi_copy_com2, "0"s, "1"s, 0x50),
    ROW(special_docket_com1, "3"s, "N"s, 0x51),
    ROW(special_docket_com2, "Y"s, "N"s, 0x52),
    ROW(data_block_com1, "C"s, "B"s, 0x53),
    ROW(data_block_com2, "a"s, "B"s, 0x54),
    ROW(lines_num_com1, "A0"s, "00\0"s, 0x55),
    ROW(lines_num_com2, "0A"s, "00\0"s, 0x56),
    ROW(neg_ack_flag_com1, "X"s, "Y"s, 0x57),
    ROW(neg_ack_flag_com2, "X"s, "Y"s, 0x58),
    ROW(flow_rate_ah[2], "0010A"s, "00000"s, 0x61),
    ROW(ramp_up, "00A"s, "000\0"s, 0x86),
    ROW(ramp_dwn, "A00"s, "000\0"s, 0x87),
    ROW(flow_rate_start, "0000A"s, "00000\0"s, 0x88),
    ROW(flow_rate_max, "A0000"s, "00000\0"s, 0x89),
    ROW(flow_rate_stop, "00 00"s, "00000\0"s, 0x90),
    ROW(date_format, "4"s, "1"s, 0x91),
    ROW(emulation_com1, "X"s, "N"s, 0x59),
    ROW(emulation_com2, "X"s, "N"s, 0x60),
    ROW(permanent_solenoid_flag, "X"s, "N"s, 0x92),
    ROW(remote_solenoid_flag, "X"s, "N"s, 0x93),
    ROW(false_start_enable, "X"s, "Y"s, 0x21),
    ROW(product_name_comp_mtr[4], "\x0c"s, "\x00"s, 0x94),
    ROW(dip_timeout, "00A"s, "000\0"s, 0x26),
    // Digits followed by a byte that is not 0: each field has its own code.
    ROW(preset, "000001000X"s, "000000000\0"s, 0xA1),
    ROW(batchram_nv, "000000500\x01"s, "000000000\0"s, 0xA2),
    ROW(sg_lpg, "508\xff"s, "000\0"s, 0xA3),
    ROW(sg, "0820 "s, "0000\0"s, 0xA4),
    ROW(qinram_nv, "000000123000000"s, "00000000000000\0"s, 0xA5),
    ROW(qinram_base_nv, "00000012300000\n"s, "00000000000000\0"s, 0xA6),
    ROW(qtotal_nv, "0001234560"s, "000000000\0"s, 0xA7),
    ROW(false_start_num, "12X"s, "00\0"s, 0xA8),
    ROW(reset_timout, "1200"s, "000\0"s, 0xA9),
    ROW(printout_delay, "05\x7f"s, "00\0"s, 0xB1),
    ROW(blow_tim, "101"s, "00\0"s, 0xB2),
    ROW(nopulse_tim, "060 "s, "000\0"s, 0xB3),
    ROW(over_sht, "0020"s, "000\0"s, 0xB4),
    ROW(lines_num_com1, "051"s, "00\0"s, 0xB5),
    ROW(lines_num_com2, "05\x80"s, "00\0"s, 0xB6),
    ROW(ramp_up, "010A"s, "000\0"s, 0xB7),
    ROW(ramp_dwn, "0051"s, "000\0"s, 0xB8),
    ROW(flow_rate_start, "001000"s, "00000\0"s, 0xB9),
    ROW(flow_rate_max, "09000."s, "00000\0"s, 0xC1),
    ROW(flow_rate_stop, "00100\x01"s, "00000\0"s, 0xC2),
    ROW(dip_timeout, "0300"s, "000\0"s, 0xC3),
    // Repaired without a code.
    ROW(product_number_stored, "\x0c"s, "\x00"s, 0x00),
    ROW(product_number_stored, "\xff"s, "\x00"s, 0x00),
};

// The set-up is repeated for each row because a repair can change other settings and a code stays
// in data_err until something overwrites it. Without the repeat, a row that expects code 0 would
// see the code of the row before it.
TEST_F(MeterValidation, EachBadValueBecomesItsDefaultWithItsCode) {
    for (const BadValue& row : kMeterRows) {
        SCOPED_TRACE(std::string(row.name) + " = \"" + row.bad + "\"");
        SetUp();
        put(row.field, row.bad);
        mtr_nv_check_all();
        // The compared length is that of the repaired text, not of the bad one, so bytes the row
        // never wrote can be checked as well.
        EXPECT_EQ(bytes_of(row.field, row.repaired.size()), row.repaired);
        EXPECT_EQ(code(), row.code);
    }
}

// A value that must survive validation unchanged. It needs no separate expected text or code,
// since the result has to equal the input and the code has to stay 0.
struct GoodValue {
    const char* name;
    void* field;
    std::string value;
};

#define KEEP(field, value) {#field, &(field), value}

// Several entries are the direct neighbours of rejected values in the table above: sg keeps 0653
// and 1075 where 0652 and 1076 are repaired, and a product index keeps 11 where 12 becomes 0. Zero
// densities lie outside those ranges yet are accepted. The preset begins with three zeros because
// at resolution '1' the same pass clears those digits, and a larger number would not come back
// unchanged.
const std::vector<GoodValue> kMeterEdges = {
    KEEP(co_name, "ABC&-/12\0"s),   KEEP(co_name, "        \0"s),  KEEP(sg, "0653"s),
    KEEP(sg, "1075"s),              KEEP(sg, "0000"s),             KEEP(sg_lpg, "500"s),
    KEEP(sg_lpg, "999"s),           KEEP(sg_lpg, "000"s),          KEEP(meter_num, "9999\0"s),
    KEEP(preset, "000999999"s),     KEEP(k0factor, "999.9999"s),   KEEP(kAHfactor[0], "000.0001"s),
    KEEP(product_name_comp_mtr[14], "\x0b"s),                      KEEP(product_number_stored, "\x0b"s),
    KEEP(K01K12_table[3], "E9999.9999.999-/09AZ  "s),              KEEP(K01K12_table[0], "S999.99991.075 PRODUCT"s),
    KEEP(special_docket_com1, "2"s), KEEP(pulser_type1, "S"s),     KEEP(baud1, "7"s),
    KEEP(printer1_type, "1"s),      KEEP(flow_rate_ah[0], "99999"s), KEEP(dip_timeout, "999"s),
};

// Together with the bad-value test this pins the limits from both sides: moving a limit by one
// step in either direction makes one of the two tests fail.
TEST_F(MeterValidation, ValuesAtTheEdgesOfTheirValidSetsStay) {
    for (const GoodValue& row : kMeterEdges) {
        SCOPED_TRACE(std::string(row.name) + " = \"" + row.value + "\"");
        SetUp();
        put(row.field, row.value);
        mtr_nv_check_all();
        EXPECT_EQ(bytes_of(row.field, row.value.size()), row.value);
        EXPECT_EQ(code(), 0);
    }
}

TEST_F(MeterValidation, TheExtendedRangeHasItsOwnFormsDefaultsAndCodes) {
    // Range 1 expects four digits, a point and three digits, such as 1500.000, where the standard
    // range has 015.0000. The factors have to be rewritten together with the range, or the
    // standard texts left by SetUp would be repaired in the first pass.
    k_factor_range = 1;
    std::memcpy(k0factor, "1500.000", 8);
    for (auto& k : kAHfactor) std::memcpy(k, "9999.999", 8);
    mtr_nv_check_all();
    EXPECT_EQ(code(), 0);
    // Validation also refreshes the working copy of the range, which is a separate variable from
    // the stored setting.
    EXPECT_EQ(k_factor_range_temp, 1);

    std::memcpy(k0factor, "015.0000", 8);  // the standard form is wrong in the extended range
    // The fourth character is the letter O, not a zero. Both factors are faulty in this pass, and
    // 0x72 is what remains because the kAHfactor check runs after the one for k0factor and
    // overwrites its code.
    std::memcpy(kAHfactor[2], "150O.000", 8);
    mtr_nv_check_all();
    EXPECT_EQ(bytes_of(k0factor, 8), "1500.000");
    EXPECT_EQ(bytes_of(kAHfactor[2], 8), "1500.000");
    EXPECT_EQ(code(), 0x72);
    struct Case {
        const char* text;
        std::uint8_t code;
    };
    // The three texts break the digits before the point, the point itself and the digits after it,
    // in that order. SetUp cannot be used between them, since regional_setup puts k_factor_range
    // back to 0. Clearing data_err is enough, because the previous pass has already repaired the
    // factor.
    for (const Case& c : {Case{"15A0.000", 0x69}, Case{"1500-000", 0x70}, Case{"1500.0A0", 0x71}}) {
        SCOPED_TRACE(c.text);
        std::memcpy(k0factor, c.text, 8);
        data_err = 0;
        mtr_nv_check_all();
        EXPECT_EQ(code(), c.code);
    }
    // The same separation for the table factors. The remaining code of this group, 0x72 for the
    // leading digits, was reached above with kAHfactor[2].
    for (const Case& c : {Case{"1500,000", 0x73}, Case{"1500.00*", 0x74}}) {
        SCOPED_TRACE(c.text);
        std::memcpy(kAHfactor[6], c.text, 8);
        data_err = 0;
        mtr_nv_check_all();
        EXPECT_EQ(code(), c.code);
    }
}

TEST_F(MeterValidation, RepairsThatTouchAPartnerField) {
    // The preset countdown and its sign are cleared together.
    std::memcpy(batchram_nv, "00001234A", 9);
    // A valid sign is stored next to the damaged digits, so its change to a blank can come only
    // from the repair of the countdown.
    batch_sign_nv = '-';
    mtr_nv_check_all();
    EXPECT_EQ(bytes_of(batchram_nv, 10), "000000000\0"s);
    EXPECT_EQ(batch_sign_nv, ' ');
    EXPECT_EQ(code(), 0x03);

    // The reverse case: the digits are good but '+' is not an accepted sign. The countdown is
    // cleared as well, so a number is never left with a sign that had to be guessed. The separate
    // code 0x04 tells this case from bad digits, 0x03.
    std::memcpy(batchram_nv, "000001234", 9);
    batch_sign_nv = '+';
    mtr_nv_check_all();
    EXPECT_EQ(bytes_of(batchram_nv, 9), "000000000");
    EXPECT_EQ(batch_sign_nv, ' ');
    EXPECT_EQ(code(), 0x04);

    // The total at the last reset falls back to the total itself.
    std::memcpy(qtotal_nv, "000123456", 9);
    std::memcpy(qtotal_nv_old, "0001234X6", 9);
    mtr_nv_check_all();
    EXPECT_EQ(bytes_of(qtotal_nv_old, 9), "000123456");
    EXPECT_EQ(code(), 0x14);
    // Its digits are good but the byte after them is not the terminator.
    std::memcpy(qtotal_nv_old, "0001000007", 10);
    mtr_nv_check_all();
    EXPECT_EQ(bytes_of(qtotal_nv_old, 10), "000123456\0"s);
    EXPECT_EQ(code(), 0x14);

    // A bad product-return flag switches the function off as well.
    prod_ret_enbl = 'Y';
    prod_return = 'x';
    mtr_nv_check_all();
    EXPECT_EQ(prod_ret_enbl, 'N');
    EXPECT_EQ(prod_return, 'N');
    EXPECT_EQ(code(), 0x32);
}

// These rules settle conflicts between settings that are each valid alone, which is why the code
// must stay 0 although a value changes.
TEST_F(MeterValidation, ForcingRulesApplyWithoutACode) {
    // The lambdas capture nothing, so they convert to plain function pointers. They can still
    // reach the settings because those are globals. The result is returned as one character, which
    // suits the flags tested here.
    struct Case {
        const char* what;
        void (*arrange)();
        char (*result)();
        char expected;
    };
    // Some cases change a setting and others show the same setting kept once its condition holds,
    // so a rule that always forced the value would fail too. The first case stores a density on
    // purpose: without one, uncomp_vol would be forced to 'Y' for lack of temperature correction
    // and the gross volume rule would not be tested.
    const Case cases[] = {
        {"gross volume primary prints the uncompensated volume",
         [] { mode_aust_av = '1', uncomp_vol = 'N', std::memcpy(sg, "0840", 4); }, [] { return uncomp_vol; }, 'Y'},
        {"product return needs the function", [] { prod_ret_enbl = 'N', prod_return = 'Y'; },
         [] { return prod_return; }, 'N'},
        {"printer 6 prints indexed", [] { printer1_type = '6', index_com1 = 'N'; }, [] { return index_com1; }, 'Y'},
        {"printer 6 on COM2 too", [] { printer2_type = '6', index_com2 = 'N'; }, [] { return index_com2; }, 'Y'},
        {"copies only on printers 3 to 5", [] { printer1_type = '2', multi_copy_com1 = '3'; },
         [] { return multi_copy_com1; }, '1'},
        {"copies kept on printer 4", [] { printer2_type = '4', multi_copy_com2 = '3'; },
         [] { return multi_copy_com2; }, '3'},
        {"special docket needs printer 1 or 2", [] { printer1_type = '3', special_docket_com1 = '1'; },
         [] { return special_docket_com1; }, 'N'},
        {"special docket needs the indexed form", [] { index_com2 = 'N', special_docket_com2 = '2'; },
         [] { return special_docket_com2; }, 'N'},
        {"special docket kept", [] { printer1_type = '2', index_com1 = 'Y', special_docket_com1 = '1'; },
         [] { return special_docket_com1; }, '1'},
        {"emulation needs LPG", [] { emulation_com1 = 'Y'; }, [] { return emulation_com1; }, 'N'},
        {"emulation kept in its configuration",
         [] { emulation_com2 = 'Y', lpg_flag = 'Y', std::memcpy(sg_lpg, "510", 3); }, [] { return emulation_com2; },
         'Y'},
        {"emulation needs litres",
         [] { emulation_com2 = 'Y', lpg_flag = 'Y', units = 'G'; }, [] { return emulation_com2; }, 'N'},
        {"emulation needs DD/MM/YY",
         [] { emulation_com1 = 'Y', lpg_flag = 'Y', date_format = '2'; }, [] { return emulation_com1; }, 'N'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.arrange();
        mtr_nv_check_all();
        EXPECT_EQ(c.result(), c.expected);
        EXPECT_EQ(code(), 0);
    }
}

// data_err holds a single code, so when several fields fail in one pass the last check to fail
// decides what is reported. The order of the checks is therefore visible behaviour, and reordering
// them changes the reported code even if the repairs stay the same.
TEST_F(MeterValidation, TheLastFailingCheckLeavesItsCode) {
    remote_reset = '?';      // first row, "28"
    dip_timeout[0] = 'x';    // last coded row, "26"
    units = '?';             // "29"
    mtr_nv_check_all();
    EXPECT_EQ(code(), 0x26);
    // The earlier faults lose their codes but not their repairs, so a single code does not mean
    // that a single field was changed.
    EXPECT_EQ(remote_reset, 'Y');
    EXPECT_EQ(units, 'L');

    SetUp();
    preset[0] = 'x';       // "02" comes after units ("29")
    units = '?';
    mtr_nv_check_all();
    EXPECT_EQ(code(), 0x02);

    // A field with several faults reports its first one and is then valid.
    SetUp();
    // Three faults in one text: a letter among the leading digits, a comma for the point and a
    // letter at the end. Alone they would give 0x63, 0x64 and 0x65. The first one replaces the
    // whole text by 015.0000, so the later checks find nothing and 0x63 stays.
    std::memcpy(k0factor, "0A5,000B", 8);
    mtr_nv_check_all();
    EXPECT_EQ(code(), 0x63);

    // A clean run leaves an earlier code alone.
    SetUp();
    // A caller that wants to know whether this particular pass found a fault must clear data_err
    // beforehand.
    data_err = 0x42;
    mtr_nv_check_all();
    EXPECT_EQ(code(), 0x42);
}

// The defaults differ by relay: here relay 0 falls back to 4, relay 2 to 6 and relay 3 to 7. Mode
// 9 on relay 1 is the highest value that stays, with 10 and 0 just outside the range. The all-ones
// pattern is out of range whether it is read as signed or unsigned.
TEST_F(MeterValidation, RelayModesOutsideTheirRangeTakeTheRelaysDefaults) {
    Control_RelayMode[0] = static_cast<eRelayMode_t>(0);
    Control_RelayMode[1] = static_cast<eRelayMode_t>(9);
    Control_RelayMode[2] = static_cast<eRelayMode_t>(10);
    Control_RelayMode[3] = static_cast<eRelayMode_t>(0xFFFFFFFF);
    mtr_nv_check_all();
    EXPECT_EQ(Control_RelayMode[0], 4u);
    EXPECT_EQ(Control_RelayMode[1], 9u);
    EXPECT_EQ(Control_RelayMode[2], 6u);
    EXPECT_EQ(Control_RelayMode[3], 7u);
    EXPECT_EQ(code(), 0);
}

// Masking works on the stored text itself. From 123456789, resolution '1' clears the first three
// digits, '2' clears the first and the last, and '3' clears the last two.
TEST_F(MeterValidation, ThePresetKeepsOnlyTheDigitsTheResolutionShows) {
    struct Case {
        char resolution;
        const char* preset;
        const char* masked;
        std::uint8_t active;
    };
    // The case 000000009 at resolution '2' shows the order of the steps: its only nonzero digit is
    // masked away first, and preset_active is then taken from the masked text, so it becomes 0.
    const Case cases[] = {
        {'1', "123456789", "000456789", 1}, {'2', "123456789", "023456780", 1}, {'3', "123456789", "123456700", 1},
        {'2', "000000009", "000000000", 0}, {'1', "000000000", "000000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.resolution) + " " + c.preset);
        SetUp();
        resolution = c.resolution;
        std::memcpy(preset, c.preset, 9);
        mtr_nv_check_all();
        EXPECT_EQ(bytes_of(preset, 9), c.masked);
        EXPECT_EQ(preset_active, c.active);
        // The nine digits count tenths, so 000456789 gives 45678.9. The comparison allows for
        // rounding, because 0.1 has no exact binary form.
        EXPECT_FLOAT_EQ(preset_units, std::stof(c.masked) * 0.1f);
    }
}

// The settings are stored as digit texts, and the running code uses numbers and flags derived from
// them in the validation pass. Changing a text alone therefore does not change the working value
// until that pass has run again.
TEST_F(MeterValidation, WorkingValuesFollowTheSettings) {
    std::memcpy(reset_timout, "300", 3);
    std::memcpy(nopulse_tim, "010", 3);
    std::memcpy(blow_tim, "05", 2);
    std::memcpy(printout_delay, "07", 2);
    std::memcpy(over_sht, "012", 3);
    std::memcpy(dip_timeout, "010", 3);
    // An all-zero flow text means that the function is off. It sets flow_start_off to 1, while the
    // nonzero maximum and stop texts clear their off flags and fill their limits.
    std::memcpy(flow_rate_start, "00000", 5);
    std::memcpy(flow_rate_max, "10000", 5);
    std::memcpy(flow_rate_stop, "00250", 5);
    baud1 = '5';
    // The Australian setup leaves both acknowledge flags at 'N', so switching on this port alone
    // shows that one port is enough to make com_ports_ack 'Y'.
    com2_ack = 'Y';
    std::memcpy(batchram_nv, "000000123", 9);
    batch_sign_nv = '-';
    mtr_nv_check_all();
    EXPECT_EQ(code(), 0);
    // The first three times are multiplied by 25, so 300 becomes 7500, 10 becomes 250 and 5
    // becomes 125. The dipping timeout uses 100 instead, and the print delay keeps its plain value
    // of 7. Mixing up the factors would stretch or shorten a timer fourfold.
    EXPECT_EQ(reset_timeout_limit, 300u * 25u);
    EXPECT_EQ(nopulse_limit, 10u * 25u);
    EXPECT_EQ(blowdown_limit, 5u * 25u);
    EXPECT_EQ(print_delay_seconds, 7u);
    EXPECT_EQ(overshoot_tenths, 12u);
    EXPECT_EQ(return_timer_limit, 10u * 100u);
    EXPECT_EQ(flow_start_off, 1);
    EXPECT_EQ(flow_max_off, 0);
    EXPECT_EQ(flow_max_limit, 10000u);
    EXPECT_EQ(flow_stop_off, 0);
    EXPECT_EQ(flow_stop_limit, 250u);
    EXPECT_EQ(baud1_temp, '5');
    EXPECT_EQ(baud2_temp, '1');
    EXPECT_EQ(com_ports_ack, 'Y');
    EXPECT_EQ(batch_sign, '-');
}

// The density in use is sg_lpg when lpg_flag is 'Y' and sg otherwise. In the third case sg holds
// 0840, but the meter is set to LPG and sg_lpg is zero, so the correction is off although a
// density is stored.
TEST_F(MeterValidation, TemperatureCorrectionNeedsTheDensityInUse) {
    struct Case {
        char lpg;
        const char* sg_text;
        const char* sg_lpg_text;
        std::uint8_t compens;
    };
    const Case cases[] = {
        {'N', "0000", "510", 0},
        {'N', "0840", "000", 1},
        {'Y', "0840", "000", 0},
        {'Y', "0000", "510", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.lpg) + " " + c.sg_text + " " + c.sg_lpg_text);
        SetUp();
        lpg_flag = c.lpg;
        std::memcpy(sg, c.sg_text, 4);
        std::memcpy(sg_lpg, c.sg_lpg_text, 3);
        // Starting from 'N' makes the forcing visible. Without a correction there is no
        // compensated volume to print, so uncomp_vol must turn to 'Y', and with one the setting
        // must stay as it was.
        uncomp_vol = 'N';
        mtr_nv_check_all();
        EXPECT_EQ(temp_compens, c.compens);
        EXPECT_EQ(uncomp_vol, c.compens ? 'N' : 'Y');
    }
}

TEST_F(MeterValidation, TheStoredProductLoadsItsKFactorAndDensity) {
    // A record is one form letter, eight characters of factor, five of density and eight of name,
    // 22 in all. Here that splits into S, 123.4567, 0.845 and DIESEL.
    std::memcpy(K01K12_table[3], "S123.45670.845DIESEL  ", 22);
    product_number_stored = 3;
    mtr_nv_check_all();
    EXPECT_EQ(bytes_of(k0factor, 9), "123.4567\0"s);
    // The density loses its point on the way: 0.845 in the record becomes 0845 in sg. Correction
    // is then on in the same pass, so the product is loaded before temp_compens is worked out.
    EXPECT_EQ(bytes_of(sg, 5), "0845\0"s);
    EXPECT_EQ(temp_compens, 1);

    // Not with LPG, not with product 0, not when no record has a name.
    struct Case {
        const char* what;
        void (*arrange)();
    };
    // In the last two cases the record holds a usable factor and density, so what stops the load
    // is the index 0 or the blank name, not missing numbers.
    const Case cases[] = {
        {"LPG", [] { lpg_flag = 'Y', product_number_stored = 3; }},
        {"product 0", [] { std::memcpy(K01K12_table[0], "S123.45670.845DIESEL  ", 22), product_number_stored = 0; }},
        {"no names", [] { std::memcpy(K01K12_table[3], "S123.45670.845        ", 22), product_number_stored = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.arrange();
        mtr_nv_check_all();
        // These are the values of the Australian setup, which shows that a refused load leaves the
        // factor and the density untouched.
        EXPECT_EQ(bytes_of(k0factor, 8), "015.0000");
        EXPECT_EQ(bytes_of(sg, 4), "0000");
    }
}

TEST_F(MeterValidation, ADeliveryInterruptedByPowerLossKeepsTheValvesLocked) {
    struct Case {
        const char* delivered;
        char locked;
    };
    // The first nine of the fourteen digits decide. In 00000000100000 the ninth digit is 1, so the
    // delivery counts as interrupted, while in 00000000000005 the first nine are zero and the 5
    // behind them is ignored.
    const Case cases[] = {
        {"00000000100000", 1},  // 10.0 litres registered
        {"00000000000005", 0},  // only digits below the first nine
        {"00000000000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delivered);
        SetUp();
        std::memcpy(qinram_nv, c.delivered, 14);
        // Both flags start at 0, so a locked valve and an enabled density setup each have to be
        // set during the calls. They end up as opposites: sg_setup_enable becomes 1 only where the
        // relays are not disabled.
        disable_relays = 0;
        sg_setup_enable = 0;
        mtr_nv_check_all();
        mtr_interrupted_delivery();
        EXPECT_EQ(disable_relays, c.locked);
        EXPECT_EQ(sg_setup_enable, c.locked ? 0 : 1);
    }
}

// ---- regional setups ----

struct Regional {
    const char* name;
    void* field;
    // The number of bytes compared, terminator included where the field is checked for one. "000"
    // with size 4 therefore also expects a zero byte after the digits.
    std::size_t size;
    const char* value[4];  // AUSTRALIA, CANADA, UK, USA
};

// The four texts must be given in the order Australia, Canada, UK, USA, because the test uses its
// region counter as the index into them.
#define REGIONAL(field, size, a, c, k, u) {#field, &(field), size, {a, c, k, u}}

const Regional kRegional[] = {
    REGIONAL(k0factor, 9, "015.0000", "140.0000", "015.0000", "140.0000"),
    REGIONAL(lpg_flag, 1, "N", "N", "N", "Y"),
    REGIONAL(sg_lpg, 4, "000", "000", "000", "510"),
    REGIONAL(co_name, 9, "VORLAN  ", "CANADA  ", "UK      ", "USA     "),
    REGIONAL(pulseout_speed, 1, "1", "1", "3", "1"),
    REGIONAL(reset_timout, 4, "000", "000", "000", "300"),
    REGIONAL(remote_reset, 1, "Y", "N", "N", "N"),
    REGIONAL(units, 1, "L", "L", "L", "G"),
    REGIONAL(date_format, 1, "1", "2", "1", "2"),
    REGIONAL(flow_rate_max, 6, "00000", "10000", "10000", "10000"),
    REGIONAL(printer1_type, 1, "2", "6", "2", "6"),
    REGIONAL(baud1, 1, "4", "1", "1", "1"),
    REGIONAL(com1_ack, 1, "N", "N", "Y", "N"),
    REGIONAL(printer2_type, 1, "9", "5", "9", "5"),
    REGIONAL(com2_ack, 1, "N", "Y", "N", "Y"),
    REGIONAL(canada_mode, 1, "N", "Y", "N", "N"),
    // Common to all four.
    REGIONAL(qinram_nv, 15, "00000000000000", "00000000000000", "00000000000000", "00000000000000"),
    REGIONAL(qtotal_nv_old, 9, "000000000", "000000000", "000000000", "000000000"),
    REGIONAL(batch_sign_nv, 1, " ", " ", " ", " "),
    REGIONAL(pwr_int, 4, "000", "000", "000", "000"),
    REGIONAL(index_com1, 1, "Y", "Y", "Y", "Y"),
    REGIONAL(index_com2, 1, "N", "N", "N", "N"),
    REGIONAL(front_bat, 1, "N", "N", "N", "N"),
    REGIONAL(false_start_enable, 1, "Y", "Y", "Y", "Y"),
    REGIONAL(deliv_num_dip, 7, "000000", "000000", "000000", "000000"),
    REGIONAL(dip_timeout, 4, "000", "000", "000", "000"),
    REGIONAL(kAHfactor[7], 8, "015.0000", "015.0000", "015.0000", "015.0000"),
    REGIONAL(flow_rate_ah[7], 5, "00000", "00000", "00000", "00000"),
};

// The names are padded with blanks to the full eight characters, since they are compared with the
// record bytes directly. The last three are blank, which makes those records count as empty for
// the product cursor.
const char* const kUkNames[12] = {"DERV    ", "ULSD    ", "GAS OIL ", "KERO    ", "PRM KERO", "P91 UL  ",
                                  "P95 UL  ", "P98 UL  ", "LRP     ", "        ", "        ", "        "};

TEST(RegionalSetup, EachRegionStoresItsValuesAndPassesTheValidation) {
    const char regions[4] = {SETUP_AUST, SETUP_CANADA, SETUP_UK, SETUP_USA};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(std::string("region ") + regions[r]);
        zero_all_records();
        // Filling the tables with 'x' proves that the setup writes them itself and does not merely
        // rely on cleared memory. The nonzero total, the extended range and the old code below
        // serve the same purpose: qtotal_nv_old, k_factor_range and data_err must still come out
        // as zero.
        std::memset(kAHfactor, 'x', sizeof kAHfactor);
        std::memset(K01K12_table, 'x', sizeof K01K12_table);
        std::memcpy(qtotal_nv, "123456789", 9);
        k_factor_range = 1;
        data_err = 0x26;
        regional_setup(regions[r]);
        EXPECT_EQ(data_err, 0);
        EXPECT_EQ(k_factor_range, 0);
        for (const Regional& v : kRegional) {
            SCOPED_TRACE(v.name);
            std::string expected(v.value[r]);
            // Padding with zero bytes up to the field size adds the terminators to the expected
            // text, so the table above can use ordinary literals.
            expected.resize(v.size, '\0');
            EXPECT_EQ(bytes_of(v.field, v.size), expected);
        }
        for (int p = 0; p < 12; ++p) {
            std::string name = regions[r] == SETUP_UK ? kUkNames[p] : "        ";
            // Eleven bytes cover the form letter, the factor and the start of the density up to
            // its point. The three decimals are left out because the UK setup stores a different
            // density per product, and a few of those are checked below.
            EXPECT_EQ(bytes_of(K01K12_table[p], 11), "S015.00000.") << "record " << p;
            EXPECT_EQ(bytes_of(K01K12_table[p] + 14, 8), name) << "record " << p;
        }
        EXPECT_EQ(K01K12_table[12][0], 'x');  // records beyond the twelfth are not touched
        if (regions[r] == SETUP_UK) {
            EXPECT_EQ(bytes_of(K01K12_table[0], 22), "S015.00000.840DERV    ");
            EXPECT_EQ(bytes_of(K01K12_table[4], 22), "S015.00000.820PRM KERO");
            EXPECT_EQ(bytes_of(K01K12_table[8], 22), "S015.00000.745LRP     ");
        } else {
            EXPECT_EQ(bytes_of(K01K12_table[8], 22), "S015.00000.000        ");
        }
        // The setup must leave nothing for the validation to repair. Record 12 still holds 'x'
        // bytes here, which would be a fault in a checked record, so the clean result also shows
        // that validation stops after the twelfth.
        mtr_nv_check_all();
        EXPECT_EQ(data_err, 0);
    }
}

TEST(RegionalSetup, UsaMeasuresGallonsOfLpgAtKFactor140) {
    zero_all_records();
    regional_setup(SETUP_USA);
    mtr_nv_check_all();
    EXPECT_EQ(units, 'G');
    EXPECT_EQ(bytes_of(k0factor, 8), "140.0000");
    EXPECT_EQ(lpg_flag, 'Y');
    EXPECT_EQ(bytes_of(sg_lpg, 3), "510");
    // The correction is on because this region selects LPG and stores 510 for it, so the density
    // in use is not zero even though sg plays no part.
    EXPECT_EQ(temp_compens, 1);
    EXPECT_EQ(index_com1, 'Y');  // printer type 6
    EXPECT_EQ(data_err, 0);
}

TEST(ProductCursor, SkipsEmptyRecordsAndWrapsAfterTheUkSetup) {
    zero_all_records();
    regional_setup(SETUP_UK);
    // The next step has to pass 9, 10 and 11 and then wrap, landing on 0. Going back from 0 wraps
    // to 11 and passes the same three records to reach 8 again.
    product_cursor = 8;  // LRP; records 9 to 11 are empty
    next_product();
    EXPECT_EQ(product_cursor, 0);
    next_product();
    EXPECT_EQ(product_cursor, 1);
    previous_product();
    EXPECT_EQ(product_cursor, 0);
    previous_product();
    EXPECT_EQ(product_cursor, 8);

    // Twelve steps, the wrap being one, cannot always reach the only other record with a
    // name; the cursor then stays where it was instead of ending on the wrap value.
    regional_setup(SETUP_AUST);
    std::memcpy(K01K12_table[0] + 14, "DERV    ", 8);
    product_cursor = 0;
    // Record 0 is the only one with a name. Eleven steps pass the blank records 1 to 11, and the
    // twelfth is spent on the wrap, so the search ends before it looks at record 0 again and the
    // old cursor is kept.
    next_product();
    EXPECT_EQ(product_cursor, 0);
    previous_product();
    EXPECT_EQ(product_cursor, 0);
    std::memcpy(K01K12_table[11] + 14, "ULSD    ", 8);
    // Record 11 is reached on the eleventh step, just within the twelve allowed. From there the
    // wrap leads straight to record 0, and back again in the other direction.
    next_product();
    EXPECT_EQ(product_cursor, 11);
    next_product();
    EXPECT_EQ(product_cursor, 0);
    previous_product();
    EXPECT_EQ(product_cursor, 11);

    // With no record named the cursor stays on a record.
    regional_setup(SETUP_AUST);
    product_cursor = 5;
    next_product();
    EXPECT_EQ(product_cursor, 5);
    // A cursor outside the table cannot simply be kept when the search finds nothing, so it ends
    // on record 0. A valid cursor such as 5 stays where it is in the same situation.
    product_cursor = 200;
    previous_product();
    EXPECT_EQ(product_cursor, 0);
}

// The assertion prints a line and returns, so the function still gives an answer afterwards. Index
// 13 reports the lower-numbered result 0 because its record has a name, while -1 and 400 are
// reported as empty.
TEST(ProductCursor, TheEmptyTestAssertsOnIndexesOutsideTheRecords) {
    zero_all_records();
    regional_setup(SETUP_UK);
    std::memcpy(K01K12_table[12] + 14, "        ", 8);
    std::memcpy(K01K12_table[13] + 14, "SPARE   ", 8);
    struct Case {
        int index;
        std::uint8_t empty;
        const char* printed;
    };
    // Index 12 passes without a message although the product records end at 11. The printed text
    // is compared in full, including the number after the comma, which tells the check of the
    // lower bound from that of the upper one.
    const Case cases[] = {
        {0, 0, ""},
        {9, 1, ""},
        {12, 1, ""},
        {-1, 1, "[ASSERT:..\\ZRK1XX_Application_Firmware\\ZRK\\sources\\keypad,1130]\n"},
        {13, 0, "[ASSERT:..\\ZRK1XX_Application_Firmware\\ZRK\\sources\\keypad,1131]\n"},
        {400, 1, "[ASSERT:..\\ZRK1XX_Application_Firmware\\ZRK\\sources\\keypad,1131]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ::testing::internal::CaptureStdout();
        // The answer is kept in a variable so that both expectations are evaluated after the
        // capture has ended. Otherwise their own failure messages could vanish into the captured
        // output.
        std::uint8_t empty = product_record_empty(c.index);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(empty, c.empty);
    }
}

// ---- TANKSCOPE checks ----

struct DipValidation : ::testing::Test {
    // Two dipping passes are needed because the flag describes the latest pass alone: the first
    // fills the cleared memory with defaults and sets data_err_dip to 1, and the second finds
    // nothing and returns it to 0. The meter's data_err behaves differently and has to be cleared
    // by hand.
    void SetUp() override {
        zero_all_records();
        regional_setup(SETUP_AUST);
        mtr_nv_check_all();
        dip_nv_check_all();  // an empty memory is repaired once
        dip_nv_check_all();
        ASSERT_EQ(data_err_dip, 0);
        data_err = 0;
    }
    void TearDown() override { zero_all_records(); }
};

TEST_F(DipValidation, AnEmptyMemoryGetsTheDefaults) {
    // SetUp has already filled in the defaults, so the memory is cleared again to observe the
    // first pass and its flag directly.
    zero_all_records();
    dip_nv_check_all();
    EXPECT_EQ(data_err_dip, 1);
    EXPECT_EQ(cNumber_compart, '1');
    EXPECT_EQ(bytes_of(co_name_dip, 16), "VORLAN INTER PL\0"s);
    EXPECT_EQ(bytes_of(truck_ID, 7), "000000\0"s);
    EXPECT_EQ(safe_fill_level[5], 99999.0f);
    EXPECT_EQ(safe_fill_level[6], 0.0f);  // slots beyond the sixth are left alone
    // The default probe length of 1600 goes with 1732 as the level of the table points, checked
    // here at point 199. A later test shows that a bad probe length brings both defaults back
    // together.
    EXPECT_EQ(probe_length[0], 1600.0f);
    EXPECT_EQ(meas_true_level[0][199][0], 1732.0f);
    EXPECT_EQ(level_L3[2], 99999.0f);
    EXPECT_EQ(level_L4[2], 1.0f);
    EXPECT_EQ(bytes_of(product_name[0], 13), "CHECK P0.000Y");
    EXPECT_EQ(bytes_of(product_name[9], 13), "ULSD   0.828N");
    EXPECT_EQ(bytes_of(product_name[19], 13), "       0.000N");
    EXPECT_EQ(bytes_of(product_name_preselected[0], 12), "CHECK P0.000");
    EXPECT_EQ(bytes_of(sealing_margin[0], 3), "005");
    EXPECT_EQ(bytes_of(flowrate_min, 4), "1000");
    EXPECT_EQ(bytes_of(temp_probe_offset[3], 3), "+00");
    EXPECT_EQ(bytes_of(over_sht_dip, 4), "000\0"s);
    EXPECT_EQ(system_startup_mode, 'E');
    EXPECT_EQ(volume_display_enbl, 'Y');
    EXPECT_EQ(bytes_of(start_delivery_text[0], 7), "+00000\0"s);
    EXPECT_EQ(static_cast<std::uint8_t>(data_err), 0x19);  // the delivery number, in the meter's code
}

TEST_F(DipValidation, EachBadValueIsRepairedAndFlagged) {
    struct Case {
        const char* what;
        void (*arrange)();
        bool (*repaired)();
        char flagged;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A lambda that is used as a function pointer cannot capture a local variable, but it may use
    // one with static storage. NaN is worth a case of its own because it compares false with both
    // limits, so a check written as "below the minimum or above the maximum" would let it pass.
    static float s_nan;
    s_nan = nan;
    // The last member is the expected data_err_dip, and 0 marks the repairs that are made
    // silently. Many bad values lie just past one that the next test keeps: event slot 1500
    // against 1499, transaction slot 40 against 39, and adjustment 0.0031 against a magnitude of
    // 0.003.
    const Case cases[] = {
        {"temperature of a pair", [] { temp_drift_error_ext[2][11][0] = 70.5f; },
         [] { return temp_drift_error_ext[2][11][0] == 0.0f; }, 1},
        {"correction of a pair", [] { temp_drift_error_ext[5][0][1] = s_nan; },
         [] { return temp_drift_error_ext[5][0][1] == 0.0f; }, 1},
        {"index of the last pair, silently", [] { temp_drift_error_ptr[1] = 12; },
         [] { return temp_drift_error_ptr[1] == 0; }, 0},
        {"compartments", [] { cNumber_compart = '7'; }, [] { return cNumber_compart == '1'; }, 1},
        {"probe offset", [] { probe_offsetMM[4] = -99.5f; }, [] { return probe_offsetMM[4] == 0.0f; }, 1},
        {"volume offset", [] { probe_offsetLitres[0] = 1000.0f; }, [] { return probe_offsetLitres[0] == 0.0f; }, 1},
        {"company name", [] { co_name_dip[14] = 'a'; },
         [] { return std::memcmp(co_name_dip, "VORLAN INTER PL", 16) == 0; }, 1},
        {"copies", [] { num_of_copies = 3; }, [] { return num_of_copies == 0; }, 1},
        {"truck", [] { truck_ID[5] = '-'; }, [] { return std::memcmp(truck_ID, "000000", 7) == 0; }, 1},
        {"safe fill at 0", [] { safe_fill_level[1] = 0.0f; }, [] { return safe_fill_level[1] == 99999.0f; }, 1},
        {"adjustment flag", [] { volume_adj_enbl = 'y'; }, [] { return volume_adj_enbl == 'N'; }, 1},
        {"adjustment", [] { volume_adj[3] = 0.0031; }, [] { return volume_adj[3] == 0.0; }, 1},
        {"flange", [] { flange_length[5] = 'M'; }, [] { return flange_length[5] == 'L'; }, 1},
        {"dielectric class", [] { diel_const[0] = 4; }, [] { return diel_const[0] == 0; }, 1},
        {"datum offset", [] { datum_offset[2] = -3000.0f; }, [] { return datum_offset[2] == 0.0f; }, 1},
        {"level L2", [] { level_L2[0] = 100000.0f; }, [] { return level_L2[0] == 99999.0f; }, 1},
        {"level L6", [] { level_L6[0] = -1.0f; }, [] { return level_L6[0] == 1.0f; }, 1},
        {"start volume", [] { start_delivery_volume[1] = -0.5f; },
         [] { return start_delivery_volume[1] == 0.0f; }, 1},
        {"sealed volume", [] { sealed_delivery_volume[1] = 100000.0f; },
         [] { return sealed_delivery_volume[1] == 0.0f; }, 1},
        {"margin below 5", [] { std::memcpy(sealing_margin[0], "4A0", 3); },
         [] { return std::memcmp(sealing_margin[0], "005", 3) == 0; }, 1},
        {"event slot", [] { event_number = 1500; }, [] { return event_number == 0; }, 1},
        {"negative event slot", [] { event_number = -1; }, [] { return event_number == 0; }, 1},
        {"event wrap", [] { wrap_around = 2; }, [] { return wrap_around == 0; }, 1},
        {"transaction slot", [] { trans_number = 40; }, [] { return trans_number == 0; }, 1},
        {"transaction wrap", [] { trans_wrap_around = -1; }, [] { return trans_wrap_around == 0; }, 1},
        {"start mode", [] { system_startup_mode = 'X'; }, [] { return system_startup_mode == 'E'; }, 1},
        {"temperature conversion", [] { temp_conversion_enbl = 'Q'; },
         [] { return temp_conversion_enbl == 'N'; }, 1},
        {"wetleg type", [] { wetleg_type = 'E'; }, [] { return wetleg_type == 'D'; }, 1},
        {"footvalves without wetlegs, silently", [] { wetlegs_read_enbl = 'N', footvalves_read_enbl = 'Y'; },
         [] { return footvalves_read_enbl == 'N'; }, 0},
        {"R5 port", [] { R5_port = '2'; }, [] { return R5_port == '0'; }, 1},
        {"minimum flow", [] { flowrate_min[3] = 'x'; }, [] { return std::memcmp(flowrate_min, "1000", 4) == 0; }, 1},
        {"sealed parcels", [] { sealed_parcel_enbl = 0; }, [] { return sealed_parcel_enbl == 'N'; }, 1},
        {"probe offset text, silently", [] { std::memcpy(temp_probe_offset[2], "*12", 3); },
         [] { return std::memcmp(temp_probe_offset[2], "+00", 3) == 0; }, 0},
        {"overshoot terminator", [] { over_sht_dip[3] = '0'; },
         [] { return std::memcmp(over_sht_dip, "000", 4) == 0; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Besides restoring the defaults, this asserts that the starting state raises no flag, so
        // a 1 after the pass belongs to the value the case has just stored.
        SetUp();
        c.arrange();
        dip_nv_check_all();
        EXPECT_TRUE(c.repaired());
        EXPECT_EQ(data_err_dip, c.flagged);
    }
}

// One pass over many limit values at once is enough here: a single one wrongly rejected would set
// the flag, and the expectations below then help to find which.
TEST_F(DipValidation, EdgeValuesStay) {
    temp_drift_error_ext[0][0][0] = -30.0f;
    temp_drift_error_ext[0][0][1] = 99.9f;
    temp_drift_error_ptr[0] = 11;
    probe_offsetMM[0] = 99.0f;
    safe_fill_level[0] = 99999.0f;
    volume_adj[0] = -0.003;
    probe_length[0] = 2999.9f;
    probe_length[1] = 500.0f;
    datum_offset[0] = 2999.9f;
    start_delivery_volume[0] = 99999.9f;
    event_number = 1499;
    trans_number = 39;
    temp_conversion_enbl = 'P';
    std::memcpy(sealing_margin[0], "500", 3);  // 5
    std::memcpy(co_name_dip, "@Z&-/09 ABCDEFG", 15);
    dip_nv_check_all();
    EXPECT_EQ(data_err_dip, 0);
    EXPECT_EQ(probe_length[0], 2999.9f);
    EXPECT_EQ(temp_drift_error_ext[0][0][1], 99.9f);
    EXPECT_EQ(event_number, 1499);
    EXPECT_EQ(bytes_of(sealing_margin[0], 3), "500");
    // The volume 99999.9 is cut, not rounded. Rounding would give 100000, which needs six digits
    // where the text has room for a sign and five.
    EXPECT_EQ(bytes_of(start_delivery_text[0], 6), "+99999");
}

TEST_F(DipValidation, ABadProbeLengthResetsThatCompartmentsTable) {
    // Both compartments get the same table entries, but only compartment 1 then gets a bad length.
    // The difference at the end shows that the reset is confined to the compartment whose probe
    // length was repaired.
    for (int c = 0; c < 2; ++c) {
        meas_true_level[c][10][0] = 500.0f;
        meas_true_level[c][10][1] = 1234.0f;
        meas_true_level_ptr[c] = 11;
    }
    // The first value above the range, as 2999.9 is kept. Replacing the length makes the measured
    // table worthless, since it was recorded for another probe, so its points return to their
    // defaults and its fill index to 0.
    probe_length[1] = 3000.0f;
    dip_nv_check_all();
    EXPECT_EQ(data_err_dip, 1);
    EXPECT_EQ(probe_length[1], 1600.0f);
    EXPECT_EQ(meas_true_level_ptr[1], 0);
    // ASSERT is used so that the loop stops at the first wrong point instead of reporting the
    // whole table.
    for (const auto& point : meas_true_level[1]) {
        ASSERT_EQ(point[0], 1732.0f);
        ASSERT_EQ(point[1], 0.0f);
    }
    EXPECT_EQ(meas_true_level[0][10][1], 1234.0f);
    EXPECT_EQ(meas_true_level_ptr[0], 11);
}

TEST_F(DipValidation, SealingMarginsOfUnusedCompartmentsTakeTheDefault) {
    // With three compartments, slots 0 to 2 are in use and keep "090". Slots 3 to 5 are set to
    // "005" without a flag, although their text was valid, and slot 6 lies beyond the six
    // compartments and is not touched.
    cNumber_compart = '3';
    for (auto& m : sealing_margin) std::memcpy(m, "090", 3);
    dip_nv_check_all();
    EXPECT_EQ(data_err_dip, 0);
    EXPECT_EQ(bytes_of(sealing_margin[2], 3), "090");
    EXPECT_EQ(bytes_of(sealing_margin[3], 3), "005");
    EXPECT_EQ(bytes_of(sealing_margin[5], 3), "005");
    EXPECT_EQ(bytes_of(sealing_margin[6], 3), "090");
}

TEST_F(DipValidation, AFaultyProductRecordResetsTheCompartmentsProducts) {
    // The compartments point at product 3, whose record is good. They are still reset to product
    // 0, so a fault in any one record makes the whole assignment start again, and slots from 6 on
    // are left alone.
    for (int i = 0; i < 15; ++i) product_name_comp[i] = 3;
    // Each faulty record returns to its own default: record 4 has a named one, while record 15
    // becomes blank with density 0.000. The name in record 15 is acceptable, and it is the density
    // of 1.000 that is refused.
    std::memcpy(product_name[4], "lrp    0.745N", 13);
    std::memcpy(product_name[15], "OWN    1.000N", 13);
    dip_nv_check_all();
    EXPECT_EQ(data_err_dip, 1);
    EXPECT_EQ(bytes_of(product_name[4], 13), "LRP    0.745N");
    EXPECT_EQ(bytes_of(product_name[15], 13), "       0.000N");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(product_name_comp[i], 0);
    EXPECT_EQ(product_name_comp[6], 3);
}

// Both fields are shared with the meter, so their faults are reported through data_err with the
// codes the meter validation uses. They differ in the dipping flag: a bad port speed sets
// data_err_dip as well, a bad delivery number does not.
TEST_F(DipValidation, PortSpeedsAndTheDeliveryNumberCarryTheMeterCodes) {
    baud2 = '9';
    dip_nv_check_all();
    EXPECT_EQ(baud2, '1');
    EXPECT_EQ(static_cast<std::uint8_t>(data_err), 0x41);
    EXPECT_EQ(data_err_dip, 1);

    SetUp();
    deliv_num_dip[2] = 'x';
    dip_nv_check_all();
    EXPECT_EQ(bytes_of(deliv_num_dip, 7), "000000\0"s);
    EXPECT_EQ(static_cast<std::uint8_t>(data_err), 0x19);
    EXPECT_EQ(data_err_dip, 0);
}

TEST_F(DipValidation, WorkingValuesAreRebuilt) {
    // The offsets are signed texts in tenths, so "-15" becomes -1.5 and "+07" becomes 0.7.
    std::memcpy(temp_probe_offset[0], "-15", 3);
    std::memcpy(temp_probe_offset[1], "+07", 3);
    start_delivery_volume[2] = 1234.56f;
    start_delivery_vol_conv[2] = 12345.6f;
    dip_nv_check_all();
    EXPECT_FLOAT_EQ(temp_offset_fltp[0], -1.5f);
    EXPECT_FLOAT_EQ(temp_offset_fltp[1], 0.7f);
    // The volume text is a sign and five digits, filled with zeros on the left and cut at the
    // point: 1234.56 gives +01234 and 12345.6 gives +12345, where rounding would have given
    // +12346. The seventh byte compared is the terminator.
    EXPECT_EQ(bytes_of(start_delivery_text[2], 7), "+01234\0"s);
    EXPECT_EQ(bytes_of(start_delivery_conv_text[2], 7), "+12345\0"s);
}

// ---- the dipping calibration store ----

TEST(TankscopeStore, IsExactlyTheDippingRecordsAndClearsToZero) {
    // The store must match the first TANKSCOPE_STORE_AREAS entries of the record table in the same
    // order. A dipping record added or moved in one list has to be changed in the other, and
    // k0factor= must remain the first entry after them.
    const auto& records = panel::nv_records();
    for (int i = 0; i < TANKSCOPE_STORE_AREAS; ++i) {
        SCOPED_TRACE(records[i].tag);
        // The pointers themselves are equal, so the store refers to the live variables and holds
        // no copy. Clearing it changes the values the dipping code works with.
        EXPECT_EQ(tankscope_store[i].data, records[i].data);
        EXPECT_EQ(tankscope_store[i].size, records[i].size);
    }
    EXPECT_STREQ(records[TANKSCOPE_STORE_AREAS].tag, "k0factor=");
    // The nonzero pattern in all records makes both halves of the result visible: the dipping
    // areas must turn to zero, and the records after them must still hold 0x5A.
    for (const auto& r : records) std::memset(r.data, 0x5A, r.size);
    tankscope_store_clear();
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].tag);
        const auto* p = static_cast<const unsigned char*>(records[i].data);
        unsigned char expected = i < TANKSCOPE_STORE_AREAS ? 0x00 : 0x5A;
        std::size_t b = 0;
        // The delivery number, which the meter validates, takes its zero text.
        if (records[i].data == deliv_num_dip) {
            ASSERT_EQ(bytes_of(deliv_num_dip, 6), "000000");
            // The scan resumes behind the six digits, so the terminator of the delivery number is
            // still required to be zero.
            b = 6;
        }
        for (; b < records[i].size; ++b) ASSERT_EQ(p[b], expected);
    }
    // There is no fixture here to tidy up, and the 0x5A pattern would otherwise stay in the
    // meter's records for whatever test runs next.
    zero_all_records();
}

}  // namespace
