// What the front-panel window talks to: the panel model's thread-safe side (mailbox,
// state copy, display mirror, printer text) and the File menu's save and load, which run
// where the simulated instrument runs.
#pragma once

#include <functional>
#include <string>

#include "panel_model.h"

namespace host {

// Outcome of the File menu's "&Save" or "&Load".
struct MenuFileResult {
    enum Kind { Done, Refused, Failed } kind = Done;
    std::string message;  // refusal text, or the path and reason of a failure
};

extern const char* const kLoadRefusedText;     // "Loading is only available at the 'SETUP?' menu."
extern const char* const kLoadErrorCaption;    // "Load Error"
extern const char* const kSaveRefusedText;
extern const char* const kSaveErrorCaption;

// The File menu's save and load on the simulation's side (they read the host's flags and
// write the firmware's variables): both only while the window has been shown and both
// host threads run; a load only while display line 1 begins with "SETUP?", the start-up
// SETUP menu, so that the validation that follows checks the loaded values.
MenuFileResult menu_save(const std::string& path);
MenuFileResult menu_load(const panel::DisplayMirror& display, const std::string& path);

class PanelLink {
public:
    virtual ~PanelLink() = default;
    // Only the thread-safe parts of the model may be used from the window's thread:
    // mailbox(), state(), display() (snapshots and cursor) and printer().take_new_text().
    virtual panel::PanelModel& model() = 0;
    // The window has been shown for the first time: the host starts.
    virtual void window_shown() = 0;
    // File menu requests; done is called once, possibly on another thread.
    virtual void save(const std::string& path, std::function<void(MenuFileResult)> done) = 0;
    virtual void load(const std::string& path, std::function<void(MenuFileResult)> done) = 0;
    // The window closes (or an unhandled exception ends it): the host winds down.
    virtual void quit() = 0;
};

}  // namespace host
