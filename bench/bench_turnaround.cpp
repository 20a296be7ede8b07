// Benchmark of the serial protocols' turnaround in real time: a PC program on each port's
// pseudo-terminal asks the remote status query, the handheld command 125 and a one-register
// Modbus read at 9600, 19200, 38400 and 57600 baud on COM1 and COM2. The turnaround
// (request written to the answer's last byte read) is set against the wire time of the
// request's and the answer's characters (10 bits each), and against the targets: median at
// most 1.2 and 99th percentile at most 1.5 times the wire time up to 19200 baud, 1.5 and 2
// above, never below 1.0. A Modbus frame ends with 3.5 characters of silence (1.75 ms above
// 19200 baud) that the slave must wait before it may answer: it counts as wire time.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comms_symb.h"
#include "communication.h"
#include "main.h"
#include "modbus.h"
#include "modbus_rtu.h"
#include "options.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kExchanges = 40;

std::string remote_status_request() {
    std::string b = "_Q00001";
    unsigned sum = 0;
    for (unsigned char c : b) sum += c;
    for (unsigned v : {(sum >> 8) & 0xFF, sum & 0xFF}) {
        if (v == 0) v = 1;
        if (v == 0x0D) v = 0x0E;
        if (v == 0x5F) v = 0x60;
        b.push_back(static_cast<char>(v));
    }
    return b + "\r";
}

// Command 125 to node 250 (meter number "0000") from address 7; no byte needs stuffing.
std::string handheld_request() {
    std::uint8_t f[9] = {0x7E, 0x7E, 250, 7, 0, 1, 125, 0, 0};
    std::uint16_t crc = handheld_crc(f, 7);
    f[7] = static_cast<std::uint8_t>(crc & 0xFF);
    f[8] = static_cast<std::uint8_t>(crc >> 8);
    return std::string(reinterpret_cast<char*>(f), sizeof f);
}

// Input register 32003 (opermode) of slave 1 (meter number "0000").
std::string modbus_request() {
    std::uint8_t f[8] = {1, 0x04, 0x7D, 0x03, 0x00, 0x01, 0, 0};
    std::uint16_t crc = mb_crc16(f, 6);
    f[6] = static_cast<std::uint8_t>(crc & 0xFF);
    f[7] = static_cast<std::uint8_t>(crc >> 8);
    return std::string(reinterpret_cast<char*>(f), sizeof f);
}

struct Protocol {
    const char* name;
    char type;  // the port's printer type
    std::string (*request)();
    std::size_t answer_bytes;
    bool modbus_silence;
};
const Protocol kProtocols[] = {
    {"remote status query", '6', remote_status_request, 13, false},
    {"handheld command 125", '7', handheld_request, 10, false},
    {"Modbus, 1 register", '8', modbus_request, 7, true},
};

struct BaudCode {
    char code;
    unsigned rate;
};
const BaudCode kBauds[] = {{'1', 9600}, {'7', 19200}, {'6', 38400}, {'5', 57600}};

int open_raw(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Turnarounds in milliseconds of the exchanges that were answered in full.
std::vector<double> exchanges(int fd, const std::string& request, std::size_t answer_bytes) {
    std::vector<double> times;
    for (int i = 0; i < kExchanges; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        tcflush(fd, TCIFLUSH);
        auto t0 = Clock::now();
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
        std::size_t got = 0;
        char buf[256];
        while (got < answer_bytes) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) break;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got >= answer_bytes) times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (i == 2 && times.empty()) break;  // not answering at all
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Runs the engine on its own thread while `body` runs; the firmware's settings are changed
// only while it is stopped.
template <typename Body>
void while_running(host::Simulator& s, Body body) {
    std::atomic<bool> stop{false};
    std::thread engine([&] {
        while (!stop) s.engine().run_until(s.engine().now() + 5 * sim::kMillisecond);
    });
    body();
    stop = true;
    engine.join();
}

}  // namespace

int bench_turnaround(void) {
    host::Options o;
    o.headless = true;
    o.realtime = true;
    o.clock_start = host::parse_clock("2026-12-18T12:00:00");
    o.state_file = ZRK_FIXTURES_DIR "/aust.bin";
    o.serial.com[0].kind = host::serial::PeerKind::Pty;
    o.serial.com[1].kind = host::serial::PeerKind::Pty;
    host::Simulator s(o);
    if (!s.ok()) return 1;
    s.start();
    int fd[2] = {open_raw(host::serial::peer_where(1)), open_raw(host::serial::peer_where(2))};
    if (fd[0] < 0 || fd[1] < 0) return 1;
    // The unit boots into its main loop (13 s of real time).
    while_running(s, [] { std::this_thread::sleep_for(std::chrono::seconds(13)); });
    // Meter number 0000: node 250 for the handheld, slave 1 for Modbus.
    std::memcpy(meter_num, "0000", 5);
    int missing = 0;
    std::printf("turnaround / wire time of request and answer (median, 99th percentile; targets up to 19200 baud "
                "1.2 and 1.5, above 1.5 and 2, never below 1.0):\n");
    for (const Protocol& p : kProtocols) {
        for (int port = 1; port <= 2; ++port) {
            for (const BaudCode& b : kBauds) {
                // The other port is off.
                printer1_type = port == 1 ? p.type : '9';
                printer2_type = port == 2 ? p.type : '9';
                (port == 1 ? baud1 : baud2) = b.code;
                com_ports_setup();
                modbus_start();
                const std::string request = p.request();
                std::vector<double> t;
                while_running(s, [&] { t = exchanges(fd[port - 1], request, p.answer_bytes); });
                double char_ms = 10.0 * 1e3 / b.rate;
                double wire = static_cast<double>(request.size() + p.answer_bytes) * char_ms;
                if (p.modbus_silence) wire += b.rate <= 19200 ? 3.5 * 11.0 * 1e3 / b.rate : 1.75;
                if (t.empty()) {
                    std::printf("  %-21s COM%d %5u baud: no answer\n", p.name, port, b.rate);
                    ++missing;
                    continue;
                }
                double median = t[t.size() / 2] / wire;
                double p99 = t[std::min(t.size() - 1, t.size() * 99 / 100)] / wire;
                double best = t.front() / wire;
                bool slow = b.rate <= 19200 ? median > 1.2 || p99 > 1.5 : median > 1.5 || p99 > 2.0;
                std::printf("  %-21s COM%d %5u baud: wire %5.1f ms, median %5.1f ms = %.2f, p99 %.2f, best %.2f "
                            "(%zu of %d)%s\n",
                            p.name, port, b.rate, wire, t[t.size() / 2], median, p99, best, t.size(), kExchanges,
                            best < 1.0 ? "  BELOW THE WIRE" : slow ? "  over target" : "");
            }
        }
    }
    close(fd[0]);
    close(fd[1]);
    return missing == 0 ? 0 : 1;
}
