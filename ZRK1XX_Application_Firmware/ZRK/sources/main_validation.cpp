// Start-up validation of the non-volatile parameters: the meter and TANKSCOPE checks with
// their defaults and fault codes, the working values derived from them, and the
// corrupted-data alarms.
#include <cstdio>
#include <cstring>

#include "communication_transmit.h"
#include "communication.h"
#include "comms_symb.h"
#include "communication_remote.h"
#include "delivery.h"
#include "board.h"
#include "keypad.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "tankscope.h"

namespace {

// ---- common checks ----

// A 0 byte is never a valid option character.
bool in_set(char c, const char* valid) {
    // strchr also finds the terminating 0 of the set, so without this test a 0 byte would pass as
    // a valid option.
    if (c == 0) return false;
    return std::strchr(valid, c) != nullptr;
}

// Stores a text; the terminating 0 goes with it when the field has room.
void store_text(char* field, std::size_t size, const char* text) {
    // The copy is as long as the text and is not limited by size, so a default must fit its field.
    // A field filled exactly, such as six digits in six bytes, gets no terminator.
    std::size_t n = std::strlen(text);
    std::memcpy(field, text, n);
    if (n < size) field[n] = 0;
}

// A later fault overwrites an earlier one, so the code left is that of the last failing check. The
// check pass does not clear data_err first: an old code survives a pass that finds nothing.
void record(std::uint8_t code) { data_err = static_cast<char>(code); }

std::uint32_t number(const char* text, std::uint8_t n) { return static_cast<std::uint32_t>(digits_to_int(text, n)); }

// ---- meter checks: one row per parameter, in the order of checking ----
// A byte after a field's digits that is not 0 has its own code, one per field: "18" for the
// meter number, and "A1".."A9", "B1".."B9", "C1".."C3" for the others in the table's order.

enum class Kind : std::uint8_t { Option, Digits, Rule };

// One table row, interpreted by run_meter_check. The kind decides which members are read: an
// Option row uses text as its character set, a Digits row uses it as the default, and a Rule row
// carries only its hook.
struct MeterCheck {
    Kind kind;
    void* field;
    // Needed by store_text to decide whether a terminator fits behind the default.
    std::uint8_t size;            // the field's storage
    const char* text;             // Option: the valid characters; Digits: the default
    char fallback;                // Option: the default
    std::uint8_t width;           // Digits: the digit count
    std::uint8_t code;            // `data_err` on a fault (0 = none)
    std::uint16_t low, high;      // Digits: besides all zeros the value must lie in low..high (low 0 = any)
    std::uint8_t terminator_code; // Digits: byte `width` must be 0, else this code (0 = not checked)
    void (*after)(void);          // Rule: the check itself; otherwise the forcing rules and working values
};

template <typename T>
constexpr MeterCheck option(T& field, const char* valid, char fallback, std::uint8_t code,
                            void (*after)(void) = nullptr) {
    // The field is later read and written as a single char whatever T is, so only one-byte
    // settings may be given here.
    return {Kind::Option, &field, 1, valid, fallback, 0, code, 0, 0, 0, after};
}

// A digit field; when it has room for a 0 after its digits, terminator_code is the code of a
// byte there that is not 0 (0 = a field without a terminator).
template <std::size_t N>
constexpr MeterCheck digits(char (&field)[N], std::uint8_t width, const char* fallback, std::uint8_t code,
                            std::uint8_t terminator_code, void (*after)(void) = nullptr) {
    // The storage size comes from the array itself, so it cannot disagree with the declaration. A
    // terminator code other than 0 requires N to be larger than width, because byte number width
    // is then read.
    return {Kind::Digits, field, static_cast<std::uint8_t>(N), fallback, 0, width, code, 0, 0, terminator_code,
            after};
}

// A digit field that is either all zeros (off) or a value in low..high, then a 0.
template <std::size_t N>
constexpr MeterCheck zero_or_range(char (&field)[N], std::uint8_t width, std::uint16_t low, std::uint16_t high,
                                   std::uint8_t code, std::uint8_t terminator_code) {
    // The null default makes run_meter_check build a string of width zeros, which is the "off"
    // value.
    return {Kind::Digits, field, static_cast<std::uint8_t>(N), nullptr, 0, width, code, low, high, terminator_code,
            nullptr};
}

// A rule row has no field or code of its own, so the function must find the fault, repair it and
// record the code itself.
constexpr MeterCheck rule(void (*check)(void)) {
    return {Kind::Rule, nullptr, 0, nullptr, 0, 0, 0, 0, 0, 0, check};
}

// ---- rules of the meter table ----

void check_co_name(void) {
    // One bad character replaces the whole name. Returning at once keeps code 0x15 from being
    // followed by the terminator test.
    for (int i = 0; i < 8; ++i) {
        char c = co_name[i];
        bool ok = c == ' ' || c == '&' || c == '-' || (c >= '/' && c <= '9') || (c >= 'A' && c <= 'Z');
        if (!ok) {
            store_text(co_name, sizeof co_name, "VORLAN  ");
            record(0x15);
            return;
        }
    }
    // Reached only when all eight characters are good, so 0x16 means that just the terminator was
    // wrong.
    if (co_name[8] != 0) {
        store_text(co_name, sizeof co_name, "VORLAN  ");
        record(0x16);
    }
}

// Digits and sign are reset together, so a cleared register cannot keep a '-' from its former
// value.
void clear_batch_register(void) {
    store_text(batchram_nv, sizeof batchram_nv, "000000000");
    batch_sign_nv = ' ';
}

void check_batchram(void) {
    if (all_digits(batchram_nv, 9) && batchram_nv[9] == 0) return;
    // This has to be read before the register is cleared, since the cleared digits would pass.
    // Good digits at this point mean the terminator was at fault, hence 0xA2 instead of 0x03.
    const bool digits_ok = all_digits(batchram_nv, 9);
    clear_batch_register();
    record(digits_ok ? 0xA2 : 0x03);
}

void check_batch_sign(void) {
    if (batch_sign_nv == ' ' || batch_sign_nv == '-') return;
    // With the sign unknown the amount is unknown too, so the digits are dropped with it.
    clear_batch_register();
    record(0x04);
}

void check_qtotal_old(void) {
    if (all_digits(qtotal_nv_old, 9) && qtotal_nv_old[9] == 0) return;
    // The row for qtotal_nv stands just before this rule in the table, so the text copied here has
    // already been checked or repaired.
    std::memcpy(qtotal_nv_old, qtotal_nv, sizeof qtotal_nv_old);
    record(0x14);
}

void force_uncomp_vol(void) {
    if (mode_aust_av == '1') uncomp_vol = 'Y';
}

// The timer limits are counts: 25 per unit for this one, the blowdown and the no-pulse time, 100
// per unit for dip_timeout. For example "004" gives 100 here. The hooks run after the digit check,
// so the text is numeric by then.
void reset_timeout_value(void) { reset_timeout_limit = number(reset_timout, 3) * 25u; }
void print_delay_value(void) { print_delay_seconds = number(printout_delay, 2); }
void blowdown_value(void) { blowdown_limit = number(blow_tim, 2) * 25u; }
void nopulse_value(void) { nopulse_limit = number(nopulse_tim, 3) * 25u; }
void overshoot_value(void) { overshoot_tenths = static_cast<std::uint16_t>(number(over_sht, 3)); }
void dip_timeout_value(void) { return_timer_limit = number(dip_timeout, 3) * 100u; }

// The preset keeps only the digits the resolution shows; its quantity and flag follow.
void mask_preset(void) {
    // Each row lists the digit positions to clear for resolution '1', '2' or '3'; an index is
    // repeated where fewer than three are needed. Resolution '1' clears the first three digits,
    // '2' the first and the last, '3' the last two. With '2', "000012345" becomes "000012340" and
    // preset_units about 1234.0.
    static const std::uint8_t kMasked[3][3] = {{0, 1, 2}, {0, 8, 8}, {7, 8, 8}};
    // The index is only in range for '1'..'3'. The hook sits on the resolution row, so that
    // character has been checked, and the preset row comes earlier in the table.
    const std::uint8_t* masked = kMasked[resolution - '1'];
    for (int i = 0; i < 3; ++i) preset[masked[i]] = '0';
    preset_units = static_cast<float>(number(preset, 9)) * 0.1f;
    int sum = 0;
    for (int i = 0; i < 9; ++i) sum += static_cast<unsigned char>(preset[i]);
    // No digit has a code below '0', so the sum equals nine times '0' only when all nine digits
    // are zero.
    preset_active = sum != 9 * '0' ? 1 : 0;
}

void check_prod_return(void) {
    // An invalid choice switches off the enabling option as well, not just the choice itself.
    if (prod_return != 'Y' && prod_return != 'N') {
        prod_ret_enbl = 'N';
        prod_return = 'N';
        record(0x32);
    }
    // The enabling option was checked by the row before. Turning the choice off because of it is a
    // dependency and records no fault.
    if (prod_ret_enbl == 'N') prod_return = 'N';
}

// Runs after the check, so the working copy takes the repaired value when the stored one was bad.
void baud1_copy(void) { baud1_temp = baud1; }
void baud2_copy(void) { baud2_temp = baud2; }

// Printer type '6' always prints the indexed form.
void printer1_index(void) {
    if (printer1_type == '6') index_com1 = 'Y';
}
void printer2_index(void) {
    if (printer2_type == '6') index_com2 = 'Y';
}

// Hooked to the com2_ack row, which follows the com1_ack row, so both flags are valid when they
// are combined.
void acks_summary(void) { com_ports_ack = (com1_ack == 'Y' || com2_ack == 'Y') ? 'Y' : 'N'; }

// Several copies only on the printer types that can make them.
void force_multi_copy(char type, char& copies) {
    if (type != '3' && type != '4' && type != '5') copies = '1';
}
void multi_copy1_force(void) { force_multi_copy(printer1_type, multi_copy_com1); }
void multi_copy2_force(void) { force_multi_copy(printer2_type, multi_copy_com2); }

void force_special_docket(char type, char index, char& docket) {
    // The docket option survives only on printer types '1' and '2' with the indexed form on. Type
    // and index rows come earlier in the table, so both are settled here, including the 'Y' forced
    // for type '6'.
    if (type > '2' || index != 'Y') docket = 'N';
}
void special_docket1_force(void) { force_special_docket(printer1_type, index_com1, special_docket_com1); }
void special_docket2_force(void) { force_special_docket(printer2_type, index_com2, special_docket_com2); }

void check_breakpoint_texts(void) {
    // Each text is judged alone: a bad one becomes "00000" and its neighbours keep their values.
    // The copy takes the size of the entry, so an entry may not be larger than the six bytes of
    // the literal.
    for (auto& bp : flow_rate_ah) {
        if (all_digits(bp, 5)) continue;
        std::memcpy(bp, "00000", sizeof bp);
        record(0x61);
    }
}

void flow_limit(const char* text, std::uint32_t& limit, std::uint8_t& off) {
    limit = number(text, 5);
    // Only a text of five digits that reads zero switches the limit off. "00000" gives limit 0 and
    // off 1, "01200" gives 1200 and off 0. The digit test keeps an unreadable text whose value
    // happens to be 0 from counting as off.
    off = all_digits(text, 5) && limit == 0 ? 1 : 0;
}
void flow_start_value(void) { flow_limit(flow_rate_start, flow_start_limit, flow_start_off); }
void flow_max_value(void) { flow_limit(flow_rate_max, flow_max_limit, flow_max_off); }
void flow_stop_value(void) { flow_limit(flow_rate_stop, flow_stop_limit, flow_stop_off); }

// The older ticket emulation exists only for its one configuration.
void emulation_force(void) {
    // Hooked to the last emulation row, so the four settings it depends on and both flags have
    // been checked. A flag turned off here records no fault.
    if (!(resolution == '1' && units == 'L' && date_format == '1' && lpg_flag == 'Y')) {
        emulation_com1 = 'N';
        emulation_com2 = 'N';
    }
}

void check_compartment_products(void) {
    for (auto& p : product_name_comp_mtr) {
        if (p < 12) continue;  // records 0..11 are in use
        p = 0;
        record(0x94);
    }
}

void check_relay_modes(void) {
    // Valid modes are 1..9. A bad entry gets the default of its own position, 4 to 7, and leaves
    // data_err untouched, so this repair raises no alarm.
    static const eRelayMode_t kDefaults[4] = {static_cast<eRelayMode_t>(4), static_cast<eRelayMode_t>(5),
                                              static_cast<eRelayMode_t>(6), static_cast<eRelayMode_t>(7)};
    for (int r = 0; r < 4; ++r) {
        if (Control_RelayMode[r] < 1 || Control_RelayMode[r] > 9) Control_RelayMode[r] = kDefaults[r];
    }
}

// The order of the rows matters, because hooks and rules read fields that earlier rows have
// checked: preset before resolution, prod_ret_enbl before check_prod_return, printer type and
// index before the special dockets, date_format before the emulation flags. It also decides which
// code remains when several rows fail. A new row must come after everything its hook reads.
const MeterCheck kMeterChecks[] = {
    option(remote_reset, "YN", 'Y', 0x28),
    option(pulseout_speed, "123", '1', 0x25),
    option(units, "LG", 'L', 0x29),
    rule(check_co_name),
    digits(preset, 9, "000000000", 0x02, 0xA1),
    rule(check_batchram),
    rule(check_batch_sign),
    option(mode_aust_av, "01", '0', 0x05),
    option(canada_mode, "NY", 'N', 0x06),
    option(lpg_flag, "YN", 'Y', 0x07),
    zero_or_range(sg_lpg, 3, 500, 1536, 0x08, 0xA3),
    zero_or_range(sg, 4, 653, 1075, 0x09, 0xA4),
    rule(kfactor_fields_check),
    rule(product_records_check),
    digits(qinram_nv, 14, "00000000000000", 0x11, 0xA5),
    digits(qinram_base_nv, 14, "00000000000000", 0x12, 0xA6),
    digits(qtotal_nv, 9, "000000000", 0x13, 0xA7),
    rule(check_qtotal_old),
    option(uncomp_vol, "YN", 'Y', 0x10, force_uncomp_vol),
    digits(meter_num, 4, "0000", 0x17, 0x18),
    digits(deliv_num_dip, 6, "000000", 0x19, 0),
    digits(false_start_num, 2, "00", 0x20, 0xA8),
    option(dir_rot, "AC", 'A', 0x23),
    option(pulser_type1, "TDQS", 'T', 0x24),
    option(front_sg_lpg, "YN", 'N', 0x33),
    option(front_clk, "YN", 'N', 0x34),
    option(front_bat, "YN", 'Y', 0x35),
    digits(reset_timout, 3, "000", 0x27, 0xA9, reset_timeout_value),
    digits(printout_delay, 2, "00", 0x38, 0xB1, print_delay_value),
    digits(blow_tim, 2, "00", 0x39, 0xB2, blowdown_value),
    option(resolution, "123", '1', 0x30, mask_preset),
    option(prod_ret_enbl, "YN", 'N', 0x31),
    rule(check_prod_return),
    digits(nopulse_tim, 3, "000", 0x36, 0xB3, nopulse_value),
    digits(over_sht, 3, "000", 0x37, 0xB4, overshoot_value),
    option(baud1, "1234567", '1', 0x40, baud1_copy),
    option(baud2, "1234567", '1', 0x41, baud2_copy),
    option(printer1_type, "123456789", '2', 0x42, printer1_index),
    option(printer2_type, "123456789", '9', 0x43, printer2_index),
    option(duplicate_flag, "YN", 'N', 0x46),
    option(com1_ack, "YN", 'N', 0x44),
    option(com2_ack, "YN", 'N', 0x45, acks_summary),
    option(index_com1, "YN", 'Y', 0x47, printer1_index),
    option(index_com2, "YN", 'Y', 0x48, printer2_index),
    option(multi_copy_com1, "123", '1', 0x49, multi_copy1_force),
    option(multi_copy_com2, "123", '1', 0x50, multi_copy2_force),
    option(special_docket_com1, "N12", 'N', 0x51, special_docket1_force),
    option(special_docket_com2, "N12", 'N', 0x52, special_docket2_force),
    option(data_block_com1, "AB", 'B', 0x53),
    option(data_block_com2, "AB", 'B', 0x54),
    digits(lines_num_com1, 2, "00", 0x55, 0xB5),
    digits(lines_num_com2, 2, "00", 0x56, 0xB6),
    option(neg_ack_flag_com1, "YN", 'Y', 0x57),
    option(neg_ack_flag_com2, "YN", 'Y', 0x58),
    rule(check_breakpoint_texts),
    digits(ramp_up, 3, "000", 0x86, 0xB7),
    digits(ramp_dwn, 3, "000", 0x87, 0xB8),
    digits(flow_rate_start, 5, "00000", 0x88, 0xB9, flow_start_value),
    digits(flow_rate_max, 5, "00000", 0x89, 0xC1, flow_max_value),
    digits(flow_rate_stop, 5, "00000", 0x90, 0xC2, flow_stop_value),
    option(date_format, "123", '1', 0x91),
    option(emulation_com1, "YN", 'N', 0x59),
    option(emulation_com2, "YN", 'N', 0x60, emulation_force),
    option(permanent_solenoid_flag, "YN", 'N', 0x92),
    option(remote_solenoid_flag, "YN", 'N', 0x93),
    option(false_start_enable, "NY", 'Y', 0x21),
    rule(check_compartment_products),
    digits(dip_timeout, 3, "000", 0x26, 0xC3, dip_timeout_value),
    rule(check_relay_modes),
};

// Repairs one field in place, then runs the row's hook. mtr_nv_check_all applies it to the whole
// table and mtr_recheck_densities to two rows of it.
void run_meter_check(const MeterCheck& c) {
    char* field = static_cast<char*>(c.field);
    if (c.kind == Kind::Option) {
        if (!in_set(*field, c.text)) {
            *field = c.fallback;
            record(c.code);
        }
    } else if (c.kind == Kind::Digits) {
        bool ok = all_digits(field, c.width);
        if (ok && c.low != 0) {
            std::uint32_t v = number(field, c.width);
            // All zeros pass as "off" although they lie below the range. For sg, with 653..1075,
            // "0000" and "0653" are kept, while "0652" is replaced by "0000".
            ok = v == 0 || (v >= c.low && v <= c.high);
        }
        // A range row's default is its all-zeros "off" value.
        char zeros[16];
        // The buffer holds 15 digits and a terminator; the widest field in the table has 14.
        std::memset(zeros, '0', c.width);
        zeros[c.width] = 0;
        const char* fallback = c.text != nullptr ? c.text : zeros;
        if (!ok) {
            store_text(field, c.size, fallback);
            record(c.code);
        } else if (c.terminator_code != 0 && field[c.width] != 0) {
            store_text(field, c.size, fallback);
            record(c.terminator_code);
        }
    }
    // The hook runs for good fields as well as repaired ones, because the working values have to
    // be derived on each pass.
    if (c.after != nullptr) c.after();
}

// Derived values that need every row checked first.
void meter_working_values(void) {
    // Taken after the table, since either batch rule may have reset the stored sign.
    batch_sign = batch_sign_nv;
    derive_temp_compens();
}

// Register writes and calls into other modules that follow the checks.
void meter_hardware_setup(void) {
    // These steps are kept out of mtr_nv_check_all so that the checks can run without touching the
    // hardware.
    if (remote_reset == 'N') {
        relay_signal[7] = 1;  // the remote reset output rests
        relay_update();
    }
    com1_set_baud();
    com2_set_baud();
    // Label and ticket printers need their own framing on the port they are on.
    struct PortFraming {
        char type;
        std::uint32_t mode_register;
    };
    const PortFraming ports[2] = {{printer1_type, REG_UART1_UMR}, {printer2_type, REG_UART2_UMR}};
    for (const PortFraming& p : ports) {
        if (p.type == '3' || p.type == '4') {
            // Both bytes go to one address that stands for two mode registers reached in turn: the
            // first byte sets the character length and parity, the second the stop bits. The order
            // of the writes must stay.
            reg8_write(__IPSBAR, p.mode_register, 0x13);
            reg8_write(__IPSBAR, p.mode_register, 0x0F);  // 8 data bits, no parity, 2 stop bits
        } else if (p.type == '5') {
            reg8_write(__IPSBAR, p.mode_register, 0x13);
            reg8_write(__IPSBAR, p.mode_register, 0x07);  // 1 stop bit
        }
    }
    breakpoints_upkeep();
}

// Only the first nine of the fourteen digits are compared, so a remainder in the last five counts
// as zero: "00000000012345" gives true.
bool delivered_volume_zero(void) { return std::memcmp(qinram_nv, "000000000", 9) == 0; }

// ---- run-time initialisation that precedes the checks ----

void runtime_init(void) {
    // Masked ahead of the resets below, so that the sensor-bus interrupt cannot work on state that
    // is only partly initialised.
    reg8_write(__IPSBAR, REG_UART0_UIMR, 0);  // sensor-bus receive interrupt masked
    metering_runtime_init();
    delivery_runtime_init();
    remote_runtime_init();
    handheld_runtime_init();
    com_tx_runtime_init();
    lcd_refresh_reset();
    lcd_wait_reset();
    meter_tick = 0;
    dip_tick = 0;
    beep_request = 0;
    beep_count = 0;
    flash_count = 0;
    key_release_count = 0;
    keypad_StoredPressL = 0;
    keypad_StoredPressH = 0;
    key_enbl = 1;
    data_prepared = 1;
    ascii_buff_ptr = 0;
    port_number = 0;
    fleet_ref_port_number = 0;
    opermode = OPERMODE_STANDBY;
}

// ---- corrupted-data alarms ----

void beeper(bool on) { reg16_write(__IPSBAR, REG_DTMR0, on ? 0x3B : 0x3A); }

void six_delays(void) {
    for (int i = 0; i < 6; ++i) Delay_Loop(65535);
}

// Three long beeps on the beeper's timer, each about 1.3 s with as long a gap.
void alarm_beeps(void) {
    for (int b = 0; b < 3; ++b) {
        // The reference value sets the period, so it is written before the timer is started.
        reg32_write(__IPSBAR, REG_DTRR0, 0x23FE);
        // The two mode words of beeper differ only in bit 0, which starts and stops the timer; its
        // other settings stay the same.
        beeper(true);
        six_delays();
        beeper(false);
        // The gap is left out after the last beep. Three beeps and two gaps hold the caller for
        // about 6.5 seconds.
        if (b < 2) six_delays();
    }
}

void show(std::uint8_t line, const char* text) {
    lcd_put_text(line, text);
    lcd_show_line(line);
}

char hex_digit(int v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

// ---- TANKSCOPE checks ----

constexpr int kCheckedSlots = 6;

// The dipping side keeps a flag and no code, which is why its alarm screen cannot name the
// parameter. dip_nv_check_all clears the flag before its first check.
void dip_fault(void) { data_err_dip = 1; }

// Bounds of float values are given as floats, so that a value stored at a bound is valid.
bool float_ok(double v, double low, double high, bool above_low) {
    // Written so that a NaN is never valid.
    return (above_low ? v > low : v >= low) && v <= high;
}

void check_float_ranges(void) {
    // All six slots are checked, whatever number of compartments is set, so each array in the rule
    // table needs at least six elements. Where 0 is excluded, as for level_L4, a stored 0 is
    // replaced by the fallback 1.0 and counts as a fault.
    for (const DipFloatRule& rule : dip_float_rules) {
        for (int i = 0; i < kCheckedSlots; ++i) {
            float& v = rule.values[i];
            if (float_ok(v, rule.low, rule.high, rule.above_low)) continue;
            v = rule.fallback;
            dip_fault();
        }
    }
}

// Single-byte dipping options.
struct DipOption {
    void* field;
    const char* valid;
    char fallback;
    // When false, the byte is repaired without raising the dipping fault.
    bool flags_fault;
};

void check_dip_options(const DipOption* rows, int count) {
    for (int r = 0; r < count; ++r) {
        char* v = static_cast<char*>(rows[r].field);
        if (in_set(*v, rows[r].valid)) continue;
        *v = rows[r].fallback;
        if (rows[r].flags_fault) dip_fault();
    }
}

// Small numbers kept in a byte or a word: valid 0..high.
void check_count(std::uint8_t& v, std::uint8_t high) {
    // The value is unsigned, so one comparison is enough: a negative number viewed as a byte
    // becomes 128 or more and fails against the small limits used here.
    if (v <= high) return;
    v = 0;
    dip_fault();
}

// The two halves of a pair are repaired separately, so a bad second value leaves a good first one
// in place. Resetting the row pointer, unlike a bad pair, raises no fault.
void check_temperature_table(void) {
    for (int c = 0; c < kCheckedSlots; ++c) {
        for (auto& pair : temp_drift_error_ext[c]) {
            if (!float_ok(pair[0], -30.0f, 70.0f, false)) {
                pair[0] = 0.0f;
                dip_fault();
            }
            if (!float_ok(pair[1], -99.9f, 99.9f, false)) {
                pair[1] = 0.0f;
                dip_fault();
            }
        }
        // The pointer is the index of the table's last row: 0..11.
        if (temp_drift_error_ptr[c] > 11) temp_drift_error_ptr[c] = 0;
    }
}

void check_dip_company(void) {
    // The first invalid character replaces the whole name, and one fault is enough, so the loop
    // ends there.
    for (int i = 0; i < 15; ++i) {
        if (dip_company_char(co_name_dip[i])) continue;
        store_text(co_name_dip, sizeof co_name_dip, "VORLAN INTER PL");
        dip_fault();
        return;
    }
}

// The two ports are shared with meter mode; their faults carry the meter codes too.
void check_dip_bauds(void) {
    if (!in_set(baud1, "1234567")) {
        baud1 = '1';
        record(0x40);
        dip_fault();
    }
    if (!in_set(baud2, "1234567")) {
        baud2 = '1';
        record(0x41);
        dip_fault();
    }
    // Refreshed even when nothing was repaired. dip_nv_validate sets the port speeds only after
    // these checks.
    baud1_temp = baud1;
    baud2_temp = baud2;
}

void check_truck_id(void) {
    for (int i = 0; i < 6; ++i) {
        if (dip_truck_char(truck_ID[i])) continue;
        store_text(truck_ID, sizeof truck_ID, "000000");
        dip_fault();
        return;
    }
}

void check_volume_adjust(void) {
    for (int i = 0; i < kCheckedSlots; ++i) {
        if (float_ok(volume_adj[i], -0.003, 0.003, false)) continue;
        volume_adj[i] = 0.0;
        dip_fault();
    }
}

void check_flanges(void) {
    for (int i = 0; i < kCheckedSlots; ++i) {
        if (flange_length[i] == 'S' || flange_length[i] == 'L') continue;
        flange_length[i] = 'L';
        dip_fault();
    }
}

// A bad probe length also invalidates the compartment's calibration table.
void check_probe_lengths(void) {
    for (int i = 0; i < kCheckedSlots; ++i) {
        if (float_ok(probe_length[i], 500.0f, 2999.9f, false)) continue;
        probe_length[i] = 1600.0f;
        // All points are reset along with the pointer, so no measurement made for the rejected
        // length remains in use.
        for (auto& point : meas_true_level[i]) {
            point[0] = 1732.0f;
            point[1] = 0.0f;
        }
        meas_true_level_ptr[i] = 0;
        dip_fault();
    }
}

void check_dielectric_classes(void) {
    for (int i = 0; i < kCheckedSlots; ++i) {
        if (diel_const[i] >= 0 && diel_const[i] <= 3) continue;
        diel_const[i] = 0;
        dip_fault();
    }
}

// '+' and the five characters after the sign of the volume printed "%+8.1f", non-digits as '0'.
void volume_text(char* text, float volume) {
    // The fixed width of 8 puts the decimal point at index 6, so indexes 1..5 are the whole units
    // and the tenths are dropped. 12345.6 prints as "+12345.6" and gives "+12345"; 50.0 prints as
    // three spaces and "+50.0", whose padding and sign turn into zeros: "+00050". This holds for
    // volumes up to 99999.9, and text needs seven bytes.
    char printed[64];
    std::snprintf(printed, sizeof printed, "%+8.1f", static_cast<double>(volume));
    text[0] = '+';
    for (int i = 1; i <= 5; ++i) text[i] = is_digit(printed[i]) ? printed[i] : '0';
    text[6] = 0;
}

// Must run after check_float_ranges, which limits both volumes to 0..99999.9, the range
// volume_text can lay out.
void rebuild_start_texts(void) {
    for (int i = 0; i < kCheckedSlots; ++i) {
        volume_text(start_delivery_text[i], start_delivery_volume[i]);
        volume_text(start_delivery_conv_text[i], start_delivery_vol_conv[i]);
    }
}

void check_dip_delivery_number(void) {
    // The field is shared with the meter table and uses its code. Only data_err is set, so this
    // repair alone does not bring up the dipping alarm.
    if (all_digits(deliv_num_dip, 6)) return;
    store_text(deliv_num_dip, sizeof deliv_num_dip, "000000");
    record(0x19);
}

// A bad margin counts as a fault even in a slot that is not in use, because all six are repaired
// before the unused ones are overwritten. cNumber_compart must have been checked first: '4' makes
// the second loop start at index 4 and reset the slots 4 and 5.
void check_sealing_margins(void) {
    for (int i = 0; i < kCheckedSlots; ++i) {
        if (dip_sealing_margin_repair(sealing_margin[i])) dip_fault();
    }
    // Compartments beyond the number in use keep the default.
    for (int i = cNumber_compart - '0'; i < kCheckedSlots; ++i) std::memcpy(sealing_margin[i], "005", 3);
}

// Positions and wrap flags are repaired independently: a bad flag returns to 0 while its position
// is kept, and the reverse. Event positions run 0..1499 and transaction positions 0..39.
void check_log_positions(void) {
    check_count(wrap_around, 1);
    if (event_number < 0 || event_number > 1499) {
        event_number = 0;
        dip_fault();
    }
    auto& trans_wrap = reinterpret_cast<std::uint8_t&>(trans_wrap_around);
    check_count(trans_wrap, 1);
    auto& trans_slot = reinterpret_cast<std::uint8_t&>(trans_number);
    check_count(trans_slot, 39);
}

void check_dip_products(void) {
    bool repaired = false;
    for (int r = 0; r < 20; ++r) {
        if (dip_product_record_valid(product_name[r])) continue;
        // The first ten records fall back to the built-in product of the same index, the other ten
        // to a blank name with density 0.000 and flag 'N'.
        const char* fallback = r < DIP_BUILTIN_PRODUCTS ? dip_builtin_products[r] : "       0.000N";
        std::memcpy(product_name[r], fallback, sizeof product_name[r]);
        repaired = true;
        dip_fault();
    }
    // After a repair an index may refer to a different product than the one chosen. All
    // compartments therefore return to record 0, and the first preselected entry is filled from
    // that record.
    if (!repaired) return;
    for (int i = 0; i < kCheckedSlots; ++i) product_name_comp[i] = 0;
    std::memcpy(product_name_preselected[0], product_name[0], sizeof product_name_preselected[0]);
}

void check_minimum_flow(void) {
    if (all_digits(reinterpret_cast<const char*>(flowrate_min), 4)) return;
    std::memcpy(flowrate_min, "1000", 4);
    dip_fault();
}

// Probe offsets: sign, units digit, tenths digit; repaired without a fault.
void check_temperature_offsets(void) {
    for (int i = 0; i < kCheckedSlots; ++i) {
        std::uint8_t* t = temp_probe_offset[i];
        bool ok = (t[0] == '+' || t[0] == '-') && is_digit(static_cast<char>(t[1])) && is_digit(static_cast<char>(t[2]));
        if (!ok) std::memcpy(t, "+00", 3);
        // Worked out after the repair, so both characters are digits: "-15" gives -1.5, and a
        // replaced offset gives 0.
        float value = static_cast<float>(t[1] - '0') + static_cast<float>(t[2] - '0') * 0.1f;
        temp_offset_fltp[i] = t[0] == '-' ? -value : value;
    }
}

void check_dip_overshoot(void) {
    if (all_digits(over_sht_dip, 3) && over_sht_dip[3] == 0) return;
    store_text(over_sht_dip, sizeof over_sht_dip, "000");
    dip_fault();
}

}  // namespace

// ---- the TANKSCOPE rules, which the data link also applies before it stores ----

const DipFloatRule dip_float_rules[DIP_FLOAT_RULES] = {
    {probe_offsetMM, -99.0f, 99.0f, false, 0.0f},
    {probe_offsetLitres, -999.0f, 999.0f, false, 0.0f},
    {safe_fill_level, 0.0f, 99999.0f, true, 99999.0f},
    {datum_offset, -2999.9f, 2999.9f, false, 0.0f},
    {level_L2, 0.0f, 99999.0f, true, 99999.0f},
    {level_L3, 0.0f, 99999.0f, true, 99999.0f},
    {level_L4, 0.0f, 99999.0f, true, 1.0f},
    {level_L5, 0.0f, 99999.0f, true, 1.0f},
    {level_L6, 0.0f, 99999.0f, true, 1.0f},
    {start_delivery_volume, 0.0f, 99999.9f, false, 0.0f},
    {sealed_delivery_volume, 0.0f, 99999.9f, false, 0.0f},
    {start_delivery_vol_conv, 0.0f, 99999.9f, false, 0.0f},
};

bool dip_float_valid(const float* values, double v) {
    for (const DipFloatRule& rule : dip_float_rules) {
        // A rule is found by the address of its array, so the caller must pass the start of the
        // array. A pointer to a later element matches no rule and would be accepted as a field
        // without one.
        if (rule.values == values) return float_ok(v, rule.low, rule.high, rule.above_low);
    }
    return true;
}

bool dip_company_char(char c) {
    // The range 0x40..0x5A is '@' and the capitals, so this set is the one for co_name with '@'
    // added.
    return c == ' ' || c == '&' || c == '-' || (c >= '/' && c <= '9') || (c >= 0x40 && c <= 0x5A);
}

bool dip_truck_char(char c) { return c == ' ' || is_digit(c) || (c >= 'A' && c <= 'Z'); }

// Reads exactly 13 bytes and expects no terminator: the name in 0..6, "0." in 7 and 8, three
// decimals in 9..11 and the flag in 12.
bool dip_product_record_valid(const std::uint8_t* p) {
    for (int i = 0; i < 7; ++i) {
        char c = static_cast<char>(p[i]);
        if (!(c == ' ' || is_digit(c) || (c >= 'A' && c <= 'Z'))) return false;
    }
    if (p[7] != '0' || p[8] != '.') return false;
    if (!all_digits(reinterpret_cast<const char*>(p + 9), 3)) return false;
    return p[12] == 'Y' || p[12] == 'N';
}

// Stored units first: value = d0 + 10 d1 + 100 d2; "005" is 500.
bool dip_sealing_margin_repair(std::uint8_t* m) {
    // Done first so that the sum below works on digits only. This replacement by itself does not
    // make the result true; only a value below 5 does.
    for (int d = 0; d < 3; ++d) {
        if (!is_digit(static_cast<char>(m[d]))) m[d] = '0';
    }
    // The characters '4', '0', '0' read as 4, so they are replaced by "005", which reads as 500,
    // and the result is true. The characters '5', '0', '0' read as 5 and stay.
    int value = (m[0] - '0') + 10 * (m[1] - '0') + 100 * (m[2] - '0');
    if (value >= 5) return false;
    std::memcpy(m, "005", 3);
    return true;
}

// ---- meter validation ----

void mtr_nv_check_all(void) {
    for (const MeterCheck& c : kMeterChecks) run_meter_check(c);
    // Needs the finished table, since it combines values from several rows.
    meter_working_values();
}

void mtr_recheck_densities(void) {
    for (const MeterCheck& c : kMeterChecks) {
        // The rows are picked by the address of their field; rule rows have a null field and never
        // match. A repair records its code in data_err as at start-up, but meter_working_values is
        // not run again here.
        if (c.field == sg_lpg || c.field == sg) run_meter_check(c);
    }
}

void mtr_interrupted_delivery(void) {
    sg_setup_enable = 1;
    // A volume left in the register means the last delivery was not closed. With a zero volume,
    // disable_relays and product_change_allowed keep whatever they held.
    if (!delivered_volume_zero()) {
        disable_relays = 1;
        sg_setup_enable = 0;
        product_change_allowed = 0;
    }
}

void mtr_corrupted_alarm(void) {
    show(1, "MTR           ");
    show(2, "CALIB. DATA IS CORRUPTED");
    show(3, "enter calibration       ");
    char line[LCD_LINE_CHARS + 1] = "and check parameters :  ";
    // The unsigned copy keeps codes from 0x80 up from turning negative before the shift. Code 0xA2
    // is shown as "A2" in the last two columns.
    auto code = static_cast<std::uint8_t>(data_err);
    line[22] = hex_digit(code >> 4);
    line[23] = hex_digit(code & 0x0F);
    show(4, line);
    alarm_beeps();
}

void mtr_nv_validate(void) {
    runtime_init();
    MTR_Tankscope_mode = 'E';
    // Comes before the checks because a regional setup rewrites the parameters and clears
    // data_err; the checks then run on the new values.
    startup_setup_menu();
    opermode = OPERMODE_STANDBY;
    lcd_load_main_glyphs();

    mtr_nv_check_all();
    // Port speeds and framing are taken from the settings, so this step must follow the checks.
    meter_hardware_setup();
    registers_startup_restore();

    relay_init();
    relay_update();

    if (data_err != 0) mtr_corrupted_alarm();
    data_err_mtr_store = static_cast<std::uint8_t>(data_err);
    // A CONFIG state that has been set since the menu is kept; other states return to standby.
    if (opermode != OPERMODE_CONFIG) opermode = OPERMODE_STANDBY;

    temperature_sample_64();
    build_all_pulse_tables();
    select_kf_band();
    select_addends();

    // Speed '3' with product return on sets signal 6 to 0, and the other speeds set it to 1
    // further down. With speed '3' and product return off, neither branch touches it.
    if (pulseout_speed == '3' && prod_return == 'Y') {
        relay_signal[6] = 0;
        relay_update();
    }
    // A product return begins only with a zero volume, so it cannot start on top of the
    // interrupted delivery that is handled next.
    if (mode_aust_av == '0' && prod_return == 'Y' && delivered_volume_zero()) product_return_start();

    mtr_interrupted_delivery();

    lcd_refresh_reset();
    if (pulseout_speed != '3') {
        relay_signal[6] = 1;
        relay_update();
    }
    remote_reset_power_up_pulses();
}

// ---- TANKSCOPE validation ----

void dip_nv_check_all(void) {
    // Cleared at the start, so afterwards the flag speaks for this pass alone, unlike data_err on
    // the meter side. The order below matters: the compartment count precedes the sealing margins,
    // and the float ranges precede the start texts.
    data_err_dip = 0;
    check_temperature_table();
    static const DipOption kCompartments[] = {{&cNumber_compart, "123456", '1', true}};
    check_dip_options(kCompartments, 1);
    check_dip_company();
    check_dip_bauds();
    check_count(reinterpret_cast<std::uint8_t&>(num_of_copies), 2);
    check_truck_id();
    static const DipOption kAdjust[] = {{&volume_adj_enbl, "YN", 'N', true}};
    check_dip_options(kAdjust, 1);
    check_volume_adjust();
    check_flanges();
    check_probe_lengths();
    check_dielectric_classes();
    check_float_ranges();
    rebuild_start_texts();
    check_dip_delivery_number();
    check_sealing_margins();
    check_log_positions();
    check_dip_products();
    static const DipOption kSettings[] = {
        {&system_startup_mode, "ED", 'E', true},
        {&volume_display_enbl, "YN", 'Y', true},
        {&temp_conversion_enbl, "YNP", 'N', true},
        {&wetlegs_read_enbl, "YN", 'N', true},
        {&wetleg_type, "D", 'D', true},
        {&footvalves_read_enbl, "YN", 'N', true},
    };
    check_dip_options(kSettings, 6);
    // Foot valves are read only together with the wet legs. Both options have been checked by now,
    // and forcing this one is not a fault.
    if (wetlegs_read_enbl == 'N') footvalves_read_enbl = 'N';
    static const DipOption kLinkAndSeals[] = {{&R5_port, "01", '0', true}};
    check_dip_options(kLinkAndSeals, 1);
    check_minimum_flow();
    static const DipOption kSealedParcels[] = {{&sealed_parcel_enbl, "YN", 'N', true}};
    check_dip_options(kSealedParcels, 1);
    check_temperature_offsets();
    check_dip_overshoot();
}

void dip_corrupted_alarm(void) {
    show(1, "TANKSCOPE     ");
    show(2, "CALIB. DATA IS CORRUPTED");
    show(3, "enter calibration       ");
    show(4, "and check parameters    ");
    alarm_beeps();
}

void dip_nv_validate(void) {
    dip_nv_check_all();
    // The port speeds are applied after check_dip_bauds has replaced invalid settings.
    com1_set_baud();
    com2_set_baud();
    if (data_err_dip == 1) dip_corrupted_alarm();
    data_err_dip_store = data_err_dip;
    opermode = OPERMODE_STANDBY;
    key_enbl = 1;
    compart_num = '1';
}

// Applies the rule to the settings as they stand and does not check them first, so they should
// already hold valid characters.
void mtr_emulation_check(void) { emulation_force(); }
