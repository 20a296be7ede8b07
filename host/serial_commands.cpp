// Runner commands for the serial ports: send to the instrument, look at what it sent,
// switch the built-in printer.
#include "serial_commands.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "runner.h"
#include "serial_ports.h"

namespace host {

namespace {

// How often until-serial looks at the port, in simulated time.
constexpr sim::SimTime kSerialUntilStep = 10 * sim::kMillisecond;

std::string port_name(int port) { return "COM" + std::to_string(port); }

// Bytes as text with escapes, for failure messages.
std::string escaped(const std::string& bytes, std::size_t limit = 200) {
    std::string out;
    std::size_t start = bytes.size() > limit ? bytes.size() - limit : 0;
    if (start > 0) out += "...";
    for (std::size_t i = start; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\\' || b == '"') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else {
            char h[5];
            std::snprintf(h, sizeof h, "\\x%02X", b);
            out += h;
        }
    }
    return out;
}

void dump(std::FILE* out, int port) {
    const std::string& bytes = serial::sent(port);
    std::fprintf(out, "%s: %zu bytes sent\n", port_name(port).c_str(), bytes.size());
    for (std::size_t row = 0; row < bytes.size(); row += 16) {
        std::string text;
        std::fprintf(out, "  %06zX ", row);
        // Runs over all 16 columns even in a short last row, padding each missing byte with three
        // spaces so that the text column stays aligned. With 20 bytes, row 000010 has 4 values and
        // 12 gaps.
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < bytes.size()) {
                auto b = static_cast<unsigned char>(bytes[i]);
                std::fprintf(out, " %02X", b);
                text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
            } else {
                std::fputs("   ", out);
            }
        }
        std::fprintf(out, "  |%s|\n", text.c_str());
    }
    std::fflush(out);
}

// Searches everything sent since the port's record was last cleared, so older output can match
// too; an empty text is found at once.
bool contains(int port, const std::string& text) { return serial::sent(port).find(text) != std::string::npos; }

}  // namespace

// Does not advance simulated time itself: expect judges what has been sent up to now, and
// until_serial() is the one that waits. Only expect can fail here.
Outcome serial_command(Runner& runner, const Command& cmd) {
    int port = cmd.number;
    if (cmd.word == "send") {
        serial::send(port, cmd.text);
    } else if (cmd.word == "expect") {
        if (!contains(port, cmd.text)) {
            return {Outcome::Failed, port_name(port) + " sent \"" + escaped(serial::sent(port)) + "\""};
        }
    } else if (cmd.word == "dump") {
        dump(runner.out(), port);
    } else if (cmd.word == "clear") {
        serial::clear_sent(port);
    }
    return {};
}

Outcome until_serial(Runner& runner, const Command& cmd) {
    sim::Engine& engine = runner.engine();
    sim::SimTime deadline = engine.now() + cmd.duration;
    for (;;) {
        // Looked at before the deadline, so text already sent succeeds even with a zero duration,
        // and the port gets a last look at the deadline itself.
        if (contains(cmd.number, cmd.text)) return {};
        if (engine.now() >= deadline) break;
        // The last step is cut to the time left. A 25 ms wait advances 10, 10 and 5 ms, with four
        // looks in all.
        runner.advance(std::min(kSerialUntilStep, deadline - engine.now()));
    }
    return {Outcome::Failed, "the text did not appear within the time; " + port_name(cmd.number) + " sent \"" +
                                 escaped(serial::sent(cmd.number)) + "\""};
}

Outcome printer_peer(Runner&, const Command& cmd) {
    serial::PrinterMode mode;
    serial::parse_printer_mode(cmd.word, mode);
    if (!serial::set_printer_mode(cmd.number, mode)) {
        // The message names the start option for the same port: port 2 gives "--com2 printer".
        return {Outcome::Failed, port_name(cmd.number) + " has no built-in printer (start with --com" +
                                     std::to_string(cmd.number) + " printer)"};
    }
    return {};
}

}  // namespace host
