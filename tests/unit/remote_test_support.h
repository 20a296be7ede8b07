// Helpers of the remote and handheld protocol tests: a unit with the Australian factory
// setup booted in virtual time with a fixed clock, and the protocols' checksums computed
// here independently of the firmware.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "main.h"
#include "metering.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "simulator.h"

namespace remote_test {

// Receive-side checksum (what the meter expects): unsigned sum, 0 -> 1, CR -> 0x0E, '_' -> '`'.
inline std::string rx_checksum(const std::string& b) {
    unsigned sum = 0;
    for (unsigned char c : b) sum += c;
    std::string out;
    for (unsigned v : {(sum >> 8) & 0xFF, sum & 0xFF}) {
        if (v == 0) v = 1;
        if (v == 0x0D) v = 0x0E;
        if (v == 0x5F) v = 0x60;
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// Transmit-side checksum (what the meter sends): signed sum, 0 and 1 -> 2, CR -> 0x0E, '_' -> '`'.
inline std::string tx_checksum(const std::string& b) {
    int sum = 0;
    for (char c : b) sum += static_cast<signed char>(c);
    unsigned s = static_cast<unsigned>(sum) & 0xFFFF;
    std::string out;
    for (unsigned v : {s >> 8, s & 0xFF}) {
        if (v == 0 || v == 1) v = 2;
        if (v == 0x0D) v = 0x0E;
        if (v == 0x5F) v = 0x60;
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// A request frame to meter "0000" with its checksum and CR.
inline std::string frame(char type, char command, const std::string& data = "") {
    std::string b = std::string("_") + type + "0000" + command + data;
    return b + rx_checksum(b) + "\r";
}
// A record as the meter sends it: the text, its checksum, CR.
inline std::string record(const std::string& text) { return text + tx_checksum(text) + "\r"; }

// A booted unit: the Australian factory setup, clock 2026-12-18 12:00:00, COM2 a ZERAZ-ID
// port at 9600 baud, in standby on the meter screen.
class Unit : public ::testing::Test {
protected:
    void SetUp() override { boot(host::serial::PeerChoice{}); }
    void boot(host::serial::PeerChoice com1) {
        host::Options o;
        o.headless = true;
        o.state_file = ZRK_TEST_DATA "/fixtures/aust.bin";
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        o.serial.com[0] = com1;
        // The count direction is run-time memory that the power-up does not clear: each test
        // starts from a unit that never had it changed.
        reverse_count_mode = 0;
        sim_ = std::make_unique<host::Simulator>(o);
        sim_->start();
        run(13 * sim::kSecond);
        ASSERT_EQ(opermode, OPERMODE_STANDBY);
        printer2_type = '6';
    }
    void TearDown() override { sim_.reset(); }
    sim::Engine& engine() { return sim_->engine(); }
    void run(sim::SimTime d) { engine().run_until(engine().now() + d); }
    // Sends bytes on a port and returns what the meter sent there within `wait`.
    std::string ask(const std::string& bytes, sim::SimTime wait = 300 * sim::kMillisecond, int port = 2) {
        host::serial::clear_sent(port);
        host::serial::send(port, bytes);
        run(wait);
        return host::serial::sent(port);
    }
    std::unique_ptr<host::Simulator> sim_;
};

}  // namespace remote_test
