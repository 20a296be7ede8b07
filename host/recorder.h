// Recording a run as a runner script: every input that reached the instrument from
// outside, at the simulated time it took effect, so that the script replays the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "panel_model.h"
#include "script.h"

namespace host::recorder {

// A hook that is off costs one branch on this flag.
extern bool g_on;
inline bool on() { return g_on; }

// Begins a recording into `path` (a runner script). The battery-backed memory as it
// stands goes into a state file beside it (its name with ".bin" for ".zrk"), and the
// script's "#args:" line starts the replay from that file, the calendar clock as it is
// now and the options' sensor mode, jumpers and built-in peers. `keys_at_port`: keys are
// recorded as the key port sees them (the window), not as the runner's commands. The
// panel's truck (levels, pump, temperature, sensor faults) goes in as commands at time 0.
// False (and error) when the files cannot be written.
bool start(const std::string& path, const Options& options, bool keys_at_port, panel::PanelModel& panel,
           std::string& error);
// Ends the recording: a last wait to now, then expect lines for the screen and for the
// text printed since the start (each line with text, then the whole), so that the replay
// checks itself. False when the file
// could not be written completely.
bool stop(const panel::PanelModel& panel, std::string& error);
const std::string& path();

// A runner command before it runs (only the inputs are kept).
void runner_command(const Command& cmd);
// An input the panel model took from the window's mailbox, as a runner command.
void panel_input(const std::string& command);
// The key port as an I/O cycle wrote it (recorded only with keys_at_port).
void key_port(std::uint8_t high, std::uint8_t low);
// Bytes an outside peer (pseudo-terminal, TCP client) sent to the port.
void serial_input(int port, std::string_view bytes);
// The unit is about to lose power; `held` keys are held through the start.
void power_cycle(const std::vector<panel::Key>& held);
// A state file was loaded (a copy goes beside the recording) or saved.
void loaded(const std::string& path);
void saved(const std::string& path);

// The text of a runner string literal: printable ASCII as it is, every other byte
// (and the quote and backslash) as \xHH.
std::string quoted(std::string_view bytes);
// A wait's duration to the nanosecond, in the largest unit it reaches: "7.23s", "250ms",
// "1.00005s", "20us".
std::string duration_text(std::uint64_t ns);

}  // namespace host::recorder
