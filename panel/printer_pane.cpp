// Printer pane and its printer-control filter.
#include "printer_pane.h"

namespace panel {

// Incoming bytes wait in a queue until drain() pushes them through the filter, whose state carries
// over between bytes and between drains, so a sequence may arrive in pieces. One mutex guards the
// queue, the filter, the text and its two offsets. Both offsets must stay within the text, or
// substr would throw.
const char* const kPrinterPaneInitialText = "PRINTER OUTPUT\n-------------------\n";

void PrinterFilter::feed(std::uint8_t byte, std::string& out) {
    switch (epsoncount_) {
        case 0:
            if (byte == 27) {
                epsoncount_ = 1;
            } else if (byte != 0) {
                out += static_cast<char>(byte);
            }
            break;
        case 1:
            if (byte == '!') {
                if (epsonbold_) {
                    // Turning bold off does not consume the parameter: the next byte goes through
                    // state 0, which drops a zero. Turning it on uses state 2 to swallow that
                    // byte.
                    epsonbold_ = false;
                    epsoncount_ = 0;
                } else {
                    epsoncount_ = 2;
                }
            } else if (byte == 'e' || byte == 's') {
                epsoncount_ = 3;
            } else if (byte == 'c') {
                epsoncount_ = 4;
            } else {
                epsoncount_ = 0;
            }
            break;
        case 2:
            epsonbold_ = true;
            epsoncount_ = 0;
            break;
        case 3:
            epsoncount_ = 0;
            break;
        case 4:
            epsoncount_ = 5;
            break;
        default:
            // Reached from state 5: ESC c takes two parameter bytes, and the second one yields the
            // line feeds.
            out += "\n\n\n";
            epsoncount_ = 0;
            break;
    }
}

void PrinterPane::print_char(signed char c) {
    std::lock_guard<std::mutex> lock(mutex_);
    printqueue_.push_back(c);
}

void PrinterPane::drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!printqueue_.empty()) {
        auto b = static_cast<std::uint8_t>(printqueue_.front());
        printqueue_.pop_front();
        filter_.feed(b, text_);
    }
    if (text_.size() <= kPrinterPaneLimit) return;
    // The oldest half gives way, up to a line end.
    std::size_t cut = text_.size() - kPrinterPaneLimit / 2;
    // At 1,048,577 characters cut starts at 524,289; a line feed fewer than 4096 places further on
    // moves it just past that line.
    std::size_t line_end = text_.find('\n', cut);
    if (line_end != std::string::npos && line_end - cut < 4096) cut = line_end + 1;
    text_.erase(0, cut);
    // An offset inside the erased part becomes 0, the start of what is kept.
    mark_ = mark_ > cut ? mark_ - cut : 0;
    taken_ = taken_ > cut ? taken_ - cut : 0;
}

std::string PrinterPane::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

std::string PrinterPane::text_since_clear() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.substr(mark_);
}

void PrinterPane::clear_mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    mark_ = text_.size();
}

std::string PrinterPane::take_new_text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = text_.substr(taken_);
    taken_ = text_.size();
    return out;
}

}  // namespace panel
