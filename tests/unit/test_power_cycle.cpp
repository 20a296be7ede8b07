// A power cycle's RAM: the firmware's variables back to their power-up values, the
// battery-backed memory kept.
#include <gtest/gtest.h>

#include <cstring>

#include "delivery.h"
#include "main.h"
#include "metering.h"
#include "power_cycle.h"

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
