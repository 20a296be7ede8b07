// One simulated instrument: engine, panel model, power-on state and start.
#include "simulator.h"

#include <cerrno>
#include <cstdio>

#include "peers/hose.h"
#include "sensors/sensor_bus.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "file_menu.h"
#include "power_cycle.h"
#include "recorder.h"
#include "trace_vcd.h"
#include "registers.h"
#include "state_file.h"

namespace host {

Simulator::Simulator(const Options& options) {
    // Outside programs on a port live in wall-clock time.
    bool realtime = options.realtime || serial::needs_realtime(options.serial.com[0]) ||
                    serial::needs_realtime(options.serial.com[1]);
    mode_ = realtime ? sim::ClockMode::RealTime : sim::ClockMode::Virtual;
    firmware_ram_take_image();
    // A unit started after another one in the same process starts with fresh RAM too.
    firmware_ram_power_up();
    engine_ = std::make_unique<sim::Engine>(mode_);
    set_board_jumpers(options.cal_rig ? JUMPER_CAL_RIG : 0);
    power_on_reset();
    sensors::set_mode(options.sensors);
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
    // The battery-backed memory is loaded before any firmware code runs. A missing file
    // is a new unit (everything zero); any other failure is reported.
    state_path_ = options.state_file.empty() ? panel::DataFilename() : options.state_file;
    panel::StateFileResult r = panel::load_all(state_path_);
    if (!r.ok && r.error_number != ENOENT) {
        std::fprintf(stderr, "zrksim: cannot load the state file %s\n", r.error.c_str());
    }
    sim_memory_mark_saved();
    std::string trace_error;
    if (!options.trace.empty() && !trace::open(options.trace, trace_error)) {
        std::fprintf(stderr, "zrksim: %s\n", trace_error.c_str());
        ok_ = false;
    }
}

Simulator::~Simulator() {
    std::string trace_error;
    if (trace::on() && !trace::close(trace_error)) std::fprintf(stderr, "zrksim: %s\n", trace_error.c_str());
    Globals::myForm = nullptr;
    sensors::set_environment(nullptr);
    serial::shutdown();
    hose::shutdown();
    engine_.reset();
}

void Simulator::start() {
    host::start(*panel_);
    started_ = true;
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
