// Temperature compensation: the probe reading, the pulse tables and addend selection.
#include "metering.h"

void read_temperature(void) {}
void select_addends(void) {}
void build_pulse_table(char band) { (void)band; }
void build_all_pulse_tables(void) {}
