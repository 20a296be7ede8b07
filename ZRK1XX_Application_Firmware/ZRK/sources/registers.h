// The simulated peripheral register block: four plain byte arrays shared by the firmware
// and the host, and the offsets of every cell either side touches.
#pragma once

#include <cstdint>
#include <cstring>

#include "board.h"

constexpr std::uint32_t IPSBAR_SIZE = 33554432u;  // 32 MiB of on-chip peripheral space
constexpr std::uint32_t RTCBAR_SIZE = 32u;
constexpr std::uint32_t LCDBAR_SIZE = 32u;

extern std::uint8_t __IPSBAR[IPSBAR_SIZE];
extern std::uint8_t __RTCBAR[RTCBAR_SIZE];
extern std::uint8_t __LCDBAR[LCDBAR_SIZE];
extern std::uint8_t __LCD2BAR[LCDBAR_SIZE];

// ---- __IPSBAR offsets ----
// core watchdog
constexpr std::uint32_t REG_WCR = 0x11;             // watchdog control
constexpr std::uint32_t REG_WSR = 0x13;             // watchdog service (0x55, 0xAA)
// UART0: sensor bus
constexpr std::uint32_t REG_UART0_UMR = 0x200;
constexpr std::uint32_t REG_UART0_USR = 0x204;      // clock select when written, status when read
constexpr std::uint32_t REG_UART0_UCR = 0x208;
constexpr std::uint32_t REG_UART0_UTB = 0x20C;
constexpr std::uint32_t REG_UART0_UIMR = 0x214;
constexpr std::uint32_t REG_UART0_UBG1 = 0x218;
constexpr std::uint32_t REG_UART0_UBG2 = 0x21C;
// UART1: COM1
constexpr std::uint32_t REG_UART1_UMR = 0x240;
constexpr std::uint32_t REG_UART1_USR = 0x244;      // bit 2 transmitter ready, bit 3 empty
constexpr std::uint32_t REG_UART1_UTB = 0x24C;
constexpr std::uint32_t REG_UART1_UBG1 = 0x258;
constexpr std::uint32_t REG_UART1_UBG2 = 0x25C;
// UART2: COM2
constexpr std::uint32_t REG_UART2_UMR = 0x280;
constexpr std::uint32_t REG_UART2_USR = 0x284;
constexpr std::uint32_t REG_UART2_UTB = 0x28C;
constexpr std::uint32_t REG_UART2_UBG1 = 0x298;
constexpr std::uint32_t REG_UART2_UBG2 = 0x29C;
constexpr std::uint8_t UART_USR_TXRDY = 0x04;
constexpr std::uint8_t UART_USR_TXEMP = 0x08;
// QSPI: the temperature converter
constexpr std::uint32_t REG_QMR = 0x340;            // 16-bit mode
constexpr std::uint32_t REG_QDLYR = 0x344;          // 16-bit delay
constexpr std::uint32_t REG_QWR = 0x348;            // 16-bit wrap
constexpr std::uint32_t REG_QIR = 0x34C;            // 16-bit interrupt flags, bit 0 finished
constexpr std::uint32_t REG_QAR = 0x350;            // 16-bit RAM address
constexpr std::uint32_t REG_QDR = 0x354;            // 16-bit RAM data
// DMA timer 0: the beeper
constexpr std::uint32_t REG_DTMR0 = 0x400;          // 16-bit mode: 0x3B runs, 0x3A stops
constexpr std::uint32_t REG_DTRR0 = 0x404;          // 32-bit reference
// GPIO
constexpr std::uint32_t REG_PORT3_DATA = 0x100003;
constexpr std::uint32_t REG_PORT1_SET = 0x100021;   // read: key port HIGH (bit 0 HOME, bit 1 CAL)
constexpr std::uint32_t REG_KEYS_HIGH = 0x100021;
constexpr std::uint32_t REG_KEYS_LOW = 0x100022;    // bit 4 RESET, 5 OK, 6 UP, 7 RIGHT
constexpr std::uint32_t REG_JUMPERS = 0x100023;     // board jumpers, read at power-up
constexpr std::uint8_t JUMPER_CAL_RIG = 0x01;        // the register is a calibration rig
constexpr std::uint32_t REG_PORT9_SET = 0x100029;
constexpr std::uint32_t REG_PORT11_SET = 0x10002B;
constexpr std::uint32_t REG_PORT1_CLR = 0x100031;
constexpr std::uint32_t REG_PORT9_CLR = 0x100039;
constexpr std::uint32_t REG_PORT11_CLR = 0x10003B;
constexpr std::uint32_t REG_RESET_STATUS = 0x110001;
constexpr std::uint32_t REG_CONTROL = 0x120000;     // 32-bit, standby write 0x03000000
// programmable interval timers
constexpr std::uint32_t REG_PIT0_PCSR = 0x150000;   // 16-bit
constexpr std::uint32_t REG_PIT0_PMR = 0x150002;    // 16-bit modulus
constexpr std::uint32_t REG_PIT1_PCSR = 0x160000;
constexpr std::uint32_t REG_PIT1_PMR = 0x160002;

// ---- __RTCBAR offsets ----
constexpr std::uint32_t RTC_SECONDS = 0x00;
constexpr std::uint32_t RTC_MINUTES = 0x01;
constexpr std::uint32_t RTC_HOURS = 0x02;
constexpr std::uint32_t RTC_WEEKDAY = 0x03;
constexpr std::uint32_t RTC_DAY = 0x04;
constexpr std::uint32_t RTC_MONTH = 0x05;
constexpr std::uint32_t RTC_YEAR = 0x06;
constexpr std::uint32_t RTC_CENTURY = 0x07;
constexpr std::uint32_t RTC_STATUS = 0x0E;
constexpr std::uint32_t RTC_CONTROL = 0x0F;
constexpr std::uint32_t RTC_RAM_ADDR = 0x10;
constexpr std::uint32_t RTC_RAM_DATA = 0x13;

// ---- display controllers ----
constexpr std::uint32_t LCD_CMD = 0;   // command when written, status (bit 7 busy) when read
constexpr std::uint32_t LCD_DATA = 1;

// Register access with the cell's width (cells are little-endian, like the host).
inline std::uint8_t reg8(const std::uint8_t* block, std::uint32_t off) { return block[off]; }
inline void reg8_write(std::uint8_t* block, std::uint32_t off, std::uint8_t v) { block[off] = v; }
// The QSPI data register is the window onto the module's RAM (the board decodes it).
inline std::uint16_t reg16(const std::uint8_t* block, std::uint32_t off) {
    if (off == REG_QDR && block == __IPSBAR) return Board_QspiDataRead();
    std::uint16_t v;
    std::memcpy(&v, block + off, sizeof v);
    return v;
}
inline void reg16_write(std::uint8_t* block, std::uint32_t off, std::uint16_t v) {
    if (off == REG_QDR && block == __IPSBAR) {
        Board_QspiDataWrite(v);
        return;
    }
    std::memcpy(block + off, &v, sizeof v);
}
inline std::uint32_t reg32(const std::uint8_t* block, std::uint32_t off) {
    std::uint32_t v;
    std::memcpy(&v, block + off, sizeof v);
    return v;
}
inline void reg32_write(std::uint8_t* block, std::uint32_t off, std::uint32_t v) {
    std::memcpy(block + off, &v, sizeof v);
}

// Baud divisor of a COM-port baud code '1'..'7'; false for another code.
struct BaudEntry {
    char code;
    std::uint16_t divisor;
    std::uint32_t rate;
    const char* lcd_text;
};
extern const BaudEntry baud_table[7];
const BaudEntry* baud_lookup(char code);

// Clears all four blocks (power-on state).
void registers_reset(void);
