// The Modbus register map: the four register tables (input and holding, below and from
// 32000), the two register callbacks of the slave stack, and the start of the stack on
// the Modbus port.
#pragma once

#include <cstdint>

#include "modbus.h"

// ---- register tables ----
// An entry exposes one variable (or constant) as registers: its bytes in memory order, two
// per register, the first as the high byte. An odd-sized variable's last register has a
// pad byte that reads 0 and is not written. An entry without a variable and with a count
// is a hole (refused); one without either ends the table.
struct modbus_entry_t {
    const void* var;
    std::uint16_t bytes;
    std::uint16_t count;
};
struct modbus_holding_entry_t {
    void* var;
    std::uint16_t bytes;
    std::uint16_t count;
};
extern const modbus_entry_t* const modbus_input_low;            // input registers below 32000
extern const modbus_entry_t* const modbus_input_high;           // input registers from 32000
extern const modbus_holding_entry_t* const modbus_holding_low;  // NV parameter memory, clock
extern const modbus_holding_entry_t* const modbus_holding_high; // TANKSCOPE calibration memory

constexpr std::uint16_t MODBUS_HIGH_BASE = 32000;  // protocol address of the high tables
constexpr std::uint16_t MODBUS_CLOCK_BASE = 31000; // holding: RTC registers 6..0 with the next

// ---- callbacks (register number = protocol address + 1; result 0 done, 1 no such
// register). Every register of the request is checked before any is copied, so a
// request that reaches past a table changes nothing.
int modbus_read_input(std::uint8_t* buffer, std::uint16_t reg, std::uint16_t count);
int modbus_access_holding(std::uint8_t* buffer, std::uint16_t reg, std::uint16_t count, int mode);

// ---- start (the entries the firmware calls are in modbus.h) ----
// Baud rate of a baud code; a code outside '1'..'7' counts as '1' (9600).
std::uint32_t modbus_baud_of(char code);
// Slave address of a meter number: its last two digits + 1 (1..100).
std::uint8_t modbus_address_of(const char* meter_number);
