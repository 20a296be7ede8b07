// The entry table of the window's shared module.
#include "window_module.h"

#include "screenshot.h"

extern "C" __attribute__((visibility("default"))) const panel::WindowModule zrk_window_module = {
    &panel::run_window,
    &panel::render_panel_png,
};
