// The board interface: the hooks the firmware calls on its hardware (display controller,
// CPU time, watchdog, key port, COM1/COM2 transmitters, debug console) and the entries the
// hardware calls in the firmware (the UARTs' receive and transmit interrupts). The host implements the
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

// COM1's or COM2's transmitter: the firmware has written `byte` into the port's transmit
// register (the register block holds it too). The UART puts it on the line at once when the
// line is free, else when the character on it ends; its status register says meanwhile that
// the register is full.
void Sim_UartTransmit(int port, std::uint8_t byte);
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
// Transmit interrupt of COM1 (port 1) or COM2 (port 2): the transmit register is empty and
// takes the next byte.
void uart_transmit_ready(int port);
