// The runner's commands for COM1 and COM2 (serial, until-serial, printer-peer).
#pragma once

#include "commands.h"

namespace host {

Outcome serial_command(Runner& runner, const Command& cmd);  // serial PORT send|expect|dump|clear
Outcome until_serial(Runner& runner, const Command& cmd);
Outcome printer_peer(Runner& runner, const Command& cmd);

}  // namespace host
