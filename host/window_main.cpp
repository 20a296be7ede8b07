// The simulator with its window: checks that a display is there, loads the window's module
// (the toolkit comes with it, so a headless run never loads it) and runs the window against
// the simulation thread.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "runner.h"
#include "sim_thread.h"
#include "simulator.h"
#include "window_module.h"

namespace host {

namespace {

std::string module_path() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ZRK_WINDOW_MODULE_FILE;
    std::string path(exe, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + ZRK_WINDOW_MODULE_FILE;
}

// The module, loaded on first use; nullptr (the reason said once on standard error) when it
// cannot be.
const panel::WindowModule* window_module() {
    static const panel::WindowModule* module = [] () -> const panel::WindowModule* {
        const std::string path = module_path();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* entry = handle != nullptr ? dlsym(handle, ZRK_WINDOW_MODULE_SYMBOL) : nullptr;
        if (entry == nullptr) {
            std::fprintf(stderr, "zrksim: the window's module cannot be loaded: %s\n", dlerror());
            return nullptr;
        }
        return static_cast<const panel::WindowModule*>(entry);
    }();
    return module;
}

// The runner's `screenshot` draws with the window's widgets, loaded when it first draws.
const bool renderer_installed = [] {
    set_panel_renderer([](panel::PanelModel& model, const std::string& path) -> std::string {
        const panel::WindowModule* module = window_module();
        if (module == nullptr) return "the window's module cannot be loaded to draw the panel";
        return module->render_panel_png(model, path);
    });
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
    const panel::WindowModule* module = window_module();
    if (module == nullptr) {
        std::fputs("zrksim: starting the headless runner instead.\n", stderr);
        return false;
    }
    panel::WindowOptions window;
    window.screenshot = options.screenshot;
    status = module->run_window(argc, argv, window,
                                [&options, &script] { return std::make_unique<SimThread>(options, script); });
    return true;
}

}  // namespace host
