// The catalogue of the meter's setup menu: every group's title and page rows (what each
// page shows, how it is edited, when HOME passes it and what OK stores), the operator
// menu, the product prompt and the relay pages.
#include <cstdio>
#include <cstring>

#include "communication.h"
#include "delivery.h"
#include "keypad.h"
#include "keypad_menu.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "tankscope.h"

// Builds the constant tables the menu engine walks, along with the small callbacks their rows
// point at. Draw callbacks turn a stored setting into text in vram1, or first into a working copy
// such as date_format_temp; up callbacks move that text or copy one step, often depending on
// menu_cursor; commit callbacks write it back and bring dependent settings into line. A page's
// draw therefore has to run before the edit and store that rely on it. Row callbacks take no
// arguments: the instance, cursor position and line text reach them through menu_state,
// menu_cursor and the line buffers.
char date_format_temp;
// Mode being chosen on a relay page. relay_draw loads it and relay_store copies it to
// Control_RelayMode, so stepping with UP leaves the relay itself alone until OK.
std::uint16_t relay_mode_choice;
// One factor for each view page at the end of group 5. Four rows for eight bands take pages 1..32,
// so pages 33..40 show entries 0..7.
float nlin_view_factor[8];

namespace {

// ---- columns RIGHT visits ----
constexpr MenuColumns kCol0{1, {0}};
constexpr MenuColumns kCol4{1, {4}};
constexpr MenuColumns kCol5{1, {5}};
constexpr MenuColumns kCol6{1, {6}};
constexpr MenuColumns kCol7{1, {7}};
constexpr MenuColumns kCol3{1, {3}};
constexpr MenuColumns kCol20{1, {20}};
constexpr MenuColumns kCols0to7{8, {0, 1, 2, 3, 4, 5, 6, 7}};
// Column 3 is left out because the standard format has its point there, as in 001.0000; a cursor
// on it would let UP step the point.
constexpr MenuColumns kKfStandard{7, {0, 1, 2, 4, 5, 6, 7}};
// The extended format, as in 1000.000, has its point in column 4, so that column is left out
// instead of column 3.
constexpr MenuColumns kKfExtended{7, {0, 1, 2, 3, 5, 6, 7}};
// Column 0 is not a digit and column 6 is the point. Columns 1..5 are whole units and column 7 the
// tenths.
constexpr MenuColumns kVolume{6, {1, 2, 3, 4, 5, 7}};
constexpr MenuColumns kBatchWhole{7, {1, 2, 3, 4, 5, 6, 7}};
constexpr MenuColumns kCols3to7{5, {3, 4, 5, 6, 7}};
constexpr MenuColumns kCols4to7{4, {4, 5, 6, 7}};
constexpr MenuColumns kCols5to7{3, {5, 6, 7}};
constexpr MenuColumns kCols67{2, {6, 7}};
constexpr MenuColumns kDensity{4, {3, 5, 6, 7}};
constexpr MenuColumns kOvershoot{3, {4, 5, 7}};
// Columns 2 and 5 hold the separators of a time or a date, so RIGHT jumps over them.
constexpr MenuColumns kClock{6, {0, 1, 3, 4, 6, 7}};

constexpr char kWait[] = "    wait      ";

// ---- helpers ----

char in_set_or_first(char v, const char* set) { return (v != 0 && std::strchr(set, v) != nullptr) ? v : set[0]; }

// The character after v in a cyclic sequence (the first one when v is not in it).
char step_in(const char* seq, char v) {
    // strchr also finds the terminating zero, so v == 0 is excluded first; otherwise at[1] would
    // read past the end of the string.
    const char* at = v != 0 ? std::strchr(seq, v) : nullptr;
    // The last character wraps to the first: with "DQST", 'S' gives 'T' and 'T' gives 'D'.
    return (at == nullptr || at[1] == 0) ? seq[0] : at[1];
}

// Replaces the whole line: blanks first, then as much of the text as fits, then a terminator at
// index `width`, so the buffer needs width + 1 bytes. menu_put, by contrast, changes only its own
// columns.
void set_line(std::uint8_t line, const char* text) {
    char* buffer = lcd_line_buffer(line);
    const int width = lcd_line_chars(line);
    std::memset(buffer, ' ', static_cast<std::size_t>(width));
    const int n = static_cast<int>(std::strlen(text));
    std::memcpy(buffer, text, static_cast<std::size_t>(n < width ? n : width));
    buffer[width] = 0;
}

// Makes an editable row display-only for this showing. It has to be called from a draw, because
// the rows are const and menu_state is the part that can change.
void view_only(void) {
    menu_state.view_only = true;
    menu_state.cursor_hidden = true;
    menu_state.line5 = L5_MENU;
}

// As a skip predicate it makes HOME pass the page every time. It serves the blank row of group 1
// and the band autocalibration page, which is reached by answering 'Y' on the page before it.
bool always(void) { return true; }
// lpg and not_lpg are not exact complements: if lpg_flag is neither 'Y' nor 'N', both return false
// and HOME passes neither density page.
bool lpg(void) { return lpg_flag == 'Y'; }
bool not_lpg(void) { return lpg_flag == 'N'; }
// True for speeds '1' and '2' (LO and HI), false for '3' (OFF). As a skip it hides the print delay
// and blowdown pages unless the pulse output is OFF.
bool no_pulse_output(void) { return pulseout_speed != '3'; }

// Emulation needs 0.1 resolution, litres, date format '1' and LPG, as emulation_possible tests. A
// store that breaks one of these calls this, so that neither port keeps emulating under settings
// that would not allow it to be switched on.
void emulation_off(void) {
    emulation_com1 = 'N';
    emulation_com2 = 'N';
}

void density_caption(void) { set_line(2, units == 'L' ? "DENSITY" : "S.G."); }

// sg holds its digits without a point: sg "0835" becomes 0.835 in columns 3..7, the layout
// density_up edits.
void put_density(void) {
    vram1[3] = sg[0];
    vram1[4] = '.';
    menu_put_n(5, sg + 1, 3);
}

// sg_lpg holds only the three decimals, so the leading "0." is fixed text: "540" shows as 0.540 in
// columns 3..7.
void put_lpg_density(void) {
    menu_put(0, "   0.");
    menu_put_n(5, sg_lpg, 3);
}

bool extended_range(void) { return k_factor_range == 1; }

// In the extended range a K-factor cannot begin with '0'.
void kfactor_up(void) {
    // Runs after the editor's own step, so the '0' that '9' has just wrapped to becomes '1' and
    // the first digit cycles through 1..9. Other columns keep their zeros.
    if (extended_range() && menu_cursor == 0 && vram1[0] == '0') vram1[0] = '1';
}

// Stores nothing. 'Y' moves to the following page, so the row that carries out the job must come
// directly after the question in its table.
MenuResult yes_goes_on(void) { return vram1[7] == 'Y' ? MENU_NEXT : MENU_NOTHING; }


// The correct-volume page: the corrected delivery register, five digits and the tenths.
void volume_draw(void) {
    // The register has nine digits, the last being tenths, and its first three are not shown:
    // "000012345" appears as 01234.5 from column 1.
    vram1[0] = ' ';
    menu_put_n(1, qinram + 3, 5);
    vram1[6] = '.';
    vram1[7] = qinram[8];
}

// ---- the density editors ----

char digit_up(char d, char high) { return (d >= '0' && d < high) ? static_cast<char>(d + 1) : '0'; }

// One digit, the point and three digits in columns 3..7; the steps keep 0.653..1.075.
void density_up(void) {
    char* v = vram1;
    switch (menu_cursor) {
        case 3:
            // Changing the whole digit clears the decimals, so 0.835 becomes 1.000, which is
            // within the upper limit. From 1.xxx the result is 0.000, and the next step in column
            // 5 brings it to 0.653.
            v[3] = v[3] == '0' ? '1' : '0';
            std::memcpy(v + 5, "000", 3);
            break;
        case 5:
            // Above 1 the first decimal stays '0', since the limit is 1.075. Below 1 the cycle is
            // 6, 7, 8, 9, then 0.000, then 0.653 again; entering '6' through "653" keeps the
            // result from falling under the lower limit.
            if (v[3] == '1') {
                v[5] = '0';
            } else if (v[5] == '9') {
                std::memcpy(v + 5, "000", 3);
            } else if (v[5] >= '6' && v[5] < '9') {
                ++v[5];
            } else {
                std::memcpy(v + 5, "653", 3);
            }
            break;
        case 6:
            if (v[3] == '1') {
                v[6] = digit_up(v[6], '7');
                // Reaching 1.07x with units above 5 would pass the limit, so the units are
                // cleared: 1.068 becomes 1.070.
                if (v[6] == '7' && v[7] > '5') v[7] = '0';
            } else if (v[5] == '0') {
                v[6] = '0';
            } else if (v[5] == '6') {
                if (v[6] >= '5' && v[6] < '9') {
                    ++v[6];
                } else {
                    // The hundredths wrap to 5, not 0, and the units are set to 3 with them, so
                    // 0.694 becomes 0.653 rather than a value below the range.
                    v[6] = '5';
                    v[7] = '3';
                }
            } else {
                v[6] = digit_up(v[6], '9');
            }
            break;
        case 7:
            if (v[3] == '1') {
                // The last digit's limit depends on the one before it: 1.075 wraps to 1.070, while
                // 1.069 wraps to 1.060.
                v[7] = digit_up(v[7], v[6] == '7' ? '5' : '9');
            } else if (v[5] == '0') {
                v[7] = '0';
            } else if (v[5] == '6' && v[6] == '5') {
                // At 0.65x the last digit runs 3..9 and wraps to 3, so 0.659 becomes 0.653.
                v[7] = (v[7] >= '3' && v[7] < '9') ? static_cast<char>(v[7] + 1) : '3';
            } else {
                v[7] = digit_up(v[7], '9');
            }
            break;
        default: break;
    }
}

// "   0." and three digits; the steps keep 0.500..0.600.
void lpg_density_up(void) {
    char* v = vram1;
    // The first decimal cycles 0, 5, 6. Going to '6' clears the other two because 0.600 is the
    // top: 0.547 becomes 0.600, then 0.000, then 0.500. Columns 6 and 7 can be stepped only while
    // it is '5'.
    if (menu_cursor == 5) {
        if (v[5] == '0') {
            v[5] = '5';
        } else if (v[5] == '5') {
            v[5] = '6';
            v[6] = v[7] = '0';
        } else {
            v[5] = '0';
        }
    } else if ((menu_cursor == 6 || menu_cursor == 7) && v[5] == '5') {
        v[menu_cursor] = digit_up(v[menu_cursor], '9');
    }
}

void lpg_density_draw(void) {
    put_lpg_density();
    density_caption();
}

MenuResult lpg_density_store(void) {
    lpg_density_commit();
    temp_corr_active = 1;
    return MENU_SAVED;
}

// ---- group 0: the base K-factor ----

void range_value(void) { menu_put(6, k_factor_range_temp == 1 ? "EX" : "ST"); }
void range_up(void) {
    k_factor_range_temp = k_factor_range_temp == 1 ? 0 : 1;
    range_value();
}
MenuResult range_store(void) {
    meter_message_hold(kWait, 7);
    // set_kfactor_range is called only for a real change, so pressing OK on an unchanged range
    // leaves the K-factors alone. The wait message and "saved" appear either way.
    if (k_factor_range_temp != k_factor_range) set_kfactor_range(k_factor_range_temp == 1 ? 1 : 0);
    return MENU_SAVED;
}

// K0 can be edited only while the product table is empty and all eight non-linearity bands are
// free. Otherwise the page points to the place where the K-factors are kept; the product table is
// tested first, so its message wins.
void k0_draw(void) {
    if (!product_table_empty()) {
        set_line(1, "Refer Product ");
        set_line(3, "Multi-Product k-factor");
        view_only();
    } else if (nlin_free_bands < 8) {
        set_line(1, "Refer N-Lin   ");
        set_line(3, "Non-Linear k-factor");
        view_only();
    } else {
        menu_put_n(0, k0factor, 8);
        // The columns follow the stored k_factor_range, not the working copy of the range page, so
        // they fit the point position of the factor as it stands.
        menu_state.columns = extended_range() ? &kKfExtended : &kKfStandard;
    }
}
MenuResult k0_store(void) {
    store_kfactor('0');
    return MENU_SAVED;
}
MenuResult k0_autocal(void) {
    autocal_kfactor('0');
    return MENU_SAVED;
}

// The fourth row lies beyond the group's `pages` of 3, so HOME does not walk to it. It opens
// through MENU_NEXT when the question in the third row is answered 'Y'.
const MenuPage kGroup0[] = {
    {.prompt = "Range", .lines = {"K-FACTOR RANGE", "ST: 001.0000-999.9999", "EX: 1000.000-9999.999"},
     .edit = EDIT_CUSTOM, .columns = &kCol6, .draw = range_value, .up = range_up, .commit = range_store},
    {.lines = {"K0"}, .edit = EDIT_DIGITS, .draw = k0_draw, .up = kfactor_up, .commit = k0_store},
    {.prompt = "K0 ACN?N", .lines = {"AUTOCALIBRATION K0"}, .edit = EDIT_YESNO, .commit = yes_goes_on},
    {.lines = {"ENTER CORRECT VOLUME", "THEN PRESS [OK]"}, .edit = EDIT_DIGITS, .columns = &kVolume,
     .draw = volume_draw, .commit = k0_autocal},
};

// ---- group 1: management ----

void mode_value(void) { menu_put(4, mode_aust_av_temp == '1' ? "1   " : "NORM"); }
void mode_draw(void) {
    mode_aust_av_temp = mode_aust_av == '1' ? '1' : '0';
    mode_value();
}
void mode_up(void) {
    mode_aust_av_temp = mode_aust_av_temp == '1' ? '0' : '1';
    mode_value();
}
MenuResult mode_store(void) {
    mode_aust_av = mode_aust_av_temp == '1' ? '1' : '0';
    // Mode '1' forces the gross volume on and product return off. uncorrected_up,
    // uncorrected_store, product_return_up and return_now_up then hold those settings there for as
    // long as the mode lasts.
    if (mode_aust_av == '1') {
        uncomp_vol = 'Y';
        prod_ret_enbl = 'N';
        prod_return = 'N';
    }
    return MENU_SAVED;
}

MenuResult lpg_store(void) {
    // The answer must be read before put_density or put_lpg_density runs, because both write a
    // density digit over column 7.
    lpg_flag = vram1[7] == 'Y' ? 'Y' : 'N';
    if (lpg_flag == 'N') {
        front_sg_lpg = 'N';
        // Emulation and remote density setup both require LPG, so they are switched off when LPG
        // is.
        emulation_off();
        put_density();
        density_commit();
    } else {
        put_lpg_density();
        lpg_density_commit();
    }
    temp_corr_active = 1;
    return MENU_SAVED;
}

void density_draw(void) {
    put_density();
    density_caption();
}
MenuResult density_store(void) {
    density_commit();
    temp_corr_active = 1;
    return MENU_SAVED;
}

void temperature_draw(void) { temperature_page_line1(); }

void uncorrected_draw(void) {
    menu_put(0, canada_mode == 'Y' ? "GrossV?" : units == 'L' ? "UncorV?" : "UnconV?");
    vram1[7] = uncomp_vol == 'Y' ? 'Y' : 'N';
}
void uncorrected_up(void) {
    if (mode_aust_av == '1') vram1[7] = vram1[7] == 'Y' ? 'N' : 'Y';  // the step is undone
}
MenuResult uncorrected_store(void) {
    uncomp_vol = mode_aust_av == '0' ? vram1[7] : 'Y';
    return MENU_SAVED;
}
bool no_correction(void) { return temp_compens == 0; }

MenuResult total_store(void) {
    registers_total_set(vram1);
    return MENU_SAVED;
}

void rotation_up(void) { vram1[7] = vram1[7] == 'A' ? 'C' : 'A'; }
// UP goes D, Q, S, T and back to D. The order of the letters in pulser_draw does not affect this.
void pulser_up(void) { vram1[7] = step_in("DQST", vram1[7]); }
void rotation_draw(void) { vram1[7] = in_set_or_first(dir_rot, "AC"); }
// 'T' stands first because in_set_or_first falls back on the first letter when the stored type is
// not one of the four.
void pulser_draw(void) { vram1[7] = in_set_or_first(pulser_type1, "TDQS"); }

void remote_density_draw(void) {
    menu_put(0, units == 'L' ? "RemDEN?" : "RemSG? ");
    vram1[7] = front_sg_lpg == 'Y' ? 'Y' : 'N';
}
void remote_density_up(void) {
    // Runs after the yes/no step and takes a fresh 'Y' back, so remote density setup cannot be
    // enabled while LPG is off.
    if (lpg_flag == 'N') vram1[7] = 'N';
}

// The eight characters of the field carry no terminator, so it is written here; co_name needs nine
// bytes.
void company_after(void) { co_name[8] = 0; }

void pulse_output_value(void) {
    static const char* const kNames[3] = {"LO ", "HI ", "OFF"};
    // The index is not checked, so the working copy must be '1'..'3'. pulse_output_draw ensures
    // this by replacing anything else with '1' before the first use.
    menu_put(5, kNames[pulseout_speed_temp - '1']);
}
void pulse_output_draw(void) {
    pulseout_speed_temp = in_set_or_first(pulseout_speed, "123");
    pulse_output_value();
}
void pulse_output_up(void) {
    pulseout_speed_temp = step_in("123", pulseout_speed_temp);
    pulse_output_value();
}
MenuResult pulse_output_store(void) {
    pulseout_speed = pulseout_speed_temp;
    return MENU_SAVED;
}

std::uint32_t number(const char* text, int n) {
    return static_cast<std::uint32_t>(digits_to_int(text, static_cast<std::uint8_t>(n)));
}

// The setting is in seconds and the limit in twenty-fifths of a second: "060" gives 1500.
void reset_timeout_after(void) { reset_timeout_limit = number(reset_timout, 3) * 25u; }

void remote_reset_after(void) {
    // 'Y' leaves relay 4 as it is. Any other answer returns it to its default mode and releases
    // it, and relay_update comes last so that it runs with both changes in place. relay_store
    // holds the other half of this link.
    if (remote_reset == 'Y') return;
    Control_RelayMode[RELAY_4] = RELAY_MODE_R4;
    relay_signal[7] = 1;  // released
    relay_update();
}

void units_draw(void) { vram1[7] = in_set_or_first(units, "LG"); }
void units_up(void) { vram1[7] = vram1[7] == 'L' ? 'G' : 'L'; }
MenuResult units_store(void) {
    units = vram1[7];
    if (units != 'L') emulation_off();
    if (lpg_flag == 'N') {
        put_density();
        density_commit();
    } else {
        put_lpg_density();
        lpg_density_commit();
    }
    return MENU_SAVED;
}

char resolution_choice;
void resolution_value(void) {
    static const char* const kNames[3] = {"0.1", "  1", " 10"};
    menu_put(5, kNames[resolution_choice - '1']);
}
void resolution_draw(void) {
    resolution_choice = in_set_or_first(resolution, "123");
    resolution_value();
}
void resolution_up(void) {
    resolution_choice = step_in("123", resolution_choice);
    resolution_value();
}
MenuResult resolution_store(void) {
    resolution = resolution_choice;
    // preset is nine digits in tenths, and digits the new resolution cannot show are cleared. From
    // "012345678", resolution 0.1 keeps "000345678", resolution 1 keeps "012345670" and resolution
    // 10 keeps "012345600".
    if (resolution == '1') {
        std::memcpy(preset, "000", 3);
    } else if (resolution == '2') {
        preset[0] = '0';
        preset[8] = '0';
    } else {
        preset[7] = '0';
        preset[8] = '0';
    }
    if (resolution != '1') emulation_off();
    return MENU_SAVED;
}

void product_return_up(void) {
    // Runs after the yes/no step, so outside mode '0' the answer falls back to 'N' and product
    // return cannot be enabled.
    if (mode_aust_av != '0') vram1[7] = 'N';
}
void product_return_after(void) {
    // Disabling the mode also withdraws a return that is already selected, since HOME then passes
    // the operator page where it could be switched off.
    if (prod_ret_enbl == 'N') prod_return = 'N';
}

MenuResult report_print(void) {
    if (vram1[7] == 'Y') {
        // report_printing is raised just for the duration of the job. Nothing is stored, so
        // MENU_REDRAW brings back the prompt with its 'N' and the next OK does not print again.
        report_printing = 1;
        setup_report_job();
        report_printing = 0;
    }
    return MENU_REDRAW;
}

void compartments_draw(void) {
    set_line(1, "");
    set_line(2, "NO.OF COMPARTMENTS:");
    vram2[20] = in_set_or_first(cNumber_compart, "123456");
    menu_state.cursor_line = 2;
}
void compartments_up(void) { vram2[20] = step_in("123456", vram2[20]); }
MenuResult compartments_store(void) {
    cNumber_compart = vram2[20];
    return MENU_SAVED;
}

// A yes/no page of a setting: the answer in column 7.
#define YES_NO(name) .edit = EDIT_YESNO, .field = &(name), .at = 7, .width = 1

// A row's place is its page number, starting from 1. Page 9 is a blank row that HOME always
// passes, which keeps the later pages at their numbers. Adding or removing a row means changing
// the 27 in both `period` and `pages` in menu_groups.
const MenuPage kGroup1[] = {
    {.prompt = "Mode", .lines = {"NORM: TEMP/C VOL.DISPLAY", "1:    GROSS VOL. DISPLAY"}, .edit = EDIT_CUSTOM,
     .columns = &kCol4, .draw = mode_draw, .up = mode_up, .commit = mode_store},
    {.prompt = "LPG?", .lines = {"Y: LPG ONLY", "N: NON-LPG PRODUCTS"}, YES_NO(lpg_flag), .commit = lpg_store},
    {.lines = {nullptr, "RANGE: 0.500-0.600"}, .edit = EDIT_CUSTOM, .columns = &kCols5to7, .draw = lpg_density_draw,
     .up = lpg_density_up, .skip = not_lpg, .commit = lpg_density_store, .line5 = L5_NEXT_OK},
    {.lines = {nullptr, "RANGE: 0.653-1.075"}, .edit = EDIT_CUSTOM, .columns = &kDensity, .draw = density_draw,
     .up = density_up, .skip = lpg, .commit = density_store},
    {.lines = {"PRODUCT TEMPERATURE"}, .edit = EDIT_VIEW, .draw = temperature_draw, .line5 = L5_MENU},
    {.lines = {"N: REMOVE GROSS VOLUME", "FROM THE DELIVERY TICKET"}, .edit = EDIT_YESNO, .draw = uncorrected_draw,
     .up = uncorrected_up, .skip = no_correction, .commit = uncorrected_store},
    {.lines = {"ACCUMULATIVE TOTAL VOL."}, .edit = EDIT_DIGITS, .columns = &kCols0to7, .field = qtotal_nv, .at = 0,
     .width = 8, .commit = total_store},
    {.prompt = "PwInt", .lines = {"POWER INTERRUPTS"}, .edit = EDIT_DIGITS, .columns = &kCols5to7, .field = pwr_int,
     .at = 5, .width = 3},
    {.skip = always},
    {.prompt = "DirRot?", .lines = {"DIRECTION OF ROTATION", "A: ANTICLOCKWISE", "C: CLOCKWISE"},
     .edit = EDIT_CUSTOM, .columns = &kCol7, .field = &dir_rot, .at = 7, .width = 1, .draw = rotation_draw,
     .up = rotation_up},
    {.prompt = "Pulser?", .lines = {"T: TRIPLE INPUT", "D: DUAL    Q: QUADRATURE", "S: SINGLE"},
     .edit = EDIT_CUSTOM, .columns = &kCol7, .field = &pulser_type1, .at = 7, .width = 1, .draw = pulser_draw,
     .up = pulser_up},
    {.lines = {"REMOTE SETUP OF PRODUCT", "DENSITY/SG"}, YES_NO(front_sg_lpg), .draw = remote_density_draw,
     .up = remote_density_up},
    {.prompt = "RemCLK?", .lines = {"REMOTE SYNCHRONISATION", "OF REAL TIME CLOCK"}, YES_NO(front_clk)},
    {.prompt = "RemBAT?", .lines = {"REMOTE SETUP OF BATCH", "VOLUME (PRESET)"}, YES_NO(front_bat)},
    {.lines = {"COMPANY NAME"}, .edit = EDIT_TEXT_COMPANY, .columns = &kCols0to7, .field = co_name, .at = 0,
     .width = 8, .after = company_after, .line5 = L5_FAST},
    {.prompt = "MeNo", .lines = {"REGISTER/METER NUMBER", "RANGE: 0000-9999"}, .edit = EDIT_DIGITS,
     .columns = &kCols4to7, .field = meter_num, .at = 4, .width = 4},
    {.prompt = "P/O", .lines = {"CALIB.PULSE OUTPUT SPEED", "LO:  LOW      HI: HIGH", "OFF: 3rd RELAY"},
     .edit = EDIT_CUSTOM, .columns = &kCol5, .draw = pulse_output_draw, .up = pulse_output_up,
     .commit = pulse_output_store},
    {.prompt = "RsTm", .lines = {"AUTOMATIC RESET TIMEOUT", "RANGE: 001-999 sec", "000:   DISABLED"},
     .edit = EDIT_DIGITS, .columns = &kCols5to7, .field = reset_timout, .at = 5, .width = 3,
     .after = reset_timeout_after},
    {.prompt = "RemRES?", .lines = {"Y: REMOTE RESET IN/OUT", "N: 4th RELAY"}, YES_NO(remote_reset),
     .after = remote_reset_after},
    {.prompt = "Units", .lines = {"L: LITRES", "G: US GALLONS"}, .edit = EDIT_CUSTOM, .columns = &kCol7,
     .draw = units_draw, .up = units_up, .commit = units_store},
    {.prompt = "Rsln", .lines = {"VOL.DISPLAY RESOLUTION"}, .edit = EDIT_CUSTOM, .columns = &kCol5,
     .draw = resolution_draw, .up = resolution_up, .commit = resolution_store},
    {.prompt = "PRmode?", .lines = {"PRODUCT RETURN MODE", "Y: ENABLE     N: DISABLE"}, YES_NO(prod_ret_enbl),
     .up = product_return_up, .after = product_return_after},
    {.prompt = "Sol ON?", .lines = {"Y: SOLENOIDS/RELAYS STAY", "   ON AFTER DELIVERY"},
     YES_NO(permanent_solenoid_flag)},
    {.prompt = "RmSol?", .lines = {"Y: ENABLE REMOTE CONTROL", "   OF SOLENOIDS/RELAYS"}, YES_NO(remote_solenoid_flag)},
    {.prompt = "Fstart?", .lines = {"FALSE START DETECTION", "Y: ENABLE     N: DISABLE"}, YES_NO(false_start_enable)},
    {.prompt = "Report?N", .lines = {"PRINT SETUP REPORT"}, .edit = EDIT_YESNO, .commit = report_print},
    {.edit = EDIT_CUSTOM, .columns = &kCol20, .draw = compartments_draw, .up = compartments_up,
     .commit = compartments_store},
};

// ---- group 2: the clock ----

void time_draw(void) { rtc_time_text(); }

// Hours 00..23, minutes and seconds 00..59.
void time_up(void) {
    char* v = vram1;
    switch (menu_cursor) {
        case 0:
            v[0] = digit_up(v[0], '2');
            // Hours 20..23 allow fewer units than 10..19, so the units are cleared when the tens
            // reach 2: 19 becomes 20, not 29.
            if (v[0] == '2') v[1] = '0';
            break;
        case 1: v[1] = digit_up(v[1], v[0] == '2' ? '3' : '9'); break;
        case 3:
        case 6: v[menu_cursor] = digit_up(v[menu_cursor], '5'); break;
        case 4:
        case 7: v[menu_cursor] = digit_up(v[menu_cursor], '9'); break;
        default: break;
    }
}
MenuResult time_store(void) {
    clock_set_time(vram1);
    return MENU_SAVED;
}

void date_format_value(void) {
    static const char* const kNames[3] = {"DD/MM/YY", "MM/DD/YY", "YY/MM/DD"};
    menu_put(0, kNames[date_format_temp - '1']);
}
void date_format_draw(void) {
    date_format_temp = in_set_or_first(date_format, "123");
    date_format_value();
}
void date_format_up(void) {
    date_format_temp = step_in("123", date_format_temp);
    date_format_value();
}
MenuResult date_format_store(void) {
    date_format = date_format_temp;
    // Emulation requires date format '1', so choosing another format ends it on both ports.
    if (date_format != '1') emulation_off();
    return MENU_SAVED;
}

void date_draw(void) { rtc_date_text(); }

// Day 01..31, month 01..12, the fields where `date_format` puts them.
void date_up(void) {
    char* v = vram1;
    const std::uint8_t col = static_cast<std::uint8_t>(menu_cursor);
    // Each field takes three columns including its separator. With format '2' and the cursor in
    // column 4 this gives field 1, 'D', and a remainder of 1, so the units of the day are stepped.
    const int field = col / 3;
    const bool tens = col % 3 == 0;
    static const char kOrder[3][4] = {"DMY", "MDY", "YMD"};
    const char kind = kOrder[date_format == '2' ? 1 : date_format == '3' ? 2 : 0][field];
    char* f = v + field * 3;
    // Both year digits run 0..9 freely, so the limits below concern only days and months.
    if (kind == 'Y') {
        f[tens ? 0 : 1] = digit_up(f[tens ? 0 : 1], '9');
        return;
    }
    const char top = kind == 'D' ? '3' : '1';            // highest tens digit
    const char top_units = kind == 'D' ? '1' : '2';      // highest units under it
    if (tens) {
        f[0] = digit_up(f[0], top);
        // The units are cleared when the tens reach their highest value, so the result stays in
        // range: day 29 becomes 30 and month 09 becomes 10.
        if (f[0] == top) f[1] = '0';
    } else {
        f[1] = digit_up(f[1], f[0] == top ? top_units : '9');
    }
    if (f[0] == '0' && f[1] == '0') f[1] = '1';  // no day or month 00
}
MenuResult date_store(void) {
    clock_set_date(vram1);
    return MENU_SAVED;
}

const MenuPage kGroup2[] = {
    {.lines = {"TIME"}, .edit = EDIT_CUSTOM, .columns = &kClock, .draw = time_draw, .up = time_up,
     .commit = time_store},
    {.lines = {"DATE FORMAT"}, .edit = EDIT_CUSTOM, .columns = &kCol0, .draw = date_format_draw,
     .up = date_format_up, .commit = date_format_store},
    {.lines = {"DATE"}, .edit = EDIT_CUSTOM, .columns = &kClock, .draw = date_draw, .up = date_up,
     .commit = date_store},
};

// ---- group 3: the batch (preset) settings ----

void batch_draw(void) {
    switch (resolution) {
        case '2':
            menu_put_n(1, preset + 1, 7);
            menu_state.columns = &kBatchWhole;
            break;
        case '3':
            menu_put_n(1, preset, 7);
            menu_state.columns = &kBatchWhole;
            break;
        default:
            menu_put_n(1, preset + 3, 5);
            vram1[6] = '.';
            vram1[7] = preset[8];
            menu_state.columns = &kVolume;
            break;
    }
}
MenuResult batch_store(void) {
    // The reverse of batch_draw: digits outside the window become zero. At resolution 10, the
    // entry 0000123 is stored as "000012300", which is 1230.0.
    switch (resolution) {
        case '2':
            preset[0] = '0';
            std::memcpy(preset + 1, vram1 + 1, 7);
            preset[8] = '0';
            break;
        case '3':
            std::memcpy(preset, vram1 + 1, 7);
            preset[7] = '0';
            preset[8] = '0';
            break;
        default:
            std::memcpy(preset, "000", 3);
            std::memcpy(preset + 3, vram1 + 1, 5);
            preset[8] = vram1[7];
            break;
    }
    // All nine digits and the terminator are in place before registers_preset_load runs and the
    // flag and float value are derived.
    preset[9] = 0;
    registers_preset_load();
    // A preset of all zeros means no preset. Otherwise the digits are tenths: "000012345" sets
    // preset_active to 1 and preset_units to 1234.5.
    preset_active = std::strncmp(preset, "000000000", 9) != 0 ? 1 : 0;
    preset_units = static_cast<float>(digits_to_int(preset, 9)) * 0.1f;
    return MENU_SAVED;
}

// Shared by the three flow rate pages, so each OK recalculates all three limits. A limit of zero
// raises its matching _off flag.
void flow_limit_values(void) {
    flow_start_limit = number(flow_rate_start, 5);
    flow_start_off = flow_start_limit == 0 ? 1 : 0;
    flow_max_limit = number(flow_rate_max, 5);
    flow_max_off = flow_max_limit == 0 ? 1 : 0;
    flow_stop_limit = number(flow_rate_stop, 5);
    flow_stop_off = flow_stop_limit == 0 ? 1 : 0;
}
void nopulse_after(void) { nopulse_limit = number(nopulse_tim, 3) * 25u; }
// Kept in whole seconds, unlike blowdown_limit and nopulse_limit, which count 25 to the second:
// "15" gives 15 here and 375 in blowdown_limit.
void print_delay_after(void) { print_delay_seconds = number(printout_delay, 2); }
void blowdown_after(void) { blowdown_limit = number(blow_tim, 2) * 25u; }

void overshoot_draw(void) {
    vram1[4] = over_sht[0];
    vram1[5] = over_sht[1];
    vram1[6] = '.';
    vram1[7] = over_sht[2];
}
MenuResult overshoot_store(void) {
    over_sht[0] = vram1[4];
    over_sht[1] = vram1[5];
    over_sht[2] = vram1[7];
    // over_sht keeps two whole digits and the tenths without the point, so reading it as one
    // number gives tenths: 10.5 is stored as "105" and becomes 105.
    overshoot_tenths = static_cast<std::uint16_t>(number(over_sht, 3));
    return MENU_SAVED;
}

#define DIGITS_AT(name, column, n, cols) .edit = EDIT_DIGITS, .columns = &(cols), .field = (name), .at = (column), .width = (n)

// The first row names no columns because batch_draw sets them to suit the resolution. Its "B"
// takes column 0, so the digits start in column 1.
const MenuPage kGroup3[] = {
    {.prompt = "B", .lines = {"BATCH (PRESET) VOLUME"}, .edit = EDIT_DIGITS, .draw = batch_draw,
     .commit = batch_store},
    {.prompt = "RmUp", .lines = {"RAMP UP VOLUME"}, DIGITS_AT(ramp_up, 5, 3, kCols5to7)},
    {.prompt = "RmDwn", .lines = {"RAMP DOWN VOLUME"}, DIGITS_AT(ramp_dwn, 5, 3, kCols5to7)},
    {.prompt = "Fup", .lines = {"MAX. FLOW RATE DURING", "RAMPING UP"}, DIGITS_AT(flow_rate_start, 3, 5, kCols3to7),
     .after = flow_limit_values},
    {.prompt = "Fmx", .lines = {"MAX. FLOW RATE DURING", "FULL FLOW"}, DIGITS_AT(flow_rate_max, 3, 5, kCols3to7),
     .after = flow_limit_values},
    {.prompt = "Fdn", .lines = {"MAX. FLOW RATE DURING", "RAMPING DOWN"}, DIGITS_AT(flow_rate_stop, 3, 5, kCols3to7),
     .after = flow_limit_values},
    {.prompt = "TmOut", .lines = {"NO FLOW EMERGENCY", "TIMEOUT", "RANGE: 001-999 sec"},
     DIGITS_AT(nopulse_tim, 5, 3, kCols5to7), .after = nopulse_after},
    {.prompt = "Over", .lines = {"OVERSHOOT VOLUME"}, .edit = EDIT_DIGITS, .columns = &kOvershoot,
     .draw = overshoot_draw, .commit = overshoot_store},
    {.prompt = "Delay", .lines = {"DELAY PRINTING DURING", "BLOWDOWN", "RANGE: 00-99 sec"},
     DIGITS_AT(printout_delay, 6, 2, kCols67), .skip = no_pulse_output, .after = print_delay_after},
    {.prompt = "Blow", .lines = {"BLOWDOWN TIMEOUT", "RANGE: 00-99 sec"}, DIGITS_AT(blow_tim, 6, 2, kCols67),
     .skip = no_pulse_output, .after = blowdown_after},
};

// ---- group 4: the communication ports (COM1 on pages 1..11, COM2 on 12..22) ----

struct PortSettings {
    char* type;
    // The printer type of the opposite port, which printer_store needs to keep both ports from
    // being the handheld type.
    char* other_type;
    // Code being stepped on the baud page; baud_store copies it to `baud` on OK.
    char* baud_temp;
    char* baud;
    char* ack;
    char* index;
    char* copies;
    char* special;
    char* data_block;
    char* lines;
    char* neg_ack;
    char* emulation;
    std::uint32_t mode_register;
};

// Entry 0 is COM1 and entry 1 is COM2, so one set of callbacks serves both ports. The initializers
// are positional and must follow the field order, with the two printer types swapped in the second
// entry.
const PortSettings kPorts[2] = {
    {&printer1_type, &printer2_type, &baud1_temp, &baud1, &com1_ack, &index_com1, &multi_copy_com1,
     &special_docket_com1, &data_block_com1, lines_num_com1, &neg_ack_flag_com1, &emulation_com1, REG_UART1_UMR},
    {&printer2_type, &printer1_type, &baud2_temp, &baud2, &com2_ack, &index_com2, &multi_copy_com2,
     &special_docket_com2, &data_block_com2, lines_num_com2, &neg_ack_flag_com2, &emulation_com2, REG_UART2_UMR},
};

// Instance 2 means COM2 and any other value COM1. com1 applies the same rule, so the two agree.
const PortSettings& port(void) { return kPorts[menu_state.instance == 2 ? 1 : 0]; }
bool com1(void) { return menu_state.instance != 2; }
// Types that can print several copies. For the others copies_up holds the answer at '1', and
// printer_store resets the stored count to '1'.
bool copies_type(char t) { return t == '3' || t == '4' || t == '5'; }

void printer_value(void) { menu_put_n(0, prn_type_name(prn_type_temp), 8); }
void printer_draw(void) {
    prn_type_temp = in_set_or_first(*port().type, "123456789");
    printer_value();
}
void printer_up(void) {
    prn_type_temp = step_in("123456789", prn_type_temp);
    printer_value();
}
MenuResult printer_store(void) {
    const PortSettings& p = port();
    const char t = in_set_or_first(prn_type_temp, "123456789");
    *p.type = t;
    // Type '6' forces indexation on for the port, whatever its own page said before.
    if (t == '6') *p.index = 'Y';
    if (t == '8' && *p.other_type == '8') *p.other_type = '9';  // one handheld port only
    // COM2 gets the two-stop-bit setting for every type, COM1 only for the types that can print
    // copies.
    const bool two_stop_bits = !com1() || copies_type(t);
    reg8_write(__IPSBAR, p.mode_register, two_stop_bits ? 0x0F : 0x07);
    if (!copies_type(t)) {
        *p.copies = '1';
        // num_of_copies follows COM1 alone and counts the extra copies, so 0 means a single print.
        if (com1()) num_of_copies = 0;
    }
    return MENU_SAVED;
}

void baud_value(void) {
    const BaudEntry* e = baud_lookup(*port().baud_temp);
    menu_put(4, e != nullptr ? e->lcd_text : "9600");
}
void baud_draw(void) {
    *port().baud_temp = in_set_or_first(*port().baud, "1234567");
    baud_value();
}
void baud_up(void) {
    *port().baud_temp = step_in("1234567", *port().baud_temp);
    baud_value();
}
MenuResult baud_store(void) {
    const PortSettings& p = port();
    *p.baud = in_set_or_first(*p.baud_temp, "1234567");
    // Called after the new baud code is stored, so that the ports are set up with it.
    com_ports_setup();
    if (com1() && !copies_type(printer1_type)) num_of_copies = 0;
    return MENU_SAVED;
}

void yes_no_draw(char value) { vram1[7] = value == 'Y' ? 'Y' : 'N'; }
void ack_draw(void) { yes_no_draw(*port().ack); }
MenuResult ack_store(void) {
    *port().ack = vram1[7];
    // Derived again from both ports on every store, which also replaces whatever the operator's
    // temporary ACK page had put in com_ports_ack.
    com_ports_ack = (com1_ack == 'Y' || com2_ack == 'Y') ? 'Y' : 'N';
    return MENU_SAVED;
}
void index_draw(void) { yes_no_draw(*port().index); }
MenuResult index_store(void) {
    *port().index = vram1[7];
    return MENU_SAVED;
}

void copies_draw(void) { vram1[7] = in_set_or_first(*port().copies, "123"); }
void copies_up(void) { vram1[7] = copies_type(*port().type) ? step_in("123", vram1[7]) : '1'; }
MenuResult copies_store(void) {
    const PortSettings& p = port();
    *p.copies = in_set_or_first(vram1[7], "123");
    // Counts the prints beyond the first: '3' gives 2. Only COM1 sets it, and only for a type that
    // can print copies.
    if (com1()) num_of_copies = copies_type(printer1_type) ? static_cast<char>(*p.copies - '1') : 0;
    return MENU_SAVED;
}

void special_draw(void) { vram1[7] = in_set_or_first(*port().special, "N12"); }
void special_up(void) {
    const PortSettings& p = port();
    // A special ticket needs printer type '1' or '2' with indexation on. Without both, UP returns
    // the answer to 'N'; with them it cycles 1, 2, N.
    const bool allowed = (*p.type == '1' || *p.type == '2') && *p.index == 'Y';
    vram1[7] = allowed ? step_in("12N", vram1[7]) : 'N';
}
MenuResult special_store(void) {
    *port().special = vram1[7];
    return MENU_SAVED;
}

void data_block_draw(void) { vram1[7] = in_set_or_first(*port().data_block, "AB"); }
void data_block_up(void) { vram1[7] = vram1[7] == 'A' ? 'B' : 'A'; }
MenuResult data_block_store(void) {
    *port().data_block = vram1[7];
    return MENU_SAVED;
}

void lines_draw(void) { menu_put_n(6, port().lines, 2); }
void lines_up(void) {
    if (menu_cursor == 6) {
        // The tens stop at 4 and the units at 9, so the number of space lines ranges over 00..49.
        vram1[6] = digit_up(vram1[6], '4');
    } else {
        vram1[7] = digit_up(vram1[7], '9');
    }
}
MenuResult lines_store(void) {
    std::memcpy(port().lines, vram1 + 6, 2);
    return MENU_SAVED;
}

void neg_ack_draw(void) { yes_no_draw(*port().neg_ack); }
MenuResult neg_ack_store(void) {
    *port().neg_ack = vram1[7];
    return MENU_SAVED;
}

bool emulation_possible(void) { return resolution == '1' && units == 'L' && date_format == '1' && lpg_flag == 'Y'; }
void emulation_draw(void) { yes_no_draw(*port().emulation); }
void emulation_up(void) {
    // Undoes the step to 'Y' while the other settings rule emulation out. The test reads the
    // stored settings.
    if (!emulation_possible()) vram1[7] = 'N';
}
MenuResult emulation_store(void) {
    *port().emulation = vram1[7];
    return MENU_SAVED;
}

// The eleven rows serve COM1 as pages 1..11 and COM2 as pages 12..22. comm_arrive refers to them
// by position, so reordering rows means changing its cases too.
const MenuPage kGroup4[] = {
    {.prompt = "PORT#? N", .lines = {"COM#"}, .edit = EDIT_YESNO, .commit = yes_goes_on},
    {.lines = {"SELECT PRINTER/EQUIPMENT"}, .edit = EDIT_CUSTOM, .columns = &kCol0, .draw = printer_draw,
     .up = printer_up, .commit = printer_store},
    {.prompt = "P#: ", .lines = {"COM# BAUD RATE FOR MTR"}, .edit = EDIT_CUSTOM, .columns = &kCol4, .draw = baud_draw,
     .up = baud_up, .commit = baud_store},
    {.prompt = "P# ACK?", .lines = {"COM# ACKNOWLEDGEMENT", "Y: ENABLE     N: DISABLE"}, .edit = EDIT_YESNO,
     .draw = ack_draw, .commit = ack_store},
    {.prompt = "P# IND?", .lines = {"COM# INDEXATION", "Y: ENABLE     N: DISABLE"}, .edit = EDIT_YESNO,
     .draw = index_draw, .commit = index_store},
    {.prompt = "Copies", .lines = {"COM# NUMBER OF PRINTED", "COPIES", "RANGE: 1-3"}, .edit = EDIT_CUSTOM,
     .columns = &kCol7, .draw = copies_draw, .up = copies_up, .commit = copies_store},
    {.prompt = "Special", .lines = {"COM# SPECIAL FORMAT OF", "DELIVERY TICKET FOR MTR"}, .edit = EDIT_CUSTOM,
     .columns = &kCol7, .draw = special_draw, .up = special_up, .commit = special_store},
    {.prompt = "DataBlk", .lines = {"COM# DATA BLOCK POSITION", "A: ABOVE      B: BELOW"}, .edit = EDIT_CUSTOM,
     .columns = &kCol7, .draw = data_block_draw, .up = data_block_up, .commit = data_block_store},
    {.prompt = "Lines", .lines = {"COM# DATA BLOCK POSITION", "NUMBER OF SPACE LINES"}, .edit = EDIT_CUSTOM,
     .columns = &kCols67, .draw = lines_draw, .up = lines_up, .commit = lines_store},
    {.prompt = "NegACK?", .lines = {"COM# NEGATIVE ACK.", "Y: ENABLE     N: DISABLE"}, .edit = EDIT_YESNO,
     .draw = neg_ack_draw, .commit = neg_ack_store},
    {.prompt = "MTR400?", .lines = {"COM# EMULATION OF MTR400", "Y: ENABLE     N: DISABLE"}, .edit = EDIT_YESNO,
     .draw = emulation_draw, .up = emulation_up, .commit = emulation_store},
};

// HOME within the port pages: which option pages a port's printer type offers.
std::uint8_t comm_arrive(std::uint8_t page) {
    // The loop lets a redirected page be tested again. COM1 of type '3' without indexation goes
    // from page 6 to page 7, is tested there, and leaves for page 12.
    for (;;) {
        if (page > 22) return 23;
        const bool second = page > 11;
        const std::uint8_t base = second ? 11 : 0;
        // Leaving COM1's options leads to page 12, the COM2 question; leaving COM2's gives 23,
        // which is above `pages` and so leaves the group.
        const std::uint8_t leave = second ? 23 : 12;
        const PortSettings& p = kPorts[second ? 1 : 0];
        const char t = *p.type;
        const char ind = *p.index;
        const char s = *p.special;
        const bool pc_or_handheld = t == '6' || t == '7';
        switch (page - base) {
            case 2: return leave;  // the printer page is reached by OK on the port question only
            case 3: return t == '9' ? leave : page;
            case 5: return pc_or_handheld ? static_cast<std::uint8_t>(base + 10) : page;
            case 6:
                // The copies page needs both a type that can print copies and indexation;
                // otherwise the next page is tried.
                if (copies_type(t) && ind != 'N') return page;
                page = static_cast<std::uint8_t>(base + 7);
                continue;
            case 7:
                if (t > '2') return pc_or_handheld ? static_cast<std::uint8_t>(base + 10) : leave;
                if (t == '1' || t == '2') {
                    if (ind != 'N') return page;
                    // Without indexation the special format and data block pages are passed,
                    // leaving the number of space lines: on COM2, page 18 becomes page 20.
                    page = static_cast<std::uint8_t>(base + 9);
                    continue;
                }
                return page;
            case 8:
                // The data block position is asked only when the special format is neither '2' nor
                // 'N', in practice '1'. Types '1' and '2' go on to the number of lines, other
                // types with 'N' leave.
                if (s == '2') return static_cast<std::uint8_t>(base + 9);
                if (s != 'N') return page;
                return (t == '1' || t == '2') ? static_cast<std::uint8_t>(base + 9) : leave;
            case 10: return pc_or_handheld ? page : leave;
            default: return page;
        }
    }
}

// ---- group 5: the non-linearity correction, bands a..h ----

std::uint8_t band(void) { return static_cast<std::uint8_t>(menu_state.instance - 1); }
// The letter by which store_kfactor and autocal_kfactor know the band, 'A'..'H' for instances
// 1..8. The base factor uses '0' in its place.
char band_name(void) { return static_cast<char>('A' + band()); }

// Storing any non-linearity setting empties the products database.
void products_clear(void) {
    for (int i = 0; i < 12; ++i) {
        std::memcpy(K01K12_table[i], PRODUCT_DEFAULT_RECORD, 22);
        // product_kf_range is the working copy of each record's range code, so it is reset
        // together with the records.
        product_kf_range[i] = 'S';
    }
}

void breakpoint_draw(void) { menu_put_n(3, flow_rate_ah[band()], 5); }
MenuResult breakpoint_store(void) {
    std::memcpy(flow_rate_ah[band()], vram1 + 3, 5);
    breakpoints_upkeep();
    menu_put_n(0, kAHfactor[band()], 8);
    store_kfactor(band_name());
    products_clear();
    return MENU_SAVED;
}
MenuResult band_autocal(void) {
    autocal_kfactor(band_name());
    products_clear();
    return MENU_SAVED;
}
void band_kfactor_draw(void) {
    menu_put_n(0, kAHfactor[band()], 8);
    menu_state.columns = extended_range() ? &kKfExtended : &kKfStandard;
}
MenuResult band_kfactor_store(void) {
    store_kfactor(band_name());
    products_clear();
    return MENU_SAVED;
}
void nlin_view_draw(void) {
    const double v = nlin_view_factor[menu_state.instance - 1];
    char text[24];
    // Below 1000 four decimals are shown, otherwise three, so the sign and number fill nine
    // places: "+123.4567" or "+1234.567".
    std::snprintf(text, sizeof text, v < 1000.0 ? "%+9.4f" : "%+9.3f", v);
    char shown[9];
    std::memcpy(shown, text + 1, 8);  // the sign's place is dropped
    // Dropping the first place may leave padding or the sign in the next two. 12.5 is formatted as
    // " +12.5000", cut to "+12.5000" and shown as 012.5000.
    for (int i = 0; i < 2; ++i) {
        if (shown[i] == ' ' || shown[i] == '+' || shown[i] == '-') shown[i] = '0';
    }
    menu_put_n(0, shown, 8);
}

// The first four rows repeat for each of the eight bands; the fifth draws the eight view pages
// after them. The correct volume row can be skipped always because the 'Y' of the row before it
// opens it through MENU_NEXT.
const MenuPage kGroup5[] = {
    {.prompt = "F# ", .lines = {"FLOW RATE"}, .edit = EDIT_DIGITS, .columns = &kCols3to7, .draw = breakpoint_draw,
     .commit = breakpoint_store},
    {.prompt = "K# ACN?N", .lines = {"AUTOCALIBRATION K-FACTOR", "FOR SELECTED FLOW RATE"}, .edit = EDIT_YESNO,
     .commit = yes_goes_on},
    {.lines = {"ENTER CORRECT VOLUME", "THEN PRESS [OK]"}, .edit = EDIT_DIGITS, .columns = &kVolume,
     .draw = volume_draw, .skip = always, .commit = band_autocal},
    {.lines = {"K#-FACTOR"}, .edit = EDIT_DIGITS, .draw = band_kfactor_draw, .up = kfactor_up,
     .commit = band_kfactor_store},
    {.lines = {"K#-FACTOR"}, .edit = EDIT_VIEW, .draw = nlin_view_draw, .line5 = L5_MENU},
};

// ---- groups 6..18: the products database ----

void products_title_draw(void) {
    const bool on = !product_table_empty();
    menu_put(11, on ? "ON " : "OFF");
    set_line(3, on ? "Multi-Product enabled" : "Multi-Product disabled");
}

std::uint8_t record(void) { return static_cast<std::uint8_t>(menu_state.instance - 1); }
// Each record has 22 bytes: the range code at 0, the K-factor at 1..8, the density with its point
// at 9..13 and the name at 14..21. None of the parts has a terminator, hence the counted copies.
std::uint8_t* record_bytes(void) { return K01K12_table[record()]; }

// Every OK on a product page: a product must be chosen again before the next start.
void product_page_ok(void) {
    product_change_allowed = 1;
    product_confirmed = 0;
    product_prompt_pending = 1;
    product_chosen = 0;
    product_number_stored = 0;
}

// Every product stored clears the non-linearity correction.
void product_stored(void) {
    // The counterpart of products_clear: storing on one side resets the other, so products and
    // band correction are not both in use. The default factor follows the meter's own range, not
    // the product's.
    const char* k = extended_range() ? KF_DEFAULT_EXTENDED : KF_DEFAULT_STANDARD;
    for (auto& entry : kAHfactor) std::memcpy(entry, k, 8);
    for (auto& bp : flow_rate_ah) std::memcpy(bp, "00000", 5);
    breakpoints_upkeep();
}

void product_name_draw(void) { menu_put_n(0, reinterpret_cast<const char*>(record_bytes() + 14), 8); }
// A name whose first character becomes a space is cleared whole.
void product_name_up(void) {
    // Lets the operator delete a product name in one step instead of blanking eight columns.
    if (menu_cursor == 0 && vram1[0] == ' ') std::memset(vram1, ' ', 8);
}
MenuResult product_name_store(void) {
    product_page_ok();
    product_commit_name(record(), vram1);
    product_stored();
    return MENU_SAVED;
}

void product_density_draw(void) {
    menu_put_n(3, reinterpret_cast<const char*>(record_bytes() + 9), 5);
    density_caption();
}
MenuResult product_density_store(void) {
    product_page_ok();
    product_commit_density(record(), vram1 + 3);
    product_stored();
    return MENU_SAVED;
}

void product_range_value(void) { menu_put(6, product_kf_range[record()] == 'E' ? "EX" : "ST"); }
void product_range_draw(void) {
    // Reloaded from the record on every draw, so a range that was stepped but not stored
    // disappears when the page is drawn again.
    product_kf_range[record()] = record_bytes()[0] == 'E' ? 'E' : 'S';
    product_range_value();
}
void product_range_up(void) {
    char& code = product_kf_range[record()];
    code = code == 'E' ? 'S' : 'E';
    product_range_value();
}
MenuResult product_range_store(void) {
    product_page_ok();
    const char code = product_kf_range[record()];
    // With the range unchanged, the return comes before product_stored, so the non-linearity
    // correction survives. product_page_ok has already run, so a product must still be chosen
    // again.
    if (code == static_cast<char>(record_bytes()[0])) return MENU_NOTHING;
    product_range_change(record(), code);
    product_stored();
    return MENU_SAVED;
}

bool product_extended(void) { return record_bytes()[0] == 'E'; }
void product_kfactor_draw(void) {
    menu_put_n(0, reinterpret_cast<const char*>(record_bytes() + 1), 8);
    // The columns follow the range code inside the record, so one product may be standard and
    // another extended, whatever the meter's own range is.
    menu_state.columns = record_bytes()[0] == 'S' ? &kKfStandard : &kKfExtended;
}
void product_kfactor_up(void) {
    if (product_extended() && menu_cursor == 0 && vram1[0] == '0') vram1[0] = '1';
}
MenuResult product_kfactor_store(void) {
    product_page_ok();
    product_commit_kfactor(record(), vram1);
    product_stored();
    return MENU_SAVED;
}

MenuResult product_acn(void) {
    // Called before the answer is looked at, so 'N' also makes a new product choice necessary.
    product_page_ok();
    return vram1[7] == 'Y' ? MENU_NEXT : MENU_NOTHING;
}
MenuResult product_autocal_store(void) {
    product_page_ok();
    product_autocal(record());
    product_stored();
    return MENU_SAVED;
}

// All twelve product groups share these rows, and menu_state.instance tells the products apart, so
// it must be 1..12 here. The sixth row lies beyond `pages` and opens only through product_acn.
const MenuPage kProductPages[] = {
    {.lines = {"PRODUCT NAME"}, .edit = EDIT_TEXT_PRODUCT, .columns = &kCols0to7, .draw = product_name_draw,
     .up = product_name_up, .commit = product_name_store, .line5 = L5_FAST},
    {.lines = {nullptr, "RANGE: 0.653-1.075"}, .edit = EDIT_CUSTOM, .columns = &kDensity,
     .draw = product_density_draw, .up = density_up, .commit = product_density_store},
    {.lines = {"K-FACTOR RANGE", "ST: 001.0000-999.9999", "EX: 1000.000-9999.999"}, .edit = EDIT_CUSTOM,
     .columns = &kCol6, .draw = product_range_draw, .up = product_range_up, .commit = product_range_store},
    {.lines = {"K-FACTOR"}, .edit = EDIT_DIGITS, .draw = product_kfactor_draw, .up = product_kfactor_up,
     .commit = product_kfactor_store},
    {.prompt = "K-ACN? N", .lines = {"AUTOCALIBRATION K-FACTOR", "FOR SELECTED PRODUCT"}, .edit = EDIT_YESNO,
     .commit = product_acn},
    {.lines = {"ENTER CORRECT VOLUME", "THEN PRESS [OK]"}, .edit = EDIT_DIGITS, .columns = &kVolume,
     .draw = volume_draw, .commit = product_autocal_store},
};

// ---- group 19: the operator menu; group 20: the product prompt ----

// Forward from product_chosen to the next record with a name (an index past 11 is 0).
void chosen_forward(void) {
    if (product_chosen > 11) product_chosen = 0;
    // The count ends the search after one full round, so an empty table leaves product_chosen
    // where it started instead of looping for ever.
    for (int n = 0; n < 12 && product_record_empty(product_chosen); ++n) {
        product_chosen = static_cast<std::uint8_t>(product_chosen >= 11 ? 0 : product_chosen + 1);
    }
}
void chosen_value(void) { menu_put_n(0, reinterpret_cast<const char*>(K01K12_table[product_chosen] + 14), 8); }
void choice_draw(void) {
    chosen_forward();
    chosen_value();
    if (product_change_allowed != 1) menu_state.cursor_hidden = true;
}
void choice_up(void) {
    if (product_change_allowed != 1) return;
    // Steps off the current record first, since chosen_forward would stay on one that has a name.
    // With records 0 and 3 named, UP goes from 0 to 3 and from 3 round to 0.
    product_chosen = static_cast<std::uint8_t>(product_chosen >= 11 ? 0 : product_chosen + 1);
    chosen_forward();
    chosen_value();
}
bool choice_apply(void) {
    if (product_change_allowed != 1) return false;
    // select_product takes no argument, so the chosen number is stored before the call.
    product_number_stored = static_cast<char>(product_chosen);
    select_product();
    product_confirmed = 1;
    temp_corr_active = 1;
    return true;
}
MenuResult choice_store(void) { return choice_apply() ? MENU_SAVED : MENU_NOTHING; }
MenuResult prompt_store(void) {
    if (!choice_apply()) return MENU_NOTHING;
    // The prompt ends in standby rather than on a menu page; MENU_LEFT tells the engine so, and no
    // page is drawn over it.
    menu_leave_to_standby();
    return MENU_LEFT;
}
bool no_products(void) { return product_table_empty(); }

void return_now_up(void) {
    // A return can be chosen only in mode '0' and with the delivery register at zero; otherwise
    // the 'Y' just entered goes back to 'N'.
    if (mode_aust_av != '0' || std::strncmp(qinram, "000000000", 9) != 0) vram1[7] = 'N';
}
void return_now_after(void) {
    if (prod_return == 'Y') product_return_start();
}
bool return_disabled(void) { return prod_ret_enbl == 'N'; }

void operator_lpg_draw(void) {
    lpg_density_draw();
    // The operator may change the LPG density only while sg_setup_enable is 1. The page still
    // appears otherwise, for viewing only.
    if (sg_setup_enable != 1) {
        menu_state.view_only = true;
        menu_state.cursor_hidden = true;
        menu_state.line5 = L5_NEXT;
    }
}
bool no_remote_density(void) { return units == 'G' || front_sg_lpg == 'N'; }

void meter_number_draw(void) { menu_put_n(4, meter_num, 4); }

void acks_up(void) {
    // The combined acknowledgement can be switched back on only if at least one port has its own
    // enabled, the same rule ack_store applies.
    if (vram1[7] == 'Y' && com1_ack != 'Y' && com2_ack != 'Y') vram1[7] = 'N';
}

const char* relay_name(int relay) {
    const std::uint32_t mode = Control_RelayMode[relay];
    // The mode is held unsigned, so a negative value also fails the test, and anything outside
    // 0..9 takes the name at index 0.
    return relay_mode_names[mode <= 9 ? mode : 0];
}
void put_name(char* line, int column, const char* name) {
    // Eleven characters let two names share a line, in columns 0..10 and 13..23. It neither pads
    // nor terminates, so the line has to be blanked with set_line first.
    for (int i = 0; i < 11 && name[i] != 0; ++i) line[column + i] = name[i];
}
void relays_overview_draw(void) {
    set_line(1, "RELAYS");
    set_line(2, "");
    set_line(3, " ^R1^ R2:     ^R3^ R4:  ");
    set_line(4, "");
    put_name(vram2, 0, relay_name(RELAY_1));
    put_name(vram2, 13, relay_name(RELAY_3));
    put_name(vram4, 0, relay_name(RELAY_2));
    put_name(vram4, 13, relay_name(RELAY_4));
    menu_state.cursor_hidden = true;
}
MenuResult saved_only(void) { return MENU_SAVED; }

const MenuPage kOperatorPages[] = {
    {.lines = {"PRODUCT NAME"}, .edit = EDIT_CUSTOM, .columns = &kCol0, .draw = choice_draw, .up = choice_up,
     .skip = no_products, .commit = choice_store, .line5 = L5_FAST},
    {.prompt = "ProRet?", .lines = {"PRODUCT RETURN MODE", "Y: ACTIVATE NOW"}, YES_NO(prod_return),
     .up = return_now_up, .skip = return_disabled, .after = return_now_after},
    {.lines = {nullptr, "RANGE: 0.500-0.600"}, .edit = EDIT_CUSTOM, .columns = &kCols5to7, .draw = operator_lpg_draw,
     .up = lpg_density_up, .skip = no_remote_density, .commit = lpg_density_store, .line5 = L5_NEXT_OK},
    {.lines = {"PRODUCT TEMPERATURE"}, .edit = EDIT_VIEW, .draw = temperature_draw, .line5 = L5_MENU},
    {.prompt = "MeNo", .lines = {"REGISTER/METER NUMBER", "RANGE: 0000-9999"}, .edit = EDIT_VIEW,
     .draw = meter_number_draw, .line5 = L5_MENU},
    {.prompt = "Report?N", .lines = {"PRINT SETUP REPORT"}, .edit = EDIT_YESNO, .commit = report_print},
    {.prompt = "ACK?", .lines = {"N: TEMPORARY DISABLE COM", "   ACKNOWLEDGEMENT"}, YES_NO(com_ports_ack),
     .up = acks_up},
    {.edit = EDIT_CUSTOM, .draw = relays_overview_draw, .commit = saved_only},
};

const MenuPage kPromptPages[] = {
    {.lines = {"PRODUCT NAME"}, .edit = EDIT_CUSTOM, .columns = &kCol0, .draw = choice_draw, .up = choice_up,
     .commit = prompt_store, .line5 = L5_FAST},
};

// ---- group 21: the relays ----

std::uint8_t relay(void) { return static_cast<std::uint8_t>(menu_state.instance - 1); }
void relay_value(void) {
    // Clears columns 3..13 before writing, so a shorter name leaves no remains of the previous one
    // or of the dashes in the prompt.
    std::memset(vram1 + 3, ' ', 11);
    const char* name = relay_mode_names[relay_mode_choice <= 9 ? relay_mode_choice : 0];
    for (int i = 0; i < 11 && name[i] != 0; ++i) vram1[3 + i] = name[i];
}
void relay_draw(void) {
    static const eRelayMode_t kDefaults[4] = {RELAY_MODE_R1, RELAY_MODE_R2, RELAY_MODE_R3, RELAY_MODE_R4};
    const std::uint32_t mode = Control_RelayMode[relay()];
    // A stored mode outside 1..9 is replaced by the relay's own default, but only in the working
    // copy; the setting changes on OK.
    relay_mode_choice = static_cast<std::uint16_t>(mode >= 1 && mode <= 9 ? mode : kDefaults[relay()]);
    if (relay() == RELAY_3) set_line(2, "RELAY 3 (PULSE OUT)");
    if (relay() == RELAY_4) set_line(2, "RELAY 4 (REM.RESET)");
    relay_value();
}
void relay_up(void) {
    // UP cycles through modes 2..9. Mode 1 can be shown if it is stored but is not offered: from 1
    // or 9 the next is 2.
    relay_mode_choice = static_cast<std::uint16_t>(relay_mode_choice >= 2 && relay_mode_choice < 9 ? relay_mode_choice + 1 : 2);
    relay_value();
}
MenuResult relay_store(void) {
    Control_RelayMode[relay()] = static_cast<eRelayMode_t>(relay_mode_choice);
    // Relay 4 serves remote reset only in its own mode, so giving it another one turns the remote
    // reset setting off. This pairs with remote_reset_after.
    if (relay() == RELAY_4 && relay_mode_choice != RELAY_MODE_R4) remote_reset = 'N';
    relay_update();
    return MENU_SAVED;
}

const MenuPage kRelayPages[] = {
    {.prompt = "R#?-----------", .lines = {"RELAY #", "CHANGE OUTPUT MODE."}, .edit = EDIT_CUSTOM,
     .columns = &kCol3, .draw = relay_draw, .up = relay_up, .commit = relay_store},
};

constexpr MenuGroup product_group(void) {
    return {.title = "Prod##?", .answer_column = 7, .title_lines = {"PRODUCT ## DETAILS"}, .rows = kProductPages,
            .period = 6, .instances = 1, .pages = 5};
}

}  // namespace

// The index is the group number, so MENU_OPERATOR, MENU_PRODUCT_PROMPT and MENU_RELAYS depend on
// this order, with the twelve products at 7..18. Group 6 has only a title page. `period` and
// `tail` must match the row tables, whose lengths are not checked here.
const MenuGroup menu_groups[MENU_GROUPS] = {
    {.title = "K0 CAL?", .answer_column = 7, .title_lines = {"PRIMARY K-FACTOR"}, .rows = kGroup0, .period = 4,
     .instances = 1, .pages = 3},
    {.title = "MANAG?", .answer_column = 7, .title_lines = {"MANAGEMENT MENU"}, .rows = kGroup1, .period = 27,
     .instances = 1, .pages = 27},
    {.title = "CLOCK?", .answer_column = 7, .title_lines = {"REAL TIME CLOCK SETUP"}, .rows = kGroup2, .period = 3,
     .instances = 1, .pages = 3},
    {.title = "BATCH?", .answer_column = 7, .title_lines = {"BATCH (PRESET) SETUP"}, .rows = kGroup3, .period = 10,
     .instances = 1, .pages = 10},
    {.title = "COMM?", .answer_column = 7, .title_lines = {"COMMUNICATION PORTS", "SETUP"}, .rows = kGroup4,
     .period = 11, .instances = 2, .pages = 22, .arrive = comm_arrive},
    {.title = "N-LIN?", .answer_column = 7, .title_lines = {"NON-LINEARITY CORRECTION", "Y: ENTER SETUP MENU"},
     .rows = kGroup5, .period = 4, .instances = 8, .tail = 8, .pages = 40},
    {.title = "PRODCT?", .answer_column = 7, .title_lines = {"PRODUCTS DATABASE"}, .title_draw = products_title_draw},
    product_group(), product_group(), product_group(), product_group(), product_group(), product_group(),
    product_group(), product_group(), product_group(), product_group(), product_group(), product_group(),
    {.rows = kOperatorPages, .period = 8, .instances = 1, .pages = 8},
    {.rows = kPromptPages, .period = 1, .instances = 1, .pages = 1},
    {.title = "RELAYS?", .answer_column = 8, .title_lines = {"Change how relays switch", "different output modes."},
     .rows = kRelayPages, .period = 1, .instances = 4, .pages = 4},
};

// The product-temperature pages follow the probe while they are shown (scheduler step 7).
void menu_refresh_page(void) {
    static std::uint8_t last_tick;
    if (opermode != OPERMODE_CONFIG || menu_page == 0 || menu_state.row == nullptr) return;
    // The temperature pages are recognised by their draw function, so a new one must use
    // temperature_draw to be refreshed. The comparison with last_tick limits the work to once per
    // change of flash_count.
    if (menu_state.row->draw != temperature_draw || flash_count == last_tick) return;
    last_tick = flash_count;
    temperature_page_line1();
    lcd_show_line(1);
}
