// Stored LPG volume correction factor tables (table 54: litres to 15 C, table 24: US gallons to 60 F).
#ifndef METERING_LPG_TABLES_H
#define METERING_LPG_TABLES_H

// Table 54: rows -40.0 C .. +60.0 C in 0.5 C steps (row 110 = 15.0 C).
// Table 24: rows -40 F .. +140 F in 1 F steps (row 100 = 60 F).
// Columns of both: LPG relative density 0.500 .. 0.600 in steps of 0.005.
constexpr int LPG54_ROWS = 201;
constexpr int LPG24_ROWS = 181;
constexpr int LPG_COLUMNS = 21;

extern const float lpg_table54[201][21];
extern const float lpg_table24[181][21];

#endif // METERING_LPG_TABLES_H
