// --persist: the state file follows the battery-backed memory, as the unit's battery keeps it
// through a power loss.
#pragma once

#include <cstdint>
#include <string>

#include "sim_engine.h"

namespace host::persist {

// From now on the memory as it stands (just loaded) is what the file holds; changes are
// written to `path` with the state file's atomic save, by a thread of their own.
void start(const std::string& path);
bool active();

// The I/O thread after each burst: looks for changes (every burst in real time, once a
// simulated second in virtual time) and hands the image to the writer when one is due: in
// real time at most once a simulated second, in virtual time when a burst of changes has
// ended (a check that finds nothing new), and after a minute of unbroken changes anyway.
void check(sim::SimTime now, sim::ClockMode mode);

// The last write: the memory as it stands now, written before this returns; the writer
// ends. (At exit, and at a termination signal.)
void finish();

// Files written so far, and images handed to the writer (a burst handed over while an
// earlier image is still being written costs one file), for tests and the benchmark.
std::uint64_t writes();
std::uint64_t handovers();

}  // namespace host::persist
