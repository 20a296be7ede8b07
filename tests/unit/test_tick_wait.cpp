// The blocking tick wait of the dipping mode, and pages that wait on it: the remote
// load-product screens and the level/volume viewer's ten-step jump.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "delivery.h"
#include "host.h"
#include "keypad.h"
#include "keypad_dip.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "rtos.h"
#include "runner.h"
#include "simulator.h"
#include "tankscope.h"
#include "tankscope_standins.h"

namespace {

struct Measured {
    sim::SimTime short_wait = 0, long_wait = 0;
    bool done = false;
};
Measured g_measured;

// Runs body as the firmware's task "Main" of a fresh headless unit for `span` of simulated
// time (the I/O thread and the panel run as usual).
void run_as_main(std::function<void()> body, sim::SimTime span) {
    host::Options o;
    o.headless = true;
    o.state_file = "/nonexistent/state.bin";
    host::Simulator sim(o);
    host::set_main_task_override(std::move(body));
    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    runner.advance(span);
    host::set_main_task_override(nullptr);
}

}  // namespace

TEST(TickWait, ReturnsAtOnceBelowFourTicksAndServesOneSlowTickPerFour) {
    run_as_main([] {
        MTR_Tankscope_mode = 'D';
        auto& e = sim::Engine::current();
        vTaskDelay(100);  // the I/O thread runs
        sim::SimTime t0 = e.now();
        wait_ticks(3);
        g_measured.short_wait = e.now() - t0;
        // Start right after a slow tick so that the wait is a whole number of them.
        std::uint32_t pit0 = pit0_count;
        while (pit0_count == pit0 || pit0_count % 4 != 0) vTaskDelay(1);
        t0 = e.now();
        wait_ticks(50);
        g_measured.long_wait = e.now() - t0;
        g_measured.done = true;
        vPortHaltTask();
    }, 5 * sim::kSecond);
    ASSERT_TRUE(g_measured.done);
    EXPECT_EQ(g_measured.short_wait, 0u);
    // 50 / 4 = 12 slow ticks of 40 ms; each ends on the delay after the tick is served.
    EXPECT_GE(g_measured.long_wait, 11 * 40 * sim::kMillisecond);
    EXPECT_LE(g_measured.long_wait, 12 * 40 * sim::kMillisecond + 20 * sim::kMillisecond);
}

TEST(LoadProduct, ListShowsTheFittedCompartmentsAndTheChoiceSkipsUnnamedProducts) {
    host::power_on_reset();
    lcd_blank_all();
    const char* names[12] = {"DERV    ", "ULSD    ", "        ", "KERO    ", "        ", "        ",
                             "        ", "P98 UL  ", "        ", "        ", "        ", "        "};
    for (int i = 0; i < 12; ++i) std::memcpy(&K01K12_table[i][14], names[i], 8);
    cNumber_compart = '2';
    product_name_comp_mtr[0] = 3;
    product_name_comp_mtr[1] = 99;  // an index from a foreign file shows product 0
    load_product_enter();
    EXPECT_EQ(opermode, OPERMODE_LOAD);
    EXPECT_EQ(std::string(vram1), "LOAD PRODUCT  ");
    // Names from the slot's column + 3; the slots of compartments 3 to 6 are blanked.
    EXPECT_EQ(std::string(vram2), "*:-KERO                 ");
    EXPECT_EQ(std::string(vram3), "2: DERV                 ");
    EXPECT_EQ(std::string(vram4), "                        ");
    EXPECT_EQ(std::string(vram5), "< COMPRT >  - CHANGE +  ");
    // RESET: the next named product after KERO is P98 UL (the unnamed ones are skipped).
    load_product_keys(KEY_RESET);
    EXPECT_EQ(std::string(vram1), "COMPARTMENT#1:");
    // Product 7 is the second of the second window of six: its slot is line 3, column 0.
    EXPECT_EQ(vram3[0], '*');
    EXPECT_EQ(std::string(vram3).substr(1, 8), "P98 UL  ");
    load_product_keys(KEY_OK);
    EXPECT_EQ(product_name_comp_mtr[0], 7);
    EXPECT_EQ(std::string(vram2).substr(0, 11), "*:-P98 UL  ");
    load_product_keys(KEY_CAL);
    EXPECT_EQ(opermode, OPERMODE_STANDBY);
}

namespace {

struct TenSteps {
    std::uint16_t first = 0, second = 0;
    std::string line2_first, line2_second, line4_second;
    bool done = false;
};
TenSteps g_ten;

std::string dip_line_text(int n) { return std::string(dip_buffer(static_cast<std::uint8_t>(n)), 24); }

}  // namespace

// CAL+RESET on the level/volume viewer of a full table: ten rows on while that stays below
// the row count, else the last row ("last step"), each after its message's wait.
TEST(LevelTableViewer, TenStepsOnStopAtTheLastRowOfAFullTable) {
    run_as_main([] {
        MTR_Tankscope_mode = 'D';
        vTaskDelay(100);
        for (int r = 0; r < 200; ++r) {
            meas_true_level[0][r][0] = 2000.0f - 5.0f * static_cast<float>(r);
            meas_true_level[0][r][1] = 10.0f * static_cast<float>(r);
        }
        meas_true_level_ptr[0] = 199;
        opermode = OPERMODE_CONFIG;
        cNumber_compart = '1';
        compart_num = '1';
        units = 'L';
        menu_group = 3;
        menu_page = 5;
        table_step = 185;
        menu_draw();
        dip_menu_keys(KEY_CAL_RESET);
        g_ten.first = table_step;
        g_ten.line2_first = dip_line_text(2);
        dip_menu_keys(KEY_CAL_RESET);
        g_ten.second = table_step;
        g_ten.line2_second = dip_line_text(2);
        g_ten.line4_second = dip_line_text(4);
        g_ten.done = true;
        vPortHaltTask();
    }, 10 * sim::kSecond);
    ASSERT_TRUE(g_ten.done);
    EXPECT_EQ(g_ten.first, 195);
    EXPECT_EQ(g_ten.line2_first, "COMP: 1   STEP: 195     ");
    EXPECT_EQ(g_ten.second, 200);
    EXPECT_EQ(g_ten.line2_second, "COMP: 1   STEP: 200     ");
    EXPECT_EQ(g_ten.line4_second, "  VOLUME: 01990.0L      ");
}
