// The hose between two instruments: what a datagram must look like, and a sender and a
// receiver in one process passing fuel over the loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "peers/hose.h"

namespace {

using host::hose::parse_datagram;

TEST(Hose, DatagramsAreTakenOnlyInTheirOneForm) {
    struct Case {
        const char* text;
        bool ok;
        unsigned long long ml;
    };
    const Case cases[] = {
        {"ZRKHOSE 00000000deadbeef 52000\n", true, 52000},
        {"ZRKHOSE 0123456789abcdef 0\n", true, 0},
        {"ZRKHOSE 0123456789abcdef 999999999999999\n", true, 999999999999999ull},
        {"ZRKHOSE 0123456789abcdef 1000000000000000\n", false, 0},  // sixteen digits
        {"ZRKHOSE 0123456789ABCDEF 5\n", false, 0},                 // the source is lower-case hex
        {"ZRKHOSE 0123456789abcde 5\n", false, 0},                  // fifteen hex digits
        {"ZRKHOSE 0123456789abcdef 5", false, 0},                   // no line end
        {"ZRKHOSE 0123456789abcdef -5\n", false, 0},
        {"ZRKHOSE 0123456789abcdef  5\n", false, 0},
        {"ZRKHOSE 0123456789abcdef \n", false, 0},
        {"zrkhose 0123456789abcdef 5\n", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t source = 1, ml = 1;
        EXPECT_EQ(parse_datagram(c.text, source, ml), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ml, c.ml) << c.text;
        }
    }
}

TEST(Hose, OptionsNameAPortAndACompartment) {
    host::hose::Setup s;
    std::string error;
    EXPECT_TRUE(host::hose::parse_in("47000:3", s, error));
    EXPECT_EQ(s.in_port, 47000);
    EXPECT_EQ(s.compartment, 3);
    EXPECT_TRUE(host::hose::parse_out("65535", s, error));
    for (const char* bad : {"47000:7", "47000:0", "47000:", "0", "65536", "port", "-1", ""}) {
        EXPECT_FALSE(host::hose::parse_in(bad, s, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(host::hose::parse_out("47000:1", s, error));
}

int free_udp_port() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

void send_to(int port, const std::string& text) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
}

TEST(Hose, WhatThePulserGaveArrivesOnceAndForgeriesPourNothing) {
    const int port = free_udp_port();
    host::hose::Setup s;
    s.out_port = port;
    s.in_port = port;
    s.compartment = 2;
    std::string error;
    ASSERT_TRUE(host::hose::configure(s, error)) << error;
    std::vector<std::pair<int, double>> poured;
    auto pour = [&](int c, double litres) { poured.emplace_back(c, litres); };
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) {
            host::hose::poll(pour);
            ::usleep(2000);
        }
    };
    host::hose::meter_pulses(150);  // 10 L at 15 pulses a litre
    settle();
    ASSERT_EQ(poured.size(), 1u);
    EXPECT_EQ(poured[0].first, 2);
    EXPECT_DOUBLE_EQ(poured[0].second, 10.0);
    // The once-a-second repeat of the same total adds nothing.
    for (int i = 0; i < 70; ++i) host::hose::poll(pour);
    settle();
    EXPECT_EQ(poured.size(), 1u);
    host::hose::meter_pulses(1);  // a fifteenth of a litre: 66 ml, the rest carried in the count
    settle();
    ASSERT_EQ(poured.size(), 2u);
    EXPECT_NEAR(poured[1].second, 0.066, 1e-9);
    // Another source starts its own count; a jump of more than 100 L is not a hose's.
    send_to(port, "ZRKHOSE 00000000000000aa 5000\n");
    send_to(port, "ZRKHOSE 00000000000000aa 900000\n");
    send_to(port, "ZRKHOSE 00000000000000aa 901000\n");
    send_to(port, "garbage\n");
    settle();
    ASSERT_EQ(poured.size(), 4u);
    EXPECT_DOUBLE_EQ(poured[2].second, 5.0);
    EXPECT_DOUBLE_EQ(poured[3].second, 1.0);
    host::hose::shutdown();
}

}  // namespace
