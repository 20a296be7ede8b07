// The dipping menus' engine: entering and leaving the setup menu, the quick menu's opening
// and its group order, drawing a page from its row, the keys in configuration mode, the
// editing rules, HOME's walk through the groups and the meter's clock, relay and batch
// pages shown inside the dipping menu.
#include "keypad_dip.h"

#include <cstring>

#include "communication_dip.h"
#include "communication_remote.h"
#include "keypad.h"
#include "keypad_menu.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "delivery.h"
#include "tankscope.h"
#include "tankscope_standins.h"

// Runs the dipping menus as a table-driven state machine: menu_group and menu_page select a
// catalogue row, menu_draw paints it, and dip_menu_keys turns a key into an edit of the line
// buffers, a cursor move or a jump to another page. Where HOME leads comes from special cases, a
// jump table or simply the next page number. Groups borrowed from the meter swap the shared
// position for the length of one call and have their pages drawn by the meter's engine. The
// configuration mode must be set before the first draw, because menu_draw does nothing in another
// mode.
char menu_cursor_line = 2;
std::uint16_t table_step;
std::uint8_t table_step_valid;
std::uint8_t table_adding;
std::uint16_t cal_step;
std::uint8_t temp_step;
std::uint8_t cal_entry_open;
char sensor_id_choice = ' ';
std::uint8_t dip_deferred_key;
std::uint8_t dip_page_reads_keys;

void dip_product_selection_right(void);

namespace {

constexpr char kCompanySet[] = " &-/0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kNameSet[] = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// ---- the meter's pages inside the dipping menu ----
// A dipping page that is a page of the meter catalogue: (group, page) there.
struct MeterPage {
    char group, page;
    char meter_group, meter_page;
};
constexpr char kMeterClock = 2;
constexpr char kMeterBatch = 3;
constexpr char kMeterManagement = 1;
constexpr char kRemoteBatchPage = 14;   // "RemBAT?" of the management group
// Page numbers differ between the two sides: dipping page 23/2 is batch page 7. Batch page 1
// appears twice, for 23/1 and 15/0, so the way back in as_meter_page must compare the dipping
// group as well.
constexpr MeterPage kMeterPages[] = {
    {4, 0, kMeterClock, 0}, {4, 1, kMeterClock, 1}, {4, 2, kMeterClock, 2}, {4, 3, kMeterClock, 3},
    {21, 0, MENU_RELAYS, 0}, {21, 1, MENU_RELAYS, 1}, {21, 2, MENU_RELAYS, 2}, {21, 3, MENU_RELAYS, 3},
    {21, 4, MENU_RELAYS, 4},
    {23, 0, kMeterBatch, 0}, {23, 1, kMeterBatch, 1}, {23, 2, kMeterBatch, 7}, {23, 3, kMeterBatch, 8},
    {23, 4, kMeterManagement, kRemoteBatchPage},
    {15, 0, kMeterBatch, 1},   // the quick menu's preset volume
};

const MeterPage* meter_page_of(char g, char p) {
    for (const MeterPage& m : kMeterPages) {
        if (m.group == g && m.page == p) return &m;
    }
    return nullptr;
}

// Has to name the same groups as kMeterPages. Drawing and key handling choose the meter's path by
// it, and a group listed here without a row there would draw nothing.
bool meter_group(char g) { return g == 4 || g == 21 || g == 23 || g == 15; }

// Runs a meter-engine step on the meter's own position, then takes the dipping position
// back (following the meter's own page change inside the group).
template <typename F>
void as_meter_page(F step) {
    // The dipping group is kept here because the step runs with menu_group and menu_page
    // overwritten.
    const char g = menu_group;
    const MeterPage* m = meter_page_of(g, menu_page);
    if (m == nullptr) return;
    menu_group = m->meter_group;
    menu_page = m->meter_page;
    step(*m);
    // If the step ends on a meter page that has no row in this group, the position falls back to
    // page 0 of the group.
    char p = 0;
    for (const MeterPage& k : kMeterPages) {
        if (k.group == g && k.meter_group == menu_group && k.meter_page == menu_page) p = k.page;
    }
    menu_group = g;
    menu_page = p;
}

// The batch group's overshoot page shows and stores the dipping overshoot (the meter's
// own stays as it is).
void dip_overshoot_draw(void) {
    // The three digits go to columns 4, 5 and 7; column 6 keeps what the meter page put there. A
    // stored character that is no digit shows as '0', so the arithmetic in dip_overshoot_store
    // starts from digits.
    for (int k = 0; k < 3; ++k) {
        const char c = over_sht_dip[k];
        vram1[k < 2 ? 4 + k : 7] = c >= '0' && c <= '9' ? c : '0';
    }
    lcd_show_line(1);
    lcd_cursor_move(1, static_cast<std::uint8_t>(menu_cursor));
}

// The batch group's overshoot page stores the dipping overshoot.
void dip_overshoot_store(void) {
    over_sht_dip[0] = vram1[4];
    over_sht_dip[1] = vram1[5];
    over_sht_dip[2] = vram1[7];
    over_sht_dip[3] = 0;
    // Digits 1, 2 and 5 in columns 4, 5 and 7 give 125. Text and number are both set before
    // dip_saved, whose redraw copies over_sht_dip back onto the page.
    dip_overshoot = static_cast<std::uint16_t>(100 * (vram1[4] - '0') + 10 * (vram1[5] - '0') + (vram1[7] - '0'));
    dip_saved();
}

// ---- line 5 ----

void glyph_pair(int col, char first) {
    vram5[col] = first;
    vram5[col + 1] = static_cast<char>(first + 1);
}

// Each template is copied first and the glyph pairs are laid over it, since the copy overwrites
// their columns. The copies are exactly 24 characters without a terminator, which is added once at
// the end.
void compose_line5(const DipPage& page) {
    const bool several = page.npos > 1;
    switch (page.line5) {
        case F5_MENU_OK:
            std::memcpy(vram5, "MENU            OK      ", 24);
            glyph_pair(11, 1);
            // The second symbol appears only with two or more positions, matching dip_right, which
            // ignores RIGHT below two.
            if (several) glyph_pair(6, 3);
            break;
        case F5_GATE:
            std::memcpy(vram5, "                OK      ", 24);
            glyph_pair(11, 1);
            break;
        case F5_FIELDS:
            std::memcpy(vram5, "MENU C+         OK      ", 24);
            glyph_pair(7, 3);
            glyph_pair(11, 1);
            break;
        case F5_VIEW: std::memcpy(vram5, "MENU                    ", 24); break;
        case F5_LV_VIEW:
            std::memcpy(vram5, "MENU C+NXT        C+->->", 24);
            glyph_pair(20, 3);
            glyph_pair(22, 3);
            break;
        case F5_LV_EDIT:
            std::memcpy(vram5, "C+EXIT C+-> || OK C+->->", 24);
            glyph_pair(9, 3);
            glyph_pair(12, 1);
            glyph_pair(20, 3);
            glyph_pair(22, 3);
            break;
        case F5_T_VIEW: std::memcpy(vram5, "MENU C+NXT              ", 24); break;
        case F5_T_EDIT:
            std::memcpy(vram5, "C+EXIT C+-> ||  OK      ", 24);
            glyph_pair(9, 3);
            glyph_pair(12, 1);
            break;
        case F5_PRODUCTS:
            std::memcpy(vram5, "C+MENU C+-> C+|| OK  || ", 24);
            glyph_pair(9, 3);
            glyph_pair(14, 1);
            glyph_pair(21, 1);
            break;
        case F5_OWN: return;
    }
    vram5[24] = 0;
}

// ---- editing ----

const DipPage* current_page(void) { return dip_page(menu_group, menu_page); }

// Gives -1 when the cursor stands on no editable position, which includes every page with npos 0.
int position_index(const DipPage& page) {
    for (int k = 0; k < page.npos; ++k) {
        if (page.pos[k].line == menu_cursor_line && page.pos[k].col == menu_cursor) return k;
    }
    return -1;
}

// Moves to the next character of the set and wraps from the last to the first: 'Z' becomes a
// space. A character outside the set also restarts at the first. Zero is excluded beforehand
// because strchr would find the set's terminator.
void step_in_set(char& c, const char* set) {
    const char* at = c != 0 ? std::strchr(set, c) : nullptr;
    c = (at == nullptr || at[1] == 0) ? set[0] : at[1];
}

void apply_rule(DipRule rule, char* line, int col) {
    char& c = line[col];
    switch (rule) {
        case R_YN1: c = c == 'Y' ? 'N' : 'Y'; break;
        // Three columns are rewritten at once, and the blank in "NO " wipes the S of "YES".
        case R_YN3: std::memcpy(line + col, c == 'Y' ? "NO " : "YES", 3); break;
        case R_DIGIT: c = (c >= '0' && c < '9') ? static_cast<char>(c + 1) : '0'; break;
        case R_SIGN: c = c == '+' ? '-' : '+'; break;
        // The upper end follows the configured count: with four compartments '4' goes back to '1',
        // as does a character out of range.
        case R_COMPART: c = (c >= '1' && c < '0' + dip_compart_count()) ? static_cast<char>(c + 1) : '1'; break;
        case R_SENSOR: c = c == ' ' ? '1' : (c >= '1' && c < '6') ? static_cast<char>(c + 1) : ' '; break;
        case R_COMPANY: step_in_set(c, kCompanySet); break;
        case R_NAME: step_in_set(c, kNameSet); break;
        case R_CUSTOM: break;
    }
}

void show_cursor(void) {
    lcd_cursor_move(static_cast<std::uint8_t>(menu_cursor_line), static_cast<std::uint8_t>(menu_cursor));
    lcd_cursor_on();
}

// The rule changes the character in the line buffer first, then the page's own up sees the new
// value and may correct it. Only the cursor's line is shown afterwards, so an up that changes
// other lines must show those itself.
void dip_up(const DipPage& page) {
    const int k = position_index(page);
    // A page with positions ignores UP when the cursor is off all of them; a page without a
    // position list still gets its up called.
    if (k < 0 && page.pos != nullptr) return;
    if (k >= 0 && page.pos[k].rule != R_CUSTOM) apply_rule(page.pos[k].rule, dip_buffer(static_cast<std::uint8_t>(menu_cursor_line)), page.pos[k].col);
    const char g = menu_group;
    const char p = menu_page;
    if (page.up != nullptr) page.up();
    if (menu_group != g || menu_page != p) return;  // the step drew another page
    lcd_show_line(static_cast<std::uint8_t>(menu_cursor_line));
    if ((page.flags & DF_CURSOR_OFF) == 0) show_cursor();
}

void dip_right(const DipPage& page) {
    if ((page.flags & DF_NO_RIGHT) || page.npos < 2) return;
    // On a table editor RIGHT is refused when there is neither a valid row nor one being added.
    if ((page.flags & DF_END_ROW) && table_adding == 0 && table_step_valid == 0) return;
    int k = position_index(page);
    // Wraps from the last position to the first. A cursor on no position has index -1 and so also
    // lands on the first.
    k = (k + 1) % page.npos;
    dip_cursor_at(page.pos[k].line, page.pos[k].col);
}

// ---- HOME ----

bool temp_group_offered(void) { return temp_conversion_enbl != 'N'; }
bool wetleg_group_offered(void) { return wetlegs_read_enbl != 'N'; }

// Gate order: 1 2 3 4 5 (7) (8) 21 23 9.
char next_group(char g) {
    switch (g) {
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        case 4: return 5;
        // With temperature conversion off and wet legs on, group 5 leads straight to 8; with both
        // off, to 21.
        case 5: return temp_group_offered() ? 7 : wetleg_group_offered() ? 8 : 21;
        case 7: return wetleg_group_offered() ? 8 : 21;
        case 8: return 21;
        case 21: return 23;
        default: return 9;
    }
}

// Groups 7 and 8 end in the next offered group of the two, else at the exit gate.
char after_temp_group(void) { return wetleg_group_offered() ? 8 : 9; }

// The -1 in to_group needs a signed char, because setup_home tests for a value below zero.
struct HomeJump {
    char group, from;
    char to_group, to_page;   // to_group -1: the page of the same group
};
// HOME's exceptions to "the next page"; the special arrivals are in home_special.
constexpr HomeJump kHomeJumps[] = {
    {1, 4, -1, 6}, {1, 6, -1, 9}, {1, 9, -1, 3}, {1, 12, 2, 0},
    {2, 6, -1, 9}, {2, 9, -1, 15}, {2, 15, 3, 0},
    {3, 1, 5, 0}, {3, 2, -1, 4}, {3, 4, -1, 6}, {3, 6, -1, 9}, {3, 9, -1, 11}, {3, 11, -1, 13},
    {3, 13, -1, 18}, {3, 14, -1, 18}, {3, 15, -1, 18}, {3, 18, -1, 1},
    {5, 1, -1, 3}, {5, 2, -1, 3}, {5, 5, -1, 3}, {5, 7, 9, 0},
    {7, 1, -1, 3}, {7, 3, -1, 12}, {7, 4, -1, 6}, {7, 6, -1, 8}, {7, 8, -1, 10}, {7, 10, -1, 12},
    {8, 1, -1, 3}, {8, 4, -1, 6},
};

// Handles arrivals that need more than a new position, such as a sensor read, a reset of the
// compartment or a target that depends on settings. Returns true when it has drawn the page, and
// setup_home must then stop.
bool home_special(char g, char p) {
    if (g == 1 && (p == 2 || p == 3)) {
        // Both reads below ask for compartment 1, so compart_num is set to match before page 11 is
        // drawn. The wait text stays up while they run.
        compart_num = '1';
        menu_group = 1;
        menu_page = 11;
        lcd_cursor_off();
        dip_line(2, "please wait...          ");
        read_diel_class(1);
        read_probe_max(1);
        menu_draw();
        return true;
    }
    if (g == 2 && p == 4) {
        compart_num = '1';
        dip_show(2, 5);
        return true;
    }
    if (g == 5 && p == 3) {
        // The temperature group follows the diagnostics whenever it is offered.
        dip_show(temp_group_offered() ? 7 : 9, 0);
        return true;
    }
    if (g == 5 && p == 6) {
        // compart_index counts from 0 and the reader's number from 1, hence the + 1. The read
        // comes before the page that follows it is drawn.
        read_digital_params(static_cast<std::uint8_t>(compart_index(static_cast<char>(compart_num)) + 1));
        dip_show(5, 7);
        return true;
    }
    if (g == 7 && (p == 13 || p == 14)) {
        dip_show(after_temp_group(), 0);
        return true;
    }
    if (g == 8 && (p == 3 || p == 6)) {
        compart_num = '1';
        dip_show(9, 0);
        return true;
    }
    return false;
}

// The order of the tests matters: page 0 is a group's gate, where HOME skips the whole group, and
// that has to be settled before any walk through its pages.
void setup_home(void) {
    const char g = menu_group;
    const char p = menu_page;
    const DipPage* page = current_page();
    if (g == 0 || g == 9) return;
    if (page != nullptr && (page->flags & DF_NO_HOME)) return;
    if (g == 1 || g == 3) table_adding = 0;
    if (p == 0) {
        dip_show(next_group(g), 0);
        return;
    }
    // Walks the borrowed pages as long as kMeterPages has a next one: 21/3 leads to 21/4, and 21/4
    // to the gate of group 23.
    if (meter_group(g)) {
        if (meter_page_of(g, static_cast<char>(p + 1)) != nullptr) {
            dip_show(g, static_cast<char>(p + 1));
        } else {
            dip_show(next_group(g), 0);
        }
        return;
    }
    if (home_special(g, p)) return;
    for (const HomeJump& j : kHomeJumps) {
        if (j.group == g && j.from == p) {
            dip_show(j.to_group < 0 ? g : j.to_group, j.to_page);
            return;
        }
    }
    // With no jump and no following page in the catalogue, HOME leaves the page as it is.
    if (dip_page(g, static_cast<char>(p + 1)) != nullptr) dip_show(g, static_cast<char>(p + 1));
}

// ---- the quick menu ----

bool adjustment_offered(void) {
    return volume_adj_enbl == 'Y' && volume_adj[compart_index(static_cast<char>(compart_num))] == 0.0;
}

char quick_first_group(void) {
    if (temp_conversion_enbl != 'N') return 10;
    return adjustment_offered() ? 12 : 13;
}

// Goes round in a ring: after the last offered group it returns to quick_first_group. With wet
// legs off and front_bat at 'Y', 13 leads to 15, and 15 back to the start.
char quick_next_group(char g) {
    switch (g) {
        case 10: return 11;
        case 11: return adjustment_offered() ? 12 : 13;
        case 12: return 13;
        case 13:
            if (wetlegs_read_enbl == 'Y') return 14;
            if (front_bat == 'Y') return 15;
            return quick_first_group();
        case 14: return front_bat == 'Y' ? 15 : quick_first_group();
        default: return quick_first_group();
    }
}

void five_readings(std::uint8_t line) {
    for (int k = 0; k < 5; ++k) {
        dip_line(line, "please wait...          ");
        read_compartment(static_cast<char>(compart_num), 1);
    }
}

void quick_arrive(char g) {
    menu_group = g;
    menu_page = 0;
    switch (g) {
        case 10:
            lcd_clear_line(1);
            lcd_clear_line(3);
            lcd_clear_line(4);
            std::memcpy(vram2, "     SELECT PRODUCT     ", 24);
            product_choice = product_name_comp[compart_index(static_cast<char>(compart_num))];
            break;
        case 12:
            lcd_cursor_off();
            lcd_clear_line(1);
            lcd_clear_line(4);
            dip_line(2, "   VOLUME ADJUSTMENT    ");
            five_readings(3);
            std::memcpy(vram2, "   VOLUME ADJUSTMENT    ", 24);
            break;
        case 13:
            lcd_cursor_off();
            for (std::uint8_t l : {1, 3, 4, 5}) lcd_clear_line(l);
            dip_line(2, "READING TEMP/LEVEL....  ");
            read_sensor_serial(static_cast<std::uint8_t>(compart_index(static_cast<char>(compart_num)) + 1));
            break;
        case 14: lcd_cursor_off(); break;
        default: break;
    }
    lcd_show_line(2);
    wait_ticks(50);
    menu_draw();
}

void quick_home(void) {
    // Set before quick_next_group is asked, because adjustment_offered looks up the compartment
    // through compart_num.
    compart_num = static_cast<std::uint8_t>(compart_shown);
    menu_idle_ticks = 0;
    number_transactions = 1;
    quick_arrive(quick_next_group(menu_group));
}

// ---- CAL combinations ----

bool calok_allowed(void) {
    const char g = menu_group;
    const char p = menu_page;
    if (g == 0 || g == 9) return false;
    if ((g == 1 || g == 3) && (p == 7 || p == 8)) return false;
    if (g == 10 && p == 0) return false;
    if (quick_menu == 1 && (g == 12 || g == 13 || g == 15)) return false;
    const DipPage* page = current_page();
    return page == nullptr || (page->flags & DF_NO_CALOK) == 0;
}

bool table_page(void) {
    return (menu_group == 1 && (menu_page == 5 || menu_page == 7)) ||
           (menu_group == 3 && (menu_page == 5 || menu_page == 7));
}

void cal_right(void) {
    if (table_page()) {
        dip_table_next_step();
    } else if (menu_group == 2 && menu_page == 5) {
        // Next field: compartment, L2, L3, SFL, L4, L5, L6.
        static const DipPos kFields[] = {{2, 2, R_COMPART}, {2, 7, R_DIGIT},  {2, 18, R_DIGIT}, {3, 7, R_DIGIT},
                                         {3, 18, R_DIGIT}, {4, 7, R_DIGIT}, {4, 18, R_DIGIT}};
        int at = 0;
        for (int k = 0; k < 7; ++k) {
            if (kFields[k].line < menu_cursor_line ||
                (kFields[k].line == menu_cursor_line && kFields[k].col <= menu_cursor)) at = k;
        }
        const DipPos& next = kFields[(at + 1) % 7];
        dip_cursor_at(next.line, next.col);
    } else if (menu_group == 3 && menu_page == 15) {
        if (autocal_ready == 1) autocal_start();
    } else if (menu_group == 3 && menu_page == 16) {
        // The valve state counts as zero both as the number 0 and as the character '0'.
        if ((meter_link_valve == 0 || meter_link_valve == '0') && meter_link_answered == 0) autocal_next_step();
    }
}

void cal_reset(void) {
    if (menu_group != 3) return;
    if (menu_page == 3) {
        manual_next_step();
        return;
    }
    if (menu_page == 16) {
        if (autocal_hold == 0) {
            autocal_hold = 1;
        } else {
            lcd_clear_line(2);
            lcd_clear_line(3);
            autocal_hold = 0;
        }
        return;
    }
    if ((menu_page == 5 || menu_page == 7) && table_step_valid) {
        const int rows = level_table_last(compart_index(static_cast<char>(compart_num))) + 1;
        lcd_cursor_off();
        // Moves ten rows on but stops at the row count: with 35 rows, step 20 goes to 30, and 30
        // goes to 35 because 40 would pass the end.
        if (table_step + 10 < rows) {
            table_step = static_cast<std::uint16_t>(table_step + 10);
            dip_line(4, "     next 10 steps      ");
        } else {
            table_step = static_cast<std::uint16_t>(rows);
            dip_line(4, "       last step        ");
        }
        wait_ticks(50);
        lcd_clear_line(4);
        menu_draw();
    }
}

// Closes whatever entry the page has open. Tables are sorted before the following page is shown,
// and the adding or entry flag is cleared first, so a finished entry does not stay open.
void cal_home(void) {
    const int i = compart_index(static_cast<char>(compart_num));
    const char g = menu_group;
    const char p = menu_page;
    if (g == 1 && p == 5) {
        dip_show(1, 6);
    } else if (g == 1 && p == 7) {
        table_adding = 0;
        sort_temp_table(i);
        dip_show(1, 4);
    } else if (g == 3 && p == 3 && cal_entry_open) {
        cal_entry_open = 0;
        sort_level_table(i);
        dip_show(3, 4);
    } else if (g == 3 && p == 5) {
        dip_show(3, 6);
    } else if (g == 3 && p == 7) {
        table_adding = 0;
        sort_level_table(i);
        dip_show(3, 4);
    } else if (g == 3 && p == 16) {
        autocal_stop();
    } else if (g == 7 && p == 14) {
        const DipPage* page = current_page();
        if (page != nullptr && page->up == nullptr) return;
        product_list_sort();
        menu_draw();
    }
}

void cal_up(void) {
    if (menu_group != 7 || menu_page != 14) return;
    // Runs through 1 to 20 and back to 1.
    product_index = static_cast<char>(product_index >= 20 ? 1 : product_index + 1);
    menu_draw();
    // Comes after menu_draw, which may put the cursor on the page's first position.
    dip_cursor_at(2, 14);
}

// A page's own ok replaces the yes/no choice completely. Otherwise the character at the first
// position decides; one is enough for "YES" too, since it starts with 'Y'. A target of -1 leaves
// OK without effect.
void page_ok(const DipPage& page) {
    if (page.ok != nullptr) {
        page.ok();
        return;
    }
    if (page.npos == 0) return;
    const char answer = dip_buffer(page.pos[0].line)[page.pos[0].col];
    const signed char to = answer == 'Y' ? page.yes : page.no;
    if (to >= 0) dip_show(menu_group, static_cast<char>(to));
}

void meter_page_key(std::uint8_t code) {
    // Caught before the meter's engine sees it, so that OK here stores the dipping value instead
    // of the meter's.
    if (code == KEY_OK && menu_group == 23 && menu_page == 3) {
        dip_overshoot_store();
        return;
    }
    as_meter_page([code](const MeterPage&) { menu_keys(code); });
    // Redraws under the dipping position, which as_meter_page has put back by now.
    if (code == KEY_OK) menu_draw();
}

}  // namespace

// ---- shared helpers ----

char* dip_buffer(std::uint8_t line) {
    switch (line) {
        case 1: return vram1;
        case 2: return vram2;
        case 3: return vram3;
        case 4: return vram4;
        default: return vram5;
    }
}

void dip_put(std::uint8_t line, std::uint8_t col, const char* text) {
    char* b = dip_buffer(line);
    const int width = line == 1 ? LCD_LINE1_CHARS : LCD_LINE_CHARS;
    // Text past the line's width is cut off, and no terminator is written, so the rest of the line
    // stays as it was.
    for (int k = 0; text[k] != 0 && col + k < width; ++k) b[col + k] = text[k];
}

void dip_line(std::uint8_t line, const char* text) {
    lcd_put_text(line, text);
    lcd_show_line(line);
}

int dip_compart_count(void) {
    // An unset or '0' count becomes 1 and anything above '6' becomes 6, so loops over the
    // compartments run at least once.
    int n = cNumber_compart - '0';
    return n < 1 ? 1 : n > 6 ? 6 : n;
}

void dip_cursor_at(std::uint8_t line, std::uint8_t col) {
    menu_cursor_line = static_cast<char>(line);
    menu_cursor = col;
    show_cursor();
}

void dip_clear_1to4(void) {
    for (std::uint8_t l = 1; l <= 4; ++l) lcd_clear_line(l);
}

void dip_show(char group, char page) {
    menu_group = group;
    menu_page = page;
    menu_draw();
}

// Callers must have stored their values first, because the redraw fills the page anew.
void dip_saved(void) {
    lcd_cursor_off();
    dip_clear_1to4();
    dip_line(1, "saved         ");
    wait_ticks(50);
    menu_draw();
}

void menu_draw(void) {
    if (opermode != OPERMODE_CONFIG) return;
    if (false_start == 1) {
        // A meter start closes every menu at once.
        quick_menu = 0;
        data_err_dip_store = 0;
        opermode = OPERMODE_STANDBY;
        return;
    }
    if (meter_group(menu_group)) {
        as_meter_page([](const MeterPage& m) { menu_show(m.meter_group, m.meter_page); });
        if (menu_group == 23 && menu_page == 3) dip_overshoot_draw();
        return;
    }
    const DipPage* page = current_page();
    if (page == nullptr) return;
    dip_clear_1to4();
    compose_line5(*page);
    lcd_show_line(5);
    for (std::uint8_t l = 1; l <= 4; ++l) {
        if (page->text[l - 1] != nullptr) lcd_put_text(l, page->text[l - 1]);
    }
    // The first position is set before draw runs, so that draw can still move the cursor
    // elsewhere.
    if (page->npos > 0) {
        menu_cursor_line = static_cast<char>(page->pos[0].line);
        menu_cursor = page->pos[0].col;
    }
    const char g = menu_group;
    const char p = menu_page;
    if (page->draw != nullptr) page->draw();
    // draw may itself have shown another page or ended the configuration mode. Going on would
    // apply this row's cursor settings to a page they do not belong to.
    if (menu_group != g || menu_page != p || opermode != OPERMODE_CONFIG) return;
    for (std::uint8_t l = 1; l <= 4; ++l) lcd_show_line(l);
    if ((page->flags & DF_CURSOR_OFF) || page->npos == 0) {
        lcd_cursor_off();
    } else {
        show_cursor();
    }
}

// ---- entering and leaving ----

namespace {

bool g_menu_glyphs;   // the menu glyph set is loaded

void load_menu_glyphs(void) {
    lcd_load_menu_glyphs();
    g_menu_glyphs = true;
}

void load_main_glyphs(void) {
    lcd_load_main_glyphs();
    g_menu_glyphs = false;
}

// The menu's start and finish in the event log, as the other records of the loop are made.
void dip_menu_event(char code) {
    const std::uint8_t logging = event_log_enbl;
    // Logging is switched on for this one record and then restored, so the menu's start and finish
    // are recorded even when the event log is disabled.
    event_log_enbl = 1;
    event_record('c', ' ', code);
    event_log_enbl = logging;
}

}  // namespace

void dip_setup_menu_open(void) {
    // Has to come before dip_show, since menu_draw returns at once in another mode.
    opermode = OPERMODE_CONFIG;
    quick_menu = 0;
    poll_index = 0;
    shown_index = 0;
    compart_num = '1';
    // Falls back to compartment 1 when the list of enabled channels is empty.
    compart_shown = static_cast<char>(channels_enabled[0] != 0 ? channels_enabled[0] : '1');
    dip_menu_event('S');
    for (int k = 0; k < dip_compart_count(); ++k) {
        unseal_compartment(static_cast<char>('1' + k), 'C');
        seal_state[k] = 0;
    }
    load_menu_glyphs();
    dip_show(0, 0);
}

void menu_leave(void) {
    dip_menu_event('F');
    damping_setup();
    // A radar that answers the scan for the first time (a new one just addressed) has
    // not given its conversion factor and scale offset yet: without them its levels
    // would read as 0 mm.
    for (int k = 0; k < dip_compart_count(); ++k) {
        if (skip_channel_reg[k] == 0 && conv_factor_fltp[k] == 0.0f) read_level(static_cast<std::uint8_t>(k + 1), 2);
    }
    poll_index = 0;
    shown_index = 0;
    const char first = static_cast<char>(channels_enabled[0] != 0 ? channels_enabled[0] : '1');
    compart_num = static_cast<std::uint8_t>(first);
    compart_shown = first;
    load_main_glyphs();
}

// Covers closings that do not pass through menu_leave, such as a meter start seen by menu_draw,
// which changes the mode but not the glyphs. The flag avoids a second load.
void dip_menu_closed(void) {
    if (g_menu_glyphs) load_main_glyphs();
}

void dip_quick_menu_open(void) {
    opermode = OPERMODE_CONFIG;
    quick_menu = 1;
    // Must precede quick_first_group, which may look up this compartment's volume adjustment.
    compart_num = static_cast<std::uint8_t>(compart_shown);
    menu_idle_ticks = 0;
    number_transactions = 1;
    load_menu_glyphs();
    const char g = quick_first_group();
    menu_group = g;
    menu_page = 0;
    if (g == 10) {
        lcd_clear_line(1);
        lcd_clear_line(3);
        lcd_clear_line(4);
        dip_line(2, "     SELECT PRODUCT     ");
        product_choice = product_name_comp[compart_index(static_cast<char>(compart_num))];
        wait_ticks(25);
    }
    // Read whichever group comes first, before its page is drawn.
    read_sensor_serial(static_cast<std::uint8_t>(compart_index(static_cast<char>(compart_num)) + 1));
    menu_draw();
}

// ---- keys in configuration mode ----

void dip_menu_keys(std::uint8_t code) {
    key_accept();
    const bool quick = quick_menu == 1;
    // OK and the CAL combinations do not restart the idle count here.
    if (quick && (code == KEY_HOME || code == KEY_UP || code == KEY_RIGHT)) menu_idle_ticks = 0;
    // HOME and the CAL combinations stay with the dipping engine even on borrowed pages, so
    // leaving and walking the groups work the same everywhere.
    if (meter_group(menu_group) && (code == KEY_UP || code == KEY_RIGHT || code == KEY_OK)) {
        meter_page_key(code);
        return;
    }
    // May be null, so each use below tests it first.
    const DipPage* page = current_page();
    switch (code) {
        case KEY_HOME:
            if (menu_group >= 10 && menu_group <= 15) {
                if (quick) quick_home();
                // Outside the quick menu HOME does nothing on groups 10 to 15.
                return;
            }
            setup_home();
            break;
        case KEY_OK:
            if (page != nullptr) page_ok(*page);
            break;
        case KEY_UP:
            if (page != nullptr) dip_up(*page);
            break;
        case KEY_RIGHT:
            if (menu_group == 10 && menu_page == 0) {
                dip_product_selection_right();
            } else if (page != nullptr) {
                dip_right(*page);
            }
            break;
        case KEY_RESET:
            if (page != nullptr && (page->flags & DF_RESET_UP)) {
                const int k = position_index(*page);
                // RESET steps only text characters; digits and yes/no answers on the same page
                // stay untouched.
                if (k >= 0 && (page->pos[k].rule == R_COMPANY || page->pos[k].rule == R_NAME)) dip_up(*page);
            }
            break;
        case KEY_CAL_OK:
            if (calok_allowed()) dip_show(9, 0);
            break;
        case KEY_CAL_RIGHT: cal_right(); break;
        case KEY_CAL_RESET: cal_reset(); break;
        case KEY_CAL_HOME: cal_home(); break;
        case KEY_CAL_UP: cal_up(); break;
        default: break;
    }
}
