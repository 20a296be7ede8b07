// The handheld PC protocol: two channels (COM1, COM2) of flag-opened, byte-stuffed frames
// with node numbers, a sequence bit and a CRC-16; the meter only answers.
#pragma once

#include <cstdint>

constexpr std::uint8_t HH_FLAG = 0x7E;
constexpr std::uint8_t HH_ESC = 0x1B;
constexpr int HH_RX_SIZE = 64;
// The longest reply: n = 38 (a directory page of 36 entries) with every byte from 2 to
// n + 5 and the CRC low byte stuffed: n + 8 + (n + 4) + 1.
constexpr int HH_REPLY_N_MAX = 38;
constexpr int HH_TX_SIZE = 2 * HH_REPLY_N_MAX + 13;

struct handheld_channel_t {
    std::uint32_t state;           // 0..3 receiving, 4 sending the reply
    std::uint8_t data_length;      // the received frame's byte 5
    std::uint8_t escape_count;     // bytes taken by stuffing before the CRC (twice the escapes)
    std::uint32_t frame_ready;     // 1: a complete frame lies in the receive buffer
    std::uint8_t* rx;              // the frame as received, from the first flag byte
    std::uint32_t command;
    std::uint8_t request_control;
    std::uint32_t reply_pending;
    std::uint8_t* tx;              // the reply frame
    std::uint8_t reply_length;
    std::uint8_t send_index;
    std::uint8_t port;             // 1 COM1, 2 COM2
    std::uint8_t rx_length;        // bytes in the receive buffer
};

extern handheld_channel_t handheld_channel[2];

// CRC-16 of the protocol (polynomial 0x1021, most significant bit first, start 0).
std::uint16_t handheld_crc(const std::uint8_t* bytes, int n);
std::uint8_t handheld_node_address(void);

void handheld_step(handheld_channel_t* ch);
int handheld_check_frame(handheld_channel_t* ch);
void handheld_dispatch(handheld_channel_t* ch);
void handheld_reply_frame(handheld_channel_t* ch);
void handheld_send_step(handheld_channel_t* ch);
std::uint8_t handheld_status_byte(void);
std::uint16_t handheld_status_word_a(void);
std::uint16_t handheld_status_word_b(void);

// Receive side: a byte received on a port whose type speaks the protocol. The frame is
// collected from its two flag bytes; one whose length field does not fit the buffer is
// dropped at once.
void handheld_receive(int port, std::uint8_t byte);
// Power-on state: both channels bound to their ports and receiving.
void handheld_runtime_init(void);
