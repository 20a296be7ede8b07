// One simulated instrument: the engine with its clock, the panel model, the firmware's
// power-on state and the state file, ready to start its host threads.
#pragma once

#include <memory>
#include <string>

#include "host.h"
#include "options.h"
#include "panel_model.h"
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

private:
    bool ok_ = true;
    std::string state_path_;
    std::unique_ptr<sim::Engine> engine_;
    FirmwareHardware hardware_;
    std::unique_ptr<panel::PanelModel> panel_;
};

// Opens the window when this build has one and a display is available; returns false
// (and says why on standard error) when the runner must be used instead.
bool run_window(const Options& options, int argc, char** argv, int& status);

}  // namespace host
