// Command-line options of the simulator (window and headless runner).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peers/hose.h"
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
    std::string screenshot;                   // --screenshot FILE (window)
    bool cal_rig = false;                     // --cal-rig: the board's calibration-rig jumper
    bool persist = false;                     // --persist: the state file follows the memory
    hose::Setup hose;                         // --hose-out PORT, --hose-in PORT[:N]
    std::string record;                       // --record FILE (a runner script of the run)
    std::string trace;                        // --trace FILE (a Value Change Dump of its lines)
};

// Parses the arguments after the program name; on bad input returns nullopt and sets
// error. Later options override earlier ones.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);
std::optional<Options> parse_options(int argc, char** argv, std::string& error);

// The options of a script's "#args:" lines, split like a shell's words (single and double
// quotes group), with a relative --state path taken from the script's folder.
std::vector<std::string> script_args(const std::string& script_text, const std::string& script_path);
const char* usage_text();

}  // namespace host
