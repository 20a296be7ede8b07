// Front-panel model: key bytes, timer-1 rules, pump, tank levels and simulated pulses.
#include "panel_model.h"

#include <algorithm>

namespace panel {

// The array is indexed by the enum value, so its order must follow the declaration of Key. The
// same holds for the sensor and fault names below.
const char* key_name(Key k) {
    static const char* const names[kKeyCount] = {"HOME", "RIGHT", "UP", "OK", "RESET", "CAL"};
    return names[static_cast<int>(k)];
}

const char* sensor_name(Sensor s) {
    static const char* const names[kSensorKinds] = {"radar", "temperature", "wetleg"};
    return names[static_cast<int>(s)];
}

const char* sensor_fault_name(SensorFault f) {
    static const char* const names[] = {"ok", "silent", "garbage"};
    return names[static_cast<int>(f)];
}

std::string temperature_text(int tenths) {
    if (tenths == kProbeFailed) return "fail";
    const int v = tenths < 0 ? -tenths : tenths;
    return (tenths < 0 ? "-" : "") + std::to_string(v / 10) + "." + std::to_string(v % 10);
}

// Publishing here lets state() return the model's own starting values before the first tick.
PanelModel::PanelModel(Hardware& hw) : hw_(hw) { publish(); }

// ---- keys ----

void PanelModel::compose_key_bytes() {
    // Both bytes are rebuilt from checked_ on each call instead of being patched bit by bit, so
    // they cannot drift from the buttons. UP and RIGHT together give low 0xC0 and high 0; HOME and
    // RESET give high 0x01 and low 0x10.
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    if (checked_[static_cast<int>(Key::Reset)]) low |= 0x10;
    if (checked_[static_cast<int>(Key::Ok)]) low |= 0x20;
    if (checked_[static_cast<int>(Key::Up)]) low |= 0x40;
    if (checked_[static_cast<int>(Key::Right)]) low |= 0x80;
    if (checked_[static_cast<int>(Key::Home)]) high |= 0x01;
    if (checked_[static_cast<int>(Key::Cal)]) high |= 0x02;
    key_low_ = low;
    key_high_ = high;
    hw_.set_key_bytes(high, low);
}

// A key button changed: the key bytes follow, except that CAL counts only while keys are
// enabled (its image changes either way).
void PanelModel::button_changed(Key k) {
    if (k == Key::Cal && !hw_.key_enabled()) return;
    compose_key_bytes();
}

// Clearing the sticky mark turns a held key back into an ordinary one, which tick() may release.
// With SHIFT down the tick releases nothing, so a second click is what lets the key go.
void PanelModel::click(Key k) {
    int i = static_cast<int>(k);
    checked_[i] = !checked_[i];
    sticky_[i] = false;
    button_changed(k);
    publish();
}

void PanelModel::press(Key k) {
    int i = static_cast<int>(k);
    sticky_[i] = false;
    // Set even when the key is already down, so that a repeated press also lasts until keys_seen()
    // has run.
    unseen_[i] = true;
    if (!checked_[i]) {
        checked_[i] = true;
        button_changed(k);
    }
    publish();
}

void PanelModel::hold(Key k) {
    int i = static_cast<int>(k);
    // The sticky mark exempts the key from the release in tick(), whatever SHIFT does.
    sticky_[i] = true;
    if (!checked_[i]) {
        checked_[i] = true;
        button_changed(k);
    }
    publish();
}

void PanelModel::release(Key k) {
    int i = static_cast<int>(k);
    sticky_[i] = false;
    if (checked_[i]) {
        checked_[i] = false;
        button_changed(k);
    }
    publish();
}

void PanelModel::press_together(std::uint32_t keys) {
    for (int i = 0; i < kKeyCount; ++i) {
        if ((keys & (1u << i)) == 0) continue;
        if ((window_held_ & (1u << i)) == 0) sticky_[i] = false;  // the window's hold goes on
        unseen_[i] = true;
        checked_[i] = true;
    }
    // One change of the key bytes: the key port never shows a part of the combination.
    if (keys == 0) return;
    compose_key_bytes();
    publish();
}

void PanelModel::release_all() {
    for (int i = 0; i < kKeyCount; ++i) release(static_cast<Key>(i));
}

// ---- truck ----

void PanelModel::set_level(int tank, int value) {
    if (!valid_tank(tank)) return;
    // Only the slider moves here. measured_level() and ReadLevel() follow at the next tick, when
    // tracker_level_ is copied.
    level_[static_cast<std::size_t>(tank)] = std::clamp(value, 0, kTankMax);
    publish();
}

// A measured level of 12000 gives 3000. An invalid tank measures 0 and therefore gives the full
// 15000.
int PanelModel::ReadLevel(int tank) const { return kTankMax - measured_level(tank); }

void PanelModel::set_sensor_fault(int tank, Sensor s, SensorFault f) {
    if (!valid_tank(tank)) return;
    faults_[static_cast<std::size_t>(tank)][static_cast<std::size_t>(s)] = f;
    publish();
}

SensorFault PanelModel::sensor_fault(int tank, Sensor s) const {
    if (!valid_tank(tank)) return SensorFault::Answers;
    return faults_[static_cast<std::size_t>(tank)][static_cast<std::size_t>(s)];
}

void PanelModel::set_footvalves_open(bool open) {
    footvalves_open_ = open;
    publish();
}

void PanelModel::pump_start() {
    isPumpRunning_ = true;
    publish();
}

void PanelModel::pump_stop() {
    isPumpRunning_ = false;
    publish();
}

bool PanelModel::select_tank(int tank) {
    // The unit's setting as it stands: a script may choose before the first tick has read it.
    int in_use = std::clamp(hw_.compartment_count(), 1, kCompartmentMax);
    if (!valid_tank(tank) || tank >= in_use) return false;
    // Choosing the tank that is already selected leaves a running pump alone; only a real move
    // stops it.
    if (tank != selected_) {
        selected_ = tank;
        isPumpRunning_ = false;
    }
    publish();
    return true;
}

void PanelModel::click_rate_bar(int tank) { select_tank(tank); }

// ---- timers ----

namespace {

// A slot's request, taken out of it; `none` (and no exchange) while nothing was posted. The
// drain runs on every I/O cycle and the window posts rarely: a plain load sees the empty slot
// without the locked instruction an exchange is.
template <typename T>
T take(std::atomic<T>& slot, T none) {
    if (slot.load(std::memory_order_relaxed) == none) return none;
    return slot.exchange(none);
}

}  // namespace

std::uint32_t PanelModel::drain_mailbox() {
    std::uint32_t clicks = take(mailbox_.clicks, 0u);
    const std::uint32_t all_keys = (1u << kKeyCount) - 1;
    // Held keys first: a hold let go in this drain still leaves its press (together) below.
    const std::uint32_t held = mailbox_.held.load() & all_keys;
    if (held != window_held_) {
        for (int i = 0; i < kKeyCount; ++i) {
            const std::uint32_t bit = 1u << i;
            if ((held & bit) != (window_held_ & bit)) {
                sticky_[i] = (held & bit) != 0;
                checked_[i] = (held & bit) != 0;
            }
        }
        window_held_ = held;
        compose_key_bytes();
        publish();
    }
    const std::uint32_t together = take(mailbox_.together, 0u) & all_keys;
    shift_ = mailbox_.shift.load();
    if ((clicks | together) != 0) {
        for (int i = 0; i < kKeyCount; ++i) {
            if (clicks & (1u << i)) {
                ++clicks_taken_[static_cast<std::size_t>(i)];
                click(static_cast<Key>(i));
            }
            if (together & (1u << i)) ++clicks_taken_[static_cast<std::size_t>(i)];
        }
        press_together(together);
        clicks |= together;
    }
    auto told = [this](const std::string& command) {
        if (input_hook_ != nullptr) input_hook_(command);
    };
    for (int t = 0; t < kCompartmentMax; ++t) {
        int v = take(mailbox_.level_request[t], -1);
        if (v < 0) continue;
        set_level(t, v);
        told("level " + std::to_string(t + 1) + " " + std::to_string(level(t)));
    }
    int fault = take(mailbox_.fault_request, -1);
    if (fault >= 0 && (fault >> 4) < kCompartmentMax && (fault >> 2 & 3) < kSensorKinds && (fault & 3) <= 2) {
        auto sensor = static_cast<Sensor>(fault >> 2 & 3);
        auto mode = static_cast<SensorFault>(fault & 3);
        set_sensor_fault(fault >> 4, sensor, mode);
        told("sensor " + std::to_string((fault >> 4) + 1) + " " + sensor_name(sensor) + " " + sensor_fault_name(mode));
    }
    int footvalve = take(mailbox_.footvalve_request, -1);
    if (footvalve >= 0) {
        set_footvalves_open(footvalve == 1);
        told(footvalve == 1 ? "footvalve open" : "footvalve closed");
    }
    int temperature = take(mailbox_.temperature_request, kNoTemperatureRequest);
    if (temperature != kNoTemperatureRequest) {
        set_product_temperature(temperature);
        told("temperature " + temperature_text(temperature));
    }
    int sel = take(mailbox_.select_request, -1);
    if (sel >= 0 && select_tank(sel)) told("pump tank " + std::to_string(sel + 1));
    int pump = take(mailbox_.pump_request, 0);
    if (pump == 1) pump_start();
    if (pump == 2) pump_stop();
    if (pump == 1 || pump == 2) told(pump == 1 ? "pump start" : "pump stop");
    return clicks;
}

void PanelModel::set_product_temperature(int tenths) {
    product_temperature_.store(tenths, std::memory_order_relaxed);
    publish();
}

void PanelModel::update_relays_pump_pulses() {
    // The lamps show the relays as they are; the valves move the pump once they have been
    // energised for a whole tick. Relay 4 runs it only while the instrument uses it as the
    // start output of a started delivery: its remote-reset pulses never move product.
    bool steady[4];
    for (int i = 0; i < 4; ++i) {
        bool energised = hw_.raw_relay_state(i) == 0;
        steady[i] = energised && lamps_[static_cast<std::size_t>(i)];
        lamps_[static_cast<std::size_t>(i)] = energised;
    }
    bool start_output = lamps_[3] && hw_.relay4_starts_pump();
    int rate = (steady[1] || start_output || isPumpRunning_) ? 99 : (steady[0] ? 50 : 0);
    const auto sel = static_cast<std::size_t>(selected_);
    for (std::size_t t = 0; t < rate_.size(); ++t) {
        if (t != sel) rate_[t] = 0;
    }
    rate_[sel] = rate > 0 ? rate : rate_[sel] / 2;

    if (level_[sel] == 0) return;  // an empty tank gives nothing
    int pulses = 0;
    int lowering = 0;
    if (rate_[sel] == 99) {
        pulses = kPulsesPerTickFull;
        lowering = 3;
    } else if (rate_[sel] >= 1) {
        pulses = kPulsesPerTickLow;
        lowering = 1;
    }
    if (pulses == 0) return;
    // The pump drives product through the meter, which turns its pulser in either mode; in
    // TANKSCOPE mode the relays open a dip delivery's outlet, which the meter does not see.
    if (hw_.mtr_mode() || isPumpRunning_) {
        if (hw_.pulse_sim_count() != 0) return;
        hw_.set_pulse_sim_count(static_cast<std::uint32_t>(pulses));
    }
    level_[sel] = std::max(0, level_[sel] - lowering);
}

void PanelModel::tick() {
    ++ticks_;
    // A click that arrives with the tick counts as made just after it, and a key that no
    // I/O cycle has copied into the key ports yet stays down too: every press reaches the
    // firmware and lasts until the tick after that.
    std::uint32_t fresh = drain_mailbox();
    compose_key_bytes();
    if (!shift_) {
        // Keys pressed together come up together: one change of the key bytes.
        bool changed = false;
        for (int i = 0; i < kKeyCount; ++i) {
            if (checked_[i] && !sticky_[i] && (fresh & (1u << i)) == 0 && !unseen_[i]) {
                checked_[i] = false;
                changed = changed || static_cast<Key>(i) != Key::Cal || hw_.key_enabled();
            }
        }
        if (changed) compose_key_bytes();
    }
    printer_.drain();
    shift_border_ = shift_;
    backlight_ = hw_.key_enabled();
    beeper_ = hw_.beeper_on();
    tracker_level_ = level_;
    compartments_ = std::clamp(hw_.compartment_count(), 1, kCompartmentMax);
    if (selected_ >= compartments_) {
        selected_ = 0;
        isPumpRunning_ = false;
    }
    update_relays_pump_pulses();
    publish();
}

void PanelModel::blink_tick() {
    bars_cyan_ = !bars_cyan_;
    publish();
}

void PanelModel::publish() {
    // The mutex is not recursive, so publish() must not be called with it held. It guards only
    // state_; the members copied here belong to the simulation's side.
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.key_checked = checked_;
    state_.cal_image_pressed = checked_[static_cast<int>(Key::Cal)];
    state_.backlight = backlight_;
    state_.shift_border = shift_border_;
    state_.level = level_;
    state_.rate = rate_;
    state_.compartments = compartments_;
    state_.faults = faults_;
    state_.footvalves_open = footvalves_open_;
    state_.bars_cyan = bars_cyan_;
    state_.lamps = lamps_;
    state_.pump_running = isPumpRunning_;
    state_.selected_tank = selected_;
    state_.product_temperature = product_temperature_.load(std::memory_order_relaxed);
    state_.beeper = beeper_;
    state_.key_high = key_high_;
    state_.key_low = key_low_;
    state_.clicks_taken = clicks_taken_;
}

PanelState PanelModel::state() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_;
}

}  // namespace panel
