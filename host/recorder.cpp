// Recording a run as a runner script (inputs with their simulated times, a state file
// beside it, and the expectations that let the replay check itself).
#include "recorder.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "sim_clock.h"
#include "sim_engine.h"
#include "state_file.h"

namespace host::recorder {

bool g_on = false;

namespace {

struct Recording {
    std::FILE* file = nullptr;
    std::string path;
    bool keys_at_port = false;
    bool failed = false;
    std::uint64_t base = 0;   // simulated time of the engines before the last power cycle
    std::uint64_t last = 0;   // time of the last line written
    std::uint8_t key_high = 0, key_low = 0;
    std::size_t printer_start = 0;
    int loads = 0;
};
Recording g_rec;

// The runner's commands that are input to the instrument; the others only look at it,
// and a power cycle, a load and a save have hooks of their own.
constexpr const char* kInputCommands[] = {
    "press", "hold", "release", "level", "pump", "sensor", "radar-new", "temperature-new", "wetleg-new",
    "footvalve", "printer-peer", "param", "temperature", "serial",
};
constexpr const char* kKeyCommands[] = {"press", "hold", "release"};

bool named(const std::string& name, const auto& names) {
    for (const char* n : names) {
        if (name == n) return true;
    }
    return false;
}

// Where the runner stands: the end of its last wait (the engine may have run a little past
// it), which is where a replay's runner stands when it gives the same command.
std::uint64_t runner_time() { return g_rec.base + (sim::Engine::exists() ? sim::Engine::current().horizon() : 0); }

// An input taken inside the run (by an I/O cycle or a panel tick) goes in just before the
// moment that cycle fell due: the replay's runner gives it there, before the driver serves
// that cycle, which then takes it as the run's did.
std::uint64_t cycle_time() {
    const std::uint64_t due = sim::Engine::exists() ? sim::Engine::current().serving() : 0;
    return g_rec.base + (due > 0 ? due - 1 : 0);
}

std::string base_name(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem_of(const std::string& path) {
    std::string s = path;
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".zrk") == 0) s.resize(s.size() - 4);
    return s;
}

void put(const std::string& text) {
    if (g_rec.file == nullptr) return;
    if (std::fputs(text.c_str(), g_rec.file) < 0 || std::fputc('\n', g_rec.file) < 0) g_rec.failed = true;
}

// A line at simulated time t, after the wait that brings the replay there.
void line_at(std::uint64_t t, const std::string& text) {
    if (t < g_rec.last) t = g_rec.last;
    if (t > g_rec.last) put("wait " + duration_text(t - g_rec.last));
    g_rec.last = t;
    put(text);
}

std::string keys_text(std::uint8_t high, std::uint8_t low) {
    struct Bit {
        bool high;
        std::uint8_t mask;
        panel::Key key;
    };
    static constexpr Bit kBits[] = {
        {true, 0x01, panel::Key::Home}, {false, 0x80, panel::Key::Right}, {false, 0x40, panel::Key::Up},
        {false, 0x20, panel::Key::Ok},  {false, 0x10, panel::Key::Reset}, {true, 0x02, panel::Key::Cal},
    };
    std::string out;
    for (const Bit& b : kBits) {
        if (((b.high ? high : low) & b.mask) == 0) continue;
        if (!out.empty()) out += '+';
        out += panel::key_name(b.key);
    }
    return out;
}

std::string clock_text(std::int64_t seconds) {
    CivilTime c = seconds_to_civil(seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return buf;
}

std::string peer_text(const serial::PeerChoice& c) {
    switch (c.kind) {
        case serial::PeerKind::Printer: {
            static const char* const kModes[] = {"ready", "no-paper", "error", "silent"};
            return std::string("printer:") + kModes[static_cast<int>(c.printer_mode)];
        }
        case serial::PeerKind::Rig:
            return "rig:" + std::to_string(c.rig_compartment);
        default:
            return {};  // an outside program: its bytes are in the script
    }
}

// The truck as the panel has it, where it differs from a new panel's.
void panel_lines(const panel::PanelModel& p) {
    for (int t = 0; t < panel::kCompartmentMax; ++t) {
        if (p.level(t) != panel::kTankInitial) line_at(0, "level " + std::to_string(t + 1) + " " + std::to_string(p.level(t)));
        for (int s = 0; s < panel::kSensorKinds; ++s) {
            panel::SensorFault f = p.sensor_fault(t, static_cast<panel::Sensor>(s));
            if (f == panel::SensorFault::Answers) continue;
            line_at(0, "sensor " + std::to_string(t + 1) + " " + panel::sensor_name(static_cast<panel::Sensor>(s)) + " " +
                           panel::sensor_fault_name(f));
        }
    }
    if (!p.footvalves_open()) line_at(0, "footvalve closed");
    if (p.product_temperature() != panel::kDefaultProductTemperature) {
        line_at(0, "temperature " + panel::temperature_text(p.product_temperature()));
    }
    if (p.selected_tank() != 0) line_at(0, "pump tank " + std::to_string(p.selected_tank() + 1));
    if (p.pump_running()) line_at(0, "pump start");
}

}  // namespace

std::string quoted(std::string_view bytes) {
    std::string out = "\"";
    char hex[8];
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += ch;
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string duration_text(std::uint64_t ns) {
    // The largest unit the wait reaches, with the decimals it needs down to the nanosecond.
    struct Unit {
        std::uint64_t ns;
        int decimals;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{1000000000, 9, "s"}, {1000000, 6, "ms"}, {1000, 3, "us"}};
    const Unit* u = &kUnits[2];
    for (const Unit& one : kUnits) {
        if (ns >= one.ns) {
            u = &one;
            break;
        }
    }
    std::string text = std::to_string(ns / u->ns);
    if (ns % u->ns != 0) {
        std::string frac = std::to_string(ns % u->ns);
        frac.insert(0, static_cast<std::size_t>(u->decimals) - frac.size(), '0');
        while (frac.back() == '0') frac.pop_back();
        text += "." + frac;
    }
    return text + u->name;
}

bool start(const std::string& path, const Options& options, bool keys_at_port, panel::PanelModel& panel,
           std::string& error) {
    if (g_on) {
        error = "a recording is already running into " + g_rec.path;
        return false;
    }
    const std::string state = stem_of(path) + ".bin";
    panel::StateFileResult saved = panel::save_all(state);
    if (!saved.ok) {
        error = "cannot write " + saved.error;
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    g_rec = Recording{};
    g_rec.file = f;
    g_rec.path = path;
    g_rec.keys_at_port = keys_at_port;
    g_rec.printer_start = panel.printer().text().size();
    // The recording's time 0 is now (unsigned arithmetic: base + engine time wraps to 0).
    g_rec.base = 0 - runner_time();
    std::string args = "#args: --state " + base_name(state) + " --clock " + clock_text(sim_clock_start());
    args += options.sensors == sensors::Mode::Inject ? " --sensors inject" : " --sensors bus";
    if (options.cal_rig) args += " --cal-rig";
    for (int i = 0; i < 2; ++i) {
        std::string peer = peer_text(options.serial.com[i]);
        if (!peer.empty()) args += " --com" + std::to_string(i + 1) + " " + peer;
    }
    put("# Recorded by zrksim: the inputs that reached the instrument, each after the wait");
    put("# that brings the replay to the simulated time it took effect.");
    put(args);
    g_on = true;
    panel_lines(panel);
    if (keys_at_port) panel.set_input_hook(panel_input);
    return !g_rec.failed;
}

bool stop(const panel::PanelModel& panel, std::string& error) {
    if (!g_on) return true;
    g_on = false;
    const_cast<panel::PanelModel&>(panel).set_input_hook(nullptr);
    line_at(runner_time(), "# the end of the recording: what the instrument showed and printed");
    const auto lines = panel.display().shown_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) put("expect " + std::to_string(i + 1) + " " + quoted(lines[i]));
    std::string printed = panel.printer().text();
    printed = g_rec.printer_start <= printed.size() ? printed.substr(g_rec.printer_start) : printed;
    // Every line with text on it (what is left of the printer's control sequences alone is
    // not), then the whole printed text at once, byte for byte.
    std::size_t pos = 0;
    while (pos < printed.size()) {
        std::size_t nl = printed.find('\n', pos);
        std::string one = printed.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? printed.size() : nl + 1;
        while (!one.empty() && (one.back() == '\r' || one.back() == ' ')) one.pop_back();
        bool text = false;
        for (char ch : one) text = text || (ch > ' ' && ch < 0x7F);
        if (text) put("expect-printer ~ " + quoted(one));
    }
    if (!printed.empty()) put("expect-printer ~ " + quoted(printed));
    bool ok = !g_rec.failed;
    if (std::fclose(g_rec.file) != 0) ok = false;
    g_rec.file = nullptr;
    if (!ok) error = "cannot write " + g_rec.path;
    return ok;
}

const std::string& path() { return g_rec.path; }

void runner_command(const Command& cmd) {
    if (!named(cmd.name, kInputCommands)) return;
    if (g_rec.keys_at_port && named(cmd.name, kKeyCommands)) return;
    if (cmd.name == "param" && !cmd.contains) return;       // only prints it
    if (cmd.name == "serial" && cmd.word != "send") return;  // only looks at the port
    line_at(runner_time(), cmd.source);
}

void panel_input(const std::string& command) { line_at(cycle_time(), command); }

void key_port(std::uint8_t high, std::uint8_t low) {
    if (!g_rec.keys_at_port || (high == g_rec.key_high && low == g_rec.key_low)) return;
    auto down = [](std::uint8_t now_bits, std::uint8_t before) { return static_cast<std::uint8_t>(now_bits & ~before); };
    std::string pressed = keys_text(down(high, g_rec.key_high), down(low, g_rec.key_low));
    std::string released = keys_text(down(g_rec.key_high, high), down(g_rec.key_low, low));
    g_rec.key_high = high;
    g_rec.key_low = low;
    if (!released.empty()) panel_input("release " + released);
    if (!pressed.empty()) panel_input("hold " + pressed);
}

// A peer's bytes go on the line at the moment the I/O thread took them (the replay's
// runner sends them at the end of its wait, as it found the engine there), not before the
// cycle: what counts for them is when their first character starts.
void serial_input(int port, std::string_view bytes) {
    if (bytes.empty()) return;
    const std::uint64_t t = g_rec.base + (sim::Engine::exists() ? sim::Engine::current().now() : 0);
    line_at(t, "serial " + std::to_string(port) + " send " + quoted(bytes));
}

void power_cycle(const std::vector<panel::Key>& held) {
    std::string line = "power-cycle";
    if (!g_rec.keys_at_port && !held.empty()) {
        line += " hold ";
        for (std::size_t i = 0; i < held.size(); ++i) line += std::string(i ? "+" : "") + panel::key_name(held[i]);
    }
    line_at(runner_time(), line);
    // The new engine's clock starts at 0; the port starts with no key down.
    g_rec.base = runner_time();
    g_rec.key_high = g_rec.key_low = 0;
}

void loaded(const std::string& path) {
    std::string copy = stem_of(g_rec.path) + "-load" + std::to_string(++g_rec.loads) + ".bin";
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    if (!out) g_rec.failed = true;
    line_at(runner_time(), "load " + quoted(copy));
}

void saved(const std::string& path) {
    // A window's save names a file of the user's; the replay writes its own beside it.
    line_at(runner_time(), "save " + quoted(g_rec.keys_at_port ? base_name(path) : path));
}

}  // namespace host::recorder
