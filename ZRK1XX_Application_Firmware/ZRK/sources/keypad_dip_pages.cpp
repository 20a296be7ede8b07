// The setup menu's page catalogue: the entry and exit gates, sensor set-up, system set-up,
// compartment calibration and diagnostics, each page a row of its texts, editable
// positions and OK action; with the level/volume and temperature table viewers and
// editors. The temperature, wetleg and quick-menu pages are in keypad_dip_quick.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "communication_dip.h"
#include "communication_remote.h"
#include "keypad.h"
#include "keypad_dip.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "tankscope.h"

namespace {

// Describes the setup menu as a table of pages and supplies the functions that draw them, edit
// special positions and act on OK. dip_page looks a page up by group and number, and its entry
// names the fixed text, the editable positions and the handlers. Draw functions fill the line
// buffers, edits change those buffers, and OK handlers read the values back from the same columns,
// so text, positions and handlers must agree. The table viewers and editors share table_step,
// table_step_valid and table_adding, which decide between a stored row, a blank new row and the
// end mark.
int ci(void) { return compart_index(static_cast<char>(compart_num)); }
// One-based compartment number for the read, reset and digital save calls; the per-compartment
// arrays take the zero-based ci() instead.
std::uint8_t cn(void) { return static_cast<std::uint8_t>(ci() + 1); }

// "%+W.Pf" with the sign repaired, into a line at a column, n characters from `from`.
void put_signed(std::uint8_t line, std::uint8_t col, double v, int width, int precision, int from, int n) {
    // Formats into a private buffer first so that a part can be copied. A `from` of 1 leaves out
    // the first column, as the volume column does to drop its sign.
    char text[24];
    dip_signed_text(text, sizeof text, v, width, precision);
    char* b = dip_buffer(line);
    for (int k = 0; k < n; ++k) b[col + k] = text[from + k];
}

// Fills from the right with leading zeros: 7 in three columns becomes 007. Digits that do not fit
// are dropped from the left, so callers choose n to suit the range.
void put_digits(std::uint8_t line, std::uint8_t col, unsigned v, int n) {
    char* b = dip_buffer(line);
    for (int k = n - 1; k >= 0; --k) {
        b[col + k] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

// Reads a number back from the display line. The local buffer limits n to 15, leaving room for the
// terminator.
double field(std::uint8_t line, int col, int n) {
    char text[16];
    std::memcpy(text, dip_buffer(line) + col, static_cast<std::size_t>(n));
    text[n] = 0;
    return std::atof(text);
}

bool yes(std::uint8_t line, int col) { return dip_buffer(line)[col] == 'Y'; }

// ---- group 1: sensor set-up ----

void sensor_id_draw(void) { vram2[23] = sensor_id_choice; }
void sensor_id_ok(void) {
    sensor_id_choice = vram2[23];
    // A blank means that no sensor was chosen, so the setup call is skipped and the page is just
    // redrawn.
    if (sensor_id_choice != ' ') radar_setup();
    menu_draw();
}

void sensor_gate_ok(void) {
    if (vram1[13] != 'Y') return;
    // Clears an earlier choice, so that pressing OK on the next page without choosing does not
    // repeat a setup.
    sensor_id_choice = ' ';
    dip_show(1, 1);
}

// YES leads to the table branch, starting at compartment 1. NO opens the probe page, and the two
// values are read from the sensor before that page is drawn, with a wait message meanwhile.
void temp_factor_ok(void) {
    if (yes(2, 20)) {
        compart_num = '1';
        dip_show(1, 3);
        return;
    }
    menu_group = 1;
    menu_page = 11;
    lcd_cursor_off();
    dip_line(2, "please wait...          ");
    read_diel_class(cn());
    read_probe_max(cn());
    menu_draw();
}

void compart_18_draw(void) { vram2[18] = static_cast<char>(compart_num); }
void compart_17_draw(void) { vram2[17] = static_cast<char>(compart_num); }

void select_sensor_ok(void) {
    compart_num = static_cast<std::uint8_t>(vram2[18]);
    dip_show(1, 4);
}

void view_temp_ok(void) {
    if (vram2[23] == 'Y') {
        // Viewing starts at the first row; the draw function corrects table_step_valid if the
        // table has no such row.
        table_step = 1;
        table_step_valid = 1;
        dip_show(1, 5);
    } else {
        dip_show(1, 6);
    }
}

void edit_temp_ok(void) {
    if (vram2[23] == 'Y') {
        table_step = 1;
        table_step_valid = 1;
        // The editor saves to the row named by temp_step, so it starts together with table_step.
        temp_step = 1;
        dip_show(1, 7);
    } else {
        dip_show(1, 9);
    }
}

// Temperature table viewer and editor.
void temp_table_draw(void) {
    const int i = ci();
    vram2[7] = static_cast<char>(compart_num);
    const int rows = temp_table_last(i) + 1;
    if (table_step >= 1 && table_step <= rows) {
        table_step_valid = 1;
        // Keeps the save target in line with the row on the display, since temp_editor_ok uses
        // temp_step.
        temp_step = static_cast<std::uint8_t>(table_step);
        std::memcpy(vram3, "STEP: XX                ", 24);
        put_digits(3, 6, table_step, 2);
        put_signed(3, 11, temp_drift_error_ext[i][table_step - 1][0], 5, 1, 0, 5);
        put_signed(3, 18, temp_drift_error_ext[i][table_step - 1][1], 5, 1, 0, 5);
        return;
    }
    table_step_valid = 0;
    if (table_adding && menu_page == 7) {
        std::memcpy(vram3, "STEP: XX   +00.0  +00.0 ", 24);
        put_digits(3, 6, temp_step, 2);
        return;
    }
    std::memcpy(vram3, "        END             ", 24);
    std::memcpy(vram5, menu_page == 7 ? "C+EXIT C+ADD            " : "MENU                    ", 24);
    lcd_show_line(5);
    menu_cursor = 0;
    // The END view has nothing to edit, so the cursor is parked at column 0 and switched off.
    menu_cursor_line = 3;
    lcd_cursor_off();
}

// Tens digit limits: under '-' it runs to 3 (-30.0), under '+' to 7 (+70.0); at the limit
// units and tenths stay 0.
void temp_editor_up(void) {
    char* b = vram3;
    const char limit = b[11] == '-' ? '3' : '7';
    switch (menu_cursor) {
        case 11:
            b[11] = b[11] == '+' ? '-' : '+';
            if (b[12] > (b[11] == '-' ? '3' : '7')) b[12] = b[11] == '-' ? '3' : '7';
            break;
        // Under '+' the tens digit goes 6, 7, 0. Raising the tens of +65.5 gives +70.0, because
        // reaching the limit clears units and tenths.
        case 12: b[12] = b[12] >= limit ? '0' : static_cast<char>(b[12] + 1); break;
        case 13:
        case 15:
            if (b[12] != limit) b[menu_cursor] = b[menu_cursor] >= '9' ? '0' : static_cast<char>(b[menu_cursor] + 1);
            break;
        default: return;
    }
    if (b[12] == limit) b[13] = b[15] = '0';
}

// True on the END view, where no row is shown and none is being added. Both editors use it to
// ignore OK, which would otherwise save text that is not a row.
bool editor_at_end(void) { return table_adding == 0 && table_step_valid == 0; }

void temp_editor_ok(void) {
    const int i = ci();
    if (editor_at_end()) return;
    if (table_adding) {
        table_adding = 0;
        // The first OK on a new row makes it the last row: the index is the one-based step less
        // one. Later presses simply overwrite that row.
        temp_drift_error_ptr[i] = static_cast<std::uint16_t>(temp_step - 1);
    }
    // The table holds 12 rows; a step outside 1..12 falls back to row 0 to stay inside the array.
    int row = temp_step >= 1 && temp_step <= 12 ? temp_step - 1 : 0;
    temp_drift_error_ext[i][row][0] = static_cast<float>(field(3, 11, 5));
    temp_drift_error_ext[i][row][1] = static_cast<float>(field(3, 18, 5));
    dip_saved();
}

// Shows the message for 200 ticks and blocks meanwhile; the caller then redraws the page.
void table_full(void) {
    lcd_cursor_off();
    dip_line(2, "the array is FULL,      ");
    dip_line(3, "please sort/view/edit   ");
    wait_ticks(200);
}

void temp_add_ok(void) {
    const int i = ci();
    if (vram2[18] == 'Y') {
        // The last index is zero-based and steps are one-based, so the next free step is two
        // higher: last index 4 means 5 rows and gives step 6.
        const int next = temp_table_last(i) + 2;
        if (next <= 12) {
            temp_step = static_cast<std::uint8_t>(next);
            table_adding = 1;
            menu_page = 7;
        } else {
            temp_step = 12;
            // With 12 rows stored there is no room for another, so the add mode is dropped and the
            // menu returns to the view question.
            menu_page = 4;
            table_adding = 0;
            table_full();
        }
        sort_temp_table(i);
        temp_step = static_cast<std::uint8_t>(temp_table_last(i) + 2);
        if (table_adding) temp_step = static_cast<std::uint8_t>(temp_table_last(i) + 2);
        // Points one past the last row, so temp_table_draw finds no stored row and, with
        // table_adding set, offers the blank one.
        table_step = temp_step;
    } else {
        // Answering NO ends the editing, and the table is sorted before the view question appears.
        table_adding = 0;
        menu_page = 4;
        sort_temp_table(i);
    }
    menu_draw();
}

void confirm_temp_reset_ok(void) {
    // Both answers go back to the sensor selection; the table is reset on YES alone.
    if (vram2[15] == 'Y') reset_temp_table(cn());
    dip_show(1, 3);
}

// Datum page.
void datum_values(void) {
    vram2[7] = static_cast<char>(compart_num);
    put_signed(3, 14, datum_offset[ci()], 7, 1, 0, 7);
}
void datum_up(void) {
    if (menu_cursor_line == 2) {
        compart_num = static_cast<std::uint8_t>(vram2[7]);
        datum_values();
        lcd_show_line(3);
    } else if (menu_cursor == 15) {
        // The thousands digit cycles through 0, 1 and 2, which keeps the offset below 3000 mm. The
        // other digits follow the common digit rule.
        vram3[15] = vram3[15] >= '2' ? '0' : static_cast<char>(vram3[15] + 1);
    }
}
void datum_ok(void) {
    // Passes the number shown on the display; the redraw then shows the stored datum_offset
    // instead of the typed text.
    set_datum(vram2[7]);
    menu_draw();
}

// ---- group 2: system set-up ----

void compartments_draw(void) { vram2[20] = cNumber_compart; }
void compartments_up(void) {
    // Cycles 1 to 6 and back to 1; a character outside that range also becomes 1.
    vram2[20] = (vram2[20] >= '1' && vram2[20] < '6') ? static_cast<char>(vram2[20] + 1) : '1';
}
void compartments_ok(void) {
    cNumber_compart = vram2[20];
    // Polling and display restart at the first entry, because the old positions may lie beyond a
    // smaller number of compartments.
    poll_index = 0;
    shown_index = 0;
    // An empty first entry falls back to compartment 1, so that later index calculations have a
    // digit to work on.
    compart_num = channels_enabled[0] != 0 ? channels_enabled[0] : '1';
    compart_shown = static_cast<char>(compart_num);
    dip_saved();
}

void startup_draw(void) { dip_put(2, 21, system_startup_mode == 'D' ? "DIP" : "MTR"); }
void startup_up(void) { dip_put(2, 21, vram2[21] == 'D' ? "MTR" : "DIP"); }
void startup_ok(void) {
    // The display shows MTR while the stored code is 'E'. The first letter in column 21 is enough
    // to tell the two settings apart.
    system_startup_mode = vram2[21] == 'D' ? 'D' : 'E';
    dip_saved();
}

void company_draw(void) {
    // Characters outside the range from blank to 'Z' are shown as blanks, lower-case letters among
    // them. As OK copies the whole line back, such characters are then stored as blanks.
    for (int k = 0; k < 15; ++k) vram2[k] = co_name_dip[k] >= ' ' && co_name_dip[k] <= 'Z' ? co_name_dip[k] : ' ';
    vram4[21] = 1;
    vram4[22] = 2;
    vram5[21] = 1;
    vram5[22] = 2;
    lcd_show_line(5);
}
void company_ok(void) {
    std::memcpy(co_name_dip, vram2, 15);
    // The name takes 15 characters and a terminator, so co_name_dip needs at least 16 bytes.
    co_name_dip[15] = 0;
    dip_saved();
}

void truck_draw(void) {
    // Applies the same limits as the company name: characters outside blank to 'Z' appear as
    // blanks.
    for (int k = 0; k < 6; ++k) vram2[k] = truck_ID[k] >= ' ' && truck_ID[k] <= 'Z' ? truck_ID[k] : ' ';
}
void truck_ok(void) {
    std::memcpy(truck_ID, vram2, 6);
    truck_ID[6] = 0;
    dip_saved();
}

// Warning levels: five digits before the point of "%+8.1f", non-digits as '0'.
void put_level5(std::uint8_t line, std::uint8_t col, float v) {
    // Takes the five characters after the first, so the tenths are not shown: 1234.0 appears as
    // 01234.
    char text[24];
    dip_signed_text(text, sizeof text, v, 8, 1);
    char* b = dip_buffer(line);
    for (int k = 0; k < 5; ++k) b[col + k] = (text[1 + k] >= '0' && text[1 + k] <= '9') ? text[1 + k] : '0';
}
void warning_values(void) {
    const int i = ci();
    vram2[2] = static_cast<char>(compart_num);
    put_level5(2, 7, level_L2[i]);
    put_level5(2, 18, level_L3[i]);
    put_level5(3, 7, safe_fill_level[i]);
    put_level5(3, 18, level_L4[i]);
    put_level5(4, 7, level_L5[i]);
    put_level5(4, 18, level_L6[i]);
}
void warning_up(void) {
    // Acts on the compartment position alone. On the digit positions a reload would wipe out the
    // values being typed.
    if (menu_cursor_line != 2 || menu_cursor != 2) return;
    compart_num = static_cast<std::uint8_t>(vram2[2]);
    warning_values();
    lcd_show_line(3);
    lcd_show_line(4);
}
void warning_ok(void) {
    save_warning_levels(vram2[2]);
    dip_saved();
}

void vol_adj_draw(void) { dip_put(2, 20, volume_adj_enbl == 'Y' ? "YES" : "NO "); }
void vol_adj_ok(void) {
    // Anything but YES is stored as 'N', so the setting has two defined values.
    volume_adj_enbl = vram2[20] == 'Y' ? 'Y' : 'N';
    dip_saved();
}

void display_volume_draw(void) { dip_put(2, 16, volume_display_enbl == 'Y' ? "YES" : "NO "); }
void display_volume_ok(void) {
    volume_display_enbl = static_cast<std::uint8_t>(vram2[16]);
    dip_saved();
}

void timeout_draw(void) {
    // The stored text may hold characters that are not digits; they are shown as 0 so that the
    // digit editor starts from a valid number.
    for (int k = 0; k < 3; ++k) vram2[18 + k] = dip_timeout[k] >= '0' && dip_timeout[k] <= '9' ? dip_timeout[k] : '0';
}
void timeout_ok(void) {
    std::memcpy(dip_timeout, vram2 + 18, 3);
    dip_timeout[3] = 0;
    // The running timer is cleared along with its flags before the new limit is set, so time
    // counted under the old limit does not trigger a return.
    return_timer = 0;
    return_armed = 0;
    return_due = 0;
    // The limit is kept in hundredths of a second: 060 gives 6000. An entry of 000 gives 0, which
    // the page text calls disabled.
    return_timer_limit = static_cast<std::uint32_t>(std::atoi(dip_timeout)) * 100u;
    dip_saved();
}

// ---- group 3: compartment calibration ----

void select_comp_ok(void) {
    compart_num = static_cast<std::uint8_t>(vram2[17]);
    // Drops an add mode left open when the operator changed to another compartment; the editor
    // would otherwise offer a blank row there.
    table_adding = 0;
    dip_show(3, 2);
}

// First free one-based step, held at 200: last index 9 gives step 11. On a full table the manual
// page works on row 200 again.
int next_row(void) {
    const int n = level_table_last(ci()) + 2;
    return n > 200 ? 200 : n;
}

void manual_ok(void) {
    if (vram2[20] != 'Y') {
        dip_show(3, 4);
        return;
    }
    cal_entry_open = 1;
    std::memcpy(cal_entry, "+00000.0", 8);
    cal_step = static_cast<std::uint16_t>(next_row());
    // step_page keeps a cursor that is already on a digit, so it is set to the first digit here.
    menu_cursor = 12;
    dip_show(3, 3);
}

void view_lv_ok(void) {
    if (vram2[19] == 'Y') {
        table_step = 1;
        table_step_valid = 1;
        dip_show(3, 5);
    } else {
        dip_show(3, 6);
    }
}

void edit_lv_ok(void) {
    if (vram2[19] == 'Y') {
        table_step = 1;
        table_step_valid = 1;
        // The editor saves to the row named by cal_step, so it starts on the same row as
        // table_step.
        cal_step = 1;
        dip_show(3, 7);
    } else {
        dip_show(3, 9);
    }
}

// Level/volume viewer and editor.
void lv_table_draw(void) {
    const int i = ci();
    const int rows = level_table_last(i) + 1;
    std::memcpy(vram2, "COMP: X   STEP: XXX     ", 24);
    vram2[6] = static_cast<char>(compart_num);
    if (table_step >= 1 && table_step <= rows) {
        table_step_valid = 1;
        // OK and the display must refer to the same row, so the save target follows the viewer's
        // step.
        cal_step = table_step;
        put_digits(2, 16, table_step, 3);
        std::memcpy(vram3, "   LEVEL: +XXXX.Xmm     ", 24);
        std::memcpy(vram4, "  VOLUME: XXXXX.XL      ", 24);
        put_signed(3, 10, meas_true_level[i][table_step - 1][0], 7, 1, 0, 7);
        put_signed(4, 10, meas_true_level[i][table_step - 1][1], 8, 1, 1, 7);
        return;
    }
    table_step_valid = 0;
    if (table_adding && menu_page == 7) {
        put_digits(2, 16, cal_step, 3);
        std::memcpy(vram3, "   LEVEL: +0000.0mm     ", 24);
        std::memcpy(vram4, "  VOLUME: 00000.0L      ", 24);
        return;
    }
    std::memcpy(vram2, "COMP: X                 ", 24);
    vram2[6] = static_cast<char>(compart_num);
    std::memcpy(vram3 + 10, "END", 3);
    std::memcpy(vram5, menu_page == 7 ? "C+EXIT C+ADD            " : "MENU                    ", 24);
    lcd_show_line(5);
    menu_cursor_line = 3;
    menu_cursor = 0;
    lcd_cursor_off();
}

void lv_editor_ok(void) {
    const int i = ci();
    if (editor_at_end()) return;
    if (table_adding) {
        table_adding = 0;
        // A new row becomes the last one with the first OK: step 11 sets the index to 10.
        meas_true_level_ptr[i] = static_cast<std::uint16_t>(cal_step - 1);
    }
    const int row = cal_step >= 1 && cal_step <= 200 ? cal_step - 1 : 0;
    // Both fields are seven characters from column 10, the same columns that lv_table_draw writes.
    // The level field includes its sign, while the volume has none.
    meas_true_level[i][row][0] = static_cast<float>(field(3, 10, 7));
    meas_true_level[i][row][1] = static_cast<float>(field(4, 10, 7));
    dip_saved();
}

// Sorting takes place on each path: when editing ends, when the table is full and before a blank
// row is offered. The limit is 200 rows.
void lv_add_ok(void) {
    const int i = ci();
    if (vram2[18] != 'Y') {
        table_adding = 0;
        menu_page = 4;
        sort_level_table(i);
        menu_draw();
        return;
    }
    const int next = level_table_last(i) + 2;
    if (next > 200) {
        cal_step = 200;
        menu_page = 4;
        table_adding = 0;
        table_full();
        sort_level_table(i);
    } else {
        cal_step = static_cast<std::uint16_t>(next);
        menu_page = 7;
        table_adding = 1;
        sort_level_table(i);
        // One past the last stored row, which makes lv_table_draw show the zeroed row while
        // table_adding is set.
        table_step = cal_step;
    }
    menu_draw();
}

void offset_mm_draw(void) {
    vram2[5] = static_cast<char>(compart_num);
    char text[24];
    // Zero padding puts the two whole digits in fixed places: -7.0 is formatted as "-07.0" and
    // shown as -07. Tenths are not shown.
    std::snprintf(text, sizeof text, "%+05.1f", static_cast<double>(probe_offsetMM[ci()]));
    vram2[17] = text[0] == '-' ? '-' : '+';
    for (int k = 1; k < 3; ++k) vram2[17 + k] = text[k] >= '0' && text[k] <= '9' ? text[k] : '0';
}
void offset_mm_ok(void) {
    save_level_offset(static_cast<char>(compart_num));
    dip_saved();
}
void offset_l_draw(void) {
    vram2[5] = static_cast<char>(compart_num);
    char text[24];
    // One column wider than the mm offset for three whole digits: 45.0 becomes "+045.0" and is
    // shown as +045.
    std::snprintf(text, sizeof text, "%+06.1f", static_cast<double>(probe_offsetLitres[ci()]));
    vram2[17] = text[0] == '-' ? '-' : '+';
    for (int k = 1; k < 4; ++k) vram2[17 + k] = text[k] >= '0' && text[k] <= '9' ? text[k] : '0';
}
void offset_l_ok(void) {
    save_volume_offset(static_cast<char>(compart_num));
    dip_saved();
}

// NO moves on to the reset question. YES sets the capacity to its lowest permitted value and opens
// the first set-up page.
void autocal_gate_ok(void) {
    if (vram2[18] != 'Y') {
        dip_show(3, 18);
        return;
    }
    std::memcpy(autocal_capacity, "00500", 5);
    // Sets the recorded command without sending it; autocal_next_step checks this record before it
    // starts a step.
    meter_link_valve = '0';
    dip_show(3, 14);
}

// Returns to the compartment selection after either answer, and resets the table on YES.
void confirm_lv_reset_ok(void) {
    if (vram2[15] == 'Y') reset_level_table(cn());
    dip_show(3, 1);
}

// ---- group 5: diagnostics ----

void diag_select_ok(void) {
    compart_num = static_cast<std::uint8_t>(vram2[17]);
    // Five is the count at which the calibration page treats a sensor as failed. Both channels
    // begin the diagnostics in that state, so older readings do not pass as current.
    radar_fail_count[ci()] = 5;
    temp_fail_count[ci()] = 5;
    read_sensor_serial(cn());
    dip_show(5, 4);
}

void digital_gate_draw(void) { vram2[8] = static_cast<char>(compart_num); }
void digital_gate_ok(void) {
    // NO leaves the page as it is; YES opens page 6.
    if (vram3[15] == 'Y') dip_show(5, 6);
}

void digital_save_ok(void) {
    // The compartment is taken from the display first, because cn() and ci() below work from
    // compart_num.
    compart_num = static_cast<std::uint8_t>(vram2[7]);
    save_digital_params(cn(), 0);
    display_radar_enbl[ci()] = 0;
    // The parameters are read again after saving, before the page is redrawn.
    read_digital_params(cn());
    menu_draw();
}

// ---- gates ----

void entry_gate_ok(void) {
    if (vram1[13] == 'Y') {
        dip_show(1, 0);
        return;
    }
    menu_group = 0;
    opermode = OPERMODE_STANDBY;
    lcd_cursor_off();
    dip_line(1, "exit          ");
    dip_line(2, "please wait...          ");
    wait_ticks(100);
    menu_leave();
}

void exit_gate_ok(void) {
    // An answer other than Y returns to the first set-up group, so the menu stays open.
    if (vram1[13] != 'Y') {
        dip_show(1, 0);
        return;
    }
    menu_group = 0;
    menu_page = 0;
    opermode = OPERMODE_STANDBY;
    lcd_cursor_off();
    lcd_clear_line(1);
    lcd_clear_line(2);
    vram1[0] = static_cast<char>(compart_num);
    lcd_show_line(1);
    data_err_dip_store = 0;
    menu_leave();
}

void exit_gate_draw(void) { vram1[13] = 'Y'; }

// ---- positions ----

#define POS(arr) .pos = (arr), .npos = static_cast<std::uint8_t>(sizeof(arr) / sizeof((arr)[0]))

// An entry gives the display line, the column and the rule for changing the character there. Where
// the rule is R_CUSTOM, the page must supply an .up function that handles the column; columns left
// out, such as decimal points, cannot be edited.
constexpr DipPos kGate[] = {{1, 13, R_YN1}};
constexpr DipPos kSensorId23[] = {{2, 23, R_SENSOR}};
constexpr DipPos kYn3At20[] = {{2, 20, R_YN3}};
constexpr DipPos kYn3At18[] = {{2, 18, R_YN3}};
constexpr DipPos kYn3At19[] = {{2, 19, R_YN3}};
constexpr DipPos kYn3At21[] = {{2, 21, R_YN3}};
constexpr DipPos kYn3At15[] = {{2, 15, R_YN3}};
constexpr DipPos kYn3At16[] = {{2, 16, R_YN3}};
constexpr DipPos kYn1At23[] = {{2, 23, R_YN1}};
constexpr DipPos kCompart18[] = {{2, 18, R_COMPART}};
constexpr DipPos kCompart17[] = {{2, 17, R_COMPART}};
// Sign, tens, units and tenths of the temperature go through temp_editor_up because of their
// limits; the factor uses the common rules. Columns 14 and 21 are the decimal points.
constexpr DipPos kTempEditor[] = {{3, 11, R_CUSTOM}, {3, 12, R_CUSTOM}, {3, 13, R_CUSTOM}, {3, 15, R_CUSTOM},
                                  {3, 18, R_SIGN},   {3, 19, R_DIGIT},  {3, 20, R_DIGIT},  {3, 22, R_DIGIT}};
// Column 15 is custom because datum_up limits the thousands; column 19 holds the decimal point.
constexpr DipPos kDatum[] = {{2, 7, R_COMPART}, {3, 14, R_SIGN},  {3, 15, R_CUSTOM}, {3, 16, R_DIGIT},
                             {3, 17, R_DIGIT},  {3, 18, R_DIGIT}, {3, 20, R_DIGIT}};
constexpr DipPos kCompartments[] = {{2, 20, R_CUSTOM}};
constexpr DipPos kStartup[] = {{2, 21, R_CUSTOM}};
constexpr DipPos kCompany[] = {{2, 0, R_COMPANY},  {2, 1, R_COMPANY},  {2, 2, R_COMPANY},  {2, 3, R_COMPANY},
                               {2, 4, R_COMPANY},  {2, 5, R_COMPANY},  {2, 6, R_COMPANY},  {2, 7, R_COMPANY},
                               {2, 8, R_COMPANY},  {2, 9, R_COMPANY},  {2, 10, R_COMPANY}, {2, 11, R_COMPANY},
                               {2, 12, R_COMPANY}, {2, 13, R_COMPANY}, {2, 14, R_COMPANY}};
constexpr DipPos kTruck[] = {{2, 0, R_NAME}, {2, 1, R_NAME}, {2, 2, R_NAME},
                             {2, 3, R_NAME}, {2, 4, R_NAME}, {2, 5, R_NAME}};
// Expands to five neighbouring digit positions starting at column c: FIVE(2, 7) covers columns 7
// to 11.
#define FIVE(l, c) {l, c, R_DIGIT}, {l, c + 1, R_DIGIT}, {l, c + 2, R_DIGIT}, {l, c + 3, R_DIGIT}, {l, c + 4, R_DIGIT}
// One compartment position and six five-digit levels, 31 positions in total, in the columns filled
// by warning_values.
constexpr DipPos kWarning[] = {{2, 2, R_COMPART}, FIVE(2, 7), FIVE(2, 18), FIVE(3, 7), FIVE(3, 18), FIVE(4, 7), FIVE(4, 18)};
constexpr DipPos kTimeout[] = {{2, 18, R_DIGIT}, {2, 19, R_DIGIT}, {2, 20, R_DIGIT}};
// Columns 15 on both lines hold the decimal points. The volume starts with a digit, so negative
// volumes cannot be typed.
constexpr DipPos kLvEditor[] = {{3, 10, R_SIGN},  {3, 11, R_DIGIT}, {3, 12, R_DIGIT}, {3, 13, R_DIGIT},
                                {3, 14, R_DIGIT}, {3, 16, R_DIGIT}, {4, 10, R_DIGIT}, {4, 11, R_DIGIT},
                                {4, 12, R_DIGIT}, {4, 13, R_DIGIT}, {4, 14, R_DIGIT}, {4, 16, R_DIGIT}};
constexpr DipPos kOffsetMm[] = {{2, 17, R_SIGN}, {2, 18, R_DIGIT}, {2, 19, R_DIGIT}};
constexpr DipPos kOffsetL[] = {{2, 17, R_SIGN}, {2, 18, R_DIGIT}, {2, 19, R_DIGIT}, {2, 20, R_DIGIT}};
// These columns match the cursor check in step_page, which also leaves out column 17.
constexpr DipPos kStepManual[] = {{4, 12, R_CUSTOM}, {4, 13, R_CUSTOM}, {4, 14, R_CUSTOM},
                                  {4, 15, R_CUSTOM}, {4, 16, R_CUSTOM}, {4, 18, R_CUSTOM}};
constexpr DipPos kCapacity[] = {{3, 14, R_CUSTOM}, {3, 15, R_CUSTOM}, {3, 16, R_CUSTOM}, {3, 17, R_CUSTOM},
                                {3, 18, R_CUSTOM}};
constexpr DipPos kCount[] = {{4, 10, R_CUSTOM}, {4, 11, R_CUSTOM}, {4, 12, R_CUSTOM}};
constexpr DipPos kDigitalGate[] = {{3, 15, R_YN3}};
constexpr DipPos kProbe[] = {{2, 5, R_CUSTOM}, {2, 18, R_CUSTOM}, {2, 19, R_CUSTOM}, {2, 20, R_CUSTOM},
                             {2, 21, R_CUSTOM}, {4, 5, R_CUSTOM}, {4, 18, R_CUSTOM}};
constexpr DipPos kDigital[] = {{2, 20, R_DIGIT}, {2, 21, R_DIGIT}, {2, 22, R_DIGIT}, {2, 23, R_DIGIT},
                               {3, 5, R_DIGIT},  {3, 6, R_DIGIT},  {3, 7, R_DIGIT},  {3, 13, R_CUSTOM},
                               {3, 21, R_DIGIT}, {3, 23, R_DIGIT}, {4, 4, R_SIGN},   {4, 5, R_DIGIT},
                               {4, 6, R_DIGIT},  {4, 7, R_DIGIT},  {4, 13, R_DIGIT}, {4, 14, R_DIGIT},
                               {4, 15, R_DIGIT}, {4, 21, R_DIGIT}, {4, 22, R_DIGIT}, {4, 23, R_DIGIT}};

// Gives the page number within the same group for each answer, for pages that need no OK function:
// YN(10, 3) on the temperature reset page leads to its confirmation or back to the sensor
// selection.
#define YN(y, n) .yes = (y), .no = (n)
// Pages that move on through their own OK function, or have no question to answer, carry -1 for
// both answers.
#define NOJUMP .yes = -1, .no = -1

const DipPage kSetupPages[] = {
    // group 0
    {.group = 0, .page = 0, .text = {"CALIBRATION? N"}, .line5 = F5_GATE, POS(kGate), .ok = entry_gate_ok, NOJUMP},
    // group 1
    {.group = 1, .page = 0, .text = {"SENSOR SETUP?N"}, .line5 = F5_MENU_OK, POS(kGate), .ok = sensor_gate_ok, NOJUMP},
    {.group = 1, .page = 1, .text = {nullptr, "CHANGE INDIV.SENSOR ID: "}, .line5 = F5_MENU_OK, POS(kSensorId23), .draw = sensor_id_draw,
     .ok = sensor_id_ok, NOJUMP},
    {.group = 1, .page = 2, .text = {nullptr, "TEMPERATURE FACTOR? NO  "}, .line5 = F5_MENU_OK, POS(kYn3At20), .ok = temp_factor_ok, NOJUMP},
    {.group = 1, .page = 3, .text = {nullptr, "SELECT SENSOR NO: X     "}, .line5 = F5_MENU_OK, POS(kCompart18), .draw = compart_18_draw,
     .ok = select_sensor_ok, NOJUMP},
    {.group = 1, .page = 4, .text = {nullptr, "VIEW TEMP.FACTOR ARRAY?N"}, .line5 = F5_MENU_OK, POS(kYn1At23), .ok = view_temp_ok, NOJUMP},
    {.group = 1, .page = 5, .text = {nullptr, "SENSOR:X   TEMP.  FACTOR"}, .line5 = F5_T_VIEW, .draw = temp_table_draw, .flags = DF_NO_RIGHT | DF_CURSOR_OFF,
     NOJUMP},
    {.group = 1, .page = 6, .text = {nullptr, "EDIT TEMP.FACTOR ARRAY?N"}, .line5 = F5_MENU_OK, POS(kYn1At23), .ok = edit_temp_ok, NOJUMP},
    {.group = 1, .page = 7, .text = {nullptr, "SENSOR:X   TEMP.  FACTOR"}, .line5 = F5_T_EDIT, POS(kTempEditor), .draw = temp_table_draw,
     .ok = temp_editor_ok, .up = temp_editor_up, .flags = DF_NO_HOME | DF_END_ROW, NOJUMP},
    {.group = 1, .page = 8, .text = {nullptr, "ADD ANOTHER STEP? NO    "}, .line5 = F5_GATE, POS(kYn3At18), .ok = temp_add_ok, .flags = DF_NO_HOME,
     NOJUMP},
    {.group = 1, .page = 9, .text = {nullptr, "RESET TEMP.FACTORS? NO  "}, .line5 = F5_MENU_OK, POS(kYn3At20), YN(10, 3)},
    {.group = 1, .page = 10, .text = {nullptr, "CONFIRM RESET: NO       "}, .line5 = F5_GATE, POS(kYn3At15), .ok = confirm_temp_reset_ok,
     .flags = DF_NO_HOME, NOJUMP},
    {.group = 1, .page = 11, .text = {nullptr}, .line5 = F5_MENU_OK, POS(kProbe), .draw = probe_page_draw,
     .ok = [] { probe_setup(static_cast<char>(compart_num)); menu_draw(); }, .up = probe_page_up, NOJUMP},
    {.group = 1, .page = 12, .text = {nullptr, "SENSOR:X                ", "MOVE DATUM UP:+XXXX.Xmm "}, .line5 = F5_MENU_OK, POS(kDatum),
     .draw = datum_values, .ok = datum_ok, .up = datum_up, NOJUMP},
    // group 2
    {.group = 2, .page = 0, .text = {"SYSTEM SETUP?N"}, .line5 = F5_MENU_OK, POS(kGate), YN(1, -1)},
    {.group = 2, .page = 1, .text = {nullptr, "NO.OF COMPARTMENTS:     "}, .line5 = F5_MENU_OK, POS(kCompartments), .draw = compartments_draw,
     .ok = compartments_ok, .up = compartments_up, NOJUMP},
    {.group = 2, .page = 2, .text = {nullptr, "SYSTEM STARTUP MODE:    "}, .line5 = F5_MENU_OK, POS(kStartup), .draw = startup_draw, .ok = startup_ok,
     .up = startup_up, NOJUMP},
    {.group = 2, .page = 3, .text = {nullptr, nullptr, "COMPANY NAME            "}, .line5 = F5_MENU_OK, POS(kCompany), .draw = company_draw,
     .ok = company_ok, .flags = DF_RESET_UP, NOJUMP},
    {.group = 2, .page = 4, .text = {nullptr, nullptr, "TRUCK ID                "}, .line5 = F5_MENU_OK, POS(kTruck), .draw = truck_draw, .ok = truck_ok,
     .flags = DF_RESET_UP, NOJUMP},
    {.group = 2, .page = 5, .text = {nullptr, "C:X L2:XXXXXL  L3:XXXXXL", "   SFL:XXXXXL  L4:XXXXXL", "    L5:XXXXXL  L6:XXXXXL"},
     .line5 = F5_FIELDS, POS(kWarning), .draw = warning_values, .ok = warning_ok, .up = warning_up, NOJUMP},
    {.group = 2, .page = 6, .text = {nullptr, "ENABLE VOLUME ADJ.?     "}, .line5 = F5_MENU_OK, POS(kYn3At20), .draw = vol_adj_draw, .ok = vol_adj_ok,
     NOJUMP},
    {.group = 2, .page = 9, .text = {nullptr, "DISPLAY VOLUME? NO      "}, .line5 = F5_MENU_OK, POS(kYn3At16), .draw = display_volume_draw,
     .ok = display_volume_ok, NOJUMP},
    {.group = 2, .page = 15, .text = {nullptr, "Tankscope Timeout       ", "RANGE: 001-999 sec      ", "000:   DISABLED         "},
     .line5 = F5_MENU_OK, POS(kTimeout), .draw = timeout_draw, .ok = timeout_ok, NOJUMP},
    // group 3
    {.group = 3, .page = 0, .text = {"COMPART.CAL? N"}, .line5 = F5_MENU_OK, POS(kGate), YN(1, -1)},
    {.group = 3, .page = 1, .text = {nullptr, "SELECT COMP.NO.:        "}, .line5 = F5_MENU_OK, POS(kCompart17), .draw = compart_17_draw,
     .ok = select_comp_ok, NOJUMP},
    {.group = 3, .page = 2, .text = {nullptr, "MANUAL CALIBRATION? NO  "}, .line5 = F5_MENU_OK, POS(kYn3At20), .ok = manual_ok, NOJUMP},
    {.group = 3, .page = 3, .text = {nullptr}, .line5 = F5_OWN, POS(kStepManual), .draw = step_page, .ok = manual_step_ok, .up = manual_step_up,
     .flags = DF_NO_HOME, NOJUMP},
    {.group = 3, .page = 4, .text = {nullptr, "VIEW LEVEL/VOLUME? NO   "}, .line5 = F5_MENU_OK, POS(kYn3At19), .ok = view_lv_ok, NOJUMP},
    {.group = 3, .page = 5, .text = {nullptr}, .line5 = F5_LV_VIEW, .draw = lv_table_draw, .flags = DF_NO_RIGHT | DF_CURSOR_OFF, NOJUMP},
    {.group = 3, .page = 6, .text = {nullptr, "EDIT LEVEL/VOLUME? NO   "}, .line5 = F5_MENU_OK, POS(kYn3At19), .ok = edit_lv_ok, NOJUMP},
    {.group = 3, .page = 7, .text = {nullptr}, .line5 = F5_LV_EDIT, POS(kLvEditor), .draw = lv_table_draw, .ok = lv_editor_ok,
     .flags = DF_NO_HOME | DF_END_ROW, NOJUMP},
    {.group = 3, .page = 8, .text = {nullptr, "ADD ANOTHER STEP? NO    "}, .line5 = F5_GATE, POS(kYn3At18), .ok = lv_add_ok, .flags = DF_NO_HOME,
     NOJUMP},
    {.group = 3, .page = 9, .text = {nullptr, "ADD OFFSET IN mm? NO    "}, .line5 = F5_MENU_OK, POS(kYn3At18), YN(10, 11)},
    {.group = 3, .page = 10, .text = {nullptr, "COMP:    OFFSET: +XXmm  "}, .line5 = F5_MENU_OK, POS(kOffsetMm), .draw = offset_mm_draw,
     .ok = offset_mm_ok, NOJUMP},
    {.group = 3, .page = 11, .text = {nullptr, "ADD OFFSET IN LITRES?NO "}, .line5 = F5_MENU_OK, POS(kYn3At21), YN(12, 13)},
    {.group = 3, .page = 12, .text = {nullptr, "COMP:    OFFSET: +XXXL  "}, .line5 = F5_MENU_OK, POS(kOffsetL), .draw = offset_l_draw,
     .ok = offset_l_ok, NOJUMP},
    {.group = 3, .page = 13, .text = {nullptr, "AUTOMATIC CALIB.? NO    "}, .line5 = F5_MENU_OK, POS(kYn3At18), .ok = autocal_gate_ok, NOJUMP},
    {.group = 3, .page = 14, .text = {nullptr, "COMP: X                 ", "MAX.CAPACITY: XXXXXL    "}, .line5 = F5_MENU_OK, POS(kCapacity),
     .draw = autocal_capacity_draw, .ok = autocal_capacity_ok, .up = autocal_capacity_up, NOJUMP},
    {.group = 3, .page = 15, .text = {nullptr, "COMP:X    MAX.CAP:XXXXXL", "STEP SIZE:XXXX.XL       ", "HOW MANY?:XXX  (010-XXX)"},
     .line5 = F5_MENU_OK, POS(kCount), .draw = autocal_count_draw, .ok = autocal_count_ok, .up = autocal_count_up, NOJUMP},
    {.group = 3, .page = 16, .text = {nullptr}, .line5 = F5_OWN, .draw = step_page, .flags = DF_NO_HOME | DF_CURSOR_OFF, NOJUMP},
    {.group = 3, .page = 17, .text = {nullptr, "ADD ANOTHER STEP? NO    "}, .line5 = F5_GATE, POS(kYn3At18), .ok = autocal_add_another,
     .flags = DF_NO_HOME, NOJUMP},
    {.group = 3, .page = 18, .text = {nullptr, "RESET LEVEL/VOLUME? NO  "}, .line5 = F5_MENU_OK, POS(kYn3At20), YN(19, 1)},
    {.group = 3, .page = 19, .text = {nullptr, "CONFIRM RESET: NO       "}, .line5 = F5_GATE, POS(kYn3At15), .ok = confirm_lv_reset_ok,
     .flags = DF_NO_HOME, NOJUMP},
    // group 5
    {.group = 5, .page = 0, .text = {"DIAGNOSTICS? N"}, .line5 = F5_MENU_OK, POS(kGate), YN(1, -1)},
    {.group = 5, .page = 1, .text = {nullptr, "IDENTIFY THE SENSOR? NO "}, .line5 = F5_MENU_OK, POS(kYn3At21), YN(2, 3)},
    {.group = 5, .page = 2, .text = {nullptr}, .line5 = F5_MENU_OK, .draw = identify_radar, .flags = DF_CURSOR_OFF, NOJUMP},
    {.group = 5, .page = 3, .text = {nullptr, "SELECT COMP.NO.:        "}, .line5 = F5_MENU_OK, POS(kCompart17), .draw = compart_17_draw,
     .ok = diag_select_ok, NOJUMP},
    {.group = 5, .page = 4, .text = {nullptr}, .line5 = F5_VIEW, .draw = sensor_diag_page, .flags = DF_CURSOR_OFF, NOJUMP},
    {.group = 5, .page = 5, .text = {nullptr, "SENSOR: X               ", "DIGITAL SETUP? NO       "}, .line5 = F5_MENU_OK, POS(kDigitalGate),
     .draw = digital_gate_draw, .ok = digital_gate_ok, NOJUMP},
    {.group = 5, .page = 6, .text = {nullptr}, .line5 = F5_VIEW, .draw = digital_log_page, .flags = DF_CURSOR_OFF, NOJUMP},
    {.group = 5, .page = 7, .text = {nullptr}, .line5 = F5_MENU_OK, POS(kDigital), .draw = digital_page_draw, .ok = digital_save_ok,
     .up = digital_page_up, NOJUMP},
    // group 9
    {.group = 9, .page = 0, .text = {"EXIT CALIB.? Y"}, .line5 = F5_GATE, POS(kGate), .draw = exit_gate_draw, .ok = exit_gate_ok, NOJUMP},
};

}  // namespace

// Second catalogue, asked when a page is not in kSetupPages.
extern const DipPage* dip_quick_page(char group, char page);

// Compares group and page in turn and returns the first match, so a pair should appear once. Pages
// such as group 2, page 7 have no entry here, and the result for them is whatever dip_quick_page
// returns.
const DipPage* dip_page(char group, char page) {
    for (const DipPage& p : kSetupPages) {
        if (p.group == group && p.page == page) return &p;
    }
    return dip_quick_page(group, page);
}

// CAL+RIGHT on a table viewer or editor: "next step" for a second, then the next row
// (past the last row of an editor: "ADD ANOTHER STEP?").
void dip_table_next_step(void) {
    lcd_cursor_off();
    dip_line(4, "       next step        ");
    wait_ticks(25);
    lcd_clear_line(4);
    // Page 7 is the editor in both table groups, and page 8 asks about adding a row in both, so
    // one function serves temperature and level tables.
    const bool editor = menu_page == 7;
    if (table_step_valid) {
        // The step may go one past the last row. The redraw then shows END and clears
        // table_step_valid, so with 5 rows the press on row 5 shows END and the next one in the
        // editor opens page 8.
        table_step = static_cast<std::uint16_t>(table_step + 1);
        menu_draw();
    } else if (editor && table_adding == 0) {
        dip_show(menu_group, 8);
    } else {
        // A viewer at END stays there. A blank row that has not been saved yet is drawn afresh, so
        // values typed into it are lost.
        menu_draw();
    }
}
