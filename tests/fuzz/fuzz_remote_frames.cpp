// Fuzz target of the remote-protocol frames: arbitrary bytes reach a booted unit's
// ZERAZ-ID port through its receive interrupt, in standby, on the load-product screens or
// during a delivery, with and without NAK; the frame buffers, the receive step, the set
// commands, the pass-through and the answers must take whatever comes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "board.h"
#include "communication.h"
#include "communication_remote.h"
#include "delivery.h"
#include "fuzz_unit.h"
#include "keypad.h"
#include "metering.h"
#include "main.h"
#include "serial_ports.h"

namespace {


const eOperMode_t kModes[4] = {OPERMODE_STANDBY, OPERMODE_LOAD, OPERMODE_DELIVERY, OPERMODE_STANDBY};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    host::Simulator& sim = booted_unit();
    sim::Engine& engine = sim.engine();
    std::uint8_t control = size > 0 ? data[0] : 0;
    int port = (control & 1) ? 2 : 1;
    printer1_type = port == 1 ? '6' : '9';
    printer2_type = port == 2 ? '6' : '1';
    neg_ack_flag_com1 = neg_ack_flag_com2 = (control & 2) ? 'Y' : 'N';
    front_bat = front_clk = front_sg_lpg = (control & 4) ? 'Y' : 'N';
    if (opermode == OPERMODE_STANDBY || opermode == OPERMODE_LOAD) opermode = kModes[(control >> 3) & 3];
    // Frames end at their CR or a quiet line: feed them in runs of at most 64 bytes.
    std::size_t at = size > 0 ? 1 : 0;
    while (at < size) {
        std::size_t n = size - at < 64 ? size - at : 64;
        for (std::size_t k = 0; k < n; ++k) uart_receive_byte(port, data[at + k]);
        at += n;
        engine.run_until(engine.now() + 150 * sim::kMillisecond);
    }
    engine.run_until(engine.now() + 150 * sim::kMillisecond);
    for (int p = 1; p <= 2; ++p) host::serial::clear_sent(p);
    return 0;
}
