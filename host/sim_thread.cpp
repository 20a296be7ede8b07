// The window's simulation thread: the instrument in real time, sliced, with the window's
// requests served between the slices.
#include "sim_thread.h"

#include <pthread.h>

#include <exception>
#include <future>

#include "end_signals.h"
#include "file_menu.h"
#include "runner.h"
#include "serial_ports.h"

#include "host_calls.h"

namespace host {

SimThread::SimThread(const Options& options, std::vector<Command> script) : script_(std::move(script)) {
    Options o = options;
    o.realtime = true;  // the window always runs against the wall clock
    thread_ = std::thread([this, o] { run(o); });
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return ready_; });
}

SimThread::~SimThread() {
    quit();
    if (thread_.joinable()) thread_.join();
}

panel::PanelModel& SimThread::model() { return sim_->panel(); }

void SimThread::window_shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_ = true;
    cv_.notify_all();
}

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

void SimThread::power_cycle(bool keep_held_keys) {
    post([keep_held_keys](Simulator& sim) {
        if (!sim.started()) return;
        std::vector<panel::Key> held;
        for (int k = 0; k < panel::kKeyCount && keep_held_keys; ++k) {
            if (sim.panel().key_checked(static_cast<panel::Key>(k))) held.push_back(static_cast<panel::Key>(k));
        }
        sim.power_cycle(held, false);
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
    if (finished()) return sim_memory_changed();
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> f = answer->get_future();
    post([answer](Simulator&) { answer->set_value(sim_memory_changed()); });
    // Unanswered (a stuck simulation): ask, rather than lose the memory silently.
    if (f.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return true;
    return f.get();
}

void SimThread::quit() {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    cv_.notify_all();
}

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
            auto add = [this](const std::string& t) { ports_text_ += (ports_text_.empty() ? "" : "   ") + t; };
            for (int port = 1; port <= 2; ++port) {
                std::string where = serial::peer_where(port);
                if (!where.empty()) add("COM" + std::to_string(port) + ": " + where);
            }
            // The rig jumper and the hose are part of what the unit is wired to.
            if (options.cal_rig) add("CAL RIG");
            if (options.hose.out_port != 0) add("hose to 127.0.0.1:" + std::to_string(options.hose.out_port));
            if (options.hose.in_port != 0) {
                add("hose from 127.0.0.1:" + std::to_string(options.hose.in_port) + " into " +
                    std::to_string(options.hose.compartment));
            }
        }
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
        work.swap(requests_);
        quit = quit_;
    }
    for (auto& fn : work) fn(*sim_);
    return !quit;
}

// The script runs on this thread in real time; the window's requests are served between
// its slices, and closing the window ends it.
void SimThread::run_script() {
    Runner runner(*sim_, stdout);
    runner.set_slice_hook(kSlice, [this] { return serve_requests(); });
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
            if (!started) cv_.wait(lock, [this] { return shown_ || quit_ || !requests_.empty(); });
            work.swap(requests_);
            shown = shown_;
            quit = quit_;
        }
        for (auto& fn : work) fn(*sim_);
        sim::Engine& engine = sim_->engine();  // a power cycle replaces it
        if (quit) {
            // The window closed: the I/O thread sees the flag after its burst and ends the
            // scheduler, which lets the kernel thread return.
            if (!started) return;
            if (!quitting) {
                quitting = true;
                myForm_IsQuitting = true;
                give_up = engine.now() + kWindDown;
            }
            if ((!Thread1Running && !Thread2Running) || engine.now() >= give_up) return;
        } else if (shown && !started) {
            sim_->start();  // the first show: myForm_IsRunning, host threads, panel timers
            started = true;
            if (!script_.empty()) {
                run_script();
                continue;
            }
        }
        if (!started) continue;
        if (!engine.run_until(engine.now() + kSlice)) {
            // Nothing left to run (the host wound down at the script's end, or quit).
            if (quitting) return;
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return quit_ || !requests_.empty(); });
        }
    }
}

}  // namespace host
