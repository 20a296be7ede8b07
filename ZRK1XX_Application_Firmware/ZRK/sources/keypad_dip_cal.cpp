// Step calibration of a compartment's level/volume table: the step page (by hand and with
// the calibration rig), the rig's set-up pages, its start, steps, hold and stop. The rig
// is a meter register driven through the asking side of the remote protocol.
#include <cmath>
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
#include "tankscope_standins.h"

// Fills a compartment's level/volume table row by row, either from typed volumes or from a
// metering rig polled over the remote link. The menu redraws step_page: page 3 shows the manual
// entry, page 16 runs one auto_pass per redraw. Automatic control goes from the capacity and count
// pages through autocal_start to repeated passes, with autocal_next_step between rows, and ends on
// page 17 after the table is sorted. The passes share cal_step as the one-based row number,
// meter_link_valve as the last valve command and meter_link_answered, where 1 means that no
// further automatic step may follow.
char cal_entry[8] = {'+', '0', '0', '0', '0', '0', '.', '0'};
// Five digits without a terminator, so code that needs a number copies them into a longer buffer
// first, as capacity() does.
char autocal_capacity[5] = {'0', '0', '5', '0', '0'};
// Suggested row count worked out from the capacity in 50 L steps and held at 195 or less; the
// operator may still choose up to 200.
std::uint16_t autocal_max;
std::uint16_t autocal_count;
// Step size for the rig in tenths without the decimal point: 50.0 is held as "00500". It stays
// "00000" while the step size is refused.
char rig_preset[5] = {'0', '0', '0', '0', '0'};
// Set to 1 once a count is accepted, which turns the count page into the start prompt; changing a
// digit or starting clears it.
std::uint8_t autocal_ready;
// While this is 1 the run pauses in autocal_hold_page, which is reached between two steps after
// the current row has been stored.
std::uint8_t autocal_hold;
// Eighth byte of the last valid answer. It is cleared after being acted on, so that one answer
// does not trigger the same action in a later pass.
char rig_status;

namespace {

int ci(void) { return compart_index(static_cast<char>(compart_num)); }

// Five failures in a row count on either the radar or the temperature channel are enough; the step
// page then shows stars for the level, and a moving automatic step is told to stop.
bool sensor_failed(void) { return radar_fail_count[ci()] >= 5 || temp_fail_count[ci()] >= 5; }

// Number of stored rows, from the zero-based index of the last one. The next free step is
// therefore rows() + 1.
int rows(void) { return level_table_last(ci()) + 1; }

// Zero-based link for the chosen port; callers add 1 because check_port takes port numbers 1 and
// 2.
int link_index(void) { return meter_link_port == '1' ? 0 : 1; }

bool answer_bad;   // the last printer check brought no valid answer

// Before each check both ports' frames are emptied so that an old answer never passes.
void clear_link_frames(void) {
    for (auto& frame : remote_frame) {
        std::memset(frame, 0, 8);
        frame[8] = 0xFF;
        frame[9] = 0xFF;
    }
    link_frame_complete[0] = link_frame_complete[1] = 0;
    remote_frames_discard(1);
    remote_frames_discard(2);
}

// Collects what has arrived before testing it. Callers must empty the frames, send the check and
// wait first, or there is no fresh answer to judge.
bool check_port(int port) {
    remote_frames_poll();
    return meter_link_answer_valid(port);
}

// Records the command before sending it, because the send call takes no argument and
// autocal_next_step later reads the recorded value.
void valve(char v) {
    meter_link_valve = v;
    meter_link_send_valve();
}

// Marks the level as moving and restarts the steadiness count. Without this, a new step would
// inherit the steady state of the previous one and auto_pass could go on before the liquid has
// moved.
void steady_again(void) {
    const int i = ci();
    level_moving[i] = 1;
    stable_count[i] = 0;
    level_history[i][0] = 0;
}

void store_row(bool step_volume) {
    const int i = ci();
    // Steps are one-based and rows zero-based; a step outside 1..200 falls back to row 0 so that
    // the index stays inside the table.
    const int row = cal_step >= 1 && cal_step <= 200 ? cal_step - 1 : 0;
    // The rig reports what it delivered in the step: the row takes the total so far.
    const float before = step_volume && row > 0 ? meas_true_level[i][row - 1][1] : 0.0f;
    meas_true_level_ptr[i] = static_cast<std::uint16_t>(row);
    char text[9];
    std::memcpy(text, vram3 + 12, 7);
    // The seven characters copied from the display carry no terminator, which atof needs.
    text[7] = 0;
    meas_true_level[i][row][0] = static_cast<float>(std::atof(text));
    text[0] = '+';
    std::memcpy(text + 1, vram4 + 12, 7);
    text[8] = 0;
    meas_true_level[i][row][1] = before + static_cast<float>(std::atof(text));
}

void put3(char* at, unsigned v) {
    at[0] = static_cast<char>('0' + v / 100 % 10);
    at[1] = static_cast<char>('0' + v / 10 % 10);
    at[2] = static_cast<char>('0' + v % 10);
}

// Rebuilds the page in the line buffers without sending it to the display. The volume is left as
// stars for the caller to overwrite, from cal_entry in manual mode or from the rig's answer in
// automatic mode.
void step_page_frame(void) {
    const int i = ci();
    dip_clear_1to4();
    std::memcpy(vram5, "C+EXIT          OK C+NXT", 24);
    vram5[7] = 3;
    vram5[8] = 4;
    vram5[11] = 1;
    vram5[12] = 2;
    rtc_time_text();
    std::memset(vram1 + 5, ' ', LCD_LINE1_CHARS - 5);
    std::memcpy(vram2, "COMP: X   STEP: XXX     ", 24);
    vram2[6] = static_cast<char>(compart_num);
    put3(vram2 + 16, cal_step);
    std::memcpy(vram3, "MEAS.LEVEL: +XXXX.Xmm   ", 24);
    if (sensor_failed()) {
        std::memcpy(vram3 + 12, "*******", 7);
    } else {
        std::memcpy(vram3 + 12, level_text, 7);
        if (vram3[12] != '-') vram3[12] = '+';
        // Padding and a sign inside the leading digit columns would spoil the later atof, so they
        // become zeros: "  +12.3" turns into "+0012.3".
        for (int k = 13; k <= 15; ++k) {
            if (vram3[k] < '0' || vram3[k] > '9') vram3[k] = '0';
        }
    }
    std::memcpy(vram4, "    VOLUME: *******L    ", 24);
    (void)i;
}

void show_lines(void) {
    for (std::uint8_t l = 1; l <= 5; ++l) lcd_show_line(l);
}

// Sorts before page 17 is shown, so that its question about another step works on an ordered
// table. The cursor goes to the YES/NO field at column 18.
void finish(void) {
    sort_level_table(ci());
    menu_page = 17;
    menu_draw();
    dip_cursor_at(2, 18);
}

// One pass of the automatic step page.
void auto_pass(void) {
    const int i = ci();
    std::memcpy(vram5, "C+EXIT             C+INT", 24);
    // The order matters: old frames out, request sent, time for the reply, then the test.
    clear_link_frames();
    meter_link_send_printer_check();
    wait_ticks(10);
    const int port = link_index() + 1;
    if (check_port(port)) {
        const std::uint8_t* a = remote_frame[port - 1];
        // The answer carries six digits without a point, the last being tenths: "001234" is shown
        // as 00123.4.
        for (int k = 0; k < 5; ++k) vram4[12 + k] = static_cast<char>(a[1 + k]);
        vram4[17] = '.';
        vram4[18] = static_cast<char>(a[6]);
        rig_status = static_cast<char>(a[7]);
        answer_bad = false;
    } else {
        answer_bad = true;
        // A missing answer ends the run: once the level is steady, the pass goes to finish()
        // without storing a row.
        meter_link_answered = 1;
    }
    show_lines();
    // While the level moves, the pass just shows the state and answers the rig's status with a
    // valve command; a row is stored in a later pass, when the level is steady.
    if (level_moving[i] == 1) {
        if (autocal_hold == 1) {
            std::memcpy(vram1, "INTERRUPTED...", 14);
        } else {
            std::memcpy(vram1 + 7, "wait...", 7);
        }
        lcd_show_line(1);
        lcd_cursor_off();
        switch (rig_status) {
            case 'C': valve('1'); break;
            case 'M':
            case 'T':
                meter_link_answered = 1;
                valve('0');
                break;
            case 'S': valve('0'); break;
            default: break;
        }
        if (sensor_failed()) {
            meter_link_answered = 1;
            valve('0');
        }
        rig_status = 0;
        return;
    }
    std::memcpy(vram1 + 7, "READY  ", 7);
    lcd_show_line(1);
    lcd_cursor_off();
    wait_ticks(25);
    // The run was ended earlier or this is a single added step. The row is kept if the last answer
    // was valid, and no new step is started.
    if (meter_link_answered == 1) {
        if (!answer_bad) {
            store_row(true);
            std::memcpy(vram1 + 7, "saved  ", 7);
            lcd_show_line(1);
        }
        lcd_clear_line(3);
        wait_ticks(50);
        finish();
        return;
    }
    // A steady level alone is not enough to store a row; the rig must also report 'S', otherwise
    // the next pass looks again.
    if (rig_status != 'S') return;
    rig_status = 0;
    // Valve command '0' must be recorded before autocal_next_step, which returns at once if
    // another command is still in force.
    valve('0');
    wait_ticks(50);
    store_row(true);
    std::memcpy(vram1 + 7, "saved  ", 7);
    lcd_show_line(1);
    wait_ticks(50);
    // With a count of 11, rows 1 to 10 lead on to another step and row 11 falls through to
    // finish(). The hold is honoured here, between rows, so a pause does not split a step.
    if (cal_step < autocal_count && cal_step < 200 && meter_link_answered == 0) {
        autocal_hold_page();
        autocal_next_step();
        steady_again();
        return;
    }
    meter_link_answered = 1;
    finish();
}

unsigned capacity(void) {
    char text[6];
    std::memcpy(text, autocal_capacity, 5);
    text[5] = 0;
    return static_cast<unsigned>(std::atoi(text));
}


}  // namespace

// ---- the step page ----

void step_page(void) {
    // The function also serves dip_page_step, so a call made while another page is open must leave
    // that page's lines alone.
    if (menu_group != 3 || (menu_page != 3 && menu_page != 16)) return;
    step_page_frame();
    if (menu_page == 16) {
        auto_pass();
        return;
    }
    std::memcpy(vram4 + 12, cal_entry + 1, 7);
    std::memcpy(vram1 + 7, level_moving[ci()] == 0 ? "READY  " : "wait...", 7);
    show_lines();
    // Columns 12..16 and 18 are digits and 17 is the decimal point; a cursor elsewhere returns to
    // the first digit.
    if (menu_cursor < 12 || menu_cursor > 18 || menu_cursor == 17) menu_cursor = 12;
    dip_cursor_at(4, static_cast<std::uint8_t>(menu_cursor));
}

void dip_page_step(void) { step_page(); }

void manual_step_up(void) {
    char& d = vram4[menu_cursor];
    d = (d >= '0' && d < '9') ? static_cast<char>(d + 1) : '0';
    std::memcpy(cal_entry + 1, vram4 + 12, 7);
}

void manual_step_ok(void) {
    store_row(false);
    dip_saved();
}

void manual_next_step(void) {
    dip_line(4, "       next step        ");
    wait_ticks(25);
    lcd_clear_line(4);
    // The next step comes from the stored rows and not from cal_step + 1. It stops at 200, the
    // size of the table.
    const int n = rows() + 1;
    cal_step = static_cast<std::uint16_t>(n > 200 ? 200 : n);
    menu_draw();
}

// ---- set-up pages ----

void autocal_capacity_draw(void) {
    vram2[6] = static_cast<char>(compart_num);
    std::memcpy(vram3 + 14, autocal_capacity, 5);
}

// At least 500 L: with "00" in front the rest is "500" and the hundreds run 5..9.
void autocal_capacity_up(void) {
    char* c = vram3 + 14;
    const int k = static_cast<int>(menu_cursor) - 14;
    if (k < 0 || k > 4) return;
    if (k == 2 && c[0] == '0' && c[1] == '0') {
        c[2] = c[2] >= '9' ? '5' : static_cast<char>(c[2] + 1);
    } else {
        c[k] = c[k] >= '9' ? '0' : static_cast<char>(c[k] + 1);
    }
    if (c[0] == '0' && c[1] == '0' && c[2] < '5') std::memcpy(c + 2, "500", 3);
}

void autocal_capacity_ok(void) {
    std::memcpy(autocal_capacity, vram3 + 14, 5);
    // One row more than the number of 50 L steps: 500 L gives 11, 5000 L gives 101, and 10000 L
    // would give 201 and is held at 195.
    unsigned m = capacity() / 50 + 1;
    autocal_max = static_cast<std::uint16_t>(m > 195 ? 195 : m);
    autocal_count = autocal_max;
    dip_clear_1to4();
    lcd_cursor_off();
    dip_line(1, "saved         ");
    wait_ticks(50);
    dip_show(3, 15);
}

// The step size follows the count: below 50 L it is refused ("******").
void autocal_step_size(void) {
    // Divides the capacity by one less than the count: 500 L and 11 give 50.0, while 12 would give
    // 45.5 and is refused. A count of 1 or less yields 0, which avoids dividing by zero and is
    // refused too.
    char digits[4];
    std::memcpy(digits, vram4 + 10, 3);
    digits[3] = 0;
    const int count = std::atoi(digits);
    const double s = count > 1 ? capacity() / static_cast<double>(count - 1) : 0.0;
    if (s < 50.0) {
        std::memcpy(vram3 + 10, "******", 6);
        std::memcpy(rig_preset, "00000", 5);
    } else {
        char text[24];
        std::snprintf(text, sizeof text, "%+7.1f", s);
        std::memcpy(vram3 + 9, text, 7);
        // The sign column is overwritten by the label's colon, and blanks or a sign in the next
        // three columns become zeros, so 50.0 reads ":0050.0".
        vram3[9] = ':';
        for (int k = 10; k <= 12; ++k) {
            if (vram3[k] < '0' || vram3[k] > '9') vram3[k] = '0';
        }
        std::memcpy(rig_preset, vram3 + 10, 4);
        rig_preset[4] = vram3[15];
    }
    vram3[16] = units == 'G' ? 'G' : 'L';
}

void autocal_count_draw(void) {
    // After the count is accepted the same page shows the start prompt, with the cursor off.
    if (autocal_ready == 1) {
        std::memcpy(vram2, "press CAL+   to start   ", 24);
        vram2[10] = 3;
        vram2[11] = 4;
        std::memcpy(vram3, "calibration             ", 24);
        std::memset(vram4, ' ', 24);
        lcd_cursor_off();
        menu_cursor_line = 0;
        return;
    }
    vram2[5] = static_cast<char>(compart_num);
    std::memcpy(vram2 + 18, autocal_capacity, 5);
    put3(vram4 + 10, autocal_count);
    put3(vram4 + 20, autocal_max);
    autocal_step_size();
}

// The count stays within 010..200.
void autocal_count_up(void) {
    // Any edit withdraws the earlier acceptance, so the start prompt needs a new OK.
    autocal_ready = 0;
    char* c = vram4 + 10;
    switch (menu_cursor) {
        case 10:
            // The hundreds run in a cycle that keeps the limits: 045 becomes 145, then 010; only
            // an exact 100 goes on to 200.
            if (c[0] == '0') {
                c[0] = '1';
            } else if (c[0] == '1' && c[1] == '0' && c[2] == '0') {
                std::memcpy(c, "200", 3);
            } else {
                std::memcpy(c, "010", 3);
            }
            break;
        case 11:
            // At 200 the tens and units are locked, since raising them would pass the table size.
            if (c[0] == '2') break;
            c[1] = c[1] >= '9' ? (c[0] == '0' ? '1' : '0') : static_cast<char>(c[1] + 1);
            break;
        case 12:
            if (c[0] == '2') break;
            c[2] = c[2] >= '9' ? '0' : static_cast<char>(c[2] + 1);
            // Units may not take the count below 10.
            if (c[0] == '0' && c[1] == '0') c[1] = '1';
            break;
        default: break;
    }
    autocal_step_size();
    lcd_show_line(3);
}

void autocal_count_ok(void) {
    // A star in column 10 is the mark left by autocal_step_size for a step below 50 L, so such a
    // count cannot be accepted.
    if (autocal_ready == 1 || vram3[10] == '*') return;
    char digits[4];
    std::memcpy(digits, vram4 + 10, 3);
    digits[3] = 0;
    autocal_count = static_cast<std::uint16_t>(std::atoi(digits));
    autocal_ready = 1;
    menu_draw();
}

// ---- the procedure ----

void autocal_start(void) {
    // Finds the rig, resets it, loads the step size and checks that its counter reads zero before
    // touching the table. A failure up to that point leaves the stored rows as they were. The
    // table is then reset, the first free step chosen and page 16 opened.
    autocal_ready = 0;
    dip_line(4, "    ZRK <--> CAL RIG    ");
    // Find the rig: COM1, then COM2 (a rig that answers on both is used on COM2).
    meter_link_port = '1';
    meter_link_send_s9("0000", "00");
    clear_link_frames();
    meter_link_send_printer_check();
    wait_ticks(10);
    const bool on_com1 = check_port(1);
    meter_link_port = '2';
    clear_link_frames();
    meter_link_send_printer_check();
    wait_ticks(10);
    const bool on_com2 = check_port(2);
    // An answer on COM2 keeps port '2'; otherwise COM1 is taken if it answered, and '0' marks that
    // no rig was found.
    if (!on_com2) meter_link_port = on_com1 ? '1' : '0';
    if (meter_link_port == '0') {
        dip_line(2, "  COMMUNICATION ERROR!  ");
        lcd_clear_line(3);
        wait_ticks(200);
        menu_draw();
        meter_link_answered = 1;
        return;
    }
    meter_link_send_reset();
    wait_ticks(350);
    meter_link_send_preset(rig_preset);
    wait_ticks(200);
    meter_link_send_s9("0000", "00");
    wait_ticks(10);
    clear_link_frames();
    meter_link_send_printer_check();
    wait_ticks(10);
    const int port = link_index() + 1;
    bool ready = check_port(port);
    // The six digits after the first byte must be '0'. A counter still showing an old amount would
    // be added to the first row.
    for (int k = 1; k <= 6 && ready; ++k) ready = remote_frame[port - 1][k] == '0';
    if (!ready) {
        dip_line(4, "         failed         ");
        wait_ticks(200);
        menu_draw();
        meter_link_answered = 1;
        return;
    }
    dip_line(4, "CAL RIG is ready now... ");
    valve('1');
    wait_ticks(200);
    // This call takes the one-based compartment number, unlike the arrays, which take ci().
    reset_level_table(ci() + 1);
    autocal_hold = 0;
    cal_step = static_cast<std::uint16_t>(rows() + 1);
    if (cal_step > 200) {
        cal_step = 200;
        dip_line(2, "the array is FULL,      ");
        dip_line(3, "please sort/view/edit   ");
        wait_ticks(200);
        menu_draw();
        meter_link_answered = 1;
        return;
    }
    steady_again();
    menu_page = 16;
    lcd_cursor_off();
    // Cleared after the error exits, because auto_pass ends the run as soon as the level is steady
    // if this is 1.
    meter_link_answered = 0;
    valve('2');
    steady_again();
}

void autocal_next_step(void) {
    // A new step needs the last valve command to be '0' or unset and the run not to have been
    // ended.
    if ((meter_link_valve != 0 && meter_link_valve != '0') || meter_link_answered != 0) return;
    dip_line(4, "       next step        ");
    wait_ticks(50);
    lcd_clear_line(4);
    dip_line(4, "    ZRK <--> CAL RIG    ");
    meter_link_send_s9("0000", "00");
    // The rig's counter is reset between steps, which is why store_row adds the previous row's
    // volume.
    meter_link_send_reset();
    wait_ticks(350);
    valve('1');
    wait_ticks(100);
    clear_link_frames();
    meter_link_send_printer_check();
    wait_ticks(10);
    if (!check_port(link_index() + 1)) {
        valve('0');
        dip_line(4, "         failed         ");
        wait_ticks(50);
        menu_draw();
        meter_link_answered = 1;
        return;
    }
    valve('2');
    cal_step = static_cast<std::uint16_t>(rows() + 1);
    menu_page = 16;
    // The level follows the filling quickly; the steadiness test raises the damping again.
    const int i = ci();
    damping_const[i] = 1.0f;
    damping_pending[i] = 1;
    damping_update(static_cast<std::uint8_t>(i));
}

// Blocks in a loop until the continue key is accepted. It calls tick_service and keeps sending the
// printer check itself, as the caller does not run meanwhile; the answers are not evaluated here.
void autocal_hold_page(void) {
    while (autocal_hold == 1) {
        // The time alone: the rest of the line is blanked, not left from the step page.
        rtc_time_text();
        std::memset(vram1 + 5, ' ', LCD_LINE1_CHARS - 5);
        lcd_show_line(1);
        dip_line(2, "AUTOMATIC CALIBRATION   ");
        dip_line(3, "INTERRUPTED, press      ");
        dip_line(4, "CAL+CONT to continue    ");
        dip_line(5, "                  C+CONT");
        wait_ticks(50);
        clear_link_frames();
        meter_link_send_printer_check();
        tick_service();
        const std::uint8_t code = key_read();
        if (key_enbl == 1 && code == KEY_CAL_RESET) {
            key_accept();
            autocal_hold = 0;
        }
    }
}

// Sorts what has been collected so far and moves on to the view question; the rows already stored
// are kept.
void autocal_stop(void) {
    valve('0');
    meter_link_answered = 1;
    sort_level_table(ci());
    dip_show(3, 4);
}

void autocal_add_another(void) {
    if (vram2[18] != 'Y') {
        dip_show(3, 4);
        return;
    }
    lcd_cursor_off();
    // A count above the suggested maximum grows with the added row, up to 200.
    if (autocal_count > autocal_max && autocal_count < 200) ++autocal_count;
    cal_step = static_cast<std::uint16_t>(rows() + 1);
    if (cal_step > 200) {
        cal_step = 200;
        dip_show(3, 4);
        return;
    }
    menu_page = 16;
    // Must be 0 for the call below, which refuses to start otherwise; it goes back to 1 afterwards
    // so that auto_pass stores one row and finishes.
    meter_link_answered = 0;
    autocal_next_step();
    steady_again();
    meter_link_answered = 1;  // one added step only
}

void cal_rig_valve_request(void) {
    meter_link_valve_step();
    wait_ticks(2);
}
