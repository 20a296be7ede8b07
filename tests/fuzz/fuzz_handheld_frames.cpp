// Fuzz target of the handheld frames: the frame check on any buffer contents with any
// length field and escape count, then arbitrary bytes through a booted unit's DURIR-ID
// port, so the receive side, the unstuffing, the command and field tables and the reply
// frame see whatever comes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "board.h"
#include "comms_symb.h"
#include "communication.h"
#include "fuzz_unit.h"
#include "main.h"
#include "serial_ports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The check alone: a buffer of exactly its size, the first two bytes as the length
    // field and the escape count the receive side would have recorded.
    if (size >= 2) {
        std::uint8_t buf[HH_RX_SIZE];
        std::size_t n = size - 2 < sizeof buf ? size - 2 : sizeof buf;
        std::memcpy(buf, data + 2, n);
        handheld_channel_t ch{};
        ch.rx = buf;
        ch.rx_length = static_cast<std::uint8_t>(n);
        ch.data_length = data[0];
        ch.escape_count = data[1];
        handheld_check_frame(&ch);
    }
    host::Simulator& sim = booted_unit();
    sim::Engine& engine = sim.engine();
    printer1_type = '1';
    printer2_type = '7';
    for (std::size_t k = 0; k < size; ++k) uart_receive_byte(2, data[k]);
    engine.run_until(engine.now() + 200 * sim::kMillisecond);
    host::serial::clear_sent(2);
    return 0;
}
