// The Modbus slave as the rest of the firmware calls it: start and restart on the Modbus
// port, the received bytes of a MODBUS port, and the poll of the main loop. The register
// map behind it (the register tables and the stack's callbacks) lives in modbus/.
#pragma once

#include <cstdint>

#include "modbus_rtu.h"

// Port (COM1 when it is a MODBUS port, else COM2), baud rate and slave address (the last
// two digits of the meter number + 1) from the settings; initialises and enables the stack.
// Runs at power-up and each time the setup menu is left (`menu_exit`): a running stack is
// disabled first, so that a new port, baud rate or meter number takes effect.
void modbus_start(void);
// A byte received on a MODBUS port (the receive module routes only those here).
void modbus_receive_byte(int port, std::uint8_t byte);
// Handles a frame that has ended; task "Back" calls it whenever it runs. An idle slave
// with no port settings waiting costs two loads, inline in the task's loop.
extern bool modbus_settings_pending;  // the master wrote port settings, applied once answered
void modbus_poll_work(void);
inline void modbus_poll(void) {
    if (!mb_idle || modbus_settings_pending) modbus_poll_work();
}
