// What the front-panel window talks to: the panel model's thread-safe side (mailbox,
// state copy, display mirror, printer text), the File menu's save and load, which run
// where the simulated instrument runs, and the simulation's own life (quit, failure).
// The host implements it; the window knows only this face.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "panel_model.h"

namespace panel {

// Outcome of the File menu's "&Save" or "&Load".
struct MenuFileResult {
    enum Kind { Done, Refused, Failed } kind = Done;
    std::string message;  // refusal text, or the path and reason of a failure
};

extern const char* const kLoadRefusedText;     // "Loading is only available at the 'SETUP?' menu."
extern const char* const kLoadErrorCaption;    // "Load Error"
extern const char* const kSaveRefusedText;
extern const char* const kSaveErrorCaption;

class PanelLink {
public:
    virtual ~PanelLink() = default;
    // Only the thread-safe parts of the model may be used from the window's thread:
    // mailbox(), state(), display() (snapshots and cursor) and printer().take_new_text().
    virtual PanelModel& model() = 0;
    // The window has been shown for the first time: the host starts.
    virtual void window_shown() = 0;
    // File menu requests; done is called once, possibly on another thread.
    virtual void save(const std::string& path, std::function<void(MenuFileResult)> done) = 0;
    virtual void load(const std::string& path, std::function<void(MenuFileResult)> done) = 0;
    // The window closes (or an unhandled exception ends it): the host winds down.
    virtual void quit() = 0;
    // The simulation has ended (it could not start, or it wound down after quit()).
    virtual bool finished() const { return false; }
    // What ended the simulation when an exception escaped it (empty otherwise).
    virtual std::string failure() const { return {}; }
    // After quit(): waits up to `limit` for the simulation to wind down.
    virtual bool wait_finished(std::chrono::milliseconds) { return true; }

    // The power switch: the unit loses power and starts again; with keep_held_keys the
    // keys that are down stay down through the start, and so do the keys of `also_held`
    // (bit per key), which reach the instrument only then.
    virtual void power_cycle(bool /*keep_held_keys*/, std::uint32_t /*also_held*/) {}
    // The state file the run uses (--state), where the File dialogs start.
    virtual std::string state_path() const { return {}; }
    // The battery-backed memory differs from what was last loaded or saved. Waits for the
    // simulation's answer (briefly).
    virtual bool memory_changed() { return false; }
    // A script run against the window: its exit status once it has ended, else -1.
    virtual int script_status() const { return -1; }
    // Non-volatile settings by their state-file names (as `param` names them): their
    // values as text (empty for an unknown name), and new values written as the dipping
    // data link writes its settings (the restart request raised: in TANKSCOPE standby the
    // unit stops until it is power-cycled).
    // done gets an empty text, or what was refused.
    virtual std::vector<std::string> read_settings(const std::vector<std::string>& names) {
        return std::vector<std::string>(names.size());
    }
    virtual void apply_settings(const std::vector<std::pair<std::string, std::string>>& /*values*/,
                                std::function<void(std::string)> done) {
        done("no instrument to set");
    }
    // True once after the process was asked to end (a termination signal): the window
    // closes as if its close button had been pressed.
    virtual bool take_end_request() { return false; }
    // What is attached to the serial ports ("COM1: /dev/pts/3  COM2: 127.0.0.1:5000").
    virtual std::string ports_text() const { return {}; }

    // ---- time in the window ----
    // Simulated time runs `speed` times as fast as the wall clock (0: as fast as possible).
    virtual void set_speed(unsigned /*speed*/) {}
    virtual SimTimeInfo time_info() const { return {}; }

    // ---- the command console: the runner's commands, run where the instrument runs ----
    virtual void console_submit(const std::string& /*line*/) {}
    // What the commands wrote since the last call.
    virtual std::string console_output() { return {}; }
    // A command runs or waits for its turn.
    virtual bool console_busy() const { return false; }
    // Ends the running command's wait and drops the waiting ones.
    virtual void console_interrupt() {}
    // `quit` was typed at the console (true once).
    virtual bool console_quit() { return false; }

    // ---- recording ----
    // Record/Stop: the unit power-cycles and the run from there on is recorded as a runner
    // script at path (its state file beside it); stopping writes the script's end. done
    // gets "" or why it failed, possibly on another thread.
    virtual void start_recording(const std::string& /*path*/, std::function<void(std::string)> done) {
        done("this simulation cannot record");
    }
    virtual void stop_recording(std::function<void(std::string)> done) { done({}); }
    // A recording the run started with (--record): the File menu offers to stop it.
    virtual bool recording_from_start() const { return false; }
};

// The message box of the kernel's assertion hook: the window installs one; while none is
// installed the host writes the text to standard error.
void set_assert_box(std::function<void(unsigned long, const char*)> box);
bool assert_box_installed();
void call_assert_box(unsigned long line, const char* file);

}  // namespace panel
