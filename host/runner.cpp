// Headless runner: runs commands through the command table, in virtual or real time.
#include "runner.h"

#include "end_signals.h"
#include "host.h"
#include "host_calls.h"
#include "recorder.h"
#include "simulator.h"

#include <algorithm>

namespace host {

namespace {

// How often an `until` looks at its condition, in simulated time.
constexpr sim::SimTime kUntilStep = 10 * sim::kMillisecond;

}  // namespace

namespace {
// The renderer lives in a function-local static, built on the first call, so it can be installed
// or read from code that runs before main. It holds an empty function until set_panel_renderer
// gives it one, and calling an empty one throws, so callers test it first.
PanelRenderer& renderer_slot() {
    static PanelRenderer r;
    return r;
}
}  // namespace

void set_panel_renderer(PanelRenderer renderer) { renderer_slot() = std::move(renderer); }
const PanelRenderer& panel_renderer() { return renderer_slot(); }

// Without a simulator, simulator_ stays null and engine() returns this engine throughout. The
// runner keeps plain references and owns none of its arguments.
Runner::Runner(sim::Engine& engine, panel::PanelModel& panel, std::FILE* out)
    : engine_(&engine), panel_(panel), out_(out) {}

// engine_ is left null because engine() asks the simulator on every call. The panel is bound once,
// here.
Runner::Runner(Simulator& simulator, std::FILE* out)
    : engine_(nullptr), simulator_(&simulator), panel_(simulator.panel()), out_(out) {}

// A power cycle replaces the simulator's engine.
sim::Engine& Runner::engine() { return simulator_ != nullptr ? simulator_->engine() : *engine_; }

// The slice must be above zero: advance moves in steps of at most one slice, and a zero step would
// never use up the time left.
void Runner::set_slice_hook(sim::SimTime slice, std::function<bool()> hook) {
    slice_ = slice;
    slice_hook_ = std::move(hook);
}

void Runner::advance(sim::SimTime d) {
    if (end_signal() != 0) interrupted_ = true;
    if (interrupted_) return;
    // From the end of the last wait, not from now(): code that ran on its cost model past
    // it does not stretch the script's time.
    if (!slice_hook_) {
        sim::Engine& e = engine();
        e.run_until(e.horizon() + d);
        if (end_signal() != 0) interrupted_ = true;  // the I/O thread stopped the engine for it
        return;
    }
    // Counted in slices: the hook may power-cycle the unit, which starts a new engine clock.
    sim::SimTime left = d;
    while (left > 0 && !interrupted_) {
        sim::SimTime step = std::min(left, slice_);
        sim::Engine& e = engine();
        e.run_until(e.horizon() + step);
        left -= step;
        if (!slice_hook_() || end_signal() != 0) interrupted_ = true;
    }
}

void Runner::shutdown() {
    if (end_signal() != 0) return;  // the engine was stopped where it stood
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
    sim::SimTime left = cmd.duration;
    for (;;) {
        // Tested before any time passes and again after the last step, so a duration of 25 ms
        // gives tests at 0, 10, 20 and 25 ms.
        if (holds()) return {};
        if (left == 0 || interrupted_) break;
        sim::SimTime step = std::min(kUntilStep, left);
        advance(step);
        left -= step;
    }
    return {Outcome::Failed, std::string(what) + " did not appear within the time"};
}

// Lamp states as parsed: pairs of lamp index and '1' lit / '0' dark.
bool Runner::lamps_match(const std::string& states) const {
    // "0130" asks for lamp 0 lit and lamp 3 dark. Lamps not named are not looked at.
    for (std::size_t k = 0; k + 1 < states.size(); k += 2) {
        if (panel_.lamp(states[k] - '0') != (states[k + 1] == '1')) return false;
    }
    return true;
}

std::string Runner::relay_lamps_text() const {
    // The order is the panel's lamp index, and the script parser numbers the same names in the
    // same order.
    static const char* const kLamps[] = {"R1", "R2", "PULSE", "REMRESET"};
    std::string out;
    for (int i = 0; i < 4; ++i) {
        if (i) out += ' ';
        out += std::string(kLamps[i]) + (panel_.lamp(i) ? " on" : " off");
    }
    return out;
}

// The beep counter is a running total, so clearing only moves the base that is subtracted from it.
std::uint64_t Runner::beeps() const { return beep_count() - beeps_base_; }
void Runner::clear_beeps() { beeps_base_ = beep_count(); }

Outcome Runner::execute(const Command& cmd) {
    if (cmd.row == nullptr || cmd.row->handler == nullptr) return {Outcome::Failed, "command not available"};
    if (recorder::on()) recorder::runner_command(cmd);
    return cmd.row->handler(*this, cmd);
}

int Runner::run(const std::vector<Command>& commands) {
    for (const Command& cmd : commands) {
        if (interrupted_) break;
        Outcome r = execute(cmd);
        if (r.kind == Outcome::Quit || end_signal() != 0) break;
        if (r.kind == Outcome::Failed) {
            std::fprintf(out_, "FAILED at line %d: %s\n  %s\n", cmd.line, cmd.source.c_str(), r.message.c_str());
            print_screen();
            finish_recording();
            shutdown();
            return 1;
        }
    }
    if (int s = end_signal(); s != 0) {
        // Ended from outside: as a quit would, with what the unit holds written first.
        std::fprintf(stderr, "zrksim: %s: the run ends\n", end_signal_name(s));
        return 0;
    }
    if (interrupted_) {
        std::fputs("the window was closed before the script ended\n", out_);
        std::fflush(out_);
        return 1;
    }
    finish_recording();
    shutdown();
    return 0;
}

// A recording ends where the script does, before the host winds down.
void Runner::finish_recording() {
    std::string error;
    if (recorder::on() && !recorder::stop(panel_, error)) std::fprintf(stderr, "zrksim: %s\n", error.c_str());
}

}  // namespace host
