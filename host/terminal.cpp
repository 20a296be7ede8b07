// The runner on a terminal: the live display at the top, commands typed below it, in real time.
#include "terminal.h"

#include <signal.h>

#include <atomic>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "commands.h"
#include "console.h"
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

// Ctrl-C (or a termination signal) ends the session at the next slice of time.
std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) { g_interrupted.store(true); }

// The display occupies the terminal's lines 3 to 7; commands scroll from line 9 down.
class LiveDisplay {
public:
    explicit LiveDisplay(std::FILE* out) : out_(out) {}
    void draw(const std::vector<std::string>& now) {
        if (now == shown_) return;
        shown_ = now;
        std::fputs("\x1b" "7", out_);  // keep the cursor where the user types
        for (std::size_t i = 0; i < now.size(); ++i) {
            std::fprintf(out_, "\x1b[%zu;1H\x1b[2K  %zu|%s|", i + 3, i + 1, now[i].c_str());
        }
        std::fputs("\x1b" "8", out_);
        std::fflush(out_);
    }

private:
    std::FILE* out_;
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

    g_interrupted.store(false);
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    struct sigaction old_int {}, old_term {};
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);

    std::FILE* out = runner.out();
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
    LiveDisplay display(out);
    // The display follows during a wait or an until too, and Ctrl-C ends them.
    runner.set_slice_hook(20 * sim::kMillisecond, [&] {
        display.draw(runner.screen_lines());
        return !g_interrupted.load();
    });
    int line_no = 0;
    for (;;) {
        std::string text;
        bool quit = false;
        while (!g_interrupted.load() && lines.pop(text)) {
            quit = run_typed_line(runner, text, ++line_no) == Outcome::Quit;
            if (quit) break;
        }
        if (quit || g_interrupted.load() || (lines.closed() && !lines.pop(text))) break;
        runner.advance(20 * sim::kMillisecond);
    }
    // The whole terminal scrolls again, the cursor shows and the shell's prompt comes on a
    // line of its own below everything (resetting the region moves the cursor home).
    std::fputs("\x1b[r\x1b[999;1H\x1b[?25h\n", out);
    std::fflush(out);
    runner.set_slice_hook(0, nullptr);
    runner.shutdown();
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    return g_interrupted.load() ? 130 : 0;
}

}  // namespace host
