// The runner's commands for COM1 and COM2 (serial, until-serial, printer-peer).
#pragma once

namespace host {

// Adds the serial-port commands to the runner (idempotent).
void register_serial_commands();

}  // namespace host
