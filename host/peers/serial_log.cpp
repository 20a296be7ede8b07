// The serial log: runs of bytes per port and direction as timed text lines.
#include "peers/serial_log.h"

#include <cerrno>
#include <cstring>

namespace host::serial {

bool SerialLog::open(const std::string& path, std::string& error) {
    // The earlier log is finished first, so it ends even when the new file cannot be opened.
    close();
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write the serial log " + path + ": " + std::strerror(errno);
        return false;
    }
    attach(f);
    // Set after attach, which marks the stream as borrowed and names it "(stream)".
    owned_ = true;
    path_ = path;
    return true;
}

void SerialLog::attach(std::FILE* stream) {
    close();
    file_ = stream;
    owned_ = false;
    failed_ = false;
    path_ = "(stream)";
    std::fputs("# simulated seconds, port, > sent by the instrument / < received by it, bytes in hex |text|\n", file_);
}

void SerialLog::close() {
    if (file_ == nullptr) return;
    end_run();
    if (file_ == nullptr) return;  // that last run failed and said so
    // What is still buffered (a log of the header alone) can fail only here.
    bool bad = std::fflush(file_) != 0 || std::ferror(file_) != 0;
    int err = errno;
    // An owned file is closed even after a failed flush, but the first error is the one reported.
    // A borrowed stream is only flushed.
    if (owned_ && std::fclose(file_) != 0 && !bad) {
        bad = true;
        err = errno;
    }
    if (bad) {
        std::fprintf(stderr, "zrksim: the serial log %s stops here: %s\n", path_.c_str(), std::strerror(err));
        failed_ = true;
    }
    file_ = nullptr;
    owned_ = false;
}

void SerialLog::record(sim::SimTime t, int port, char direction, std::uint8_t byte) {
    if (file_ == nullptr) return;
    // A gap of exactly kRunGap still continues the line. The gap counts from the last byte, not
    // the first, so 16 bytes sent 10 ms apart share one line although they span 150 ms.
    if (!bytes_.empty() && (port != port_ || direction != direction_ || t - last_ > kRunGap ||
                            bytes_.size() >= kRunBytes)) {
        end_run();
    }
    if (bytes_.empty()) {
        port_ = port;
        direction_ = direction;
        start_ = t;
    }
    last_ = t;
    bytes_.push_back(static_cast<char>(byte));
}

// Without this call the last run would stay in memory until another byte arrives or the log
// closes.
void SerialLog::flush_idle(sim::SimTime now) {
    if (!bytes_.empty() && now - last_ > kRunGap) end_run();
}

void SerialLog::end_run() {
    if (bytes_.empty() || file_ == nullptr) return;
    char port[8];
    if (port_ == 0) {
        std::snprintf(port, sizeof port, "BUS ");  // UART0, the sensor bus
    } else {
        std::snprintf(port, sizeof port, "COM%d", port_ % 10);
    }
    std::fprintf(file_, "%llu.%06llu %s %c", static_cast<unsigned long long>(start_ / sim::kSecond),
                 static_cast<unsigned long long>(start_ % sim::kSecond / sim::kMicrosecond), port, direction_);
    std::string text;
    for (char c : bytes_) {
        // Taken as unsigned so that a byte such as 0xFF prints as FF rather than as a
        // sign-extended number.
        auto b = static_cast<unsigned char>(c);
        std::fprintf(file_, " %02X", b);
        text.push_back(b >= 0x20 && b < 0x7F ? c : '.');
    }
    // Each missing byte is padded with three columns, which keeps the text column aligned: a run
    // of 4 bytes gets 3 * 12 + 1 = 37 blanks here.
    std::fprintf(file_, "%*s |%s|\n", static_cast<int>(3 * (kRunBytes - bytes_.size())) + 1, "", text.c_str());
    bytes_.clear();
    // Flushing after each run brings a write error to light at the line it hit. Clearing file_
    // then makes record return at once, so the message is not repeated.
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        // A full disk or a lost file: say so once and log no more.
        std::fprintf(stderr, "zrksim: the serial log %s stops here: %s\n", path_.c_str(), std::strerror(errno));
        failed_ = true;
        if (owned_) std::fclose(file_);
        file_ = nullptr;
        owned_ = false;
    }
}

}  // namespace host::serial
