// The simulator host: the glue between the firmware, the kernel and the front panel. It
// owns the process-wide pieces (the panel model, the two host threads, the I/O cycle) and
// implements the panel's view of the hardware over the firmware's globals.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "panel_model.h"
#include "sim_engine.h"

namespace host {

// The window (in this simulator the toolkit-free panel model it draws) and the two host
// threads, as the firmware's host knows them.
struct Globals {
    static panel::PanelModel* myForm;
    static sim::Context* oThread1;
    static sim::Context* oThread2;
};

// Held by one I/O cycle, so that cycles never overlap. Every cycle runs on the engine's
// thread, one piece of code at a time: a plain flag does it, without the locked
// instructions of an OS mutex on every cycle.
class CycleMutex {
public:
    bool try_lock() {
        if (held_) return false;
        held_ = true;
        return true;
    }
    void unlock() { held_ = false; }

private:
    bool held_ = false;
};
extern CycleMutex ghMutex;

// A termination signal stops the engine after the I/O thread's next burst (the headless
// runner; the window closes itself instead).
extern bool g_stop_on_end_signal;

// I/O pacing: bursts of five cycles, 60 bursts per simulated second (300 cycles, so that
// pit0_timer runs 100 times and the slow tick 25 times a second).
constexpr int kCyclesPerBurst = 5;
constexpr std::uint64_t kBurstsPerSecond = 60;
// Simulated time between the cycles of one burst (the cycle's own duration).
constexpr sim::SimTime kCycleGap = 20 * sim::kMicrosecond;

// The firmware seen through the panel's hardware interface.
class FirmwareHardware : public panel::Hardware {
public:
    std::uint64_t beeps_seen = 0;
    bool key_enabled() override;
    bool mtr_mode() override;
    int raw_relay_state(int relay) override;
    bool relay4_starts_pump() override;
    bool beeper_on() override;
    std::uint32_t pulse_sim_count() override;
    void set_pulse_sim_count(std::uint32_t n) override;
    void set_key_bytes(std::uint8_t high, std::uint8_t low) override;
    int compartment_count() override;
};

// Puts the firmware, the register block and the host globals into their power-on state.
void power_on_reset();
// Forgets the port service for a program at work (the engine it ran on is gone).
void reset_port_service();
// Fits the board's jumpers (JUMPER_CAL_RIG); they are read at the next power-up.
void set_board_jumpers(std::uint8_t jumpers);

// Spawns the I/O thread and the kernel thread as contexts of the current engine, and the
// panel's timers as events (the first window show happens at the current time).
void start(panel::PanelModel& panel);

// The engine's real-time wait: until the next item is due or a serial peer's descriptor
// wakes, whose input is then taken in at once (installed by start()).
class PeerWaiter : public sim::RealTimeWaiter {
public:
    bool wait_until(std::chrono::steady_clock::time_point deadline) override;
    void serve() override;
    bool has_input() const override;

private:
    std::vector<pollfd> fds_;
};

// Test hook: when set, the kernel thread creates task "Main" running this function
// (instead of the firmware's vMainTask); the task then waits for good.
void set_main_task_override(std::function<void()> body);

std::uint64_t beep_count();
void watch_beeper();
bool beeper_on();

}  // namespace host

void Thread1(void);
void Thread2(void);
void Test_ForceWinIo(void);
void Sim_PrintChar1(void);
void Sim_UpdateClock(void);
