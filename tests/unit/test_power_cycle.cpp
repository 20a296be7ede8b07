// A power cycle's RAM: the firmware's variables back to their power-up values, the
// battery-backed memory kept.
#include <gtest/gtest.h>

#include <cstring>

#include "delivery.h"
#include "main.h"
#include "metering.h"
#include "power_cycle.h"
#include "runner.h"
#include "simulator.h"

TEST(PowerCycle, RamReturnsToItsPowerUpValuesAndTheBatteryBackedMemoryStays) {
    ASSERT_TRUE(host::firmware_ram_known());
    // Initialised, zero-initialised and battery-backed variables, all changed.
    ASSERT_EQ(flow_start_over, 1);
    ASSERT_EQ(MTR_Tankscope_mode, 'E');
    flow_start_over = 0;
    MTR_Tankscope_mode = 'T';
    main_loop_passes = 1234;
    restart_request = 7;
    std::memcpy(qtotal_nv, "000123450", 10);
    host::firmware_ram_power_up();
    EXPECT_EQ(flow_start_over, 1);
    EXPECT_EQ(MTR_Tankscope_mode, 'E');
    EXPECT_EQ(main_loop_passes, 0u);
    EXPECT_EQ(restart_request, 0);
    EXPECT_EQ(std::string(qtotal_nv, 9), "000123450");
    std::memset(qtotal_nv, 0, sizeof qtotal_nv);
}

// The window's power switch with SHIFT held keeps RESET down through the start, as a click
// with SHIFT held: the SETUP menu opens, and RESET comes up when SHIFT goes. The runner's
// keys stay down until released.
TEST(PowerCycle, KeysHeldThroughTheStartOpenTheSetupMenu) {
    for (bool until_released : {false, true}) {
        SCOPED_TRACE(until_released ? "runner" : "window");
        host::Options options;
        options.headless = true;
        options.state_file = "/nonexistent/zrk_power_cycle.bin";
        host::Simulator sim(options);
        host::Runner runner(sim, stdout);
        sim.start();
        runner.advance(3 * sim::kSecond);
        sim.panel().mailbox().shift.store(true);
        sim.power_cycle({panel::Key::Reset}, until_released);
        bool menu = false;
        for (int i = 0; i < 100 && !menu; ++i) {
            runner.advance(100 * sim::kMillisecond);
            menu = runner.screen_lines()[0].rfind("SETUP?", 0) == 0;
        }
        EXPECT_TRUE(menu) << runner.screen_lines()[0];
        sim.panel().mailbox().shift.store(false);
        runner.advance(300 * sim::kMillisecond);
        EXPECT_EQ(sim.panel().key_checked(panel::Key::Reset), until_released);
        sim.panel().release_all();
        runner.shutdown();
    }
}
