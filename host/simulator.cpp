// One simulated instrument: engine, panel model, power-on state and start.
#include "simulator.h"

#include <cerrno>
#include <cstdio>

#include "sensors/sensor_bus.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "state_file.h"

namespace host {

Simulator::Simulator(const Options& options) {
    // Outside programs on a port live in wall-clock time.
    bool realtime = options.realtime || serial::needs_realtime(options.serial.com[0]) ||
                    serial::needs_realtime(options.serial.com[1]);
    engine_ = std::make_unique<sim::Engine>(realtime ? sim::ClockMode::RealTime : sim::ClockMode::Virtual);
    power_on_reset();
    sensors::set_mode(options.sensors);
    std::string serial_error;
    if (!serial::configure(options.serial, stdout, serial_error)) {
        std::fprintf(stderr, "zrksim: %s\n", serial_error.c_str());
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
}

Simulator::~Simulator() {
    Globals::myForm = nullptr;
    sensors::set_environment(nullptr);
    serial::shutdown();
    engine_.reset();
}

void Simulator::start() { host::start(*panel_); }

}  // namespace host
