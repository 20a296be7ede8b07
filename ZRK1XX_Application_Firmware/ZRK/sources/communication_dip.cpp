// Sensor bus: request state and the reply buffer the host writes simulated replies into.
#include "communication_dip.h"

std::uint8_t rx0_buffer[256];
std::uint8_t rx0_index;
char sensor_requested;
std::uint8_t rx_radar1_error;
std::uint8_t rx_temp1_error;
char display_radar_enbl[17];
char display_temp_enbl_dip[17];
float conv_factor_fltp[15];
float scale_offset_fltp[15];
std::uint8_t channels_enabled[15];
std::uint8_t skip_channel_reg[15];
std::uint8_t number_channels_enabled;
