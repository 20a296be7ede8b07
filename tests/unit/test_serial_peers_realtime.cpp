// Outside programs on COM1/COM2 in real time: a program on the pseudo-terminal and a TCP
// client exchange bytes with the firmware, come and go, and a peer that does not read
// neither stalls the simulator nor makes it keep more than its bound.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "communication.h"
#include "metering.h"
#include "panel_model.h"
#include "sim_clock.h"
#include "peers/stream_peer.h"
#include "board.h"
#include "serial_test_support.h"

using namespace std::string_literals;
using serial_test::RouteRecorder;

namespace {

// Reads what is there without blocking.
std::string read_now(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return got;
        }
    }
}

// Lets the simulation run until `want` bytes came from fd, at most `limit` of simulated
// (here: wall-clock) time.
std::string read_while_running(host::Runner& runner, int fd, std::size_t want, sim::SimTime limit) {
    std::string got;
    sim::SimTime end = runner.engine().now() + limit;
    while (got.size() < want && runner.engine().now() < end) {
        runner.advance(20 * sim::kMillisecond);
        got += read_now(fd);
    }
    return got;
}

bool run_until(host::Runner& runner, const std::function<bool()>& done, sim::SimTime limit) {
    sim::SimTime end = runner.engine().now() + limit;
    while (!done()) {
        if (runner.engine().now() >= end) return false;
        runner.advance(20 * sim::kMillisecond);
    }
    return true;
}

int open_terminal(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }

int connect_to(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    ::fcntl(s, F_SETFL, O_NONBLOCK);
    return s;
}

void transmit_com2(const std::string& bytes) { serial_test::send_like_firmware(2, bytes); }

}  // namespace

TEST(SerialPeersRealTime, AProgramOnThePseudoTerminalReadsTheFirmwaresBytesAndIsHeard) {
    ::testing::internal::CaptureStdout();
    host::Simulator sim(serial_test::options(serial_test::peer("pty")));
    std::string announced = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sim.ok());
    EXPECT_EQ(sim.engine().mode(), sim::ClockMode::RealTime);
    // "COM1: /dev/pts/N", as a program's user reads it.
    ASSERT_EQ(announced.rfind("COM1: /dev/pts/", 0), 0u) << announced;
    ASSERT_EQ(announced.back(), '\n') << announced;
    const std::string path = announced.substr(6, announced.size() - 7);
    ASSERT_EQ(path.find_first_not_of("0123456789", 9), std::string::npos) << path;
    EXPECT_EQ(host::serial::peer_where(1), path);

    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    printer1_type = '1';
    RouteRecorder rec;
    int fd = open_terminal(path);
    ASSERT_GE(fd, 0) << path;
    runner.advance(300 * sim::kMillisecond);  // the I/O thread has begun and seen the program
    EXPECT_TRUE(host::serial::peer_connected(1));

    // What the firmware sends on COM1, 0 bytes and control sequences included.
    const std::string ticket = "\x1b@\x1bh\0 DELIVERY 000123\n\0\x1bv\x01"s;
    serial_test::com1_send_like_firmware(ticket);
    EXPECT_EQ(read_while_running(runner, fd, ticket.size(), 2 * sim::kSecond), ticket);

    // The program's answer reaches the printer layer.
    ASSERT_EQ(::write(fd, "\x40", 1), 1);
    EXPECT_TRUE(run_until(runner, [&] { return rec.bytes(1, COM_RX_PRINTER_REPLY).size() == 1; }, sim::kSecond));
    EXPECT_EQ(rec.bytes(1, COM_RX_PRINTER_REPLY), "\x40");

    // The program goes away; what is sent meanwhile is lost, as on an unplugged cable;
    // then a program opens the terminal again and the port works as before.
    ::close(fd);
    runner.advance(100 * sim::kMillisecond);
    EXPECT_FALSE(host::serial::peer_connected(1));
    serial_test::com1_send_like_firmware("lost");
    runner.advance(200 * sim::kMillisecond);
    fd = open_terminal(path);
    ASSERT_GE(fd, 0);
    runner.advance(100 * sim::kMillisecond);
    serial_test::com1_send_like_firmware("kept");
    EXPECT_EQ(read_while_running(runner, fd, 4, 2 * sim::kSecond), "kept");
    ASSERT_EQ(::write(fd, "R0", 2), 2);
    EXPECT_TRUE(run_until(runner, [&] { return rec.bytes(1, COM_RX_PRINTER_REPLY).size() == 3; }, sim::kSecond));
    EXPECT_EQ(rec.bytes(1, COM_RX_PRINTER_REPLY), "\x40R0");
    ::close(fd);
    runner.shutdown();
}

TEST(SerialPeersRealTime, AProgramOnThePseudoTerminalReceivesAWholeDeliveryTicket) {
    // A unit with its factory setup (ticket printer on COM1, no acknowledgement) that lost
    // power during a delivery of 12.3 L: RESET prints that delivery's ticket.
    host::Options o = serial_test::options(serial_test::peer("pty"));
    o.state_file = ZRK_TEST_DATA "/fixtures/aust.bin";
    o.clock_start = host::parse_clock("2026-12-18T12:00:00");
    ::testing::internal::CaptureStdout();
    host::Simulator sim(o);
    std::string announced = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sim.ok());
    const std::string path = announced.substr(6, announced.size() - 7);
    std::memcpy(qinram_nv, "00000012300000", 15);
    std::memcpy(qinram_base_nv, "00000012300000", 15);

    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    int fd = open_terminal(path);
    ASSERT_GE(fd, 0) << path;
    std::string got;
    ASSERT_TRUE(run_until(runner, [&] {
        got += read_now(fd);
        return runner.screen_lines()[4].find("F:00000 LPM") != std::string::npos;
    }, 15 * sim::kSecond));
    EXPECT_EQ(got, "");  // nothing printed yet
    sim.panel().press(panel::Key::Reset);
    ASSERT_TRUE(run_until(runner, [&] {
        got += read_now(fd);
        return got.find("DELIVERY NUMBER         000001") != std::string::npos &&
               host::serial::sent(1).size() == got.size();
    }, 20 * sim::kSecond)) << got;
    // Byte for byte what the firmware sent, control sequences and 0 bytes included.
    EXPECT_EQ(got, host::serial::sent(1));
    EXPECT_EQ(got.rfind("\x1b@", 0), 0u);
    EXPECT_NE(got.find("VOLUME               00012.3 L"), std::string::npos);
    ::close(fd);
    runner.shutdown();
}

TEST(SerialPeersRealTime, BytesOverTcpReachThePrinterReplyLatchAndClientsCanReconnect) {
    ::testing::internal::CaptureStdout();
    host::Simulator sim(serial_test::options({}, serial_test::peer("tcp:0")));
    std::string announced = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sim.ok());
    std::string where = host::serial::peer_where(2);
    ASSERT_EQ(where.rfind("127.0.0.1:", 0), 0u) << where;  // the loopback interface only
    EXPECT_EQ(announced, "COM2: " + where + "\n");
    int port = std::stoi(where.substr(10));

    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    printer2_type = '5';
    RouteRecorder rec;
    int c = connect_to(port);
    ASSERT_GE(c, 0);
    prn_reply[1] = 0xBC;
    prn_reply_flag[1] = 0;
    ASSERT_EQ(::send(c, "OK", 2, 0), 2);
    EXPECT_TRUE(run_until(runner, [&] { return rec.bytes(2, COM_RX_PRINTER_REPLY) == "OK"; }, sim::kSecond));
    EXPECT_TRUE(host::serial::peer_connected(2));
    // The printer layer's reply latch holds the last byte and its flag is raised.
    EXPECT_EQ(prn_reply[1], 'K');
    EXPECT_EQ(prn_reply_flag[1], 1);

    // One client at a time: a second one is turned away while the first is attached.
    int other = connect_to(port);
    ASSERT_GE(other, 0);
    runner.advance(100 * sim::kMillisecond);
    char b;
    EXPECT_EQ(::recv(other, &b, 1, 0), 0);
    ::close(other);

    transmit_com2("\x13TICKET\r\x11\x06\x06");
    EXPECT_EQ(read_while_running(runner, c, 11, sim::kSecond), "\x13TICKET\r\x11\x06\x06");

    // A client that closes gives the port up at once; what was sent meanwhile is not kept
    // for the next one.
    ::close(c);
    runner.advance(100 * sim::kMillisecond);
    transmit_com2("gone");
    runner.advance(50 * sim::kMillisecond);  // on the line while nobody is connected
    c = connect_to(port);
    ASSERT_GE(c, 0);
    ASSERT_EQ(::send(c, "R00000", 6, 0), 6);
    EXPECT_TRUE(run_until(runner, [&] { return rec.bytes(2, COM_RX_PRINTER_REPLY) == "OKR00000"; }, sim::kSecond));
    transmit_com2("back");
    EXPECT_EQ(read_while_running(runner, c, 4, sim::kSecond), "back");
    ::close(c);
    runner.shutdown();
}

TEST(SerialPeersRealTime, AClientThatHalfClosesStillGetsTheInstrumentsBytes) {
    ::testing::internal::CaptureStdout();
    host::Simulator sim(serial_test::options({}, serial_test::peer("tcp:0")));
    ::testing::internal::GetCapturedStdout();
    int port = std::stoi(host::serial::peer_where(2).substr(10));
    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    printer2_type = '5';
    RouteRecorder rec;
    // As `nc -N` does: the request, then the end of its sending side.
    int c = connect_to(port);
    ASSERT_GE(c, 0);
    ASSERT_EQ(::send(c, "OK", 2, 0), 2);
    ASSERT_EQ(::shutdown(c, SHUT_WR), 0);
    EXPECT_TRUE(run_until(runner, [&] { return rec.bytes(2, COM_RX_PRINTER_REPLY) == "OK"; }, sim::kSecond));
    runner.advance(200 * sim::kMillisecond);
    transmit_com2("ANSWER\r\n");
    EXPECT_EQ(read_while_running(runner, c, 8, sim::kSecond), "ANSWER\r\n");
    ::close(c);
    runner.shutdown();
}

TEST(SerialPeersRealTime, AClientThatSentTooFastAndLeftFreesThePortAtOnce) {
    ::testing::internal::CaptureStdout();
    host::Simulator sim(serial_test::options({}, serial_test::peer("tcp:0")));
    ::testing::internal::GetCapturedStdout();
    int port = std::stoi(host::serial::peer_where(2).substr(10));
    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    printer2_type = '5';
    RouteRecorder rec;
    // 256 KiB is over four minutes of input at 9600 baud, more than the instrument reads
    // ahead of its line; the client sends it all and leaves.
    int first = connect_to(port);
    ASSERT_GE(first, 0);
    const std::string flood(256 * 1024, 'A');
    std::size_t sent = 0;
    for (int i = 0; i < 100 && sent < flood.size(); ++i) {
        ssize_t n = ::send(first, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        runner.advance(20 * sim::kMillisecond);
    }
    ASSERT_EQ(sent, flood.size());
    ::close(first);
    runner.advance(100 * sim::kMillisecond);

    // The next client is taken at once and heard without the first one's stale bytes.
    int next = connect_to(port);
    ASSERT_GE(next, 0);
    runner.advance(100 * sim::kMillisecond);
    rec.seen.clear();
    ASSERT_EQ(::send(next, "R00000", 6, 0), 6);
    EXPECT_TRUE(run_until(runner, [&] { return rec.bytes(2, COM_RX_PRINTER_REPLY).size() >= 6; }, sim::kSecond));
    EXPECT_EQ(rec.bytes(2, COM_RX_PRINTER_REPLY), "R00000");
    transmit_com2("back");
    EXPECT_EQ(read_while_running(runner, next, 4, sim::kSecond), "back");
    ::close(next);
    runner.shutdown();
}

TEST(SerialPeersRealTime, APeerThatDoesNotReadGetsTheNewestMebibyteAndNothingStalls) {
    ::testing::internal::CaptureStdout();
    host::Simulator sim(serial_test::options(serial_test::peer("pty")));
    ::testing::internal::GetCapturedStdout();
    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    int fd = open_terminal(host::serial::peer_where(1));
    ASSERT_GE(fd, 0);
    runner.advance(300 * sim::kMillisecond);
    ASSERT_TRUE(host::serial::peer_connected(1));

    // Two mebibytes while the program reads nothing: the terminal takes a little, the
    // simulator keeps the newest mebibyte and says so once.
    const std::size_t total = 2u << 20;
    auto pattern = [](std::size_t i) { return static_cast<char>(i % 251); };
    ::testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < total; ++i) host::serial::on_transmit(1, static_cast<std::uint8_t>(pattern(i)));
    runner.advance(200 * sim::kMillisecond);  // time goes on
    std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("COM1: the peer does not read"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find('\n'), warnings.size() - 1) << "one warning: " << warnings;
    EXPECT_EQ(host::serial::sent(1).size(), total);  // the runner's record is complete

    // The program reads until the last byte sent has come.
    const std::size_t tail = 1u << 20;
    std::string got;
    auto ends_with_last = [&] {
        if (got.size() < tail) return false;
        for (std::size_t k = 1; k <= 64; ++k) {
            if (got[got.size() - k] != pattern(total - k)) return false;
        }
        return true;
    };
    for (int i = 0; i < 500 && !ends_with_last(); ++i) {
        runner.advance(20 * sim::kMillisecond);
        got += read_now(fd);
    }
    ASSERT_GE(got.size(), tail);
    ASSERT_LT(got.size(), total);
    // The tail is the newest output, unbroken.
    for (std::size_t k = 0; k < tail; ++k) {
        ASSERT_EQ(got[got.size() - tail + k], pattern(total - tail + k)) << k;
    }
    ::close(fd);
    runner.shutdown();
}

TEST(SerialPeersRealTime, AnIdleUnitWithPeersWakesForItsOwnItemsOnly) {
    ::testing::internal::CaptureStdout();
    host::Simulator sim(serial_test::options(serial_test::peer("pty"), serial_test::peer("tcp:0")));
    ::testing::internal::GetCapturedStdout();
    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    int port = std::stoi(host::serial::peer_where(2).substr(10));
    int client = connect_to(port);  // one peer connected, the other not opened
    ASSERT_GE(client, 0);
    runner.advance(500 * sim::kMillisecond);
    // A second of standby: the bursts (60) and the panel ticks (11), not a wake-up every
    // millisecond for the peers.
    const std::uint64_t before = sim.engine().stats().pacing_sleeps;
    runner.advance(sim::kSecond);
    EXPECT_LT(sim.engine().stats().pacing_sleeps - before, 150u);
    // And a byte from the client still reaches the port at once.
    RouteRecorder rec;
    printer2_type = '5';
    ASSERT_EQ(::send(client, "Q", 1, 0), 1);
    EXPECT_TRUE(run_until(runner, [&] { return rec.bytes(2, COM_RX_PRINTER_REPLY) == "Q"; }, sim::kSecond));
    ::close(client);
    runner.shutdown();
}

TEST(SerialPeersRealTime, BackToBackConnectionsAreQueuedNotDropped) {
    // Clients that connect faster than the instrument serves its port wait in the
    // listener's queue: with a tiny backlog the kernel drops their SYNs and each waits a
    // second for the retry.
    std::string error;
    auto peer = host::serial::open_tcp_peer("COM2", 0, error);
    ASSERT_TRUE(peer) << error;
    const int port = std::stoi(peer->where().substr(10));
    std::vector<int> clients;
    for (int i = 0; i < 32; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        clients.push_back(s);
    }
    int established = 0;
    for (int s : clients) {
        pollfd p{s, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, 300) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ++established;
        ::close(s);
    }
    EXPECT_EQ(established, 32);
}
