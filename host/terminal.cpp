// The runner on a terminal: the live display at the top, commands typed below it, in real time.
#include "terminal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "commands.h"
#include "console.h"
#include "end_signals.h"
#include "serial_ports.h"

namespace host {

namespace {

class LineQueue {
public:
    void push(std::string line) {
        std::lock_guard<std::mutex> lock(m_);
        q_.push_back(std::move(line));
    }
    void close() { closed_ = true; }
    bool closed() const { return closed_; }
    bool pop(std::string& line) {
        std::lock_guard<std::mutex> lock(m_);
        if (q_.empty()) return false;
        line = std::move(q_.front());
        q_.pop_front();
        return true;
    }

private:
    std::mutex m_;
    std::deque<std::string> q_;
    std::atomic<bool> closed_{false};
};

// What the session writes goes to the terminal from a thread of its own, so a terminal
// that is not read (Ctrl-S, a stuck client) never holds the instrument up: command output
// queues (the oldest dropped past a bound), and of the display only the newest frame waits.
class TerminalWriter {
public:
    explicit TerminalWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}
    // Writes what is left; false when the terminal did not take it within `limit`: the
    // writer's thread is still blocked in it, so the writer must outlive this call (the
    // process is ending anyway).
    bool close(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_);
        ending_ = true;
        cv_.notify_all();
        if (!idle_.wait_for(lock, limit, [this] { return finished_; })) return false;
        lock.unlock();
        thread_.join();
        return true;
    }
    void text(const char* data, std::size_t n) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (text_.size() + n > kTextLimit) text_.erase(0, std::min(text_.size(), n));
            text_.append(data, n);
        }
        cv_.notify_all();
    }
    // The newest display frame replaces one not yet written.
    void frame(std::string f) {
        {
            std::lock_guard<std::mutex> lock(m_);
            frame_ = std::move(f);
        }
        cv_.notify_all();
    }

private:
    static constexpr std::size_t kTextLimit = 1u << 20;
    void run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return !text_.empty() || !frame_.empty() || ending_; });
            if (text_.empty() && frame_.empty()) break;
            std::string out;
            out.swap(text_);
            out += frame_;
            frame_.clear();
            lock.unlock();
            for (std::size_t done = 0; done < out.size();) {
                ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;  // the terminal is gone
                }
            }
            lock.lock();
        }
        finished_ = true;
        idle_.notify_all();
    }

    int fd_;
    std::mutex m_;
    std::condition_variable cv_, idle_;
    std::string text_, frame_;
    bool ending_ = false;
    bool finished_ = false;
    std::thread thread_;
};

// A stdio stream over the writer, for the runner's own printing.
std::FILE* open_stream(TerminalWriter& writer) {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t n) -> ssize_t {
        static_cast<TerminalWriter*>(cookie)->text(data, n);
        return static_cast<ssize_t>(n);
    };
    std::FILE* f = ::fopencookie(&writer, "w", io);
    if (f != nullptr) std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    return f;
}

// The display occupies the terminal's lines 3 to 7; commands scroll from line 9 down.
class LiveDisplay {
public:
    explicit LiveDisplay(TerminalWriter& writer) : writer_(writer) {}
    void draw(const std::vector<std::string>& now) {
        if (now == shown_) return;
        shown_ = now;
        std::string f = "\x1b" "7";  // keep the cursor where the user types
        char line[160];
        for (std::size_t i = 0; i < now.size(); ++i) {
            std::snprintf(line, sizeof line, "\x1b[%zu;1H\x1b[2K  %zu|", i + 3, i + 1);
            f += line;
            f += now[i];
            f += '|';
        }
        f += "\x1b" "8";
        writer_.frame(std::move(f));
    }

private:
    TerminalWriter& writer_;
    std::vector<std::string> shown_;
};

}  // namespace

int run_interactive(Runner& runner) {
    LineQueue lines;
    std::thread reader([&lines] {
        std::string line;
        while (std::getline(std::cin, line)) lines.push(line);
        lines.close();
    });
    reader.detach();  // blocked in a read until the process ends

    // Ctrl-C, or a termination signal, ends the session at the next slice of time.
    install_end_signals();
    std::fflush(runner.out());
    // Not destroyed while its thread may still be blocked in a write (see close).
    auto* const writer_owner = new TerminalWriter(::fileno(runner.out()));
    TerminalWriter& writer = *writer_owner;
    std::FILE* out = open_stream(writer);
    if (out == nullptr) {
        if (writer.close(std::chrono::seconds(2))) delete writer_owner;
        return 1;
    }
    std::FILE* const runner_out = runner.out();
    runner.set_out(out);
    // The display sits at the top of the terminal; commands scroll below it.
    std::fputs("\x1b[2J\x1b[H", out);
    std::fputs("ZRK101 simulator (headless, real time). Type commands; 'help' lists them, 'quit' ends.\n", out);
    std::fputs("\x1b[9;r\x1b[9;1H", out);
    // Where outside programs reach the ports (the screen was cleared since it was said).
    for (int port = 1; port <= 2; ++port) {
        std::string where = serial::peer_where(port);
        if (!where.empty()) std::fprintf(out, "COM%d: %s\n", port, where.c_str());
    }
    std::fflush(out);
    LiveDisplay display(writer);
    // The display follows during a wait or an until too, and Ctrl-C ends them.
    runner.set_slice_hook(20 * sim::kMillisecond, [&] {
        display.draw(runner.screen_lines());
        return end_signal() == 0;
    });
    int line_no = 0;
    for (;;) {
        std::string text;
        bool quit = false;
        while (end_signal() == 0 && lines.pop(text)) {
            quit = run_typed_line(runner, text, ++line_no) == Outcome::Quit;
            if (quit) break;
        }
        if (quit || end_signal() != 0 || (lines.closed() && !lines.pop(text))) break;
        runner.advance(20 * sim::kMillisecond);
    }
    // The whole terminal scrolls again, the cursor shows and the shell's prompt comes on a
    // line of its own below everything (resetting the region moves the cursor home).
    std::fputs("\x1b[r\x1b[999;1H\x1b[?25h\n", out);
    std::fflush(out);
    runner.set_slice_hook(0, nullptr);
    runner.shutdown();
    runner.set_out(runner_out);
    std::fclose(out);
    if (writer.close(std::chrono::seconds(2))) delete writer_owner;
    // Ended by a signal or by quit: the same status.
    return 0;
}

}  // namespace host
