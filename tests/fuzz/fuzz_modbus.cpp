// Fuzz target of the Modbus slave: the frame assembler fed with bytes at arbitrary
// silences, and checked frames of any content reaching the function handlers and the
// register map's callbacks (which read and write the firmware's variables).
//
// Input: a control byte (baud rate), then chunks [length][gap][bytes]. The gap's low bits
// are the silence before the chunk in quarter characters; with bit 7 clear the harness
// appends the chunk's CRC (so frames get past the check), with it set the bytes go raw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "modbus_map.h"
#include "modbus_rtu.h"

namespace {

std::uint64_t g_now = 0;
std::size_t g_sent = 0;
std::uint64_t fake_now() { return g_now; }
void fake_send(std::uint8_t, std::uint8_t) { ++g_sent; }
const mb_port_t kPort = {fake_now, fake_send};

constexpr std::uint32_t kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    mb_reset();
    mb_port_install(&kPort);
    mb_register_input_cb(modbus_read_input);
    mb_register_holding_cb(modbus_access_holding);
    const std::uint32_t baud = kBauds[data[0] & 7];
    const std::uint8_t address = static_cast<std::uint8_t>(1 + (data[0] >> 3));
    if (mb_init(MB_RTU, address, 1, baud) != MB_ENOERR) std::abort();
    const std::uint8_t id[4] = {'0', '0', '0', '1'};
    mb_set_slave_id(address, true, id, 4);
    if (mb_enable() != MB_ENOERR) std::abort();
    const std::uint64_t quarter = 11000000000ull / baud / 4;
    g_now = 1000000000;

    std::size_t i = 1;
    while (i + 2 <= size) {
        std::size_t len = data[i];
        std::uint8_t gap = data[i + 1];
        i += 2;
        if (len > size - i) len = size - i;
        g_now += (gap & 0x3F) * quarter;
        mb_poll();
        for (std::size_t k = 0; k < len; ++k) {
            g_now += 4 * quarter;
            mb_port_receive_byte(1, data[i + k]);
        }
        if ((gap & 0x80) == 0 && len > 0) {
            std::uint16_t crc = mb_crc16(data + i, static_cast<std::uint16_t>(len > 0xFFFF ? 0xFFFF : len));
            g_now += 4 * quarter;
            mb_port_receive_byte(1, static_cast<std::uint8_t>(crc & 0xFF));
            g_now += 4 * quarter;
            mb_port_receive_byte(1, static_cast<std::uint8_t>(crc >> 8));
        }
        if (gap & 0x40) mb_port_receive_byte(2, 0);  // the other port: never heard
        i += len;
        mb_poll();
    }
    g_now += 40 * quarter;
    mb_poll();
    mb_reset();
    return 0;
}
