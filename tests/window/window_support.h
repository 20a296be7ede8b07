// Helpers of the window tests: a fake instrument for the panel model, a link that the test
// drives on its own thread, and a watcher that closes message boxes and keeps their texts.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

#include "file_menu.h"
#include "nv_settings.h"
#include "panel_model.h"

namespace wt {

struct FakeHardware : panel::Hardware {
    bool keys = true;
    bool mtr = true;
    int relays[4] = {1, 1, 1, 1};  // 0 = energised
    std::uint32_t pulses = 0;
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    bool beeper = false;

    int compartments = panel::kCompartmentsDefault;

    int compartment_count() override { return compartments; }
    bool key_enabled() override { return keys; }
    bool beeper_on() override { return beeper; }
    bool mtr_mode() override { return mtr; }
    int raw_relay_state(int relay) override { return relays[relay]; }
    std::uint32_t pulse_sim_count() override { return pulses; }
    void set_pulse_sim_count(std::uint32_t n) override { pulses = n; }
    void set_key_bytes(std::uint8_t h, std::uint8_t l) override {
        high = h;
        low = l;
        if ((port_history.empty() ? 0 : port_history.back()) != (h << 8 | l)) port_history.push_back(h << 8 | l);
    }
    // Every change of the key port (high << 8 | low) from all keys up, in order.
    std::vector<int> port_history;
};

// The window's link without a simulation thread: the test ticks and drains the model on
// the window's thread, and the File menu runs its rules right away.
struct DirectLink : panel::PanelLink {
    explicit DirectLink(panel::PanelModel& m) : m_(m) {}
    panel::PanelModel& model() override { return m_; }
    void window_shown() override {
        ++shown;
        if (on_shown) on_shown();
    }
    void save(const std::string& path, std::function<void(panel::MenuFileResult)> done) override {
        done(host::menu_save(path));
    }
    void load(const std::string& path, std::function<void(panel::MenuFileResult)> done) override {
        ++loads;
        done(host::menu_load(m_.display(), path));
    }
    void quit() override { ++quits; }
    void power_cycle(bool keep_held_keys, std::uint32_t also_held) override {
        power_cycles.push_back(keep_held_keys);
        power_cycle_keys.push_back(also_held);
    }
    std::vector<std::string> read_settings(const std::vector<std::string>& names) override {
        return host::read_nv_settings(names);
    }
    void apply_settings(const std::vector<std::pair<std::string, std::string>>& values,
                        std::function<void(std::string)> done) override {
        done(host::apply_nv_settings(values));
    }
    std::string state_path() const override { return state; }
    bool memory_changed() override { return changed; }

    int shown = 0;
    int quits = 0;
    int loads = 0;
    std::function<void()> on_shown;
    std::vector<bool> power_cycles;  // keep_held_keys of each
    std::vector<std::uint32_t> power_cycle_keys;  // and the armed keys sent with it
    std::string state;
    bool changed = false;

private:
    panel::PanelModel& m_;
};

// The widget of that objectName under root; the test stops when there is none.
template <class T>
T* child(QObject* root, const char* name) {
    T* w = root->findChild<T*>(name);
    if (w == nullptr) qFatal("no widget %s", name);
    return w;
}

// Closes every message box that opens while it lives and remembers caption and text.
class BoxWatcher {
public:
    struct Box {
        QString caption;
        QString text;
    };
    BoxWatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            boxes.push_back({box->windowTitle(), box->text()});
            if (before_close) before_close();
            box->done(QMessageBox::Ok);
        });
        timer_.start(10);
    }
    std::vector<Box> boxes;
    std::function<void()> before_close;

private:
    QTimer timer_;
};

}  // namespace wt
