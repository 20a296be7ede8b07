// Entry points of the setup menus from the meter's keys: the setup menu (CAL in standby),
// the operator menu (five TOT presses), the product prompt before a start, and the keys
// while a menu is open. The menu pages arrive with the menu engine; until then the
// operator menu shows its frame and closes on its time-out, the product prompt confirms
// the product in force, and CAL in standby does nothing.
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "registers.h"

char menu_group;
char menu_page;
std::uint8_t menu_cursor;
std::uint16_t menu_idle_ticks;

namespace {
constexpr char kOperatorMenu = 19;
constexpr std::uint16_t kOperatorMenuTimeout = 125;  // five seconds without a key
}  // namespace

void menu_enter(void) {}

void menu_open_operator(void) {
    menu_group = kOperatorMenu;
    menu_page = 1;
    menu_idle_ticks = 0;
}

void menu_open_product_prompt(void) {
    // The product in force is confirmed; the next OK starts.
    select_product();
    temp_corr_active = 1;
    product_prompt_pending = 0;
    product_confirmed = 1;
    lcd_load_main_glyphs();
    opermode = OPERMODE_STANDBY;
}

void menu_keys(std::uint8_t code) {
    (void)code;
    menu_idle_ticks = 0;
}

void menu_fast_action(void) {}

void menu_slow_tick(void) {
    if (opermode != OPERMODE_CONFIG || menu_group != kOperatorMenu) return;
    if (++menu_idle_ticks < kOperatorMenuTimeout) return;
    // The operator menu closes by itself.
    reg32_write(__IPSBAR, REG_CONTROL, 0x03000000);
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
