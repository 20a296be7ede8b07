// The dipping system's calls into its printouts, its data link to a PC or the R5 device
// and its setup and quick menus, declared where the dip loop needs them.
#pragma once

#include <cstdint>

// The docket's own state of a compartment, cleared at a start of delivery.
void dip_docket_reset(char ch);

// The data link (communication_dip_link.cpp): the command processors, one per port, each
// may ask for meter mode; the compartment summary and the docket copy sent to the R5
// device on COM2; both link receive buffers emptied on entry to TANKSCOPE mode.
void dip_link_process(int port);
extern std::uint8_t link_meter_request;
void r5_compartment_summary(char ch);
void r5_docket_transfer(void);
void dip_link_buffers_clear(void);

// Setup menu (CAL+OK), quick menu (OK+UP) and the live pages of an open menu page.
void dip_setup_menu_open(void);
void dip_quick_menu_open(void);
void dip_menu_keys(std::uint8_t code);
// Back in standby: a menu that closed by itself (the quick menu's time-out, a meter start)
// leaves the menu glyphs loaded; the standby screen's own come back.
void dip_menu_closed(void);
// A key read during a sensor reading in a menu, handled after it (0: none).
extern std::uint8_t dip_deferred_key;
// 1 while a page runs its own key loop (the radar logging page): a sensor reading then
// defers every key to that loop instead of serving the page's keys itself.
extern std::uint8_t dip_page_reads_keys;
// The live pages the loop redraws while they are open: the calibration step page, the
// sensor diagnostic page, the live temperature page, the product selection page (with
// its cursor) and the wetleg page; and the calibration rig's valve request.
void dip_page_step(void);
void dip_page_sensor_diagnostic(void);
void dip_page_live_temperature(void);
void dip_page_product_selection(void);
void dip_page_wetlegs(void);
void cal_rig_valve_request(void);
