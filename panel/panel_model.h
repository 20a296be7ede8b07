// The toolkit-free model of the front panel: the six keys with click and hold, the tank
// sliders, the pump and its rate bars, the relay lamps, the backlight, the printer pane
// and the display mirror. Its 100 ms tick (timer 1) and 1 s tick (timer 3) are events of
// the simulation; the Qt window and the headless runner only read it and forward input.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "display_mirror.h"
#include "printer_pane.h"

namespace panel {

enum class Key : int { Home = 0, Right, Up, Ok, Reset, Cal };
constexpr int kKeyCount = 6;
const char* key_name(Key k);

constexpr int kTankMax = 15000;
constexpr int kTankInitial = 12000;
// Compartments (tanks) the truck can have; the panel offers those the unit is set for.
constexpr int kCompartmentMax = 6;
constexpr int kCompartmentsDefault = 2;

// The sensors of a compartment on the sensor bus, and how each one behaves.
enum class Sensor : int { Radar = 0, Temperature, Wetleg };
constexpr int kSensorKinds = 3;
const char* sensor_name(Sensor s);            // "radar", "temperature", "wetleg"
enum class SensorFault : int { Answers = 0, Silent, BadChecksum };
const char* sensor_fault_name(SensorFault f);  // "ok", "silent", "garbage"

// What the panel reads from and writes to the simulated instrument (the host implements
// it over the firmware's globals; tests use a fake).
class Hardware {
public:
    virtual ~Hardware() = default;
    virtual bool key_enabled() = 0;                 // key_enbl is 1
    virtual bool mtr_mode() = 0;                    // MTR_Tankscope_mode is 'E'
    virtual int raw_relay_state(int relay) = 0;     // 0 = energised
    // Relay 4 works as the start output of a started delivery (not as a remote-reset output).
    virtual bool relay4_starts_pump() { return true; }
    virtual bool beeper_on() { return false; }      // the beeper sounds, or sounded since last asked
    virtual std::uint32_t pulse_sim_count() = 0;    // pulse_in_sim_count
    virtual void set_pulse_sim_count(std::uint32_t n) = 0;
    virtual void set_key_bytes(std::uint8_t high, std::uint8_t low) = 0;  // sim_datah, sim_datal
    // Compartments the unit is set for (1..6).
    virtual int compartment_count() { return kCompartmentsDefault; }
};

// Product through the meter turns its pulser: steps per 100 ms tick with the pump (or the
// second valve stage) on, and with the first stage alone.
constexpr int kPulsesPerTickFull = 18;
constexpr int kPulsesPerTickLow = 6;

// The product-temperature probe: tenths of a degree Celsius, or failed (open circuit).
constexpr int kProbeFailed = -100000;
constexpr int kNoTemperatureRequest = -100001;
// A new unit's probe reads 15.0 degrees C, the base temperature of the litre tables: the
// correction is visible and a delivery's corrected volume equals its gross volume.
constexpr int kDefaultProductTemperature = 150;
// A probe reading as the runner's `temperature` command takes it: "-12.5", "15.0", "fail".
std::string temperature_text(int tenths);

// Input from another thread (the window): plain atomics, drained by the model.
// The simulated clock as the window shows it.
struct SimTimeInfo {
    unsigned speed_asked = 1;   // what the speed control asks for: 1, 2, 10 or 0 (as fast as possible)
    unsigned speed = 1;         // what the simulation runs at (held at 1 while a real peer is attached)
    std::string held_because;   // why faster speeds are not available (empty: they are)
    std::uint64_t elapsed_ns = 0;  // simulated time since the start, power cycles included
    std::int64_t clock_seconds = 0;  // the instrument's calendar clock (civil seconds)
};

struct PanelMailbox {
    std::atomic<std::uint32_t> clicks{0};     // bit per key: a click happened
    // Bit per key: these keys go down together, at the same instant, as a person presses
    // two keys of the keypad at once (each stays down like a press).
    std::atomic<std::uint32_t> together{0};
    // Bit per key: held down by the window (a combination button pressed) until cleared.
    std::atomic<std::uint32_t> held{0};
    std::atomic<bool> shift{false};           // PC keyboard SHIFT is down
    std::atomic<int> level_request[kCompartmentMax] = {-1, -1, -1, -1, -1, -1};
    std::atomic<int> pump_request{0};         // 1 start, 2 stop
    std::atomic<int> select_request{-1};      // tank index 0..5
    // A sensor's fault setting: compartment index x 16 + sensor x 4 + fault (-1: none).
    std::atomic<int> fault_request{-1};
    std::atomic<int> footvalve_request{-1};   // 1 open, 0 closed
    std::atomic<int> temperature_request{kNoTemperatureRequest};  // tenths of a degree C, or kProbeFailed

    void post_sensor_fault(int tank, Sensor s, SensorFault f) {
        fault_request.store(tank * 16 + static_cast<int>(s) * 4 + static_cast<int>(f));
    }
    void post_footvalves(bool open) { footvalve_request.store(open ? 1 : 0); }
};

// Output for another thread: a copy taken under a mutex after every change.
struct PanelState {
    std::array<bool, kKeyCount> key_checked{};
    bool cal_image_pressed = false;
    bool backlight = true;
    bool shift_border = false;
    std::array<int, kCompartmentMax> level{kTankInitial, kTankInitial, kTankInitial,
                                           kTankInitial, kTankInitial, kTankInitial};
    std::array<int, kCompartmentMax> rate{};
    int compartments = kCompartmentsDefault;
    std::array<std::array<SensorFault, kSensorKinds>, kCompartmentMax> faults{};
    bool footvalves_open = true;
    bool bars_cyan = false;
    std::array<bool, 4> lamps{};
    bool pump_running = false;
    int selected_tank = 0;
    int product_temperature = kDefaultProductTemperature;
    bool beeper = false;  // sounding at the last tick
    std::uint8_t key_high = 0;
    std::uint8_t key_low = 0;
    std::array<std::uint32_t, kKeyCount> clicks_taken{};  // mailbox clicks applied, per key
};

class PanelModel {
public:
    // The simulated clock a picture of the panel drawn without the window shows (the
    // runner sets it before it draws one).
    void set_picture_time(const SimTimeInfo& t) { picture_time_ = t; }
    const SimTimeInfo& picture_time() const { return picture_time_; }

    explicit PanelModel(Hardware& hw);

    // ---- keys ----
    void click(Key k);     // a click on a key button (toggles; SHIFT decides when it is released)
    void press(Key k);     // down until an I/O cycle has seen it and the next tick has passed
    void hold(Key k);      // down until released
    void release(Key k);
    void release_all();
    // Keys that go down at the same instant, each as press() (bit per key).
    void press_together(std::uint32_t keys);
    void set_shift(bool held) {
        shift_ = held;
        mailbox_.shift.store(held);
    }
    bool shift() const { return shift_; }
    bool key_checked(Key k) const { return checked_[static_cast<int>(k)]; }
    std::uint8_t key_high() const { return key_high_; }
    std::uint8_t key_low() const { return key_low_; }

    // ---- truck ----
    // Compartments offered: those the unit is set for (read on every tick).
    int compartments() const { return compartments_; }
    void set_level(int tank, int value);   // tank 0..5, clamped to 0..15000
    int level(int tank) const { return valid_tank(tank) ? level_[static_cast<std::size_t>(tank)] : 0; }
    int ReadLevel(int tank) const;         // simulated ullage: 15000 minus the slider
    // The level the sensors measure: the slider as the last tick read it.
    int measured_level(int tank) const { return valid_tank(tank) ? tracker_level_[static_cast<std::size_t>(tank)] : 0; }

    // ---- sensors on the bus ----
    void set_sensor_fault(int tank, Sensor s, SensorFault f);
    SensorFault sensor_fault(int tank, Sensor s) const;
    void set_footvalves_open(bool open);
    bool footvalves_open() const { return footvalves_open_; }
    void pump_start();
    void pump_stop();
    bool pump_running() const { return isPumpRunning_; }
    // Moving the selector also stops the manual pump; false for a tank the unit is not set for.
    bool select_tank(int tank);
    void click_rate_bar(int tank);         // selects that tank for the pump
    int selected_tank() const { return selected_; }
    int rate_bar(int tank) const { return valid_tank(tank) ? rate_[static_cast<std::size_t>(tank)] : 0; }
    bool lamp(int i) const { return lamps_[static_cast<std::size_t>(i)]; }
    // Tenths of a degree Celsius, or kProbeFailed.
    void set_product_temperature(int tenths);
    int product_temperature() const { return product_temperature_.load(std::memory_order_relaxed); }
    bool backlight() const { return backlight_; }
    bool shift_border() const { return shift_border_; }
    bool cal_image_pressed() const { return checked_[static_cast<int>(Key::Cal)]; }
    bool bars_cyan() const { return bars_cyan_; }

    // ---- timers ----
    void tick();        // timer 1, every 100 ms
    void blink_tick();  // timer 3, every 1000 ms

    // Inputs posted by another thread; drained on the simulation's side. Returns the keys
    // that were clicked.
    PanelMailbox& mailbox() { return mailbox_; }
    std::uint32_t drain_mailbox();
    // Told each input taken from the mailbox other than clicks, as a runner command
    // ("level 1 9000", "pump start"); nullptr: nobody listens.
    using InputHook = void (*)(const std::string& command);
    void set_input_hook(InputHook hook) { input_hook_ = hook; }
    // The I/O cycle has copied the key bytes into the key ports: the keys pressed so far
    // have been seen and may be released at the next tick.
    void keys_seen() { unseen_.fill(false); }
    // Copy for another thread.
    PanelState state() const;

    DisplayMirror& display() { return display_; }
    const DisplayMirror& display() const { return display_; }
    PrinterPane& printer() { return printer_; }
    const PrinterPane& printer() const { return printer_; }

    std::uint64_t ticks() const { return ticks_; }

    // What the unit is wired to (serial peers, rig, hose), for the window to name; set once
    // before the window opens.
    void set_attached(std::string text) { attached_ = std::move(text); }
    const std::string& attached() const { return attached_; }

private:
    SimTimeInfo picture_time_;
    static bool valid_tank(int tank) { return tank >= 0 && tank < kCompartmentMax; }
    void button_changed(Key k);
    void compose_key_bytes();
    void update_relays_pump_pulses();
    void publish();

    Hardware& hw_;
    std::array<bool, kKeyCount> checked_{};
    std::array<bool, kKeyCount> sticky_{};   // held by the runner's `hold`
    std::array<bool, kKeyCount> unseen_{};   // pressed by the runner since the last I/O cycle
    std::array<std::uint32_t, kKeyCount> clicks_taken_{};
    std::uint32_t window_held_ = 0;          // the mailbox's held keys, as last applied
    bool shift_ = false;
    InputHook input_hook_ = nullptr;
    std::uint8_t key_high_ = 0;
    std::uint8_t key_low_ = 0;
    std::array<int, kCompartmentMax> level_{kTankInitial, kTankInitial, kTankInitial,
                                            kTankInitial, kTankInitial, kTankInitial};
    std::array<int, kCompartmentMax> tracker_level_ = level_;
    std::array<int, kCompartmentMax> rate_{};
    int compartments_ = kCompartmentsDefault;
    std::array<std::array<SensorFault, kSensorKinds>, kCompartmentMax> faults_{};
    bool footvalves_open_ = true;
    std::array<bool, 4> lamps_{};
    bool isPumpRunning_ = false;
    int selected_ = 0;
    std::atomic<int> product_temperature_{kDefaultProductTemperature};  // read by the I/O cycle
    bool backlight_ = true;
    bool beeper_ = false;
    bool shift_border_ = false;
    bool bars_cyan_ = false;
    std::uint64_t ticks_ = 0;

    std::string attached_;
    DisplayMirror display_;
    PrinterPane printer_;
    PanelMailbox mailbox_;
    mutable std::mutex state_mutex_;
    PanelState state_;
};

}  // namespace panel
