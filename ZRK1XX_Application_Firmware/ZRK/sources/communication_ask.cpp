// The asking side of the remote protocol: requests the dipping system sends to a meter
// register on `meter_link_port` (the calibration rig), the check of its answers, the
// valve sender of the calibration loop and the wait for an answer.
#include <cstring>

#include "board.h"
#include "communication.h"
#include "communication_remote.h"
#include "communication_transmit.h"
#include "keypad.h"
#include "registers.h"
#include "rtos.h"

// Builds each request in one shared buffer, sends it byte by byte on the UART chosen by
// `meter_link_port`, and checks the fixed-length answers in `remote_frame`. Sending returns once
// the last byte is handed over. The answer is then picked up either by a single look in
// `meter_link_valve_step` or by the polling wait in `meter_link_await_answer`. Both clear
// `link_frame_complete` before judging a frame, so one frame is judged once. With a port other
// than '1' or '2' nothing is sent and the wait returns false at once.
char meter_link_port = '0';
// The character to send to the rig's valve; 0 means that `meter_link_valve_step` has nothing to
// send.
char meter_link_valve;
std::uint8_t meter_link_answered;
std::uint8_t meter_link_request[20];

namespace {

constexpr std::uint32_t BYTE_GAP = 2047;
constexpr std::uint32_t LABEL_PACE = 592;

int link_port(void) {
    if (meter_link_port == '1') return 1;
    if (meter_link_port == '2') return 2;
    return 0;
}

// The asking side's checksum: unsigned sum, 0 -> 0x02, 0x0D -> 0x0E, 0x5F -> 0x60.
void ask_checksum(const std::uint8_t* b, int n, std::uint8_t out[2]) {
    std::uint16_t sum = 0;
    // `n` is the index of the last byte summed, not a count.
    for (int i = 0; i <= n; ++i) sum = static_cast<std::uint16_t>(sum + b[i]);
    out[0] = static_cast<std::uint8_t>(sum >> 8);
    out[1] = static_cast<std::uint8_t>(sum & 0xFF);
    for (int k = 0; k < 2; ++k) {
        // A zero would end the frame early in `send_request`, and 0x0D and 0x5F are the end and
        // start characters. Example: the reset request sums to 0x01A4 and goes out as 0x01, 0xA4.
        if (out[k] == 0x00) out[k] = 0x02;
        if (out[k] == 0x0D) out[k] = 0x0E;
        if (out[k] == 0x5F) out[k] = 0x60;
    }
}

void send_request(void) {
    int port = link_port();
    if (port == 0) return;
    char t = prn_port_type(port);
    for (int i = 0; i < 20 && meter_link_request[i] != 0; ++i) {
        Delay_Loop(BYTE_GAP + ((t >= '3' && t <= '5') ? LABEL_PACE : 0));
        com_tx_put(port, meter_link_request[i]);
    }
}

// '_', type, "0000", command, data, checksum over bytes 0..n, CR, 0; then sent.
void build_and_send(char type, char command, const char* data, int data_len) {
    std::memset(meter_link_request, 0, sizeof meter_link_request);
    std::uint8_t* b = meter_link_request;
    b[0] = '_';
    b[1] = static_cast<std::uint8_t>(type);
    std::memcpy(b + 2, "0000", 4);
    b[6] = static_cast<std::uint8_t>(command);
    std::memcpy(b + 7, data, static_cast<std::size_t>(data_len));
    int n = 6 + data_len;
    ask_checksum(b, n, b + n + 1);
    b[n + 3] = 0x0D;
    send_request();
}

}  // namespace

void meter_link_send_preset(const char five[5]) {
    char data[9];
    std::memcpy(data, "0000", 4);
    std::memcpy(data + 4, five, 5);
    // This is the longest request: nine data bytes put the CR at index 18 and leave byte 19 as the
    // closing zero.
    build_and_send('S', '3', data, 9);
}

void meter_link_send_reset(void) { build_and_send('Q', '4', "", 0); }
void meter_link_send_printer_check(void) { build_and_send('Q', '9', "", 0); }
void meter_link_send_valve(void) { build_and_send('S', '8', &meter_link_valve, 1); }

void meter_link_send_s9(const char four[4], const char two[2]) {
    char data[6];
    std::memcpy(data, four, 4);
    std::memcpy(data + 4, two, 2);
    build_and_send('S', '9', data, 6);
}

void meter_link_send_identify(void) {
    std::memset(meter_link_request, 0, sizeof meter_link_request);
    // This frame has its own fixed form without "0000" or CR. Its high sum byte is 0x01, where
    // `ask_checksum` would give 0x02, so it can't go through `build_and_send`.
    const std::uint8_t id[5] = {'_', 'Q', '?', 0x01, 0xEF};
    std::memcpy(meter_link_request, id, 5);
    send_request();
}

void rig_answer_check(const std::uint8_t* b, std::uint8_t out[2]) {
    std::uint16_t sum = 0;
    for (int i = 0; i <= 7; ++i) sum = static_cast<std::uint16_t>(sum + b[i]);
    std::uint8_t hi = static_cast<std::uint8_t>(sum >> 8);
    std::uint8_t lo = static_cast<std::uint8_t>(sum & 0xFF);
    if (hi == 0x00 || hi == 0x01) hi = 0x02;
    if (hi == 0x0D) hi = 0x0E;
    if (hi == 0x5F) hi = 0x60;
    if (lo == 0x00) lo = 0x01;
    if (lo == 0x0D) lo = 0x0E;
    if (lo == 0x5F) lo = 0x60;
    out[0] = hi;
    out[1] = lo;
}

bool meter_link_answer_valid(int port) {
    if (port != 1 && port != 2) return false;
    const std::uint8_t* b = remote_frame[port - 1];
    std::uint8_t check[2];
    rig_answer_check(b, check);
    return b[8] == check[0] && b[9] == check[1];
}

void meter_link_valve_step(void) {
    int port = link_port();
    if (port != 0 && link_frame_complete[port - 1]) {
        link_frame_complete[port - 1] = 0;
        // The rig's state follows its six volume digits (bytes 1..6).
        std::uint8_t state = remote_frame[port - 1][7];
        if (meter_link_answer_valid(port) && (state == 'M' || state == 'T')) meter_link_answered = 1;
    }
    // Repeated on each step while a valve character is set, whether or not an answer has come.
    if (meter_link_valve != 0) meter_link_send_valve();
}

bool meter_link_await_answer(std::uint16_t ticks) {
    int port = link_port();
    if (port == 0) return false;
    // The look comes before the time check, so `ticks` = 0 still polls once, and 10 gives looks at
    // 0, 4, 8 and 12. A frame that fails the check is dropped and the wait goes on.
    for (std::uint16_t waited = 0;; waited = static_cast<std::uint16_t>(waited + 4)) {
        remote_frames_poll();
        if (link_frame_complete[port - 1]) {
            link_frame_complete[port - 1] = 0;
            if (meter_link_answer_valid(port)) return true;
        }
        if (waited >= ticks) return false;
        wait_ticks(4);
    }
}
