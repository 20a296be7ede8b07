// The unit a protocol fuzz target feeds: the Australian fixture, a fixed clock, booted
// into its main loop once per process.
#pragma once

#include <memory>

#include "options.h"
#include "sim_clock.h"
#include "simulator.h"

inline host::Simulator& booted_unit() {
    static std::unique_ptr<host::Simulator> sim = [] {
        host::Options o;
        o.headless = true;
        o.state_file = ZRK_FIXTURES_DIR "/aust.bin";
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        auto s = std::make_unique<host::Simulator>(o);
        s->start();
        s->engine().run_until(13 * sim::kSecond);
        return s;
    }();
    return *sim;
}
