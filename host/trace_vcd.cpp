// Value Change Dump of the instrument's lines: edges are kept in time order (a received
// character is known only at its end) and written once no earlier edge can come.
#include "trace_vcd.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "delivery.h"
#include "host.h"
#include "host_calls.h"
#include "metering.h"
#include "registers.h"
#include "sim_engine.h"

namespace host::trace {

bool g_on = false;

namespace {

enum Signal : int {
    kKeyHome, kKeyRight, kKeyUp, kKeyOk, kKeyReset, kKeyCal,
    kRelay1, kRelay2, kRelay3, kRelay4,
    kRelaySignal0,
    kPulserA = kRelaySignal0 + 10, kPulserB,
    kBeeper, kPump,
    kBusTx, kBusRx, kCom1Tx, kCom1Rx, kCom2Tx, kCom2Rx,
    kSignalCount,
};
constexpr int kDisplayLines = 5;

struct SignalRow {
    const char* scope;
    const char* name;
    int initial;   // the bit before anything happened
};

// The file's variables, in the order of the Signal enumeration.
const SignalRow kSignals[kSignalCount] = {
    {"keys", "HOME", 0}, {"keys", "RIGHT", 0}, {"keys", "UP", 0},
    {"keys", "OK", 0}, {"keys", "RESET", 0}, {"keys", "CAL", 0},
    {"relays", "relay1", 0}, {"relays", "relay2", 0}, {"relays", "relay3", 0},
    {"relays", "relay4", 0},
    {"relay_signals", "signal0", 0}, {"relay_signals", "signal1", 0},
    {"relay_signals", "signal2", 0}, {"relay_signals", "signal3", 0},
    {"relay_signals", "signal4", 0}, {"relay_signals", "signal5", 0},
    {"relay_signals", "signal6", 0}, {"relay_signals", "signal7", 0},
    {"relay_signals", "signal8", 0}, {"relay_signals", "signal9", 0},
    {"pulser", "channel_a", 0}, {"pulser", "channel_b", 0},
    {"panel", "beeper", 0}, {"panel", "pump", 0},
    {"serial", "bus_tx", 1}, {"serial", "bus_rx", 1},
    {"serial", "com1_tx", 1}, {"serial", "com1_rx", 1},
    {"serial", "com2_tx", 1}, {"serial", "com2_rx", 1},
};

// An edge can be this far in the past when it is announced: a whole character at the
// slowest rate (1200 baud, 11 bits: 9.2 ms).
constexpr std::uint64_t kLookBack = 50 * static_cast<std::uint64_t>(sim::kMillisecond);
constexpr std::uint64_t kUartClock = 2304000;  // rate = 2304000 / divisor

struct Change {
    int signal;
    int bit;
};

struct Tracer {
    std::FILE* file = nullptr;
    std::FILE* display = nullptr;  // the display lines, as strings, in a file of their own
    std::uint64_t display_written = ~0ull;
    std::string display_text[kDisplayLines];
    bool failed = false;
    std::uint64_t base = 0;  // simulated time of the engines before the last power cycle
    std::uint64_t written = 0;  // time of the last "#t" line
    bool any_time = false;
    std::multimap<std::uint64_t, Change> pending;
    int bit[kSignalCount] = {};           // as written
    int sampled[kSignalCount] = {};       // as the last I/O cycle saw it
    std::uint64_t line_free[kSignalCount] = {};  // a serial line's last stop bit ends
};
Tracer g_t;

std::uint64_t now() { return g_t.base + (sim::Engine::exists() ? sim::Engine::current().now() : 0); }

std::string id_of(int signal) {
    std::string id;
    int n = signal;
    do {
        id += static_cast<char>('!' + n % 94);
        n /= 94;
    } while (n > 0);
    return id;
}

void out(const std::string& s, std::FILE* f = g_t.file) {
    if (f != nullptr && std::fputs(s.c_str(), f) < 0) g_t.failed = true;
}

// A display line as one VCD word: a space shows as '_', a byte outside printable ASCII
// as \xHH.
std::string vcd_text(const char* s) {
    std::string w;
    char hex[8];
    for (; *s; ++s) {
        auto c = static_cast<unsigned char>(*s);
        if (c == ' ') {
            w += '_';
        } else if (c > 0x20 && c < 0x7F && c != '\\') {
            w += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            w += hex;
        }
    }
    return w.empty() ? "_" : w;
}

void write_change(std::uint64_t t, const Change& c) {
    if (g_t.bit[c.signal] == c.bit) return;
    if (!g_t.any_time || t != g_t.written) {
        out("#" + std::to_string(t) + "\n");
        g_t.written = t;
        g_t.any_time = true;
    }
    g_t.bit[c.signal] = c.bit;
    out(std::string(1, static_cast<char>('0' + c.bit)) + id_of(c.signal) + "\n");
}

// Writes the edges no later edge can precede.
void flush_before(std::uint64_t limit) {
    auto it = g_t.pending.begin();
    for (; it != g_t.pending.end() && it->first < limit; ++it) write_change(it->first, it->second);
    g_t.pending.erase(g_t.pending.begin(), it);
}

void add(std::uint64_t t, int signal, int bit) {
    // An edge never goes before what is written (a line's receiver hands over in order).
    if (g_t.any_time && t < g_t.written) t = g_t.written;
    g_t.pending.emplace(t, Change{signal, bit});
}

// The display file's name: "trace.vcd" gives "trace.display.vcd".
std::string display_path(const std::string& path) {
    std::string stem = path;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".vcd") == 0) stem.resize(stem.size() - 4);
    return stem + ".display.vcd";
}

void header(std::FILE* f) { out("$version zrksim $end\n$timescale 1ns $end\n$scope module zrk101 $end\n", f); }

void sample(int signal, int bit, std::uint64_t t) {
    if (g_t.sampled[signal] == bit) return;
    g_t.sampled[signal] = bit;
    add(t, signal, bit);
}

int line_signal(int line, Dir dir) {
    const int first = line == 0 ? kBusTx : line == 1 ? kCom1Tx : kCom2Tx;
    return first + (dir == Dir::Rx ? 1 : 0);
}

int bits_in(const Framing& f) { return 1 + f.data_bits + (f.parity ? 1 : 0) + f.stop_bits; }

// One character's edges from `start`: start bit, data bits from the least significant,
// parity, stop bits; each bit at its exact time, rounded to the nanosecond.
void character(int line, Dir dir, std::uint8_t byte, std::uint64_t start) {
    const Framing f = line_framing(line);
    const int signal = line_signal(line, dir);
    // A line carries one character at a time: one the port hands over while the last is
    // still on the line follows it.
    start = std::max(start, g_t.line_free[signal]);
    g_t.line_free[signal] = start + bits_in(f) * static_cast<std::uint64_t>(f.divisor) * 1000000000ull / kUartClock;
    auto at = [&](int k) { return start + k * static_cast<std::uint64_t>(f.divisor) * 1000000000ull / kUartClock; };
    int ones = 0;
    add(at(0), signal, 0);
    for (int i = 0; i < f.data_bits; ++i) {
        int b = byte >> i & 1;
        ones += b;
        add(at(1 + i), signal, b);
    }
    int k = 1 + f.data_bits;
    if (f.parity) add(at(k++), signal, f.parity_odd ? (ones % 2 == 0) : (ones % 2));
    add(at(k), signal, 1);
    flush_before(now() > kLookBack ? now() - kLookBack : 0);
}

}  // namespace

Framing line_framing(int line) {
    struct Regs {
        std::uint32_t mode, high, low;
    };
    static constexpr Regs kRegs[3] = {
        {REG_UART0_UMR, REG_UART0_UBG1, REG_UART0_UBG2},
        {REG_UART1_UMR, REG_UART1_UBG1, REG_UART1_UBG2},
        {REG_UART2_UMR, REG_UART2_UBG1, REG_UART2_UBG2},
    };
    const Regs& r = kRegs[line < 0 || line > 2 ? 0 : line];
    Framing f;
    f.divisor = static_cast<std::uint32_t>(reg8(__IPSBAR, r.high) << 8 | reg8(__IPSBAR, r.low));
    if (line == 0) {
        // The sensor bus: 8 data bits, odd parity, one stop bit, 1200 baud until programmed.
        f.parity = true;
        f.parity_odd = true;
        if (f.divisor == 0) f.divisor = 1920;
    } else {
        // COM1 and COM2: 8 data bits without parity, two stop bits in mode 0x0F.
        f.stop_bits = reg8(__IPSBAR, r.mode) == 0x0F ? 2 : 1;
        if (f.divisor == 0) f.divisor = 240;
    }
    return f;
}

bool open(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    std::FILE* d = std::fopen(display_path(path).c_str(), "w");
    if (d == nullptr) {
        std::fclose(f);
        error = "cannot write " + display_path(path);
        return false;
    }
    g_t = Tracer{};
    g_t.file = f;
    g_t.display = d;
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    header(f);
    header(d);
    out("$scope module display $end\n", d);
    for (int l = 0; l < kDisplayLines; ++l) {
        out("$var string 1 " + id_of(l) + " line" + std::to_string(l + 1) + " $end\n", d);
        g_t.display_text[l] = "_";
    }
    out("$upscope $end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", d);
    for (int l = 0; l < kDisplayLines; ++l) out("s_ " + id_of(l) + "\n", d);
    out("$end\n", d);
    g_t.display_written = 0;
    const char* scope = nullptr;
    for (int s = 0; s < kSignalCount; ++s) {
        if (scope == nullptr || std::string(scope) != kSignals[s].scope) {
            if (scope != nullptr) out("$upscope $end\n");
            scope = kSignals[s].scope;
            out(std::string("$scope module ") + scope + " $end\n");
        }
        out(std::string("$var wire 1 ") + id_of(s) + " " + kSignals[s].name + " $end\n");
    }
    out("$upscope $end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (int s = 0; s < kSignalCount; ++s) {
        g_t.sampled[s] = g_t.bit[s] = kSignals[s].initial;
        out(std::string(1, static_cast<char>('0' + kSignals[s].initial)) + id_of(s) + "\n");
    }
    out("$end\n");
    g_t.any_time = true;
    g_t.written = 0;
    g_on = true;
    return !g_t.failed;
}

bool close(std::string& error) {
    if (!g_on) return true;
    flush_before(~0ull);
    out("#" + std::to_string(std::max(now(), g_t.written)) + "\n");
    out("#" + std::to_string(std::max(now(), g_t.display_written)) + "\n", g_t.display);
    g_on = false;
    bool ok = !g_t.failed;
    if (std::fclose(g_t.file) != 0) ok = false;
    if (std::fclose(g_t.display) != 0) ok = false;
    g_t.file = g_t.display = nullptr;
    if (!ok) error = "cannot write the trace completely";
    return ok;
}

void char_starts(int line, Dir dir, std::uint8_t byte) { character(line, dir, byte, now()); }

void char_ends(int line, Dir dir, std::uint8_t byte) {
    const Framing f = line_framing(line);
    const std::uint64_t length = bits_in(f) * static_cast<std::uint64_t>(f.divisor) * 1000000000ull / kUartClock;
    const std::uint64_t t = now();
    character(line, dir, byte, t > length ? t - length : 0);
}

void display_line(int line, const char* text) {
    if (line < 1 || line > kDisplayLines) return;
    std::string w = vcd_text(text);
    std::string& shown = g_t.display_text[line - 1];
    if (w == shown) return;
    shown = w;
    const std::uint64_t t = std::max(now(), g_t.display_written);
    if (t != g_t.display_written) out("#" + std::to_string(t) + "\n", g_t.display);
    g_t.display_written = t;
    out("s" + w + " " + id_of(line - 1) + "\n", g_t.display);
}

void io_cycle() {
    const std::uint64_t t = now();
    const std::uint8_t high = sim_datah, low = sim_datal;
    sample(kKeyHome, high & 0x01 ? 1 : 0, t);
    sample(kKeyCal, high & 0x02 ? 1 : 0, t);
    sample(kKeyRight, low & 0x80 ? 1 : 0, t);
    sample(kKeyUp, low & 0x40 ? 1 : 0, t);
    sample(kKeyOk, low & 0x20 ? 1 : 0, t);
    sample(kKeyReset, low & 0x10 ? 1 : 0, t);
    for (int r = 0; r < 4; ++r) sample(kRelay1 + r, Control_GetRawRelayState(r) == 0 ? 1 : 0, t);
    for (int s = 0; s < 10; ++s) sample(kRelaySignal0 + s, relay_signal[s] ? 1 : 0, t);
    sample(kPulserA, pulse_in_port & PULSE_LINE1 ? 1 : 0, t);
    sample(kPulserB, pulse_in_port & PULSE_LINE3 ? 1 : 0, t);
    sample(kBeeper, host::beeper_on() ? 1 : 0, t);
    const panel::PanelModel* p = Globals::myForm;
    sample(kPump, p != nullptr && p->rate_bar(p->selected_tank()) > 0 ? 1 : 0, t);
    flush_before(t > kLookBack ? t - kLookBack : 0);
}

void power_cycle() { g_t.base = now(); }

}  // namespace host::trace
