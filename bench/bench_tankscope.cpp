// Benchmark part: the virtual-time speed of TANKSCOPE standby, with its sensors answering
// on the sensor bus, next to MTR standby of the same unit in the same process.
#include <chrono>
#include <cstdio>

#include "communication_dip.h"
#include "host.h"
#include "main.h"
#include "options.h"
#include "panel_model.h"
#include "sensors/sensor_bus.h"
#include "sim_clock.h"
#include "simulator.h"
#include "tankscope.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall seconds for `seconds` of simulated time.
double run_for(host::Simulator& s, double seconds) {
    auto t0 = Clock::now();
    s.engine().run_until(s.engine().now() + static_cast<sim::SimTime>(seconds * 1e9));
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int bench_tankscope(int compartments, bool sealed_parcels) {
    host::Options o;
    o.headless = true;
    o.clock_start = host::parse_clock("2026-12-18T12:00:00");
    o.state_file = ZRK_FIXTURES_DIR "/aust.bin";
    host::Simulator s(o);
    cNumber_compart = static_cast<char>('0' + compartments);  // before the start-up checks
    // With sealed parcels on, standby polls every compartment in turn, not only the one shown.
    sealed_parcel_enbl = sealed_parcels ? 'Y' : 'N';
    s.start();
    while (main_loop_passes == 0) s.engine().run_until(s.engine().now() + 10 * sim::kMillisecond);
    run_for(s, 5.0);
    const double seconds = 60.0;
    const double mtr_wall = run_for(s, seconds);

    s.panel().press(panel::Key::Home);
    s.panel().press(panel::Key::Ok);
    // Entry: display test, radar scan and damping, the start-up readings of each compartment.
    for (int k = 0; k < 600 && (MTR_Tankscope_mode != 'D' || opermode != OPERMODE_STANDBY || compart_num == 0); ++k) {
        run_for(s, 0.1);
    }
    run_for(s, 30.0);
    if (MTR_Tankscope_mode != 'D' || number_channels_enabled != compartments) {
        std::printf("TANKSCOPE standby, %d compartments: did not start (mode %c, %d compartments found)\n",
                    compartments, MTR_Tankscope_mode, number_channels_enabled);
        return 1;
    }
    host::sensors::clear_logs();
    const double dip_wall = run_for(s, seconds);
    const std::size_t bus_bytes = host::sensors::sent_log().size() + host::sensors::received_log().size();
    std::printf("%.0f s of TANKSCOPE standby, %d compartments on the sensor bus%s, virtual time: %.1f ms wall = %.0f x "
                "real time; MTR standby of the same unit %.1f ms = %.0f x; TANKSCOPE at %.0f %% of MTR (target >= 70 %%)\n"
                "  bytes on the sensor bus in that time: %zu, both ways\n",
                seconds, compartments, sealed_parcels ? " (sealed parcels: all polled in turn)" : "", dip_wall * 1e3, seconds / dip_wall, mtr_wall * 1e3, seconds / mtr_wall,
                100.0 * mtr_wall / dip_wall, bus_bytes);
    return 0;
}
