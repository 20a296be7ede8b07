// TANKSCOPE mode: entry, start-up initialisation and the main-loop pass.
#include "tankscope.h"

#include "communication_dip.h"
#include "main.h"

char start_delivery_text[15][7];
char start_delivery_conv_text[15][7];
float temp_offset_fltp[6];
std::uint32_t return_timer_limit;

void dip_startup_init(void) {}

void dip_enter(int display_test) { (void)display_test; }

void dip_loop_pass(void) {}

void dip_pit0_timers(void) {}

void dip_tick_timeouts(void) { sensor_bus_timeouts(); }

void dip_view_timers_tick(void) {}

// Stand-ins until the level processing and the volume correction exist.
void level_process(std::uint8_t n) { (void)n; }

void volume_correction_factor(std::uint8_t n, int have_temp) {
    (void)n;
    (void)have_temp;
}
