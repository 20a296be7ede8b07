// Fuzz target of the serial receive path: arbitrary bytes from a peer reach the router
// (and its consumers) on COM1 and COM2 for every printer type, in both instrument modes,
// directly and through the paced receive line, while the built-in printers hear the same
// bytes as instrument output.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "communication.h"
#include "main.h"
#include "registers.h"
#include "serial_ports.h"
#include "simulator.h"
#include "tankscope.h"

namespace {

host::Simulator& simulator() {
    static std::unique_ptr<host::Simulator> sim = [] {
        host::Options o;
        o.headless = true;
        o.state_file = "/nonexistent/fuzz_serial_receive.bin";
        o.serial.com[0].kind = host::serial::PeerKind::Printer;
        o.serial.com[1].kind = host::serial::PeerKind::Printer;
        return std::make_unique<host::Simulator>(o);
    }();
    return *sim;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    host::Simulator& sim = simulator();
    sim::Engine& engine = sim.engine();
    // The first byte picks the mode, the R5 link and the printer modes; the rest is the line.
    std::uint8_t control = size > 0 ? data[0] : 0;
    MTR_Tankscope_mode = (control & 1) ? 'D' : 'E';
    R5_port = (control & 2) ? '1' : '0';
    host::serial::set_printer_mode(1, static_cast<host::serial::PrinterMode>((control >> 2) & 3));
    host::serial::set_printer_mode(2, static_cast<host::serial::PrinterMode>((control >> 4) & 3));
    // 57600 baud on both lines keeps the paced part short.
    for (std::uint32_t hi : {REG_UART1_UBG1, REG_UART2_UBG1}) reg8_write(__IPSBAR, hi, 0x00);
    for (std::uint32_t lo : {REG_UART1_UBG2, REG_UART2_UBG2}) reg8_write(__IPSBAR, lo, 0x28);
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::string paced = line.substr(0, 256);
    for (char type : std::string("0123456789\xFF")) {
        for (int port = 1; port <= 2; ++port) {
            printer1_type = port == 1 ? type : static_cast<char>('1' + (control >> 6));
            printer2_type = port == 2 ? type : static_cast<char>('1' + (control >> 6));
            for (char c : line) Sim_ReceiveByte(port, static_cast<std::uint8_t>(c));
            for (char c : paced) host::serial::on_transmit(port, static_cast<std::uint8_t>(c));
            host::serial::send(port, paced);
            engine.run_until(engine.now() + (paced.size() + 8) * host::serial::byte_time(port));
        }
    }
    for (int port = 1; port <= 2; ++port) {
        host::serial::clear_sent(port);
        if (host::serial::receive_backlog(port) > 4096) __builtin_trap();  // the line keeps up
    }
    return 0;
}
