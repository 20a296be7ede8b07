// The File menu's save and load with their rules, as the window's link runs them.
#include "file_menu.h"

#include <cstring>
#include <vector>

#include "host_calls.h"
#include "persist.h"
#include "recorder.h"
#include "state_file.h"

namespace host {

namespace {

bool host_running() { return myForm_IsRunning && Thread1Running && Thread2Running; }

std::vector<unsigned char>& saved_memory() {
    static std::vector<unsigned char> bytes;
    return bytes;
}

// The memory that matters to the user: the power-up counter, which every start moves,
// does not count.
std::vector<unsigned char> memory_now() {
    std::vector<unsigned char> out;
    for (const panel::NvRecord& r : panel::nv_records()) {
        if (std::strcmp(r.tag, "pwr_int=") == 0) continue;
        const auto* p = static_cast<const unsigned char*>(r.data);
        out.insert(out.end(), p, p + r.size);
    }
    return out;
}

}  // namespace

void sim_memory_mark_saved() { saved_memory() = memory_now(); }
// With --persist the state file follows the memory: there is nothing left to save.
bool sim_memory_changed() { return !persist::active() && memory_now() != saved_memory(); }

MenuFileResult menu_save(const std::string& path) {
    if (!host_running()) return {MenuFileResult::Refused, kSaveRefusedText};
    panel::StateFileResult r = panel::save_all(path);
    if (!r.ok) return {MenuFileResult::Failed, r.error};
    sim_memory_mark_saved();
    if (recorder::on()) recorder::saved(path);
    return {};
}

MenuFileResult menu_load(const panel::DisplayMirror& display, const std::string& path) {
    if (!host_running() || display.snapshot(1).rfind("SETUP?", 0) != 0) {
        return {MenuFileResult::Refused, kLoadRefusedText};
    }
    panel::StateFileResult r = panel::load_all(path);
    if (!r.ok) return {MenuFileResult::Failed, r.error};
    sim_memory_mark_saved();
    if (recorder::on()) recorder::loaded(path);
    return {};
}

}  // namespace host
