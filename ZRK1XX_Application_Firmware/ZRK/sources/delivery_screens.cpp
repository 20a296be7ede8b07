// Meter screens: the volume, totals and flow-rate lines, the correction wording, the second
// volume, line 5 with the name or preset and the soft keys, the overflow blink, and the
// remote load-product screens.
#include <cstring>

#include "communication.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "tankscope.h"

std::uint8_t product_confirmed;
std::uint8_t blink_count;

namespace {

constexpr char GLYPH0 = 0x08;  // user glyph 0 (a 0 byte would end the text)

// Shared scratch line: a composer blanks it, fills it and hands it to lcd_put_text before
// returning, so nothing in it may be relied on between calls.
char line_buf[LCD_LINE_CHARS + 1];

void blank_into(char* b, int n) {
    std::memset(b, ' ', static_cast<std::size_t>(n));
    b[n] = 0;
}

// Writes a register's digits at `resolution` from column `col` (leading zeros blanked);
// returns the column after them.
int put_register(char* line, int col, const char* reg) {
    char text[REG_TEXT_MAX];
    std::uint8_t n = register_text(reg, text, REG_TEXT_BLANK_ZEROS);
    // No end mark is copied, so the blanks behind the digits stay and a caller can place the units
    // after them.
    std::memcpy(line + col, text, n);
    return col + n;
}

// The display controllers switched on and off by the overflow blink.
void controller_command(std::uint8_t* controller, std::uint8_t command) {
    // The command is dropped while bit 7 of the status, the busy flag, is set. volume_line sends
    // its command on each call, so a dropped one is made up later.
    if ((reg8(controller, LCD_CMD) & 0x80) == 0) reg8_write(controller, LCD_CMD, command);
}

// True during the one compose_main_lines call that follows a slow tick. Stepping blink_count only
// then ties the blinking to time and not to the speed of the loop.
bool slow_tick_seen;

void volume_line(bool corrected_screen) {
    const char* reg = corrected_screen ? qinram : qinram_base;
    // Overflow blink: the controllers go dark for 2 of every 16 slow ticks.
    if (display_overflow) {
        if (slow_tick_seen) blink_count = static_cast<std::uint8_t>((blink_count + 1) & 15);
        std::uint8_t cmd = blink_count >= 14 ? 0x08 : 0x0C;
        controller_command(__LCDBAR, cmd);
        if (!corrected_screen) controller_command(__LCD2BAR, cmd);
    } else {
        controller_command(__LCDBAR, 0x0C);
        if (!corrected_screen) controller_command(__LCD2BAR, 0x0C);
    }
    // Set by the first nonzero units or tenths digit and held until the delivery flags are
    // cleared. On the corrected screen with mode_aust_av at '0' this first volume also ends a
    // product return.
    if (!min_vol_flag && !(reg[7] == '0' && reg[8] == '0')) {
        min_vol_flag = 1;
        if (corrected_screen && mode_aust_av == '0') product_return_stop();
    }
    char* l = line_buf;
    blank_into(l, LCD_LINE1_CHARS);
    // Digits start at column 5 and the units stand at 13. Columns 0 to 2 hold the Canada mark and
    // the two relay lamps, and column 4 the marker chosen below.
    put_register(l, 5, reg);
    l[13] = units;
    // A 9 in the overflow digit latches the flag; the blink above takes it up on the next call.
    if (register_overflow_digit(reg) == '9') display_overflow = 1;
    if (canada_mode == 'Y') l[0] = GLYPH0;
    if (relay1_lamp) l[1] = 7;
    if (relay2_lamp) l[2] = 7;

    bool blink_lit = blink_count >= 8;
    if (corrected_screen) {
        // Marker priority is product return, then reverse counting, then the degree sign (0xDF).
        // It is steady while the correction is active and blinks when compensation is on without
        // it.
        if (temp_compens == 1 && temp_corr_active == 1) {
            l[4] = prod_return == 'Y' ? 3 : (reverse_count_mode == 1 ? 6 : static_cast<char>(0xDF));
        } else if (temp_compens == 1) {
            // The blink holds while the delivery is started with the valves closed.
            if (slow_tick_seen && !(batch_start == 1 && !relays_on)) {
                blink_count = static_cast<std::uint8_t>((blink_count + 1) & 15);
            }
            if (!blink_lit) {
                l[4] = prod_return == 'Y' ? 2 : (reverse_count_mode == 1 ? 5 : ' ');
            } else {
                l[4] = prod_return == 'Y' ? 3 : (reverse_count_mode == 1 ? 6 : static_cast<char>(0xDF));
            }
        } else {
            l[4] = prod_return == 'Y' ? 2 : ' ';
            // Without compensation reverse counting wins over product return, the other way round
            // from the branches above.
            if (reverse_count_mode == 1) l[4] = 5;
        }
    } else if (mode_aust_av == '1') {
        if (temp_corr_active == 1) {
            l[4] = 1;
        } else {
            if (slow_tick_seen) blink_count = static_cast<std::uint8_t>((blink_count + 1) & 15);
            l[4] = blink_count >= 8 ? 1 : ' ';
        }
    } else {
        l[4] = prod_return == 'Y' ? 2 : ' ';
    }
    lcd_put_text(1, l);
}

// 'T' and the total, ending at column 11 (column 12 at resolution '3'), units at 13.
void totals_line(void) {
    // Indexed by resolution '1' to '3', so another code would read outside the table. At '1' the T
    // stands in column 1 and the total runs from 2 to 11; at '3' it runs from 5 to 12, just before
    // the units.
    static const int kTColumn[3] = {1, 3, 4};
    char* l = line_buf;
    blank_into(l, LCD_LINE1_CHARS);
    int col = kTColumn[resolution_code() - '1'];
    l[col] = 'T';
    char text[REG_TEXT_MAX];
    std::uint8_t n = register_text(qtotal, text, REG_TEXT_TOTAL);
    std::memcpy(l + col + 1, text, n);
    l[13] = units;
    lcd_put_text(1, l);
}

void flow_rate_line(void) {
    char* l = line_buf;
    blank_into(l, LCD_LINE1_CHARS);
    if (canada_mode == 'Y') l[0] = GLYPH0;
    if (relay1_lamp) l[1] = 7;
    // The " F " takes columns 2 to 4, so the lamp of relay 2 has no place on this screen.
    std::memcpy(l + 2, " F ", 3);
    std::memcpy(l + 5, flow_rate_ascii, 5);
    l[11] = units;
    l[12] = 'P';
    l[13] = 'M';
    lcd_put_text(1, l);
}

void line2_wording(bool corrected_screen) {
    const char* text = nullptr;
    bool litres = units == 'L';
    bool canada = canada_mode == 'Y';
    // The correction wording gives way to a latched false start, in litres only in standby;
    // without correction a latched false start shows in every state.
    bool false_start_shown =
        false_start == 1 && (temp_compens != 1 || !litres || opermode == OPERMODE_STANDBY);
    if (corrected_screen) {
        if (flash_count < 51) {
            if (temp_compens == 1) {
                text = litres ? "VOL. CORRECTED TO +15 C " : (canada ? "VOL. CORRECTED TO +60 F " : "VOL. CONVERTED TO +60 F ");
            } else {
                text = (!litres && !canada) ? "NO TEMPER. CONVERSION   " : "NO TEMPER. CORRECTION   ";
            }
        } else if (false_start_shown) {
            text = "FALSE START             ";
        }
    } else if (mode_aust_av == '1') {
        if (litres) {
            text = canada ? "VOLUME GROSS            " : "VOLUME UNCORRECTED      ";
        } else {
            text = canada ? "VOLUME GROSS            " : "VOLUME UNCONVERTED      ";
        }
    }
    if (text == nullptr) return;  // line 2 keeps its text
    lcd_put_text(2, text);
    // Column 21 is the blank between the number and C or F, and 0xDF puts the degree sign there.
    // The Canadian +60 F wording keeps the blank.
    if (corrected_screen && temp_compens == 1 && flash_count < 51 && (litres || !canada)) vram2[21] = static_cast<char>(0xDF);
}

// Line 5 columns 0..11: the preset, or the product or company name.
void line5_left(void) {
    char* l = vram5;
    std::memset(l, ' ', 12);
    const char* reg = nullptr;
    // A requested preset goes before the running batch register, and both go before a name.
    if (preset_screen_request) {
        l[0] = 'B';
        l[1] = ':';
        reg = preset;
    } else if (preset_active) {
        l[0] = 'B';
        l[1] = batch_sign;
        reg = batchram;
    }
    if (reg != nullptr) {
        int end = put_register(l, 2, reg);
        l[end + 1] = units;
        return;
    }
    if (lpg_flag != 'Y' && (opermode == OPERMODE_DELIVERY || product_confirmed == 1) && !product_table_empty()) {
        // Latched in delivery, so the product name stays on the line in standby until
        // delivery_flags_clear resets it.
        if (opermode == OPERMODE_DELIVERY) product_confirmed = 1;
        std::uint8_t p = static_cast<std::uint8_t>(product_number_stored);
        // A stored number outside 0..11 shows product 0, which keeps the read inside the table.
        if (p > 11) p = 0;
        l[0] = GLYPH0;
        std::memcpy(l + 1, &K01K12_table[p][14], 8);
        l[9] = 1;
    } else {
        std::memcpy(l, co_name, 8);
    }
}

}  // namespace

void compose_main_lines(void) {
    slow_tick_seen = screen_refresh != 0;
    screen_refresh = 0;
    bool corrected_primary = mode_aust_av == '0';
    if (pulser_faulty()) {
        // The pause counter serves as a blink clock here: bit 0x10 gives 16 ticks of the normal
        // screen, then 16 ticks of the message. The early return skips line5_left, so the company
        // name is written by hand.
        if (!pause_flag) pause_start(0);  // the pause is restarted continuously
        if (pause_count & 0x10) {
            lcd_put_text(1, "pulser faulty ");
            std::memcpy(vram5, co_name, 8);
            std::memset(vram5 + 8, ' ', 4);
            return;
        }
    }
    if (!totals_request) {
        if (flow_screen_request) {
            flow_rate_line();
        } else {
            volume_line(corrected_primary);
            line2_wording(corrected_primary);
        }
    } else if (!totals_second) {
        totals_line();
    } else {
        volume_line(!corrected_primary);
        line2_wording(!corrected_primary);
    }
    line5_left();
    if (wrong_dir_flag == 1) lcd_put_text(1, "wrong directn ");
}

void compose_line4(void) {
    if (temp_compens != 1) return;
    char* l = line_buf;
    blank_into(l, LCD_LINE_CHARS);
    const char* reg;
    bool litres = units == 'L';
    bool canada = canada_mode == 'Y';
    if (mode_aust_av != '0') {
        std::memcpy(l, "VOL.CORR:   ", 12);
        reg = qinram;
    } else {
        std::memcpy(l, litres ? (canada ? "VOL. GROSS: " : "VOL.UNCORR: ") : (canada ? "VOL. GROSS: " : "VOL.UNCONV: "), 12);
        reg = qinram_base;
    }
    int end = put_register(l, 12, reg);
    l[end + 1] = units;
    lcd_put_text(4, l);
}

void compose_line5_right(void) {
    char* l = vram5;
    // Starts on column 11, which line5_left leaves blank. The text ends at column 23 and its end
    // mark goes to 24, so vram5 needs 25 characters.
    std::memcpy(l + 11, "  F:", 4);
    std::memcpy(l + 15, flow_rate_ascii, 5);
    l[20] = ' ';
    l[21] = units;
    l[22] = 'P';
    l[23] = 'M';
    l[24] = 0;
    // Above 50 the soft keys replace the whole line, the left part included; both parts are
    // composed again in the next rotation.
    if (flash_count <= 50) return;
    const char* keys;
    if (opermode == OPERMODE_STANDBY && !preset_flowing) {
        keys = combined_meter_dip_mode ? "DIP  BAT  TOT  STA  RES " : "     BAT  TOT  STA  RES ";
    } else {
        keys = relays_on == 1 ? "     BAT  TOT  STOP RES " : "     BAT  TOT  STA  RES ";
    }
    lcd_put_text(5, keys);
}

// ---- remote load-product screens ----

namespace {

std::uint8_t lp_compartment;       // load-product cursor 0..5
// 255 means no choice: step_product then begins at an end of the table, and OK stores nothing.
std::uint8_t lp_choice = 255;      // product being chosen
std::uint8_t lp_window;            // 0 or 6: first product shown
std::uint32_t lp_substate;         // 0 compartment list, 1 product choice

struct Slot {
    std::uint8_t line, column;
};
// Slots 0 to 2 go down the left half and 3 to 5 down the right half. draw_choice uses the same
// places for six products.
const Slot kCompartmentSlots[6] = {{2, 0}, {3, 0}, {4, 0}, {2, 13}, {3, 13}, {4, 13}};

int compartments(void) {
    // Held to 1..6 whatever the setting contains, because the result bounds the indexes into
    // kCompartmentSlots and product_name_comp_mtr.
    int n = cNumber_compart - '0';
    if (n < 1) n = 1;
    if (n > 6) n = 6;
    return n;
}

bool product_named(std::uint8_t p) {
    for (int i = 14; i < 22; ++i) {
        if (K01K12_table[p][i] != ' ') return true;
    }
    return false;
}

// Steps to the next (dir 1) or previous (dir -1) named product, wrapping over the 12.
std::uint8_t step_product(std::uint8_t from, int dir) {
    // From 255 the search starts just outside the table, so the first try is 0 going up and 11
    // going down. Adding 12 keeps the remainder positive: from 0 downwards, (0 - 1 + 12) % 12 =
    // 11. With no named product the start value comes back unchanged.
    int p = from > 11 ? (dir > 0 ? -1 : 12) : from;
    for (int i = 0; i < 12; ++i) {
        p = (p + dir + 12) % 12;
        if (product_named(static_cast<std::uint8_t>(p))) return static_cast<std::uint8_t>(p);
    }
    return from;
}

void put_at(std::uint8_t line, int column, const char* text, int n) {
    char* b = lcd_line_buffer(line);
    for (int i = 0; i < n && column + i < LCD_LINE_CHARS; ++i) b[column + i] = text[i];
}

void draw_list(void) {
    // The fixed texts go in first, then the names and the star are laid over them, so a redraw
    // leaves no trace of the earlier cursor position.
    lcd_put_text(1, "LOAD PRODUCT  ");
    lcd_put_text(2, "1:--------   4:         ");
    lcd_put_text(3, "2:           5:         ");
    lcd_put_text(4, "3:           6:         ");
    lcd_put_text(5, "< COMPRT >  - CHANGE +  ");
    int n = compartments();
    for (int c = 0; c < 6; ++c) {
        const Slot& s = kCompartmentSlots[c];
        if (c < n) {
            std::uint8_t p = product_name_comp_mtr[c];
            if (p > 11) p = 0;  // a stored index outside the table shows product 0
            put_at(s.line, s.column + 3, reinterpret_cast<const char*>(&K01K12_table[p][14]), 8);
        } else {
            put_at(s.line, s.column, "   ", 3);
        }
    }
    const Slot& sel = kCompartmentSlots[lp_compartment];
    lcd_line_buffer(sel.line)[sel.column] = '*';
    for (std::uint8_t l = 1; l <= 5; ++l) lcd_show_line(l);
    lcd_cursor_move(sel.line, sel.column);
    lcd_cursor_on();
}

void draw_choice(void) {
    char l1[] = "COMPARTMENT#X:";
    l1[12] = static_cast<char>('1' + lp_compartment);
    lcd_put_text(1, l1);
    lcd_put_text(2, "--------                ");
    lcd_put_text(3, "                        ");
    lcd_put_text(4, "                        ");
    lcd_put_text(5, "UNDO        -  SAVE  +  ");
    lp_window = (lp_choice != 255 && lp_choice >= 6) ? 6 : 0;
    for (int i = 0; i < 6; ++i) {
        const Slot& s = kCompartmentSlots[i];
        put_at(s.line, s.column + 1, reinterpret_cast<const char*>(&K01K12_table[lp_window + i][14]), 8);
    }
    if (lp_choice != 255) {
        const Slot& s = kCompartmentSlots[lp_choice - lp_window];
        lcd_line_buffer(s.line)[s.column] = '*';
    }
    for (std::uint8_t l = 1; l <= 5; ++l) lcd_show_line(l);
}

void leave_load_product(void) {
    lcd_cursor_off();
    lcd_blank_all();
    for (std::uint8_t l = 1; l <= 5; ++l) lcd_show_line(l);
    opermode = OPERMODE_STANDBY;
}

}  // namespace

void load_product_enter(void) {
    // The mode change keeps the rotation from composing the meter lines and sends the keys to
    // load_product_keys.
    opermode = OPERMODE_LOAD;
    lp_compartment = 0;
    lp_choice = 255;
    lp_substate = 0;
    draw_list();
}

void load_product_keys(std::uint8_t code) {
    int n = compartments();
    // CAL leaves from either screen; a product still being chosen is not stored.
    if (code == KEY_CAL) {
        leave_load_product();
        return;
    }
    if (lp_substate == 0) {
        switch (code) {
            case KEY_HOME:
                // The cursor wraps over the compartments in use: with 4 of them HOME goes from 0
                // to 3, and RIGHT from 3 to 0.
                lp_compartment = static_cast<std::uint8_t>(lp_compartment == 0 ? n - 1 : lp_compartment - 1);
                draw_list();
                break;
            case KEY_RIGHT:
                lp_compartment = static_cast<std::uint8_t>(lp_compartment + 1 >= n ? 0 : lp_compartment + 1);
                draw_list();
                break;
            case KEY_UP:
            case KEY_RESET:
            case KEY_OK: {
                std::uint8_t current = product_name_comp_mtr[lp_compartment];
                if (current > 11) current = 0;
                // OK opens the choice on the current product, while UP and RESET open it already
                // moved one named product back or forward.
                lp_choice = code == KEY_OK ? current : step_product(current, code == KEY_UP ? -1 : 1);
                lp_substate = 1;
                draw_choice();
                break;
            }
            default: break;
        }
        return;
    }
    switch (code) {
        case KEY_UP:
            lp_choice = step_product(lp_choice, -1);
            draw_choice();
            break;
        case KEY_RESET:
            lp_choice = step_product(lp_choice, 1);
            draw_choice();
            break;
        case KEY_OK:
            // The one place where a choice reaches the compartment table; HOME goes back to the
            // list without it.
            if (lp_choice != 255) product_name_comp_mtr[lp_compartment] = lp_choice;
            lp_substate = 0;
            draw_list();
            break;
        case KEY_HOME:
            lp_substate = 0;
            draw_list();
            break;
        default: break;
    }
}
