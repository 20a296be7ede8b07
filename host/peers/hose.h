// The hose between two simulated instruments: a register running as the calibration rig
// (`--hose-out PORT`) sends what flows through its meter, and a dipping unit
// (`--hose-in PORT[:N]`) pours it into compartment N. One UDP datagram on 127.0.0.1 a
// burst while the total changes, and once a second anyway: "ZRKHOSE <source> <ml>\n", the
// source a hex word chosen at start, ml the millilitres since the sender started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host::hose {

// The simulated meter's pulser: 15 pulses a litre, the factory K-factor.
constexpr std::uint64_t kPulsesPerLitre = 15;
// A datagram may move at most this much (a burst at a hose's flow is far less); more is
// not a hose and is ignored.
constexpr std::uint64_t kMaxMillilitresPerDatagram = 100000;

struct Setup {
    int out_port = 0;     // 0: no hose out
    int in_port = 0;      // 0: no hose in
    int compartment = 1;  // where the hose in pours
};

// "PORT" for --hose-out, "PORT[:N]" for --hose-in (N 1..6); false with error on bad text.
bool parse_out(const std::string& text, Setup& setup, std::string& error);
bool parse_in(const std::string& text, Setup& setup, std::string& error);

// Opens the sockets; false with error when one cannot be opened.
bool configure(const Setup& setup, std::string& error);
void shutdown();

// The meter's pulser gave n pulses: that much has gone down the hose.
void meter_pulses(std::uint32_t n);
// Sends the sender's total when due and pours what has arrived (once a burst).
using Pour = std::function<void(int compartment, double litres)>;
void poll(const Pour& pour);

// One datagram as the receiver reads it: true with the source and total when it is one.
bool parse_datagram(std::string_view text, std::uint64_t& source, std::uint64_t& millilitres);

}  // namespace host::hose
