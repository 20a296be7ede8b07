// Keypad, timer routines and watchdog: key sampling, latching and debounce, the beeper,
// the slow tick, the pause, the dipping tick service and the blocking tick wait.
#pragma once

#include <cstdint>

// Key codes: six active-low bits (bit 0 HOME, 1 CAL, 2 RESET, 3 OK, 4 UP, 5 RIGHT).
enum : std::uint8_t {
    KEY_NONE = 63,
    KEY_HOME = 62,
    KEY_CAL = 61,
    KEY_RESET = 59,
    KEY_OK = 55,
    KEY_UP = 47,
    KEY_RIGHT = 31,
    KEY_HOME_OK = 54,
    KEY_RESET_UP = 43,
    KEY_CAL_HOME = 60,
    KEY_CAL_RESET = 57,
    KEY_CAL_OK = 53,
    KEY_CAL_UP = 45,
    KEY_CAL_RIGHT = 29,
};

// Key port bits (1 = pressed).
constexpr std::uint8_t KEYL_RESET = 0x10;
constexpr std::uint8_t KEYL_OK = 0x20;
constexpr std::uint8_t KEYL_UP = 0x40;
constexpr std::uint8_t KEYL_RIGHT = 0x80;
constexpr std::uint8_t KEYH_HOME = 0x01;
constexpr std::uint8_t KEYH_CAL = 0x02;

constexpr std::uint32_t PIT_COUNT_WRAP = 27720;  // divisible by every number 1..12

extern std::uint32_t pit0_count;
extern std::uint32_t pit1_count;
extern std::uint8_t meter_tick;
extern std::uint8_t dip_tick;
extern std::uint8_t flash_count;
extern std::uint8_t beep_request;
extern std::uint8_t beep_count;
extern std::uint8_t keypad_StoredPressL;
extern std::uint8_t keypad_StoredPressH;
extern std::uint8_t key_enbl;
extern std::uint8_t key_code;
extern std::uint8_t key_beeped;
extern std::uint8_t key_prev_bits;
extern std::uint16_t key_release_count;
extern std::uint8_t pause_flag;
extern std::uint32_t pause_count;
extern std::uint16_t compart_flow_ticks[6];
// Non-volatile settings of the clock pages.
extern char front_clk;
extern char date_format;

// Set by the tick services on every slow tick; the dipping and meter screens redraw on it.
extern std::uint8_t screen_refresh;

void pit0_timer(void);
void pit1_timer(void);

void key_sampler(void);
std::uint8_t key_read(void);
// Accepts a key: keys stay disabled until all are released; one beep per accepted key.
void key_accept(void);
void key_reenable(void);
void beep(void);

// Pause of Algorithm 7: the meter tick service ends it at 25, the dipping one at 26.
void pause_start(std::uint32_t start_count);
// Counts a slow tick for the pause in MTR mode (part of the meter tick service).
void meter_pause_tick(void);

void wait_ticks(std::uint16_t n);

// Setup menus opened from the meter's keys.
void menu_enter(void);                 // CAL in standby
void menu_open_operator(void);         // the fifth TOT press in standby
void menu_open_product_prompt(void);   // OK with a product to confirm
void menu_keys(std::uint8_t code);     // a key while a menu is open ('C')
void menu_fast_action(void);           // RESET and UP together on the text pages
void menu_slow_tick(void);             // the operator menu's time-out (slow-tick housekeeping)
void menu_refresh_page(void);          // a page that follows a reading (scheduler step 7)
// Draws page `page` of group `group` (0 = its title) and puts the cursor on its first
// editable column.
void menu_show(char group, char page);
// Leaves the menu: settings checked again, ports set up again, standby.
void menu_exit(void);

// Position in the setup menus (the dipping menus use them too).
extern char menu_group;
extern char menu_page;
extern std::uint32_t menu_cursor;
extern std::uint16_t menu_idle_ticks;
extern std::uint8_t report_printing;     // a setup report prints: the idle count is held
// Working copies of menu choices until OK.
extern char date_format_temp;
extern std::uint16_t relay_mode_choice;
// The eight values the view-only pages at the end of the non-linearity group show.
extern float nlin_view_factor[8];

// ---- the clock ----
// "HH:MM.SS" / the date in `date_format` order with '/' at 2 and 5, from the clock
// registers into line 1 columns 0..7 and into `rtc_text`; the date also sets `rtc_century`.
void rtc_time_text(void);
void rtc_date_text(void);
extern char rtc_text[9];
extern char rtc_century[3];
// Sets the clock from "HH:MM.SS" / from a date text in `date_format` order.
// Whether "HH:MM.SS" and a date text in `date_format` order name a real time and date.
bool clock_text_valid(const char* time8, const char* date8);
void clock_set_time(const char* text8);
void clock_set_date(const char* text8);
void tick_service(void);

// ---- meter product records (load-product screens) ----
// Product cursor of the load-product screens: a record index 0..11.
extern std::uint8_t product_cursor;
// 1 when the name (bytes 14..21) of product record `index` (0..12) is eight spaces.
std::uint8_t product_record_empty(int index);
// Move the product cursor to the next / previous record with a name, wrapping round.
void next_product(void);
void previous_product(void);
