// The window's shared module: what the simulator looks up in it once it opens a window or
// draws the panel, so that a headless run never loads the toolkit.
#pragma once

#include <string>

#include "panel_model.h"
#include "run_window.h"

namespace panel {

struct WindowModule {
    int (*run_window)(int argc, char** argv, const WindowOptions& options, const LinkFactory& make_link);
    std::string (*render_panel_png)(PanelModel& model, const std::string& path);
};

}  // namespace panel

// The module's one exported name (the simulator's dlsym looks for it).
#define ZRK_WINDOW_MODULE_SYMBOL "zrk_window_module"
// The file beside the simulator's program.
#define ZRK_WINDOW_MODULE_FILE "zrksim-window.so"
