// The simulated instrument on its own OS thread ("oThread2") for the window: one
// host::Simulator in real time, run in short slices; between two slices the thread serves
// the window's requests (first show, save, load, quit).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console.h"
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
    void power_cycle(bool keep_held_keys, std::uint32_t also_held) override;
    std::vector<std::string> read_settings(const std::vector<std::string>& names) override;
    void apply_settings(const std::vector<std::pair<std::string, std::string>>& values,
                        std::function<void(std::string)> done) override;
    std::string state_path() const override;
    bool memory_changed() override;
    bool take_end_request() override;
    int script_status() const override;
    std::string ports_text() const override;
    void set_speed(unsigned speed) override;
    panel::SimTimeInfo time_info() const override;
    void console_submit(const std::string& line) override;
    std::string console_output() override;
    bool console_busy() const override;
    void console_interrupt() override;
    bool console_quit() override;
    void start_recording(const std::string& path, std::function<void(std::string)> done) override;
    void stop_recording(std::function<void(std::string)> done) override;
    bool recording_from_start() const override { return !options_.record.empty(); }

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
    // Between two slices: the speed asked for, the clock shown, the window's requests;
    // false once the window has closed.
    bool between_slices();
    void keep_time();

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
    Options options_;
    int script_status_ = -1;
    std::unique_ptr<Simulator> sim_;  // built and destroyed on the thread
    // Time in the window: set before the window reads it, then only through the atomics.
    std::string held_because_;
    std::atomic<unsigned> speed_asked_{1};
    std::atomic<std::uint64_t> elapsed_ns_{0};
    std::atomic<std::int64_t> clock_seconds_{0};
    std::uint64_t elapsed_base_ = 0;  // simulated time of the clocks before the last power cycle
    sim::SimTime last_now_ = 0;
    std::unique_ptr<WindowConsole> console_;  // built on the thread, kept while the window may ask
    std::thread thread_;
};

}  // namespace host
