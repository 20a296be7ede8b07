// One simulated instrument: engine, panel model, power-on state and start.
#include "simulator.h"

#include <cerrno>
#include <cstdio>

#include "peers/hose.h"
#include "sensors/sensor_bus.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "file_menu.h"
#include "persist.h"
#include "power_cycle.h"
#include "recorder.h"
#include "trace_vcd.h"
#include "keypad_dip.h"
#include "registers.h"
#include "tankscope.h"
#include "state_file.h"

namespace host {

namespace {

// The firmware has run in this process: its RAM is no longer as at power-up.
bool g_a_unit_started = false;

// The truck's radars were installed with the probe set-up the unit holds; a length the
// start-up checks would reset leaves the radar at its factory length.
void install_radars() {
    for (int i = 0; i < 6; ++i) {
        if (probe_length[i] >= 500.0f && probe_length[i] <= 2999.9f) sensors::install_radar_probe(i + 1, probe_empty_mark(i));
    }
}

// Every peer the unit is wired to, set apart by three blanks ("COM1: /dev/pts/3   COM2:
// CAL rig into compartment 1   hose to 127.0.0.1:5000").
std::string attached_text(const Options& options) {
    std::string text;
    auto add = [&text](const std::string& t) { text += (text.empty() ? "" : "   ") + t; };
    for (int port = 1; port <= 2; ++port) {
        std::string where = serial::peer_text(port);
        if (!where.empty()) add("COM" + std::to_string(port) + ": " + where);
    }
    // The rig jumper and the hose are part of what the unit is wired to.
    if (options.cal_rig) add("CAL RIG");
    if (options.hose.out_port != 0) add("hose to 127.0.0.1:" + std::to_string(options.hose.out_port));
    if (options.hose.in_port != 0) {
        add("hose from 127.0.0.1:" + std::to_string(options.hose.in_port) + " into " +
            std::to_string(options.hose.compartment));
    }
    return text;
}

}  // namespace

Simulator::Simulator(const Options& options) {
    // Outside programs on a port live in wall-clock time.
    bool realtime = options.realtime || serial::needs_realtime(options.serial.com[0]) ||
                    serial::needs_realtime(options.serial.com[1]);
    mode_ = realtime ? sim::ClockMode::RealTime : sim::ClockMode::Virtual;
    firmware_ram_take_image();
    // A unit started after another one in the same process starts with fresh RAM too. (The
    // first one finds it so: clearing the 32 MiB of the register block and the firmware's
    // RAM costs more than the start of a headless run.)
    if (g_a_unit_started) firmware_ram_power_up();
    engine_ = std::make_unique<sim::Engine>(mode_);
    set_board_jumpers(options.cal_rig ? JUMPER_CAL_RIG : 0);
    power_on_reset();
    sensors::set_mode(options.sensors);
    // A new truck: its radars as they left the factory.
    sensors::reset_radar_addresses();
    std::string serial_error;
    if (!serial::configure(options.serial, stdout, serial_error)) {
        std::fprintf(stderr, "zrksim: %s\n", serial_error.c_str());
        ok_ = false;
    }
    std::string hose_error;
    if (!hose::configure(options.hose, hose_error)) {
        std::fprintf(stderr, "zrksim: %s\n", hose_error.c_str());
        ok_ = false;
    }
    sim_clock_set_start(options.clock_start ? *options.clock_start : pc_local_seconds());
    panel_ = std::make_unique<panel::PanelModel>(hardware_);
    panel_->set_attached(attached_text(options));
    // The battery-backed memory is loaded before any firmware code runs. A missing file
    // is a new unit (everything zero); any other failure is reported.
    state_path_ = options.state_file.empty() ? panel::DataFilename() : options.state_file;
    panel::StateFileResult r = panel::load_all(state_path_);
    if (!r.ok && r.error_number != ENOENT) {
        std::fprintf(stderr, "zrksim: cannot load the state file %s\n", r.error.c_str());
    }
    install_radars();
    sim_memory_mark_saved();
    std::string trace_error;
    if (!options.trace.empty() && !trace::open(options.trace, trace_error)) {
        std::fprintf(stderr, "zrksim: %s\n", trace_error.c_str());
        ok_ = false;
    }
    if (options.persist) persist::start(state_path_);
}

Simulator::~Simulator() {
    persist::finish();  // the last state first, whatever ends the run
    std::string trace_error;
    if (trace::on() && !trace::close(trace_error)) std::fprintf(stderr, "zrksim: %s\n", trace_error.c_str());
    Globals::myForm = nullptr;
    sensors::set_environment(nullptr);
    serial::shutdown();
    hose::shutdown();
    engine_.reset();
}

void Simulator::start() {
    g_a_unit_started = true;
    host::start(*panel_);
    started_ = true;
}

void Simulator::window_power_cycle(bool keep_held_keys, std::uint32_t also_held) {
    if (!started_) return;
    std::vector<panel::Key> held;
    for (int k = 0; k < panel::kKeyCount; ++k) {
        const bool down = keep_held_keys && panel_->key_checked(static_cast<panel::Key>(k));
        if (down || (also_held & (1u << k)) != 0) held.push_back(static_cast<panel::Key>(k));
    }
    power_cycle(held, false);
}

void Simulator::power_cycle(const std::vector<panel::Key>& held, bool until_released) {
    if (recorder::on()) recorder::power_cycle(held);
    if (trace::on()) trace::power_cycle();
    // The calendar clock runs on its battery.
    sim_clock_set_start(sim_clock_start() + static_cast<std::int64_t>(engine_->now() / sim::kSecond));
    // Power goes: every context of the instrument stops where it is.
    Globals::myForm = nullptr;
    engine_.reset();
    firmware_ram_power_up();
    engine_ = std::make_unique<sim::Engine>(mode_);
    power_on_reset();
    reg8_write(__RTCBAR, RTC_RAM_DATA, '2');  // the board serial number, as after a load
    panel_->display().power_up();
    panel_->release_all();
    for (panel::Key k : held) until_released ? panel_->hold(k) : panel_->press(k);
    if (started_) host::start(*panel_);
}

}  // namespace host
