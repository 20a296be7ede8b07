// What the front-panel window talks to: the panel model's thread-safe side (mailbox,
// state copy, display mirror, printer text), the File menu's save and load, which run
// where the simulated instrument runs, and the simulation's own life (quit, failure).
// The host implements it; the window knows only this face.
#pragma once

#include <chrono>
#include <functional>
#include <string>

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
    // keys that are down stay down through the start.
    virtual void power_cycle(bool /*keep_held_keys*/) {}
    // The state file the run uses (--state), where the File dialogs start.
    virtual std::string state_path() const { return {}; }
    // The battery-backed memory differs from what was last loaded or saved. Waits for the
    // simulation's answer (briefly).
    virtual bool memory_changed() { return false; }
    // A script run against the window: its exit status once it has ended, else -1.
    virtual int script_status() const { return -1; }
    // True once after the process was asked to end (a termination signal): the window
    // closes as if its close button had been pressed.
    virtual bool take_end_request() { return false; }
    // What is attached to the serial ports ("COM1: /dev/pts/3  COM2: 127.0.0.1:5000").
    virtual std::string ports_text() const { return {}; }
};

// The message box of the kernel's assertion hook: the window installs one; while none is
// installed the host writes the text to standard error.
void set_assert_box(std::function<void(unsigned long, const char*)> box);
bool assert_box_installed();
void call_assert_box(unsigned long line, const char* file);

}  // namespace panel
