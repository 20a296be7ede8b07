// The TANKSCOPE data link on COM1 and COM2: 0xFF 0xFF 0xFF frames with an XOR checksum,
// the query and set processors, the reply builder, the multi-frame transfers and the
// messages the unit sends on its own to the R5 device.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint8_t LINK_START = 0xFF;
constexpr std::uint8_t LINK_QUERY = 'Q';
constexpr std::uint8_t LINK_SET = 'S';
constexpr std::uint8_t LINK_REPLY = 'R';
constexpr std::uint8_t LINK_COMMAND = 'C';
constexpr int LINK_HEADER = 7;             // start bytes, type, code, compartment, length
constexpr int LINK_FRAME_MAX = 8 + 255;    // a reply's header, data and checksum
constexpr std::uint8_t LINK_REFUSED = 0x15;  // the one data byte of a refused set frame

// ---- link state ----
extern std::uint16_t link_frame_counter;     // frames of the history transfer
extern std::uint8_t link_transfer_counter;   // frames of the transaction transfer
extern char link_dip_request;                // 'Y': a link frame in meter standby asks for TANKSCOPE
extern std::uint8_t link_set_refused;        // the set frame being handled had a field refused

// ---- frames ----
// Exclusive OR of n bytes: the checksum of a reply over bytes 3 .. 6 + n.
std::uint8_t link_checksum(const std::uint8_t* bytes, std::size_t n);
// Builds the reply frame of `n` data bytes into `out` (8 + n bytes); returns its length.
std::size_t link_build_frame(std::uint8_t* out, std::uint8_t code, std::uint8_t compartment,
                             const std::uint8_t* data, std::uint8_t n);
// True when a request with this code and compartment byte is taken (the other bytes do not
// matter): `link_command` answers it, anything else is dropped.
bool link_accepted(std::uint8_t code, std::uint8_t compartment);

// ---- the processors ----
// Takes a complete frame from the port's receive buffer (1 = COM1, 2 = COM2).
void link_command(int port);
// Meter standby with COM1 a ZERAZ-ID port: a link frame asks for TANKSCOPE mode and its
// query is answered.
void link_meter_check(void);
// Builds and sends the reply of a code; from_link is 1 for frames received over the link.
void link_reply(std::uint8_t code, std::uint8_t compartment, int port, int from_link);
// Applies the set frame being served (taken by link_command) and echoes the stored values.
void link_setup(std::uint8_t code, std::uint8_t compartment, int port);
// Sends the bytes one by one with the printer layer's blocking sender.
void link_send_frame(int port, const std::uint8_t* bytes, std::size_t n);
// Both ports' link buffers and flags emptied.
void link_buffers_clear(void);
