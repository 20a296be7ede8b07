// The dipping system's menus: the setup menu (CAL+OK) and the quick menu (OK+UP) with
// their page model, the step calibration by hand and with the calibration rig, and the
// sensor set-up, identification and diagnostic pages.
#pragma once

#include <cstdint>

// ---- page model ----
// How UP changes the character under the cursor.
enum DipRule : std::uint8_t {
    R_YN1,      // 'N' / 'Y'
    R_YN3,      // "NO " / "YES"
    R_DIGIT,    // '0'..'9'
    R_SIGN,     // '+' / '-'
    R_COMPART,  // '1'..cNumber_compart
    R_SENSOR,   // ' ', '1'..'6'
    R_COMPANY,  // company-name characters
    R_NAME,     // truck-ID and product-name characters
    R_CUSTOM,   // the page's own `up` does the whole step
};

struct DipPos {
    std::uint8_t line;  // 1..4
    std::uint8_t col;
    DipRule rule;
};

// Line 5 of a page.
enum DipLine5 : std::uint8_t {
    F5_MENU_OK,        // "MENU            OK      " (arrows by the number of positions)
    F5_GATE,           // "                OK      "
    F5_FIELDS,         // "MENU C+         OK      "
    F5_VIEW,           // "MENU                    "
    F5_LV_VIEW,        // level/volume viewer
    F5_LV_EDIT,        // level/volume editor
    F5_T_VIEW,         // temperature-table viewer
    F5_T_EDIT,         // temperature-table editor
    F5_PRODUCTS,       // product-list editor
    F5_OWN,            // the page writes its own line 5
};

// Page flags.
enum : std::uint8_t {
    DF_NO_HOME = 1,     // HOME does nothing
    DF_NO_CALOK = 2,    // CAL+OK does not jump to the exit gate
    DF_NO_RIGHT = 4,    // RIGHT does nothing
    DF_CURSOR_OFF = 8,  // no cursor
    DF_RESET_UP = 16,   // RESET steps the character like UP
    DF_END_ROW = 32,    // a table editor: past its last row it shows "END", where RIGHT does nothing
};

struct DipPage {
    char group;
    char page;
    const char* text[4];        // lines 1..4 (nullptr: blank)
    DipLine5 line5;
    const DipPos* pos;          // editable positions in the order RIGHT visits them
    std::uint8_t npos;
    void (*draw)(void);         // values onto the page (may change the page or cursor)
    void (*ok)(void);           // OK's action; without one a yes/no page goes to yes/no
    void (*up)(void);           // after the rule's step (R_CUSTOM: the step itself)
    std::uint8_t flags;
    signed char yes;            // page of the group for 'Y' (-1: none)
    signed char no;             // page for another answer (-1: none)
};

// The catalogue (keypad_dip_pages.cpp) and its look-up.
const DipPage* dip_page(char group, char page);

// ---- position and working state ----
extern char menu_cursor_line;
extern std::uint16_t table_step;
extern std::uint8_t table_step_valid;
extern std::uint8_t table_adding;
extern std::uint16_t cal_step;
extern std::uint8_t temp_step;
extern std::uint8_t cal_entry_open;
extern char sensor_id_choice;
extern char product_index;
extern std::uint8_t product_choice;
extern std::uint8_t preselected_count;
extern char cal_entry[8];
extern char autocal_capacity[5];
extern std::uint16_t autocal_max;
extern std::uint16_t autocal_count;
extern char rig_preset[5];
extern std::uint8_t autocal_ready;
extern std::uint8_t autocal_hold;
extern char rig_status;
extern std::uint8_t probe_diel_class;
extern std::uint16_t radar_convf;
extern std::uint8_t radar_wind;
extern std::uint8_t radar_th_mode;
extern float radar_bd;
extern std::int16_t radar_sco;
extern std::uint8_t radar_fgn;
extern std::uint8_t radar_sen;
extern float radar_convf_set[15];
extern float radar_sco_set[15];
// The radar's two configuration access codes (one per radar model), kept as settings of
// the unit; they are never shown, printed or logged.
extern std::uint16_t radar_access_code[2];

// ---- engine (keypad_dip.cpp) ----
void menu_draw(void);
void menu_leave(void);
void dip_show(char group, char page);      // menu_group, menu_page, then menu_draw
// The common OK ending: "saved" on line 1 for two seconds, then the page again.
void dip_saved(void);
void dip_put(std::uint8_t line, std::uint8_t col, const char* text);   // into a line buffer
void dip_line(std::uint8_t line, const char* text);                     // whole line, shown
char* dip_buffer(std::uint8_t line);
int dip_compart_count(void);               // cNumber_compart as 1..6
void dip_cursor_at(std::uint8_t line, std::uint8_t col);
void dip_clear_1to4(void);
void dip_table_next_step(void);

// ---- step calibration (keypad_dip_cal.cpp) ----
void step_page(void);
void autocal_start(void);
void autocal_next_step(void);
void autocal_hold_page(void);
void autocal_stop(void);
void autocal_add_another(void);
void autocal_capacity_up(void);
void autocal_count_up(void);
void autocal_capacity_draw(void);
void autocal_count_draw(void);
void autocal_capacity_ok(void);
void autocal_count_ok(void);
void manual_step_ok(void);
void manual_step_up(void);
void manual_next_step(void);

// ---- the product list (keypad_dip_quick.cpp): records sorted by name, blank names last ----
void product_list_sort(void);
void product_selection_redraw(void);

// ---- sensors (keypad_dip_sensors.cpp) ----
void radar_setup(void);
void identify_radar(void);
void identify_temp_sensor(void);
void identify_wetleg_sensor(void);
void set_temp_sensor_id(void);
void set_wetleg_sensor_id(void);
void read_diel_class(std::uint8_t n);
void read_probe_max(std::uint8_t n);
void probe_page_draw(void);
void probe_page_up(void);
void probe_setup(char c);
// The level the radar of compartment index i reads at an empty compartment: the probe
// length, the flange's 113 mm (25 mm less for the short one); the probe set-up stores it as
// the table's first row and writes it into the radar.
double probe_empty_mark(int i);
void read_digital_params(std::uint8_t n);
void digital_log_page(void);
void digital_page_draw(void);
void digital_page_up(void);
void save_digital_params(std::uint8_t n, int mode);
void sensor_diag_page(void);
