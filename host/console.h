// Commands typed at a prompt: one line of the runner's language run at once (the
// terminal's session and the window's console share it), and the window's console, whose
// lines run on the simulation thread between slices of time.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "runner.h"

namespace host {

class Simulator;

// One typed line: `help` lists the table, a line that does not parse says why, a failed
// command says what failed; the session goes on after all of them. Returns Quit for `quit`.
Outcome::Kind run_typed_line(Runner& runner, const std::string& text, int line_no);

// The window's command console. The window's thread submits lines and takes the output;
// the simulation thread runs the lines, one after the other, through a runner of its own.
class WindowConsole {
public:
    explicit WindowConsole(Simulator& sim);
    ~WindowConsole();
    WindowConsole(const WindowConsole&) = delete;
    WindowConsole& operator=(const WindowConsole&) = delete;

    // ---- the window's thread ----
    void submit(std::string line);
    // What the commands wrote since the last call.
    std::string take_output();
    // A command runs or waits for its turn.
    bool busy() const;
    // Ends the running command's wait or until and drops the lines waiting for their turn.
    void interrupt();
    // `quit` was typed: the window closes (true once).
    bool take_quit();

    // ---- the simulation thread ----
    // Runs the lines submitted so far; during a wait or an until `between` serves the rest
    // of the window between slices of `slice` and returns false once the window closed.
    void run_pending(sim::SimTime slice, const std::function<bool()>& between);
    // A script has the runner: the lines submitted are answered with `why` and dropped.
    void refuse_pending(const char* why);

private:
    static std::FILE* open_output(WindowConsole* self);
    bool pop(std::string& line);
    void append(const char* bytes, std::size_t n);

    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::string output_;
    bool running_ = false;
    bool quit_ = false;
    std::atomic<bool> interrupt_{false};
    int line_no_ = 0;
    std::FILE* out_;
    Runner runner_;
};

}  // namespace host
