// SIGTERM, SIGHUP and SIGINT end a run cleanly: the handlers only note the signal; the run
// ends at its next look (the runner between slices of time, the I/O thread after a burst,
// the window's watch timer).
#pragma once

namespace host {

// Installs the handlers (once per process; later calls do nothing).
void install_end_signals();
// The signal that asked the run to end, 0 while none has.
int end_signal();
// Forgets a signal taken (tests, and a run that has acted on it).
void clear_end_signal();
// "SIGTERM", "SIGHUP", "SIGINT".
const char* end_signal_name(int signal);

}  // namespace host
