// A query's answer time on COM1 is the same in virtual time (the runner sends the request)
// and in real time (a program on the pseudo-terminal sends it): the same instrument, the
// same line timing, within a character time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "communication.h"
#include "remote_test_support.h"
#include "serial_test_support.h"

namespace {

constexpr int kQueries = 8;

// Simulated time from the request's last character received to the answer's last
// character sent.
struct AnswerClock {
    sim::SimTime request_end = 0;
    sim::SimTime answer_end = 0;
    bool answered = false;
    static inline AnswerClock* current = nullptr;

    AnswerClock() {
        current = this;
        com_rx_observer = [](int port, com_rx_consumer_t, std::uint8_t) {
            if (port == 1) current->request_end = sim::Engine::current().now();
        };
        host::serial::set_transmit_observer([](int port, std::uint8_t byte) {
            if (port != 1 || byte != '\r') return;
            current->answer_end = sim::Engine::current().now();
            current->answered = true;
        });
    }
    ~AnswerClock() {
        com_rx_observer = nullptr;
        host::serial::set_transmit_observer(nullptr);
        current = nullptr;
    }
};

// The mean answer time of kQueries delivery-data queries ('3', a 60-byte record) on COM1
// at 9600 baud; `send` puts one request on the line. Requests are spaced unevenly, so that
// they meet the meter scheduler at different points of its rotation.
double mean_answer_ms(host::Runner& runner, const std::function<void(const std::string&)>& send) {
    printer1_type = '6';
    baud1 = '1';
    com_ports_setup();
    AnswerClock clock;
    sim::SimTime total = 0;
    for (int k = 0; k < kQueries; ++k) {
        clock.answered = false;
        send(remote_test::frame('Q', '3'));
        sim::SimTime give_up = runner.engine().now() + sim::kSecond;
        while (!clock.answered && runner.engine().now() < give_up) runner.advance(sim::kMillisecond);
        EXPECT_TRUE(clock.answered) << "query " << k;
        total += clock.answer_end - clock.request_end;
        runner.advance(50 * sim::kMillisecond + static_cast<sim::SimTime>(k) * 370 * sim::kMicrosecond);
    }
    return static_cast<double>(total) / kQueries / 1e6;
}

host::Options unit_options(host::serial::PeerChoice com1) {
    host::Options o = serial_test::options(com1);
    o.state_file = ZRK_TEST_DATA "/fixtures/aust.bin";
    return o;
}

}  // namespace

TEST(AnswerTimesRealTime, AQueryTakesTheSameTimeInBothClocks) {
    double virtual_ms = 0;
    {
        host::Simulator sim(unit_options(host::serial::PeerChoice{}));
        host::Runner runner(sim.engine(), sim.panel(), stdout);
        sim.start();
        runner.advance(13 * sim::kSecond);
        virtual_ms = mean_answer_ms(runner, [](const std::string& bytes) { host::serial::send(1, bytes); });
        runner.shutdown();
    }
    ::testing::internal::CaptureStdout();
    host::Simulator sim(unit_options(serial_test::peer("pty")));
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(sim.engine().mode(), sim::ClockMode::RealTime);
    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    int fd = ::open(host::serial::peer_where(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    runner.advance(13 * sim::kSecond);
    double real_ms = mean_answer_ms(runner, [fd](const std::string& bytes) {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    });
    ::close(fd);
    runner.shutdown();
    // The answer's 60 characters alone take 62.5 ms at 9600 baud.
    EXPECT_GT(virtual_ms, 62.5);
    std::printf("answer time of query 3 at 9600 baud: %.2f ms virtual, %.2f ms real\n", virtual_ms, real_ms);
    EXPECT_NEAR(real_ms, virtual_ms, 1.04) << "virtual " << virtual_ms << " ms, real " << real_ms << " ms";
}
