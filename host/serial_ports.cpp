// COM1/COM2 host side: the transmitters and their lines, the peers, the paced receive line
// and the log.
#include "serial_ports.h"

#include <poll.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "communication.h"
#include "host.h"
#include "peers/serial_log.h"
#include "peers/stream_peer.h"
#include "recorder.h"
#include "trace_vcd.h"
#include "registers.h"
#include "board.h"

namespace host::serial {

namespace {

// The bytes sent are kept for the runner's expectations; a very long run keeps the newest.
constexpr std::size_t kSentLimit = 16u << 20;
// A peer's input is read only this far ahead of the receive line, so that a peer that
// sends faster than the baud rate is held back by its own flow control, not dropped. It is
// more than a TCP client's send buffer (at most 4 MiB on Linux) and the peer's fixed
// receive buffer hold together, so that whatever a client that has left could still have
// in flight is read, and its end is seen at once.
constexpr std::size_t kReadAhead = 16u << 20;

// The port's transmitter: the transmit register and the line. A byte written into the
// register goes onto the line when it is free; it reaches the peer when its character
// ends, one character time later, and the next byte follows from the register at once.
struct Transmitter {
    bool holding = false;  // the transmit register holds a byte not yet on the line
    std::uint8_t held = 0;
    bool shifting = false;  // a character is on the line
    std::uint8_t on_line = 0;
    sim::SimTime line_end = 0;  // when it ends, and the part of a nanosecond beyond
    std::uint64_t line_end_rest = 0;
    bool armed = false;  // COM1: the I/O cycle has shown the status once
    std::uint64_t power_cycles = 0;  // a line event of an earlier power cycle finds it changed
};

struct Port {
    std::string sent;
    Transmitter tx;
    std::deque<std::uint8_t> rx;  // received, not yet handed to the firmware
    sim::SimTime line_free = 0;   // when the last character on the receive line ends
    std::uint64_t line_free_rest = 0;  // and the part of a nanosecond beyond it, in 1/2304000 ns
    bool scheduled = false;       // an engine event will hand over the next byte
    PeerChoice choice;
    std::unique_ptr<StreamPeer> stream;
    std::unique_ptr<PrinterPeer> printer;
    std::unique_ptr<RigPeer> rig;
};

Port g_ports[2];
SerialLog g_log;
TransmitObserver g_transmit_observer = nullptr;
std::uint64_t g_stream_traffic = 0;

bool valid(int port) { return port == 1 || port == 2; }
Port& port_of(int port) { return g_ports[port == 2 ? 1 : 0]; }
char type_of(int port) { return port == 2 ? printer2_type : printer1_type; }
sim::SimTime now() { return sim::Engine::exists() ? sim::Engine::current().now() : 0; }

struct PortRegisters {
    std::uint32_t mode, divisor_high, divisor_low;
};
constexpr PortRegisters kRegisters[2] = {
    {REG_UART1_UMR, REG_UART1_UBG1, REG_UART1_UBG2},
    {REG_UART2_UMR, REG_UART2_UBG1, REG_UART2_UBG2},
};
constexpr std::uint8_t kModeTwoStopBits = 0x0F;
constexpr std::uint16_t kDivisor9600 = 240;
// The UARTs divide a 73.728 MHz clock by 32 x divisor: rate = 2304000 / divisor.
constexpr std::uint64_t kUartClockDivided = 2304000;

// One character on the port's line in units of 1/2304000 ns: bits x divisor x 1 s.
std::uint64_t char_time_units(int port) {
    const PortRegisters& r = kRegisters[port == 2 ? 1 : 0];
    std::uint16_t divisor = static_cast<std::uint16_t>(reg8(__IPSBAR, r.divisor_high) << 8 | reg8(__IPSBAR, r.divisor_low));
    if (divisor == 0) divisor = kDivisor9600;  // not programmed yet
    std::uint64_t bits = reg8(__IPSBAR, r.mode) == kModeTwoStopBits ? 11 : 10;
    return bits * divisor * static_cast<std::uint64_t>(sim::kSecond);
}

void schedule(int port);

// Adds one character time to a line clock that is kept exact to 1/2304000 ns.
void add_char_time(int port, sim::SimTime& t, std::uint64_t& rest) {
    std::uint64_t r = rest + char_time_units(port);
    t += static_cast<sim::SimTime>(r / kUartClockDivided);
    rest = r % kUartClockDivided;
}

std::uint32_t status_register(int port) { return port == 2 ? REG_UART2_USR : REG_UART1_USR; }

// The status the transmitter shows: ready while the register is empty, empty while the
// line is idle too.
void show_status(int port) {
    const Transmitter& tx = port_of(port).tx;
    std::uint8_t v = 0;
    if (!tx.holding) v |= UART_USR_TXRDY;
    if (!tx.holding && !tx.shifting) v |= UART_USR_TXEMP;
    reg8_write(__IPSBAR, status_register(port), v);
}

void character_ends(int port, std::uint64_t power_cycles);

// The byte in the register goes onto the line; the register is free for the next one
// (the transmit interrupt fills it). `back_to_back`: it follows the character that just
// ended, without a gap, however late that end was served.
void start_character(int port, bool back_to_back) {
    Port& p = port_of(port);
    Transmitter& tx = p.tx;
    const sim::SimTime t = now();
    if (!back_to_back && tx.line_end < t) {  // an idle line starts now
        tx.line_end = t;
        tx.line_end_rest = 0;
    }
    tx.on_line = tx.held;
    tx.holding = false;
    tx.shifting = true;
    if (port == 1) reg8_write(__IPSBAR, REG_UART1_UTB, 0);
    add_char_time(port, tx.line_end, tx.line_end_rest);
    sim::Engine::current().at(tx.line_end, [port, cycles = tx.power_cycles] { character_ends(port, cycles); });
    show_status(port);
    uart_transmit_ready(port);
}

// COM1's register written the plain way (status cleared, byte written) without the UART
// being told: the byte is found there. Once the I/O cycle has armed the status, a cleared
// status also reveals a 0 byte.
void take_unannounced_com1() {
    const Transmitter& tx = port_of(1).tx;
    if (tx.holding) return;
    std::uint8_t byte = reg8(__IPSBAR, REG_UART1_UTB);
    if (byte != 0 || (tx.armed && reg8(__IPSBAR, REG_UART1_USR) == 0)) transmit_register_written(1, byte);
}

void character_ends(int port, std::uint64_t power_cycles) {
    Transmitter& tx = port_of(port).tx;
    if (!tx.shifting || tx.power_cycles != power_cycles) return;
    tx.shifting = false;
    on_transmit(port, tx.on_line);
    if (port == 1) take_unannounced_com1();
    if (tx.holding) {
        start_character(port, true);
        return;
    }
    show_status(port);
    uart_transmit_ready(port);
}

void hand_over(int port) {
    Port& p = port_of(port);
    p.scheduled = false;
    if (p.rx.empty()) return;
    std::uint8_t byte = p.rx.front();
    p.rx.pop_front();
    if (p.stream) ++g_stream_traffic;
    Sim_ReceiveByte(port, byte);
    schedule(port);
}

// The next byte ends one character time after the line is free. Character times add up
// exactly (the fraction of a nanosecond is carried), and the line's own clock runs on even
// when a hand-over is served late, so bytes keep the baud rate of the line.
void schedule(int port) {
    Port& p = port_of(port);
    if (p.scheduled || p.rx.empty()) return;
    if (!sim::Engine::exists()) {
        while (!p.rx.empty()) hand_over(port);  // no clock: straight through
        return;
    }
    add_char_time(port, p.line_free, p.line_free_rest);
    p.scheduled = true;
    sim::Engine::current().at(p.line_free, [port] { hand_over(port); });
}

}  // namespace

std::optional<PeerChoice> parse_peer(std::string_view text, std::string& error) {
    PeerChoice choice;
    auto bad = [&](const std::string& why) -> std::optional<PeerChoice> {
        error = why;
        return std::nullopt;
    };
    if (text == "none") return choice;
    if (text == "pty") {
        choice.kind = PeerKind::Pty;
        return choice;
    }
    if (text.rfind("tcp:", 0) == 0) {
        std::string_view digits = text.substr(4);
        if (digits.empty() || digits.size() > 5) return bad("bad TCP port in '" + std::string(text) + "' (0 to 65535)");
        int port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return bad("bad TCP port in '" + std::string(text) + "' (0 to 65535)");
            port = port * 10 + (c - '0');
        }
        if (port > 65535) return bad("bad TCP port in '" + std::string(text) + "' (0 to 65535)");
        choice.kind = PeerKind::Tcp;
        choice.tcp_port = port;
        return choice;
    }
    if (text == "printer" || text.rfind("printer:", 0) == 0) {
        choice.kind = PeerKind::Printer;
        if (text.size() > 7 && !parse_printer_mode(std::string(text.substr(8)), choice.printer_mode)) {
            return bad("bad printer mode in '" + std::string(text) + "' (ready, no-paper, error or silent)");
        }
        return choice;
    }
    if (text == "rig" || text.rfind("rig:", 0) == 0) {
        choice.kind = PeerKind::Rig;
        if (text.size() > 3) {
            if (text.size() != 5 || text[4] < '1' || text[4] > '6') {
                return bad("bad rig compartment in '" + std::string(text) + "' (1 to 6)");
            }
            choice.rig_compartment = text[4] - '0';
        }
        return choice;
    }
    return bad("bad port peer '" + std::string(text) + "' (none, pty, tcp:PORT, printer or rig)");
}

bool needs_realtime(const PeerChoice& choice) { return choice.kind == PeerKind::Pty || choice.kind == PeerKind::Tcp; }

bool configure(const Setup& setup, std::FILE* announce, std::string& error) {
    for (int i = 0; i < 2; ++i) {
        Port& p = g_ports[i];
        std::string label = "COM" + std::to_string(i + 1);
        p.choice = setup.com[i];
        p.stream.reset();
        p.printer.reset();
        if (p.choice.kind != PeerKind::Rig) p.rig.reset();
        std::string why;
        switch (p.choice.kind) {
            case PeerKind::None:
                break;
            case PeerKind::Pty:
                p.stream = open_pty_peer(label, why);
                break;
            case PeerKind::Tcp:
                p.stream = open_tcp_peer(label, p.choice.tcp_port, why);
                break;
            case PeerKind::Printer:
                p.printer = std::make_unique<PrinterPeer>();
                p.printer->set_mode(p.choice.printer_mode);
                break;
            case PeerKind::Rig:
                if (!p.rig) p.rig = std::make_unique<RigPeer>(p.choice.rig_compartment);
                break;
        }
        if (!why.empty()) {
            error = label + ": " + why;
            shutdown();
            return false;
        }
        if (p.stream && announce != nullptr) std::fprintf(announce, "%s: %s\n", label.c_str(), p.stream->where().c_str());
    }
    if (announce != nullptr) std::fflush(announce);
    if (!setup.log_path.empty() && !g_log.open(setup.log_path, error)) {
        shutdown();
        return false;
    }
    return true;
}

void shutdown() {
    for (Port& p : g_ports) {
        p.stream.reset();
        p.printer.reset();
        p.rig.reset();
        p.choice = PeerChoice{};
    }
    g_log.close();
}

bool log_failed() { return g_log.failed(); }

const std::string& sent(int port) { return port_of(port).sent; }
void clear_sent(int port) { port_of(port).sent.clear(); }

void transmit_register_written(int port, std::uint8_t byte) {
    if (!valid(port)) return;
    Transmitter& tx = port_of(port).tx;
    if (!sim::Engine::exists()) {  // no clock: straight through
        on_transmit(port, byte);
        if (port == 1) reg8_write(__IPSBAR, REG_UART1_UTB, 0);
        show_status(port);
        return;
    }
    // A byte written over a full register replaces it, as on the chip.
    tx.held = byte;
    tx.holding = true;
    if (tx.shifting) {
        show_status(port);
        return;
    }
    start_character(port, false);
}

void io_cycle_transmit() {
    take_unannounced_com1();
    port_of(1).tx.armed = true;
    for (int port = 1; port <= 2; ++port) {
        show_status(port);
        if (!port_of(port).tx.holding) uart_transmit_ready(port);
    }
}

void on_transmit(int port, std::uint8_t byte) {
    if (!valid(port)) return;
    Port& p = port_of(port);
    if (port == 1 && byte != 0 && Globals::myForm) Globals::myForm->printer().print_char(static_cast<signed char>(byte));
    if (g_transmit_observer != nullptr) g_transmit_observer(port, byte);
    if (p.sent.size() >= kSentLimit) p.sent.erase(0, kSentLimit / 2);
    p.sent.push_back(static_cast<char>(byte));
    g_log.record(now(), port, '>', byte);
    if (trace::on()) trace::char_starts(port, trace::Dir::Tx, byte);
    if (p.stream) {
        ++g_stream_traffic;
        sim::Engine::current().catch_up_wall_clock();  // the byte's last bit is out, not sooner
        p.stream->transmit(byte);
    }
    if (p.printer) {
        std::string answer = p.printer->on_byte(type_of(port), byte);
        if (!answer.empty()) send(port, answer);
    }
    if (p.rig) {
        std::string answer = p.rig->on_byte(byte);
        if (!answer.empty()) send(port, answer);
    }
}

void set_transmit_observer(TransmitObserver observer) { g_transmit_observer = observer; }

RigPeer* rig(int port) { return valid(port) ? port_of(port).rig.get() : nullptr; }

void send(int port, std::string_view bytes) {
    if (!valid(port)) return;
    Port& p = port_of(port);
    // An idle line starts its next character now; a busy one after the characters it carries.
    const sim::SimTime t = now();
    if (!p.scheduled && p.rx.empty() && t > p.line_free) {
        p.line_free = t;
        p.line_free_rest = 0;
    }
    for (char c : bytes) p.rx.push_back(static_cast<std::uint8_t>(c));
    schedule(port);
}

std::size_t receive_backlog(int port) { return valid(port) ? port_of(port).rx.size() : 0; }

sim::SimTime byte_time(int port) { return static_cast<sim::SimTime>(char_time_units(port) / kUartClockDivided); }

void log_bus_byte(char direction, std::uint8_t byte) { g_log.record(now(), 0, direction, byte); }

void poll() {
    for (int port = 1; port <= 2; ++port) {
        Port& p = port_of(port);
        if (!p.stream) continue;
        std::string input;
        p.stream->poll(input, p.rx.size() < kReadAhead ? kReadAhead - p.rx.size() : 0);
        if (p.stream->take_new_session()) p.rx.clear();  // the last client's input is stale
        if (input.empty()) continue;
        ++g_stream_traffic;
        if (recorder::on()) recorder::serial_input(port, input);
        send(port, input);
    }
    g_log.flush_idle(now());
}

void wait_fds(std::vector<pollfd>& fds) {
    for (const Port& p : g_ports) {
        if (p.stream) p.stream->wait_fds(fds, p.rx.size() < kReadAhead);
    }
}

std::uint64_t stream_traffic() { return g_stream_traffic; }

PeerKind peer_kind(int port) { return valid(port) ? port_of(port).choice.kind : PeerKind::None; }

std::string peer_where(int port) {
    if (!valid(port) || !port_of(port).stream) return {};
    return port_of(port).stream->where();
}

std::string peer_text(int port) {
    if (!valid(port)) return {};
    const PeerChoice& c = port_of(port).choice;
    switch (c.kind) {
        case PeerKind::Pty:
        case PeerKind::Tcp: return peer_where(port);
        case PeerKind::Printer: return std::string("printer (") + printer_mode_name(c.printer_mode) + ")";
        case PeerKind::Rig: return "CAL rig into compartment " + std::to_string(c.rig_compartment);
        case PeerKind::None: break;
    }
    return {};
}

bool peer_connected(int port) { return valid(port) && port_of(port).stream && port_of(port).stream->connected(); }

bool set_printer_mode(int port, PrinterMode mode) {
    if (!valid(port) || !port_of(port).printer) return false;
    port_of(port).printer->set_mode(mode);
    return true;
}

void reset() {
    for (Port& p : g_ports) {
        p.sent.clear();
        p.rx.clear();
        p.line_free = 0;
        p.line_free_rest = 0;
        p.scheduled = false;
        const std::uint64_t power_cycles = p.tx.power_cycles + 1;
        p.tx = Transmitter{};
        p.tx.power_cycles = power_cycles;
        if (p.printer) {
            PrinterMode mode = p.printer->mode();
            p.printer = std::make_unique<PrinterPeer>();
            p.printer->set_mode(mode);
        }
    }
}

}  // namespace host::serial

void Sim_UartTransmit(int port, std::uint8_t byte) { host::serial::transmit_register_written(port, byte); }

void Sim_ReceiveByte(int port, std::uint8_t byte) {
    if (port != 1 && port != 2) return;
    host::serial::g_log.record(host::serial::now(), port, '<', byte);
    if (host::trace::on()) host::trace::char_ends(port, host::trace::Dir::Rx, byte);
    uart_receive_byte(port, byte);
}
