// The board interface: the hooks the firmware calls on its hardware (display controller,
// CPU time, watchdog, key port, COM2 transmitter, debug console) and the entries the
// hardware calls in the firmware (the UARTs' receive interrupts). The host implements the
// first half; the firmware implements the second. Nothing else crosses between them: the
// rest of the hardware is the register block the firmware reads and writes.
#pragma once

#include <cstdint>

// ---- implemented by the board (the host) ----

// Display controller: the firmware has written line `line` (1..5) of its line buffers, or
// moved, shown or hidden the cursor.
void SIMULATION_LCD_SCREEN(std::uint8_t line);
void SIMULATION_LCD_CURSOR_ON(void);
void SIMULATION_LCD_CURSOR_OFF(void);
void SIMULATION_LCD_CURSOR_MOVE(std::uint8_t line, std::uint8_t column);

// Busy delay: n / 300 milliseconds (below 300 only services the watchdog n times).
void Delay_Loop(std::uint32_t n);
// Sleeps the calling task for that many milliseconds.
void SleepCPP(std::uint32_t milliseconds);
void Service_Watchdog(void);

// Latches the key lines into the key port registers and the firmware's key latches.
void Sim_UpdateButtonPress(void);

// Real-time clock: the clock chip takes the time and date registers the firmware has
// written (ending with control 0xC0) and runs on from them.
void Sim_SetClock(void);

// COM2's transmitter: one byte written to the port (COM1's go through the register block).
void Sim_TransmitCom2(std::uint8_t byte);
// UART0's transmitter (the sensor bus): one byte written to its transmit register. The
// board clears the status register's transmitter-empty bit until the byte has gone out.
void Sim_TransmitUart0(std::uint8_t byte);

// The QSPI module's data register: reads and writes the module's RAM at its address
// register, which moves on by one with each access.
std::uint16_t Board_QspiDataRead(void);
void Board_QspiDataWrite(std::uint16_t value);

// Debug console: "[ASSERT:..\ZRK1XX_Application_Firmware\ZRK\sources\" module "," line "]"
// on standard output; execution continues.
void fw_assert(const char* module, int line);

// ---- implemented by the firmware ----

// Receive interrupt of UART0 (port 0, the sensor bus), COM1 (port 1) or COM2 (port 2): one
// byte has arrived on the line.
void uart_receive_byte(int port, std::uint8_t byte);
