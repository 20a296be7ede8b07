// A picture of the front panel as it stands, written to a PNG: offscreen when no window is
// open (the headless runner), or the open window itself.
#pragma once

#include <string>

#include "panel_model.h"

namespace panel {

// Returns an empty string, or why the picture could not be written. Any thread: with a
// window open, the window's thread takes the picture.
std::string render_panel_png(PanelModel& model, const std::string& path);

// The window's thread takes the pictures asked for from other threads (run_window calls it
// from its watch timer).
void serve_picture_requests();

}  // namespace panel
