// Sensor-bus receive side: the UART0 receive interrupt frames each reply byte by byte
// (preamble, delimiter, address, command, byte count, data, checksum), keeps it in the
// reply buffer with the preamble as five bytes, so that the data sit at fixed offsets,
// and on a complete, checked reply to the pending request sets its flags.
#include <cstring>

#include "communication_dip.h"
#include "tankscope.h"

namespace {

constexpr std::uint8_t kPreambleKept = 5;   // the reply's data offsets assume five
constexpr std::uint8_t kPreambleMin = 2;    // a receiver accepts a frame after two
constexpr std::size_t kReplyMax = 255;      // rx0_index stays a byte

enum class Rx : std::uint8_t { Preamble, Body, Done };

struct Expect {
    char kind;
    std::uint8_t address;   // last address byte, polling address or poll address
    std::uint8_t command;   // HART command of the request
    std::uint8_t index;     // compartment index of the request (0xFF: none)
};

Expect g_expect{};
Rx g_state = Rx::Done;
std::uint8_t g_preamble = 0;

bool pending(char kind) {
    switch (kind) {
        case 'R':
        case 'r':
            return radar_reply_pending != 0;
        case 't':
        case 'T':
            return temp_reply_pending != 0;
        case 'W':
            return wetleg_reply_pending != 0;
        case 'P':
            return footvalve_reply_pending != 0;
        default:
            return false;
    }
}

bool long_frame(char kind) { return kind == 'R' || kind == 't'; }
bool hart_frame(char kind) { return long_frame(kind) || kind == 'r'; }

// Data bytes of a short poll reply, by the sensor.
std::uint8_t poll_data_length(char kind) { return kind == 'T' ? 4 : 1; }

// Length of the whole reply once enough of its header is in, or 0 while it is not.
std::size_t reply_length() {
    const std::size_t at = kPreambleKept;  // the delimiter
    if (long_frame(g_expect.kind)) return rx0_index > at + 7 ? at + 8 + rx0_buffer[at + 7] + 1 : 0;
    if (g_expect.kind == 'r') return rx0_index > at + 3 ? at + 4 + rx0_buffer[at + 3] + 1 : 0;
    return at + 2 + poll_data_length(g_expect.kind) + 1;
}

bool addressed_to_request() {
    const std::uint8_t* f = rx0_buffer + kPreambleKept;
    if (long_frame(g_expect.kind)) {
        return (f[1] & 0x3F) == (kRadarAddress0 & 0x3F) && f[2] == kRadarAddress1 && f[3] == 0 && f[4] == 0 &&
               f[5] == g_expect.address && f[6] == g_expect.command;
    }
    if (g_expect.kind == 'r') return (f[1] & 0x3F) == g_expect.address && f[2] == 0;
    return f[1] == g_expect.address;
}

void hunt() {
    g_state = Rx::Preamble;
    g_preamble = 0;
    rx0_index = 0;
}

void complete() {
    g_state = Rx::Done;
    const std::uint8_t i = g_expect.index;
    const bool slot = i < 15;
    switch (g_expect.kind) {
        case 'R':
        case 'r':
            if (slot) display_radar_enbl[i] = 1;
            rx_radar1_error = 0;
            radar_reply_pending = 0;
            break;
        case 't':
            if (slot) display_temp_enbl_dip[i] = 1;
            rx_temp1_error = 0;
            temp_reply_pending = 0;
            break;
        case 'T':
            // An answered poll is no longer pending: left pending, the time-out would count
            // it as a failure of the compartment.
            rx_temp1_error = 0;
            temp_reply_pending = 0;
            break;
        case 'W':
            if (slot) wetleg_status[i] = (rx0_buffer[kPreambleKept + 2] & 0x01) ? 'W' : 'D';
            wetleg_reply_pending = 0;
            break;
        case 'P':
            footvalve_reply_pending = 0;
            break;
        default:
            break;
    }
}

}  // namespace

void sensor_bus_arm(char kind, std::uint8_t address, std::uint8_t command, std::uint8_t n) {
    rx_radar1_error = 0;
    rx_temp1_error = 0;
    radar_reply_pending = 0;
    temp_reply_pending = 0;
    wetleg_reply_pending = 0;
    footvalve_reply_pending = 0;
    radar_timeout = 0;
    temp_timeout = 0;
    if (kind == 'R' || kind == 'r') {
        rx_radar1_error = 1;
        radar_reply_pending = 1;
    } else if (kind == 't' || kind == 'T') {
        rx_temp1_error = 1;
        temp_reply_pending = 1;
    } else if (kind == 'W') {
        wetleg_reply_pending = 1;
    } else if (kind == 'P') {
        footvalve_reply_pending = 1;
    }
    std::memset(rx0_buffer, 0xAA, 64);
    sensor_requested = kind;
    g_expect = Expect{kind, address, command, static_cast<std::uint8_t>(n >= 1 && n <= 15 ? n - 1 : 0xFF)};
    hunt();
    rx0_index = 0;
    if (g_expect.index < 15) {
        if (kind == 'R' || kind == 'r') display_radar_enbl[g_expect.index] = 0;
        if (kind == 't') display_temp_enbl_dip[g_expect.index] = 0;
        if (kind == 'W') wetleg_status[g_expect.index] = '?';
    }
}

void sensor_bus_receive(std::uint8_t byte) {
    // Only the reply to a pending request is taken; anything else on the line is noise.
    if (g_state == Rx::Done || g_expect.kind != sensor_requested || !pending(g_expect.kind)) return;
    if (g_state == Rx::Preamble) {
        if (byte == 0xFF) {
            if (g_preamble < 0xFF) ++g_preamble;
            if (rx0_index < kPreambleKept) rx0_buffer[rx0_index++] = 0xFF;
            return;
        }
        const std::uint8_t delimiter = long_frame(g_expect.kind) ? kHartLongReply : kHartShortReply;
        if (g_preamble < kPreambleMin || byte != delimiter) {
            hunt();
            return;
        }
        std::memset(rx0_buffer, 0xFF, kPreambleKept);
        rx0_buffer[kPreambleKept] = byte;
        rx0_index = kPreambleKept + 1;
        g_state = Rx::Body;
        return;
    }
    rx0_buffer[rx0_index++] = byte;
    const std::size_t length = reply_length();
    if (length == 0) return;
    if (length > kReplyMax || (hart_frame(g_expect.kind) && rx0_buffer[kPreambleKept + (long_frame(g_expect.kind) ? 7 : 3)] < 2)) {
        hunt();  // no room for it, or no status bytes: not a reply
        return;
    }
    if (rx0_index < length) return;
    const std::uint8_t sum = bus_checksum(rx0_buffer + kPreambleKept, length - 1 - kPreambleKept);
    if (sum != rx0_buffer[length - 1] || !addressed_to_request()) {
        hunt();
        return;
    }
    complete();
}
