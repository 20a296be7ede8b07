// The simulator's side of COM1 and COM2: what the firmware transmits on each port, and the
// bytes the outside sends to it.
#pragma once

#include <cstdint>
#include <string>

namespace host::serial {

// Every byte the firmware sent on a port (1 or 2) since the last clear, in order.
const std::string& sent(int port);
void clear_sent(int port);

// A byte the firmware transmitted (the I/O cycle takes COM1's; COM2's arrive through
// Sim_TransmitCom2).
void on_transmit(int port, std::uint8_t byte);

// Forgets everything (power-on).
void reset();

}  // namespace host::serial

// Host hook of the firmware's COM2 transmit routine: COM2 has no consumer in the register
// block, so the host is told of each byte as it is written.
void Sim_TransmitCom2(std::uint8_t byte);
// Delivers one received byte to the firmware: routed by the port's printer type to the
// consumer of that port (printer replies, remote protocol, handheld, Modbus).
void Sim_ReceiveByte(int port, std::uint8_t byte);
