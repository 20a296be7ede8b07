// Sensor bus (UART0) and the TANKSCOPE data link.
#pragma once

#include <cstdint>

extern std::uint8_t rx0_buffer[256];
extern std::uint8_t rx0_index;
extern char sensor_requested;
extern std::uint8_t rx_radar1_error;
extern std::uint8_t rx_temp1_error;
extern char display_radar_enbl[17];
extern char display_temp_enbl_dip[17];
extern float conv_factor_fltp[15];
extern float scale_offset_fltp[15];
extern std::uint8_t channels_enabled[15];
extern std::uint8_t skip_channel_reg[15];
extern std::uint8_t number_channels_enabled;
