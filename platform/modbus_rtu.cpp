// Modbus RTU slave stack: the frame assembler, the function handlers and the replies.
#include "modbus_rtu.h"

#include <cstring>

namespace {

constexpr int kFrameMax = 256;   // address, PDU of up to 253 bytes, CRC
constexpr int kFrameMin = 4;     // address, function, CRC
constexpr std::uint64_t kUnitNs = 50000;  // the inter-frame time is counted in 50 us
constexpr std::uint16_t kReadMax = 125;   // registers per read (functions 03, 04)
constexpr std::uint16_t kWriteMax = 123;  // registers per write (function 16)
constexpr std::uint16_t kReadWriteMax = 121;  // registers written by function 23

enum Function : std::uint8_t {
    FN_READ_COILS = 0x01,
    FN_READ_DISCRETE = 0x02,
    FN_READ_HOLDING = 0x03,
    FN_READ_INPUT = 0x04,
    FN_WRITE_COIL = 0x05,
    FN_WRITE_REGISTER = 0x06,
    FN_WRITE_COILS = 0x0F,
    FN_WRITE_REGISTERS = 0x10,
    FN_REPORT_SLAVE_ID = 0x11,
    FN_READ_WRITE_REGISTERS = 0x17,
};

enum Exception : std::uint8_t {
    EX_ILLEGAL_FUNCTION = 0x01,
    EX_ILLEGAL_ADDRESS = 0x02,
    EX_ILLEGAL_VALUE = 0x03,
};

// Receiver phases: after enabling, a first silence of 3.5 characters is awaited before a
// frame may start (the line may be in the middle of someone's frame).
enum class Phase : std::uint8_t { WaitSilence, Idle, Receiving };

struct Stack {
    const mb_port_t* port_ops = nullptr;
    mb_state_t state = MB_STATE_NOT_INITIALISED;
    std::uint8_t address = 0;
    std::uint8_t port = 0;
    std::uint32_t baud = 0;
    std::uint16_t t35_units = 0;
    std::uint64_t t35_ns = 0;
    std::uint64_t t15_ns = 0;
    std::uint64_t char_ns = 0;  // one 11-bit character

    Phase phase = Phase::WaitSilence;
    std::uint8_t rx[kFrameMax];
    int rx_len = 0;
    bool rx_bad = false;
    std::uint64_t last_byte_ns = 0;  // end of the last character received

    std::uint8_t ready[kFrameMax];  // a complete, checked frame waiting for mb_poll
    int ready_len = 0;

    mb_input_cb_t input_cb = nullptr;
    mb_holding_cb_t holding_cb = nullptr;
    std::uint8_t slave_id[2 + MB_SLAVE_ID_EXTRA];
    int slave_id_len = 0;
    std::uint32_t dropped = 0;
};

Stack g;

std::uint64_t now() { return g.port_ops != nullptr && g.port_ops->now_ns != nullptr ? g.port_ops->now_ns() : 0; }

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The frame being assembled has ended: keep it for the poll when it is whole and its CRC
// is right, otherwise drop it.
void end_frame() {
    if (g.rx_len > 0) {
        bool whole = !g.rx_bad && g.rx_len >= kFrameMin;
        std::uint16_t crc = whole ? mb_crc16(g.rx, static_cast<std::uint16_t>(g.rx_len - 2)) : 0;
        if (whole && g.rx[g.rx_len - 2] == (crc & 0xFF) && g.rx[g.rx_len - 1] == (crc >> 8)) {
            if (g.ready_len != 0) ++g.dropped;  // the one before was never polled: the newer wins
            std::memcpy(g.ready, g.rx, static_cast<std::size_t>(g.rx_len));
            g.ready_len = g.rx_len;
        } else {
            ++g.dropped;
        }
    }
    g.rx_len = 0;
    g.rx_bad = false;
    g.phase = Phase::Idle;
}

// Silence on the line before a character that ended at t (the character itself excluded).
std::uint64_t silence_before(std::uint64_t t) {
    std::uint64_t since = t > g.last_byte_ns ? t - g.last_byte_ns : 0;
    return since > g.char_ns ? since - g.char_ns : 0;
}

void send_frame(std::uint8_t* frame, int len) {
    std::uint16_t crc = mb_crc16(frame, static_cast<std::uint16_t>(len));
    frame[len] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[len + 1] = static_cast<std::uint8_t>(crc >> 8);
    if (g.port_ops == nullptr || g.port_ops->send_byte == nullptr) return;
    for (int i = 0; i < len + 2; ++i) g.port_ops->send_byte(g.port, frame[i]);
}

// Handles one checked frame; returns the length of the reply in `out` (without CRC), or 0
// for no reply.
int handle(const std::uint8_t* in, int len, std::uint8_t* out) {
    const int pdu_len = len - 3;  // function and data
    const std::uint8_t fn = in[1];
    out[0] = g.address;
    out[1] = fn;
    auto exception = [&](std::uint8_t code) {
        out[1] = static_cast<std::uint8_t>(fn | 0x80);
        out[2] = code;
        return 3;
    };
    // Registers addr .. addr + count - 1 exist in the protocol's 16-bit space and their
    // numbers (address + 1) fit the callbacks' 16 bits.
    auto in_space = [](std::uint16_t addr, std::uint16_t count) { return std::uint32_t{addr} + count <= 0xFFFF; };

    switch (fn) {
        case FN_READ_HOLDING:
        case FN_READ_INPUT: {
            if (pdu_len != 5) return exception(EX_ILLEGAL_VALUE);
            std::uint16_t addr = get16(in + 2);
            std::uint16_t count = get16(in + 4);
            if (count < 1 || count > kReadMax) return exception(EX_ILLEGAL_VALUE);
            if (!in_space(addr, count)) return exception(EX_ILLEGAL_ADDRESS);
            int r = MB_CB_NOREG;
            std::uint16_t reg = static_cast<std::uint16_t>(addr + 1);
            if (fn == FN_READ_INPUT && g.input_cb != nullptr) r = g.input_cb(out + 3, reg, count);
            if (fn == FN_READ_HOLDING && g.holding_cb != nullptr) r = g.holding_cb(out + 3, reg, count, MB_REG_READ);
            if (r != MB_CB_DONE) return exception(EX_ILLEGAL_ADDRESS);
            out[2] = static_cast<std::uint8_t>(2 * count);
            return 3 + 2 * count;
        }
        case FN_WRITE_REGISTER: {
            if (pdu_len != 5) return exception(EX_ILLEGAL_VALUE);
            std::uint16_t addr = get16(in + 2);
            if (!in_space(addr, 1)) return exception(EX_ILLEGAL_ADDRESS);
            std::uint8_t value[2] = {in[4], in[5]};
            int r = g.holding_cb != nullptr ? g.holding_cb(value, static_cast<std::uint16_t>(addr + 1), 1, MB_REG_WRITE)
                                            : MB_CB_NOREG;
            if (r != MB_CB_DONE) return exception(EX_ILLEGAL_ADDRESS);
            std::memcpy(out + 2, in + 2, 4);
            return 6;
        }
        case FN_WRITE_REGISTERS: {
            if (pdu_len < 6) return exception(EX_ILLEGAL_VALUE);
            std::uint16_t addr = get16(in + 2);
            std::uint16_t count = get16(in + 4);
            std::uint8_t bytes = in[6];
            if (count < 1 || count > kWriteMax || bytes != 2 * count || pdu_len != 6 + bytes) {
                return exception(EX_ILLEGAL_VALUE);
            }
            if (!in_space(addr, count)) return exception(EX_ILLEGAL_ADDRESS);
            std::uint8_t values[2 * kWriteMax];
            std::memcpy(values, in + 7, bytes);
            int r = g.holding_cb != nullptr ? g.holding_cb(values, static_cast<std::uint16_t>(addr + 1), count, MB_REG_WRITE)
                                            : MB_CB_NOREG;
            if (r != MB_CB_DONE) return exception(EX_ILLEGAL_ADDRESS);
            std::memcpy(out + 2, in + 2, 4);
            return 6;
        }
        case FN_READ_WRITE_REGISTERS: {
            // The write is done first, then the read (which sees what was written).
            if (pdu_len < 10) return exception(EX_ILLEGAL_VALUE);
            std::uint16_t read_addr = get16(in + 2);
            std::uint16_t read_count = get16(in + 4);
            std::uint16_t write_addr = get16(in + 6);
            std::uint16_t write_count = get16(in + 8);
            std::uint8_t bytes = in[10];
            if (read_count < 1 || read_count > kReadMax || write_count < 1 || write_count > kReadWriteMax ||
                bytes != 2 * write_count || pdu_len != 10 + bytes) {
                return exception(EX_ILLEGAL_VALUE);
            }
            if (!in_space(read_addr, read_count) || !in_space(write_addr, write_count)) {
                return exception(EX_ILLEGAL_ADDRESS);
            }
            if (g.holding_cb == nullptr) return exception(EX_ILLEGAL_ADDRESS);
            // A read the callback refuses refuses the whole request, before anything is written.
            const std::uint16_t read_reg = static_cast<std::uint16_t>(read_addr + 1);
            if (g.holding_cb(out + 3, read_reg, read_count, MB_REG_READ) != MB_CB_DONE) return exception(EX_ILLEGAL_ADDRESS);
            std::uint8_t values[2 * kReadWriteMax];
            std::memcpy(values, in + 11, bytes);
            if (g.holding_cb(values, static_cast<std::uint16_t>(write_addr + 1), write_count, MB_REG_WRITE) != MB_CB_DONE) {
                return exception(EX_ILLEGAL_ADDRESS);
            }
            g.holding_cb(out + 3, read_reg, read_count, MB_REG_READ);
            out[2] = static_cast<std::uint8_t>(2 * read_count);
            return 3 + 2 * read_count;
        }
        case FN_REPORT_SLAVE_ID:
            if (pdu_len != 1) return exception(EX_ILLEGAL_VALUE);
            if (g.slave_id_len == 0) return exception(EX_ILLEGAL_FUNCTION);
            out[2] = static_cast<std::uint8_t>(g.slave_id_len);
            std::memcpy(out + 3, g.slave_id, static_cast<std::size_t>(g.slave_id_len));
            return 3 + g.slave_id_len;
        case FN_READ_COILS:
        case FN_READ_DISCRETE:
        case FN_WRITE_COIL:
        case FN_WRITE_COILS:
            // The program has no coils and no discrete inputs.
            return exception(EX_ILLEGAL_ADDRESS);
        default:
            return exception(EX_ILLEGAL_FUNCTION);
    }
}

}  // namespace

std::uint16_t mb_crc16(const std::uint8_t* data, std::uint16_t len) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint16_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void mb_port_install(const mb_port_t* port) { g.port_ops = port; }

mb_error_t mb_init(mb_mode_t mode, std::uint8_t slave_address, std::uint8_t port, std::uint32_t baud) {
    mb_idle = false;
    if (g.state == MB_STATE_ENABLED) return MB_EILLSTATE;
    if (mode != MB_RTU || slave_address < 1 || slave_address > 247 || (port != 1 && port != 2) || baud < 1200 ||
        baud > 115200) {
        return MB_EINVAL;
    }
    g.address = slave_address;
    g.port = port;
    g.baud = baud;
    // 3.5 and 1.5 characters of 11 bits; above 19200 baud the fixed 1.75 ms and 750 us.
    g.t35_units = static_cast<std::uint16_t>(baud <= 19200 ? 770000u / baud : 35u);
    g.t35_ns = g.t35_units * kUnitNs;
    g.t15_ns = baud <= 19200 ? 16500000000ull / baud : 750000ull;
    g.char_ns = 11000000000ull / baud;
    g.rx_len = 0;
    g.rx_bad = false;
    g.ready_len = 0;
    g.state = MB_STATE_DISABLED;
    return MB_ENOERR;
}

mb_error_t mb_set_slave_id(std::uint8_t slave_id, bool running, const std::uint8_t* extra, std::uint16_t extra_len) {
    if (extra_len > MB_SLAVE_ID_EXTRA || (extra_len > 0 && extra == nullptr)) return MB_EINVAL;
    g.slave_id[0] = slave_id;
    g.slave_id[1] = running ? 0xFF : 0x00;
    if (extra_len > 0) std::memcpy(g.slave_id + 2, extra, extra_len);
    g.slave_id_len = 2 + extra_len;
    return MB_ENOERR;
}

mb_error_t mb_enable(void) {
    mb_idle = false;
    if (g.state != MB_STATE_DISABLED) return MB_EILLSTATE;
    if (g.port_ops == nullptr || g.port_ops->now_ns == nullptr) return MB_EPORTERR;
    g.phase = Phase::WaitSilence;
    g.last_byte_ns = now();
    g.rx_len = 0;
    g.rx_bad = false;
    g.ready_len = 0;
    g.state = MB_STATE_ENABLED;
    return MB_ENOERR;
}

mb_error_t mb_disable(void) {
    mb_idle = false;
    if (g.state != MB_STATE_ENABLED) return MB_EILLSTATE;
    g.state = MB_STATE_DISABLED;
    return MB_ENOERR;
}

void mb_port_receive_byte(std::uint8_t port, std::uint8_t byte) {
    if (g.state != MB_STATE_ENABLED || port != g.port) return;
    mb_idle = false;
    std::uint64_t t = now();
    std::uint64_t silence = silence_before(t);
    g.last_byte_ns = t;
    switch (g.phase) {
        case Phase::WaitSilence:
            if (silence < g.t35_ns) return;  // still inside someone else's traffic
            break;
        case Phase::Receiving:
            if (silence >= g.t35_ns) {
                end_frame();
            } else if (silence > g.t15_ns) {
                g.rx_bad = true;  // a frame must be one continuous stream
            }
            break;
        case Phase::Idle:
            break;
    }
    g.phase = Phase::Receiving;
    if (g.rx_len < kFrameMax) {
        g.rx[g.rx_len++] = byte;
    } else {
        g.rx_bad = true;  // overrun
    }
}

namespace {

// A frame completed by the start of the next one is handled first, then the one that
// ended in silence.
mb_error_t poll_frames(void) {
    for (;;) {
        if (g.state != MB_STATE_ENABLED) return MB_ENOERR;  // stopped while an answer went out
        if (g.ready_len == 0) {
            if (g.phase == Phase::Idle) return MB_ENOERR;  // nothing under way: no clock to read
            std::uint64_t t = now();
            std::uint64_t since = t > g.last_byte_ns ? t - g.last_byte_ns : 0;
            if (since < g.t35_ns) return MB_ENOERR;
            if (g.phase == Phase::WaitSilence) g.phase = Phase::Idle;
            if (g.phase != Phase::Receiving) return MB_ENOERR;
            end_frame();
            if (g.ready_len == 0) return MB_ENOERR;
        }
        // Work on a copy: bytes received while the reply is sent assemble the next frame.
        std::uint8_t frame[kFrameMax];
        int len = g.ready_len;
        std::memcpy(frame, g.ready, static_cast<std::size_t>(len));
        g.ready_len = 0;
        std::uint8_t to = frame[0];
        if (to != 0 && to != g.address) continue;  // another slave's frame
        std::uint8_t reply[kFrameMax + 2];
        int reply_len = handle(frame, len, reply);
        if (to != 0 && reply_len > 0) send_frame(reply, reply_len);  // a broadcast is never answered
    }
}

}  // namespace

bool mb_idle = false;

mb_error_t mb_poll_work(void) {
    if (g.state != MB_STATE_ENABLED) return MB_EILLSTATE;
    const mb_error_t result = poll_frames();
    mb_idle = g.state == MB_STATE_ENABLED && g.ready_len == 0 && g.phase == Phase::Idle;
    return result;
}

void mb_register_input_cb(mb_input_cb_t cb) { g.input_cb = cb; }
void mb_register_holding_cb(mb_holding_cb_t cb) { g.holding_cb = cb; }

mb_state_t mb_state(void) { return g.state; }
std::uint8_t mb_port(void) { return g.port; }
std::uint8_t mb_slave_address(void) { return g.address; }
std::uint32_t mb_baud(void) { return g.baud; }
std::uint16_t mb_t35_units(void) { return g.t35_units; }
std::uint32_t mb_dropped_frames(void) { return g.dropped; }

void mb_reset(void) {
    mb_idle = false;
    const mb_port_t* port_ops = g.port_ops;
    g = Stack{};
    g.port_ops = port_ops;
}
