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

#include "host.h"
#include "host_calls.h"
#include "options.h"
#include "runner.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "simulator.h"

int main(int argc, char** argv) {
    std::string error;
    auto opts = host::parse_options(argc, argv, error);
    if (!opts) {
        std::fprintf(stderr, "zrksim: %s\n%s", error.c_str(), host::usage_text());
        return 2;
    }
    if (opts->help) {
        std::fputs(host::usage_text(), stdout);
        return 0;
    }
    if (!opts->headless) {
        int status = 0;
        if (host::run_window(*opts, argc, argv, status)) return status;
        opts->headless = true;  // no window available: the runner on the terminal instead
    }

    // A script is parsed whole before anything runs.
    std::vector<host::Command> commands;
    bool interactive = false;
    if (!opts->script.empty() || !isatty(STDIN_FILENO)) {
        std::string text;
        if (!opts->script.empty()) {
            auto unreadable = [&](int err) {
                std::fprintf(stderr, "zrksim: cannot read script '%s': %s\n", opts->script.c_str(), std::strerror(err));
                return 2;
            };
            struct stat st;
            if (::stat(opts->script.c_str(), &st) != 0) return unreadable(errno);
            if (S_ISDIR(st.st_mode)) return unreadable(EISDIR);
            std::ifstream in(opts->script, std::ios::binary);
            if (!in) return unreadable(errno);
            std::stringstream ss;
            ss << in.rdbuf();
            if (in.bad()) return unreadable(EIO);
            text = ss.str();
        } else {
            std::stringstream ss;
            ss << std::cin.rdbuf();
            text = ss.str();
        }
        std::optional<host::ParseError> perr;
        commands = host::parse_script(text, perr);
        if (perr) {
            std::fprintf(stderr, "zrksim: %s line %d: %s\n", opts->script.empty() ? "input" : opts->script.c_str(),
                         perr->line, perr->message.c_str());
            return 2;
        }
    } else {
        interactive = true;
        opts->realtime = true;
    }

    host::Simulator simulator(*opts);
    if (!simulator.ok()) return 2;
    host::Runner runner(simulator.engine(), simulator.panel(), stdout);
    simulator.start();
    int status = interactive ? host::run_interactive(runner) : runner.run(commands);
    if (status == 0 && host::serial::log_failed()) status = 1;
    return status;
}
