// Fuzz target of the TANKSCOPE data link: frames built from arbitrary bytes (any type,
// code, compartment, length and parameters, or raw bytes) reach a booted unit in
// TANKSCOPE standby or during a calibration link, on COM1 (a ZERAZ-ID port) or on COM2
// (the R5 port). The receive framing, both processors, every reply, every set handler
// and the transfers must take whatever comes, and nothing may reach outside a table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "board.h"
#include "communication.h"
#include "communication_dip_link.h"
#include "lcd.h"
#include "main.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "simulator.h"
#include "tankscope.h"

namespace {

std::unique_ptr<host::Simulator> g_sim;

std::string line(std::uint8_t n) { return std::string(lcd_line_buffer(n), static_cast<std::size_t>(lcd_line_chars(n))); }

host::Simulator& unit() {
    // A set frame asks for a restart once the unit is back in standby: the unit then
    // stops for good (as after a watchdog reset without power), and a remote-protocol
    // frame hands it over to the meter; either way a new one is booted.
    if (g_sim && line(1).rfind("REBOOTING", 0) != 0 && MTR_Tankscope_mode == 'D') return *g_sim;
    g_sim.reset();
    host::Options o;
    o.headless = true;
    o.state_file = ZRK_FIXTURES_DIR "/tankscope.bin";
    o.clock_start = host::parse_clock("2026-12-18T12:00:00");
    g_sim = std::make_unique<host::Simulator>(o);
    system_startup_mode = 'D';
    MTR_Tankscope_mode = 'E';
    std::memset(vram1, ' ', 14);
    std::memset(vram5, ' ', LCD_LINE_CHARS);
    g_sim->start();
    sim::Engine& e = g_sim->engine();
    for (int s = 0; s < 60 && line(5).find("MTR  CMP") == std::string::npos; ++s) e.run_until(e.now() + sim::kSecond);
    return *g_sim;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    host::Simulator& sim = unit();
    sim::Engine& engine = sim.engine();
    if (MTR_Tankscope_mode != 'D') return 0;
    std::uint8_t control = size > 0 ? data[0] : 0;
    int port = (control & 1) ? 2 : 1;
    printer1_type = '6';
    baud1 = '1';
    R5_port = '1';
    if (control & 2) {
        // A calibration link is open: set frames are taken.
        opermode = OPERMODE_CONFIG;
        link_active = 1;
    }
    std::size_t at = size > 0 ? 1 : 0;
    while (at < size) {
        // Each chunk: its length, then type, code, compartment and parameters; bit 2 of
        // the control byte sends the chunk's bytes raw instead.
        std::size_t n = 1 + data[at] % 40;
        ++at;
        if (n > size - at) n = size - at;
        std::string frame;
        if (control & 4) {
            frame.assign(reinterpret_cast<const char*>(data + at), n);
        } else if (n >= 3) {
            frame = "\xFF\xFF\xFF";
            frame.append(reinterpret_cast<const char*>(data + at), 3);
            std::size_t params = n - 3;
            frame.push_back(static_cast<char>((control & 8) ? data[at + n - 1] : params));
            frame.append(reinterpret_cast<const char*>(data + at + 3), params);
            frame.push_back(0);  // the checksum is not checked
        }
        at += n;
        host::serial::send(port, frame);
        engine.run_until(engine.now() + 400 * sim::kMillisecond);
        if (line(1).rfind("REBOOTING", 0) == 0 || MTR_Tankscope_mode != 'D') break;
    }
    engine.run_until(engine.now() + 400 * sim::kMillisecond);
    restart_request = 0;
    for (int p = 1; p <= 2; ++p) host::serial::clear_sent(p);
    return 0;
}
