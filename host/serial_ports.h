// The simulator's side of COM1 and COM2: the transmitters and what they sent on each port, the
// peer attached to each port (a pseudo-terminal, a TCP client, the built-in printer), the
// receive line that hands the peer's bytes to the firmware at the port's baud rate, and
// the serial log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pollfd;

#include "peers/printer_peer.h"
#include "peers/rig_peer.h"
#include "sim_engine.h"

namespace host::serial {

enum class PeerKind { None, Pty, Tcp, Printer, Rig };

// The peer --com1 / --com2 choose for a port: "none", "pty", "tcp:PORT", "printer[:MODE]",
// "rig[:N]" (the calibration rig, delivering into compartment N, 1 unless given).
struct PeerChoice {
    PeerKind kind = PeerKind::None;
    int tcp_port = 0;  // 0: any free port
    PrinterMode printer_mode = PrinterMode::Ready;
    int rig_compartment = 1;
};
std::optional<PeerChoice> parse_peer(std::string_view text, std::string& error);
// Outside programs talk in wall-clock time, so their ports need the real-time clock.
bool needs_realtime(const PeerChoice& choice);

struct Setup {
    PeerChoice com[2];
    std::string log_path;  // --serial-log FILE (empty: none)
};

// Opens the peers and the log; tells on `announce` where outside programs connect
// ("COM1: /dev/pts/3", "COM2: 127.0.0.1:5000"). On failure sets error.
bool configure(const Setup& setup, std::FILE* announce, std::string& error);
// Closes the peers and the log.
void shutdown();
// The serial log could not be written to the end (the run then ends with status 1).
bool log_failed();

// Every byte the firmware sent on a port (1 or 2) since the last clear, in order.
const std::string& sent(int port);
void clear_sent(int port);

// The firmware wrote a byte into the port's transmit register (Sim_UartTransmit): the
// port's UART puts it on the line at the line's rate and raises the transmit interrupt
// whenever its register is free again.
void transmit_register_written(int port, std::uint8_t byte);
// The I/O cycle's look at the transmitters: takes a byte left in COM1's register without
// the UART being told (after the first cycle a cleared status shows a 0 byte written),
// shows both transmitters' status and raises the transmit interrupt of a free register.
void io_cycle_transmit();
// A byte whose character has ended on the line: the pane (COM1's non-zero bytes), the
// record of what was sent, the log and the port's peer get it.
void on_transmit(int port, std::uint8_t byte);

// Tests and benchmarks: told of each byte whose character has ended on a port's line
// (nullptr: nobody).
using TransmitObserver = void (*)(int port, std::uint8_t byte);
void set_transmit_observer(TransmitObserver observer);

// Bytes from outside for the firmware: they reach Sim_ReceiveByte one by one at the
// port's baud rate, in simulated time.
void send(int port, std::string_view bytes);
// Bytes still on their way to the firmware.
std::size_t receive_backlog(int port);
// Simulated time one character takes on the port's line: 10 bits (11 with two stop
// bits) at the rate of its baud divisor registers.
sim::SimTime byte_time(int port);

// The sensor bus's bytes in the serial log too (port 0, shown as BUS): '>' sent by the
// instrument, '<' received by it.
void log_bus_byte(char direction, std::uint8_t byte);

// Serves the pseudo-terminal and TCP peers without blocking (once per I/O burst, and when
// one of their descriptors wakes the real-time wait).
void poll();
// The peers' descriptors to wait on in real time (see StreamPeer::wait_fds).
void wait_fds(std::vector<pollfd>& fds);
// Bytes that have passed between the firmware and a pseudo-terminal or TCP peer so far, both
// ways: a port at work shows as a count that moves.
std::uint64_t stream_traffic();

// The calibration rig on a port (nullptr: none there).
RigPeer* rig(int port);

// The port's peer.
PeerKind peer_kind(int port);
std::string peer_where(int port);  // device path or address of a pty/tcp peer, else ""
// What the port's peer is, for people: the pty/tcp address, "printer", "CAL rig into
// compartment 1"; empty with no peer.
std::string peer_text(int port);
bool peer_connected(int port);
// The built-in printer's answer mode; false when the port has no built-in printer.
bool set_printer_mode(int port, PrinterMode mode);

// Forgets what was sent and received (power-on); the peers stay attached.
void reset();

}  // namespace host::serial

// Delivers one received byte to the firmware's receive interrupt of the port (the serial
// log records it first).
void Sim_ReceiveByte(int port, std::uint8_t byte);
