// The runner on a terminal: the live display at the top, commands typed below it, in real time.
#include "terminal.h"

#include <atomic>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "commands.h"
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

}  // namespace

int run_interactive(Runner& runner) {
    LineQueue lines;
    std::thread reader([&lines] {
        std::string line;
        while (std::getline(std::cin, line)) lines.push(line);
        lines.close();
    });
    reader.detach();  // blocked in a read until the process ends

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
    std::vector<std::string> shown;
    int line_no = 0;
    int status = 0;
    for (;;) {
        std::string text;
        bool quit = false;
        while (lines.pop(text)) {
            ++line_no;
            if (text == "help") {
                std::fputs(command_help_text().c_str(), out);
                continue;
            }
            std::optional<ParseError> err;
            auto cmd = parse_line(text, line_no, err);
            if (err) {
                std::fprintf(out, "line %d: %s\n", err->line, err->message.c_str());
                continue;
            }
            if (!cmd) continue;
            Outcome r = runner.execute(*cmd);
            if (r.kind == Outcome::Quit) quit = true;
            if (r.kind == Outcome::Failed) std::fprintf(out, "FAILED: %s\n  %s\n", cmd->source.c_str(), r.message.c_str());
            std::fflush(out);
            if (quit) break;
        }
        if (quit || (lines.closed() && !lines.pop(text))) break;
        runner.advance(20 * sim::kMillisecond);
        auto now = runner.screen_lines();
        if (now != shown) {
            shown = now;
            std::fputs("\x1b[s", out);
            for (std::size_t i = 0; i < now.size(); ++i) {
                std::fprintf(out, "\x1b[%zu;1H\x1b[2K  %zu|%s|", i + 3, i + 1, now[i].c_str());
            }
            std::fputs("\x1b[u", out);
            std::fflush(out);
        }
    }
    std::fputs("\x1b[r\n", out);
    std::fflush(out);
    runner.shutdown();
    return status;
}

}  // namespace host
