// The built-in printer that can stand on COM1 or COM2: it reads what the instrument sends
// and answers as a real printer of the port's family would (status bytes, the label
// printers' "OK" handshake and status reply, the terminal's space).
#pragma once

#include <cstdint>
#include <string>

namespace host::serial {

enum class PrinterMode { Ready, NoPaper, Error, Silent };

// "ready", "no-paper", "error", "silent"; false for another word.
bool parse_printer_mode(const std::string& word, PrinterMode& mode);
const char* printer_mode_name(PrinterMode mode);

class PrinterPeer {
public:
    // One byte the instrument sent; `type` is the port's printer type at this moment.
    // Returns what the printer answers (empty: nothing).
    std::string on_byte(char type, std::uint8_t byte);

    void set_mode(PrinterMode mode) { mode_ = mode; }
    PrinterMode mode() const { return mode_; }

    // Requests seen so far (status requests and label-printer queries), for tests.
    unsigned requests() const { return requests_; }

private:
    std::string epson_answer(char type) const;
    std::string label_line(char type, const std::string& line);

    PrinterMode mode_ = PrinterMode::Ready;
    // Control sequences: 0 idle, 1 after ESC, 2 after ESC 'v' (its parameter follows).
    int esc_state_ = 0;
    // Label printers speak in lines ended by CR LF.
    std::string line_;
    std::string previous_line_;
    unsigned requests_ = 0;
};

}  // namespace host::serial
