// Headless runner: command execution, expectations and the interactive terminal session.
#include "runner.h"

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "host.h"
#include "host_calls.h"
#include "serial_commands.h"
#include "truck_commands.h"
#include "serial_ports.h"
#include "file_menu.h"
#include "state_file.h"

namespace host {

namespace {

std::map<std::string, Runner::Handler>& extra_commands() {
    static std::map<std::string, Runner::Handler> table;
    return table;
}

// How often an `until` looks at its condition, in simulated time.
constexpr sim::SimTime kUntilStep = 10 * sim::kMillisecond;

}  // namespace

void Runner::register_command(const std::string& name, Handler handler) { extra_commands()[name] = std::move(handler); }

Runner::Runner(sim::Engine& engine, panel::PanelModel& panel, std::FILE* out)
    : engine_(engine), panel_(panel), out_(out) {
    register_serial_commands();
    register_truck_commands();
}

void Runner::advance(sim::SimTime d) { engine_.run_until(engine_.now() + d); }

void Runner::shutdown() {
    myForm_IsQuitting = true;
    // The I/O thread sees the flag after its next burst and ends the scheduler.
    for (int i = 0; i < 100 && (Thread1Running || Thread2Running); ++i) advance(10 * sim::kMillisecond);
}

std::vector<std::string> Runner::screen_lines() const {
    auto lines = panel_.display().shown_lines();
    return {lines.begin(), lines.end()};
}

void Runner::print_screen() {
    auto lines = screen_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) std::fprintf(out_, "%zu|%s|\n", i + 1, lines[i].c_str());
    std::fflush(out_);
}

Outcome Runner::run_until(const Command& cmd, const std::function<bool()>& holds, const char* what) {
    sim::SimTime deadline = engine_.now() + cmd.duration;
    for (;;) {
        if (holds()) return {};
        if (engine_.now() >= deadline) break;
        sim::SimTime step = std::min(kUntilStep, deadline - engine_.now());
        advance(step);
    }
    return {Outcome::Failed, std::string(what) + " did not appear within the time"};
}

// Lamp states as parsed: pairs of lamp index and '1' lit / '0' dark.
bool Runner::lamps_match(const std::string& states) const {
    for (std::size_t k = 0; k + 1 < states.size(); k += 2) {
        if (panel_.lamp(states[k] - '0') != (states[k + 1] == '1')) return false;
    }
    return true;
}

std::string Runner::relay_lamps_text() const {
    static const char* const kLamps[] = {"R1", "R2", "PULSE", "REMRESET"};
    std::string out;
    for (int i = 0; i < 4; ++i) {
        if (i) out += ' ';
        out += std::string(kLamps[i]) + (panel_.lamp(i) ? " on" : " off");
    }
    return out;
}

namespace {

const panel::NvRecord* find_record(const std::string& name) {
    for (const panel::NvRecord& r : panel::nv_records()) {
        if (name + "=" == r.tag) return &r;
    }
    return nullptr;
}

std::string printable(const unsigned char* p, std::size_t n) {
    std::string out;
    char hex[8];
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\' && p[i] != '"') {
            out += static_cast<char>(p[i]);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            out += hex;
        }
    }
    return out;
}

}  // namespace

// A non-volatile parameter by its state-file name: printed, set or compared.
Outcome Runner::param_command(const Command& cmd) {
    const panel::NvRecord* r = find_record(cmd.word);
    if (r == nullptr) return {Outcome::Failed, "no non-volatile parameter '" + cmd.word + "'"};
    auto* data = static_cast<unsigned char*>(r->data);
    if (cmd.name == "expect-param") {
        bool same = cmd.text.size() <= r->size && std::memcmp(data, cmd.text.data(), cmd.text.size()) == 0;
        if (!same) return {Outcome::Failed, cmd.word + " is \"" + printable(data, r->size) + "\""};
        return {};
    }
    if (!cmd.contains) {
        std::fprintf(out_, "%s\"%s\"\n", r->tag, printable(data, r->size).c_str());
        std::fflush(out_);
        return {};
    }
    if (cmd.text.size() > r->size) {
        return {Outcome::Failed, cmd.word + " holds " + std::to_string(r->size) + " bytes"};
    }
    std::memcpy(data, cmd.text.data(), cmd.text.size());
    if (cmd.text.size() < r->size) data[cmd.text.size()] = 0;
    return {};
}

Outcome Runner::execute(const Command& cmd) {
    const std::string& n = cmd.name;
    if (n == "wait") {
        advance(cmd.duration);
    } else if (n == "press" || n == "hold") {
        for (panel::Key k : cmd.keys) (n == "press") ? panel_.press(k) : panel_.hold(k);
    } else if (n == "release") {
        if (cmd.keys.empty()) panel_.release_all();
        for (panel::Key k : cmd.keys) panel_.release(k);
    } else if (n == "screen") {
        print_screen();
    } else if (n == "expect") {
        std::string shown = screen_lines()[static_cast<std::size_t>(cmd.number - 1)];
        bool ok = cmd.contains ? shown.find(cmd.text) != std::string::npos : shown == cmd.text;
        if (!ok) return {Outcome::Failed, "line " + std::to_string(cmd.number) + " is \"" + shown + "\""};
    } else if (n == "until") {
        auto idx = static_cast<std::size_t>(cmd.number - 1);
        return run_until(cmd, [&] { return screen_lines()[idx].find(cmd.text) != std::string::npos; }, "the text");
    } else if (n == "pump") {
        if (cmd.word == "start") panel_.pump_start();
        if (cmd.word == "stop") panel_.pump_stop();
        if (cmd.word == "tank") panel_.select_tank(cmd.number - 1);
    } else if (n == "panel") {
        // tank1 12000 tank2 12000 select 1 pump off rate1 0 rate2 0, for each compartment in use
        std::string text;
        for (int t = 0; t < panel_.compartments(); ++t) text += "tank" + std::to_string(t + 1) + " " + std::to_string(panel_.level(t)) + " ";
        text += "select " + std::to_string(panel_.selected_tank() + 1) + " pump " + (panel_.pump_running() ? "on" : "off");
        for (int t = 0; t < panel_.compartments(); ++t) text += " rate" + std::to_string(t + 1) + " " + std::to_string(panel_.rate_bar(t));
        std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
    } else if (n == "printer") {
        if (cmd.word == "clear") {
            panel_.printer().drain();
            panel_.printer().clear_mark();
        } else {
            std::fputs(panel_.printer().text_since_clear().c_str(), out_);
            std::fflush(out_);
        }
    } else if (n == "expect-printer") {
        if (panel_.printer().text_since_clear().find(cmd.text) == std::string::npos) {
            return {Outcome::Failed, "the printer text does not contain it"};
        }
    } else if (n == "until-printer") {
        return run_until(cmd, [&] { return panel_.printer().text_since_clear().find(cmd.text) != std::string::npos; },
                         "the printer text");
    } else if (n == "beeps") {
        if (cmd.word == "clear") {
            beeps_base_ = beep_count();
        } else {
            std::fprintf(out_, "beeps %llu beeper %s\n", static_cast<unsigned long long>(beep_count() - beeps_base_),
                         beeper_on() ? "on" : "off");
            std::fflush(out_);
        }
    } else if (n == "expect-beeps") {
        std::uint64_t seen = beep_count() - beeps_base_;
        if (seen != static_cast<std::uint64_t>(cmd.number)) {
            return {Outcome::Failed, std::to_string(seen) + " beeps counted"};
        }
    } else if (n == "save" || n == "load") {
        // The window's File menu rules: both while the host runs, a load only at SETUP?.
        MenuFileResult r = n == "save" ? menu_save(cmd.word) : menu_load(panel_.display(), cmd.word);
        // A save the window would refuse fails the script: nothing was written.
        if (r.kind == MenuFileResult::Refused && n == "save") {
            return {Outcome::Failed, std::string(kSaveErrorCaption) + ": " + r.message};
        }
        if (r.kind == MenuFileResult::Refused) {
            std::fprintf(out_, "%s: %s\n", kLoadErrorCaption, r.message.c_str());
            std::fflush(out_);
        } else if (r.kind == MenuFileResult::Failed) {
            return {Outcome::Failed, n + " failed: " + r.message};
        }
    } else if (n == "param" || n == "expect-param") {
        return param_command(cmd);
    } else if (n == "relays") {
        std::fprintf(out_, "%s\n", relay_lamps_text().c_str());
        std::fflush(out_);
    } else if (n == "expect-relays") {
        if (!lamps_match(cmd.text)) return {Outcome::Failed, "the lamps are: " + relay_lamps_text()};
    } else if (n == "until-relays") {
        Outcome r = run_until(cmd, [&] { return lamps_match(cmd.text); }, "the lamp states");
        if (r.kind == Outcome::Failed) r.message += "; the lamps are: " + relay_lamps_text();
        return r;
    } else if (n == "quit") {
        return {Outcome::Quit, {}};
    } else {
        auto it = extra_commands().find(n);
        if (it != extra_commands().end()) return it->second(*this, cmd);
        return {Outcome::Failed, "command not available"};
    }
    return {};
}

int Runner::run(const std::vector<Command>& commands) {
    for (const Command& cmd : commands) {
        Outcome r = execute(cmd);
        if (r.kind == Outcome::Quit) break;
        if (r.kind == Outcome::Failed) {
            std::fprintf(out_, "FAILED at line %d: %s\n  %s\n", cmd.line, cmd.source.c_str(), r.message.c_str());
            print_screen();
            shutdown();
            return 1;
        }
    }
    shutdown();
    return 0;
}

// ---- interactive terminal ----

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
                for (const auto& h : command_help()) std::fprintf(out, "  %-40s %s\n", h.syntax, h.what);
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
