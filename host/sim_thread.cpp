// The window's simulation thread: the instrument in real time, sliced, with the window's
// requests served between the slices.
#include "sim_thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <future>

#include "end_signals.h"
#include "file_menu.h"
#include "recorder.h"
#include "nv_settings.h"
#include "runner.h"
#include "serial_ports.h"
#include "sim_clock.h"

#include "host_calls.h"

namespace host {

// Runs a Simulator on a thread of its own and lets the window's thread steer it through a queue of
// functions. post() adds to the queue under mutex_, and the simulation thread runs the functions
// between slices, so they can change the simulator without racing it. Small values come back
// through atomics or fields guarded by mutex_. The constructor returns once run() has built the
// simulator or failed to, so callers check failure() before using model(), which dereferences
// sim_. Stopping takes quit(), then wait_finished() or the destructor.
SimThread::SimThread(const Options& options, std::vector<Command> script)
    : script_(std::move(script)), options_(options) {
    Options o = options;
    o.realtime = true;  // the window always runs against the wall clock
    thread_ = std::thread([this, o] { run(o); });
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return ready_; });
}

SimThread::~SimThread() {
    quit();
    // wait_finished() may have joined the thread already.
    if (thread_.joinable()) thread_.join();
}

panel::PanelModel& SimThread::model() { return sim_->panel(); }

void SimThread::window_shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_ = true;
    cv_.notify_all();
}

// Requests run in posting order on the simulation thread, and so do the done callbacks they carry.
// What a request needs is captured by value, because the caller may have returned by then.
void SimThread::post(std::function<void(Simulator&)> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(fn));
    cv_.notify_all();
}

void SimThread::save(const std::string& path, std::function<void(MenuFileResult)> done) {
    post([path, done](Simulator&) { done(menu_save(path)); });
}

void SimThread::load(const std::string& path, std::function<void(MenuFileResult)> done) {
    post([path, done](Simulator& sim) { done(menu_load(sim.panel().display(), path)); });
}

void SimThread::power_cycle(bool keep_held_keys, std::uint32_t also_held) {
    post([keep_held_keys, also_held](Simulator& sim) { sim.window_power_cycle(keep_held_keys, also_held); });
}

std::vector<std::string> SimThread::read_settings(const std::vector<std::string>& names) {
    // The promise is shared with the request, so an answer that comes after the 2-second limit
    // still has somewhere to go. On a timeout the caller gets one empty string per name, which
    // keeps answers and names in step.
    auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
    std::future<std::vector<std::string>> f = answer->get_future();
    post([answer, names](Simulator&) { answer->set_value(read_nv_settings(names)); });
    if (f.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::vector<std::string>(names.size());
    return f.get();
}

void SimThread::apply_settings(const std::vector<std::pair<std::string, std::string>>& values,
                               std::function<void(std::string)> done) {
    post([values, done](Simulator&) { done(apply_nv_settings(values)); });
}

// A recording starts from a power cycle, so that its replay (a fresh start from the state
// file saved beside it) runs as the unit did.
void SimThread::start_recording(const std::string& path, std::function<void(std::string)> done) {
    post([this, path, done](Simulator& sim) {
        // Both refusals come before the power cycle, so a refused request leaves the running unit
        // undisturbed.
        if (!sim.started()) return done("the unit has not started yet");
        if (recorder::on()) return done("a recording is already running into " + recorder::path());
        sim.power_cycle({}, false);
        std::string error;
        recorder::start(path, options_, true, sim.panel(), error);
        done(error);
    });
}

void SimThread::stop_recording(std::function<void(std::string)> done) {
    post([done](Simulator& sim) {
        std::string error;
        recorder::stop(sim.panel(), error);
        done(error);
    });
}

std::string SimThread::state_path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_path_;
}

std::string SimThread::ports_text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ports_text_;
}

int SimThread::script_status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_status_;
}

bool SimThread::take_end_request() {
    if (end_signal() == 0) return false;
    clear_end_signal();
    return true;
}

bool SimThread::memory_changed() {
    // Once finished_ is set the queue is no longer served and the simulator is gone, so the
    // question is asked directly on the caller's thread.
    if (finished()) return sim_memory_changed();
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> f = answer->get_future();
    post([answer](Simulator&) { answer->set_value(sim_memory_changed()); });
    // Unanswered (a stuck simulation): ask, rather than lose the memory silently.
    if (f.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return true;
    return f.get();
}

// Only stores the wish; keep_time() hands it to the engine at the next slice, so no request is
// needed.
void SimThread::set_speed(unsigned speed) { speed_asked_.store(speed); }

panel::SimTimeInfo SimThread::time_info() const {
    panel::SimTimeInfo t;
    t.speed_asked = speed_asked_.load();
    // held_because_ is written before ready_ is set and not afterwards, so it can be read without
    // the lock. While it is not empty the speed shown is 1, whatever was asked for.
    t.held_because = held_because_;
    t.speed = held_because_.empty() ? t.speed_asked : 1;
    t.elapsed_ns = elapsed_ns_.load();
    t.clock_seconds = clock_seconds_.load();
    return t;
}

void SimThread::console_submit(const std::string& line) {
    // console_ stays null when the simulator could not be built, hence the test here and in the
    // other console methods.
    if (console_) console_->submit(line);
}

std::string SimThread::console_output() { return console_ ? console_->take_output() : std::string(); }

bool SimThread::console_busy() const { return console_ && console_->busy(); }

void SimThread::console_interrupt() {
    if (console_) console_->interrupt();
}

bool SimThread::console_quit() { return console_ && console_->take_quit(); }

void SimThread::quit() {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    cv_.notify_all();
}

// Call quit() first: loop() returns only once quit_ is set, so without it the wait runs out,
// unless the simulator could not be built. After false the thread is still going and can be waited
// for again.
bool SimThread::wait_finished(std::chrono::milliseconds limit) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, limit, [this] { return finished_; })) return false;
    }
    if (thread_.joinable()) thread_.join();
    return true;
}

bool SimThread::finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

std::string SimThread::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void SimThread::run(Options options) {
    pthread_setname_np(pthread_self(), "oThread2");
    std::string failure;
    try {
        sim_ = std::make_unique<Simulator>(options);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = failure;
        if (sim_) {
            state_path_ = sim_->state_path();
            console_ = std::make_unique<WindowConsole>(*sim_);
            clock_seconds_.store(sim_clock_start());
            // Outside programs on a port talk in wall-clock time: no faster speeds then.
            for (int port = 1; port <= 2 && held_because_.empty(); ++port) {
                if (!serial::needs_realtime(options.serial.com[port - 1])) continue;
                held_because_ = "COM" + std::to_string(port) + " is attached to " + serial::peer_where(port) +
                                ": an outside program there talks in real time";
            }
            ports_text_ = sim_->panel().attached();
        }
        // The constructor's wait ends here, so the console, the paths and texts and held_because_
        // have to be set before this point.
        ready_ = true;
        if (!sim_) finished_ = true;
        cv_.notify_all();
    }
    if (!sim_) return;
    try {
        loop();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception in the simulation";
    }
    if (!failure.empty()) {
        // The window reads the model until it closes: keep it until then.
        std::unique_lock<std::mutex> lock(mutex_);
        failure_ = failure;
        cv_.wait(lock, [this] { return quit_; });
    }
    try {
        // The simulator is destroyed before finished_ is set, so finished() also means that it is
        // gone. The lock is not held meanwhile, which keeps the window's getters from blocking.
        sim_.reset();
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.empty()) failure_ = failure;
    finished_ = true;
    cv_.notify_all();
}

bool SimThread::serve_requests() {
    std::deque<std::function<void(Simulator&)>> work;
    bool quit = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping the queue out lets the functions run unlocked: they may call post() or
        // state_path() without deadlock, and whatever they post waits for the next round.
        work.swap(requests_);
        quit = quit_;
    }
    for (auto& fn : work) fn(*sim_);
    return !quit;
}

// The speed asked for reaches the engine (a power cycle starts a new one at 1x), and the
// clock the window shows follows the engine's.
void SimThread::keep_time() {
    sim::Engine& e = sim_->engine();
    unsigned want = held_because_.empty() ? speed_asked_.load() : 1;
    if (e.speed() != want) e.set_speed(want);
    sim::SimTime now = e.now();
    // Example: with last_now_ at 5 s and the new engine at 0.01 s, the base grows by 5 s and the
    // elapsed time shown is 5.01 s instead of falling back.
    if (now < last_now_) elapsed_base_ += last_now_;  // a power cycle started a new clock
    last_now_ = now;
    elapsed_ns_.store(elapsed_base_ + now);
    clock_seconds_.store(sim_clock_start() + static_cast<std::int64_t>(now / sim::kSecond));
}

// The result turns false once quit() has been called, which tells the script or console command in
// progress to stop.
bool SimThread::between_slices() {
    keep_time();
    return serve_requests();
}

// The script runs on this thread in real time; the window's requests are served between
// its slices, and closing the window ends it.
void SimThread::run_script() {
    Runner runner(*sim_, stdout);
    runner.set_slice_hook(kSlice, [this] {
        // Pending console lines are taken up only by loop(), which is held here until the script
        // ends, so they are refused rather than left waiting.
        console_->refuse_pending("the console takes commands once the script has ended");
        return between_slices();
    });
    int status = runner.run(script_);
    std::lock_guard<std::mutex> lock(mutex_);
    script_status_ = status;
}

void SimThread::loop() {
    bool started = false;
    bool quitting = false;
    sim::SimTime give_up = 0;
    for (;;) {
        std::deque<std::function<void(Simulator&)>> work;
        bool shown = false;
        bool quit = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Before the first show the thread sleeps here but still serves requests, so a file
            // can be loaded before the unit starts. Once started it does not wait here, since the
            // slices set the pace.
            if (!started) cv_.wait(lock, [this] { return shown_ || quit_ || !requests_.empty(); });
            work.swap(requests_);
            shown = shown_;
            quit = quit_;
        }
        // These run before quit is acted on, so requests posted ahead of the window's closing are
        // still carried out.
        for (auto& fn : work) fn(*sim_);
        if (started && !quit) console_->run_pending(kSlice, [this] { return between_slices(); });
        sim::Engine& engine = sim_->engine();  // a power cycle replaces it
        if (quit) {
            // The window closed: the I/O thread sees the flag after its burst and ends the
            // scheduler, which lets the kernel thread return.
            if (!started) return;
            // Done once, on the first pass that sees quit: the recording is closed while the panel
            // is still there, then the flag is raised and the deadline set in simulated time.
            // Later passes only check for the end.
            if (!quitting) {
                quitting = true;
                std::string error;
                if (recorder::on() && !recorder::stop(sim_->panel(), error)) std::fprintf(stderr, "zrksim: %s\n", error.c_str());
                myForm_IsQuitting = true;
                give_up = engine.now() + kWindDown;
            }
            // Until both threads have stopped or the deadline has passed, control falls through to
            // run another slice, because the threads need simulated time to wind down.
            if ((!Thread1Running && !Thread2Running) || engine.now() >= give_up) return;
        } else if (shown && !started) {
            std::string error;
            // Recording begins before start(), so it covers the run from its beginning. If it
            // cannot be opened, the message is printed and the unit starts anyway.
            if (!options_.record.empty() && !recorder::start(options_.record, options_, true, sim_->panel(), error)) {
                std::fprintf(stderr, "zrksim: %s\n", error.c_str());
            }
            sim_->start();  // the first show: myForm_IsRunning, host threads, panel timers
            started = true;
            if (!script_.empty()) {
                run_script();
                // Back to the top, so that a window closed during the script is noticed and the
                // engine is fetched again before the next slice.
                continue;
            }
        }
        if (!started) continue;
        keep_time();
        if (!engine.run_until(engine.now() + kSlice)) {
            // Nothing left to run (the host wound down at the script's end, or quit).
            if (quitting) return;
            // Without this wait an idle engine would make the loop spin. The 10 ms limit also
            // brings it round to console lines, which the condition does not look at.
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return quit_ || !requests_.empty(); });
        }
    }
}

}  // namespace host
