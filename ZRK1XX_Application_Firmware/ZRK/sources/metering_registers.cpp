// Volume registers and totals: the digit registers, the per-pulse update, reset, restore
// and display text.
#include "metering.h"

char qinram[15];
char qinram_base[15];
char qtotal[10];
char batchram[10];
char ramp_up_target[9];
std::uint8_t display_overflow;

void registers_startup_restore(void) {}
void registers_delivery_reset(void) {}
void registers_preset_load(void) {}
void compute_ramp_up_target(void) {}
void register_display_text(const char* reg, char* out) {
    (void)reg;
    (void)out;
}
