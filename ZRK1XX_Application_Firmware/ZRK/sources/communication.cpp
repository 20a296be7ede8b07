// Serial ports COM1 and COM2: baud divisors and the serial service of the meter loop.
#include "communication.h"

#include "board.h"
#include "main.h"
#include "registers.h"

std::uint8_t fleet_ref_on;

namespace {

// Writes the divisor of a baud code; a code outside '1'..'7' leaves it unchanged.
void set_baud(char code, std::uint32_t high_reg, std::uint32_t low_reg, int assert_line) {
    const BaudEntry* e = baud_lookup(code);
    if (e == nullptr) {
        fw_assert("communication", assert_line);
        fw_assert("communication", assert_line + 1);
        return;
    }
    reg8_write(__IPSBAR, high_reg, static_cast<std::uint8_t>(e->divisor >> 8));
    reg8_write(__IPSBAR, low_reg, static_cast<std::uint8_t>(e->divisor & 0xFF));
}

}  // namespace

void com1_set_baud(void) { set_baud(baud1, REG_UART1_UBG1, REG_UART1_UBG2, 2379); }
void com2_set_baud(void) { set_baud(baud2, REG_UART2_UBG1, REG_UART2_UBG2, 2531); }

void com_ports_setup(void) {
    if (baud1 < '1' || baud1 > '7') {
        baud1 = '1';
        data_err = 0x40;
    }
    com1_set_baud();
    baud1_temp = baud1;
    if (baud2 < '1' || baud2 > '7') {
        baud2 = '1';
        data_err = 0x41;
    }
    com2_set_baud();
    baud2_temp = baud2;
}
