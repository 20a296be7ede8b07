// The setup menu's page model, shared by the menu engine and the page catalogue: a group
// is a title page and a table of page rows; a row says what the page shows, how UP edits
// line 1, which columns RIGHT visits, when HOME passes the page and what OK stores.
#pragma once

#include <cstdint>

// How UP changes a content page.
enum MenuEdit : std::uint8_t {
    EDIT_VIEW,             // view-only: UP, RIGHT and OK do nothing
    EDIT_YESNO,            // column 7 toggles 'N' / 'Y'
    EDIT_DIGITS,           // the digit under the cursor + 1, '9' wraps to '0'
    EDIT_TEXT_COMPANY,     // next character of the company-name set; FAST repeats
    EDIT_TEXT_PRODUCT,     // next character of the product-name set; FAST repeats
    EDIT_CUSTOM,           // the row's own `up`
};

// Line 5 of a page.
enum MenuLine5 : std::uint8_t {
    L5_MENU_OK,    // "MENU            OK      " with the arrows
    L5_MENU,       // "MENU" alone (view-only pages)
    L5_NEXT_OK,    // "NEXT            OK      " with the arrows
    L5_NEXT,       // "NEXT" alone
    L5_FAST,       // "MENU            OK  FAST" with the arrows
    L5_BLANK,
};

// What OK did.
enum MenuResult : std::uint8_t {
    MENU_SAVED,     // stored: "saved" for a second, then the page again
    MENU_REDRAW,    // the page again, without "saved"
    MENU_NOTHING,   // nothing happened
    MENU_NEXT,      // on to the following page (the autocalibration and port questions)
    MENU_LEFT,      // the commit left the menu itself
};

// Editable columns of line 1 (line 2 on the compartments page), in the order RIGHT visits.
struct MenuColumns {
    std::uint8_t count;
    std::uint8_t column[8];
};

// Rows are written with designated initializers; a field left out is zero. A row with a
// `field` and no `commit` shows the setting as it stands at column `at` and stores line 1
// back into it, then runs `after` (the working values that follow the setting).
struct MenuPage {
    const char* prompt;        // line 1 from column 0; '#' takes the page's instance text
    const char* lines[3];      // lines 2..4 ('#' likewise); nullptr: blank
    MenuEdit edit;
    const MenuColumns* columns;
    char* field;
    std::uint8_t at;
    std::uint8_t width;
    void (*draw)(void);        // working copies and the value on line 1 (may change the page state)
    void (*up)(void);          // after the editor's own step (EDIT_CUSTOM: the whole step)
    bool (*skip)(void);        // HOME passes the page
    MenuResult (*commit)(void);
    void (*after)(void);
    MenuLine5 line5;
};

struct MenuGroup {
    const char* title;              // line 1 of the title page; nullptr: the group has none
    std::uint8_t answer_column;
    const char* title_lines[3];
    void (*title_draw)(void);       // adds to the title page
    const MenuPage* rows;
    std::uint8_t period;            // rows 0..period-1 repeat for `instances`
    std::uint8_t instances;
    std::uint8_t tail;              // pages after them, all drawn by row `period`
    std::uint8_t pages;             // HOME walks pages 1..pages
    // HOME arriving at `page`: the page shown instead (above `pages`: leave the group);
    // nullptr: pass pages by their skip predicates.
    std::uint8_t (*arrive)(std::uint8_t page);
};

// State of the page on the display; a row's draw may change it.
struct MenuPageState {
    const MenuPage* row;
    std::uint8_t instance;          // port, band, product or relay number of the page (1..)
    const MenuColumns* columns;
    bool view_only;
    bool cursor_hidden;
    std::uint8_t cursor_line;       // 1, or 2 on the compartments page
    MenuLine5 line5;
};
extern MenuPageState menu_state;

constexpr std::uint8_t MENU_GROUPS = 22;
extern const MenuGroup menu_groups[MENU_GROUPS];

constexpr char MENU_OPERATOR = 19;
constexpr char MENU_PRODUCT_PROMPT = 20;
constexpr char MENU_RELAYS = 21;

// The row of a content page, and its instance number.
const MenuPage* menu_row(char group, char page, std::uint8_t* instance);

// Helpers for the rows.
void menu_put(std::uint8_t column, const char* text);   // into line 1 (no terminator)
void menu_put_n(std::uint8_t column, const char* text, int n);
void menu_leave_to_standby(void);                       // the product prompt's OK
