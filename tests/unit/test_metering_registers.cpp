// Digit registers: per-pulse addition with carries, increments, total, preset countdown,
// overflow, reset and restore, ramp-up target, and their digits at every resolution.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "metering_fixture.h"

namespace {

using metering_test::configure_meter;
using metering_test::set_text;

struct RegisterFixture : ::testing::Test {
    void SetUp() override { configure_meter(); }

    // Stands in for the decoder: raises the pending flag and lets the registers consume it.
    static void pulse() {
        pulse_pending = 1;
        register_pulse_update();
    }

    // Each working register has a second copy with the suffix _nv, from which the start-up restore
    // resumes. The two must agree after every pulse, or an interrupted delivery would resume with
    // other digits.
    static void expect_nv_consistent() {
        EXPECT_EQ(std::string(qinram_nv), std::string(qinram));
        EXPECT_EQ(std::string(qinram_base_nv), std::string(qinram_base));
        EXPECT_EQ(std::string(qtotal_nv), std::string(qtotal));
        EXPECT_EQ(std::string(batchram_nv), std::string(batchram));
        EXPECT_EQ(batch_sign_nv, batch_sign);
    }

    // The nine digits are tenths, so "000000020" is a preset of 2.0.
    static void load_preset(const char* digits9) {
        set_text(preset, digits9);
        preset_active = 1;
        registers_preset_load();
    }
};

// An addend has one whole digit and six decimals, so "0010000" is 0.01. The total counts tenths
// and moves only when the tenths of the volume do: nine pulses leave it alone and the tenth raises
// it by 1.
TEST_F(RegisterFixture, AHundredthPerPulseRaisesTheTotalOnEveryTenthPulse) {
    publish_addends("0010000", "0010000");
    for (int i = 1; i <= 10; ++i) {
        pulse();
        EXPECT_EQ(qt_incr_bin, i == 10 ? 1 : 0) << "pulse " << i;
        expect_nv_consistent();
    }
    EXPECT_EQ(std::string(qinram), "00000000100000");
    EXPECT_EQ(std::string(qtotal), "000000001");
    EXPECT_EQ(pulse_pending, 0);
}

// 9.95 + 0.10 = 10.05 turns the tenths digit from 9 to 0 and carries upwards. The increase must
// come out as 100 - 99 = 1 tenth, not as the difference of the two digits.
TEST_F(RegisterFixture, CarryThroughTheUnitsDigitStillGivesTheTrueIncrease) {
    set_text(qinram, "00000009950000");
    set_text(qinram_base, "00000009950000");
    set_text(qtotal, "000000099");
    publish_addends("0100000", "0100000");
    pulse();
    EXPECT_EQ(std::string(qinram), "00000010050000");
    EXPECT_EQ(qt_incr_bin, 1);
    EXPECT_EQ(std::string(volume_increment), "01");
    EXPECT_EQ(std::string(qtotal), "000000100");
}

// The sign is ' ' while the preset counts down and '-' once it is passed; from then on the digits
// grow and show the overrun.
struct PresetCase {
    const char* preset;
    const char* addend;
    std::vector<std::string> registers;  // after each pulse, sign first
};

// The register moves by the whole tenths gained on each pulse. In the last case 1.15 is 11 tenths,
// one of which is used up by the preset, leaving 10 beyond. The second pulse brings the volume to
// 2.30, 12 tenths more, which makes 22.
TEST_F(RegisterFixture, PresetCountsDownThenCountsTheOverrun) {
    const PresetCase cases[] = {
        // The crossing pulse (2.1 delivered) leaves its own overrun of 0.1.
        {"000000020", "0300000",
         {" 000000017", " 000000014", " 000000011", " 000000008", " 000000005", " 000000002", "-000000001",
          "-000000004", "-000000007"}},
        // Reaching the preset exactly is not yet passing it.
        {"000000010", "0500000", {" 000000005", " 000000000", "-000000005", "-000000010"}},
        // No preset: the first pulse that raises the tenths crosses at once and counts.
        {"000000000", "0300000", {"-000000003", "-000000006", "-000000009"}},
        {"000000000", "0050000", {" 000000000", "-000000001", "-000000001", "-000000002"}},
        // A crossing with a carry: 0.1 left, 1.15 delivered on the pulse (1.0 beyond).
        {"000000001", "1150000", {"-000000010", "-000000022"}},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(std::string("preset ") + c.preset + " addend " + c.addend);
        // The registers must start at zero for every case, since a fraction left in the volume
        // would change the pulse on which the next tenth is reached.
        configure_meter();
        load_preset(c.preset);
        publish_addends(c.addend, c.addend);
        for (const std::string& expected : c.registers) {
            pulse();
            EXPECT_EQ(std::string(1, batch_sign) + batchram, expected);
            expect_nv_consistent();
        }
    }
}

TEST_F(RegisterFixture, RegistersRestartAtZeroWhenTheirTopDigitOverflows) {
    set_text(qinram_base, "99999999999999");
    set_text(qinram, "99999999999999");
    set_text(qtotal, "999999999");
    load_preset("000000000");
    // Sign and digits are set after load_preset, so that the loading cannot overwrite them.
    batch_sign = '-';
    set_text(batchram, "999999999");
    publish_addends("0100000", "0100000");
    pulse();
    EXPECT_EQ(std::string(qinram_base), "00000000000000");
    EXPECT_EQ(std::string(qinram), "00000000000000");
    EXPECT_EQ(std::string(qtotal), "000000000");
    EXPECT_EQ(std::string(batchram), "000000000");
    EXPECT_EQ(batch_sign, '-');
    expect_nv_consistent();
}

struct PrimaryCase {
    char mode;
    const char* total_after;
    std::uint32_t output_pulses;
};

// Mode '1' makes the gross volume the primary one and '0' the corrected volume. Ten pulses give
// 1.0 gross or 0.9 corrected, that is 10 or 9 tenths for the total and one output pulse for each
// tenth. Both volume registers run on in either mode.
TEST_F(RegisterFixture, TotalAndPulseOutputFollowThePrimaryVolume) {
    for (const PrimaryCase& c : {PrimaryCase{'1', "000000010", 10}, PrimaryCase{'0', "000000009", 9}}) {
        SCOPED_TRACE(std::string("mode_aust_av ") + c.mode);
        configure_meter();
        mode_aust_av = c.mode;
        pulseout_speed = '1';
        publish_addends("0100000", "0090000");  // gross 0.1, corrected 0.09
        for (int i = 0; i < 10; ++i) pulse();
        EXPECT_EQ(std::string(qinram_base), "00000001000000");
        EXPECT_EQ(std::string(qinram), "00000000900000");
        EXPECT_EQ(std::string(qtotal), c.total_after);
        EXPECT_EQ(pulseout_pending, c.output_pulses);
    }
    // With speed '3' the pulse update itself clears the owed output pulses, so the 7 left over do
    // not wait for a later change of speed.
    pulseout_speed = '3';
    pulseout_pending = 7;
    pulse();
    EXPECT_EQ(pulseout_pending, 0u);
}

// The overflow digit is the leading digit of the plain text at that resolution, whatever form is
// asked for. The record always has nine digits counted in tenths, with zeros for places the
// resolution does not show.
struct TextCase {
    char resolution;
    const char* reg;
    std::uint8_t form;
    const char* text;
    char overflow_digit;
    const char* record;
};

// The one home of a register's digits at the resolution: the screens, the totals line,
// the tickets' two volume forms and the data records all take their digits from here.
TEST_F(RegisterFixture, RegisterDigitsAtEveryResolution) {
    const TextCase cases[] = {
        {'1', "00001234567890", REG_TEXT_PLAIN, "01234.5", '0', "000012345"},
        {'1', "00001234567890", REG_TEXT_BLANK_ZEROS, " 1234.5", '0', "000012345"},
        {'1', "00000000000000", REG_TEXT_BLANK_ZEROS, "    0.0", '0', "000000000"},
        {'1', "00090000000000", REG_TEXT_BLANK_ZEROS, "90000.0", '9', "000900000"},
        {'1', "00001234567890", REG_TEXT_WIDTH8, " 01234.5", '0', "000012345"},
        {'2', "01234567890000", REG_TEXT_PLAIN, "1234567", '1', "012345670"},
        {'2', "00000012340000", REG_TEXT_BLANK_ZEROS, "0000012", '0', "000000120"},
        {'2', "01234567890000", REG_TEXT_WIDTH8, " 1234567", '1', "012345670"},
        {'3', "91234567890000", REG_TEXT_PLAIN, "91234560", '9', "912345600"},
        {'3', "91234567890000", REG_TEXT_WIDTH8, "91234560", '9', "912345600"},
        {'x', "00001234567890", REG_TEXT_PLAIN, "01234.5", '0', "000012345"},  // counts as '1'
        // The 9-digit total and preset registers.
        {'1', "012345678", REG_TEXT_PLAIN, "34567.8", '3', "000345678"},
        {'1', "012345678", REG_TEXT_TOTAL, "01234567.8", '3', "000345678"},
        {'2', "012345678", REG_TEXT_TOTAL, "01234567", '1', "012345670"},
        // The totals line at resolution '3' shows tens, as the volume lines do.
        {'3', "912345678", REG_TEXT_TOTAL, "91234560", '9', "912345600"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(std::string("resolution ") + c.resolution + " register " + c.reg);
        resolution = c.resolution;
        char out[REG_TEXT_MAX];
        // The returned length does not include the terminator.
        std::uint8_t n = register_text(c.reg, out, c.form);
        EXPECT_EQ(std::string(out), c.text);
        EXPECT_EQ(n, std::strlen(c.text));
        EXPECT_EQ(register_overflow_digit(c.reg), c.overflow_digit);
        // The record digits come without a terminator, so the comparison names the length of nine.
        char record[9];
        register_record_digits(c.reg, record);
        EXPECT_EQ(std::string(record, 9), c.record);
    }
}

// Only whole units are used: 123.456789 + 10 gives 133, the fraction being dropped and not
// rounded. Mode '1' starts from the gross volume instead, 200 + 10 = 210. Near the top, 99999995 +
// 10 = 100000005 does not fit eight digits and leaves 00000005.
TEST_F(RegisterFixture, RampUpTargetIsThePrimaryVolumePlusTheRampUpQuantity) {
    set_text(qinram, "00000123456789");
    set_text(qinram_base, "00000200000000");
    set_text(ramp_up, "010");
    compute_ramp_up_target();
    EXPECT_EQ(std::string(ramp_up_target), "00000133");
    mode_aust_av = '1';
    compute_ramp_up_target();
    EXPECT_EQ(std::string(ramp_up_target), "00000210");
    set_text(qinram_base, "99999995000000");
    compute_ramp_up_target();
    EXPECT_EQ(std::string(ramp_up_target), "00000005");  // the overflow of digit 0 is dropped
}

// Besides clearing the volumes and the owed output pulses, the reset copies the total to
// qtotal_nv_old, which thus holds the total from before the new delivery. The preset goes into
// both copies of its register and the '-' of an earlier overrun is removed.
TEST_F(RegisterFixture, DeliveryResetZeroesTheDeliveryAndReloadsThePreset) {
    set_text(qinram, "00000012345678");
    set_text(qinram_base, "00000012345679");
    set_text(qtotal_nv, "000004567");
    pulseout_pending = 9;
    set_text(preset, "000000500");
    preset_active = 1;
    batch_sign = '-';
    registers_delivery_reset();
    EXPECT_EQ(std::string(qinram), "00000000000000");
    EXPECT_EQ(std::string(qinram_nv), "00000000000000");
    EXPECT_EQ(std::string(qinram_base_nv), "00000000000000");
    EXPECT_EQ(std::string(qtotal_nv_old), "000004567");
    EXPECT_EQ(pulseout_pending, 0u);
    EXPECT_EQ(std::string(batchram), "000000500");
    EXPECT_EQ(std::string(batchram_nv), "000000500");
    EXPECT_EQ(batch_sign, ' ');
    EXPECT_EQ(batch_sign_nv, ' ');

    // Without an active preset the reset must leave the preset register as it stands.
    preset_active = 0;
    set_text(batchram, "000000042");
    registers_delivery_reset();
    EXPECT_EQ(std::string(batchram), "000000042");
}

// Only the _nv copies are filled, with different digits in each, so a mix-up between registers
// would show. The sign has to come back too, or an overrun would be resumed as a remaining
// quantity.
TEST_F(RegisterFixture, StartupRestoreResumesAnInterruptedDelivery) {
    set_text(qinram_nv, "00000001234567");
    set_text(qinram_base_nv, "00000001234568");
    set_text(qtotal_nv, "000000987");
    set_text(batchram_nv, "000000011");
    batch_sign_nv = '-';
    registers_startup_restore();
    EXPECT_EQ(std::string(qinram), "00000001234567");
    EXPECT_EQ(std::string(qinram_base), "00000001234568");
    EXPECT_EQ(std::string(qtotal), "000000987");
    EXPECT_EQ(std::string(batchram), "000000011");
    EXPECT_EQ(batch_sign, '-');
}

// The editor supplies eight whole digits and the tenth is set to 0, so 12345678 becomes
// 12345678.0. Both copies are written because the next pulse counts on from the working total and
// would carry an old value into the stored one.
TEST_F(RegisterFixture, TotalEditorSetsBothCopiesWithAZeroTenth) {
    registers_total_set("12345678");
    EXPECT_EQ(std::string(qtotal_nv), "123456780");
    EXPECT_EQ(std::string(qtotal), "123456780");
}

}  // namespace
