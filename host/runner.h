// The headless runner: drives the simulator from a script or from the terminal, in
// virtual time or in real time, and prints what the panel shows.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "panel_model.h"
#include "script.h"
#include "sim_engine.h"

namespace host {

struct RunOptions {
    bool realtime = false;
    std::string script_path;   // empty: standard input
    bool interactive = false;  // a terminal: live display, commands as typed
};

// Result of one command.
struct Outcome {
    enum Kind { Ok, Failed, Quit } kind = Ok;
    std::string message;  // why an expectation failed
};

class Runner {
public:
    Runner(sim::Engine& engine, panel::PanelModel& panel, std::FILE* out);

    Outcome execute(const Command& cmd);
    // Runs commands in order; returns the process exit status (0, or 1 on a failure).
    int run(const std::vector<Command>& commands);
    // Lets simulated time pass to now + d (in real time, paced by the engine).
    void advance(sim::SimTime d);
    // Ends the simulation: the window's quit flag, then the host threads wind down.
    void shutdown();

    std::vector<std::string> screen_lines() const;
    void print_screen();

    // Extension point for commands added by other modules (state file, relays, ports).
    using Handler = std::function<Outcome(Runner&, const Command&)>;
    static void register_command(const std::string& name, Handler handler);

    sim::Engine& engine() { return engine_; }
    panel::PanelModel& panel() { return panel_; }
    std::FILE* out() { return out_; }

    std::string relay_lamps_text() const;
    bool lamps_match(const std::string& states) const;

private:
    Outcome param_command(const Command& cmd);
    Outcome run_until(const Command& cmd, const std::function<bool()>& holds, const char* what);

    sim::Engine& engine_;
    panel::PanelModel& panel_;
    std::FILE* out_;
    std::uint64_t beeps_base_ = 0;
};

// Interactive terminal session in real time: live display, commands typed by the user.
int run_interactive(Runner& runner);

}  // namespace host
