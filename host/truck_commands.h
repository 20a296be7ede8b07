// The runner's commands for the truck: compartment levels, the sensors on the sensor bus
// and the footvalves.
#pragma once

namespace host {

// Adds the truck's commands to the runner (idempotent).
void register_truck_commands();

}  // namespace host
