// Benchmark of the remote protocol in real time: a PC on the port's pseudo-terminal asks
// for the status record at 9600 baud; the turnaround (request written to answer read) is
// set against the wire time of the request's and the answer's bytes.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "communication.h"
#include "main.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Appends two check bytes, high then low, and the closing carriage return. The sum runs over
// unsigned bytes, so a byte above 0x7F adds its full value. For "_Q00001" the sum is 417 = 0x01A1,
// so 01 A1 0D follow and the request is 10 bytes long.
std::string with_rx_checksum(std::string b) {
    unsigned sum = 0;
    for (unsigned char c : b) sum += c;
    for (unsigned v : {(sum >> 8) & 0xFF, sum & 0xFF}) {
        // A check byte equal to 0, CR or '_' is raised by one, so neither can look like the end of
        // the request or its leading '_'.
        if (v == 0) v = 1;
        if (v == 0x0D) v = 0x0E;
        if (v == 0x5F) v = 0x60;
        b.push_back(static_cast<char>(v));
    }
    return b + "\r";
}

// Median and worst turnaround of `rounds` status queries on a port, in milliseconds.
bool measure(int port, int rounds, std::size_t& request_bytes, std::size_t& answer_bytes, double& median,
             double& worst) {
    host::Options o;
    o.headless = true;
    o.realtime = true;
    o.clock_start = host::parse_clock("2026-12-18T12:00:00");
    o.state_file = ZRK_FIXTURES_DIR "/aust.bin";
    o.serial.com[port - 1].kind = host::serial::PeerKind::Pty;
    host::Simulator s(o);
    if (!s.ok()) return false;
    s.start();
    std::atomic<bool> stop{false};
    // Slices of 10 ms let the loop look at `stop` between them, while this thread is free to sleep
    // and to block in poll.
    std::thread engine([&] {
        while (!stop) s.engine().run_until(s.engine().now() + 10 * sim::kMillisecond);
    });
    // The unit boots (12 s); then the port becomes a ZERAZ-ID port at 9600 baud.
    std::this_thread::sleep_for(std::chrono::seconds(13));
    (port == 1 ? printer1_type : printer2_type) = '6';
    (port == 1 ? baud1 : baud2) = '1';
    com_ports_setup();
    int fd = open(host::serial::peer_where(port).c_str(), O_RDWR | O_NOCTTY);
    bool ok = fd >= 0;
    std::vector<double> times;
    const std::string request = with_rx_checksum("_Q00001");
    request_bytes = request.size();
    answer_bytes = 0;
    if (ok) {
        termios t{};
        tcgetattr(fd, &t);
        // Raw mode matters here: a terminal in its usual line mode may turn CR into a newline, and
        // the loop below would then never see the '\r' that ends an answer.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        for (int i = 0; i < rounds && ok; ++i) {
            // Drops input left from the round before, so that it cannot count as this round's
            // answer.
            tcflush(fd, TCIFLUSH);
            auto t0 = Clock::now();
            ok = write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
            std::string answer;
            while (ok && (answer.empty() || answer.back() != '\r')) {
                pollfd p{fd, POLLIN, 0};
                // The two seconds limit each wait for more bytes, not the whole answer, which may
                // arrive in several pieces.
                if (poll(&p, 1, 2000) <= 0) {
                    ok = false;
                    break;
                }
                char buf[64];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
            }
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            answer_bytes = answer.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(fd);
    }
    // A failed open or round also comes through here: the engine thread uses `s` and `stop` by
    // reference, and destroying a std::thread that is not joined ends the program.
    stop = true;
    engine.join();
    if (!ok || times.empty()) return false;
    std::sort(times.begin(), times.end());
    // With 20 rounds this is index 10, the upper of the two middle values.
    median = times[times.size() / 2];
    worst = times.back();
    return true;
}

}  // namespace

int bench_remote(void) {
    for (int port : {2, 1}) {
        std::size_t req = 0, ans = 0;
        double median = 0, worst = 0;
        if (!measure(port, 20, req, ans, median, worst)) {
            std::printf("remote status query on COM%d: no answer\n", port);
            return 1;
        }
        // Each byte takes 10 bit times on the wire; 60 bytes both ways would be 600 bits, or 62.5
        // ms.
        double wire = static_cast<double>(req + ans) * 10.0 * 1000.0 / 9600.0;
        std::printf("remote status query on COM%d at 9600 baud: turnaround %.1f ms median, %.1f ms worst; "
                    "wire time of its %zu + %zu bytes %.1f ms; ratio %.2f%s\n",
                    port, median, worst, req, ans, wire, median / wire,
                    port == 2 ? " (target < 1.2)" : " (COM1: one answer byte per turn of the meter scheduler)");
    }
    return 0;
}
