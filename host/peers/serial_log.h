// The serial log: every byte on COM1, COM2 and the sensor bus, both directions, with its
// simulated time, as readable text for people debugging PC software against the instrument.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim_engine.h"

namespace host::serial {

// Lines like "12.345678 COM1 > 1B 40 48 65  |.@He|": seconds of simulated time, the port,
// '>' for bytes the instrument sent and '<' for bytes it received, the bytes in hex and
// as text. A line holds a run of up to 16 bytes of one port and direction, each following
// the previous one within kRunGap.
class SerialLog {
public:
    static constexpr sim::SimTime kRunGap = 20 * sim::kMillisecond;
    static constexpr std::size_t kRunBytes = 16;

    ~SerialLog() { close(); }
    bool open(const std::string& path, std::string& error);
    // Writes to an open stream instead of a file (tests).
    void attach(std::FILE* stream);
    void close();
    bool is_open() const { return file_ != nullptr; }
    // A write failed (a full disk): the log stopped there and said so on standard error.
    bool failed() const { return failed_; }

    void record(sim::SimTime t, int port, char direction, std::uint8_t byte);
    // Ends a run whose last byte is older than the gap (called now and then).
    void flush_idle(sim::SimTime now);

private:
    void end_run();

    std::FILE* file_ = nullptr;
    bool owned_ = false;
    bool failed_ = false;
    std::string path_;
    int port_ = 0;
    char direction_ = 0;
    sim::SimTime start_ = 0;
    sim::SimTime last_ = 0;
    std::string bytes_;
};

}  // namespace host::serial
