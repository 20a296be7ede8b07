// Typed commands: one line at a prompt, and the window's console that runs them on the
// simulation thread.
#include "console.h"

#include <optional>

#include "commands.h"
#include "script.h"
#include "simulator.h"

namespace host {

Outcome::Kind run_typed_line(Runner& runner, const std::string& text, int line_no) {
    std::FILE* out = runner.out();
    // Handled before parsing because help has no row in the command table.
    if (text == "help") {
        std::fputs(command_help_text().c_str(), out);
        std::fflush(out);
        return Outcome::Ok;
    }
    std::optional<ParseError> err;
    auto cmd = parse_line(text, line_no, err);
    if (err) {
        std::fprintf(out, "%s\n", err->message.c_str());
        std::fflush(out);
        return Outcome::Failed;
    }
    // Neither an error nor a command: the line holds nothing to run, which counts as success.
    if (!cmd) return Outcome::Ok;
    Outcome r = runner.execute(*cmd);
    if (r.kind == Outcome::Failed) std::fprintf(out, "FAILED: %s\n  %s\n", cmd->source.c_str(), r.message.c_str());
    std::fflush(out);
    return r.kind;
}

// The runner writes to a stream whose bytes land in the console's output under its lock.
std::FILE* WindowConsole::open_output(WindowConsole* self) {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* bytes, std::size_t n) -> ssize_t {
        // The stream's bytes go through append, which takes mutex_. That mutex is not recursive,
        // so code holding it must not write to or flush this stream, or the thread would deadlock.
        static_cast<WindowConsole*>(cookie)->append(bytes, n);
        return static_cast<ssize_t>(n);
    };
    std::FILE* f = fopencookie(self, "w", io);
    // Line buffering passes a finished line on at its newline; text without one waits for a flush.
    if (f != nullptr) setvbuf(f, nullptr, _IOLBF, 0);
    return f;
}

// out_ is declared after the mutex and the output text and before runner_, and that order matters:
// the stream needs the first two, and the runner needs the stream. If none could be opened, the
// runner writes to stdout, which the destructor leaves open.
WindowConsole::WindowConsole(Simulator& sim) : out_(open_output(this)), runner_(sim, out_ ? out_ : stdout) {}

WindowConsole::~WindowConsole() {
    if (out_ != nullptr) std::fclose(out_);
}

void WindowConsole::append(const char* bytes, std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(bytes, n);
}

void WindowConsole::submit(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
}

std::string WindowConsole::take_output() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    out.swap(output_);
    return out;
}

bool WindowConsole::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ || !lines_.empty();
}

void WindowConsole::interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    // Set only while a command runs, and pop resets it under the same lock, so an old interrupt
    // does not stop a line submitted later.
    if (running_) interrupt_.store(true);
}

bool WindowConsole::take_quit() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool q = quit_;
    quit_ = false;
    return q;
}

bool WindowConsole::pop(std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock that also guards taking the line, so busy does not report idle between
    // the two. It stays true after a command until the next pop finds the queue empty.
    running_ = !lines_.empty();
    interrupt_.store(false);
    if (!running_) return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
}

void WindowConsole::run_pending(sim::SimTime slice, const std::function<bool()>& between) {
    std::string line;
    while (pop(line)) {
        bool closed = false;
        runner_.resume();
        // Called between slices: a false from between or an interrupt ends the wait. It captures
        // locals by reference and is therefore removed right after the command.
        runner_.set_slice_hook(slice, [&] {
            if (!between()) closed = true;
            return !closed && !interrupt_.load();
        });
        std::fprintf(runner_.out(), "> %s\n", line.c_str());
        if (line == "help") std::fputs("In the window: Escape stops a wait or an until; quit closes the window.\n", runner_.out());
        std::fflush(runner_.out());
        Outcome::Kind kind = run_typed_line(runner_, line, ++line_no_);
        runner_.set_slice_hook(0, nullptr);
        if (interrupt_.load() && !closed) {
            std::fputs("stopped\n", runner_.out());
            std::fflush(runner_.out());
        }
        // Taken only after the last flush of this round, as the stream's output needs the same
        // mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        if (kind == Outcome::Quit) quit_ = true;
        // After `quit`, or once the window has closed, nothing more runs.
        if (kind == Outcome::Quit || closed) lines_.clear();
    }
}

void WindowConsole::refuse_pending(const char* why) {
    std::deque<std::string> refused;
    {
        // The lines are moved out under the lock and answered after it is released, because
        // printing them takes it again.
        std::lock_guard<std::mutex> lock(mutex_);
        refused.swap(lines_);
    }
    for (const std::string& l : refused) std::fprintf(runner_.out(), "> %s\n%s\n", l.c_str(), why);
    std::fflush(runner_.out());
}

}  // namespace host
