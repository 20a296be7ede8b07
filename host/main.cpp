// Process entry of the simulator: options, the state file, the host threads, then the
// window or the headless runner.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "end_signals.h"
#include "host.h"
#include "host_calls.h"
#include "options.h"
#include "recorder.h"
#include "runner.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "simulator.h"
#include "terminal.h"

namespace {

// The script's text, or the reason it cannot be read (0 when it was read).
int read_file(const std::string& path, std::string& text) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno != 0 ? errno : EIO;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return EIO;
    text = ss.str();
    return 0;
}

int bad_usage(const std::string& error) {
    std::fprintf(stderr, "zrksim: %s\n%s", error.c_str(), host::usage_text());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::vector<std::string> args(argv + 1, argv + argc);
    auto opts = host::parse_options(args, error);
    if (!opts) return bad_usage(error);
    if (opts->help) {
        std::fputs(host::usage_text(), stdout);
        return 0;
    }

    // A script is read and parsed whole before anything runs; its "#args:" lines come
    // before the command line's options, which override them.
    std::string text;
    bool from_stdin = opts->script.empty() && opts->headless && !isatty(STDIN_FILENO);
    if (!opts->script.empty()) {
        if (int err = read_file(opts->script, text); err != 0) {
            std::fprintf(stderr, "zrksim: cannot read script '%s': %s\n", opts->script.c_str(), std::strerror(err));
            return 2;
        }
    } else if (from_stdin) {
        std::stringstream ss;
        ss << std::cin.rdbuf();
        text = ss.str();
    }
    std::vector<host::Command> commands;
    if (!opts->script.empty() || from_stdin) {
        const std::string where = opts->script.empty() ? "input" : opts->script;
        std::vector<std::string> all = host::script_args(text, opts->script);
        for (const std::string& a : all) {
            if (a.find("@FIXTURES@") != std::string::npos) {
                return bad_usage(where + " #args: '" + a +
                                 "': paths are relative to the script's folder now (../fixtures/ for tests/fixtures)");
            }
        }
        if (!all.empty()) {
            // Checked on their own first: an option at the end of the lines must not take
            // the command line's first word as its value.
            if (!host::parse_options(all, error)) return bad_usage(where + " #args: " + error);
            all.insert(all.end(), args.begin(), args.end());
            opts = host::parse_options(all, error);
            if (!opts) return bad_usage(where + " #args: " + error);
        }
        std::optional<host::ParseError> perr;
        commands = host::parse_script(text, perr);
        if (perr) {
            std::fprintf(stderr, "zrksim: %s line %d: %s\n", where.c_str(), perr->line, perr->message.c_str());
            return 2;
        }
    }

    // The picture is the window's; the runner takes one with its screenshot command.
    if (opts->headless && !opts->screenshot.empty()) {
        return bad_usage("--screenshot is for the window (a headless script takes the picture with 'screenshot PATH')");
    }
    host::install_end_signals();
    if (!opts->headless) {
        int status = 0;
        if (host::run_window(*opts, commands, argc, argv, status)) return status;
        opts->headless = true;  // no window available: the runner on the terminal instead
        if (!opts->screenshot.empty() && !opts->script.empty()) {
            return bad_usage("--screenshot with a script needs a display (the script can take it with 'screenshot PATH')");
        }
        if (!opts->screenshot.empty()) {
            // The same picture drawn offscreen, at the moment the window would have taken it.
            std::string path;
            for (char ch : opts->screenshot) {
                if (ch == '"' || ch == '\\') path += '\\';
                path += ch;
            }
            std::optional<host::ParseError> perr;
            commands = host::parse_script("wait 2500ms\nscreenshot \"" + path + "\"\n", perr);
            if (perr) return bad_usage("--screenshot: a file name on one line expected");
            from_stdin = true;
        } else if (opts->script.empty() && !isatty(STDIN_FILENO)) {
            std::stringstream ss;
            ss << std::cin.rdbuf();
            std::optional<host::ParseError> perr;
            commands = host::parse_script(ss.str(), perr);
            if (perr) {
                std::fprintf(stderr, "zrksim: input line %d: %s\n", perr->line, perr->message.c_str());
                return 2;
            }
            from_stdin = true;
        }
    }

    // Headless, a termination signal ends the run as a quit does (the window closes itself).
    host::g_stop_on_end_signal = true;
    bool interactive = opts->script.empty() && !from_stdin;
    if (interactive) opts->realtime = true;
    int status = 0;
    {
        host::Simulator simulator(*opts);
        if (!simulator.ok()) return 2;
        host::Runner runner(simulator, stdout);
        if (!opts->record.empty() && !host::recorder::start(opts->record, *opts, false, simulator.panel(), error)) {
            std::fprintf(stderr, "zrksim: %s\n", error.c_str());
            return 2;
        }
        simulator.start();
        status = interactive ? host::run_interactive(runner) : runner.run(commands);
        runner.finish_recording();
    }  // the serial log's last bytes are written as the simulator ends
    if (status == 0 && host::serial::log_failed()) status = 1;
    return status;
}
