// The window's entry: runs the front panel on the GUI thread against a link to the
// simulation, until the window closes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "panel_link.h"

namespace panel {

struct WindowOptions {
    std::string screenshot;  // a PNG of the panel taken 2.5 s after the first show, then close
};

// Builds the simulation's link once the application exists (its assertion box installed).
using LinkFactory = std::function<std::unique_ptr<PanelLink>()>;

// Returns the process's exit status.
int run_window(int argc, char** argv, const WindowOptions& options, const LinkFactory& make_link);

}  // namespace panel
