// Unit tests of the stored LPG volume correction factor tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "metering_lpg_tables.h"

namespace {

// Checks the two stored LPG correction tables against known cells and against the rules that the
// factors must obey. Each table is described once, with its rows, its length and the row of its
// base temperature, and the tests loop over these descriptions. Rows rise with temperature and
// columns with density. The known cells catch a shifted or swapped table, while the rules cover
// every column or every cell.
struct LpgTable {
    const char* name;
    const float (*rows)[LPG_COLUMNS];
    int row_count;
    int base_row;
};

// The base row follows from the row formula: table 54 steps by half a degree, so 15.0 C is (15 +
// 40) / 0.5 = 110, and table 24 steps by one, so 60 F is 60 + 40 = 100.
const LpgTable kTables[] = {
    {"table 54", lpg_table54, LPG54_ROWS, 110},  // 15.0 C
    {"table 24", lpg_table24, LPG24_ROWS, 100},  // 60 F
};

// Rounds in double before printing, so the small error of a float such as 0.952 does not reach the
// third decimal.
std::string three_decimals(float v) {
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", std::round(v * 1000.0) / 1000.0);
    return text;
}

struct TellingCell {
    const LpgTable* table;
    int row;
    int column;
    const char* expected;
};

// These point into kTables by position, so the order of its entries must stay as it is.
const LpgTable* const t54 = &kTables[0];
const LpgTable* const t24 = &kTables[1];

// Row = (temperature + 40) / step; columns 0, 10, 20 are densities 0.500, 0.550, 0.600.
const TellingCell kTellingCells[] = {
    {t54, 0, 0, "1.146"},   {t54, 0, 10, "1.116"},   {t54, 0, 20, "1.092"},    // -40.0 C
    {t54, 80, 0, "1.044"},  {t54, 80, 10, "1.034"},  {t54, 80, 20, "1.026"},   //   0.0 C
    {t54, 110, 0, "1.000"}, {t54, 110, 10, "1.000"}, {t54, 110, 20, "1.000"},  //  15.0 C
    {t54, 140, 0, "0.952"}, {t54, 140, 10, "0.964"}, {t54, 140, 20, "0.974"},  //  30.0 C
    {t54, 200, 0, "0.840"}, {t54, 200, 10, "0.885"}, {t54, 200, 20, "0.920"},  //  60.0 C
    {t24, 0, 0, "1.147"},   {t24, 0, 10, "1.117"},   {t24, 0, 20, "1.093"},    // -40 F
    {t24, 100, 0, "1.000"}, {t24, 100, 10, "1.000"}, {t24, 100, 20, "1.000"},  //  60 F
    {t24, 140, 0, "0.927"}, {t24, 140, 10, "0.946"}, {t24, 140, 20, "0.961"},  // 100 F
    {t24, 180, 0, "0.842"}, {t24, 180, 10, "0.886"}, {t24, 180, 20, "0.921"},  // 140 F
};

TEST(LpgTables, TellingCellsMatchAtThreeDecimals) {
    for (const TellingCell& cell : kTellingCells) {
        SCOPED_TRACE(std::string(cell.table->name) + " row " + std::to_string(cell.row) +
                     " column " + std::to_string(cell.column));
        const float v = cell.table->rows[cell.row][cell.column];
        // The tolerance is half of the last decimal; the text comparison after it then demands the
        // same three digits.
        EXPECT_NEAR(v, std::strtod(cell.expected, nullptr), 0.0005);
        EXPECT_EQ(three_decimals(v), cell.expected);
    }
}

TEST(LpgTables, BaseRowIsExactlyOne) {
    for (const LpgTable& t : kTables) {
        for (int c = 0; c < LPG_COLUMNS; ++c) {
            // Exact comparison is right here because 1.0 has an exact float representation.
            EXPECT_EQ(t.rows[t.base_row][c], 1.000f) << t.name << " column " << c;
        }
    }
}

TEST(LpgTables, EveryColumnFallsWithTemperature) {
    for (const LpgTable& t : kTables) {
        for (int c = 0; c < LPG_COLUMNS; ++c) {
            for (int r = 1; r < t.row_count; ++r) {
                // Neighbouring rows may be equal, since a small temperature step can vanish in
                // three decimals. The strict comparison of the last row with the first still rules
                // out a column that never changes.
                EXPECT_LE(t.rows[r][c], t.rows[r - 1][c]) << t.name << " column " << c << " row " << r;
            }
            EXPECT_LT(t.rows[t.row_count - 1][c], t.rows[0][c]) << t.name << " column " << c;
        }
    }
}

TEST(LpgTables, LighterProductsDeviateMoreFromOne) {
    for (const LpgTable& t : kTables) {
        // Only the coldest and the hottest row are used, where the deviation is largest: in table
        // 54 row 0 it falls from 0.146 through 0.116 to 0.092 as density rises. The base row would
        // fail the strict check below, as all its deviations are 0.
        for (int r : {0, t.row_count - 1}) {
            const float(&row)[LPG_COLUMNS] = t.rows[r];
            for (int c = 1; c < LPG_COLUMNS; ++c) {
                EXPECT_LE(std::fabs(row[c] - 1.0f), std::fabs(row[c - 1] - 1.0f))
                    << t.name << " row " << r << " column " << c;
            }
            EXPECT_GT(std::fabs(row[0] - 1.0f), std::fabs(row[LPG_COLUMNS - 1] - 1.0f))
                << t.name << " row " << r;
        }
    }
}

TEST(LpgTables, EveryValueIsAPlausibleThreeDecimalFactor) {
    for (const LpgTable& t : kTables) {
        for (int r = 0; r < t.row_count; ++r) {
            for (int c = 0; c < LPG_COLUMNS; ++c) {
                const float v = t.rows[r][c];
                EXPECT_GE(v, 0.7f) << t.name << " row " << r << " column " << c;
                EXPECT_LE(v, 1.3f) << t.name << " row " << r << " column " << c;
                // The value is scaled to thousandths first, so the tolerance is a thousandth of
                // the last decimal: wide enough for float error, too narrow for a fourth digit.
                EXPECT_NEAR(v * 1000.0, std::round(v * 1000.0), 1e-3) << t.name << " row " << r << " column " << c;
            }
        }
    }
}

}  // namespace
