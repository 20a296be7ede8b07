// Sensor bus: the UART0 set-up, sending a request and arming its reply, the read cycle of
// a compartment, the conversions of level, temperature, wetleg and footvalve replies, the
// damping write and the standby polling pass.
#include "communication_dip.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "registers.h"
#include "rtos.h"
#include "tankscope.h"
#include "tankscope_standins.h"

// Runs the sensor bus one request at a time: a frame is sent, the receive side is armed, and the
// caller waits until an arrived flag is set or the pending flag falls. Replies share `rx0_buffer`,
// so a caller must take its values before the next request goes out. `sensor_poll_pass` chooses
// the compartment in `compart_num`, reads its temperatures, wetleg and level, and retries an
// outstanding damping write. `sensor_bus_timeouts` must keep running during the waits, because it
// gives up unanswered radar and temperature requests and counts them against `compart_num`.
std::uint8_t rx0_buffer[256];
std::uint8_t rx0_index;
char sensor_requested;
std::uint8_t rx_radar1_error;
std::uint8_t rx_temp1_error;
std::uint8_t radar_reply_pending;
std::uint8_t temp_reply_pending;
std::uint8_t wetleg_reply_pending;
std::uint8_t footvalve_reply_pending;
std::uint16_t radar_timeout;
std::uint16_t temp_timeout;

char display_radar_enbl[17];
char display_temp_enbl_dip[17];
float conv_factor_fltp[15];
float scale_offset_fltp[15];
std::uint8_t channels_enabled[15];
std::uint8_t skip_channel_reg[15];
std::uint8_t number_channels_enabled;
std::uint8_t radar_fail_count[15];
std::uint8_t temp_fail_count[15];
float level_counts[15];
float level_raw[15];
std::uint8_t radar_status;
float damping_const[15];
std::uint8_t damping_pending[15];
double radar_temp_avg[15];
char radar_temp_text[15][8];
float product_temp[15];
float product_temp_avg[15];
char product_temp_text[15][7];
char product_temp_avg_text[15][7];
std::uint8_t product_temp_restart[15];
std::uint32_t product_temp_count[15];
double product_temp_sum[15];
std::uint8_t temp_sensor_channel;
char wetleg_status[15];
std::uint8_t wetleg_no_reply[15];
char sensor_serial[9];
double level_substitute[15];

std::uint8_t poll_index;
// Decides which temperature is read on a pass; `sensor_poll_pass` puts an out-of-range value back
// to 1.
char temp_phase;

namespace {

constexpr int kSlots = 15;
constexpr std::uint8_t kCommandLevel = 197;
constexpr std::uint8_t kCommandStatus = 48;
constexpr std::uint8_t kCommandConvFactor = 165;
constexpr std::uint8_t kCommandScaleOffset = 167;
constexpr std::uint8_t kCommandTemperature = 202;
constexpr std::uint8_t kCommandDamping = 34;
constexpr std::uint8_t kCommandSerial = 169;
constexpr std::uint8_t kCommandMaxLevel = 131;
constexpr std::uint8_t kCommandDielClass = 135;
constexpr std::uint8_t kReplyData = 15;       // first data byte of a long reply
constexpr std::uint8_t kPollReplyData = 7;    // first data byte of a short poll reply

// Radar temperature samples: a five-slot ring per compartment.
double g_temp_ring[kSlots][5];
// Next slot to write; it may stand at 5 between samples and is wrapped just before use.
std::uint8_t g_temp_ring_at[kSlots];

bool valid_number(std::uint8_t n) { return n >= 1 && n <= kSlots; }
// Index of a compartment character, or -1 outside the arrays.
int index_of(char ch) {
    // '1' gives 0 and '?' gives 14, the last slot; '0' and a zero byte fall below the range and
    // give -1.
    int i = static_cast<unsigned char>(ch) - '1';
    return i >= 0 && i < kSlots ? i : -1;
}

std::uint16_t reply_u16(int at) {
    // High byte first: 0x06, 0x66 gives 1638.
    return static_cast<std::uint16_t>(rx0_buffer[at] << 8 | rx0_buffer[at + 1]);
}

float reply_float(int at) {
    float f;
    // The bytes are copied unswapped, so the reply must already be in this machine's float order.
    // The copy also works at offsets that are not aligned for a float, such as 15.
    std::memcpy(&f, rx0_buffer + at, sizeof f);
    return f;
}

// Waits up to `ticks` tick-service ticks while the flag stays set. A reply at 1200 baud
// takes several ticks to arrive, so the waits of the short polls are whole ticks.
void wait_while(const volatile std::uint8_t& flag, int ticks) {
    // Each round is `wait_ticks(4)`, so 30 rounds wait up to 120 ticks.
    for (int k = 0; k < ticks && flag; ++k) wait_ticks(4);
}

// The temperature polls also end when the time-out has given the request up.
void wait_temperature(int ticks) {
    // A fall of `temp_reply_pending` alone does not mean success; callers test `rx_temp1_error`
    // afterwards.
    for (int k = 0; k < ticks && rx_temp1_error && temp_reply_pending; ++k) wait_ticks(4);
}

// A fixed wait after a radar request, then on until its reply has come or the request has
// timed out: a reply at 1200 baud can take longer than the fixed wait alone.
void wait_radar_answer(int i, std::uint16_t ticks) {
    // The loop that follows has no limit of its own. It ends through the arrived flag or when
    // `radar_reply_pending` is cleared, so the time-out service must be running.
    wait_ticks(ticks);
    while (radar_reply_pending && !display_radar_enbl[i]) wait_ticks(4);
}

// Sends a request frame and arms the receive side for its reply.
void send_request(char kind, const std::uint8_t* frame, std::size_t length, std::uint8_t address,
                  std::uint8_t command, std::uint8_t n) {
    reg8_write(__IPSBAR, REG_UART0_UCR, 0x45);
    // 0xFB is the complement of 0x04, the port bit that is set again after the last byte.
    // `sensor_send_byte` returns only when the transmitter is empty, so the half-duplex line is
    // not turned round while bits are still leaving.
    reg8_write(__IPSBAR, REG_PORT9_CLR, 0xFB);
    for (std::size_t k = 0; k < length; ++k) sensor_send_byte(frame[k]);
    reg8_write(__IPSBAR, REG_PORT9_SET, 0x04);
    reg8_write(__IPSBAR, REG_UART0_UIMR, 0x02);
    // Armed even when `length` is 0, so that a request without a frame takes the same time-out
    // path as an unanswered one.
    sensor_bus_arm(kind, address, command, n);
}

}  // namespace

// Builds sign and magnitude separately so that the padding zeros stand after the sign: -3.26 with
// width 5 and precision 1 gives "-03.3". Text longer than the buffer loses its last characters,
// and a value that is not finite prints as zero.
void dip_signed_text(char* out, std::size_t size, double v, int width, int precision) {
    if (size == 0) return;
    if (!std::isfinite(v)) v = 0.0;
    char sign = std::signbit(v) && v != 0.0 ? '-' : '+';
    // A negative value that rounds to zero gets a plus sign: -0.04 at one decimal is 0.4 of the
    // last digit, so it prints as +0.0 and not -0.0.
    if (sign == '-' && std::fabs(v) * std::pow(10.0, precision) < 0.5) sign = '+';
    char text[48];
    int digits = width > 1 ? width - 1 : 0;
    // Magnitudes beyond any field are capped so that the text stays bounded.
    double magnitude = std::fmin(std::fabs(v), 1e15);
    std::snprintf(text, sizeof text, "%c%0*.*f", sign, digits, precision, magnitude);
    std::size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
}

// ---- requests ----

void sensor_bus_power_on(void) {
    // Arming with kind 0 and compartment 0 resets the receive side without naming a request or a
    // compartment.
    sensor_bus_arm(0, 0, 0, 0);
    sensor_requested = 0;
    std::memset(rx0_buffer, 0, sizeof rx0_buffer);
    std::memset(display_radar_enbl, 0, sizeof display_radar_enbl);
    std::memset(display_temp_enbl_dip, 0, sizeof display_temp_enbl_dip);
    std::memset(radar_fail_count, 0, sizeof radar_fail_count);
    std::memset(temp_fail_count, 0, sizeof temp_fail_count);
    std::memset(damping_pending, 0, sizeof damping_pending);
    std::memset(product_temp_restart, 0, sizeof product_temp_restart);
    std::memset(product_temp_count, 0, sizeof product_temp_count);
    std::memset(wetleg_no_reply, 0, sizeof wetleg_no_reply);
    std::memset(channels_enabled, 0, sizeof channels_enabled);
    std::memset(skip_channel_reg, 0, sizeof skip_channel_reg);
    number_channels_enabled = 0;
    std::memset(g_temp_ring, 0, sizeof g_temp_ring);
    std::memset(g_temp_ring_at, 0, sizeof g_temp_ring_at);
    for (int i = 0; i < kSlots; ++i) {
        // Zero marks factor and offset as not yet read; `read_level` in mode 2 replaces them only
        // from replies.
        conv_factor_fltp[i] = scale_offset_fltp[i] = 0.0f;
        level_counts[i] = level_raw[i] = 0.0f;
        damping_const[i] = 0.0f;
        radar_temp_avg[i] = 0.0;
        product_temp[i] = product_temp_avg[i] = 0.0f;
        product_temp_sum[i] = 0.0;
        level_substitute[i] = 0.0;
        wetleg_status[i] = '?';
        radar_temp_text[i][0] = product_temp_text[i][0] = product_temp_avg_text[i][0] = 0;
    }
    radar_status = 0;
    temp_sensor_channel = 0;
    poll_index = 0;
    temp_phase = 1;
}

void sensor_bus_init(void) {
    // The two writes to one address are both needed: the UART moves from its first mode register
    // to its second after an access.
    reg8_write(__IPSBAR, REG_UART0_UMR, 0x07);
    reg8_write(__IPSBAR, REG_UART0_UMR, 0x07);
    reg8_write(__IPSBAR, REG_UART0_USR, 0xDD);
    // High and low byte of the baud divider: 0x0780 = 1920.
    reg8_write(__IPSBAR, REG_UART0_UBG1, 0x07);
    reg8_write(__IPSBAR, REG_UART0_UBG2, 0x80);
    reg8_write(__IPSBAR, REG_UART0_UCR, 0x20);
    reg8_write(__IPSBAR, REG_UART0_UCR, 0x30);
    reg8_write(__IPSBAR, REG_PORT9_SET, 0x04);
    reg8_write(__IPSBAR, REG_UART0_UIMR, 0x02);
}

// Waits for the transmitter to be empty, not merely ready for another byte, because `send_request`
// turns the line round after the last one. The wait gives the processor to other tasks.
void sensor_send_byte(std::uint8_t b) {
    reg8_write(__IPSBAR, REG_UART0_UTB, b);
    Sim_TransmitUart0(b);
    while ((reg8(__IPSBAR, REG_UART0_USR) & UART_USR_TXEMP) == 0) vTaskDelay(10);
}

void radar_command(std::uint8_t n, std::uint8_t cmd, float data) {
    std::uint8_t bytes[4] = {};
    int length = radar_data_length(cmd);
    if (length == 1) {
        // The fraction is dropped, not rounded: 3.9 is sent as 3.
        bytes[0] = static_cast<std::uint8_t>(static_cast<long>(data));
    } else if (length == 2) {
        auto v = static_cast<std::uint16_t>(static_cast<long>(data));
        // High byte first: 300 goes out as 0x01, 0x2C.
        bytes[0] = static_cast<std::uint8_t>(v >> 8);
        bytes[1] = static_cast<std::uint8_t>(v & 0xFF);
    } else if (length == 4) {
        std::memcpy(bytes, &data, sizeof data);
    }
    std::uint8_t frame[kBusFrameMax];
    // A command without a data form sends nothing, yet its reply is awaited (and times out).
    std::size_t size = length >= 0 ? hart_long_frame(frame, n, cmd, bytes, static_cast<std::uint8_t>(length)) : 0;
    send_request('R', frame, size, n, cmd, n);
}

void radar_request(std::uint8_t n, std::uint8_t cmd) {
    static constexpr std::uint8_t kZeros[4] = {};
    std::uint8_t frame[kBusFrameMax];
    std::size_t size = hart_long_frame(frame, n, cmd, kZeros, cmd == 33 ? 4 : 0);
    send_request('R', frame, size, n, cmd, n);
}

void radar_poll_address(std::uint8_t addr) {
    std::uint8_t frame[kBusFrameMax];
    std::size_t size = hart_command0_frame(frame, addr);
    // The polled address need not be a compartment number, so the reply is booked to the
    // compartment in `compart_num`. Kind 'r' is not handled by `sensor_bus_timeouts`, so a caller
    // needs its own limit when waiting.
    send_request('r', frame, size, addr, 0, static_cast<std::uint8_t>(compart_num - '0'));
}

void radar_temp_request(std::uint8_t n) {
    std::uint8_t frame[kBusFrameMax];
    std::size_t size = hart_long_frame(frame, n, kCommandTemperature, nullptr, 0);
    send_request('t', frame, size, n, kCommandTemperature, n);
}

namespace {

void short_poll(char kind, std::uint8_t address, std::uint8_t n) {
    std::uint8_t frame[kBusFrameMax];
    std::size_t size = short_poll_frame(frame, address);
    send_request(kind, frame, size, address, 0, n);
}

}  // namespace

void temp_sensor_request(std::uint8_t n, std::uint8_t channel) {
    // Kept for `read_product_temp`, which adds it to the sensor address: channel 1 is stored as
    // 0x10, so compartment 3 is then asked at 0x93.
    temp_sensor_channel = static_cast<std::uint8_t>(channel << 4);
    for (int attempt = 0; attempt < 3; ++attempt) {
        short_poll('T', temp_sensor_address(n, channel), n);
        // Up to 40 rounds of 4 ticks, but the time-out service normally ends the wait earlier by
        // clearing `temp_reply_pending`.
        wait_temperature(40);
        if (!rx_temp1_error) break;
    }
}

void wetleg_request(std::uint8_t n) {
    // Set here so that the loop condition lets the first attempt run.
    wetleg_reply_pending = 1;
    for (int attempt = 0; attempt < 3 && wetleg_reply_pending; ++attempt) {
        short_poll('W', static_cast<std::uint8_t>(kWetlegAddressBase + n), n);
        wait_while(wetleg_reply_pending, 30);
    }
    // The time-out service does not touch the wetleg flag, so a flag still set after three
    // attempts means that no reply came.
    if (valid_number(n)) wetleg_no_reply[n - 1] = wetleg_reply_pending;
}

std::uint8_t footvalve_request(void) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        short_poll('P', kFootvalveAddress, 0);
        wait_while(footvalve_reply_pending, 30);
        // The status byte is returned inverted: 0x05 gives 0xFA. It has to be read before another
        // request reuses the buffer.
        if (!footvalve_reply_pending) return static_cast<std::uint8_t>(~rx0_buffer[kPollReplyData]);
    }
    return 0xFF;
}

// ---- time-outs (tick service) ----

void sensor_bus_timeouts(void) {
    // Failures are counted for the compartment in `compart_num`, not for the number in the
    // request, so the polling pass sets it before asking.
    int i = index_of(static_cast<char>(compart_num));
    if ((sensor_requested == 't' || sensor_requested == 'T') && temp_reply_pending) {
        // Counting from 0, the 13th call gives the request up; for the radar below it is the 26th.
        // The wait loops force an early end by raising the counter past these limits.
        if (++temp_timeout > 12) {
            temp_reply_pending = 0;
            // Stops at 5, and goes back to 0 in `read_compartment` when a reading arrives.
            if (i >= 0 && temp_fail_count[i] < 5) ++temp_fail_count[i];
        }
    }
    if (sensor_requested == 'R' && radar_reply_pending) {
        if (++radar_timeout > 25) {
            radar_reply_pending = 0;
            if (i >= 0 && radar_fail_count[i] < 5) ++radar_fail_count[i];
        }
    }
}

// ---- the read cycle ----

void read_level(std::uint8_t n, int mode) {
    if (!valid_number(n)) return;
    const int i = n - 1;
    // Mode 2 reads factor and offset first, since the level conversion further down uses them in
    // the same call.
    if (mode == 2) {
        // The factor and offset are taken only from a reply: without one they stay as they
        // were (the entry sequence asks again while they are 0).
        radar_request(n, kCommandConvFactor);
        wait_radar_answer(i, 25);
        if (display_radar_enbl[i]) conv_factor_fltp[i] = reply_u16(kReplyData);
        radar_request(n, kCommandScaleOffset);
        wait_radar_answer(i, 25);
        // The scale offset is written as a 16-bit two's-complement number and read so.
        if (display_radar_enbl[i]) scale_offset_fltp[i] = static_cast<std::int16_t>(reply_u16(kReplyData));
    }
    radar_request(n, kCommandStatus);
    // At most 20 rounds of 10 ticks; the level request follows even when the status stays
    // unanswered.
    for (int k = 0; k < 20 && !display_radar_enbl[i]; ++k) wait_ticks(10);
    // Status and count are taken from replies only: the buffer of an unanswered request
    // holds its fill bytes, which would read as a flagged status or a count of 43690.
    radar_status = display_radar_enbl[i] ? rx0_buffer[18] : 0;
    radar_request(n, kCommandLevel);
    for (int k = 0; k < 20 && !display_radar_enbl[i]; ++k) wait_ticks(10);
    rx_radar1_error = 0;
    // Without a reply the last count and level stay as they were; callers must look at the arrived
    // flag to know whether they are new.
    if (!display_radar_enbl[i]) return;
    level_counts[i] = static_cast<float>(reply_u16(kReplyData));
    const float f = conv_factor_fltp[i];
    // The factor itself selects the count scaling. 1638 lies in the window, so 8192 counts give
    // 1638 * 8192 / 16384 = 819 mm. A factor of 2000 lies outside it, so 1024 counts give 2000 *
    // 1024 / 2048 = 1000 mm.
    const float level = (f > 1542.0f && f < 1742.0f) ? f * level_counts[i] / 16384.0f : f * level_counts[i] / 2048.0f;
    level_raw[i] = level + scale_offset_fltp[i];
    // Status bit 0x04 overrides the computed level with the radar's maximum level in mm, as read
    // by `read_max_level`. The raw count is kept.
    if (radar_status & 0x04) level_raw[i] = static_cast<float>(level_substitute[i]);
}

namespace {

// Waits for the pending radar request like the reading loop does: tick service, the early
// give-up when the reply has not even begun, 10 kernel ticks between looks.
void wait_radar_reply(const char& arrived) {
    while (radar_reply_pending && !arrived) {
        tick_service();
        // In a menu the diagnostic page's keys are served while the reading goes on.
        if (opermode == OPERMODE_CONFIG && key_enbl) {
            const std::uint8_t code = key_read();
            if (!dip_page_reads_keys && (code == KEY_RIGHT || code == KEY_UP || code == KEY_OK)) {
                key_enbl = 0;
                dip_menu_keys(code);
            } else if (code != KEY_NONE) {
                // Keys that change the page, and every key of a page with its own key loop,
                // wait for the end of the reading.
                key_enbl = 0;
                dip_deferred_key = code;
            }
        }
        if (rx0_index < 5 && radar_timeout > 10) radar_timeout = 100;
        vTaskDelay(10);
    }
}

void wait_temp_reply(const char& arrived) {
    while (temp_reply_pending && !arrived) {
        tick_service();
        // Same early give-up as for the radar; 50 is beyond the temperature limit of 12.
        if (rx0_index < 5 && temp_timeout > 10) temp_timeout = 50;
        vTaskDelay(10);
    }
}

}  // namespace

void read_compartment(char ch, int with_temp) {
    const int i = index_of(ch);
    if (i < 0) return;
    const auto n = static_cast<std::uint8_t>(i + 1);
    // Cleared first, so that a flag left from an earlier reading can't skip the loop below.
    display_radar_enbl[i] = 0;
    for (int attempt = 0; attempt < 5 && !display_radar_enbl[i]; ++attempt) {
        read_level(n, 1);
        // `read_level` may return while its level request is still pending; this waits for the
        // reply or the time-out before another attempt is made.
        wait_radar_reply(display_radar_enbl[i]);
    }
    if (display_radar_enbl[i] == 1) {
        // The flag is consumed here, so `level_process` runs once per arrived reading. After five
        // failed attempts it is not called and the fail count is left standing.
        display_radar_enbl[i] = 0;
        radar_fail_count[i] = 0;
        level_process(n);
    }
    if (with_temp == 1) {
        display_temp_enbl_dip[i] = 0;
        for (int attempt = 0; attempt < 5 && !display_temp_enbl_dip[i]; ++attempt) {
            radar_temp_request(n);
            wait_temp_reply(display_temp_enbl_dip[i]);
        }
        if (display_temp_enbl_dip[i] == 1) {
            display_temp_enbl_dip[i] = 0;
            temp_fail_count[i] = 0;
            // Has to run before the next request, because it takes the sample straight from the
            // reply buffer.
            radar_temp_average(n);
        }
    }
}

void damping_update(std::uint8_t i) {
    if (i >= kSlots || !damping_pending[i]) return;
    // A local copy, so that the echoed value is compared with what was sent even if
    // `damping_const` changes during the wait.
    const float value = damping_const[i];
    radar_command(static_cast<std::uint8_t>(i + 1), kCommandDamping, value);
    wait_radar_answer(i, 25);
    // The write counts as done only when the radar returns the same four bytes. Otherwise the
    // pending flag stays set and the next polling pass for this compartment tries again.
    if (display_radar_enbl[i] && std::memcmp(rx0_buffer + kReplyData, &value, sizeof value) == 0) damping_pending[i] = 0;
}

void radar_temp_average(std::uint8_t n) {
    // After an error the buffer holds no valid temperature, so the ring and the text keep their
    // last state.
    if (!valid_number(n) || rx_temp1_error != 0) return;
    const int i = n - 1;
    if (g_temp_ring_at[i] >= 5) g_temp_ring_at[i] = 0;
    g_temp_ring[i][g_temp_ring_at[i]++] = reply_u16(kReplyData);
    double sum = 0;
    for (double s : g_temp_ring[i]) sum += s;
    // The divisor is 5 from the first sample on, and unfilled slots count as 0: after power-on a
    // first sample of 20 gives 4.0, and the mean is complete with the fifth.
    radar_temp_avg[i] = sum / 5.0;
    dip_signed_text(radar_temp_text[i], sizeof radar_temp_text[i], radar_temp_avg[i], 5, 1);
}

void read_product_temp(std::uint8_t n) {
    if (!valid_number(n)) return;
    const int i = n - 1;
    if (temp_conversion_enbl != 'Y') {
        // With the conversion switched off the sensor is not asked, and the running mean is left
        // untouched.
        volume_correction_factor(n, 0);
        std::memcpy(product_temp_text[i], "******", 7);
        return;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Uses the channel last chosen in `temp_sensor_request`; after power-on that is channel 0.
        short_poll('T', static_cast<std::uint8_t>(kTempAddressBase + temp_sensor_channel + n), n);
        wait_ticks(25);
        wait_temperature(30);
        if (!rx_temp1_error) break;
    }
    if (rx_temp1_error) {
        volume_correction_factor(n, 0);
        // Only the texts show the failure. Sum and count are kept, so the mean carries on with the
        // next good sample.
        std::memcpy(product_temp_avg_text[i], "??????", 7);
        std::memcpy(product_temp_text[i], "******", 7);
        return;
    }
    const float m = reply_float(kPollReplyData);
    // Offsets are applied for the first six compartments only; the others get 0.
    const float offset = i < 6 ? temp_offset_fltp[i] : 0.0f;
    // Example: a reported 2357.5824 is 75 after the division, so 25.0 deg C before the offset.
    float t = m / 31.434432f - 50.0f + offset;
    if (!std::isfinite(t)) t = -50.0f;  // a sensor that reports no number reads as its bottom of range
    product_temp[i] = t;
    // The 0.05 goes into the text only; `product_temp` and the mean keep the unshifted value.
    dip_signed_text(product_temp_text[i], sizeof product_temp_text[i], t + 0.05, 6, 2);
    // The flag is not cleared here: while it stays set, each sample becomes the whole mean.
    if (product_temp_restart[i]) {
        product_temp_count[i] = 1;
        product_temp_sum[i] = t;
    } else {
        // The count is at least 1 in both branches, so the division below has a divisor. Samples
        // of 20 and 22 give a sum of 42 and a mean of 21.
        ++product_temp_count[i];
        product_temp_sum[i] += t;
    }
    product_temp_avg[i] = static_cast<float>(product_temp_sum[i] / product_temp_count[i]);
    dip_signed_text(product_temp_avg_text[i], sizeof product_temp_avg_text[i], product_temp_avg[i] + 0.05, 6, 2);
    volume_correction_factor(n, 1);
}

void read_sensor_serial(std::uint8_t n) {
    if (!valid_number(n)) return;
    radar_request(n, kCommandSerial);
    wait_ticks(20);
    wait_radar_answer(n - 1, 20);
    for (int k = 0; k < 9; ++k) {
        char c = static_cast<char>(rx0_buffer[kReplyData + k]);
        // Nine characters without a terminator. The fill bytes of an unanswered request lie
        // outside '0'..'Z', so a missing reply shows as nine question marks.
        sensor_serial[k] = (c < '0' || c > 'Z') ? '?' : c;
    }
}

// ---- the polling pass ----

void sensor_poll_pass(char shown, int meter_starting) {
    if (sealed_parcel_enbl == 'Y' || R5_port == '1') {
        // Starts again after six entries or at the 0 that ends the list. With an empty list
        // compartment '1' is polled.
        if (poll_index >= 6 || channels_enabled[poll_index] == 0) poll_index = 0;
        compart_num = channels_enabled[poll_index] != 0 ? channels_enabled[poll_index] : '1';
        ++poll_index;
    } else {
        compart_num = static_cast<std::uint8_t>(shown);
    }
    const int i = index_of(static_cast<char>(compart_num));
    if (i < 0) return;
    const auto n = static_cast<std::uint8_t>(i + 1);
    if (temp_phase < 1 || temp_phase > number_channels_enabled + 1) temp_phase = 1;
    // With two compartments the phases are 1, 2, 3: radar temperature, product temperature,
    // neither. In rotation the cycle is one pass longer than the list, so the phases shift against
    // the compartments and each one gets its turn at both temperatures. With one compartment both
    // are read in phase 1.
    const int with_temp = temp_phase == 1 ? 1 : 0;
    if ((number_channels_enabled == 1 && temp_phase == 1) || (number_channels_enabled > 1 && temp_phase == 2)) {
        read_product_temp(n);
    }
    if (wetlegs_read_enbl == 'Y' && wetleg_type == 'D') wetleg_request(n);
    // Advanced before the early return, so the phases go on even while a meter delivery is
    // starting.
    temp_phase = static_cast<char>(temp_phase >= number_channels_enabled + 1 ? 1 : temp_phase + 1);
    // The slower radar reading with its retries and the damping write are left out while a
    // delivery starts.
    if (meter_starting) return;
    read_compartment(static_cast<char>(compart_num), with_temp);
    damping_update(static_cast<std::uint8_t>(i));
}

// ---- scan and damping ----

namespace {

// A compartment count outside '1'..'6' is taken as one compartment.
int fitted(void) { return cNumber_compart >= '1' && cNumber_compart <= '6' ? cNumber_compart - '0' : 1; }

// Line 2 with the compartment character at a column, shown.
void show_line2(const char* text, int column, char ch) {
    char line[LCD_LINE_CHARS + 1];
    // Copies a full display line, so `text` must have at least `LCD_LINE_CHARS` characters; the
    // message strings are padded with blanks for this.
    std::memcpy(line, text, LCD_LINE_CHARS);
    line[LCD_LINE_CHARS] = 0;
    if (column >= 0) line[column] = ch;
    lcd_put_text(2, line);
    lcd_show_line(2);
}

void clear_line(std::uint8_t n) {
    lcd_clear_line(n);
    lcd_show_line(n);
}

// The radar's maximum measuring level (command 131: a float in cm); true when it answered.
bool read_max_level(int k) {
    radar_request(static_cast<std::uint8_t>(k + 1), kCommandMaxLevel);
    wait_radar_answer(k, 25);
    if (!display_radar_enbl[k]) return false;
    // Centimetres to millimetres, the unit of `level_raw`: 1000.0 becomes 10000. A value that is
    // not finite is stored as 0, which `damping_setup` takes as a reason to ask once more.
    const double v = reply_float(kReplyData) * 10.0;
    level_substitute[k] = std::isfinite(v) ? v : 0.0;
    return true;
}

}  // namespace

void scan_sensors(void) {
    // All six start as missing, so positions beyond the fitted count stay skipped.
    for (int k = 0; k < 6; ++k) skip_channel_reg[k] = 1;
    const int count = fitted();
    for (int k = 0; k < count; ++k) {
        const char ch = static_cast<char>('1' + k);
        tick_service();
        show_line2("scanning sensor no.x    ", 19, ch);
        radar_request(static_cast<std::uint8_t>(k + 1), kCommandDielClass);
        // Any checked reply shows that the radar is there; its content is not used.
        wait_radar_answer(k, 25);
        if (display_radar_enbl[k]) {
            skip_channel_reg[k] = 0;
        } else {
            show_line2("sensor no.  missing!!!  ", 10, ch);
            wait_ticks(50);
        }
    }
    bool none = true;
    for (int k = 0; k < 6; ++k) none = none && skip_channel_reg[k] == 1;
    // Keeps the list from being empty, so `channels_enabled[0]` below is a real compartment
    // character.
    if (none) skip_channel_reg[0] = 0;  // compartment 1 is polled anyway
    number_channels_enabled = 0;
    std::memset(channels_enabled, 0, sizeof channels_enabled);
    for (int k = 0; k < count; ++k) {
        // Packs the answering compartments without gaps: with radars 1 and 3 the list is '1', '3',
        // 0.
        if (skip_channel_reg[k] == 0) channels_enabled[number_channels_enabled++] = static_cast<std::uint8_t>('1' + k);
    }
    // The old positions belong to the previous list, so polling and display both return to the
    // first entry.
    poll_index = 0;
    shown_index = 0;
    compart_num = channels_enabled[0];
    compart_shown = static_cast<char>(channels_enabled[0]);
    clear_line(2);
}

void damping_setup(void) {
    const int count = fitted();
    for (int k = 0; k < count; ++k) {
        const char ch = static_cast<char>('1' + k);
        show_line2("sensor no.X             ", 10, ch);
        // The second request is sent only when the first one got no answer.
        bool answered = read_max_level(k) || read_max_level(k);
        clear_line(2);
        if (!answered) {
            show_line2("sensor no.  missing!    ", 10, ch);
            wait_ticks(50);
            continue;
        }
        if (level_substitute[k] == 0.0) read_max_level(k);
    }
    scan_sensors();
    show_line2("setting damping const.  ", -1, 0);
    for (int k = 0; k < count; ++k) {
        damping_const[k] = 3.0f;
        // Set for fitted compartments whether or not they answered the scan; for a silent radar
        // the write stays pending until a later polling pass reaches it.
        damping_pending[k] = 1;
        if (k < 6) seal_timer[k] = 0;
        damping_update(static_cast<std::uint8_t>(k));
    }
    clear_line(2);
    clear_line(3);
    clear_line(4);
}
