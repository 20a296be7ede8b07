// Live readings of the dipping system per compartment: the level history, the level and
// temperature in use, the level and volume states, and the radar's set-up readings.
#pragma once

#include <cstdint>

extern float level_samples[15][10];     // ring of the last ten raw levels
extern std::uint8_t level_moving[15];   // 1 = the level is not steady
extern double level_substitute[15];     // the radar's maximum level, used for invalid readings
extern std::uint32_t radar_tick_count;  // the tick count last read from a radar in set-up
extern double level_mm[15];             // the level used everywhere else, mm
extern double radar_temp_avg[15];       // mean of the last radar temperature samples, degrees C
extern char l5_state[15];               // 'h' / 'l': at or above the high volume level
extern char empty_state[15];            // 'e', 'm' or 'l'
extern char volume15_text[15][6];       // volume at 15 degrees C as six digits
