// The setup menu engine: entering and leaving the menus, drawing a page from its row, the
// keys in the menu (HOME, RIGHT, UP, OK, CAL and FAST), the value editors, the "saved"
// confirmation and the operator menu's time-out. The pages themselves are the catalogue's
// rows (keypad_menu_pages.cpp).
#include "keypad_menu.h"

#include <cstring>

#include "communication.h"
#include "delivery.h"
#include "board.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "modbus.h"
#include "registers.h"
#include "rtos.h"

// Key codes enter through menu_keys, whose handlers either change the text in the line buffers or
// call menu_show to build another page. menu_show rebuilds menu_state from the chosen row, fills
// the buffers and places the cursor, and the next key works on that state. An edit lives in the
// buffer alone until OK runs the row's commit or copies the buffer into the row's field, so the
// buffer is both display and working copy. Group and page 0 mean the first title, and page 0 of a
// group is its title with a Y/N answer. The ways out restore the main glyphs and standby mode.
char menu_group;
char menu_page;
// Column of the cursor, used directly as an index into the buffer that cursor_buffer returns.
std::uint32_t menu_cursor;
std::uint16_t menu_idle_ticks;
// While this is non-zero, menu_slow_tick stops counting, so the operator menu stays open.
std::uint8_t report_printing;
MenuPageState menu_state;

namespace {

constexpr std::uint16_t kOperatorMenuTimeout = 125;  // five seconds without a key
// The start-up check accepts no '@' in the company name, so the editor does not offer it.
constexpr char kCompanySet[] = " &-/0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kProductSet[] = " -/0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

void standby_register_write(void) { reg32_write(__IPSBAR, REG_CONTROL, 0x03000000); }

// The cast turns a negative char into a large number, so -1 becomes 255 and one comparison rejects
// both ends of the range.
bool valid_group(char g) { return static_cast<std::uint8_t>(g) < MENU_GROUPS; }

// The characters that '#' stands for on a page: the port, relay or band number, the band
// letter, or the two digits of a product.
void instance_text(char group, bool tail, std::uint8_t instance, char out[3]) {
    // Groups 7 to 18 take their number from the group and ignore the instance: group 7 gives "01"
    // and group 18 gives "12".
    if (group >= 7 && group <= 18) {
        out[0] = static_cast<char>('0' + (group - 6) / 10);
        out[1] = static_cast<char>('0' + (group - 6) % 10);
        out[2] = 0;
        return;
    }
    // In group 5 the repeated pages count in letters, instance 2 giving 'b', while its tail pages
    // use a digit like the other groups. A single digit is all that fits here, so instances must
    // stay below 10.
    out[0] = static_cast<char>(group == 5 && !tail ? 'a' + instance - 1 : '0' + instance);
    out[1] = 0;
}

// Copies a template into a line buffer of `width` characters, spaces after its end.
void put_template(char* buffer, int width, const char* text, const char* inst) {
    // The terminator goes to buffer[width], so the buffer needs width + 1 bytes. A null template
    // leaves a blank line.
    std::memset(buffer, ' ', static_cast<std::size_t>(width));
    buffer[width] = 0;
    if (text == nullptr) return;
    int k = 0;
    const int inst_len = static_cast<int>(std::strlen(inst));
    for (int i = 0; i < width && text[i] != 0; ++i) {
        char c = text[i];
        if (c == '#' && inst_len > 0) {
            // Successive '#' marks take successive characters and then start again: with "12",
            // "##" becomes "12", while a one-character text repeats at each mark.
            c = inst[k % inst_len];
            ++k;
        }
        buffer[i] = c;
    }
}

char* cursor_buffer(void) { return menu_state.cursor_line == 2 ? vram2 : vram1; }

void show_cursor(void) {
    if (menu_state.cursor_hidden) {
        lcd_cursor_off();
        return;
    }
    lcd_cursor_move(menu_state.cursor_line, static_cast<std::uint8_t>(menu_cursor));
    lcd_cursor_on();
}

void compose_line5(MenuLine5 kind, bool several_columns) {
    const char* text = "MENU            OK      ";
    switch (kind) {
        case L5_MENU: text = "MENU                    "; break;
        case L5_NEXT_OK: text = "NEXT            OK      "; break;
        case L5_NEXT: text = "NEXT                    "; break;
        case L5_FAST: text = "MENU            OK  FAST"; break;
        case L5_BLANK: text = "                        "; break;
        default: break;
    }
    lcd_put_text(5, text);
    // The arrow codes go in after the text is placed, and only on kinds that offer OK. They rely
    // on the glyphs loaded by menu_enter.
    if (kind == L5_MENU_OK || kind == L5_NEXT_OK || kind == L5_FAST) {
        vram5[11] = 1;  // the up arrow over UP
        vram5[12] = 2;
        if (several_columns) {
            vram5[6] = 3;  // the right arrow over RIGHT
            vram5[7] = 4;
        }
    }
}

void show_all_lines(void) {
    for (std::uint8_t n = 1; n <= 5; ++n) lcd_show_line(n);
}

// ---- navigation ----

char next_title(char g) {
    // Where HOME goes from a title that was not opened. From 6 it passes over the product groups,
    // which are reached by answering Y there; with lpg_flag 'Y' group 6 is passed over too.
    switch (g) {
        case 5: return lpg_flag == 'Y' ? MENU_RELAYS : 6;
        case 6: return MENU_RELAYS;
        case 18: return 0;
        case MENU_RELAYS: return 0;
        default: return (g >= 0 && g < 18) ? static_cast<char>(g + 1) : 0;
    }
}

// Where HOME goes after a group's last page. It differs from next_title: 18 leads to 1 instead of
// 0, and 5 with lpg_flag 'Y' leads to 0 instead of the relays.
char after_content(char g) {
    switch (g) {
        case 5: return lpg_flag == 'Y' ? 0 : 6;
        case 18: return 1;
        case MENU_RELAYS: return 0;
        default: return (g >= 0 && g < 18) ? static_cast<char>(g + 1) : 0;
    }
}

// A page without a row counts as skipped, so walks pass over it.
bool row_skipped(char g, std::uint8_t page) {
    std::uint8_t inst = 0;
    const MenuPage* row = menu_row(g, static_cast<char>(page), &inst);
    return row == nullptr || (row->skip != nullptr && row->skip());
}

// The page HOME lands on when it arrives at `page` (above the group's last page: leave).
std::uint8_t arrive_at(char g, std::uint8_t page) {
    const MenuGroup& grp = menu_groups[static_cast<std::uint8_t>(g)];
    if (g == MENU_OPERATOR) {
        // Pages 1..8 wrap round; page 4 is never passed, so the walk ends.
        for (int n = 0; n < grp.pages; ++n) {
            if (page > grp.pages) page = 1;
            if (!row_skipped(g, page)) return page;
            ++page;
        }
        return 4;
    }
    // A group's own arrive function replaces the skip test entirely. Otherwise the result can be
    // one past the last page, which menu_home reads as leaving the group.
    if (grp.arrive != nullptr) return grp.arrive(page);
    while (page <= grp.pages && row_skipped(g, page)) ++page;
    return page;
}

// Unsaved edits are dropped here, because menu_show fills the buffers afresh. The product prompt
// ignores HOME.
void menu_home(void) {
    const char g = menu_group;
    if (g == MENU_PRODUCT_PROMPT) return;
    if (menu_page == 0) {
        menu_show(next_title(g), 0);
        return;
    }
    const std::uint8_t next = arrive_at(g, static_cast<std::uint8_t>(menu_page + 1));
    if (next > menu_groups[static_cast<std::uint8_t>(g)].pages) {
        menu_show(after_content(g), 0);
    } else {
        menu_show(g, static_cast<char>(next));
    }
}

void menu_right(void) {
    const MenuColumns* c = menu_state.columns;
    if (menu_page == 0 || menu_state.view_only || c == nullptr || c->count < 2) return;
    int i = 0;
    while (i < c->count && c->column[i] != menu_cursor) ++i;
    // Wraps from the last column to the first. A cursor that is not in the list ends the search at
    // count, so it also goes to the first column.
    i = i + 1 >= c->count ? 0 : i + 1;
    menu_cursor = c->column[i];
    show_cursor();
}

// ---- editors ----

void text_step(const char* set) {
    char* buffer = cursor_buffer();
    char& c = buffer[menu_cursor];
    // strchr would match the set's terminator for a zero character, hence the test before the
    // search.
    const char* at = c != 0 ? std::strchr(set, c) : nullptr;
    // The last character, or one that is not in the set, steps to the set's first, a space: '9'
    // goes to 'A', 'Z' to a space.
    c = (at == nullptr || at[1] == 0) ? set[0] : at[1];
}

void redraw_value(void) {
    lcd_show_line(menu_state.cursor_line);
    show_cursor();
}

void menu_up(void) {
    if (menu_page == 0) {
        // The answer is kept only in the title's text; menu_ok reads it back from the same column.
        const std::uint8_t col = menu_groups[static_cast<std::uint8_t>(menu_group)].answer_column;
        vram1[col] = vram1[col] == 'Y' ? 'N' : 'Y';
        redraw_value();
        return;
    }
    const MenuPage* row = menu_state.row;
    if (row == nullptr || menu_state.view_only) return;
    char* buffer = cursor_buffer();
    switch (row->edit) {
        case EDIT_YESNO: buffer[7] = buffer[7] == 'Y' ? 'N' : 'Y'; break;
        case EDIT_DIGITS: {
            char& d = buffer[menu_cursor];
            // '9' and anything that is not a digit become '0', so a blank position turns into a
            // digit on the first press.
            d = (d >= '0' && d < '9') ? static_cast<char>(d + 1) : '0';
            break;
        }
        case EDIT_TEXT_COMPANY: text_step(kCompanySet); break;
        case EDIT_TEXT_PRODUCT: text_step(kProductSet); break;
        default: break;
    }
    // The hook runs between the edit and the redraw, so it sees the new character and its own
    // changes to that line are shown as well.
    if (row->up != nullptr) row->up();
    redraw_value();
}

void saved_confirmation(void) {
    lcd_cursor_off();
    for (std::uint8_t n = 2; n <= 4; ++n) lcd_clear_line(n);
    meter_message_hold("saved         ", 25);
}

void menu_ok(void) {
    // Group and page are taken before any hook runs, so the result is applied to the page on which
    // OK was pressed.
    const char g = menu_group;
    const char p = menu_page;
    if (p == 0) {
        const std::uint8_t col = menu_groups[static_cast<std::uint8_t>(g)].answer_column;
        if (vram1[col] != 'Y') return;
        if (g == 6) {
            menu_show(7, 0);  // the products database opens at product 1
        } else {
            // Page 1 opens directly, without arrive_at, so its skip function is not asked.
            menu_show(g, 1);
        }
        return;
    }
    const MenuPage* row = menu_state.row;
    if (row == nullptr || menu_state.view_only) return;
    MenuResult result = MENU_NOTHING;
    // A commit function takes over the whole save; field and after are used only when there is
    // none.
    if (row->commit != nullptr) {
        result = row->commit();
    } else if (row->field != nullptr) {
        std::memcpy(row->field, vram1 + row->at, row->width);
        if (row->after != nullptr) row->after();
        result = MENU_SAVED;
    }
    switch (result) {
        case MENU_SAVED:
            saved_confirmation();
            menu_show(g, p);
            break;
        case MENU_REDRAW: menu_show(g, p); break;
        // If p + 1 lies past the group's pages, menu_show falls back to the group's title.
        case MENU_NEXT: menu_show(g, static_cast<char>(p + 1)); break;
        default: break;
    }
}

}  // namespace

// ---- pages ----

const MenuPage* menu_row(char group, char page, std::uint8_t* instance) {
    // On a null return *instance is left untouched, so callers set it beforehand.
    if (!valid_group(group) || page <= 0) return nullptr;
    const MenuGroup& grp = menu_groups[static_cast<std::uint8_t>(group)];
    if (grp.rows == nullptr || grp.period == 0) return nullptr;
    const int p = page;
    // The first period rows repeat for each instance, then one further row serves all tail pages.
    // With period 3, instances 2 and tail 2, page 5 is row 1 of instance 2, pages 7 and 8 are both
    // row 3 with instances 1 and 2, and page 9 has no row.
    const int periodic = grp.period * grp.instances;
    if (p <= periodic) {
        *instance = static_cast<std::uint8_t>((p - 1) / grp.period + 1);
        if (group >= 7 && group <= 18) *instance = static_cast<std::uint8_t>(group - 6);
        return &grp.rows[(p - 1) % grp.period];
    }
    if (p <= periodic + grp.tail) {
        *instance = static_cast<std::uint8_t>(p - periodic);
        return &grp.rows[grp.period];
    }
    return nullptr;
}

void menu_put(std::uint8_t column, const char* text) { menu_put_n(column, text, static_cast<int>(std::strlen(text))); }

void menu_put_n(std::uint8_t column, const char* text, int n) {
    for (int i = 0; i < n && column + i < LCD_LINE1_CHARS; ++i) {
        const char c = text[i];
        vram1[column + i] = (c >= ' ' && c <= '~') ? c : ' ';
    }
}

// The one place where a page is set up. An invalid group becomes group 0, which lets the key
// handlers index menu_groups by menu_group without a check.
void menu_show(char group, char page) {
    if (!valid_group(group)) group = 0;
    menu_group = group;
    menu_page = page;
    const MenuGroup& grp = menu_groups[static_cast<std::uint8_t>(group)];
    std::uint8_t inst = 0;
    const MenuPage* row = page > 0 ? menu_row(group, page, &inst) : nullptr;
    if (page > 0 && row == nullptr) {
        // Not a page of this group: its title instead.
        menu_page = page = 0;
    }
    char text[3];
    const bool tail = row != nullptr && page > grp.period * grp.instances;
    instance_text(group, tail, inst, text);
    char* const lines[4] = {vram1, vram2, vram3, vram4};

    // The state is reset before the draw hooks run, so they can read the row and instance and
    // override the defaults; resetting later would lose their changes.
    menu_state = MenuPageState{row, inst, nullptr, false, false, 1, L5_MENU_OK};
    if (page == 0) {
        put_template(vram1, LCD_LINE1_CHARS, grp.title, text);
        // Each title starts at 'N', so OK does nothing until UP has changed the answer.
        vram1[grp.answer_column] = 'N';
        for (int n = 0; n < 3; ++n) put_template(lines[n + 1], LCD_LINE_CHARS, grp.title_lines[n], text);
        if (grp.title_draw != nullptr) grp.title_draw();
        menu_cursor = grp.answer_column;
    } else {
        menu_state.columns = row->columns;
        menu_state.view_only = row->edit == EDIT_VIEW;
        menu_state.cursor_hidden = row->edit == EDIT_VIEW;
        menu_state.line5 = row->line5;
        put_template(vram1, LCD_LINE1_CHARS, row->prompt, text);
        for (int n = 0; n < 3; ++n) put_template(lines[n + 1], LCD_LINE_CHARS, row->lines[n], text);
        if (row->field != nullptr) menu_put_n(row->at, row->field, row->width);
        // Anything but 'Y' is shown as 'N', and that is what a plain field save then stores.
        if (row->field != nullptr && row->edit == EDIT_YESNO) vram1[row->at] = *row->field == 'Y' ? 'Y' : 'N';
        if (row->draw != nullptr) row->draw();
        // Checked again because draw may have made the page view-only.
        if (menu_state.view_only) menu_state.cursor_hidden = true;
        if (row->edit == EDIT_YESNO) {
            // Has to match the column that menu_up toggles for Y/N pages.
            menu_cursor = 7;
        } else if (menu_state.columns != nullptr && menu_state.columns->count > 0) {
            menu_cursor = menu_state.columns->column[0];
        } else {
            menu_cursor = 0;
        }
    }
    const bool several = !menu_state.view_only && menu_state.columns != nullptr && menu_state.columns->count > 1;
    compose_line5(menu_state.line5, several);
    show_all_lines();
    show_cursor();
}

// ---- entries from the meter's keys ----

void menu_enter(void) {
    data_err = 0;
    data_err_mtr_store = 0;
    opermode = OPERMODE_CONFIG;
    lcd_load_menu_glyphs();
    for (std::uint8_t n = 1; n <= 4; ++n) lcd_clear_line(n);
    compose_line5(L5_MENU_OK, false);
    lcd_show_line(5);
    menu_group = 0;
    menu_page = 0;
    menu_idle_ticks = 0;
    false_start = 0;
    reverse_pulses = 12;
    fleet_ref_on = 0;
    batch_start = 0;
    batch_int = 0;
    batch_stage = 0;
    start_stop_status = 'c';
    solenoid_active_fleet_ref = 0;
    solenoid_operate = 'N';
    remote_solenoid_flag = 'N';
    menu_show(0, 0);
}

// Leaves opermode alone; the time-out in menu_slow_tick counts only while it is OPERMODE_CONFIG.
void menu_open_operator(void) {
    menu_idle_ticks = 0;
    menu_group = MENU_OPERATOR;
    menu_show(MENU_OPERATOR, static_cast<char>(arrive_at(MENU_OPERATOR, 1)));
}

// Opens page 1 without a title. HOME is ignored there, but CAL still leaves through menu_exit.
void menu_open_product_prompt(void) {
    menu_idle_ticks = 0;
    menu_show(MENU_PRODUCT_PROMPT, 1);
}

void menu_keys(std::uint8_t code) {
    // Any key restarts the time-out, even one that does nothing.
    menu_idle_ticks = 0;
    switch (code) {
        case KEY_HOME: menu_home(); break;
        case KEY_RIGHT: menu_right(); break;
        case KEY_UP: menu_up(); break;
        case KEY_OK: menu_ok(); break;
        case KEY_CAL:
            // The operator menu does not take this full exit.
            if (menu_group != MENU_OPERATOR) menu_exit();
            break;
        default: break;  // RESET does nothing in the menu
    }
}

void menu_fast_action(void) {
    if (opermode != OPERMODE_CONFIG || menu_page == 0) return;
    menu_idle_ticks = 0;
    const MenuPage* row = menu_state.row;
    if (row == nullptr || menu_state.line5 != L5_FAST) return;
    if (row->edit == EDIT_TEXT_COMPANY) {
        text_step(kCompanySet);
    } else if (row->edit == EDIT_TEXT_PRODUCT) {
        text_step(kProductSet);
    } else {
        return;
    }
    if (row->up != nullptr) row->up();
    redraw_value();
}

// The full exit: values that depend on the setup are worked out and checked again before the meter
// returns to standby. opermode changes only after those checks, and the ports are set up after
// that.
void menu_exit(void) {
    temperature_sample_64();
    select_kf_band();
    select_addends();

    menu_group = 0;
    menu_page = 0;
    lcd_load_main_glyphs();
    lcd_cursor_off();
    lcd_put_text(1, "exit          ");
    lcd_put_text(2, "please wait...          ");
    for (std::uint8_t n = 1; n <= 2; ++n) lcd_show_line(n);
    for (std::uint8_t n = 3; n <= 5; ++n) lcd_clear_line(n);
    for (int i = 0; i < 6; ++i) Delay_Loop(0xFFFF);

    product_change_allowed = 1;
    product_confirmed = 0;
    product_prompt_pending = 1;
    product_chosen = 0;
    product_number_stored = 0;

    // Must come before the product selection below, which depends on lpg_flag: an unreadable flag
    // becomes 'Y', so no product is selected.
    if (lpg_flag != 'Y' && lpg_flag != 'N') {
        lpg_flag = 'Y';
        data_err = 7;
    }
    mtr_recheck_densities();
    derive_temp_compens();
    check_kfactors();
    check_products();
    breakpoints_upkeep();
    if (!product_table_empty() && lpg_flag == 'N') select_product();

    for (std::uint8_t n = 1; n <= 5; ++n) lcd_clear_line(n);
    reverse_pulses = 0;
    standby_register_write();
    opermode = OPERMODE_STANDBY;

    com_ports_setup();
    modbus_start();

    data_err = 0;
    data_err_mtr_store = 0;
    dual_idle_count = 0;
    pulser_fault_count = 0;
    pulser_invalid_count = 0;
}

void menu_slow_tick(void) {
    if (opermode != OPERMODE_CONFIG || menu_group != MENU_OPERATOR || report_printing) return;
    // The count is raised first, so the 125th call without a key closes the menu; five seconds for
    // 125 calls means one call every 40 ms. Unlike menu_exit, this way out repeats no checks and
    // does not restart the ports.
    if (++menu_idle_ticks < kOperatorMenuTimeout) return;
    // The operator menu closes by itself.
    standby_register_write();
    opermode = OPERMODE_STANDBY;
    menu_idle_ticks = 0;
    menu_group = 0;
    menu_page = 0;
    menu_cursor = 0;
    lcd_load_main_glyphs();
    lcd_cursor_off();
    for (std::uint8_t n = 1; n <= 5; ++n) lcd_clear_line(n);
    reverse_pulses = 0;
    dual_idle_count = 0;
    pulser_fault_count = 0;
    pulser_invalid_count = 0;
}

// A short way out that also skips the checks and port setup of menu_exit. It clears
// product_prompt_pending, where menu_exit sets it.
void menu_leave_to_standby(void) {
    menu_group = 0;
    menu_page = 0;
    opermode = OPERMODE_STANDBY;
    product_prompt_pending = 0;
    lcd_load_main_glyphs();
    lcd_cursor_off();
    lcd_clear_line(5);
    meter_message_hold("saved         ", 25);
    lcd_clear_line(1);
}
