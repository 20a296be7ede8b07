// Modbus RTU slave stack: frame assembly from received bytes with the inter-frame silence
// measured on the port's clock, CRC-16, functions 03, 04, 06, 16, 17 and 23, exception
// replies and broadcast. The program supplies the register callbacks; the port layer
// (time and the byte sender) is installed by whoever owns the serial hardware.
#pragma once

#include <cstdint>

enum mb_mode_t : std::uint8_t { MB_RTU = 0 };

enum mb_error_t : std::uint8_t {
    MB_ENOERR = 0,    // done
    MB_EINVAL = 1,    // an argument out of range (address, port, baud rate, mode)
    MB_EILLSTATE = 2, // the call does not fit the stack's state
    MB_EPORTERR = 3,  // no port layer installed
};

// Access mode of the holding-register callback.
enum mb_reg_mode_t : std::uint8_t { MB_REG_READ = 0, MB_REG_WRITE = 1 };

// Results of the register callbacks.
constexpr int MB_CB_DONE = 0;
constexpr int MB_CB_NOREG = 1;  // answered with exception 02

// Register callbacks: `buffer` holds 2 x count bytes, the high byte of each register
// first; `reg` is the register number (the protocol address + 1).
typedef int (*mb_input_cb_t)(std::uint8_t* buffer, std::uint16_t reg, std::uint16_t count);
typedef int (*mb_holding_cb_t)(std::uint8_t* buffer, std::uint16_t reg, std::uint16_t count, int mode);

// The port layer: the clock the silences are measured on, and the byte sender of a port
// (blocking: it returns once the byte is in the transmitter).
struct mb_port_t {
    std::uint64_t (*now_ns)(void);
    void (*send_byte)(std::uint8_t port, std::uint8_t byte);
};
void mb_port_install(const mb_port_t* port);

// Initialise: RTU only, slave address 1..247, port 1 or 2, baud rate 1200..115200.
// Sets the inter-frame times; the stack is then disabled.
mb_error_t mb_init(mb_mode_t mode, std::uint8_t slave_address, std::uint8_t port, std::uint32_t baud);
// Function 17 answer: slave ID, run indicator (0xFF running, 0x00 stopped), extra bytes
// (at most MB_SLAVE_ID_EXTRA).
constexpr int MB_SLAVE_ID_EXTRA = 32;
mb_error_t mb_set_slave_id(std::uint8_t slave_id, bool running, const std::uint8_t* extra, std::uint16_t extra_len);
mb_error_t mb_enable(void);
mb_error_t mb_disable(void);
// Handles a complete frame, if one has ended; answers it with the port's byte sender.
// The slave's task polls on every pass: while the stack is enabled with no frame waiting
// and none under way (mb_idle) the poll is one load, inline. Whatever may end that state
// (a byte received, a change of state) clears mb_idle; only the poll sets it again.
extern bool mb_idle;
mb_error_t mb_poll_work(void);
inline mb_error_t mb_poll(void) { return mb_idle ? MB_ENOERR : mb_poll_work(); }

void mb_register_input_cb(mb_input_cb_t cb);
void mb_register_holding_cb(mb_holding_cb_t cb);

// Port layer, receive side: one byte received on the port (ignored unless the stack is
// enabled on that port).
void mb_port_receive_byte(std::uint8_t port, std::uint8_t byte);

// ---- state for the port glue, tests and benchmarks ----
enum mb_state_t : std::uint8_t { MB_STATE_NOT_INITIALISED, MB_STATE_DISABLED, MB_STATE_ENABLED };
mb_state_t mb_state(void);
std::uint8_t mb_port(void);
std::uint8_t mb_slave_address(void);
std::uint32_t mb_baud(void);
// Inter-frame time (3.5 characters) in units of 50 microseconds.
std::uint16_t mb_t35_units(void);
// Frames dropped by the assembler (gap inside a frame, overrun, bad CRC).
std::uint32_t mb_dropped_frames(void);
// Back to the power-on state (not initialised, no callbacks, no slave ID).
void mb_reset(void);

// CRC-16 of the standard (polynomial 0xA001 reflected, start 0xFFFF); sent low byte first.
std::uint16_t mb_crc16(const std::uint8_t* data, std::uint16_t len);
