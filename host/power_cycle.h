// The firmware's RAM at power-up: what a power cycle puts back (the battery-backed
// variables excepted).
#pragma once

namespace host {

// Takes the image of the firmware's initialised RAM, once, before firmware code runs.
void firmware_ram_take_image();
// Puts the firmware's RAM back to the image (zero where it has no initial value) and the
// battery-backed variables back to what they held.
void firmware_ram_power_up();
// False when this build does not gather the firmware's RAM (then only the battery-backed
// variables and the firmware's own start-up define the state after a power cycle).
bool firmware_ram_known();

}  // namespace host
