// The simulator with its window: checks that a display is there, then runs the window
// against the simulation thread.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "run_window.h"
#include "sim_thread.h"
#include "simulator.h"

namespace host {

namespace {

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != 0;
}

std::string extra_option(const Options& options, const std::string& name) {
    for (std::size_t i = 0; i + 1 < options.extra.size(); i += 2) {
        if (options.extra[i] == name) return options.extra[i + 1];
    }
    return {};
}

}  // namespace

bool run_window(const Options& options, int argc, char** argv, int& status) {
    // An explicit Qt platform (offscreen, vnc, ...) needs no display.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fputs("zrksim: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "starting the headless runner instead.\n",
                   stderr);
        return false;
    }
    panel::WindowOptions window;
    window.screenshot = extra_option(options, "--screenshot");
    status = panel::run_window(argc, argv, window, [&options] { return std::make_unique<SimThread>(options); });
    return true;
}

}  // namespace host
