// Receive side of COM1 and COM2: which of the firmware's protocols hears a received byte,
// chosen by the device the port is set up for (its printer type).
#pragma once

#include <cstdint>

// The receivers a byte can be handed to.
enum com_rx_consumer_t : std::uint8_t {
    COM_RX_PRINTER_REPLY,  // the printer layer's reply latch, status assembler and handshake
    COM_RX_FRAMES,         // the PC link: remote-protocol and data-link frame buffers
    COM_RX_HANDHELD,       // the handheld channel of the port
    COM_RX_MODBUS,         // the Modbus slave stack
    COM_RX_CONSUMER_COUNT
};
constexpr unsigned com_rx_bit(com_rx_consumer_t c) { return 1u << static_cast<unsigned>(c); }
const char* com_rx_consumer_name(com_rx_consumer_t c);

// The receivers (a set of com_rx_bit) that a byte received now on the port reaches.
unsigned com_rx_route(int port);

// The receive functions of the protocols (communication_remote, comms_symb); those not
// built yet take nothing.
void remote_frames_receive(int port, std::uint8_t byte);
void handheld_receive(int port, std::uint8_t byte);
void modbus_receive(int port, std::uint8_t byte);

// Test hook: called for each receiver a byte is handed to (nullptr: none).
typedef void (*com_rx_observer_t)(int port, com_rx_consumer_t consumer, std::uint8_t byte);
extern com_rx_observer_t com_rx_observer;
