// The hose: the sender's running total, the receiver's last total per source, the sockets.
#include "peers/hose.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace host::hose {

namespace {

// Carries metered volume between simulators over loopback UDP. meter_pulses adds to a running
// count, and poll sends it as a total and pours the growth of the total it receives. Since totals
// travel and not amounts, a later datagram makes up for a lost one, within the limit per datagram,
// and a repeat pours nothing. The state is shared by the whole file without a lock, so calls must
// not overlap; before configure opens a socket, pulses and polls have no effect.
Setup g_setup;
int g_out = -1;
int g_in = -1;
std::uint64_t g_source = 0;
std::uint64_t g_pulses = 0;
// All ones matches no real total, so the first poll sends even a total of 0.
std::uint64_t g_sent_ml = ~0ull;
unsigned g_polls_since_send = 0;
constexpr unsigned kRepeatPolls = 60;  // bursts: once a second without change

// The receiver keeps one sender: a new source starts a new hose.
std::uint64_t g_from_source = 0;
std::uint64_t g_from_ml = 0;
bool g_from_known = false;

// Writes port only on success. Five digits keep v at 99999 or less, so it cannot overflow before
// the range check.
bool parse_port(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return false;
    port = v;
    return true;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Non-blocking, because receive reads until the queue is empty and would otherwise stall the poll
// there.
int open_socket(std::string& error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) error = std::string("hose: socket: ") + std::strerror(errno);
    return fd;
}

// Converts the whole count each time, so rounding does not add up: 1 pulse gives 66 ml, 2 give 133
// and 15 give exactly 1000.
void send_total(void) {
    const std::uint64_t ml = g_pulses * 1000 / kPulsesPerLitre;
    if (ml == g_sent_ml && g_polls_since_send < kRepeatPolls) return;
    char text[64];
    int n = std::snprintf(text, sizeof text, "ZRKHOSE %016llx %llu\n", static_cast<unsigned long long>(g_source),
                          static_cast<unsigned long long>(ml));
    sockaddr_in to = loopback(g_setup.out_port);
    // Nobody listening yet is no fault: the next datagram carries the whole total.
    (void)::sendto(g_out, text, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    g_sent_ml = ml;
    g_polls_since_send = 0;
}

// Reads at most 64 datagrams a call, so a flood cannot hold up the poll; the others wait for the
// next one.
void receive(const Pour& pour) {
    char buf[128];
    for (int k = 0; k < 64; ++k) {
        ssize_t n = ::recv(g_in, buf, sizeof buf, 0);
        if (n < 0) return;
        std::uint64_t source = 0, ml = 0;
        if (!parse_datagram(std::string_view(buf, static_cast<std::size_t>(n)), source, ml)) continue;
        if (!g_from_known || source != g_from_source) {
            // A new sender: it counts from its own start.
            g_from_known = true;
            g_from_source = source;
            // From 0, the new sender's total so far counts as growth: a first total of 2000 pours
            // 2 litres.
            g_from_ml = 0;
        }
        if (ml <= g_from_ml) continue;  // a repeat, or one overtaken by a later datagram
        const std::uint64_t delta = ml - g_from_ml;
        // Moved on before the limit is checked, so an oversized jump is dropped once and does not
        // block what follows: after 1000, a total of 150000 pours nothing, and then 150500 pours
        // 0.5 litres.
        g_from_ml = ml;
        if (delta > kMaxMillilitresPerDatagram) continue;
        if (pour) pour(g_setup.compartment, static_cast<double>(delta) / 1000.0);
    }
}

}  // namespace

bool parse_out(const std::string& text, Setup& setup, std::string& error) {
    if (!parse_port(text, setup.out_port)) {
        error = "bad --hose-out '" + text + "' (a UDP port 1..65535)";
        return false;
    }
    return true;
}

// Without a colon the compartment is 1 and substr(0, npos) is the whole text. "5000:3" means port
// 5000 into compartment 3; "5000:" is refused. On failure setup is unchanged.
bool parse_in(const std::string& text, Setup& setup, std::string& error) {
    const auto colon = text.find(':');
    const std::string c = colon == std::string::npos ? "1" : text.substr(colon + 1);
    const bool compartment_ok = c.size() == 1 && c[0] >= '1' && c[0] <= '6';
    if (!compartment_ok || !parse_port(text.substr(0, colon), setup.in_port)) {
        error = "bad --hose-in '" + text + "' (PORT or PORT:N, N the compartment 1..6)";
        return false;
    }
    setup.compartment = c[0] - '0';
    return true;
}

bool parse_datagram(std::string_view t, std::uint64_t& source, std::uint64_t& millilitres) {
    constexpr std::string_view kTag = "ZRKHOSE ";
    // The 3 stands for the blank, at least one digit and the newline; this length keeps the
    // indexing up to t[16] inside the text.
    if (t.size() < kTag.size() + 16 + 3 || t.substr(0, kTag.size()) != kTag || t.back() != '\n') return false;
    t.remove_prefix(kTag.size());
    t.remove_suffix(1);
    std::uint64_t s = 0;
    for (int i = 0; i < 16; ++i) {
        char c = t[static_cast<std::size_t>(i)];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        s = s << 4 | static_cast<std::uint64_t>(d);
    }
    if (t[16] != ' ') return false;
    t.remove_prefix(17);
    if (t.empty() || t.size() > 15) return false;  // 15 digits: far beyond any delivery
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    source = s;
    millilitres = v;
    return true;
}

// Closes and resets the earlier hose first, so it can be called again with another setup. A port
// of 0 opens nothing.
bool configure(const Setup& setup, std::string& error) {
    shutdown();
    g_setup = setup;
    if (setup.out_port != 0) {
        g_out = open_socket(error);
        if (g_out < 0) return false;
        std::random_device rd;
        // A restarted sender needs a new source, or the receiver would take its small totals for
        // old repeats.
        g_source = (static_cast<std::uint64_t>(rd()) << 32 | rd()) ^
                   static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    if (setup.in_port != 0) {
        g_in = open_socket(error);
        if (g_in < 0) return false;
        sockaddr_in at = loopback(setup.in_port);
        if (::bind(g_in, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            error = "hose: cannot listen on 127.0.0.1:" + std::to_string(setup.in_port) + ": " + std::strerror(errno);
            ::close(g_in);
            g_in = -1;
            return false;
        }
    }
    return true;
}

// Works with nothing open too, as on the first configure: -1 marks a closed socket.
void shutdown() {
    if (g_out >= 0) ::close(g_out);
    if (g_in >= 0) ::close(g_in);
    g_out = g_in = -1;
    g_pulses = 0;
    g_sent_ml = ~0ull;
    g_polls_since_send = 0;
    g_from_known = false;
    g_from_ml = 0;
}

void meter_pulses(std::uint32_t n) {
    // Pulses without an open hose are not counted, so they do not appear in a later total.
    if (g_out >= 0) g_pulses += n;
}

void poll(const Pour& pour) {
    if (g_out >= 0) {
        // Counted before the check, so an unchanged total goes out again on the 60th poll after
        // the last send.
        ++g_polls_since_send;
        send_total();
    }
    if (g_in >= 0) receive(pour);
}

}  // namespace host::hose
