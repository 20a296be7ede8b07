// The headless runner: drives the simulator from a script or from the terminal, in
// virtual time or in real time, and prints what the panel shows.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "panel_model.h"
#include "commands.h"
#include "script.h"
#include "sim_engine.h"

namespace host {

struct RunOptions {
    bool realtime = false;
    std::string script_path;   // empty: standard input
    bool interactive = false;  // a terminal: live display, commands as typed
};

class Simulator;

// Writes a PNG of the panel as it stands; returns an empty string or the error. The
// window's build installs one (without a window there is nothing to draw with).
using PanelRenderer = std::function<std::string(panel::PanelModel&, const std::string&)>;
void set_panel_renderer(PanelRenderer renderer);
const PanelRenderer& panel_renderer();

class Runner {
public:
    Runner(sim::Engine& engine, panel::PanelModel& panel, std::FILE* out);
    // A runner of a whole simulator, which can also power-cycle it.
    Runner(Simulator& simulator, std::FILE* out);

    Outcome execute(const Command& cmd);
    // Runs commands in order; returns the process exit status (0, or 1 on a failure).
    int run(const std::vector<Command>& commands);
    // Lets simulated time pass to now + d (in real time, paced by the engine).
    void advance(sim::SimTime d);
    // Ends the simulation: the window's quit flag, then the host threads wind down.
    void shutdown();
    // Ends a --record recording (its expectations as the instrument stands now).
    void finish_recording();

    std::vector<std::string> screen_lines() const;
    void print_screen();

    // Runs until holds() or until cmd.duration has passed; `what` names it in the failure.
    Outcome run_until(const Command& cmd, const std::function<bool()>& holds, const char* what);

    // The beeps counted since the start or the last clear.
    std::uint64_t beeps() const;
    void clear_beeps();

    sim::Engine& engine();
    Simulator* simulator() { return simulator_; }

    // Between slices of simulated time (the window's run): returns false when the run
    // must end (the window closed). Without it time passes in one piece.
    void set_slice_hook(sim::SimTime slice, std::function<bool()> hook);
    bool interrupted() const { return interrupted_; }
    // The next command may run again after an interruption (the window's console).
    void resume() { interrupted_ = false; }
    panel::PanelModel& panel() { return panel_; }
    std::FILE* out() { return out_; }
    void set_out(std::FILE* out) { out_ = out; }

    std::string relay_lamps_text() const;
    bool lamps_match(const std::string& states) const;

private:
    sim::Engine* engine_;
    Simulator* simulator_ = nullptr;
    panel::PanelModel& panel_;
    sim::SimTime slice_ = 0;
    std::function<bool()> slice_hook_;
    bool interrupted_ = false;
    std::FILE* out_;
    std::uint64_t beeps_base_ = 0;
};

}  // namespace host
