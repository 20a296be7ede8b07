// Sensor bus (UART0, 1200 baud 8O1, half duplex): request frames to the radars, the
// temperature and wetleg sensors and the footvalve module, the pending-request flags and
// their time-outs, the receive side that frames and checks the replies, the read cycle of
// a compartment and the conversions of what the sensors report.
//
// Compartment numbers n are 1..15 (the address byte of the frames); compartment
// characters ch are '1'..; array indexes are n - 1.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- request state and the reply buffer ----
extern std::uint8_t rx0_buffer[256];        // reply of the current request, preamble first
extern std::uint8_t rx0_index;              // bytes stored for the current request
extern char sensor_requested;               // 'R', 'r', 't', 'T', 'W' or 'P'
extern std::uint8_t rx_radar1_error;        // 1 = no valid radar reading yet
extern std::uint8_t rx_temp1_error;         // 1 = no valid temperature reply yet
extern std::uint8_t radar_reply_pending;
extern std::uint8_t temp_reply_pending;     // 't' or 'T'
extern std::uint8_t wetleg_reply_pending;
extern std::uint8_t footvalve_reply_pending;
extern std::uint16_t radar_timeout;         // tick-service ticks of the pending request
extern std::uint16_t temp_timeout;

// ---- per compartment (index n - 1) ----
extern char display_radar_enbl[17];         // 1 = a radar reading has arrived
extern char display_temp_enbl_dip[17];      // 1 = a radar temperature has arrived
extern float conv_factor_fltp[15];          // counts-to-mm factor of the radar
extern float scale_offset_fltp[15];         // mm added after the conversion
extern std::uint8_t channels_enabled[15];   // fitted compartments '1'.., 0 ends the list
extern std::uint8_t skip_channel_reg[15];   // 1 = not answering at the scan
extern std::uint8_t number_channels_enabled;
extern std::uint8_t radar_fail_count[15];   // consecutive radar time-outs, 0..5
extern std::uint8_t temp_fail_count[15];    // consecutive temperature time-outs, 0..5
extern float level_counts[15];              // last raw level count
extern float level_raw[15];                 // last level in mm from the counts
extern std::uint8_t radar_status;           // fourth byte of the last status reply
extern float damping_const[15];             // damping in seconds chosen for the radar
extern std::uint8_t damping_pending[15];    // 1 = damping_const still to be written
extern double radar_temp_avg[15];           // mean of the last five radar temperatures
extern char radar_temp_text[15][8];
extern float product_temp[15];              // from the temperature sensor, deg C
extern float product_temp_avg[15];          // running mean of product_temp
extern char product_temp_text[15][7];
extern char product_temp_avg_text[15][7];
// Running mean of the product temperature: while the restart flag is set the mean starts
// again from each sample (set at TANKSCOPE start-up, cleared at a start of delivery).
extern std::uint8_t product_temp_restart[15];
extern std::uint32_t product_temp_count[15];
extern double product_temp_sum[15];
extern std::uint8_t temp_sensor_channel;    // last temperature channel asked, shifted left by 4
extern char wetleg_status[15];              // '?' no reply yet, 'D' dry, 'W' wet
extern std::uint8_t wetleg_no_reply[15];
extern char sensor_serial[9];
extern double level_substitute[15];         // radar's maximum level, the raw level of invalid readings

// ---- the polling pass ----
extern std::uint8_t poll_index;             // rotating position over channels_enabled[0..5]
extern char temp_phase;                     // 1 .. number_channels_enabled + 1

// ---- frames (pure: they only write `out`, which must hold kBusFrameMax bytes) ----
constexpr std::size_t kBusFrameMax = 32;
constexpr std::uint8_t kHartLongDelimiter = 0x82;    // master to slave, long address
constexpr std::uint8_t kHartShortDelimiter = 0x02;   // master to slave, short address
constexpr std::uint8_t kHartLongReply = 0x86;        // slave to master, long address
constexpr std::uint8_t kHartShortReply = 0x06;       // slave to master, short address
constexpr std::uint8_t kRadarAddress0 = 0x16;        // long address: 0x16 0xE5 0x00 0x00 n
constexpr std::uint8_t kRadarAddress1 = 0xE5;
constexpr std::uint8_t kWetlegAddressBase = 0x30;
constexpr std::uint8_t kFootvalveAddress = 0x40;
constexpr std::uint8_t kTempAddressBase = 0x80;

// Exclusive OR of n bytes (the frames' longitudinal parity).
std::uint8_t bus_checksum(const std::uint8_t* bytes, std::size_t n);
// Data bytes a long-frame command carries: 0, 1, 2 or 4; -1 for a command without a form.
int radar_data_length(std::uint8_t cmd);
// 0xFF x 5, 0x82, 0x16, 0xE5, 0x00, 0x00, n, cmd, count, data, checksum.
std::size_t hart_long_frame(std::uint8_t* out, std::uint8_t n, std::uint8_t cmd, const std::uint8_t* data,
                            std::uint8_t count);
// 0xFF x 20, 0x02, polling address, 0x00, 0x00, checksum (command 0).
std::size_t hart_command0_frame(std::uint8_t* out, std::uint8_t polling_address);
// 0xFF x 5, 0x02, address, checksum.
std::size_t short_poll_frame(std::uint8_t* out, std::uint8_t address);
// The bus address of compartment n's temperature sensor on a channel (0, 1, 2).
std::uint8_t temp_sensor_address(std::uint8_t n, std::uint8_t channel);

// ---- requests ----
// Power-on state of the bus's working data (what the memory holds before any request).
void sensor_bus_power_on(void);
void sensor_bus_init(void);                 // UART0 set-up on entry to TANKSCOPE mode
void sensor_send_byte(std::uint8_t b);      // one byte, waiting for the transmitter
// Long-frame request with the command's data: one byte (value as a whole number), two
// bytes high first (likewise) or the four bytes of the float as stored in memory.
void radar_command(std::uint8_t n, std::uint8_t cmd, float data);
void radar_request(std::uint8_t n, std::uint8_t cmd);   // no data (33: four zero bytes)
void radar_poll_address(std::uint8_t addr);             // command 0 short frame, 'r'
void radar_temp_request(std::uint8_t n);                // command 202, 't'
void temp_sensor_request(std::uint8_t n, std::uint8_t channel);
void wetleg_request(std::uint8_t n);
std::uint8_t footvalve_request(void);       // NOT status byte, 0xFF without a reply

// ---- receive side (the UART0 receive interrupt) ----
// Arms the receive side for the reply to the request just sent (kind as sensor_requested;
// the address byte and command the reply must carry; n the compartment asked, 0 for none):
// the request flags, an empty reply buffer, the compartment's "arrived" flag cleared.
void sensor_bus_arm(char kind, std::uint8_t address, std::uint8_t command, std::uint8_t n);
// One received byte: framing after the preamble, the address and command of the request,
// the byte count, the checksum; a complete reply sets its flags.
void sensor_bus_receive(std::uint8_t byte);
// Tick-service part: the time-outs of the pending radar and temperature requests.
void sensor_bus_timeouts(void);

// ---- the read cycle ----
void read_level(std::uint8_t n, int mode);  // mode 2 also reads factor and offset
void read_compartment(char ch, int with_temp);
void damping_update(std::uint8_t i);        // i = index 0..14
void radar_temp_average(std::uint8_t n);
void read_product_temp(std::uint8_t n);
void read_sensor_serial(std::uint8_t n);
// One standby pass over the bus: choose the compartment (shown, or in turn with sealed
// parcels or the R5 link), product temperature by phase, wetleg, then the reading and the
// damping write unless a meter delivery is starting. Sets compart_num.
void sensor_poll_pass(char shown, int meter_starting);

// ---- radar scan and damping at TANKSCOPE entry and after the setup menu ----
void scan_sensors(void);                    // channels_enabled from the radars that answer
void damping_setup(void);                   // damping 3.0 s written to every radar, then the scan

// "%+W.Pf" of v with the blanks after the sign as '0' and the sign '+' unless '-', cut to
// fit `size` (with its terminator).
void dip_signed_text(char* out, std::size_t size, double v, int width, int precision);
