// What the radar set-up pages read from a radar and keep for the links.
#pragma once

#include <cstdint>

extern std::uint32_t radar_tick_count;  // the tick count last read from a radar during set-up
