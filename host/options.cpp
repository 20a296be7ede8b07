// Command-line options of the simulator.
#include "options.h"

#include "sim_clock.h"

namespace host {

const char* usage_text() {
    return "usage: zrksim [--headless [--script FILE] [--realtime]] [--clock YYYY-MM-DDTHH:MM[:SS]] [--state FILE]\n"
           "              [--com1 PEER] [--com2 PEER] [--serial-log FILE] [--sensors bus|inject]\n"
           "  --headless        run without a window; commands from FILE or standard input\n"
           "  --script FILE     the commands to run (see the README for the language)\n"
           "  --realtime        pace the script against the wall clock (a terminal always is)\n"
           "  --clock TIME      start the instrument's clock at TIME instead of the PC's local time\n"
           "  --state FILE      the state file (default: ZRKSim1.bin beside the program)\n"
           "  --com1 PEER       what is attached to COM1: none (default), pty (a pseudo-terminal, its\n"
           "                    path is printed at start), tcp:PORT (a client on 127.0.0.1:PORT) or\n"
           "                    printer[:ready|no-paper|error|silent] (the built-in printer);\n"
           "                    with pty or tcp the simulator runs in real time\n"
           "  --com2 PEER       the same for COM2\n"
           "  --serial-log FILE every byte on COM1, COM2 and the sensor bus, both ways, with its simulated time\n"
           "  --sensors MODE    bus (default): the compartment sensors answer frames on the sensor\n"
           "                    bus; inject: their readings are written straight into the firmware\n";
}

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= argc) {
                error = a + " needs " + what;
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--script") {
            auto v = value("a file");
            if (!v) return std::nullopt;
            o.script = *v;
        } else if (a == "--state") {
            auto v = value("a file");
            if (!v) return std::nullopt;
            o.state_file = *v;
        } else if (a == "--clock") {
            auto v = value("a time like 2026-12-18T12:00:00");
            if (!v) return std::nullopt;
            auto t = parse_clock(*v);
            if (!t) {
                error = "bad --clock time '" + *v + "' (like 2026-12-18T12:00:00)";
                return std::nullopt;
            }
            o.clock_start = *t;
        } else if (a == "--com1" || a == "--com2") {
            auto v = value("a peer (none, pty, tcp:PORT or printer)");
            if (!v) return std::nullopt;
            auto choice = serial::parse_peer(*v, error);
            if (!choice) {
                error = a + ": " + error;
                return std::nullopt;
            }
            o.serial.com[a == "--com1" ? 0 : 1] = *choice;
        } else if (a == "--sensors") {
            auto v = value("bus or inject");
            if (!v) return std::nullopt;
            auto m = sensors::parse_mode(*v);
            if (!m) {
                error = "bad --sensors mode '" + *v + "' (bus or inject)";
                return std::nullopt;
            }
            o.sensors = *m;
        } else if (a == "--serial-log") {
            auto v = value("a file");
            if (!v) return std::nullopt;
            o.serial.log_path = *v;
        } else if (a.rfind("--", 0) == 0 && i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
            o.extra.push_back(a);
            o.extra.push_back(argv[++i]);
        } else {
            error = "unknown option '" + a + "'";
            return std::nullopt;
        }
    }
    // Outside programs on a port live in wall-clock time.
    for (const auto& peer : o.serial.com) {
        if (serial::needs_realtime(peer)) o.realtime = true;
    }
    return o;
}

}  // namespace host
