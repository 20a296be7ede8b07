// What the radar set-up pages read from a radar (see tankscope_radar.h).
#include "tankscope_radar.h"

std::uint32_t radar_tick_count;
