// Non-volatile settings read and written by their state-file names, as the dipping data
// link writes them: the bytes change and the restart request is raised (in TANKSCOPE
// standby the unit stops at "REBOOTING..." until it is power-cycled).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

// Each named setting's bytes as text, up to its first 0 byte (empty for an unknown name).
std::vector<std::string> read_nv_settings(const std::vector<std::string>& names);
// Writes every value (a shorter text is ended by a 0 byte) and raises the restart request;
// writes nothing and returns why when a name is unknown or a value too long.
std::string apply_nv_settings(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace host
