// The receive router of COM1 and COM2: which consumers inside the firmware a byte received
// on a port goes to, chosen by the port's printer type (the device the port is set up
// for). A byte only reaches the protocol of the device the port is set up for: a printer
// on a port can answer the printer layer but cannot speak the PC-link, handheld or Modbus
// protocols, which set presets, start deliveries and write the memory.
#pragma once

#include <cstdint>
#include <functional>

namespace host::serial {

enum class Consumer : std::uint8_t {
    PrinterReply,  // the printer layer's reply latch, status assembler and handshake
    RemoteFrames,  // the PC link: remote-protocol and data-link frame buffers
    Handheld,      // the handheld channel of the port
    Modbus,        // the Modbus slave stack
};
constexpr int kConsumerCount = 4;
constexpr unsigned consumer_bit(Consumer c) { return 1u << static_cast<unsigned>(c); }
const char* consumer_name(Consumer c);

// The consumers (a set of consumer_bit) that a byte received now on the port reaches.
unsigned route(int port);

// Hands one received byte to the consumers of the port (Sim_ReceiveByte's routing).
void deliver(int port, std::uint8_t byte);

// Tests watch the router: called for each consumer a byte is handed to.
using RouteObserver = std::function<void(int port, Consumer consumer, std::uint8_t byte)>;
void set_route_observer(RouteObserver observer);

}  // namespace host::serial
