// Volume registers and totals: the digit registers, the per-pulse update, reset, restore,
// the ramp-up target and the display text at every resolution.
#include <cstring>

#include "delivery.h"
#include "metering.h"

char qinram[15];
char qinram_base[15];
char qtotal[10];
char batchram[10];
char ramp_up_target[9];
char volume_increment[3] = "00";
std::uint8_t display_overflow;
std::uint8_t registers_restored;

namespace {

constexpr int DELIVERY_DIGITS = 14;
constexpr int SHORT_DIGITS = 9;
constexpr char ZEROS_14[] = "00000000000000";
constexpr char ZEROS_9[] = "000000000";

// Adds n addend digits to reg, the addend's last digit at position last; the carry runs
// on to digit 0. Returns true when digit 0 overflowed.
bool digits_add(char* reg, int last, const char* addend, int n) {
    int carry = 0;
    int pos = last;
    for (int k = n - 1; k >= 0; --k, --pos) {
        int d = (reg[pos] - '0') + (addend[k] - '0') + carry;
        carry = d > 9 ? 1 : 0;
        reg[pos] = static_cast<char>('0' + (carry ? d - 10 : d));
    }
    for (; carry && pos >= 0; --pos) {
        int d = (reg[pos] - '0') + 1;
        carry = d > 9 ? 1 : 0;
        reg[pos] = static_cast<char>('0' + (carry ? d - 10 : d));
    }
    return carry != 0;
}

// Subtracts n digits with borrow to digit 0. Returns true when the borrow ran out of digit 0.
bool digits_sub(char* reg, int last, const char* subtrahend, int n) {
    int borrow = 0;
    int pos = last;
    for (int k = n - 1; k >= 0; --k, --pos) {
        int d = (reg[pos] - '0') - (subtrahend[k] - '0') - borrow;
        borrow = d < 0 ? 1 : 0;
        reg[pos] = static_cast<char>('0' + (borrow ? d + 10 : d));
    }
    for (; borrow && pos >= 0; --pos) {
        int d = (reg[pos] - '0') - 1;
        borrow = d < 0 ? 1 : 0;
        reg[pos] = static_cast<char>('0' + (borrow ? d + 10 : d));
    }
    return borrow != 0;
}

void add_or_restart(char* reg, int digits, int last, const char* addend, int n) {
    if (digits_add(reg, last, addend, n)) std::memcpy(reg, digits == DELIVERY_DIGITS ? ZEROS_14 : ZEROS_9, digits);
}

// The preset register follows the primary volume in tenths: it counts down while the
// sign is ' ' and, once the preset has been passed, counts the overrun with '-'.
void preset_register_step(const char* incr) {
    if (batch_sign == ' ') {
        if (digits_sub(batchram, 8, incr, 2)) {
            // Passed on this pulse: the borrow left the register at 10^9 minus the part of
            // the increment beyond the preset, so its complement is the overrun so far.
            char overrun[SHORT_DIGITS + 1];
            std::memcpy(overrun, ZEROS_9, SHORT_DIGITS + 1);
            digits_sub(overrun, 8, batchram, SHORT_DIGITS);
            std::memcpy(batchram, overrun, SHORT_DIGITS);
            batch_sign = '-';
        }
        return;
    }
    if (batch_sign == '-') add_or_restart(batchram, SHORT_DIGITS, 8, incr, 2);
}

}  // namespace

char* primary_register(void) { return mode_aust_av == '1' ? qinram_base : qinram; }

void register_pulse_update(void) {
    if (!pulse_pending) return;
    if (!registers_restored) {
        pulse_pending = 0;
        return;
    }
    const AddendPair& addends = addend_pairs[addend_index & 1u];
    char* primary = primary_register();
    digit8q = primary[7];
    digit9q = primary[8];

    add_or_restart(qinram_base, DELIVERY_DIGITS, 13, addends.gross, ADDEND_DIGITS);
    std::memcpy(qinram_base_nv, qinram_base, DELIVERY_DIGITS + 1);
    add_or_restart(qinram, DELIVERY_DIGITS, 13, addends.corrected, ADDEND_DIGITS);
    std::memcpy(qinram_nv, qinram, DELIVERY_DIGITS + 1);

    // Increase of the primary register in tenths, modulo 100 (digit 7 may have rolled over).
    int units_digit = (primary[8] - '0') - (digit9q - '0');
    int borrow = units_digit < 0 ? 1 : 0;
    if (borrow) units_digit += 10;
    int tens_digit = (primary[7] - '0') - (digit8q - '0') - borrow;
    if (tens_digit < 0) tens_digit += 10;
    volume_increment[0] = static_cast<char>('0' + tens_digit);
    volume_increment[1] = static_cast<char>('0' + units_digit);
    qt_incr_bin = static_cast<std::uint8_t>(tens_digit * 10 + units_digit);
    if (pulseout_speed >= '3') {
        pulseout_pending = 0;
    } else {
        pulseout_pending += qt_incr_bin;
    }

    add_or_restart(qtotal, SHORT_DIGITS, 8, volume_increment, 2);
    std::memcpy(qtotal_nv, qtotal, SHORT_DIGITS + 1);

    preset_register_step(volume_increment);
    std::memcpy(batchram_nv, batchram, SHORT_DIGITS + 1);
    batch_sign_nv = batch_sign;

    // Flow accumulator: the band's flow-rate element at digits 4..8.
    if (digits_add(flow_acc, 8, fr_element, 5)) std::memcpy(flow_acc, ZEROS_9, SHORT_DIGITS);

    pulse_pending = 0;
}

void registers_startup_restore(void) {
    std::memcpy(qinram, qinram_nv, DELIVERY_DIGITS);
    qinram[DELIVERY_DIGITS] = 0;
    std::memcpy(qinram_base, qinram_base_nv, DELIVERY_DIGITS);
    qinram_base[DELIVERY_DIGITS] = 0;
    std::memcpy(qtotal, qtotal_nv, SHORT_DIGITS);
    qtotal[SHORT_DIGITS] = 0;
    std::memcpy(batchram, batchram_nv, SHORT_DIGITS);
    batchram[SHORT_DIGITS] = 0;
    batch_sign = batch_sign_nv;
    registers_restored = 1;
}

void registers_delivery_reset(void) {
    std::memcpy(qinram, ZEROS_14, DELIVERY_DIGITS + 1);
    std::memcpy(qinram_nv, ZEROS_14, DELIVERY_DIGITS + 1);
    std::memcpy(qinram_base, ZEROS_14, DELIVERY_DIGITS + 1);
    std::memcpy(qinram_base_nv, ZEROS_14, DELIVERY_DIGITS + 1);
    std::memcpy(qtotal_nv_old, qtotal_nv, SHORT_DIGITS + 1);
    pulseout_pending = 0;
    display_overflow = 0;
    if (preset_active == 1) registers_preset_load();
}

void registers_preset_load(void) {
    std::memcpy(batchram, preset, SHORT_DIGITS);
    batchram[SHORT_DIGITS] = 0;
    std::memcpy(batchram_nv, batchram, SHORT_DIGITS + 1);
    batch_sign = ' ';
    batch_sign_nv = ' ';
}

void registers_total_set(const char* digits8) {
    std::memcpy(qtotal_nv, digits8, 8);
    qtotal_nv[8] = '0';
    qtotal_nv[SHORT_DIGITS] = 0;
    std::memcpy(qtotal, qtotal_nv, SHORT_DIGITS + 1);
}

void compute_ramp_up_target(void) {
    const char* primary = mode_aust_av != '0' ? qinram_base : qinram;
    std::memcpy(ramp_up_target, primary, 8);
    ramp_up_target[8] = 0;
    digits_add(ramp_up_target, 7, ramp_up, 3);  // an overflow of digit 0 is dropped
}

// ---- digits at the resolution ----

namespace {

// The digits of a register shown at each resolution: R[first..last], a point before R[8]
// when it is shown, and a literal '0' after them at resolution '3' (tens).
struct DigitWindow {
    std::uint8_t first;
    std::uint8_t last;
    bool tens;
};

const DigitWindow kWindows[3] = {{3, 8, false}, {1, 7, false}, {0, 6, true}};

const DigitWindow& window_in_force(void) { return kWindows[resolution_code() - '1']; }

}  // namespace

char resolution_code(void) { return (resolution == '2' || resolution == '3') ? resolution : '1'; }

char register_overflow_digit(const char* reg) { return reg[window_in_force().first]; }

std::uint8_t register_text(const char* reg, char* out, std::uint8_t form) {
    const DigitWindow& w = window_in_force();
    std::uint8_t n = 0;
    if ((form & REG_TEXT_WIDTH8) && !w.tens) out[n++] = ' ';
    std::uint8_t first = (form & REG_TEXT_TOTAL) ? 0 : w.first;
    std::uint8_t integer_start = n;
    for (std::uint8_t i = first; i <= w.last; ++i) {
        if (i == 8) out[n++] = '.';
        out[n++] = reg[i];
    }
    if (w.tens) out[n++] = '0';
    if ((form & REG_TEXT_BLANK_ZEROS) && w.last == 8) {
        for (int i = 0; i < 4 && out[integer_start + i] == '0'; ++i) out[integer_start + i] = ' ';
    }
    out[n] = 0;
    return n;
}

void register_record_digits(const char* reg, char out[9]) {
    const DigitWindow& w = window_in_force();
    for (std::uint8_t i = 0; i < 9; ++i) out[i] = (i >= w.first && i <= w.last) ? reg[i] : '0';
}
