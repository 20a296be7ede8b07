// Builds without the window: the runner is always used.
#include <cstdio>

#include "simulator.h"

namespace host {

bool run_window(const Options&, const std::vector<Command>&, int, char**, int&) {
    std::fputs("zrksim: this build has no window; starting the headless runner.\n", stderr);
    return false;
}

}  // namespace host
