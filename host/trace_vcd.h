// The instrument's lines as a Value Change Dump in simulated time, for a logic analyzer's
// viewer or decoder: keys, relays and relay signals, the pulser's channels, beeper, pump,
// the serial lines of COM1, COM2 and the sensor bus at bit level, and the display lines.
#pragma once

#include <cstdint>
#include <string>

namespace host::trace {

// A hook that is off costs one branch on this flag.
extern bool g_on;
inline bool on() { return g_on; }

// Opens the file and writes its header; the display lines go as strings into a file of
// their own beside it ("trace.display.vcd" for "trace.vcd": string values are more than
// some logic-analyzer programs read). False (and error) when they cannot be written.
bool open(const std::string& path, std::string& error);
// Writes what is still pending and closes; false when the file is incomplete.
bool close(std::string& error);

// Serial lines: 0 the sensor bus, 1 COM1, 2 COM2.
enum class Dir { Tx, Rx };
// A character on a line, in the line's framing at its baud rate as the registers set them:
// one that starts now (a byte the transmitter takes) or one that ends now (a byte the
// receiver hands over).
void char_starts(int line, Dir dir, std::uint8_t byte);
void char_ends(int line, Dir dir, std::uint8_t byte);
// The firmware showed a display line (1..5).
void display_line(int line, const char* text);
// An I/O cycle has run: the keys, relays, relay signals, pulser, beeper and pump as it
// left them.
void io_cycle();
// The unit is about to lose power (its engine's clock starts again at 0).
void power_cycle();

// Times and names of the serial line's bits: edges of one character, for tests.
struct Framing {
    int data_bits = 8;
    bool parity_odd = false;  // with a parity bit
    bool parity = false;
    int stop_bits = 1;
    std::uint32_t divisor = 240;  // rate = 2304000 / divisor
};
Framing line_framing(int line);

}  // namespace host::trace
