// Compartment calibration: the level pipeline from a raw radar level to the compartment
// level, steadiness and damping, the table look-ups, offsets and adjustment, the 15 degC
// correction, the flow rate, thresholds, warning volumes and table maintenance.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "communication_dip.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "tankscope.h"

// Turns raw radar levels into volumes, alarm states, corrected volumes and flow rates, with one
// slot per compartment in these arrays. level_process comes first: it averages, corrects and
// filters the level, looks up the volume and leaves volume_litres for thresholds, volume_convert
// and compartment_flow_rate to read. volume_convert also needs vcf, which volume_correction_factor
// sets. The look-ups rely on row order, levels falling and temperatures rising, which the two sort
// functions restore. Some functions take a compartment number counted from 1, others a character,
// an array index or the global compart_num.
float level_samples[15][10];
// Next slot to write. It may rest at 10 after slot 9 was filled; level_process wraps it before the
// next use.
std::uint8_t level_ring_index[15];
double level_avg[15];
double level_mm[15];
double level_filtered[15];
// Newest level first. These are levels from before the slow filter, because level_process calls
// steadiness ahead of it.
double level_history[15][5];
std::uint16_t stable_count[15];
std::uint8_t level_moving[15];
// One text for all compartments, so it shows the one processed last.
char level_text[8];
double volume_calc[15];
double volume_gross[15];
double volume_litres[15];
char volume_text[15][7];
char overfill_state[15];
char l5_state[15];
char empty_state[15];
double vcf[15];
double volume15[15];
char volume15_text[15][7];
double transfer15[15];
// volume_convert measures the next change of volume from here.
double transfer_prev_volume[15];
char transfer15_text[15][7];
float flow_rate_dip[15];
double flow_prev_volume[15];
char flow_rate_text[15][9];
double volume_adj_min[15];
double volume_adj_max[15];

// Any character outside '1' to '9' gives index 0, so the result is a valid row, but a caller
// cannot tell a bad character from '1'.
int compart_index(char ch) {
    if (ch < '1' || ch > '9') return 0;
    return ch - '1';
}

// Row pointers come from the battery-backed store: a value beyond the table is taken as
// its last row, so that a damaged pointer can never read or write outside the table.
int level_table_last(int i) { return meas_true_level_ptr[i] > 199 ? 199 : meas_true_level_ptr[i]; }
int temp_table_last(int i) { return temp_drift_error_ptr[i] > 11 ? 11 : temp_drift_error_ptr[i]; }
int seal_history_slot(int i) { return seal_history_ptr[i] > 1 ? 1 : seal_history_ptr[i]; }

namespace {

constexpr int kSlots = 15;

// Numbers count from 1: 15 gives 14, while 0 or 16 falls back to index 0.
int index_of(int n) {
    if (n < 1 || n > kSlots) return 0;
    return n - 1;
}

// Prints value with format into a scratch buffer large enough for any double, so that the
// caller takes fixed positions from it without ever overflowing its own field.
void print_scratch(char (&out)[48], const char* format, double value) {
    std::snprintf(out, sizeof out, format, value);
}

// The leading six characters of "%+8.1f" of value; `below_zero_only` replaces only the
// characters below '0' (as for the table volume), otherwise every non-digit.
void six_digit_text(char* text, double value, bool below_zero_only) {
    char printed[48];
    print_scratch(printed, "%+8.1f", value);
    // A volume of 1234.6 arrives with 0.5 added and prints as " +1235.1". The blank and the sign
    // become zeros and the loop stops before the point, giving 001235. The 0.5 the callers add
    // turns this cut into rounding to the nearest litre.
    for (int k = 0; k < 6; ++k) {
        char c = printed[k] == 0 ? '0' : printed[k];
        if (below_zero_only ? c < '0' : (c < '0' || c > '9')) c = '0';
        text[k] = c;
    }
    text[6] = 0;
}

// "%+7.1f" of a level with the blanks after the sign shown as '0'. Levels beyond the
// seven characters are shown at the field's limit.
void make_level_text(char* text, double level) {
    if (level > 9999.9) level = 9999.9;
    if (level < -9999.9) level = -9999.9;
    char printed[48];
    print_scratch(printed, "%+7.1f", level);
    std::memcpy(text, printed, 7);
    text[7] = 0;
    // The rightmost non-digit tells how many columns need zeros. 12.3 prints as "  +12.3" with the
    // plus in column 2, so columns 1 and 2 are filled; the sign then goes back into column 0,
    // giving "+0012.3".
    if (text[4] < '0') {
        std::memcpy(text + 1, "0000", 4);
    } else if (text[3] < '0') {
        std::memcpy(text + 1, "000", 3);
    } else if (text[2] < '0') {
        std::memcpy(text + 1, "00", 2);
    } else if (text[1] < '0') {
        text[1] = '0';
    }
    text[0] = level < 0.0 ? '-' : '+';
}

// The walk of a look-up over the level table: the first k with level[k-1] >= L >= level[k],
// or the last row. `equal` is the result for two rows of the same level.
double level_walk(int i, double level, double equal) {
    const float(*t)[2] = meas_true_level[i];
    int last = level_table_last(i);
    // A lone row has no neighbour to interpolate with.
    if (last == 0) return 0.0;
    int k = 1;
    while (k < last && !(t[k - 1][0] >= level && level >= t[k][0])) ++k;
    // Equal levels would make the divisor below zero.
    if (t[k][0] == t[k - 1][0]) return equal;
    // With rows 900/500 and 800/1100, level 850 gives 500 + 600 * (-50) / (-100) = 800. A level
    // outside the table ends on the last row and extends its segment, so callers that need a bound
    // clamp first.
    return t[k - 1][1] + (t[k][1] - t[k - 1][1]) * (level - t[k - 1][0]) / (t[k][0] - t[k - 1][0]);
}

void relays_overfill(std::uint8_t value) {
    relay_signal[8] = value;
    relay_update();
}

// A 0 ends the list of enabled channels early. A state that is still 0 because its compartment has
// not been processed also counts as not clear, which keeps the relay from being released too soon.
bool all_fitted_not_overfilled(void) {
    for (int e = 0; e < 6; ++e) {
        std::uint8_t ch = channels_enabled[e];
        if (ch == 0) break;
        if (overfill_state[compart_index(static_cast<char>(ch))] != 'N') return false;
    }
    return true;
}

// Steadiness of the level and the damping it calls for (step 4 of the pipeline).
void steadiness(int i) {
    int both = (temp_conversion_enbl == 'Y' ? 1 : 0) + (wetlegs_read_enbl == 'Y' ? 1 : 0);
    // Each active option shortens the window by one level and the limit by three calls: 5 levels
    // and 15 calls with none, 4 and 12 with one, 3 and 9 with both.
    int k = 5 - both;
    int r = 3 * both;
    double* h = level_history[i];
    // Shift from the old end; the other way round the newest level would be copied into every
    // slot.
    for (int e = 4; e > 0; --e) h[e] = h[e - 1];
    h[0] = level_mm[i];
    double lo = h[0], hi = h[0];
    for (int e = 1; e < k; ++e) {
        if (h[e] < lo) lo = h[e];
        if (h[e] > hi) hi = h[e];
    }
    double spread = hi - lo;
    bool config = opermode == OPERMODE_CONFIG;
    std::uint16_t limit = static_cast<std::uint16_t>(config ? 18 : 15 - r);

    // Moving is assumed. It is cleared only if the count had already reached the limit before this
    // call, since the counting follows further down.
    level_moving[i] = 1;
    if (spread > 0.2) {
        stable_count[i] = 0;
    } else if (!config ? stable_count[i] == limit : stable_count[i] >= 18) {
        level_moving[i] = 0;
    }
    int fitted = cNumber_compart - '0';
    if (fitted < 1) fitted = 1;
    if (fitted > kSlots) fitted = kSlots;
    // Each call ages the counts of all fitted compartments, not just i. With six processed in
    // turn, a limit of 15 is therefore reached in about two and a half rounds.
    for (int c = 0; c < fitted; ++c) {
        if (stable_count[c] < limit) ++stable_count[c];
        // Cuts a count left over from a higher limit. An 18 from configuration mode would
        // otherwise never equal 15, and the level would stay marked as moving.
        if (stable_count[c] > limit) stable_count[c] = limit;
    }

    bool sealed = i < 9 && sealing_flag[i] != 0;
    float before = damping_const[i];
    // The gap between the two spreads is hysteresis: from 10 to 20 here, and from 2 to 4 in the
    // other branch, the constant keeps its value. A sealed compartment keeps it whatever the
    // spread. A change takes effect on the next level_process, which has already averaged this
    // sample.
    if (sealed_parcel_enbl == 'Y' && !config) {
        if (spread <= 10.0 && damping_const[i] < 3.0f && !sealed) damping_const[i] = 3.0f;
        if (spread > 20.0 && damping_const[i] > 1.0f && !sealed) damping_const[i] = 1.0f;
    } else {
        if (spread < 2.0 && damping_const[i] < 3.0f) damping_const[i] = 3.0f;
        if (spread > 4.0 && damping_const[i] > 1.0f) damping_const[i] = 1.0f;
    }
    if (damping_const[i] != before) damping_pending[i] = 1;
}

void thresholds(int i) {
    // The half litre makes the comparison round: with a threshold of 8000, 7999.5 already reaches
    // it.
    double v = volume_litres[i] + 0.5;
    if (v >= level_L4[i]) {
        overfill_state[i] = 'Y';
        relays_overfill(1);
    } else {
        overfill_state[i] = 'N';
        // The relay is shared, so one compartment may switch it on alone, but it drops only when
        // every enabled one is clear.
        if (all_fitted_not_overfilled()) relays_overfill(0);
    }
    l5_state[i] = v >= level_L5[i] ? 'h' : 'l';
    if (wetlegs_read_enbl == 'Y') {
        // With wet legs read, a low volume is not enough: the wet leg status must be 'D' as well.
        empty_state[i] = (v < level_L6[i] && wetleg_status[i] == 'D') ? 'e' : 'l';
    } else {
        empty_state[i] = v < level_L6[i] ? 'm' : 'l';
    }
}

void show(std::uint8_t line, const char* text) {
    lcd_put_text(line, text);
    lcd_show_line(line);
}

void clear(std::uint8_t line) { lcd_clear_line(line); }

// A number read from a fixed field of a line buffer.
double field_number(const char* line, int column, int count) {
    char text[16];
    if (count > 15) count = 15;
    // The copy gives the field its own end; atof on the line itself could run on into digits of
    // the next column. A field without a number reads as 0.
    std::memcpy(text, line + column, static_cast<std::size_t>(count));
    text[count] = 0;
    return std::atof(text);
}

// Rows 0..last of a two-column table in order of column 0 (a bubble sort: the tables are
// short and mostly in order already).
void sort_rows(float (*t)[2], int last, bool descending) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int k = 0; k < last; ++k) {
            // The comparison is strict so that equal rows stay put. Swapping them would set the
            // flag on every pass and the loop would not end.
            if (descending ? t[k][0] < t[k + 1][0] : t[k][0] > t[k + 1][0]) {
                for (int c = 0; c < 2; ++c) {
                    float x = t[k][c];
                    t[k][c] = t[k + 1][c];
                    t[k + 1][c] = x;
                }
                swapped = true;
            }
        }
    }
}

// Drops each row whose column 0 equals the next row's; returns the new last row.
int remove_duplicate_rows(float (*t)[2], int last) {
    for (int k = 0; k < last;) {
        if (t[k][0] == t[k + 1][0]) {
            // Moves the rows after k down by one, so of two equal rows the later one survives.
            // Only neighbours are compared, hence the table must be sorted first.
            std::memmove(t[k], t[k + 1], sizeof(float) * 2 * static_cast<std::size_t>(last - k));
            --last;
            k = 0;
        } else {
            ++k;
        }
    }
    return last;
}

}  // namespace

// ---- look-ups ----

double volume_at_level(int n, double level) {
    int i = index_of(n);
    const float(*t)[2] = meas_true_level[i];
    int last = level_table_last(i);
    // Levels fall from row 0 to the last row, so the last row is the lower bound. Outside the
    // table the volume stays at that of the end row.
    if (level < t[last][0]) level = t[last][0];
    if (level > t[0][0]) level = t[0][0];
    return level_walk(i, level, 0.0);
}

// Inverse of volume_at_level, but without a clamp: a volume outside the table is extrapolated from
// the last two rows.
double level_at_volume(int n, double volume) {
    int i = index_of(n);
    const float(*t)[2] = meas_true_level[i];
    int last = level_table_last(i);
    if (last == 0) return t[0][0];
    int k = 1;
    while (k < last && !(t[k - 1][1] <= volume && volume <= t[k][1])) ++k;
    // Two rows of the same volume: the level of the first of them.
    if (t[k][1] == t[k - 1][1]) return t[k - 1][0];
    return t[k - 1][0] + (t[k][0] - t[k - 1][0]) * (volume - t[k - 1][1]) / (t[k][1] - t[k - 1][1]);
}

double temp_drift(int n, float temperature) {
    int i = index_of(n);
    const float(*t)[2] = temp_drift_error_ext[i];
    int last = temp_table_last(i);
    if (last == 0) return 0.0;
    double T = temperature;
    // Outside the table the correction of the nearest end row holds.
    if (T < t[0][0]) T = t[0][0];
    if (T > t[last][0]) T = t[last][0];
    int k = 1;
    while (k < last && !(t[k - 1][0] <= T && T <= t[k][0])) ++k;
    if (t[k][0] == t[k - 1][0]) return 0.0;
    return t[k - 1][1] + (t[k][1] - t[k - 1][1]) * (T - t[k - 1][0]) / (t[k][0] - t[k - 1][0]);
}

// Cuts to whole tens by overwriting characters: 1234.5 prints as " +1234.5", becomes "+01230.0"
// and reads back as 1230. The fixed positions need a value that fits the eight characters, so at
// most 99999.9.
double trunc10(double volume) {
    char printed[48];
    print_scratch(printed, "%+8.1f", volume);
    if (printed[0] != '-') printed[0] = '+';
    for (int k = 1; k <= 4; ++k) {
        if (printed[k] < '0' || printed[k] > '9') printed[k] = '0';
    }
    printed[5] = '0';
    printed[7] = '0';
    return std::atof(printed);
}

// ---- the level pipeline ----

void level_process(std::uint8_t n) {
    int i = index_of(n);
    // On a radar error the compartment keeps its last level, volume and states.
    if (rx_radar1_error) return;

    if (damping_const[i] > 2.0f) {
        if (level_ring_index[i] >= 10) level_ring_index[i] = 0;
        level_samples[i][level_ring_index[i]] = level_raw[i];
        ++level_ring_index[i];
        double sum = 0.0;
        for (float s : level_samples[i]) sum += s;
        level_avg[i] = sum / 10.0;
    } else {
        // Filling the whole ring lets averaging start from the current level, not from old
        // samples, once the damping constant rises above 2.
        for (float& s : level_samples[i]) s = level_raw[i];
        level_avg[i] = level_raw[i];
        level_ring_index[i] = 0;
    }

    double corr = temp_drift(n, static_cast<float>(radar_temp_avg[i]));
    level_mm[i] = corr + datum_offset[i] + level_avg[i];

    steadiness(i);

    if (level_moving[i] == 1) {
        // While moving, the filter follows the level exactly, so it starts from there without a
        // jump when the level settles.
        level_filtered[i] = level_mm[i];
        nopulse_timer_restart();
    } else {
        // A new level counts for 2 %: from 500.0, a reading of 501.0 gives 500.02.
        level_filtered[i] = 0.98 * level_filtered[i] + 0.02 * level_mm[i];
        level_mm[i] = level_filtered[i];
    }

    make_level_text(level_text, level_mm[i]);

    // In other modes volume_calc keeps its value, while the offset and adjustment below still
    // apply to it.
    if (opermode == OPERMODE_STANDBY) volume_calc[i] = volume_at_level(n, level_mm[i]);

    volume_gross[i] = probe_offsetLitres[i] + volume_calc[i];
    volume_litres[i] = (volume_adj[i] + 1.0) * volume_gross[i];
    six_digit_text(volume_text[i], volume_litres[i] + 0.5, true);

    thresholds(i);
}

// ---- 15 degC correction ----

void volume_correction_factor(std::uint8_t n, int have_temp) {
    int i = index_of(n);
    if (!have_temp) {
        vcf[i] = 1.0;
        return;
    }
    std::uint8_t product = product_name_comp[i];
    if (product > 7) product = 0;
    const std::uint8_t* rec = product_name_preselected[product];
    double rho = 0.0;
    // Reads three characters as a number; a non-digit counts as 0.
    for (int k = 9; k <= 11; ++k) {
        int d = (rec[k] >= '0' && rec[k] <= '9') ? rec[k] - '0' : 0;
        rho = rho * 10.0 + d;
    }
    // Without a density there is no correction, and the divisions by rho * rho below are avoided.
    if (rho == 0.0) {
        vcf[i] = 1.0;
        return;
    }
    double alpha;
    if (rho <= 770.0) {
        alpha = (346.4228 + 0.4388 * rho) / (rho * rho);
    } else if (rho <= 787.0) {
        alpha = 2680.3206 / (rho * rho) - 0.00336312;
    } else if (rho <= 838.0) {
        alpha = 594.5418 / (rho * rho);
    } else {
        alpha = (186.9696 + 0.4862 * rho) / (rho * rho);
    }
    // For rho 835 at 25 degrees, alpha is about 0.000853 and x about 0.00853, so the factor is
    // about 0.9915 and 1000 litres become about 991.5. At 15 degrees x is 0 and the factor 1.
    double x = alpha * (static_cast<double>(product_temp[i]) - 15.0);
    vcf[i] = std::exp(-x - 0.8 * x * x);
}

void volume_convert(void) {
    int i = compart_index(static_cast<char>(compart_num));
    volume15[i] = volume_litres[i] * vcf[i];
    six_digit_text(volume15_text[i], volume15[i] + 0.5, false);

    double v = volume_litres[i] + 0.5;
    char state = start_delivery_text[i][0];
    char seal_sign = sealed_delivery_volume_ascii[i][0];
    bool counting = state != 'N' && state != 'X' && seal_sign != '-' && seal_sign != '+' &&
                    v >= level_L6[i] && v < level_L2[i];
    if (counting) {
        // Each change is corrected with the factor of its own moment, so a later change of
        // temperature does not rescale what was already summed. That is why this is not a
        // difference of two volume15 values.
        transfer15[i] += (volume_litres[i] - transfer_prev_volume[i]) * vcf[i];
        transfer_prev_volume[i] = volume_litres[i];
        char printed[48];
        print_scratch(printed, "%+8.1f", transfer15[i] + 0.5);
        for (int k = 0; k < 6; ++k) {
            char c = printed[k] == 0 ? '0' : printed[k];
            transfer15_text[i][k] = (k >= 1 && c < '0') ? '0' : c;
        }
        transfer15_text[i][6] = 0;
    } else {
        // Column 0 is left as it was; the stars cover the five digits only.
        std::memcpy(transfer15_text[i] + 1, "*****", 5);
        transfer15_text[i][6] = 0;
    }
}

// ---- flow rate ----

void compartment_flow_rate(void) {
    int i = compart_index(static_cast<char>(compart_num));
    double v = volume_litres[i];
    if (i < 6 && radar_fail_count[i] < 5 && skip_channel_reg[i] != 1 && v >= level_L6[i] && v <= level_L2[i]) {
        std::uint16_t t = compart_flow_ticks[i];
        // Without elapsed ticks the last rate and text stay, and the division by zero is avoided.
        if (t != 0) {
            // The change is scaled to 6000 ticks: 10 litres in 500 ticks give 120. Volume and tick
            // count are restarted together so that both cover the same interval.
            flow_rate_dip[i] = static_cast<float>((v - flow_prev_volume[i]) * 6000.0 / t);
            flow_prev_volume[i] = v;
            double rate = flow_rate_dip[i];
            // The limit keeps the printed rate within the eight characters copied below.
            if (rate > 99999.9) rate = 99999.9;
            if (rate < -99999.9) rate = -99999.9;
            char printed[48];
            print_scratch(printed, "%+8.1f", rate);
            for (int k = 1; k <= 6; ++k) {
                if (printed[k] < '0') printed[k] = '0';
            }
            printed[0] = rate < 0.0 ? '-' : '+';
            std::memcpy(flow_rate_text[i], printed, 8);
            flow_rate_text[i][8] = 0;
            compart_flow_ticks[i] = 0;
        }
    } else {
        std::memcpy(flow_rate_text[i], "********", 9);
    }
}

// ---- table maintenance ----

void sort_level_table(int i) {
    if (i < 0 || i >= kSlots) return;
    float(*t)[2] = meas_true_level[i];
    lcd_cursor_off();
    for (std::uint8_t l = 1; l <= 3; ++l) clear(l);
    show(4, "sorting...              ");
    int last = level_table_last(i);
    // Stores the limited row pointer, so a value beyond the table is repaired here.
    meas_true_level_ptr[i] = static_cast<std::uint16_t>(last);
    sort_rows(t, last, true);
    wait_ticks(15);
    show(4, "removing duplicates...  ");
    last = remove_duplicate_rows(t, last);
    meas_true_level_ptr[i] = static_cast<std::uint16_t>(last);
    wait_ticks(15);
    show(4, "done                    ");
    wait_ticks(25);
    // This works on compart_num, not on i, so the caller must have the same compartment selected.
    compute_warning_levels();
}

void sort_temp_table(int i) {
    if (i < 0 || i >= kSlots) return;
    float(*t)[2] = temp_drift_error_ext[i];
    lcd_cursor_off();
    clear(2);
    clear(3);
    show(2, "sorting...              ");
    int last = temp_table_last(i);
    temp_drift_error_ptr[i] = static_cast<std::uint16_t>(last);
    sort_rows(t, last, false);
    wait_ticks(15);
    show(2, "removing duplicates...  ");
    last = remove_duplicate_rows(t, last);
    temp_drift_error_ptr[i] = static_cast<std::uint16_t>(last);
    wait_ticks(15);
    show(2, "done                    ");
    wait_ticks(25);
}

void reset_level_table(int n) {
    int i = index_of(n);
    // A probe_length of 1500 gives 1613, or 1588 with flange 'S'.
    float empty = probe_length[i] + 113.0f - (flange_length[i] == 'S' ? 25.0f : 0.0f);
    for (auto& row : meas_true_level[i]) {
        row[0] = empty;
        row[1] = 0.0f;
    }
    // With the pointer at row 0 the look-up returns a volume of 0 until further rows are entered.
    meas_true_level_ptr[i] = 0;
    show(2, "done                    ");
    wait_ticks(50);
}

void reset_temp_table(int n) {
    int i = index_of(n);
    for (auto& row : temp_drift_error_ext[i]) {
        row[0] = 0.0f;
        row[1] = 0.0f;
    }
    temp_drift_error_ptr[i] = 0;
    show(2, "done                    ");
    wait_ticks(50);
}

void compute_warning_levels(void) {
    int i = compart_index(static_cast<char>(compart_num));
    int n = i + 1;
    const float(*t)[2] = meas_true_level[i];
    int p = level_table_last(i);

    double l2 = trunc10(t[p][1]);
    if (l2 < 500.0) {
        // Puts L2 out of reach; the other levels keep their earlier values.
        level_L2[i] = 99999.0f;
        show(2, "MAX+ IS LOWER THAN 500L,");
        show(3, "CANNOT CALCULATE WARNING");
        show(4, "LEVELS                  ");
        clear(5);
        wait_ticks(200);
        return;
    }
    level_L2[i] = static_cast<float>(l2);
    level_L3[i] = static_cast<float>(trunc10(l2 - 200.0));

    // Level falls as volume rises, so adding 12 moves towards less volume. The next line keeps the
    // result from going below the last row's level.
    double h = level_at_volume(n, level_L3[i]) + 12.0;
    if (t[p][0] > h) h = t[p][0];
    double v = level_walk(i, h, 1.0);
    // With l2 at 8040 the cap is 7798.8, so the safe fill level is at most 7790 after cutting to
    // tens.
    double cap = 0.97 * l2;
    safe_fill_level[i] = static_cast<float>(trunc10(v < cap ? v : cap));

    double h6 = t[0][0] - 30.0;
    if (t[p][0] > h6) h6 = t[p][0];
    double l6 = trunc10(level_walk(i, h6, 1.0));
    // L6 is the volume 30 level units below row 0, but at least 150.
    level_L6[i] = static_cast<float>(l6 < 150.0 ? 150.0 : l6);
}

void save_warning_levels(char c) {
    int i = compart_index(c);
    // The order matches the screen: each line holds two values, so vram2 gives L2 and L3, vram3
    // the safe fill level and L4, vram4 L5 and L6.
    float* targets[6] = {&level_L2[i], &level_L3[i], &safe_fill_level[i], &level_L4[i], &level_L5[i], &level_L6[i]};
    const char* lines[3] = {vram2, vram3, vram4};
    for (int l = 0; l < 3; ++l) {
        *targets[2 * l] = static_cast<float>(field_number(lines[l], 7, 5));
        *targets[2 * l + 1] = static_cast<float>(field_number(lines[l], 18, 5));
    }
}

void set_datum(char c) {
    int i = compart_index(c);
    double d = field_number(vram3, 14, 7);
    // The datum may lie up to one probe length either way. Otherwise nothing is stored.
    if (d >= -probe_length[i] && d <= probe_length[i]) {
        datum_offset[i] = static_cast<float>(d);
        // Row 0 is the zero-volume point, so it moves with the datum; the other rows stay as they
        // are.
        meas_true_level[i][0][0] = static_cast<float>(probe_length[i] + 132.0 + d);
        meas_true_level[i][0][1] = 0.0f;
        show(2, "         saved          ");
        clear(3);
        wait_ticks(50);
    } else {
        show(2, "ERROR, datum is outside ");
        show(3, "the permitted range     ");
        wait_ticks(200);
    }
}

void save_level_offset(char c) { probe_offsetMM[compart_index(c)] = static_cast<float>(field_number(vram2, 17, 3)); }

void save_volume_offset(char c) {
    probe_offsetLitres[compart_index(c)] = static_cast<float>(field_number(vram2, 17, 4));
}

// Allows 0.3 % either way of the rounded volume: 10000 gives 9970 to 10030. adjust_volume checks
// against these stored limits, so they must be computed before it for the same compartment.
void adjust_volume_limits(void) {
    int i = compart_index(static_cast<char>(compart_num));
    double g = std::floor(volume_gross[i] + 0.5);
    volume_adj_min[i] = g * 0.997;
    volume_adj_max[i] = g * 1.003;
    if (volume_adj_max[i] > 99999.9) volume_adj_max[i] = 99999.9;
    if (volume_adj_min[i] > 99999.9) volume_adj_min[i] = 99999.9;
}

void adjust_volume(void) {
    int i = compart_index(static_cast<char>(compart_num));
    char entered[8];
    // Five digits, a point and one decimal; column 21 of the line is skipped and the point is set
    // here.
    std::memcpy(entered, vram4 + 16, 5);
    entered[5] = '.';
    entered[6] = vram4[22];
    entered[7] = 0;
    double vc = std::atof(entered);
    // Stored as a fraction: 10020 entered for 10000 gives 0.002, and level_process multiplies by
    // 1.002.
    double adj = volume_gross[i] != 0.0 ? (vc - volume_gross[i]) / volume_gross[i] : 0.0;
    if (vc < volume_adj_min[i] || vc > volume_adj_max[i]) {
        // A rejected entry also drops any earlier adjustment.
        volume_adj[i] = 0.0;
        show(2, "         ERROR          ");
        show(3, "the adjusted volume is  ");
        show(4, "   outside the range    ");
    } else {
        volume_adj[i] = adj;
        show(2, "saved adjusted volume:  ");
        char line[LCD_LINE_CHARS + 1] = "        XXXXX.X         ";
        std::memcpy(line + 8, entered, 7);
        for (int k = 8; k < 12; ++k) {
            if (line[k] == ' ') line[k] = '0';
        }
        line[15] = units;
        show(3, line);
        clear(4);
    }
    wait_ticks(200);
}
