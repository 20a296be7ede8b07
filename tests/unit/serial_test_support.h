// Helpers of the serial-port tests: a simulator with chosen port peers, a recorder of what
// the receive router hands to the firmware, and a stand-in for the firmware's COM1 sender.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "communication_transmit.h"
#include "registers.h"
#include "rtos.h"
#include "runner.h"
#include "serial_ports.h"
#include "board.h"
#include "communication_receive.h"
#include "simulator.h"

namespace serial_test {

struct Received {
    sim::SimTime time;
    int port;
    com_rx_consumer_t consumer;
    std::uint8_t byte;
};

// Everything the router hands over, with the simulated time.
class RouteRecorder {
public:
    RouteRecorder() {
        current_ = this;
        com_rx_observer = [](int port, com_rx_consumer_t c, std::uint8_t b) {
            current_->seen.push_back({sim::Engine::exists() ? sim::Engine::current().now() : 0, port, c, b});
        };
    }
    ~RouteRecorder() {
        com_rx_observer = nullptr;
        current_ = nullptr;
    }
    RouteRecorder(const RouteRecorder&) = delete;
    RouteRecorder& operator=(const RouteRecorder&) = delete;
    std::string bytes(int port, com_rx_consumer_t c) const {
        std::string out;
        for (const Received& r : seen) {
            if (r.port == port && r.consumer == c) out.push_back(static_cast<char>(r.byte));
        }
        return out;
    }
    std::vector<Received> seen;

private:
    static inline RouteRecorder* current_ = nullptr;
};

inline host::Options options(host::serial::PeerChoice com1 = {}, host::serial::PeerChoice com2 = {}) {
    host::Options o;
    o.headless = true;
    o.state_file = ::testing::TempDir() + "serial_test_no_such_state.bin";  // a new unit
    o.serial.com[0] = com1;
    o.serial.com[1] = com2;
    return o;
}

inline host::serial::PeerChoice peer(const char* text) {
    std::string error;
    auto choice = host::serial::parse_peer(text, error);
    EXPECT_TRUE(choice.has_value()) << text << ": " << error;
    return choice.value_or(host::serial::PeerChoice{});
}

// Sends bytes on a port exactly as the firmware's byte output does: into the port's
// transmit queue, which the UART's transmit interrupt empties at the line's rate. Runs as a
// host context, so it starts at once, whatever the firmware tasks do. When the printer
// layer prints tickets, a print job takes this sender's place in the tests that use it.
inline void send_like_firmware(int port, const std::string& bytes) {
    sim::Engine::current().spawn("test-sender", sim::ContextKind::Host, [port, bytes] {
        for (char c : bytes) com_tx_put(port, static_cast<std::uint8_t>(c));
    });
}
inline void com1_send_like_firmware(const std::string& bytes) { send_like_firmware(1, bytes); }

// COM1's register written the plain way (wait for the ready bit, clear the status, write
// the byte) without telling the UART: the I/O cycle and the line find the byte there.
inline void com1_write_register_plainly(const std::string& bytes) {
    sim::Engine::current().spawn("test-com1-plain", sim::ContextKind::Host, [bytes] {
        for (char c : bytes) {
            while ((reg8(__IPSBAR, REG_UART1_USR) & UART_USR_TXRDY) == 0) vPortSpin();
            reg8_write(__IPSBAR, REG_UART1_USR, 0);
            reg8_write(__IPSBAR, REG_UART1_UTB, static_cast<std::uint8_t>(c));
        }
    });
}

// Sets a port's baud divisor and mode registers as the firmware's port set-up does.
inline void set_line(int port, std::uint16_t divisor, std::uint8_t mode) {
    reg8_write(__IPSBAR, port == 1 ? REG_UART1_UBG1 : REG_UART2_UBG1, static_cast<std::uint8_t>(divisor >> 8));
    reg8_write(__IPSBAR, port == 1 ? REG_UART1_UBG2 : REG_UART2_UBG2, static_cast<std::uint8_t>(divisor & 0xFF));
    reg8_write(__IPSBAR, port == 1 ? REG_UART1_UMR : REG_UART2_UMR, mode);
}

}  // namespace serial_test
