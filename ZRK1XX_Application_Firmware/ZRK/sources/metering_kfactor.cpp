// K-factors, non-linearity bands, flow-rate elements, product records and the
// autocalibration of band and product K-factors.
#include <charconv>
#include <cstring>

#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "rtos.h"

// Keeps the K-factors of the base band '0' and of the flow bands A to H as eight-character texts,
// and derives from them a pulse table and a rate element per band. Typed and autocalibrated values
// share one path: the new K stands in vram1, is checked there and is copied to its store. Twelve
// 22-byte product records hold a K, a density and a name, and loading one replaces the base K. A
// changed text reaches the derived data only through a rebuild. select_kf_band then picks the rate
// element that fits the current flow rate.
std::uint8_t kf_band;
// Counts the unused breakpoints, so 8 means that no flow band is in use and select_kf_band stays
// on band 0.
std::uint8_t nlin_free_bands = 8;
std::uint32_t flow_bp[8];
char product_kf_range[12];
std::uint8_t temp_corr_active;

// Byte 0 is the range code, bytes 1 to 8 the K-factor, 9 to 13 the density with its point and 14
// to 21 the name. The density 0.000 loads into sg as "0000", which turns the correction off when
// lpg_flag is not 'Y'.
const std::uint8_t PRODUCT_DEFAULT_RECORD[22] = {'S', '0', '1', '5', '.', '0', '0', '0', '0', '0', '.',
                                                 '0', '0', '0', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

namespace {

// The position in this list is the band index used throughout: 0 is the base K in k0factor, and
// index i from 1 to 8 belongs to kAHfactor[i - 1].
constexpr char kBandNames[9] = {'0', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
constexpr char kError[] = "   error      ";
constexpr char kWait[] = "    wait      ";
constexpr char kCorrection[] = "correctn      ";

struct KfRange {
    bool extended;
    double lowest;       // smallest band limit (the range minimum)
    double highest;      // largest valid K-factor
    double step;         // one unit of the last decimal
    int point;           // position of the decimal point in the text
    int limit_decimals;  // decimals of a band limit before the cut to 8 characters
    int autocal_decimals;
    const char* default_text;
};

// A band limit is printed with one decimal more than fits and then cut: 14.9626 gives " 14.96260",
// and its first eight characters become "014.9626".
constexpr KfRange kStandard = {false, 1.0, 999.9999, 0.0001, 3, 5, 4, KF_DEFAULT_STANDARD};
constexpr KfRange kExtended = {true, 1000.0, 9999.999, 0.001, 4, 4, 3, KF_DEFAULT_EXTENDED};

const KfRange& range_of(bool extended) { return extended ? kExtended : kStandard; }
const KfRange& current_range(void) { return range_of(k_factor_range == 1); }

// Standard: 0.9999 < K <= 999.9999; extended: 1000.0 <= K <= 9999.999.
bool in_range(double k, const KfRange& r) {
    return r.extended ? (k >= 1000.0 && k <= 9999.999) : (k > 0.9999 && k <= 999.9999);
}

// Value of a text of digits with at most one point (leading spaces allowed), read without
// the locale: the digits as one integer divided by a power of ten, so "999.9999" reads
// exactly as the literal 999.9999.
double decimal_text_value(const char* text, int n) {
    static constexpr double kPowers[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    std::uint64_t mantissa = 0;
    int decimals = 0;
    bool after_point = false;
    int i = 0;
    while (i < n && text[i] == ' ') ++i;
    // Stopping at nine decimals keeps the index into kPowers inside its ten entries. "015.0000"
    // gives mantissa 150000 with 4 decimals, hence 15.0; a text without digits gives 0.
    for (; i < n && decimals < 9; ++i) {
        const char c = text[i];
        if (c == '.' && !after_point) {
            after_point = true;
        } else if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10u + static_cast<std::uint64_t>(c - '0');
            if (after_point) ++decimals;
        } else {
            break;
        }
    }
    return static_cast<double>(mantissa) / kPowers[decimals];
}

// Fixed-point text of v with the given decimals, right-aligned in width (locale-free).
void format_fixed(double v, int decimals, int width, char* out, std::size_t size) {
    char digits[48];
    auto res = std::to_chars(digits, digits + sizeof digits - 1, v, std::chars_format::fixed, decimals);
    // A failed conversion leaves len at 0, so the result is blanks only and never stale bytes from
    // digits.
    std::size_t len = res.ec == std::errc() ? static_cast<std::size_t>(res.ptr - digits) : 0;
    std::size_t pad = len < static_cast<std::size_t>(width) ? static_cast<std::size_t>(width) - len : 0;
    // The number is shortened on the right to leave room for the terminator. The width has to stay
    // below size, because size - 1 - pad is unsigned.
    if (pad + len + 1 > size) len = size - 1 - pad;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, digits, len);
    out[pad + len] = 0;
}

// The first 8 characters of v printed with the given width and decimals, leading spaces
// (within the first `blank_span` characters) replaced by '0'.
void kfactor_text(double v, int width, int decimals, int blank_span, char* out8) {
    char text[48];
    format_fixed(v, decimals, width, text, sizeof text);
    std::size_t len = std::strlen(text);
    // Only the right end is lost when the text is longer than the field, so a K that is too large
    // stays too large: 1234.5678 becomes "1234.567" and still fails the standard range check.
    for (int i = 0; i < 8; ++i) out8[i] = i < static_cast<int>(len) ? text[i] : ' ';
    for (int i = 0; i < blank_span && out8[i] == ' '; ++i) out8[i] = '0';
}

// Gives the place where the band's text is stored, so callers can both read and overwrite it; an
// unknown band gives a null pointer.
char* band_text(char band) {
    if (band == '0') return k0factor;
    int i = kf_band_index(band);
    return i > 0 ? kAHfactor[i - 1] : nullptr;
}

void rebuild_band(char band) {
    build_pulse_table(band);
    build_fr_element(band);
}

}  // namespace

// Form check of a K-factor text: 0 valid, 1 bad integer digit, 2 no point, 3 bad decimal.
int kfactor_form_fault(const std::uint8_t* text, bool extended) {
    const int point = range_of(extended).point;
    for (int i = 0; i < point; ++i) {
        if (!is_digit(text[i])) return 1;
    }
    if (text[point] != '.') return 2;
    for (int i = point + 1; i < 8; ++i) {
        if (!is_digit(text[i])) return 3;
    }
    return 0;
}

// The span from '/' to '9' takes in the slash and the ten digits, as '/' directly precedes '0' in
// ASCII.
static bool name_char_valid(std::uint8_t c) { return c == ' ' || c == '-' || (c >= '/' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Error code of a product record, 0 when it is valid.
int product_record_fault(const std::uint8_t* rec) {
    if (rec[0] != 'S' && rec[0] != 'E') return 'u';
    static constexpr int kStandardCodes[3] = {'v', 'w', 'x'};
    static constexpr int kExtendedCodes[3] = {'y', 128, 129};
    const bool extended = rec[0] == 'E';
    int f = kfactor_form_fault(rec + 1, extended);
    if (f != 0) return extended ? kExtendedCodes[f - 1] : kStandardCodes[f - 1];
    if (!is_digit(rec[9])) return 130;
    if (rec[10] != '.') return 131;
    for (int i = 11; i <= 13; ++i) {
        if (!is_digit(rec[i])) return 132;
    }
    for (int i = 14; i <= 21; ++i) {
        if (!name_char_valid(rec[i])) return 133;
    }
    return 0;
}

// Copies the K and the density digits without their point, so "0.512" becomes "0512" in sg.
// Nothing derived is refreshed here; the caller has to follow with derive_temp_compens and a
// rebuild of band 0.
void product_record_load(std::uint8_t i) {
    if (i > 11) return;
    const std::uint8_t* rec = K01K12_table[i];
    std::memcpy(k0factor, rec + 1, 8);
    k0factor[8] = 0;
    sg[0] = static_cast<char>(rec[9]);
    sg[1] = static_cast<char>(rec[11]);
    sg[2] = static_cast<char>(rec[12]);
    sg[3] = static_cast<char>(rec[13]);
    sg[4] = 0;
}

namespace {

// Loads record i, re-derives the correction and rebuilds band 0.
void apply_product_record(std::uint8_t i) {
    if (i > 11) return;
    // The load comes first because derive_temp_compens reads the density digits it puts into sg.
    product_record_load(i);
    derive_temp_compens();
    rebuild_band('0');
}

// True volume typed on line 1 ("ddddd.d" in columns 1..7) and the indicated volume of the
// corrected delivery register (digits 3..7, '.', digit 8).
double typed_true_volume(void) { return decimal_text_value(vram1 + 1, 7); }

double indicated_volume(void) {
    std::uint32_t tenths = 0;
    // The register holds no point, so the six digits are taken as tenths: 0, 0, 1, 2, 3, 4 give
    // 1234 and thus 123.4.
    for (int i = 3; i <= 8; ++i) tenths = tenths * 10u + static_cast<std::uint32_t>(qinram[i] - '0');
    return tenths / 10.0;
}

// Puts a recalibrated K on line 1 (columns 0..7, leading spaces of columns 0..2 as '0',
// column 8 a space) and shows it for four seconds.
void show_new_kfactor(double k, bool extended) {
    char text8[8];
    kfactor_text(k, 8, range_of(extended).autocal_decimals, 3, text8);
    std::memcpy(vram1, text8, 8);
    vram1[8] = ' ';
    lcd_show_line(1);
    // Four holds are needed because one hold on the meter side is capped at 25 slow ticks. The
    // null text leaves the K on the line.
    for (int i = 0; i < 4; ++i) meter_message_hold(nullptr, 25);
}

}  // namespace

// Blocks the caller until the time is over. A null text keeps the current display, and a time of 0
// returns right after showing the text.
void meter_message_hold(const char* text14, std::uint16_t slow_ticks) {
    if (text14 != nullptr) {
        lcd_put_text(1, text14);
        lcd_show_line(1);
    }
    if (slow_ticks == 0) return;
    if (MTR_Tankscope_mode != 'E') {
        wait_ticks(static_cast<std::uint16_t>(4u * slow_ticks));  // the dipping side's tick wait
        return;
    }
    // The meter's pause ends once pause_count reaches 25.
    pause_start(slow_ticks >= 25 ? 0 : 25u - slow_ticks);
    // The loop keeps calling meter_tick_services, so those services go on while the message
    // stands.
    while (pause_flag) {
        meter_tick_services();
        vPortSpin();
    }
}

int kf_band_index(char band) {
    for (int i = 0; i < 9; ++i) {
        if (kBandNames[i] == band) return i;
    }
    return -1;
}

// Reads at most eight characters, so the text needs no terminator.
double kfactor_value(const char* text8) { return decimal_text_value(text8, 8); }

// From band B upwards the K is the mean of the band's own factor and the one below: with A at
// 100.0000 and B at 100.2000, band B works with 100.1. A change to one factor therefore also
// affects the next band.
double effective_kfactor(char band) {
    int i = kf_band_index(band);
    if (i < 0) return 0.0;
    if (i == 0) return kfactor_value(k0factor);
    if (i == 1) return kfactor_value(kAHfactor[0]);
    return (kfactor_value(kAHfactor[i - 1]) + kfactor_value(kAHfactor[i - 2])) / 2.0;
}

// Stores 60 / K as five digits with three implied decimals. K = 15 gives 4.000, printed as "
// 4.000" and stored as "04000".
void build_fr_element(char band) {
    int i = kf_band_index(band);
    if (i < 0) return;
    char* out = fr_elemK0AH[i];
    double k = effective_kfactor(band);
    // Catches a K of zero before the division.
    if (k <= 0.0) {
        std::memcpy(out, "00000", 5);
        return;
    }
    double element = 60.0 / k;
    // From here on the value would round to 100.000, and its first five digits "10000" would read
    // as 10.000.
    if (element >= 99.9995) {  // K below 0.6 never passes validation; keep the field in range
        std::memcpy(out, "99999", 5);
        return;
    }
    char text[16];
    format_fixed(element, 3, 6, text, sizeof text);  // " 4.000"
    int n = 0;
    for (int c = 0; text[c] != 0 && n < 5; ++c) {
        if (text[c] == '.') continue;
        out[n++] = text[c] == ' ' ? '0' : text[c];
    }
    while (n < 5) out[n++] = '0';
}

// Each breakpoint is the inclusive upper end of its band. With breakpoints 100 and 200, a rate of
// 100 takes band A, 150 takes B, and 250 lies above the list and falls back to band 0.
void select_kf_band(void) {
    // The cap at 8 keeps n from going negative.
    const int n = 8 - (nlin_free_bands > 8 ? 8 : nlin_free_bands);
    const std::uint32_t r = flow_rate;
    std::uint8_t band = 0;
    if (n > 0) {
        if (r <= flow_bp[0]) {
            band = 1;
        } else {
            for (int k = 1; k < n; ++k) {
                // Two equal breakpoints leave the second band an empty interval, so it is never
                // chosen.
                if (r > flow_bp[k - 1] && r <= flow_bp[k]) {
                    band = static_cast<std::uint8_t>(k + 1);
                    break;
                }
            }
        }
    }
    kf_band = band;
    std::memcpy(fr_element, fr_elemK0AH[band], 5);
}

// Brings the breakpoint list into the form select_kf_band relies on: digits only, not descending,
// and without gaps. The entries 00100, 00080, 00300 become 00100, 00100, 00300.
void breakpoints_upkeep(void) {
    for (auto& entry : flow_rate_ah) {
        for (char c : entry) {
            if (c < '0' || c > '9') {
                // This has to happen before the conversion below, which subtracts '0' from every
                // character. The zeroed entry then also ends the list, so the entries behind it
                // are lost.
                std::memcpy(entry, "00000", 5);
                data_err = 'a';
                break;
            }
        }
    }
    for (int i = 0; i < 8; ++i) {
        flow_bp[i] = 0;
        for (char c : flow_rate_ah[i]) flow_bp[i] = flow_bp[i] * 10u + static_cast<std::uint32_t>(c - '0');
    }
    int in_use = 8;
    for (int i = 0; i < 8; ++i) {
        if (flow_bp[i] == 0) {
            // The first unused entry ends the list: it and all behind it are cleared.
            for (int j = i; j < 8; ++j) {
                std::memcpy(flow_rate_ah[j], "00000", 5);
                flow_bp[j] = 0;
            }
            in_use = i;
            break;
        }
        // The comparison uses the neighbour after its own correction, so one high entry lifts all
        // lower ones that follow it.
        if (i > 0 && flow_bp[i] < flow_bp[i - 1]) {
            std::memcpy(flow_rate_ah[i], flow_rate_ah[i - 1], 5);
            flow_bp[i] = flow_bp[i - 1];
            meter_message_hold(kCorrection, 25);
        }
    }
    nlin_free_bands = static_cast<std::uint8_t>(8 - in_use);
}

// Leaves an acceptable text in vram1, replacing the typed one if needed; store_kfactor copies it
// from there.
void validate_kfactor_entry(char band) {
    const KfRange& r = current_range();
    char typed[8];
    std::memcpy(typed, vram1, 8);
    const double k = kfactor_value(typed);
    char result[8];
    std::memcpy(result, typed, 8);
    // For bands B to H the check below replaces this default, since a K outside the range also
    // lies outside lo to hi. Both error messages then appear.
    if (!in_range(k, r)) {
        meter_message_hold(kError, 25);
        std::memcpy(result, r.default_text, 8);
    }
    const int i = kf_band_index(band);
    if (i >= 2) {
        // Within 0.25 % of the band below; the check compares the value as typed.
        const double lower_k = kfactor_value(kAHfactor[i - 2]);
        // With 15.0000 in the band below, the window is 14.9625 to 15.0375: a typed 14.0000
        // becomes "014.9626" and 16.0000 becomes "015.0375".
        double lo = lower_k * 0.9975;
        double hi = lower_k * 1.0025;
        bool lo_clamped = false;
        if (lo < r.lowest) {
            lo = r.lowest;
            lo_clamped = true;
        }
        if (hi > r.highest) hi = r.highest;
        if (k < lo || k > hi) {
            meter_message_hold(kError, 25);
            // The added step makes up for cutting the text. A lower K of 15.0030 gives lo =
            // 14.9654925, which would be cut to 14.9654 and fall below the limit; with the step it
            // becomes 14.9655. A clamped limit is exact and needs no step.
            const double v = k < lo ? (lo_clamped ? r.lowest : lo + r.step) : hi;
            kfactor_text(v, 9, r.limit_decimals, 8, result);
        }
    }
    std::memcpy(vram1, result, 8);
    vram1[8] = ' ';
}

// Validation must run before the copy, because it may rewrite vram1.
void store_kfactor(char band) {
    validate_kfactor_entry(band);
    const int i = kf_band_index(band);
    if (i < 0) return;
    char* target = band_text(band);
    std::memcpy(target, vram1, 8);
    if (i == 0) k0factor[8] = 0;
    meter_message_hold(kWait, 7);
    if (i == 0) {
        rebuild_band('0');
        rebuild_band('A');
    } else if (i == 1) {
        // Setting band A flattens the whole non-linearity curve.
        for (auto& entry : kAHfactor) std::memcpy(entry, kAHfactor[0], 8);
        for (int b = 1; b < 9; ++b) rebuild_band(kBandNames[b]);
    } else {
        rebuild_band(band);
        // The next band averages its own factor with this one, so its derived data changes too.
        // Band H has no successor.
        if (i < 8) rebuild_band(kBandNames[i + 1]);
    }
}

// The new K is old K times indicated volume divided by true volume: 15.0000 with 100.0 indicated
// and 120.0 true gives "012.5000".
void autocal_kfactor(char band) {
    // Has to be read before show_new_kfactor overwrites the typed volume in vram1.
    const double true_volume = typed_true_volume();
    const char* old_text = band_text(band);
    // Stays 0 when the true volume is 0, which avoids the division; validation then rejects
    // "000.0000" and puts an allowed value in its place.
    double k = 0.0;
    if (old_text != nullptr && true_volume != 0.0) k = kfactor_value(old_text) * indicated_volume() / true_volume;
    show_new_kfactor(k, k_factor_range == 1);
    store_kfactor(band);
}

// All nine texts go back to the default of the new range, because the decimal point moves and the
// old texts would fail the form check.
void set_kfactor_range(std::uint8_t range) {
    k_factor_range = static_cast<char>(range == 1 ? 1 : 0);
    const char* text = range_of(range == 1).default_text;
    std::memcpy(k0factor, text, 8);
    k0factor[8] = 0;
    for (auto& entry : kAHfactor) std::memcpy(entry, text, 8);
    for (char b : kBandNames) rebuild_band(b);
}

void derive_temp_compens(void) {
    const bool none = lpg_flag == 'Y' ? std::memcmp(sg_lpg, "000", 3) == 0 : std::memcmp(sg, "0000", 4) == 0;
    temp_compens = none ? 0 : 1;
    // One way only: a density that is present does not take uncomp_vol back from 'Y'.
    if (none) uncomp_vol = 'Y';
}

void select_product(void) {
    meter_message_hold(kWait, 7);
    apply_product_record(static_cast<std::uint8_t>(product_number_stored));
    for (std::uint8_t line = 2; line <= 5; ++line) lcd_clear_line(line);
}

// LPG operation counts as an empty table, so callers do not load a product record then.
bool product_table_empty(void) {
    if (lpg_flag == 'Y') return true;
    // The sum of the twelve 8-character names, eight bytes at a time: each word's bytes
    // are added pairwise into four 16-bit lanes, and the lanes at the end.
    constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFull;
    std::uint64_t lanes = 0;
    for (int i = 0; i < 12; ++i) {
        std::uint64_t word;
        std::memcpy(&word, &K01K12_table[i][14], sizeof word);
        // Each lane gains at most 510 per name, so twelve names stay at or below 6120 and no carry
        // spills into the next lane.
        lanes += (word & kLanes) + (word >> 8 & kLanes);
    }
    // The multiplication gathers all four lanes in the top 16 bits; their total is at most 24480
    // and fits.
    const std::uint64_t sum = lanes * 0x0001000100010001ull >> 48;
    // The space is the lowest character a checked name may hold, so any other valid character
    // lifts the sum above 3072: a single '-' gives 3085.
    return sum == 96u * ' ';
}

// Changes the table only; the running values follow when the record is loaded.
void product_commit_name(std::uint8_t record, const char* name8) {
    if (record > 11) return;
    std::memcpy(K01K12_table[record] + 14, name8, 8);
}

// The five characters include the point, as in "0.512".
void product_commit_density(std::uint8_t record, const char* density5) {
    if (record > 11) return;
    std::memcpy(K01K12_table[record] + 9, density5, 5);
}

// The text has to suit the record's range code, otherwise product_records_check resets the whole
// record, name included.
void product_commit_kfactor(std::uint8_t record, const char* kfactor8) {
    if (record > 11) return;
    std::memcpy(K01K12_table[record] + 1, kfactor8, 8);
}

// The K is reset along with the code so that its point matches the new range. Record 0 also
// carries the global range with it.
void product_range_change(std::uint8_t record, char code) {
    if (record > 11 || (code != 'S' && code != 'E')) return;
    K01K12_table[record][0] = static_cast<std::uint8_t>(code);
    std::memcpy(K01K12_table[record] + 1, range_of(code == 'E').default_text, 8);
    product_kf_range[record] = code;
    if (record == 0) k_factor_range = static_cast<char>(code == 'E' ? 1 : 0);
}

void product_autocal(std::uint8_t record) {
    if (record > 11) return;
    std::uint8_t* rec = K01K12_table[record];
    const bool extended = rec[0] != 'S';
    const KfRange& r = range_of(extended);
    const double true_volume = typed_true_volume();
    double k = 0.0;
    if (true_volume != 0.0) k = kfactor_value(reinterpret_cast<const char*>(rec + 1)) * indicated_volume() / true_volume;
    show_new_kfactor(k, extended);
    char result[8];
    std::memcpy(result, vram1, 8);
    // The check reads the displayed text instead of k, so the value stored is the one that was
    // shown.
    if (!in_range(kfactor_value(result), r)) {
        meter_message_hold(kError, 25);
        std::memcpy(result, r.default_text, 8);
    }
    meter_message_hold(kWait, 7);
    std::memcpy(rec + 1, result, 8);
    apply_product_record(record);
}

namespace {

// The new density must already be in sg or sg_lpg. Rate elements are left alone, as 60 / K does
// not depend on density.
void density_rebuild(void) {
    derive_temp_compens();
    meter_message_hold(kWait, 7);
    build_pulse_table('0');
    if (nlin_free_bands < 8) {
        for (int b = 1; b < 9; ++b) build_pulse_table(kBandNames[b]);
    }
    if (temp_compens == 0) uncomp_vol = 'Y';
}

}  // namespace

// Column 4 holds the point and is skipped, so "0.512" in columns 3 to 7 is stored as "0512".
void density_commit(void) {
    sg[0] = vram1[3];
    sg[1] = vram1[5];
    sg[2] = vram1[6];
    sg[3] = vram1[7];
    sg[4] = 0;
    density_rebuild();
}

void lpg_density_commit(void) { lpg_density_set(vram1 + 5); }

// LPG density keeps only the three decimals: 0.512 is held as "512".
void lpg_density_set(const char* digits3) {
    std::memcpy(sg_lpg, digits3, 3);
    sg_lpg[3] = 0;
    density_rebuild();
}

// The range flag is repaired first, since it decides which form the texts must have. With several
// faults, data_err keeps the last one found.
void kfactor_fields_check(void) {
    if (k_factor_range != 0 && k_factor_range != 1) {
        k_factor_range = 0;
        data_err = 'b';
    }
    k_factor_range_temp = k_factor_range;
    const bool extended = k_factor_range == 1;
    const char* default_text = range_of(extended).default_text;
    static constexpr char kBaseCodes[2][3] = {{'c', 'd', 'e'}, {'i', 'p', 'q'}};
    static constexpr char kBandCodes[2][3] = {{'f', 'g', 'h'}, {'r', 's', 't'}};
    int f = kfactor_form_fault(reinterpret_cast<const std::uint8_t*>(k0factor), extended);
    if (f != 0) {
        std::memcpy(k0factor, default_text, 8);
        // The row is the range and the column the kind of fault: an extended base K without its
        // point (fault 2) reports 'p'.
        data_err = kBaseCodes[extended][f - 1];
    }
    k0factor[8] = 0;
    for (auto& entry : kAHfactor) {
        f = kfactor_form_fault(reinterpret_cast<const std::uint8_t*>(entry), extended);
        if (f != 0) {
            std::memcpy(entry, default_text, 8);
            data_err = kBandCodes[extended][f - 1];
        }
    }
}

void check_kfactors(void) {
    kfactor_fields_check();
    for (char b : kBandNames) rebuild_band(b);
}

void product_records_check(void) {
    for (int i = 0; i < 12; ++i) {
        int code = product_record_fault(K01K12_table[i]);
        if (code != 0) {
            std::memcpy(K01K12_table[i], PRODUCT_DEFAULT_RECORD, 22);
            data_err = static_cast<char>(code);
        }
        product_kf_range[i] = static_cast<char>(K01K12_table[i][0]);
    }
    if (static_cast<std::uint8_t>(product_number_stored) > 11) product_number_stored = 0;
    if (lpg_flag == 'N' && product_number_stored != 0 && !product_table_empty()) {
        product_record_load(static_cast<std::uint8_t>(product_number_stored));
    }
}

void check_products(void) {
    product_records_check();
    // Tested again after the check, which may have reset the product number or blanked the names.
    if (lpg_flag == 'N' && product_number_stored != 0 && !product_table_empty()) {
        derive_temp_compens();
        rebuild_band('0');
    }
}
