// The dipping menus' temperature-conversion and wetleg groups (sensor IDs, live
// temperatures, probe offsets, the product list with densities and preselection) and the
// quick menu's pages (product per compartment, transaction summary, volume adjustment,
// sensor diagnostics, wetlegs).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "communication.h"
#include "communication_dip.h"
#include "communication_ticket.h"
#include "keypad.h"
#include "keypad_dip.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "tankscope.h"
#include "tankscope_standins.h"

// Defines the pages of menu groups 7, 8 and 10 to 14 as one constant table, together with the
// handlers its rows point to. dip_quick_page finds a row by group and page; a draw handler fills
// the vram line buffers, an up handler alters what stands there, and an ok handler reads
// characters back, stores them or moves on through dip_show. The screen buffer is thus the working
// copy of an edit, so columns must agree between template text, cursor positions and handlers.
// compart_num, product_choice and product_name carry state from page to page.
char product_index = 1;
// Position in the preselected list, not a record number in product_name. product_name_comp holds
// the same kind of index for a compartment, so both lose their meaning when the list changes.
std::uint8_t product_choice;
std::uint8_t preselected_count;

namespace {

// Zero-based array index of the current compartment. compart_num itself holds a character such as
// '1', not a number.
int ci(void) { return compart_index(static_cast<char>(compart_num)); }

constexpr int kProducts = 20;
constexpr int kMaxPreselected = 6;

// A record is 13 bytes: name in 0..6, density text in 7..11, preselection flag in 12. Looks at the
// name alone, so a blank product may still carry a density.
bool name_blank(const std::uint8_t* record) {
    for (int k = 0; k < 7; ++k) {
        if (record[k] != ' ') return false;
    }
    return true;
}

// Counts the flagged records while leaving one out, so that a record being edited does not count
// against itself. Passing -1 matches no index and gives the full total.
int preselected_except(int skip) {
    int n = 0;
    for (int r = 0; r < kProducts; ++r) {
        if (r != skip && product_name[r][12] == 'Y') ++n;
    }
    return n;
}

// The preselected products in list order: name and density (12 bytes) each.
void rebuild_preselected(void) {
    // Slots beyond the last preselected product stay as spaces, so no name from an earlier, longer
    // list remains.
    std::memset(product_name_preselected, ' ', sizeof product_name_preselected);
    preselected_count = 0;
    // Stops at six entries even if more records are flagged; later ones in the list are then left
    // out.
    for (int r = 0; r < kProducts && preselected_count < kMaxPreselected; ++r) {
        if (product_name[r][12] != 'Y') continue;
        std::memcpy(product_name_preselected[preselected_count], product_name[r], 12);
        ++preselected_count;
    }
}

// ---- group 7 ----

void temp_id_draw(void) { vram2[22] = sensor_id_choice; }
// A space means that no ID was picked, so OK on an untouched field sends nothing and just draws
// the page again.
void temp_id_ok(void) {
    sensor_id_choice = vram2[22];
    if (sensor_id_choice != ' ') set_temp_sensor_id();
    menu_draw();
}
void wetleg_id_draw(void) { vram2[23] = sensor_id_choice; }
void wetleg_id_ok(void) {
    sensor_id_choice = vram2[23];
    if (sensor_id_choice != ' ') set_wetleg_sensor_id();
    menu_draw();
}

// Blanks the choice before page 2 is shown, because that page's draw handler puts sensor_id_choice
// into its field and its ok handler takes a space as "nothing chosen".
void choose_id_yes(char group) {
    sensor_id_choice = ' ';
    dip_show(group, 2);
}

// The value is a group number: the wetleg group is passed over when reading wetlegs is not
// enabled.
char after_temp(void) { return wetlegs_read_enbl == 'Y' ? 8 : 9; }

void temp_diag_ok(void) {
    if (vram2[19] == 'Y') {
        dip_show(7, 4);
    } else {
        dip_show(after_temp(), 0);
    }
}

// Shared by the three self-test questions. col is the column of the answer's first letter and must
// match both the page text and its cursor position.
void self_test_ok(char to_yes, char to_no, int col) {
    if (vram2[col] != 'Y') {
        dip_show(7, to_no);
        return;
    }
    lcd_clear_line(2);
    lcd_clear_line(3);
    lcd_cursor_off();
    compart_num = '1';
    dip_show(7, to_yes);
}

// Probe offsets: six fields of sign, units, tenths.
constexpr std::uint8_t kOffsetLine[6] = {3, 3, 3, 4, 4, 4};
constexpr std::uint8_t kOffsetCol[6] = {0, 8, 16, 0, 8, 16};

// Fills the sign, units and tenths of the template "n:+X.X", leaving its point at b[4] alone. A
// stored byte that is not a digit is shown as 0 and any sign but '-' as '+', so the fields start
// from valid characters.
void offsets_draw(void) {
    for (int k = 0; k < 6; ++k) {
        char* b = dip_buffer(kOffsetLine[k]) + kOffsetCol[k];
        const std::uint8_t* o = temp_probe_offset[k];
        b[2] = o[0] == '-' ? '-' : '+';
        b[3] = o[1] >= '0' && o[1] <= '9' ? static_cast<char>(o[1]) : '0';
        b[5] = o[2] >= '0' && o[2] <= '9' ? static_cast<char>(o[2]) : '0';
    }
}

// Keeps two forms of each offset in step: the three characters shown on this page and the float
// that the live temperature page adds. '-', '1', '5' becomes 1 + 5 * 0.1 = 1.5 and is stored as
// -1.5.
void offsets_ok(void) {
    for (int k = 0; k < 6; ++k) {
        const char* b = dip_buffer(kOffsetLine[k]) + kOffsetCol[k];
        temp_probe_offset[k][0] = static_cast<std::uint8_t>(b[2]);
        temp_probe_offset[k][1] = static_cast<std::uint8_t>(b[3]);
        temp_probe_offset[k][2] = static_cast<std::uint8_t>(b[5]);
        const float v = static_cast<float>(b[3] - '0') + static_cast<float>(b[5] - '0') * 0.1f;
        temp_offset_fltp[k] = b[2] == '-' ? -v : v;
    }
    dip_saved();
}

void product_list_gate_ok(void) {
    if (vram2[19] == 'Y') {
        product_index = 1;
        dip_show(7, 14);
    } else {
        dip_show(after_temp(), 0);
    }
}

// Product-list editor.
int record_index(void) { return product_index >= 1 && product_index <= kProducts ? product_index - 1 : 0; }

// Lays down the templates first and then overwrites the variable columns; product_editor_ok reads
// the same columns back.
void product_editor_draw(void) {
    const std::uint8_t* r = product_name[record_index()];
    std::memcpy(vram2, "#XX   product:XXXXXXX   ", 24);
    vram2[1] = static_cast<char>('0' + product_index / 10);
    vram2[2] = static_cast<char>('0' + product_index % 10);
    // Name bytes outside the range from space to 'Z' are shown as spaces, and pressing OK then
    // stores those spaces in the record.
    for (int k = 0; k < 7; ++k) vram2[14 + k] = r[k] >= ' ' && r[k] <= 'Z' ? static_cast<char>(r[k]) : ' ';
    std::memcpy(vram3, "dn:X.XXXkg/L preselect:N", 24);
    for (int k = 0; k < 5; ++k) vram3[3 + k] = static_cast<char>(r[7 + k]);
    vram3[23] = r[12] == 'Y' ? 'Y' : 'N';
    std::memcpy(vram4, "total preselected:X     ", 24);
    // Passing -1 leaves no record out, so this is the number of all flagged records, including the
    // one on screen.
    vram4[18] = static_cast<char>('0' + preselected_except(-1));
    vram4[21] = 1;
    vram4[22] = 2;
}

// Densities are 0.000 or 0.653..0.999.
void product_editor_up(void) {
    // d[3] is the units digit, d[4] the point, and d[5] to d[7] the three decimals. The cases are
    // cursor columns, so they must match kProductEditor.
    char* d = vram3;
    switch (menu_cursor) {
        case 5:
            // The first decimal steps 0.000, 0.653, 0.753, 0.853, 0.953 and back to 0.000. All
            // three decimals are replaced at both ends, as 0.053 or 0.553 would lie outside the
            // permitted range.
            if (d[5] == '0') {
                std::memcpy(d + 5, "653", 3);
            } else if (d[5] >= '6' && d[5] < '9') {
                d[5] = static_cast<char>(d[5] + 1);
            } else {
                std::memcpy(d + 5, "000", 3);
            }
            break;
        case 6:
            // While the density is 0.000 the lower decimals are locked; the first decimal must be
            // raised before they can change.
            if (d[5] == '0') break;
            if (d[5] == '6') {
                if (d[6] >= '9') {
                    // Past 9 the last two decimals are both reset: 0.690 becomes 0.653, whereas
                    // changing the middle digit alone would give 0.650, below the lower limit.
                    std::memcpy(d + 6, "53", 2);
                } else {
                    d[6] = static_cast<char>(d[6] + 1);
                }
            } else {
                d[6] = d[6] >= '9' ? '0' : static_cast<char>(d[6] + 1);
            }
            break;
        case 7:
            if (d[5] == '0') break;
            // With 0.65x the last digit runs from 3 to 9, so stepping on from 0.659 gives 0.653.
            if (d[5] == '6' && d[6] == '5') {
                d[7] = d[7] >= '9' ? '3' : static_cast<char>(d[7] + 1);
            } else {
                d[7] = d[7] >= '9' ? '0' : static_cast<char>(d[7] + 1);
            }
            break;
        case 23: d[23] = d[23] == 'Y' ? 'N' : 'Y'; break;
        default: break;
    }
}

// Name and density are written into the record before the flag is decided, so they are kept even
// when the preselection is refused.
void product_editor_ok(void) {
    const int r = record_index();
    std::uint8_t* rec = product_name[r];
    for (int k = 0; k < 7; ++k) rec[k] = static_cast<std::uint8_t>(vram2[14 + k]);
    for (int k = 0; k < 5; ++k) rec[7 + k] = static_cast<std::uint8_t>(vram3[3 + k]);
    char flag = vram3[23] == 'Y' ? 'Y' : 'N';
    bool too_many = false;
    // Tests the name just stored: a blank product can't be preselected, and no message says so.
    if (name_blank(rec)) flag = 'N';
    // The record itself is left out of the count. If it is already one of six, the others number
    // five and it may be saved again; a seventh finds six others and is refused.
    if (flag == 'Y' && preselected_except(r) >= kMaxPreselected) {
        flag = 'N';
        too_many = true;
    }
    rec[12] = static_cast<std::uint8_t>(flag);
    lcd_cursor_off();
    if (too_many) {
        dip_line(2, "you can choose up to 6  ");
        dip_line(3, "products only.          ");
        wait_ticks(150);
    } else {
        dip_line(1, "saved         ");
        wait_ticks(50);
    }
    // Drawing again from the record shows the flag as it was really stored, with 'N' where 'Y' was
    // refused.
    menu_draw();
}

// ---- group 8 ----

void wetleg_status_ok(void) {
    // Yes leads to the question about identifying a wetleg; the status page itself is reached by
    // answering no there.
    if (vram2[20] == 'Y') {
        dip_show(8, 4);
    } else {
        dip_show(9, 0);
    }
}

// ---- quick menu ----

// Line 2 "C:X" and the preselected products two to a line, the chosen one in brackets.
void product_selection_draw(void) {
    rebuild_preselected();
    // The list may have become shorter than the choice made from it; the choice then falls back to
    // the first entry.
    if (product_choice >= preselected_count) product_choice = 0;
    dip_clear_1to4();
    vram2[0] = 'C';
    vram2[1] = ':';
    vram2[2] = static_cast<char>(compart_num);
    for (int k = 0; k < preselected_count; ++k) {
        char* line = dip_buffer(static_cast<std::uint8_t>(2 + k / 2));
        const int col = k % 2 == 0 ? 5 : 16;
        const bool chosen = k == product_choice;
        for (int c = 0; c < 7; ++c) {
            const char ch = static_cast<char>(product_name_preselected[k][c]);
            // While product_blink is 70 or more the chosen name is covered with character 0xFF, so
            // repeated drawing makes it blink.
            line[col + c] = chosen && product_blink >= 70 ? static_cast<char>(0xFF) : ch;
        }
        if (chosen) {
            line[col - 1] = 6;
            line[col + 7] = 7;
        }
    }
    for (std::uint8_t l = 1; l <= 4; ++l) lcd_show_line(l);
    // Puts the cursor back on the compartment digit, the one position in kSelection, because this
    // page is drawn repeatedly while it is open.
    menu_cursor_line = 2;
    menu_cursor = 2;
    lcd_cursor_move(2, 2);
    lcd_cursor_on();
}

// Expects the new digit to stand in vram2[2] already. compart_num must be set before ci() is used,
// so that the choice loaded belongs to the new compartment.
void product_selection_up(void) {
    compart_num = static_cast<std::uint8_t>(vram2[2]);
    product_choice = product_name_comp[ci()];
    product_selection_draw();
}

// Wraps to the first entry after the last; with an empty list the result is 0 as well.
void product_selection_right(void) {
    product_choice = static_cast<std::uint8_t>(product_choice + 1 >= preselected_count ? 0 : product_choice + 1);
    product_selection_draw();
}

// A new product is let through to the confirmation page only if the compartment's deliv_idle is 1.
// Nothing is stored yet at this point.
void product_selection_ok(void) {
    if (deliv_idle[ci()] == 1) {
        dip_show(10, 1);
        return;
    }
    lcd_cursor_off();
    dip_line(2, " not allowed to change  ");
    dip_line(3, "    during delivery     ");
    wait_ticks(50);
    menu_draw();
}

void product_confirm_draw(void) {
    vram2[6] = static_cast<char>(compart_num);
    // The modulo limits the index to 0..7; the seven characters fill columns 17 to 23, the end of
    // the line.
    for (int c = 0; c < 7; ++c) vram2[17 + c] = static_cast<char>(product_name_preselected[product_choice % 8][c]);
}

// Either answer returns to page 0. Yes stores the list index for the compartment; no reloads the
// stored index, which discards the choice stepped to with RIGHT.
void product_confirm_ok(void) {
    const bool confirmed = vram3[18] == 'Y';
    menu_page = 0;
    menu_idle_ticks = 1900;
    if (confirmed) {
        product_name_comp[ci()] = product_choice;
        dip_saved();
        return;
    }
    product_choice = product_name_comp[ci()];
    menu_draw();
}

void summary_gate_ok(void) {
    if (vram2[21] == 'Y') {
        dip_show(11, 1);
        return;
    }
    lcd_cursor_off();
    // An adjustment of exactly 0.0 counts as not yet made. With a non-zero one, or with the
    // function disabled, the diagnostics page follows instead.
    if (volume_adj_enbl == 'Y' && volume_adj[ci()] == 0.0) {
        for (int k = 0; k < 5; ++k) {
            dip_line(2, "please wait...          ");
            read_compartment(static_cast<char>(compart_num), 1);
        }
        dip_line(2, "   VOLUME ADJUSTMENT    ");
        wait_ticks(50);
        dip_show(12, 0);
    } else {
        dip_line(2, "DIAGNOSTICS - TEMP/LEVEL");
        // Read before page 13 is shown, since sensor_diag_page merely copies sensor_serial to the
        // screen.
        read_sensor_serial(static_cast<std::uint8_t>(ci() + 1));
        wait_ticks(50);
        dip_show(13, 0);
    }
}

// Shows two digits of each count, so 123 would appear as 23.
void summary_count_draw(void) {
    vram2[20] = static_cast<char>('0' + total_number_transactions / 10 % 10);
    vram2[21] = static_cast<char>('0' + total_number_transactions % 10);
    vram3[20] = static_cast<char>('0' + number_transactions / 10 % 10);
    vram3[21] = static_cast<char>('0' + number_transactions % 10);
}

// Steps from 1 up to the total and then starts again at 1, so zero is not offered.
void summary_count_up(void) {
    number_transactions = static_cast<std::uint8_t>(number_transactions + 1);
    if (number_transactions > total_number_transactions) number_transactions = 1;
    summary_count_draw();
}

void summary_print_ok(void) {
    number_transactions = static_cast<std::uint8_t>((vram3[20] - '0') * 10 + (vram3[21] - '0'));
    lcd_cursor_off();
    dip_line(2, "printing...please wait  ");
    lcd_clear_line(3);
    wait_ticks(25);
    dip_transactions_print();
    number_transactions = 1;
    menu_page = 0;
    menu_idle_ticks = 1950;
    menu_draw();
}

// Calls adjust_volume_limits before copying the minimum and maximum, so the range belongs to the
// compartment now selected.
void adjustment_draw(void) {
    const int i = ci();
    adjust_volume_limits();
    vram2[5] = static_cast<char>(compart_num);
    char text[24];
    dip_signed_text(text, sizeof text, volume_adj_min[i], 8, 1);
    // Skipping the first character drops the sign; the remaining seven, in the form XXXXX.X, fit
    // the template columns 6 to 12 and, for the maximum, 16 to 22.
    std::memcpy(vram3 + 6, text + 1, 7);
    dip_signed_text(text, sizeof text, volume_adj_max[i], 8, 1);
    std::memcpy(vram3 + 16, text + 1, 7);
    // Rounds the gross volume to a whole number before scaling: 1000.4 becomes 1000, and an
    // adjustment of 0.02 then gives 1020.0.
    double g = static_cast<double>(static_cast<long>(volume_gross[i] + 0.5));
    if (volume_adj[i] != 0.0) g *= 1.0 + volume_adj[i];
    dip_signed_text(text, sizeof text, g, 8, 1);
    std::memcpy(vram4 + 16, text + 1, 7);
    // Leading blanks become zeros because these columns are edited digit by digit. The text also
    // overwrites the template's L with the decimal point.
    for (int k = 16; k < 20; ++k) {
        if (vram4[k] == ' ') vram4[k] = '0';
    }
}

void adjustment_ok(void) {
    adjust_volume();
    menu_draw();
}

// Takes the pointer and the count from the same array, so npos follows when positions are added or
// removed.
#define POS(arr) .pos = (arr), .npos = static_cast<std::uint8_t>(sizeof(arr) / sizeof((arr)[0]))
#define NOJUMP .yes = -1, .no = -1
#define YN(y, n) .yes = (y), .no = (n)

// A position is line, column and input rule. Column 13 is the N that ends the 14-character titles
// of the gate pages.
constexpr DipPos kGate[] = {{1, 13, R_YN1}};
constexpr DipPos kYn3At17[] = {{2, 17, R_YN3}};
constexpr DipPos kYn3At19[] = {{2, 19, R_YN3}};
constexpr DipPos kYn3At20[] = {{2, 20, R_YN3}};
constexpr DipPos kYn3At21[] = {{2, 21, R_YN3}};
constexpr DipPos kSensor22[] = {{2, 22, R_SENSOR}};
constexpr DipPos kSensor23[] = {{2, 23, R_SENSOR}};
// Sign, units and tenths; c + 4 is skipped because it holds the point. The columns must agree with
// those used by offsets_draw and offsets_ok.
#define OFFSET(l, c) {l, c + 2, R_SIGN}, {l, c + 3, R_DIGIT}, {l, c + 5, R_DIGIT}
constexpr DipPos kOffsets[] = {OFFSET(3, 0), OFFSET(3, 8), OFFSET(3, 16), OFFSET(4, 0), OFFSET(4, 8), OFFSET(4, 16)};
// The units digit of the density in column 3 is left out and so can't be edited. The R_CUSTOM
// positions are the ones product_editor_up handles.
constexpr DipPos kProductEditor[] = {{2, 14, R_NAME},   {2, 15, R_NAME},   {2, 16, R_NAME},  {2, 17, R_NAME},
                                     {2, 18, R_NAME},   {2, 19, R_NAME},   {2, 20, R_NAME},  {3, 5, R_CUSTOM},
                                     {3, 6, R_CUSTOM},  {3, 7, R_CUSTOM},  {3, 23, R_CUSTOM}};
constexpr DipPos kSelection[] = {{2, 2, R_COMPART}};
constexpr DipPos kConfirm[] = {{3, 18, R_YN3}};
constexpr DipPos kSummaryCount[] = {{3, 21, R_CUSTOM}};
constexpr DipPos kAdjustment[] = {{4, 16, R_DIGIT}, {4, 17, R_DIGIT}, {4, 18, R_DIGIT},
                                  {4, 19, R_DIGIT}, {4, 20, R_DIGIT}, {4, 22, R_DIGIT}};

// One row per page, keyed by group and page. A nullptr text leaves that line without a template,
// and -1 in yes or no names no page. Where the ok handler is a lambda or function, it picks the
// next page itself. Pages 7, 9 and 11 of group 7 have no draw handler, since live temperatures are
// drawn field by field elsewhere. A handler that tests vram2[n] relies on the same column in its
// text and DipPos array.
const DipPage kQuickPages[] = {
    // group 7
    {.group = 7, .page = 0, .text = {"TEMPER.CONV.?N"}, .line5 = F5_MENU_OK, POS(kGate), YN(1, -1)},
    {.group = 7, .page = 1, .text = {nullptr, "SET TEMP.SENSOR ID? NO  "}, .line5 = F5_MENU_OK, POS(kYn3At20),
     .ok = [] { vram2[20] == 'Y' ? choose_id_yes(7) : dip_show(7, 3); }, NOJUMP},
    {.group = 7, .page = 2, .text = {nullptr, "INPUT TEMP.SENSOR ID: X "}, .line5 = F5_MENU_OK, POS(kSensor22),
     .draw = temp_id_draw, .ok = temp_id_ok, NOJUMP},
    {.group = 7, .page = 3, .text = {nullptr, "TEMP.SENSOR DIAG.? NO   "}, .line5 = F5_MENU_OK, POS(kYn3At19),
     .ok = temp_diag_ok, NOJUMP},
    {.group = 7, .page = 4, .text = {nullptr, "IDENTIFY TEMP.SENSOR?NO "}, .line5 = F5_MENU_OK, POS(kYn3At21), YN(5, 6)},
    {.group = 7, .page = 5, .text = {nullptr}, .line5 = F5_MENU_OK, .draw = identify_temp_sensor,
     .flags = DF_CURSOR_OFF, NOJUMP},
    {.group = 7, .page = 6, .text = {nullptr, "SELF-TEST REF1 TEMP? NO "}, .line5 = F5_MENU_OK, POS(kYn3At21),
     .ok = [] { self_test_ok(7, 8, 21); }, NOJUMP},
    {.group = 7, .page = 7, .text = {nullptr}, .line5 = F5_VIEW, .flags = DF_CURSOR_OFF, NOJUMP},
    {.group = 7, .page = 8, .text = {nullptr, "SELF-TEST REF2 TEMP? NO "}, .line5 = F5_MENU_OK, POS(kYn3At21),
     .ok = [] { self_test_ok(9, 10, 21); }, NOJUMP},
    {.group = 7, .page = 9, .text = {nullptr}, .line5 = F5_VIEW, .flags = DF_CURSOR_OFF, NOJUMP},
    {.group = 7, .page = 10, .text = {nullptr, "SHOW PRODUCT TEMP.? NO  "}, .line5 = F5_MENU_OK, POS(kYn3At20),
     .ok = [] { self_test_ok(11, 12, 20); }, NOJUMP},
    {.group = 7, .page = 11, .text = {nullptr}, .line5 = F5_VIEW, .flags = DF_CURSOR_OFF, NOJUMP},
    {.group = 7, .page = 12, .text = {nullptr, "TEMP. PROBES OFFSETS:   ", "1:+X.X  2:+X.X  3:+X.X  ",
                                     "4:+X.X  5:+X.X  6:+X.X  "},
     .line5 = F5_FIELDS, POS(kOffsets), .draw = offsets_draw, .ok = offsets_ok, NOJUMP},
    {.group = 7, .page = 13, .text = {nullptr, "EDIT PRODUCT LIST? NO   "}, .line5 = F5_MENU_OK, POS(kYn3At19),
     .ok = product_list_gate_ok, NOJUMP},
    {.group = 7, .page = 14, .text = {nullptr}, .line5 = F5_PRODUCTS, POS(kProductEditor), .draw = product_editor_draw,
     .ok = product_editor_ok, .up = product_editor_up, .flags = DF_RESET_UP, NOJUMP},
    // group 8
    {.group = 8, .page = 0, .text = {"WETLEG DIAG.?N"}, .line5 = F5_MENU_OK, POS(kGate), YN(1, -1)},
    {.group = 8, .page = 1, .text = {nullptr, "SET WETLEG SENSOR ID?NO "}, .line5 = F5_MENU_OK, POS(kYn3At21),
     .ok = [] { vram2[21] == 'Y' ? choose_id_yes(8) : dip_show(8, 3); }, NOJUMP},
    {.group = 8, .page = 2, .text = {nullptr, "INPUT WETLEG SENSOR ID: "}, .line5 = F5_MENU_OK, POS(kSensor23),
     .draw = wetleg_id_draw, .ok = wetleg_id_ok, NOJUMP},
    {.group = 8, .page = 3, .text = {nullptr, "READ WETLEG STATUS? NO  "}, .line5 = F5_MENU_OK, POS(kYn3At20),
     .ok = wetleg_status_ok, NOJUMP},
    {.group = 8, .page = 4, .text = {nullptr, "IDENTIFY WETLEG? NO     "}, .line5 = F5_MENU_OK, POS(kYn3At17), YN(5, 6)},
    {.group = 8, .page = 5, .text = {nullptr}, .line5 = F5_MENU_OK, .draw = identify_wetleg_sensor,
     .flags = DF_CURSOR_OFF, NOJUMP},
    {.group = 8, .page = 6, .text = {nullptr}, .line5 = F5_VIEW, .draw = dip_page_wetlegs, .flags = DF_CURSOR_OFF,
     NOJUMP},
    // the quick menu
    {.group = 10, .page = 0, .text = {nullptr}, .line5 = F5_MENU_OK, POS(kSelection), .draw = product_selection_draw,
     .ok = product_selection_ok, .up = product_selection_up, NOJUMP},
    {.group = 10, .page = 1, .text = {nullptr, "comp: X    prod: XXXXXXX", "    ARE YOU SURE? NO    "},
     .line5 = F5_MENU_OK, POS(kConfirm), .draw = product_confirm_draw, .ok = product_confirm_ok, NOJUMP},
    {.group = 11, .page = 0, .text = {nullptr, "PRINT TRANS.SUMMARY? NO "}, .line5 = F5_MENU_OK, POS(kYn3At21),
     .ok = summary_gate_ok, NOJUMP},
    {.group = 11, .page = 1, .text = {nullptr, "TOTAL NO.OF TRANS.: xx  ", "HOW MANY TO PRINT?  xx  "},
     .line5 = F5_MENU_OK, POS(kSummaryCount), .draw = summary_count_draw, .ok = summary_print_ok,
     .up = summary_count_up, NOJUMP},
    {.group = 12, .page = 0, .text = {nullptr, "COMP:X    ALLOWED RANGE:", "      XXXXX.X - XXXXX.XL",
                                      "CORRECT VOLUME: 00000L  "},
     .line5 = F5_MENU_OK, POS(kAdjustment), .draw = adjustment_draw, .ok = adjustment_ok, NOJUMP},
    {.group = 13, .page = 0, .text = {nullptr}, .line5 = F5_VIEW, .draw = sensor_diag_page, .flags = DF_CURSOR_OFF,
     NOJUMP},
    {.group = 14, .page = 0, .text = {nullptr}, .line5 = F5_VIEW, .draw = dip_page_wetlegs, .ok = dip_saved,
     .flags = DF_CURSOR_OFF, NOJUMP},
};

}  // namespace

const DipPage* dip_quick_page(char group, char page) {
    // The first matching row wins, so a duplicate key would never be reached. Callers must expect
    // nullptr for an unknown page; other results point into the constant table and stay valid.
    for (const DipPage& p : kQuickPages) {
        if (p.group == group && p.page == page) return &p;
    }
    return nullptr;
}

// RIGHT on the product selection picks the next preselected product.
void dip_product_selection_right(void) { product_selection_right(); }

// The product selection page drawn again from the product list (after the list changed).
void product_selection_redraw(void) { product_selection_draw(); }

// CAL+HOME on the product-list editor: records sorted by name, blank names last, every
// compartment back on the first preselected product.
void product_list_sort(void) {
    lcd_cursor_off();
    dip_line(2, "sorting...              ");
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int r = 0; r + 1 < kProducts; ++r) {
            // Compares the name but swaps all 13 bytes, so density and flag travel with it. Equal
            // names are not swapped; otherwise two products with the same name would keep the loop
            // running for ever.
            if (std::memcmp(product_name[r], product_name[r + 1], 7) > 0) {
                std::uint8_t t[13];
                std::memcpy(t, product_name[r], 13);
                std::memcpy(product_name[r], product_name[r + 1], 13);
                std::memcpy(product_name[r + 1], t, 13);
                swapped = true;
            }
        }
    }
    int blanks = 0;
    while (blanks < kProducts && name_blank(product_name[blanks])) ++blanks;
    // Spaces sort before letters and digits, so blank records have gathered at the front. With 3
    // blanks, records 3..19 move to 0..16 and 17..19 are refilled below. The ranges overlap, hence
    // memmove.
    if (blanks > 0 && blanks < kProducts) {
        std::memmove(product_name[0], product_name[blanks], static_cast<std::size_t>(kProducts - blanks) * 13);
    }
    for (int r = kProducts - blanks; r < kProducts; ++r) {
        // Seven spaces, "0.000" and 'N' make exactly 13 bytes; the terminator is not copied.
        std::memcpy(product_name[r], "       0.000N", 13);
    }
    // Sorting changes the order of the preselected list, so the stored indexes would now point at
    // other products.
    for (int k = 0; k < 6; ++k) product_name_comp[k] = 0;
    wait_ticks(25);
    dip_line(2, "done.                   ");
    wait_ticks(50);
}

// ---- live pages the loop redraws ----

// Reference-1, reference-2 and product temperatures: the field of `compart_num`.
void dip_page_live_temperature(void) {
    const int n = ci() + 1;
    const std::uint8_t line = n <= 3 ? 2 : 3;
    const std::uint8_t col = static_cast<std::uint8_t>(8 * ((n - 1) % 3));
    char field[8] = "n:*****";
    field[0] = static_cast<char>('0' + n);
    // On a receive error the asterisks stay in the field, so an old temperature is not shown as
    // current.
    if (!rx_temp1_error) {
        float value;
        std::memcpy(&value, rx0_buffer + 7, 4);
        // Scales the raw value to degrees and adds the probe offset: 2357.58 / 31.434432 is about
        // 75, less 50 gives 25.0. The offset table has six entries, hence the test on n.
        const double t = value / 31.434432 - 50.0 + (n <= 6 ? temp_offset_fltp[n - 1] : 0.0f);
        char text[24];
        // Two decimals are produced but the copy keeps five characters, which cuts off the second.
        // Adding 0.05 first turns that cut into rounding: 25.07 becomes 25.12 and shows as 25.1.
        dip_signed_text(text, sizeof text, t + 0.05, 6, 2);
        std::memcpy(field + 2, text, 5);
    }
    char* b = dip_buffer(line);
    std::memcpy(b + col, field, 7);
    b[col + 7] = ' ';
    lcd_show_line(line);
}

void dip_page_product_selection(void) {
    // Does nothing on the confirmation page, which would otherwise be overwritten by the blinking
    // list.
    if (menu_page == 0 && menu_group == 10) product_selection_draw();
}

// Wetleg status of every compartment, one asked per refresh.
void dip_page_wetlegs(void) {
    lcd_cursor_off();
    const int count = dip_compart_count();
    // ci() + 1 is the current compartment's number, so + 2 is the next one. With four
    // compartments, '4' gives 5, which is past the count and returns to '1'.
    int next = ci() + 2;
    compart_num = static_cast<std::uint8_t>(next > count ? '1' : '0' + next);
    wetleg_request(static_cast<std::uint8_t>(ci() + 1));
    std::memcpy(vram2, "WETLEGS:                ", 24);
    std::memset(vram3, ' ', 24);
    std::memset(vram4, ' ', 24);
    // Four columns per compartment, so six fill the 24-character line. States other than the one
    // just requested come from earlier refreshes.
    for (int k = 0; k < count; ++k) {
        vram3[4 * k] = static_cast<char>('1' + k);
        // A missing reply takes precedence over the stored status, and any status other than 'D'
        // is shown as wet.
        const char* state = wetleg_no_reply[k] ? "???" : wetleg_status[k] == 'D' ? "DRY" : "wet";
        std::memcpy(vram4 + 4 * k, state, 3);
    }
    std::memcpy(vram5, "MENU                    ", 24);
    for (std::uint8_t l = 2; l <= 5; ++l) lcd_show_line(l);
}
