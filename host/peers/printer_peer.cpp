// The built-in printer: request recognition per printer family and its answers.
#include "peers/printer_peer.h"

namespace host::serial {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kEtb = 0x17;
constexpr std::size_t kMaxLine = 512;  // a label command line is far shorter

struct ModeName {
    PrinterMode mode;
    const char* name;
};
constexpr ModeName kModeNames[] = {
    {PrinterMode::Ready, "ready"},
    {PrinterMode::NoPaper, "no-paper"},
    {PrinterMode::Error, "error"},
    {PrinterMode::Silent, "silent"},
};

// What each family answers, by mode (Ready, NoPaper, Error). The Epson-command printers
// answer the status request with their status byte: bits 0 and 1 are the paper sensors,
// bit 6 the error bit. The terminal answers a space when it is ready; its other answers
// carry the same bits on top of the space, so that a terminal that emulates a printer
// reports them like one.
struct FamilyAnswers {
    const char* answer[3];
    std::size_t length[3];
};
constexpr FamilyAnswers kEpson = {{"\x00", "\x03", "\x40"}, {1, 1, 1}};
constexpr FamilyAnswers kTerminal = {{" ", "#", "`"}, {1, 1, 1}};
// Label printers with status letters answer the query with a letter (R ready, O out of
// paper, U unable to print) and five status digits.
constexpr FamilyAnswers kLabelLetters = {{"R00000", "O00000", "U00000"}, {6, 6, 6}};

std::string pick(const FamilyAnswers& f, PrinterMode mode) {
    int i = static_cast<int>(mode);
    return std::string(f.answer[i], f.length[i]);
}

bool is_label(char type) { return type == '3' || type == '4' || type == '5'; }

}  // namespace

bool parse_printer_mode(const std::string& word, PrinterMode& mode) {
    for (const ModeName& m : kModeNames) {
        if (word == m.name) {
            mode = m.mode;
            return true;
        }
    }
    return false;
}

const char* printer_mode_name(PrinterMode mode) {
    for (const ModeName& m : kModeNames) {
        if (m.mode == mode) return m.name;
    }
    return "?";
}

std::string PrinterPeer::epson_answer(char type) const {
    if (mode_ == PrinterMode::Silent) return {};
    if (type == '1' || type == '2') return pick(kEpson, mode_);
    if (type == '6') return pick(kTerminal, mode_);
    return {};
}

std::string PrinterPeer::label_line(char type, const std::string& line) {
    bool query = line == "END" && previous_line_ == "!QS";
    previous_line_ = line;
    if (query) ++requests_;
    if (mode_ == PrinterMode::Silent || !is_label(type)) return {};
    // The serial settings are confirmed by every printer that hears them.
    if (line.rfind("VARIABLE COMM", 0) == 0) return "OK";
    if (!query) return {};
    if (type != '3') return pick(kLabelLetters, mode_);
    // BLASTER1 has no status letters: it answers its digits, and only when it can print.
    return mode_ == PrinterMode::Ready ? "00000" : "";
}

std::string PrinterPeer::on_byte(char type, std::uint8_t byte) {
    std::string answer;
    // Control sequences of the Epson-command family and the terminal: ESC 'v' n is the
    // status request. The bytes of a sequence are no part of a label command line.
    bool in_sequence = esc_state_ != 0 || byte == kEsc;
    switch (esc_state_) {
        case 1:
            esc_state_ = byte == 'v' ? 2 : (byte == kEsc ? 1 : 0);
            break;
        case 2:
            esc_state_ = 0;
            ++requests_;
            answer = epson_answer(type);
            break;
        default:
            if (byte == kEsc) esc_state_ = 1;
            break;
    }
    // Command lines of the label printers.
    if (byte == '\n') {
        std::string line = line_;
        line_.clear();
        answer += label_line(type, line);
    } else if (!in_sequence && byte != '\r' && byte != kEtb) {
        if (line_.size() < kMaxLine) line_.push_back(static_cast<char>(byte));
    }
    return answer;
}

}  // namespace host::serial
