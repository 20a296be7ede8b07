// The start-up SETUP menu and the start from a state file, on a whole simulated
// instrument: what each path leaves in the battery-backed memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "communication.h"
#include "delivery.h"
#include "host.h"
#include "main.h"
#include "metering.h"
#include "runner.h"
#include "script.h"
#include "simulator.h"
#include "state_file.h"
#include "tankscope.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

void zero_all_records() {
    for (const panel::NvRecord& r : panel::nv_records()) std::memset(r.data, 0, r.size);
}

Bytes record_bytes(std::size_t first, std::size_t last) {
    Bytes out;
    const auto& records = panel::nv_records();
    for (std::size_t i = first; i <= last; ++i) {
        const auto* p = static_cast<const unsigned char*>(records[i].data);
        out.insert(out.end(), p, p + records[i].size);
    }
    return out;
}

std::string text(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

// A unit with the UK setup and a calibrated dipping system, both valid.
void prepare_calibrated_unit() {
    zero_all_records();
    regional_setup(SETUP_UK);
    mtr_nv_check_all();
    dip_nv_check_all();
    cNumber_compart = '2';  // the host's sensor-bus stand-in always reports two compartments
    probe_length[0] = 1234.5f;
    meas_true_level[0][5][0] = 100.0f;
    meas_true_level[0][5][1] = 200.0f;
    meas_true_level_ptr[0] = 6;
    std::memcpy(co_name_dip, "ACME TRANSPORT ", 15);
    dip_nv_check_all();
    compart_num = '1';  // as every validation leaves it
    ASSERT_EQ(data_err_dip, 0);
    data_err = 0;
}

struct InstrumentTest : ::testing::Test {
    fs::path file;
    void SetUp() override {
        file = fs::temp_directory_path() / ("zrk_menu_" + std::to_string(getpid()) + ".bin");
    }
    void TearDown() override {
        fs::remove(file);
        zero_all_records();
    }

    // Saves the memory, forgets it, and powers up a simulator from the file running `script`.
    void power_up_from_file(const char* script) {
        ASSERT_TRUE(panel::save_all(file.string()).ok);
        zero_all_records();
        host::Options options;
        options.headless = true;
        options.state_file = file.string();
        host::Simulator sim(options);
        ASSERT_TRUE(sim.ok());
        host::Runner runner(sim.engine(), sim.panel(), stdout);
        sim.start();
        std::optional<host::ParseError> error;
        std::vector<host::Command> commands = host::parse_script(script, error);
        ASSERT_FALSE(error) << error->message;
        for (const host::Command& c : commands) {
            host::Outcome r = runner.execute(c);
            ASSERT_EQ(r.kind, host::Outcome::Ok) << c.source << ": " << r.message;
        }
        beeps = host::beep_count();
        runner.shutdown();
    }
    std::uint64_t beeps = 0;
};

constexpr char kOpenMenu[] =
    "hold RESET\n"
    "until 1 ~ \"SETUP?\" within 10s\n"
    "release\n"
    "wait 400ms\n";

TEST_F(InstrumentTest, CalOnTheFirstScreenChangesNothing) {
    prepare_calibrated_unit();
    const Bytes dipping = record_bytes(0, 75);
    const Bytes products = record_bytes(184, 184);
    power_up_from_file((std::string(kOpenMenu) +
                        "press CAL\n"
                        "until 1 ~ \"NO            \" within 1s\n"
                        "wait 10s\n")
                           .c_str());
    EXPECT_EQ(record_bytes(0, 75), dipping);
    EXPECT_EQ(record_bytes(184, 184), products);
    EXPECT_EQ(text(co_name, 9), std::string("UK      \0", 9));
    EXPECT_EQ(pulseout_speed, '3');
    EXPECT_EQ(data_err_mtr_store, 0);
    EXPECT_EQ(beeps, 1u);  // the CAL key only
}

TEST_F(InstrumentTest, TheResetChoiceClearsTheDippingStoreOnly) {
    prepare_calibrated_unit();
    power_up_from_file((std::string(kOpenMenu) +
                        "press UP\nwait 400ms\npress UP\nwait 400ms\npress UP\nwait 400ms\n"
                        "press UP\nwait 400ms\npress UP\nwait 400ms\npress UP\nwait 400ms\n"
                        "expect 1 \"SETUP? *RESET*\"\n"
                        "press CAL\n"
                        "until 4 ~ \"DATA HAS BEEN CLEARED\" within 3s\n"
                        "wait 25s\n")
                           .c_str());
    // The same power-up's validation then finds the cleared store and repairs it: the
    // calibration points are gone and every setting holds its default.
    EXPECT_EQ(data_err_dip_store, 1);
    EXPECT_EQ(probe_length[0], 1600.0f);
    EXPECT_EQ(meas_true_level_ptr[0], 0);
    EXPECT_EQ(meas_true_level[0][5][0], 1732.0f);
    EXPECT_EQ(meas_true_level[0][5][1], 0.0f);
    EXPECT_EQ(text(co_name_dip, 15), "VORLAN INTER PL");
    // The delivery number it shares with the meter has its zero text: the meter finds nothing.
    EXPECT_EQ(text(deliv_num_dip, 7), std::string("000000\0", 7));
    EXPECT_EQ(data_err_mtr_store, 0);
    EXPECT_EQ(text(co_name, 9), std::string("UK      \0", 9));
    EXPECT_EQ(text(K01K12_table[8], 22), "S015.00000.745LRP     ");
}

TEST_F(InstrumentTest, ARestartFromTheSavedUkSetupHasItInForce) {
    zero_all_records();
    regional_setup(SETUP_UK);
    dip_nv_check_all();  // a unit whose dipping store has been repaired once
    power_up_from_file("until 1 ~ \"MTR\" within 10s\nwait 8s\n");
    EXPECT_EQ(data_err_mtr_store, 0);
    EXPECT_EQ(beeps, 0u);
    EXPECT_EQ(text(co_name, 9), std::string("UK      \0", 9));
    EXPECT_EQ(pulseout_speed, '3');
    EXPECT_EQ(com1_ack, 'Y');
    EXPECT_EQ(com_ports_ack, 'Y');
    EXPECT_EQ(text(flow_rate_max, 5), "10000");
    EXPECT_EQ(flow_max_limit, 10000u);
    EXPECT_EQ(text(K01K12_table[0], 22), "S015.00000.840DERV    ");
    EXPECT_EQ(text(pwr_int, 4), std::string("001\0", 4));
    EXPECT_EQ(opermode, OPERMODE_STANDBY);
    EXPECT_EQ(disable_relays, 0);
}

}  // namespace
