// One simulated instrument: the engine with its clock, the panel model, the firmware's
// power-on state and the state file, ready to start its host threads.
#pragma once

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "options.h"
#include "panel_model.h"
#include "script.h"
#include "sim_engine.h"

namespace host {

class Simulator {
public:
    explicit Simulator(const Options& options);
    ~Simulator();
    bool ok() const { return ok_; }
    sim::Engine& engine() { return *engine_; }
    panel::PanelModel& panel() { return *panel_; }
    // The first show of the window: host threads and panel timers begin.
    void start();
    const std::string& state_path() const { return state_path_; }
    bool started() const { return started_; }

    // The unit loses power and starts again: its RAM back to the power-up state, the
    // battery-backed memory and the calendar clock kept, the truck (tanks, pump, printer
    // paper) as it was; the keys named are down through the start, all others up: held
    // until released (the runner's hold), or as clicks with SHIFT held (the window's, which
    // come up when SHIFT goes).
    void power_cycle(const std::vector<panel::Key>& held, bool until_released = true);
    // The window's power switch: with keep_held_keys the keys down stay down, and the keys
    // of also_held (bit per key) go down, as clicks with SHIFT held.
    void window_power_cycle(bool keep_held_keys, std::uint32_t also_held);

private:
    bool ok_ = true;
    bool started_ = false;
    sim::ClockMode mode_ = sim::ClockMode::Virtual;
    std::string state_path_;
    std::unique_ptr<sim::Engine> engine_;
    FirmwareHardware hardware_;
    std::unique_ptr<panel::PanelModel> panel_;
};

// Opens the window when this build has one and a display is available; returns false
// (and says why on standard error) when the runner must be used instead.
// With a script, runs it against the window in real time and closes the window at its end
// (status: the run's exit status).
bool run_window(const Options& options, const std::vector<Command>& script, int argc, char** argv, int& status);

}  // namespace host
