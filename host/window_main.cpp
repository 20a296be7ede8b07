// The simulator with its window: checks that a display is there, then runs the window
// against the simulation thread.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "run_window.h"
#include "runner.h"
#include "screenshot.h"
#include "sim_thread.h"
#include "simulator.h"

namespace host {

namespace {

// The runner's `screenshot` draws with the window's widgets.
const bool renderer_installed = [] {
    set_panel_renderer(panel::render_panel_png);
    return true;
}();

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != 0;
}

}  // namespace

bool run_window(const Options& options, const std::vector<Command>& script, int argc, char** argv, int& status) {
    // An explicit Qt platform (offscreen, vnc, ...) needs no display.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fputs("zrksim: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "starting the headless runner instead.\n",
                   stderr);
        return false;
    }
    panel::WindowOptions window;
    window.screenshot = options.screenshot;
    status = panel::run_window(argc, argv, window,
                               [&options, &script] { return std::make_unique<SimThread>(options, script); });
    return true;
}

}  // namespace host
