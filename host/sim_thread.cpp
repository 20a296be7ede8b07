// The window's simulation thread: the instrument in real time, sliced, with the window's
// requests served between the slices.
#include "sim_thread.h"

#include <pthread.h>

#include <exception>
#include <future>

#include "file_menu.h"
#include "nv_settings.h"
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

void SimThread::power_cycle(bool keep_held_keys, std::uint32_t also_held) {
    post([keep_held_keys, also_held](Simulator& sim) { sim.window_power_cycle(keep_held_keys, also_held); });
}

std::vector<std::string> SimThread::read_settings(const std::vector<std::string>& names) {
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
            ports_text_ = sim_->panel().attached();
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
