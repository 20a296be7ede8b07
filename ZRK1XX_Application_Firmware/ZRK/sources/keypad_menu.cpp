// Entry points of the setup menus from the meter's keys: the setup menu (CAL in standby),
// the operator menu (five TOT presses), the product prompt before a start, and the keys
// while a menu is open. The menu pages themselves arrive with the menu engine; until then
// these entries leave the meter in standby.
#include "keypad.h"

void menu_enter(void) {}

void menu_open_operator(void) {}

void menu_open_product_prompt(void) {}

void menu_keys(std::uint8_t code) { (void)code; }

void menu_fast_action(void) {}
