// Stand-ins of the dipping system's printouts, menus and radar set-up.
#include "tankscope_standins.h"

#include <cstdio>
#include <cstring>

#include "communication.h"
#include "communication_dip.h"
#include "main.h"
#include "tankscope.h"

void dip_docket_reset(char ch) { (void)ch; }


void dip_setup_menu_open(void) {}
void dip_quick_menu_open(void) {}
void dip_menu_keys(std::uint8_t code) { (void)code; }
void dip_page_step(void) {}
void dip_page_sensor_diagnostic(void) {}
void dip_page_live_temperature(void) {}
void dip_page_product_selection(void) {}
void dip_page_wetlegs(void) {}
void cal_rig_valve_request(void) {}

