// The File menu's save and load with their rules, as the window's link runs them.
#include "file_menu.h"

#include "host_calls.h"
#include "state_file.h"

namespace host {

namespace {

bool host_running() { return myForm_IsRunning && Thread1Running && Thread2Running; }

}  // namespace

MenuFileResult menu_save(const std::string& path) {
    if (!host_running()) return {MenuFileResult::Refused, kSaveRefusedText};
    panel::StateFileResult r = panel::save_all(path);
    if (!r.ok) return {MenuFileResult::Failed, r.error};
    return {};
}

MenuFileResult menu_load(const panel::DisplayMirror& display, const std::string& path) {
    if (!host_running() || display.snapshot(1).rfind("SETUP?", 0) != 0) {
        return {MenuFileResult::Refused, kLoadRefusedText};
    }
    panel::StateFileResult r = panel::load_all(path);
    if (!r.ok) return {MenuFileResult::Failed, r.error};
    return {};
}

}  // namespace host
