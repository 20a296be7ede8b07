// The File menu's save and load on the simulation's side (they read the host's flags and
// write the firmware's variables), for the window's link and the runner alike.
#pragma once

#include <string>

#include "panel_link.h"

namespace host {

using panel::MenuFileResult;
using panel::kLoadErrorCaption;
using panel::kLoadRefusedText;
using panel::kSaveErrorCaption;
using panel::kSaveRefusedText;

// Both only while the window has been shown and both host threads run; a load only while
// display line 1 begins with "SETUP?", the start-up SETUP menu, so that the validation
// that follows checks the loaded values.
MenuFileResult menu_save(const std::string& path);

// The battery-backed memory as last loaded or saved, and whether it differs now (a window
// that closes asks to save then). Only where the instrument runs, or once it has stopped.
void sim_memory_mark_saved();
bool sim_memory_changed();
MenuFileResult menu_load(const panel::DisplayMirror& display, const std::string& path);

}  // namespace host
