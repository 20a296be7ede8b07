// The runner's interactive terminal session.
#pragma once

#include "runner.h"

namespace host {

// Real time: the live display at the top of the terminal, commands as the user types them.
int run_interactive(Runner& runner);

}  // namespace host
