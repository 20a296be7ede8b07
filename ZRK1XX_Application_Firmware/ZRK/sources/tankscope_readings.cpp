// Live readings of the dipping system per compartment (see tankscope_readings.h).
#include "tankscope_readings.h"

float level_samples[15][10];
std::uint8_t level_moving[15];
double level_substitute[15];
std::uint32_t radar_tick_count;
double level_mm[15];
double radar_temp_avg[15];
char l5_state[15];
char empty_state[15];
char volume15_text[15][6];
