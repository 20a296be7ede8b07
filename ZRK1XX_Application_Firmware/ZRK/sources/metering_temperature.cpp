// Temperature compensation: the pulse tables from the generalized-products equation and
// the LPG factors, the probe reading and its average, the temperature texts, the line-3
// display and the addend selection.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "board.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "metering_lpg_tables.h"
#include "registers.h"

char pulse_table[9][PULSE_TABLE_ENTRIES][ADDEND_DIGITS];
std::uint32_t temp_raw;
std::uint32_t temp_index;
// Tenths are counted from -40.0, not from zero: 650 means +25.0. Only the variable for the units
// in force is updated.
std::uint32_t temp_tenths_c;
std::uint32_t temp_tenths_f;
std::uint32_t temp_sum_index;
std::uint32_t temp_sum_tenths;
std::uint32_t temp_sample_count;
std::uint16_t probe_fail_count;
// Zero volume per pulse until the first selection: a pulse before the tables exist adds
// nothing instead of non-digits.
AddendPair addend_pairs[2] = {{{'0', '0', '0', '0', '0', '0', '0'}, {'0', '0', '0', '0', '0', '0', '0'}},
                              {{'0', '0', '0', '0', '0', '0', '0'}, {'0', '0', '0', '0', '0', '0', '0'}}};
volatile std::uint8_t addend_index;

namespace {

// Temperature texts for -40.0 .. +140.0 in tenths: "-40.00", "- 9.90", "+ 0.00", "+99.90",
// and from +100.0 with three integer digits and no trailing '0': "+100.0".
constexpr TempTextTable make_temp_texts() {
    TempTextTable t{};
    for (int i = 0; i < TEMP_TEXT_ENTRIES; ++i) {
        const int tenths = i - 400;
        const int a = tenths < 0 ? -tenths : tenths;
        const int whole = a / 10;
        auto& e = t[static_cast<std::size_t>(i)];
        e[0] = tenths < 0 ? '-' : '+';
        // The point at e[4] occurs only in this three-digit layout; the display code tests it to
        // tell the two layouts apart.
        if (whole >= 100) {
            e[1] = static_cast<char>('0' + whole / 100);
            e[2] = static_cast<char>('0' + whole / 10 % 10);
            e[3] = static_cast<char>('0' + whole % 10);
            e[4] = '.';
            e[5] = static_cast<char>('0' + a % 10);
        } else {
            e[1] = whole >= 10 ? static_cast<char>('0' + whole / 10) : ' ';
            e[2] = static_cast<char>('0' + whole % 10);
            e[3] = '.';
            e[4] = static_cast<char>('0' + a % 10);
            e[5] = '0';
        }
    }
    return t;
}

constexpr char kDegree = static_cast<char>(0xDF);
constexpr int kQspiCommandArea = 0x20;
constexpr int kQspiTransmitArea = 0x00;
constexpr int kQspiReceiveArea = 0x10;
// -40 is the same temperature in Celsius and Fahrenheit, so one offset serves both scales.
constexpr std::uint32_t kRawAtMinus40 = 622;

// Set while a converter transfer is outstanding, so that repeated polls do not write REG_QDLYR
// again.
std::uint8_t g_qspi_running;

bool litres(void) { return units == 'L'; }

void warning_line2(const char* text24) {
    lcd_put_text(2, text24);
    lcd_show_line(2);
    for (int i = 0; i < 4; ++i) Delay_Loop(0xFFFF);
}

// Stores v as "%8.6f" without its point: the units digit and six decimals.
void store_entry(char* entry, double v) {
    // From 9.9999995 up, rounding would give "10.000000" and move the point away from text[1]. A
    // negative value would put a sign where the units digit belongs.
    if (v >= 9.9999995) v = 9.999999;
    if (v < 0.0) v = 0.0;
    char text[32];
    auto res = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
    (void)res;
    // text[1] is the point and is skipped: 0.25 becomes "0.250000" and is stored as "0250000". The
    // entry gets no terminator, so users must copy exactly ADDEND_DIGITS characters.
    entry[0] = text[0];
    std::memcpy(entry + 1, text + 2, 6);
}

// Thermal expansion coefficient of the generalized-products equation at density d.
double expansion_coefficient(int d, bool per_celsius) {
    const double D = d;
    const double D2 = D * D;
    // The Celsius constants are 1.8 times the Fahrenheit ones. At density 850 the results are
    // about 0.000831 per C and 0.000462 per F.
    if (per_celsius) {
        if (d <= 770) return (346.4228 + 0.4388 * D) / D2;
        if (d <= 787) return 2680.3206 / D2 - 0.00336312;
        if (d <= 838) return 594.5418 / D2;
        return (186.9696 + 0.4862 * D) / D2;
    }
    // d is a whole number, so a limit of 770.5 can be tested as d <= 770.
    if (d <= 770) return (192.4571 + 0.2438 * D) / D2;  // D <= 770.5
    if (d <= 788) return 1489.067 / D2 - 0.0018684;      // D <= 788.5
    if (d <= 839) return 330.301 / D2;                   // D <= 839.5
    return (103.872 + 0.2701 * D) / D2;
}

void build_lpg_entries(char (*table)[ADDEND_DIGITS], double k) {
    // The density column: the setup page offers 0.500..0.600, validation lets up to 0.999
    // through; clamped so that no table is read outside its 21 columns.
    int s = static_cast<int>(digits_to_int(sg_lpg, 3));
    if (s < 500) s = 500;
    if (s > 600) s = 600;
    // Columns are 0.005 apart and the division truncates: 507 uses column 1 (0.505), without
    // interpolating between densities.
    const int column = (s - 500) / 5;
    const bool l = litres();
    const int rows = l ? LPG54_ROWS : LPG24_ROWS;
    double previous = 0.0;
    for (int r = 0; r < rows; ++r) {
        const double f = (l ? lpg_table54[r][column] : lpg_table24[r][column]) / k;
        if (l) {
            column_table54 = static_cast<std::uint8_t>(column);
            row_table54 = static_cast<std::uint8_t>(r);
        } else {
            column_table24 = static_cast<std::uint8_t>(column);
            row_table24 = static_cast<std::uint8_t>(r);
        }
        // Table rows are two entries apart, so row r fills entry 2r and the odd entry before it
        // gets the mean of both neighbours. Dividing the factor by k makes it volume per pulse.
        store_entry(table[2 * r], f);
        if (r > 0) store_entry(table[2 * r - 1], (previous + f) / 2.0);
        previous = f;
    }
}

void build_product_entries(char (*table)[ADDEND_DIGITS], double k) {
    const bool l = litres();
    int d = static_cast<int>(digits_to_int(sg, 4));
    // "0000" means no correction: the table is then only used at its base entry, where every
    // density gives the same value, so there is nothing to warn about.
    if ((d < 653 || d > 1075) && d != 0) warning_line2(l ? "WARNING: CHECK DENSITY! " : "WARNING: CHECK SG!      ");
    // The clamp also turns "0000" into 653, which keeps the divisions by D2 away from zero.
    if (d < 653) d = 653;
    if (d > 1075) d = 1075;
    const double alpha = expansion_coefficient(d, l);
    const int entries = l ? PULSE_TABLE_ENTRIES : PULSE_TABLE_USED_GALLONS;
    const double step = l ? 0.25 : 0.5;
    const double base = l ? 15.0 : 60.0;
    for (int i = 0; i < entries; ++i) {
        const double dt = (-40.0 + i * step) - base;
        // At the base temperature dt is 0 and the factor is exactly 1 (entry 220 in litres, 200 in
        // gallons). For density 850 at 20.0 C, dt is 5 and the factor about 0.995841; with k = 10
        // the entry is "0099584".
        const double vcf = std::exp(-alpha * dt * (1.0 + 0.8 * alpha * dt));
        store_entry(table[i], vcf / k);
    }
}

// Text index of a temperature in tenths above -40.0; at the top of the gallons table the
// averaged tenths can run a few past +140.0, so the lookup is held at the last entry.
std::uint32_t text_index(std::uint32_t tenths) {
    return tenths < TEMP_TEXT_ENTRIES ? tenths : TEMP_TEXT_ENTRIES - 1;
}

void temperature_display(void) {
    char* line = vram3;
    if (temperature_probe_failed()) {
        lcd_put_text(3, "TEMP. PROBE FAILURE     ");
        return;
    }
    lcd_put_text(3, "PRODUCT TEMP:           ");
    if (litres()) {
        const char* t = temp_text_table[text_index(temp_tenths_c)].data();
        std::memcpy(line + 14, t, 5);
        line[19] = kDegree;
        line[20] = 'C';
        return;
    }
    const char* t = temp_text_table[text_index(temp_tenths_f)].data();
    std::memcpy(line + 14, t, 4);
    if (t[4] == '.') {  // three integer digits: "+100" ".0"
        line[18] = t[4];
        line[19] = t[5];
        line[20] = kDegree;
        line[21] = 'F';
    } else {  // two integer digits: "+99." "9"
        line[18] = t[4];
        line[19] = kDegree;
        line[20] = 'F';
        line[21] = ' ';
    }
}

}  // namespace

const TempTextTable temp_text_table = make_temp_texts();

void publish_addends(const char* gross7, const char* corrected7) {
    // The pulse update reads the pair chosen by addend_index, so the new digits go into the other
    // one. Both copies must be finished before the index changes, or a pulse could add a mix of
    // old and new digits.
    const std::uint8_t next = static_cast<std::uint8_t>((addend_index & 1u) ^ 1u);
    std::memcpy(addend_pairs[next].gross, gross7, ADDEND_DIGITS);
    std::memcpy(addend_pairs[next].corrected, corrected7, ADDEND_DIGITS);
    addend_index = next;  // one store switches the pair the timer adds
}

void build_pulse_table(char band) {
    const int b = kf_band_index(band);
    if (b < 0) return;
    double k = effective_kfactor(band);
    // A K-factor outside the range still yields a table, built with one unit of volume per pulse
    // after the warning.
    if (k < 1.0 || k > 9999.999) {
        warning_line2("WARNING: CHECK K-FACTOR!");
        k = 1.0;
    }
    char (*table)[ADDEND_DIGITS] = pulse_table[b];
    if (lpg_flag == 'Y') {
        build_lpg_entries(table, k);
    } else {
        build_product_entries(table, k);
    }
    if (!litres()) {
        // Gallons use fewer entries; the rest become '0' digits so that no values from an earlier
        // litres table remain.
        for (int i = PULSE_TABLE_USED_GALLONS; i < PULSE_TABLE_ENTRIES; ++i) std::memset(table[i], '0', ADDEND_DIGITS);
    }
}

void build_all_pulse_tables(void) {
    static constexpr char kBands[9] = {'0', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    // Outside LPG mode the density check runs for every band, so a bad density repeats its warning
    // and delay nine times.
    for (char b : kBands) {
        build_pulse_table(b);
        build_fr_element(b);
    }
}

void read_temperature(void) {
    reg16_write(__IPSBAR, REG_QMR, 0xE10D);
    // One address write is followed by three data accesses, here and in the blocks below, which
    // relies on the QSPI address advancing by itself.
    reg16_write(__IPSBAR, REG_QAR, kQspiCommandArea);
    reg16_write(__IPSBAR, REG_QDR, 0xFB00);
    reg16_write(__IPSBAR, REG_QDR, 0xFB00);
    reg16_write(__IPSBAR, REG_QDR, 0x7B00);
    reg16_write(__IPSBAR, REG_QAR, kQspiTransmitArea);
    for (int i = 0; i < 3; ++i) reg16_write(__IPSBAR, REG_QDR, 0);
    reg16_write(__IPSBAR, REG_QWR, 0x1200);
    if (!g_qspi_running) {
        reg16_write(__IPSBAR, REG_QDLYR, 0x8404);
        g_qspi_running = 1;
    }
    // An unfinished transfer adds no sample; a later call picks up the result.
    if ((reg16(__IPSBAR, REG_QIR) & 1u) == 0) return;
    reg16_write(__IPSBAR, REG_QAR, kQspiReceiveArea);
    const std::uint32_t w1 = reg16(__IPSBAR, REG_QDR);
    const std::uint32_t w2 = reg16(__IPSBAR, REG_QDR);
    const std::uint32_t w3 = reg16(__IPSBAR, REG_QDR);
    g_qspi_running = 0;
    // The 14-bit reading is spread over three words: two bits, eight bits, then the high nibble of
    // the last. With w1 = 0, w2 = 0xEE and w3 = 0x70 this gives 238 * 16 + 7 = 3815.
    temperature_add_sample((((w1 & 3u) << 8) + (w2 & 0xFFu)) * 16u + ((w3 & 0xFFu) >> 4));
}

void temperature_add_sample(std::uint32_t raw) {
    temp_raw = raw;
    // 6386 counts span 100 C; a reading below -40.0 wraps and reads as a failed probe.
    const std::uint32_t v = temp_raw - kRawAtMinus40;
    const bool l = litres();
    // The index counts steps of 0.25 C or 0.5 F. Raw 3815 gives v = 3193: index 200 and 500 tenths
    // (+10.0 C), or index 180 and 900 tenths (+50.0 F). A single wrapped sample adds over a
    // million, enough to push the whole average out of range.
    temp_sum_index += l ? v * 200u / 3193u : v * 180u / 3193u;
    temp_sum_tenths += l ? v * 500u / 3193u : v * 900u / 3193u;
    if (++temp_sample_count >= 64) {
        temp_index = temp_sum_index / 64u;
        (l ? temp_tenths_c : temp_tenths_f) = temp_sum_tenths / 64u;
        temp_sum_index = 0;
        temp_sum_tenths = 0;
        temp_sample_count = 0;
    }
    // The line is redrawn on every sample, although the value shown changes only when 64 have been
    // averaged.
    if (temp_compens == 1) temperature_display();
}

void temperature_sample_64(void) {
    // Dropping a partly filled average keeps samples scaled for other units out of the new one.
    // Polls that find the transfer unfinished do not count, so 64 calls can yield fewer than 64
    // samples.
    temp_sum_index = 0;
    temp_sum_tenths = 0;
    temp_sample_count = 0;
    for (int i = 0; i < 64; ++i) read_temperature();
}

bool temperature_probe_failed(void) {
    // The unsigned comparison catches readings above the table as well as wrapped ones below
    // -40.0. It must pass before temp_index is used to index pulse_table.
    return temp_index > static_cast<std::uint32_t>(litres() ? PULSE_TABLE_ENTRIES - 1 : PULSE_TABLE_USED_GALLONS - 1);
}

void select_addends(void) {
    // In these modes the pair published last stays in force.
    if (opermode == OPERMODE_CONFIG || opermode == OPERMODE_BATCH) return;
    const std::uint8_t band = kf_band < 9 ? kf_band : 0;
    const char* gross = pulse_table[band][litres() ? PULSE_TABLE_BASE_LITRES : PULSE_TABLE_BASE_GALLONS];
    // Corrected volume equals gross unless compensation is on and the probe reads within the
    // table.
    const char* corrected = gross;
    if (temp_compens == 1) {
        if (!temperature_probe_failed()) {
            corrected = pulse_table[band][temp_index];
            probe_fail_count = 0;
        } else {
            // The count stops at 1000, so it cannot wrap. Reaching 1000 failures with no good
            // reading between them clears temp_corr_active; a good reading resets the count but
            // does not set that flag again.
            if (probe_fail_count < 1000) ++probe_fail_count;
            if (probe_fail_count > 999) temp_corr_active = 0;
        }
    }
    publish_addends(gross, corrected);
}

void temperature_page_line1(void) {
    read_temperature();
    if (temperature_probe_failed()) {
        lcd_put_text(1, "tp.fault      ");
        return;
    }
    char line[LCD_LINE1_CHARS + 1];
    std::memset(line, ' ', LCD_LINE1_CHARS);
    line[LCD_LINE1_CHARS] = 0;
    if (litres()) {
        std::memcpy(line, temp_text_table[text_index(temp_tenths_c)].data(), 5);
        line[5] = kDegree;
        line[6] = 'C';
    } else {
        const char* t = temp_text_table[text_index(temp_tenths_f)].data();
        // Six characters keep the decimal of "+100.0"; five drop the filler '0' from "+99.90".
        const int n = t[4] == '.' ? 6 : 5;
        std::memcpy(line, t, static_cast<std::size_t>(n));
        line[n] = kDegree;
        line[n + 1] = 'F';
    }
    lcd_put_text(1, line);
}
