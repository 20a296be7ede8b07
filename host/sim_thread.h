// The simulated instrument on its own OS thread ("oThread2") for the window: one
// host::Simulator in real time, run in short slices; between two slices the thread serves
// the window's requests (first show, save, load, quit).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "options.h"
#include "script.h"
#include "file_menu.h"
#include "panel_link.h"
#include "simulator.h"

namespace host {

class SimThread final : public panel::PanelLink {
public:
    // Starts the thread, which builds the instrument (loading the state file) and waits for
    // the window's first show.
    explicit SimThread(const Options& options, std::vector<Command> script = {});
    ~SimThread() override;  // quits and joins
    SimThread(const SimThread&) = delete;
    SimThread& operator=(const SimThread&) = delete;

    panel::PanelModel& model() override;
    void window_shown() override;
    void save(const std::string& path, std::function<void(MenuFileResult)> done) override;
    void load(const std::string& path, std::function<void(MenuFileResult)> done) override;
    void quit() override;
    void power_cycle(bool keep_held_keys) override;
    std::string state_path() const override;
    bool memory_changed() override;
    bool take_end_request() override;
    int script_status() const override;
    std::string ports_text() const override;

    // Runs fn on the simulation thread between two slices.
    void post(std::function<void(Simulator&)> fn);
    // After quit(): waits up to `limit` for the instrument to wind down; joins when it did.
    bool wait_finished(std::chrono::milliseconds limit) override;
    bool finished() const override;
    // What ended the simulation when an exception escaped it (empty otherwise).
    std::string failure() const override;

    // Simulated time per slice: the longest a request waits.
    static constexpr sim::SimTime kSlice = 10 * sim::kMillisecond;
    // After quit, how long the host threads may take to end before the engine is dropped.
    static constexpr sim::SimTime kWindDown = 500 * sim::kMillisecond;

private:
    void run(Options options);
    void loop();
    // Serves the window's requests; false once the window has closed.
    bool serve_requests();
    void run_script();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void(Simulator&)>> requests_;
    bool ready_ = false;
    bool shown_ = false;
    bool quit_ = false;
    bool finished_ = false;
    std::string failure_;
    std::string state_path_;
    std::string ports_text_;
    std::vector<Command> script_;
    int script_status_ = -1;
    std::unique_ptr<Simulator> sim_;  // built and destroyed on the thread
    std::thread thread_;
};

}  // namespace host
