// The compartment tables and the level pipeline: look-ups, warning volumes, steadiness and
// damping, the fixed-width texts, the 15 degC factor, table sorting, and stored pointers
// that point outside their tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "communication_dip.h"
#include "lcd.h"
#include "main.h"
#include "metering_fixture.h"
#include "tankscope.h"

namespace {

void set_rows(int i, std::initializer_list<std::pair<float, float>> rows) {
    int k = 0;
    for (const auto& r : rows) {
        meas_true_level[i][k][0] = r.first;
        meas_true_level[i][k][1] = r.second;
        ++k;
    }
    meas_true_level_ptr[i] = static_cast<std::uint16_t>(k - 1);
}

struct TablesTest : ::testing::Test {
    void SetUp() override {
        std::memset(meas_true_level, 0, sizeof meas_true_level);
        std::memset(temp_drift_error_ext, 0, sizeof temp_drift_error_ext);
        std::memset(temp_drift_error_ptr, 0, sizeof temp_drift_error_ptr);
        // Empty at 1600 mm, 5000 L at 1100 mm, 15000 L at 100 mm.
        set_rows(0, {{1600.0f, 0.0f}, {1100.0f, 5000.0f}, {100.0f, 15000.0f}});
        opermode = OPERMODE_STANDBY;
        cNumber_compart = '1';
        compart_num = '1';
        temp_conversion_enbl = 'N';
        wetlegs_read_enbl = 'N';
        sealed_parcel_enbl = 'N';
        std::memset(sealing_flag, 0, sizeof sealing_flag);
        std::memset(stable_count, 0, sizeof stable_count);
        std::memset(level_history, 0, sizeof level_history);
        datum_offset[0] = 0.0f;
        probe_offsetLitres[0] = 0.0f;
        volume_adj[0] = 0.0;
        level_L2[0] = level_L3[0] = safe_fill_level[0] = 99999.0f;
        level_L4[0] = level_L5[0] = level_L6[0] = 1.0f;
        radar_temp_avg[0] = -99.9;
        rx_radar1_error = 0;
    }

    // One good reading of compartment 1 at `raw` mm with the radar's damping at 1 s.
    void reading(float raw) {
        damping_const[0] = 1.0f;
        level_raw[0] = raw;
        level_process(1);
    }
};

TEST_F(TablesTest, VolumeFollowsTheTableAndStopsAtItsEnds) {
    const struct {
        double level, volume;
    } cases[] = {
        {1600.0, 0.0}, {1700.0, 0.0},   // at and above the empty mark
        {1350.0, 2500.0}, {1100.0, 5000.0}, {600.0, 10000.0},
        {100.0, 15000.0}, {20.0, 15000.0},  // at and below the last row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(volume_at_level(1, c.level), c.volume, 1e-3);
    }
    meas_true_level_ptr[0] = 0;
    EXPECT_EQ(volume_at_level(1, 600.0), 0.0);  // only the empty mark
}

TEST_F(TablesTest, EqualNeighboursGiveNoDivisionByZero) {
    set_rows(0, {{1600.0f, 0.0f}, {1100.0f, 0.0f}, {100.0f, 9000.0f}});
    EXPECT_EQ(level_at_volume(1, 0.0), 1600.0);  // the first of the two rows
    EXPECT_NEAR(level_at_volume(1, 4500.0), 600.0, 1e-3);
    set_rows(0, {{1600.0f, 0.0f}, {1100.0f, 5000.0f}, {1100.0f, 6000.0f}});
    EXPECT_EQ(volume_at_level(1, 1100.0), 5000.0);  // found before the equal pair
}

// Pointers read from the battery-backed store are used only within their tables.
TEST_F(TablesTest, DamagedPointersStayInsideTheirTables) {
    for (auto& row : meas_true_level[0]) {
        row[0] = 100.0f;
        row[1] = 7.0f;
    }
    meas_true_level[0][0][0] = 1600.0f;
    meas_true_level[0][0][1] = 0.0f;
    meas_true_level_ptr[0] = 60000;
    EXPECT_EQ(level_table_last(0), 199);
    EXPECT_NEAR(volume_at_level(1, 50.0), 7.0, 1e-6);
    EXPECT_TRUE(std::isfinite(level_at_volume(1, 1e9)));

    temp_drift_error_ptr[0] = 14;
    for (int k = 0; k < 12; ++k) {
        temp_drift_error_ext[0][k][0] = static_cast<float>(-20 + 5 * k);
        temp_drift_error_ext[0][k][1] = static_cast<float>(k);
    }
    EXPECT_EQ(temp_table_last(0), 11);
    EXPECT_NEAR(temp_drift(1, 80.0f), 11.0, 1e-6);   // clamped to the last row, 35 C
    EXPECT_NEAR(temp_drift(1, -2.5f), 3.5, 1e-6);
    EXPECT_EQ(compart_index('0'), 0);
    EXPECT_EQ(compart_index('6'), 5);
}

TEST_F(TablesTest, WarningVolumesFromTheTable) {
    set_rows(0, {{1600.0f, 0.0f}, {1100.0f, 5000.0f}, {100.0f, 12345.6f}});
    compute_warning_levels();
    EXPECT_EQ(level_L2[0], 12340.0f);
    EXPECT_EQ(level_L3[0], 12140.0f);
    EXPECT_EQ(safe_fill_level[0], 11960.0f);  // 0.97 x L2 is below the volume 12 mm above L3
    EXPECT_EQ(level_L6[0], 300.0f);           // the volume 30 mm under the empty mark
    EXPECT_EQ(trunc10(499.9), 490.0);

    set_rows(0, {{1600.0f, 0.0f}, {100.0f, 499.0f}});
    level_L3[0] = 1.0f;
    metering_test::FirmwareRun run;
    MTR_Tankscope_mode = 'D';
    run.run([] { compute_warning_levels(); });
    MTR_Tankscope_mode = 'E';
    EXPECT_EQ(level_L2[0], 99999.0f);
    EXPECT_EQ(level_L3[0], 1.0f);  // nothing else changes
    EXPECT_EQ(std::string(vram2, 24), "MAX+ IS LOWER THAN 500L,");
}

// A level that stops moving is steady after 15, 12 or 9 counted passes, by how much other
// bus work each pass does.
TEST_F(TablesTest, SteadyAfterTheCountForTheBusWork) {
    const struct {
        char temp, legs;
        int pass;
    } cases[] = {{'Y', 'Y', 11}, {'Y', 'N', 15}, {'N', 'Y', 15}, {'N', 'N', 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.temp) + c.legs);
        SetUp();
        temp_conversion_enbl = c.temp;
        wetlegs_read_enbl = c.legs;
        for (int k = 0; k < 25; ++k) reading(500.0f);
        int steady_at = 0;
        for (int pass = 1; pass <= 30 && steady_at == 0; ++pass) {
            reading(600.0f);
            if (level_moving[0] == 0) steady_at = pass;
        }
        EXPECT_EQ(steady_at, c.pass);
    }
}

TEST_F(TablesTest, DampingFollowsTheSpread) {
    // Dampings of at most 2 s, so that the new reading is not averaged into the spread.
    const struct {
        char sealed_parcels;
        bool sealed;
        float step, before, after;
    } cases[] = {
        {'Y', false, 15.0f, 2.0f, 2.0f}, {'Y', false, 25.0f, 2.0f, 1.0f}, {'Y', true, 25.0f, 2.0f, 2.0f},
        {'Y', false, 5.0f, 1.0f, 3.0f},  {'Y', true, 5.0f, 1.0f, 1.0f},   {'N', false, 1.0f, 1.0f, 3.0f},
        {'N', false, 3.0f, 2.0f, 2.0f},  {'N', false, 5.0f, 2.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        SetUp();
        sealed_parcel_enbl = c.sealed_parcels;
        sealing_flag[0] = c.sealed ? 1 : 0;
        for (int k = 0; k < 5; ++k) reading(500.0f);
        damping_const[0] = c.before;
        damping_pending[0] = 0;
        level_raw[0] = 500.0f + c.step;
        level_process(1);
        EXPECT_EQ(damping_const[0], c.after);
        EXPECT_EQ(damping_pending[0], c.after != c.before ? 1 : 0);
    }
}

TEST_F(TablesTest, TextsKeepTheirFieldsAndSigns) {
    reading(312.0f);
    EXPECT_STREQ(level_text, "+0312.0");
    EXPECT_STREQ(volume_text[0], "012880");
    datum_offset[0] = -400.0f;
    reading(312.0f);
    EXPECT_STREQ(level_text, "-0088.0");
    datum_offset[0] = 2000000.0f;
    reading(312.0f);
    EXPECT_STREQ(level_text, "+9999.9");
}

TEST_F(TablesTest, CorrectionFactorTo15C) {
    product_name_comp[0] = 0;
    std::memcpy(product_name_preselected[0], "DERV   0.000", 12);
    product_temp[0] = 25.0f;
    volume_correction_factor(1, 1);
    EXPECT_EQ(vcf[0], 1.0);  // no density
    std::memcpy(product_name_preselected[0], "KERO   0.820", 12);
    volume_correction_factor(1, 1);
    const double alpha = 594.5418 / (820.0 * 820.0);  // the 787..838 kg/m3 band
    EXPECT_NEAR(vcf[0], std::exp(-alpha * 10.0 - 0.8 * alpha * alpha * 100.0), 1e-12);
    volume_correction_factor(1, 0);
    EXPECT_EQ(vcf[0], 1.0);  // no temperature
    product_name_comp[0] = 200;  // a damaged product index reads product 0
    std::memcpy(product_name_preselected[0], "DERV   0.000", 12);
    volume_correction_factor(1, 1);
    EXPECT_EQ(vcf[0], 1.0);
}

TEST_F(TablesTest, SortingOrdersByLevelAndDropsDuplicates) {
    set_rows(0, {{1100.0f, 5000.0f}, {1600.0f, 0.0f}, {100.0f, 15000.0f}, {1100.0f, 5100.0f}, {600.0f, 10000.0f}});
    metering_test::FirmwareRun run;
    MTR_Tankscope_mode = 'D';
    run.run([] { sort_level_table(0); });
    MTR_Tankscope_mode = 'E';
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(meas_true_level_ptr[0], 3);
    const float expected[4][2] = {{1600.0f, 0.0f}, {1100.0f, 5100.0f}, {600.0f, 10000.0f}, {100.0f, 15000.0f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(meas_true_level[0][k][0], expected[k][0]);
        EXPECT_EQ(meas_true_level[0][k][1], expected[k][1]);
    }
    EXPECT_EQ(level_L2[0], 15000.0f);  // the warning volumes follow the sorted table
}

}  // namespace
