// TANKSCOPE mode: entry, start-up initialisation and the main-loop pass.
#include "tankscope.h"

#include "main.h"

char start_delivery_text[15][7];
char start_delivery_conv_text[15][7];
float temp_offset_fltp[6];
std::uint32_t return_timer_limit;

void dip_startup_init(void) {}

void dip_enter(int display_test) { (void)display_test; }

void dip_loop_pass(void) {}

void dip_pit0_timers(void) {}

void dip_tick_timeouts(void) {}

void dip_view_timers_tick(void) {}
