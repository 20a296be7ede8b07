// The runner's commands for the truck: compartment levels, the sensors on the sensor bus
// and the footvalves.
#pragma once

#include "commands.h"

namespace host {

Outcome level_command(Runner& runner, const Command& cmd);      // level N VALUE
Outcome sensor_command(Runner& runner, const Command& cmd);     // sensor N KIND MODE
Outcome footvalve_command(Runner& runner, const Command& cmd);  // footvalve open|closed
Outcome radar_new_command(Runner& runner, const Command& cmd);  // radar-new N POLL
Outcome temperature_new_command(Runner& runner, const Command& cmd);  // temperature-new N ID
Outcome wetleg_new_command(Runner& runner, const Command& cmd);       // wetleg-new N ID

}  // namespace host
