// Command-line options of the simulator (window and headless runner).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sensors/sensor_bus.h"
#include "serial_ports.h"

namespace host {

struct Options {
    bool headless = false;
    bool realtime = false;
    bool help = false;
    std::string script;                       // --script FILE
    std::optional<std::int64_t> clock_start;  // --clock TIME (civil seconds)
    std::string state_file;                   // --state FILE (empty: beside the program)
    serial::Setup serial;                     // --com1, --com2, --serial-log
    sensors::Mode sensors = sensors::Mode::Bus;  // --sensors bus|inject
    std::vector<std::string> extra;           // options other modules parse (ports, logs)
};

// Parses argv; on bad input returns nullopt and sets error.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);
const char* usage_text();

}  // namespace host
