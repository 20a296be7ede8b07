// The printer pane: bytes the firmware sent on COM1, with the printer-control filter that
// keeps ESC/POS sequences out of the text.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace panel {

class PrinterFilter {
public:
    // Appends what one byte shows (nothing, itself, or line feeds) to out.
    void feed(std::uint8_t byte, std::string& out);
    int epsoncount() const { return epsoncount_; }
    bool epsonbold() const { return epsonbold_; }

private:
    int epsoncount_ = 0;
    bool epsonbold_ = false;
};

extern const char* const kPrinterPaneInitialText;
// The pane keeps the newest text up to this size: a long run does not fill the memory.
constexpr std::size_t kPrinterPaneLimit = 1u << 20;
// The window's pane keeps as many lines.
constexpr int kPrinterPaneLines = 20000;

class PrinterPane {
public:
    // Host side: one transmitted byte (the printqueue is thread safe).
    void print_char(signed char c);
    // Panel tick: moves every queued byte through the filter into the pane.
    void drain();

    // The pane's text (initial text included, until the oldest text gives way to new), and
    // the text since the last clear.
    std::string text() const;
    std::string text_since_clear() const;
    void clear_mark();
    // Text appended since the last call (for a window that appends to its widget).
    std::string take_new_text();

private:
    mutable std::mutex mutex_;
    std::deque<signed char> printqueue_;
    PrinterFilter filter_;
    std::string text_ = kPrinterPaneInitialText;
    std::size_t mark_ = text_.size();
    std::size_t taken_ = text_.size();  // the window starts with the initial text
};

}  // namespace panel
