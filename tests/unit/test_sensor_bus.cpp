// The sensor bus end to end in simulated time: the firmware's requests go out on UART0 at
// 1200 baud, the sensor models answer after their turnaround, the receive side frames
// the replies; silent and garbling sensors end in the time-outs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "communication_dip.h"
#include "host.h"
#include "keypad.h"
#include "keypad_dip.h"
#include "lcd.h"
#include "main.h"
#include "rtos.h"
#include "runner.h"
#include "sensors/sensor_bus.h"
#include "simulator.h"
#include "tankscope.h"

namespace {

using panel::Sensor;
using panel::SensorFault;

// Runs `body` in the firmware's main task of a new unit set for `compartments`, in
// TANKSCOPE mode with the bus set up, and lets simulated time run until it is done.
struct BusRun {
    std::function<void(panel::PanelModel&)> body;
    bool done = false;
};
BusRun* g_run = nullptr;
panel::PanelModel* g_panel = nullptr;

void run_on_bus(char compartments, sim::SimTime limit, std::function<void(panel::PanelModel&)> body) {
    host::Options o;
    o.headless = true;
    o.state_file = "/nonexistent/sensor_bus_test.bin";
    host::Simulator sim(o);
    BusRun run{std::move(body)};
    g_run = &run;
    g_panel = &sim.panel();
    host::set_main_task_override([compartments] {
        MTR_Tankscope_mode = 'D';
        cNumber_compart = compartments;
        vTaskDelay(200);  // the panel's first tick reads the count
        sensor_bus_init();
        g_run->body(*g_panel);
        g_run->done = true;
        vPortHaltTask();
    });
    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    for (sim::SimTime t = 0; t < limit && !run.done; t += sim::kSecond) runner.advance(sim::kSecond);
    host::set_main_task_override(nullptr);
    EXPECT_TRUE(run.done) << "the firmware's part did not finish";
    g_run = nullptr;
    g_panel = nullptr;
}

// Waits for the panel's next tick, so that the sensors measure a level just set.
void next_panel_tick() { vTaskDelay(110); }

TEST(SensorBus, ScanFindsTheRadarsAndTheReadCycleConvertsTheirCounts) {
    run_on_bus('3', 120 * sim::kSecond, [](panel::PanelModel& p) {
        p.set_sensor_fault(1, Sensor::Radar, SensorFault::Silent);  // compartment 2 has no radar
        damping_setup();
        EXPECT_EQ(number_channels_enabled, 2);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(channels_enabled)), "13");
        EXPECT_EQ(skip_channel_reg[1], 1);
        EXPECT_DOUBLE_EQ(level_substitute[0], 1600.0);  // 160.0 cm
        EXPECT_EQ(damping_pending[0], 0);                // the radar echoed 3.0 s
        EXPECT_EQ(damping_pending[1], 1);                // the silent one did not
        read_level(3, 2);
        EXPECT_FLOAT_EQ(conv_factor_fltp[2], 1644.0f);
        EXPECT_FLOAT_EQ(scale_offset_fltp[2], 11.0f);
        // A factory radar reads its 171.3 cm probe at an empty compartment: 16962 counts.
        p.set_level(2, 16962 - 8192);  // 8192 counts to the surface
        next_panel_tick();
        read_compartment('3', 1);
        EXPECT_EQ(radar_fail_count[2], 0);
        EXPECT_FLOAT_EQ(level_counts[2], 8192.0f);
        EXPECT_FLOAT_EQ(level_raw[2], 1644.0f * 8192 / 16384 + 11.0f);
        // The radar's 24 deg C is the first of five samples.
        EXPECT_DOUBLE_EQ(radar_temp_avg[2], 24.0 / 5);
        EXPECT_STREQ(radar_temp_text[2], "+04.8");
        // A radar found by its polling address (command 0 in a short frame) tells its device ID.
        compart_num = '1';
        radar_poll_address(3);
        wait_ticks(40);
        EXPECT_EQ(display_radar_enbl[0], 1);
        EXPECT_EQ(rx0_buffer[20], 0x00);
        EXPECT_EQ(rx0_buffer[22], 3);
        radar_poll_address(9);  // nobody there
        wait_ticks(40);
        EXPECT_EQ(display_radar_enbl[0], 0);
        // A factor outside 1542..1742 converts counts / 2048.
        conv_factor_fltp[2] = 1500.0f;
        read_compartment('3', 0);
        EXPECT_FLOAT_EQ(level_raw[2], 1500.0f * 8192 / 2048 + 11.0f);
    });
}

TEST(SensorBus, SilentAndGarblingRadarsTimeOutAndRecover) {
    for (SensorFault fault : {SensorFault::Silent, SensorFault::BadChecksum}) {
        SCOPED_TRACE(panel::sensor_fault_name(fault));
        run_on_bus('2', 120 * sim::kSecond, [fault](panel::PanelModel& p) {
            conv_factor_fltp[1] = 1644.0f;
            level_raw[1] = 123.0f;
            p.set_sensor_fault(1, Sensor::Radar, fault);
            compart_num = '2';
            read_compartment('2', 1);
            EXPECT_EQ(radar_fail_count[1], 5);  // counted per time-out, never above 5
            EXPECT_EQ(temp_fail_count[1], 5);
            EXPECT_EQ(display_radar_enbl[1], 0);
            EXPECT_FLOAT_EQ(level_raw[1], 123.0f);  // the last good level stays
            EXPECT_FLOAT_EQ(level_counts[1], 0.0f);
            p.set_sensor_fault(1, Sensor::Radar, SensorFault::Answers);
            read_compartment('2', 1);
            EXPECT_EQ(radar_fail_count[1], 0);
            EXPECT_EQ(temp_fail_count[1], 0);
            // Compartment 1 on the same bus was never disturbed.
            EXPECT_EQ(radar_fail_count[0], 0);
        });
    }
}

TEST(SensorBus, ACommandWithoutADataFormSendsNothingAndTimesOut) {
    run_on_bus('1', 30 * sim::kSecond, [](panel::PanelModel&) {
        compart_num = '1';
        host::sensors::clear_logs();
        radar_command(1, 197, 0.0f);
        EXPECT_TRUE(host::sensors::sent_log().empty());
        EXPECT_EQ(radar_reply_pending, 1);
        for (int k = 0; k < 40; ++k) wait_ticks(4);
        EXPECT_EQ(radar_reply_pending, 0);
        EXPECT_EQ(radar_fail_count[0], 1);
        // A one-byte and a two-byte command carry their value; a float its memory bytes.
        host::sensors::clear_logs();
        radar_command(1, 6, 1.0f);
        wait_ticks(25);
        radar_command(1, 53, 48.0f);
        wait_ticks(25);
        const auto& sent = host::sensors::sent_log();
        ASSERT_EQ(sent.size(), 15u + 16u);
        EXPECT_EQ(sent[11], 6);
        EXPECT_EQ(sent[12], 1);
        EXPECT_EQ(sent[13], 1);
        EXPECT_EQ(sent[15 + 12], 2);
        EXPECT_EQ(sent[15 + 13], 0x00);
        EXPECT_EQ(sent[15 + 14], 0x30);
        EXPECT_EQ(rx0_buffer[15], 0x00);  // echoed
        EXPECT_EQ(rx0_buffer[16], 0x30);
    });
}

TEST(SensorBus, WetlegFootvalveAndProductTemperaturePolls) {
    run_on_bus('2', 120 * sim::kSecond, [](panel::PanelModel& p) {
        wetleg_request(1);
        EXPECT_EQ(wetleg_status[0], 'W');
        EXPECT_EQ(wetleg_no_reply[0], 0);
        p.set_level(0, 0);
        next_panel_tick();
        wetleg_request(1);
        EXPECT_EQ(wetleg_status[0], 'D');
        for (SensorFault fault : {SensorFault::Silent, SensorFault::BadChecksum}) {
            p.set_sensor_fault(0, Sensor::Wetleg, fault);
            wetleg_request(1);
            EXPECT_EQ(wetleg_status[0], '?');
            EXPECT_EQ(wetleg_no_reply[0], 1);
        }
        EXPECT_EQ(footvalve_request(), 2);  // open, ground monitor on
        p.set_footvalves_open(false);
        EXPECT_EQ(footvalve_request(), 0);

        temp_conversion_enbl = 'Y';
        product_temp_restart[1] = 1;
        temp_offset_fltp[1] = 0.5f;
        read_product_temp(2);
        EXPECT_NEAR(product_temp[1], 24.5f, 1e-3);
        EXPECT_STREQ(product_temp_text[1], "+24.55");
        EXPECT_STREQ(product_temp_avg_text[1], "+24.55");
        EXPECT_EQ(temp_fail_count[1], 0);  // an answered poll is not a time-out
        product_temp_restart[1] = 0;
        temp_offset_fltp[1] = -0.5f;
        read_product_temp(2);
        EXPECT_NEAR(product_temp_avg[1], 24.0f, 1e-3);  // (24.5 + 23.5) / 2
        p.set_sensor_fault(1, Sensor::Temperature, SensorFault::Silent);
        read_product_temp(2);
        EXPECT_STREQ(product_temp_text[1], "******");
        EXPECT_STREQ(product_temp_avg_text[1], "??????");
        temp_conversion_enbl = 'N';
        p.set_sensor_fault(1, Sensor::Temperature, SensorFault::Answers);
        read_product_temp(2);
        EXPECT_STREQ(product_temp_text[1], "******");
    });
}

// The set-ID broadcast reaches every temperature and wetleg sensor plugged in, whatever
// its kind or ID, and none that is unplugged; an ID beyond the sensors' sixteen is refused
// (a wetleg sensor at 0x30 + 16 would answer as the footvalve module).
TEST(SensorBus, TheSetIdBroadcastReachesEveryPluggedInTemperatureAndWetlegSensor) {
    host::sensors::reset_temperature_sensor_ids();
    host::sensors::reset_wetleg_sensor_ids();
    run_on_bus('2', 120 * sim::kSecond, [](panel::PanelModel& p) {
        auto temp_answers = [](std::uint8_t id) {
            temp_sensor_request(id, 0);
            return rx_temp1_error == 0;
        };
        auto wetleg_answers = [](std::uint8_t id) {
            wetleg_request(id);
            return wetleg_no_reply[id - 1] == 0;
        };
        p.set_sensor_fault(1, Sensor::Temperature, SensorFault::Silent);
        p.set_sensor_fault(1, Sensor::Wetleg, SensorFault::Silent);
        sensor_id_choice = '5';
        set_temp_sensor_id();
        EXPECT_EQ(std::string(vram1, 5), "saved");
        p.set_sensor_fault(1, Sensor::Temperature, SensorFault::Answers);
        p.set_sensor_fault(1, Sensor::Wetleg, SensorFault::Answers);
        EXPECT_TRUE(temp_answers(5));
        EXPECT_TRUE(wetleg_answers(5));  // the same frame for both kinds
        EXPECT_FALSE(temp_answers(1));
        EXPECT_FALSE(wetleg_answers(1));
        EXPECT_TRUE(temp_answers(2));    // unplugged, it kept its ID
        EXPECT_TRUE(wetleg_answers(2));
        sensor_id_choice = '0' + 16;
        set_wetleg_sensor_id();
        EXPECT_EQ(std::string(vram1, 5), "ERROR");
        EXPECT_TRUE(temp_answers(5));
        EXPECT_TRUE(wetleg_answers(5));
        EXPECT_TRUE(wetleg_answers(2));
    });
    host::sensors::reset_temperature_sensor_ids();
    host::sensors::reset_wetleg_sensor_ids();
}

TEST(SensorBus, ThePollingPassTakesTheCompartmentsInTurnWithSealedParcels) {
    run_on_bus('2', 120 * sim::kSecond, [](panel::PanelModel&) {
        damping_setup();
        sealed_parcel_enbl = 'Y';
        poll_index = 0;
        temp_phase = 1;
        std::string order;
        for (int k = 0; k < 3; ++k) {
            sensor_poll_pass('1', 0);
            order += static_cast<char>(compart_num);
        }
        EXPECT_EQ(order, "121");
        EXPECT_EQ(temp_phase, 1);  // phases 1, 2, 3 and back
        sealed_parcel_enbl = 'N';
        R5_port = '0';
        sensor_poll_pass('2', 0);
        EXPECT_EQ(compart_num, '2');
    });
}

}  // namespace
