// Benchmark of the Modbus slave in real time: the turnaround of a 10-register read, from
// the master's write on the pseudo-terminal to the last byte of the answer, against the
// wire time of request and answer at the line's baud rate.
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

#include "communication.h"
#include "main.h"
#include "modbus_map.h"
#include "modbus_rtu.h"
#include "options.h"
#include "registers.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    double median_ms = 0, worst_ms = 0;
    int answered = 0;
};

// Runs `count` reads of input registers 308..317 and times each answer (25 bytes).
Result master(const std::string& device, int count) {
    Result r;
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return r;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    std::uint8_t req[8] = {8, 0x04, 0x01, 0x34, 0x00, 0x0A, 0, 0};
    std::uint16_t crc = mb_crc16(req, 6);
    req[6] = static_cast<std::uint8_t>(crc & 0xFF);
    req[7] = static_cast<std::uint8_t>(crc >> 8);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        tcflush(fd, TCIFLUSH);
        auto t0 = Clock::now();
        if (write(fd, req, sizeof req) != static_cast<ssize_t>(sizeof req)) break;
        std::size_t got = 0;
        std::uint8_t buf[64];
        while (got < 25) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) break;
            ssize_t n = read(fd, buf + got, sizeof buf - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < 25) continue;
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count() * 1e3);
    }
    close(fd);
    r.answered = static_cast<int>(times.size());
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        r.median_ms = times[times.size() / 2];
        r.worst_ms = times.back();
    }
    return r;
}

}  // namespace

// One baud rate on one port; the line is set to the rate the stack runs at.
int modbus_part(int port, std::uint32_t baud) {
    host::Options o;
    o.headless = true;
    o.realtime = true;
    o.clock_start = host::parse_clock("2026-12-18T12:00:00");
    o.state_file = ZRK_FIXTURES_DIR "/aust.bin";
    o.serial.com[port - 1].kind = host::serial::PeerKind::Pty;
    host::Simulator s(o);
    s.start();
    // The unit's settings: the port as its MODBUS port, meter 0007 (slave address 8).
    printer1_type = port == 1 ? '8' : '2';
    printer2_type = port == 2 ? '8' : '9';
    std::memcpy(meter_num, "0007", 5);
    while (main_loop_passes == 0) s.engine().run_until(s.engine().now() + 10 * sim::kMillisecond);
    // No baud code gives every rate: the stack and the line's divisor are set directly.
    mb_disable();
    mb_init(MB_RTU, 8, static_cast<std::uint8_t>(port), baud);
    mb_enable();
    std::uint16_t divisor = static_cast<std::uint16_t>(2304000 / baud);
    reg8_write(__IPSBAR, port == 1 ? REG_UART1_UBG1 : REG_UART2_UBG1, static_cast<std::uint8_t>(divisor >> 8));
    reg8_write(__IPSBAR, port == 1 ? REG_UART1_UBG2 : REG_UART2_UBG2, static_cast<std::uint8_t>(divisor & 0xFF));
    reg8_write(__IPSBAR, port == 1 ? REG_UART1_UMR : REG_UART2_UMR, 0x07);

    std::atomic<bool> done{false};
    Result r;
    std::thread m([&] {
        r = master(host::serial::peer_where(port), 40);
        done = true;
    });
    while (!done) s.engine().run_until(s.engine().now() + 10 * sim::kMillisecond);
    m.join();
    double wire_ms = (8 + 25) * 10 * 1e3 / baud;  // 8N1: ten bits a character
    std::printf("Modbus 10-register read on COM%d at %u baud: turnaround %.1f ms median, %.1f ms worst "
                "(%d of 40 answered); wire time %.1f ms; ratio %.2f%s\n",
                port, baud, r.median_ms, r.worst_ms, r.answered, wire_ms, r.median_ms / wire_ms,
                baud == 9600 ? " (target < 1.2)" : "");
    return r.answered > 0 ? 0 : 1;
}
