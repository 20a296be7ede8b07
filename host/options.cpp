// Command-line options of the simulator.
#include "options.h"

#include "sim_clock.h"

namespace host {

// Turns command-line words into an Options value and holds the help text. Both parse_options
// overloads end in the vector one, which walks the words once, lets an option with a value consume
// the next word, and leaves peer, sensor, clock and hose formats to their own parsers. The first
// word that is not understood ends the parse with nullopt and a message. script_args makes the
// same kind of word list from a script's text, so its result fits the vector overload. The help
// text is separate from the parser, so a new option needs an entry in both.
const char* usage_text() {
    return "usage: zrksim [--headless] [--script FILE] [--realtime] [--clock TIME]\n"
           "              [--state FILE] [--com1 PEER] [--com2 PEER] [--serial-log FILE]\n"
           "              [--sensors bus|inject] [--screenshot FILE] [--cal-rig]\n"
           "              [--hose-out PORT] [--hose-in PORT[:N]] [--record FILE]\n"
           "              [--trace FILE] [--persist] [--help]\n"
           "  --headless        run without a window; commands from FILE or standard input\n"
           "  --script FILE     the commands to run (see the README for the language);\n"
           "                    without --headless against the window, in real time\n"
           "  --realtime        pace the script against the wall clock (a terminal always\n"
           "                    is)\n"
           "  --clock TIME      start the instrument's clock at TIME (2026-12-18T12:00[:00])\n"
           "                    instead of the PC's local time\n"
           "  --state FILE      the state file (default: ZRKSim1.bin beside the program)\n"
           "  --persist         the state file follows the battery-backed memory: every\n"
           "                    change is written (at most once a simulated second) and\n"
           "                    the last state at exit, so a killed run loses little\n"
           "  --com1 PEER       what is attached to COM1: none (default), pty (a\n"
           "                    pseudo-terminal, its path is printed at start), tcp:PORT\n"
           "                    (a client on 127.0.0.1:PORT) or\n"
           "                    printer[:ready|no-paper|error|silent] (the built-in\n"
           "                    printer) or rig[:N] (the calibration rig, filling\n"
           "                    compartment N, 1 unless given); with pty or tcp the\n"
           "                    simulator runs in real time\n"
           "  --com2 PEER       the same for COM2\n"
           "  --serial-log FILE every byte on COM1, COM2 and the sensor bus, both ways,\n"
           "                    with its simulated time\n"
           "  --sensors MODE    bus (default): the compartment sensors answer frames on the\n"
           "                    sensor bus; inject: their readings are written straight into\n"
           "                    the firmware\n"
           "  --screenshot FILE the window: a PNG of the panel 2.5 s after the start, then\n"
           "                    close\n"
           "  --cal-rig         fit the board's calibration-rig jumper: the register\n"
           "                    answers a dipping unit's printer check with its delivered\n"
           "                    volume and state, and takes its valve requests as steps\n"
           "  --hose-out PORT   what flows through the meter goes down a hose to\n"
           "                    127.0.0.1:PORT (UDP), to a dipping unit's --hose-in\n"
           "  --hose-in PORT[:N] pour what arrives on 127.0.0.1:PORT (UDP) into compartment\n"
           "                    N (1 unless given)\n"
           "  --record FILE     write the run's inputs as a runner script that replays it\n"
           "                    (its state file beside it, the expected screen and print\n"
           "                    at its end)\n"
           "  --trace FILE      write the instrument's lines (keys, relays, pulser, beeper,\n"
           "                    pump, serial lines at bit level, display) as a Value Change\n"
           "                    Dump in simulated time\n"
           "  --help            this text\n";
}

// Leaves out the program name in argv[0]. With argc 0 both iterators are argv itself, so the list
// is empty instead of beginning past its end.
std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
    return parse_options(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), error);
}

// Fills a local Options from its defaults and hands it out only after the last word, so a failure
// never yields a half-filled one. On success error is not cleared here, so test the returned
// optional and not the text.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
    Options o;
    const std::size_t argc = args.size();
    for (std::size_t i = 0; i < argc; ++i) {
        // Stays bound to the option's own word after value() has moved i, so the messages and the
        // tests that tell two options of one branch apart still see the option.
        const std::string& a = args[i];
        // Takes the next word and moves i onto it; the loop's ++i then steps past it. The word is
        // not examined: in "--script --headless" the second word becomes the file name. When no
        // word is left, error reads for example "--state needs a file".
        auto value = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= argc) {
                error = a + " needs " + what;
                return std::nullopt;
            }
            return args[++i];
        };
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--help" || a == "-h") {
            // Only sets the flag and parsing goes on, so a bad word after --help still gives
            // nullopt.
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
            // Without --clock the optional stays empty, which keeps "not given" apart from a start
            // time of 0.
            o.clock_start = *t;
        } else if (a == "--com1" || a == "--com2") {
            auto v = value("a peer (none, pty, tcp:PORT or printer)");
            if (!v) return std::nullopt;
            auto choice = serial::parse_peer(*v, error);
            if (!choice) {
                // Both ports share this branch, so the option's name goes in front of the parser's
                // reason to tell which one was meant.
                error = a + ": " + error;
                return std::nullopt;
            }
            // Index 0 is COM1 and index 1 is COM2.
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
        } else if (a == "--persist") {
            o.persist = true;
        } else if (a == "--cal-rig") {
            o.cal_rig = true;
        } else if (a == "--hose-out" || a == "--hose-in") {
            auto v = value(a == "--hose-out" ? "a UDP port" : "a UDP port and compartment (PORT[:N])");
            if (!v) return std::nullopt;
            // Both directions write to the same Setup but to different fields, so one command line
            // can give --hose-out and --hose-in in either order.
            if (!(a == "--hose-out" ? hose::parse_out(*v, o.hose, error) : hose::parse_in(*v, o.hose, error))) {
                return std::nullopt;
            }
        } else if (a == "--record" || a == "--trace") {
            auto v = value("a file");
            if (!v) return std::nullopt;
            (a == "--record" ? o.record : o.trace) = *v;
        } else if (a == "--screenshot") {
            auto v = value("a PNG file");
            if (!v) return std::nullopt;
            o.screenshot = *v;
        } else {
            // Words without dashes end up here too, as there are no positional arguments.
            error = "unknown option '" + a + "'";
            return std::nullopt;
        }
    }
    // Outside programs on a port live in wall-clock time.
    for (const auto& peer : o.serial.com) {
        // Checked after the loop so that the order of the options does not matter. It only
        // switches pacing on; a peer that does not need it leaves an explicit --realtime in force.
        if (serial::needs_realtime(peer)) o.realtime = true;
    }
    return o;
}

// Collects the words of every "#args:" line in order into one list without a program name. For
// example, "#args: --state 'my run.bin' --headless" gives three words, the second being "my
// run.bin" before its folder is added. Unlike in a shell, a backslash is an ordinary character.
std::vector<std::string> script_args(const std::string& text, const std::string& script_path) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // A last line without a newline must move pos to the end by hand: npos + 1 wraps to 0 and
        // would start the text over without end.
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // rfind at position 0 compares just the start of the line, so an indented "#args:" is not
        // taken.
        if (line.rfind("#args:", 0) != 0) continue;
        std::string word;
        // Kept apart from word, since a quoted empty text ('') is a word although it has no
        // characters.
        bool in_word = false;
        // Holds the quote character that is open, so the other kind inside it is plain text. It is
        // new for each line: a quote left open ends with its line, and its word is kept.
        char quote = 0;
        // Starts behind the six characters of "#args:"; no blank is required there.
        for (std::size_t i = 6; i < line.size(); ++i) {
            char c = line[i];
            if (quote != 0) {
                // A closing quote does not end the word: a'b c'd becomes "ab cd".
                if (c == quote) quote = 0;
                else word += c;
            } else if (c == '\'' || c == '"') {
                quote = c;
                in_word = true;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                // In a run of blanks only the first one finds a word to push. '\r' counts as a
                // blank so that a CR LF line end does not stick to the last word.
                if (in_word) out.push_back(word);
                word.clear();
                in_word = false;
            } else {
                word += c;
                in_word = true;
            }
        }
        // A word that reaches the end of the line has no blank after it to push it.
        if (in_word) out.push_back(word);
    }
    // The state file a scenario starts from lives beside it.
    std::string folder;
    // The folder keeps its slash: "runs/a.txt" gives "runs/". A script path without a slash gives
    // an empty folder, and the state path stays as written.
    std::size_t slash = script_path.rfind('/');
    if (slash != std::string::npos) folder = script_path.substr(0, slash + 1);
    // Stops one short of the end, so a final --state without a value is left for parse_options to
    // report. With the script "runs/a.txt", "s.bin" becomes "runs/s.bin", while "/tmp/s.bin" is
    // kept.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == "--state" && !out[i + 1].empty() && out[i + 1][0] != '/') out[i + 1] = folder + out[i + 1];
    }
    return out;
}

}  // namespace host
