// Every page of the setup menu's catalogue drawn once under the settings it depends on:
// the five display lines as the installer reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "communication.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "metering.h"
#include "metering_fixture.h"
#include "registers.h"
#include "tankscope.h"

namespace {

using metering_test::set_text;

// Line 5 of the menu pages: the up arrow (glyphs 1 and 2) over UP, the right arrow (3 and
// 4) over RIGHT on pages with more than one editable column.
constexpr const char* kOk = "MENU       \x01\x02   OK";
// A hex escape takes in every hex digit that follows it, so the spaces after the glyph codes also
// end the escapes. These texts are shorter than the display line and are padded when compared.
constexpr const char* kOkRight = "MENU  \x03\x04   \x01\x02   OK";
constexpr const char* kMenu = "MENU";
constexpr const char* kNextRight = "NEXT  \x03\x04   \x01\x02   OK";
constexpr const char* kNext = "NEXT";
constexpr const char* kFast = "MENU       \x01\x02   OK  FAST";
constexpr const char* kFastRight = "MENU  \x03\x04   \x01\x02   OK  FAST";

// A product record is 22 characters without separators: the range letter at 0, the K-factor at 1
// to 8, the density at 9 to 13 and the name, filled with spaces, at 14 to 21. Copies take 22 bytes
// and so leave out the terminator.
constexpr char kDiesel[] = "S015.00000.820DIESEL  ";

// The value is written as it stands, so callers pass packed BCD: minute 30 is 0x30, not 30.
void rtc(std::uint32_t reg, std::uint8_t bcd) { reg8_write(__RTCBAR, reg, bcd); }

// The settings every page is drawn under unless its case changes them.
void base_settings() {
    // Goes first, so that the assignments below win over whatever it sets.
    metering_test::configure_meter();
    // Nine bytes: the name filled up to eight characters, and a zero.
    std::memcpy(co_name, "ACME    \0", 9);
    set_text(meter_num, "0042");
    set_text(pwr_int, "007");
    set_text(qtotal_nv, "001234560");
    front_sg_lpg = 'N';
    front_clk = 'N';
    front_bat = 'Y';
    set_text(reset_timout, "030");
    remote_reset = 'Y';
    prod_ret_enbl = 'N';
    permanent_solenoid_flag = 'N';
    remote_solenoid_flag = 'N';
    false_start_enable = 'Y';
    cNumber_compart = '2';
    // Nine digits in tenths, 1234.5. The preset pages show a different stretch of them for each
    // resolution: digits 4 to 9 for tenths (01234.5), 2 to 8 for units (0001234) and 1 to 7 for
    // tens (0000123).
    set_text(preset, "000012345");
    set_text(ramp_up, "010");
    set_text(ramp_dwn, "005");
    set_text(flow_rate_start, "00500");
    set_text(flow_rate_max, "01000");
    set_text(flow_rate_stop, "00200");
    set_text(nopulse_tim, "120");
    set_text(over_sht, "025");
    set_text(printout_delay, "05");
    set_text(blow_tim, "10");
    printer1_type = '1';
    printer2_type = '7';
    baud1 = '1';
    baud2 = '6';
    com1_ack = com2_ack = com_ports_ack = 'N';
    index_com1 = 'Y';
    index_com2 = 'N';
    multi_copy_com1 = multi_copy_com2 = '1';
    special_docket_com1 = special_docket_com2 = 'N';
    data_block_com1 = 'B';
    data_block_com2 = 'A';
    set_text(lines_num_com1, "03");
    set_text(lines_num_com2, "00");
    neg_ack_flag_com1 = 'Y';
    neg_ack_flag_com2 = 'N';
    emulation_com1 = emulation_com2 = 'N';
    canada_mode = 'N';
    date_format = '1';
    k_factor_range_temp = 0;
    set_text(qinram, "00000050400252");
    // Gives each relay its own standard mode, which relies on the four mode values R1 to R4 being
    // consecutive.
    for (int r = 0; r < 4; ++r) Control_RelayMode[r] = static_cast<eRelayMode_t>(RELAY_MODE_R1 + r);
    product_change_allowed = 1;
    product_chosen = 0;
    sg_setup_enable = 1;
    rtc(RTC_HOURS, 0x08);
    rtc(RTC_MINUTES, 0x30);
    rtc(RTC_SECONDS, 0x15);
    // Day and month differ on purpose, so that the two date formats give different lines: 02/03/27
    // and 03/02/27.
    rtc(RTC_DAY, 0x02);
    rtc(RTC_MONTH, 0x03);
    rtc(RTC_YEAR, 0x27);
}

// Stands in the tables where a case needs no change, so the tests can call setup without checking
// for null.
void none() {}
void lpg_550() {
    lpg_flag = 'Y';
    set_text(sg_lpg, "550");
}
void gallons() { units = 'G'; }
void canada() { canada_mode = 'Y'; }
void products() { std::memcpy(K01K12_table[0], kDiesel, 22); }
// A flow rate in band a makes the correction non-linear, but only once breakpoints_upkeep has
// brought the derived state into line with the stored text. The K0 page then refers to the bands
// and offers nothing to edit.
void breakpoint() {
    set_text(flow_rate_ah[0], "00100");
    breakpoints_upkeep();
}
void resolution_1() { resolution = '2'; }
void resolution_10() { resolution = '3'; }
void month_first() { date_format = '2'; }
void locked_density() {
    lpg_550();
    sg_setup_enable = 0;
}

// One page with the settings it is drawn under. The setup runs after base_settings and before the
// draw, and the lines are given without their trailing spaces.
struct PageCase {
    const char* what;
    char group, page;
    void (*setup)();
    const char* lines[5];
};

// Group and page are plain numbers, not digit characters. Pages that show the probe's temperature
// (group 1 page 5, group 19 page 4), the band pages of group 5 and the product groups 7 to 18 have
// tests of their own below.
const PageCase kPages[] = {
    {"base K-factor title", 0, 0, none, {"K0 CAL?N", "PRIMARY K-FACTOR", "", "", kOk}},
    {"range", 0, 1, none, {"Range ST", "K-FACTOR RANGE", "ST: 001.0000-999.9999", "EX: 1000.000-9999.999", kOk}},
    {"K0", 0, 2, none, {"015.0000", "K0", "", "", kOkRight}},
    {"K0 under products", 0, 2, products, {"Refer Product", "K0", "Multi-Product k-factor", "", kMenu}},
    {"K0 under a breakpoint", 0, 2, breakpoint, {"Refer N-Lin", "K0", "Non-Linear k-factor", "", kMenu}},
    {"K0 autocalibration", 0, 3, none, {"K0 ACN?N", "AUTOCALIBRATION K0", "", "", kOk}},
    {"correct volume", 0, 4, none, {" 00050.4", "ENTER CORRECT VOLUME", "THEN PRESS [OK]", "", kOkRight}},

    {"management title", 1, 0, none, {"MANAG? N", "MANAGEMENT MENU", "", "", kOk}},
    {"mode", 1, 1, none, {"ModeNORM", "NORM: TEMP/C VOL.DISPLAY", "1:    GROSS VOL. DISPLAY", "", kOk}},
    {"LPG", 1, 2, none, {"LPG?   N", "Y: LPG ONLY", "N: NON-LPG PRODUCTS", "", kOk}},
    {"LPG density", 1, 3, lpg_550, {"   0.550", "DENSITY", "RANGE: 0.500-0.600", "", kNextRight}},
    {"density", 1, 4, none, {"   0.820", "DENSITY", "RANGE: 0.653-1.075", "", kOkRight}},
    {"relative density", 1, 4, gallons, {"   0.820", "S.G.", "RANGE: 0.653-1.075", "", kOkRight}},
    {"uncorrected volume", 1, 6, none, {"UncorV?N", "N: REMOVE GROSS VOLUME", "FROM THE DELIVERY TICKET", "", kOk}},
    {"unconverted volume", 1, 6, gallons, {"UnconV?N", "N: REMOVE GROSS VOLUME", "FROM THE DELIVERY TICKET", "", kOk}},
    {"gross volume", 1, 6, canada, {"GrossV?N", "N: REMOVE GROSS VOLUME", "FROM THE DELIVERY TICKET", "", kOk}},
    {"total", 1, 7, none, {"00123456", "ACCUMULATIVE TOTAL VOL.", "", "", kOkRight}},
    {"power interrupts", 1, 8, none, {"PwInt007", "POWER INTERRUPTS", "", "", kOkRight}},
    {"rotation", 1, 10, none, {"DirRot?A", "DIRECTION OF ROTATION", "A: ANTICLOCKWISE", "C: CLOCKWISE", kOk}},
    {"pulser", 1, 11, none, {"Pulser?T", "T: TRIPLE INPUT", "D: DUAL    Q: QUADRATURE", "S: SINGLE", kOk}},
    {"remote density", 1, 12, none, {"RemDEN?N", "REMOTE SETUP OF PRODUCT", "DENSITY/SG", "", kOk}},
    {"remote S.G.", 1, 12, gallons, {"RemSG? N", "REMOTE SETUP OF PRODUCT", "DENSITY/SG", "", kOk}},
    {"remote clock", 1, 13, none, {"RemCLK?N", "REMOTE SYNCHRONISATION", "OF REAL TIME CLOCK", "", kOk}},
    {"remote batch", 1, 14, none, {"RemBAT?Y", "REMOTE SETUP OF BATCH", "VOLUME (PRESET)", "", kOk}},
    {"company", 1, 15, none, {"ACME", "COMPANY NAME", "", "", kFastRight}},
    {"meter number", 1, 16, none, {"MeNo0042", "REGISTER/METER NUMBER", "RANGE: 0000-9999", "", kOkRight}},
    {"pulse output", 1, 17, none,
     {"P/O  OFF", "CALIB.PULSE OUTPUT SPEED", "LO:  LOW      HI: HIGH", "OFF: 3rd RELAY", kOk}},
    {"reset time-out", 1, 18, none,
     {"RsTm 030", "AUTOMATIC RESET TIMEOUT", "RANGE: 001-999 sec", "000:   DISABLED", kOkRight}},
    {"remote reset", 1, 19, none, {"RemRES?Y", "Y: REMOTE RESET IN/OUT", "N: 4th RELAY", "", kOk}},
    {"units", 1, 20, none, {"Units  L", "L: LITRES", "G: US GALLONS", "", kOk}},
    {"resolution", 1, 21, none, {"Rsln 0.1", "VOL.DISPLAY RESOLUTION", "", "", kOk}},
    {"product return", 1, 22, none, {"PRmode?N", "PRODUCT RETURN MODE", "Y: ENABLE     N: DISABLE", "", kOk}},
    {"solenoids on", 1, 23, none, {"Sol ON?N", "Y: SOLENOIDS/RELAYS STAY", "   ON AFTER DELIVERY", "", kOk}},
    {"remote solenoids", 1, 24, none, {"RmSol? N", "Y: ENABLE REMOTE CONTROL", "   OF SOLENOIDS/RELAYS", "", kOk}},
    {"false start", 1, 25, none, {"Fstart?Y", "FALSE START DETECTION", "Y: ENABLE     N: DISABLE", "", kOk}},
    {"setup report", 1, 26, none, {"Report?N", "PRINT SETUP REPORT", "", "", kOk}},
    {"compartments", 1, 27, none, {"", "NO.OF COMPARTMENTS: 2", "", "", kOk}},

    {"clock title", 2, 0, none, {"CLOCK? N", "REAL TIME CLOCK SETUP", "", "", kOk}},
    {"time", 2, 1, none, {"08:30.15", "TIME", "", "", kOkRight}},
    {"date format", 2, 2, none, {"DD/MM/YY", "DATE FORMAT", "", "", kOk}},
    {"date", 2, 3, none, {"02/03/27", "DATE", "", "", kOkRight}},
    {"date, month first", 2, 3, month_first, {"03/02/27", "DATE", "", "", kOkRight}},

    {"batch title", 3, 0, none, {"BATCH? N", "BATCH (PRESET) SETUP", "", "", kOk}},
    {"preset in tenths", 3, 1, none, {"B01234.5", "BATCH (PRESET) VOLUME", "", "", kOkRight}},
    {"preset in units", 3, 1, resolution_1, {"B0001234", "BATCH (PRESET) VOLUME", "", "", kOkRight}},
    {"preset in tens", 3, 1, resolution_10, {"B0000123", "BATCH (PRESET) VOLUME", "", "", kOkRight}},
    {"ramp up", 3, 2, none, {"RmUp 010", "RAMP UP VOLUME", "", "", kOkRight}},
    {"ramp down", 3, 3, none, {"RmDwn005", "RAMP DOWN VOLUME", "", "", kOkRight}},
    {"flow up", 3, 4, none, {"Fup00500", "MAX. FLOW RATE DURING", "RAMPING UP", "", kOkRight}},
    {"flow max", 3, 5, none, {"Fmx01000", "MAX. FLOW RATE DURING", "FULL FLOW", "", kOkRight}},
    {"flow down", 3, 6, none, {"Fdn00200", "MAX. FLOW RATE DURING", "RAMPING DOWN", "", kOkRight}},
    {"no-flow time-out", 3, 7, none, {"TmOut120", "NO FLOW EMERGENCY", "TIMEOUT", "RANGE: 001-999 sec", kOkRight}},
    {"overshoot", 3, 8, none, {"Over02.5", "OVERSHOOT VOLUME", "", "", kOkRight}},
    {"print delay", 3, 9, none, {"Delay 05", "DELAY PRINTING DURING", "BLOWDOWN", "RANGE: 00-99 sec", kOkRight}},
    {"blowdown", 3, 10, none, {"Blow  10", "BLOWDOWN TIMEOUT", "RANGE: 00-99 sec", "", kOkRight}},

    {"ports title", 4, 0, none, {"COMM?  N", "COMMUNICATION PORTS", "SETUP", "", kOk}},
    {"port 1", 4, 1, none, {"PORT1? N", "COM1", "", "", kOk}},
    {"printer 1", 4, 2, none, {"CTM-290", "SELECT PRINTER/EQUIPMENT", "", "", kOk}},
    {"baud 1", 4, 3, none, {"P1: 9600", "COM1 BAUD RATE FOR MTR", "", "", kOk}},
    {"ack 1", 4, 4, none, {"P1 ACK?N", "COM1 ACKNOWLEDGEMENT", "Y: ENABLE     N: DISABLE", "", kOk}},
    {"index 1", 4, 5, none, {"P1 IND?Y", "COM1 INDEXATION", "Y: ENABLE     N: DISABLE", "", kOk}},
    {"copies 1", 4, 6, none, {"Copies 1", "COM1 NUMBER OF PRINTED", "COPIES", "RANGE: 1-3", kOk}},
    {"special 1", 4, 7, none, {"SpecialN", "COM1 SPECIAL FORMAT OF", "DELIVERY TICKET FOR MTR", "", kOk}},
    {"data block 1", 4, 8, none, {"DataBlkB", "COM1 DATA BLOCK POSITION", "A: ABOVE      B: BELOW", "", kOk}},
    {"lines 1", 4, 9, none, {"Lines 03", "COM1 DATA BLOCK POSITION", "NUMBER OF SPACE LINES", "", kOkRight}},
    {"negative ack 1", 4, 10, none, {"NegACK?Y", "COM1 NEGATIVE ACK.", "Y: ENABLE     N: DISABLE", "", kOk}},
    {"emulation 1", 4, 11, none, {"MTR400?N", "COM1 EMULATION OF MTR400", "Y: ENABLE     N: DISABLE", "", kOk}},
    {"port 2", 4, 12, none, {"PORT2? N", "COM2", "", "", kOk}},
    {"printer 2", 4, 13, none, {"DURIR-ID", "SELECT PRINTER/EQUIPMENT", "", "", kOk}},
    {"baud 2", 4, 14, none, {"P2: 38k4", "COM2 BAUD RATE FOR MTR", "", "", kOk}},
    {"ack 2", 4, 15, none, {"P2 ACK?N", "COM2 ACKNOWLEDGEMENT", "Y: ENABLE     N: DISABLE", "", kOk}},
    {"index 2", 4, 16, none, {"P2 IND?N", "COM2 INDEXATION", "Y: ENABLE     N: DISABLE", "", kOk}},
    {"copies 2", 4, 17, none, {"Copies 1", "COM2 NUMBER OF PRINTED", "COPIES", "RANGE: 1-3", kOk}},
    {"special 2", 4, 18, none, {"SpecialN", "COM2 SPECIAL FORMAT OF", "DELIVERY TICKET FOR MTR", "", kOk}},
    {"data block 2", 4, 19, none, {"DataBlkA", "COM2 DATA BLOCK POSITION", "A: ABOVE      B: BELOW", "", kOk}},
    {"lines 2", 4, 20, none, {"Lines 00", "COM2 DATA BLOCK POSITION", "NUMBER OF SPACE LINES", "", kOkRight}},
    {"negative ack 2", 4, 21, none, {"NegACK?N", "COM2 NEGATIVE ACK.", "Y: ENABLE     N: DISABLE", "", kOk}},
    {"emulation 2", 4, 22, none, {"MTR400?N", "COM2 EMULATION OF MTR400", "Y: ENABLE     N: DISABLE", "", kOk}},

    {"non-linearity title", 5, 0, none, {"N-LIN? N", "NON-LINEARITY CORRECTION", "Y: ENTER SETUP MENU", "", kOk}},
    {"products title, empty", 6, 0, none, {"PRODCT?N   OFF", "PRODUCTS DATABASE", "Multi-Product disabled", "", kOk}},
    {"products title", 6, 0, products, {"PRODCT?N   ON", "PRODUCTS DATABASE", "Multi-Product enabled", "", kOk}},

    {"operator product", 19, 1, products, {"DIESEL", "PRODUCT NAME", "", "", kFast}},
    {"operator product return", 19, 2, none, {"ProRet?N", "PRODUCT RETURN MODE", "Y: ACTIVATE NOW", "", kOk}},
    {"operator LPG density", 19, 3, lpg_550, {"   0.550", "DENSITY", "RANGE: 0.500-0.600", "", kNextRight}},
    {"operator LPG density, locked", 19, 3, locked_density, {"   0.550", "DENSITY", "RANGE: 0.500-0.600", "", kNext}},
    {"operator meter number", 19, 5, none, {"MeNo0042", "REGISTER/METER NUMBER", "RANGE: 0000-9999", "", kMenu}},
    {"operator report", 19, 6, none, {"Report?N", "PRINT SETUP REPORT", "", "", kOk}},
    {"operator ack", 19, 7, none, {"ACK?   N", "N: TEMPORARY DISABLE COM", "   ACKNOWLEDGEMENT", "", kOk}},
    {"operator relays", 19, 8, none,
     {"RELAYS", "STANDARD R1  STANDARD R3", " ^R1^ R2:     ^R3^ R4:  ", "STANDARD R2  STANDARD R4", kOk}},
    {"product prompt", 20, 1, products, {"DIESEL", "PRODUCT NAME", "", "", kFast}},

    {"relays title", 21, 0, none, {"RELAYS? N", "Change how relays switch", "different output modes.", "", kOk}},
    {"relay 1", 21, 1, none, {"R1?STANDARD R1", "RELAY 1", "CHANGE OUTPUT MODE.", "", kOk}},
    {"relay 2", 21, 2, none, {"R2?STANDARD R2", "RELAY 2", "CHANGE OUTPUT MODE.", "", kOk}},
    {"relay 3", 21, 3, none, {"R3?STANDARD R3", "RELAY 3 (PULSE OUT)", "CHANGE OUTPUT MODE.", "", kOk}},
    {"relay 4", 21, 4, none, {"R4?STANDARD R4", "RELAY 4 (REM.RESET)", "CHANGE OUTPUT MODE.", "", kOk}},
};

// The line buffers hold full lines, so the expected text is filled with spaces to the same width.
// resize also cuts, so a text in the tables must fit its line for the comparison to cover all of
// it.
std::string padded(const char* text, int width) {
    std::string s(text);
    s.resize(static_cast<std::size_t>(width), ' ');
    return s;
}

// Draws a page in a short firmware run and returns its five lines.
std::array<std::string, 5> draw(char group, char page) {
    metering_test::FirmwareRun run;
    run.run([&] { menu_show(group, page); });
    std::array<std::string, 5> out;
    // Display lines count from 1 and the array from 0. The length is passed explicitly, so
    // trailing spaces are kept and no terminator is needed.
    for (std::uint8_t n = 1; n <= 5; ++n) out[n - 1] = std::string(lcd_line_buffer(n), static_cast<std::size_t>(lcd_line_chars(n)));
    return out;
}

void expect_page(const char* what, char group, char page, const char* const (&lines)[5]) {
    const auto shown = draw(group, page);
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(shown[n], padded(lines[n], n == 0 ? LCD_LINE1_CHARS : LCD_LINE_CHARS))
            << what << " (group " << int(group) << " page " << int(page) << ") line " << n + 1;
    }
}

}  // namespace

TEST(MenuCatalogue, EveryPageShowsItsTexts) {
    for (const PageCase& c : kPages) {
        // Setups change globals and nothing undoes them, so the base is laid down again before
        // every case.
        base_settings();
        c.setup();
        expect_page(c.what, c.group, c.page, c.lines);
    }
}

// The pages that repeat per band: four pages each for bands a..h, then the eight values.
TEST(MenuCatalogue, NonLinearityBandPages) {
    for (int k = 1; k <= 8; ++k) {
        base_settings();
        // The band letter and the number on the value page both come from k: band 3 is "Kc" on its
        // own pages and "K3" on the value page.
        const char band = static_cast<char>('a' + k - 1);
        const std::string flow = std::string("F") + band + " 00000";
        const std::string acn = std::string("K") + band + " ACN?N";
        const std::string factor = std::string("K") + band + "-FACTOR";
        const std::string view = std::string("K") + static_cast<char>('0' + k) + "-FACTOR";
        const char* const flow_page[5] = {flow.c_str(), "FLOW RATE", "", "", kOkRight};
        const char* const acn_page[5] = {acn.c_str(), "AUTOCALIBRATION K-FACTOR", "FOR SELECTED FLOW RATE", "", kOk};
        const char* const volume_page[5] = {" 00050.4", "ENTER CORRECT VOLUME", "THEN PRESS [OK]", "", kOkRight};
        const char* const factor_page[5] = {"015.0000", factor.c_str(), "", "", kOkRight};
        const char* const view_page[5] = {"000.0000", view.c_str(), "", "", kMenu};
        // Each band takes four pages in a row, 4k - 3 to 4k: band 1 has pages 1 to 4 and band 8
        // has 29 to 32. The eight value pages follow as 32 + k, that is 33 to 40.
        expect_page("band flow rate", 5, static_cast<char>(4 * k - 3), flow_page);
        expect_page("band autocalibration", 5, static_cast<char>(4 * k - 2), acn_page);
        expect_page("band correct volume", 5, static_cast<char>(4 * k - 1), volume_page);
        expect_page("band K-factor", 5, static_cast<char>(4 * k), factor_page);
        expect_page("band value", 5, static_cast<char>(32 + k), view_page);
    }
}

// The twelve product groups share their pages; the title and the record follow the group.
TEST(MenuCatalogue, ProductGroupPages) {
    for (int i = 0; i < 12; ++i) {
        base_settings();
        // Only this group's record is filled in, so a page reading some other record would not
        // show DIESEL and its density.
        std::memcpy(K01K12_table[i], kDiesel, 22);
        // Product records count from 0 and their groups from 7, so the twelfth product is group
        // 18.
        const char group = static_cast<char>(7 + i);
        // Two digits with a leading zero, built from i + 1: i = 0 gives "01" and i = 9 gives "10".
        char number[3] = {static_cast<char>('0' + (i + 1) / 10), static_cast<char>('0' + (i + 1) % 10), 0};
        const std::string title = std::string("Prod") + number + "?N";
        const std::string details = std::string("PRODUCT ") + number + " DETAILS";
        const char* const title_page[5] = {title.c_str(), details.c_str(), "", "", kOk};
        const char* const pages[6][5] = {
            {"DIESEL", "PRODUCT NAME", "", "", kFastRight},
            {"   0.820", "DENSITY", "RANGE: 0.653-1.075", "", kOkRight},
            {"      ST", "K-FACTOR RANGE", "ST: 001.0000-999.9999", "EX: 1000.000-9999.999", kOk},
            {"015.0000", "K-FACTOR", "", "", kOkRight},
            {"K-ACN? N", "AUTOCALIBRATION K-FACTOR", "FOR SELECTED PRODUCT", "", kOk},
            {" 00050.4", "ENTER CORRECT VOLUME", "THEN PRESS [OK]", "", kOkRight},
        };
        expect_page("product title", group, 0, title_page);
        // Page 0 is the title, so entry p of the array belongs to page p + 1.
        for (int p = 0; p < 6; ++p) expect_page("product page", group, static_cast<char>(p + 1), pages[p]);
    }
}

// The two product-temperature pages show the probe's reading on line 1 (a converter that
// reads 0 is -40.0 degrees).
TEST(MenuCatalogue, TemperaturePages) {
    for (char group : {char(1), char(19)}) {
        base_settings();
        // The same reading has two places: page 5 of the management group and page 4 of the
        // operator group.
        const char page = group == 1 ? 5 : 4;
        const auto shown = draw(group, page);
        EXPECT_EQ(shown[1], padded("PRODUCT TEMPERATURE", LCD_LINE_CHARS));
        EXPECT_EQ(shown[4], padded(kMenu, LCD_LINE_CHARS));
        // The literal is split after the degree sign because C is itself a hex digit and would
        // otherwise be read as part of the escape.
        EXPECT_EQ(shown[0], padded("-40.0\xDF""C", LCD_LINE1_CHARS));
    }
}

namespace {

// Runs the menu keys on the page shown, as the meter's key dispatcher hands them over.
metering_test::FirmwareRun press(char group, char page, std::initializer_list<std::uint8_t> codes) {
    metering_test::FirmwareRun run;
    run.run([&] {
        // Set before the page is drawn, so both the drawing and the keys see the meter in its
        // setup mode.
        opermode = OPERMODE_CONFIG;
        menu_show(group, page);
        for (std::uint8_t code : codes) menu_keys(code);
    });
    return run;
}

// Where HOME must lead from one page. The settings matter as much as the page, since pages that do
// not apply are passed over.
struct HomeCase {
    const char* what;
    void (*setup)();
    char group, page;
    char to_group, to_page;
};

// Clearing the density is not enough by itself: the page order depends on the derived compensation
// state, which the test brings up to date after the setup.
void no_correction() { set_text(sg, "0000"); }
void pulse_output_lo() { pulseout_speed = '1'; }
void com1_off() { printer1_type = '9'; }
void com2_pc() { printer2_type = '7'; }
// Changes only the printer type and counts on base_settings for the index on COM1. The plain
// variant below has to switch the index off itself.
void com1_label_indexed() { printer1_type = '3'; }
void com1_label_plain() {
    printer1_type = '5';
    index_com1 = 'N';
}
// The printer stays at type '1' from base_settings; only the index is switched off.
void com1_epson_plain() { index_com1 = 'N'; }
void com1_special_2() {
    index_com1 = 'Y';
    special_docket_com1 = '2';
}
void operator_gallons() {
    units = 'G';
    prod_ret_enbl = 'N';
}
// Meets the conditions of the optional operator pages at once, so HOME from the last page wraps to
// page 1. Without products the same key goes on to page 4.
void operator_all() {
    products();
    prod_ret_enbl = 'Y';
    front_sg_lpg = 'Y';
}

// No case steps the answer first, so a question drawn with N is passed over with its details: port
// 1 at page 1 goes to port 2 at page 12, and band autocalibration at page 2 skips the volume page
// and goes to page 4. Several pages appear twice with different settings, as the overshoot page
// does: it leads to the blowdown pages or to the ports, depending on the pulse output.
const HomeCase kHomes[] = {
    {"K0 after its last page", none, 0, 3, 1, 0},
    {"K0 correct volume", none, 0, 4, 1, 0},
    {"no LPG density without LPG", none, 1, 2, 1, 4},
    {"no density with LPG", lpg_550, 1, 3, 1, 5},
    {"no gross-volume page without correction", no_correction, 1, 5, 1, 7},
    {"page 9 never", none, 1, 8, 1, 10},
    {"management to the clock", none, 1, 27, 2, 0},
    {"batch ends at the overshoot", pulse_output_lo, 3, 8, 4, 0},
    {"batch blowdown pages with the pulse output off", none, 3, 8, 3, 9},
    {"port 1 question to port 2", none, 4, 1, 4, 12},
    {"port 2 question leaves", none, 4, 12, 5, 0},
    {"COM1 off: no baud rate", com1_off, 4, 2, 4, 12},
    {"COM2 handheld: to its negative ack", com2_pc, 4, 15, 4, 21},
    {"COM2 handheld: then emulation", com2_pc, 4, 21, 4, 22},
    {"COM2 last page leaves", none, 4, 22, 5, 0},
    {"indexed label printer: copies", com1_label_indexed, 4, 5, 4, 6},
    {"plain label printer leaves", com1_label_plain, 4, 5, 4, 12},
    {"Epson without index: space lines", com1_epson_plain, 4, 5, 4, 9},
    {"Epson indexed: special format", none, 4, 5, 4, 7},
    {"special format N: space lines", none, 4, 7, 4, 9},
    {"special format 2: space lines", com1_special_2, 4, 7, 4, 9},
    {"band autocalibration to its K-factor", none, 5, 2, 5, 4},
    {"after the last band value: products", none, 5, 40, 6, 0},
    {"after the last band value with LPG: K0", lpg_550, 5, 40, 0, 0},
    {"product to the next product", none, 7, 5, 8, 0},
    {"product autocalibration to the next product", none, 7, 6, 8, 0},
    {"last product to management", none, 18, 5, 1, 0},
    {"last product title to K0", none, 18, 0, 0, 0},
    {"non-linearity title with LPG to the relays", lpg_550, 5, 0, 21, 0},
    {"relays to K0", none, 21, 4, 0, 0},
    {"operator: gallons, no product return", operator_gallons, 19, 1, 19, 4},
    {"operator: wraps past the product without products", none, 19, 8, 19, 4},
    {"operator: wraps to the product", operator_all, 19, 8, 19, 1},
    {"operator: product return", operator_all, 19, 1, 19, 2},
};

}  // namespace

TEST(MenuNavigation, HomeGoesWhereTheSettingsLead) {
    for (const HomeCase& c : kHomes) {
        base_settings();
        c.setup();
        // Has to come after the setup, which may have changed the density or the LPG flag, and
        // before the key that acts on the result.
        derive_temp_compens();
        press(c.group, c.page, {KEY_HOME});
        // Group and page are globals, so they still hold the destination after the run has ended.
        EXPECT_EQ(menu_group, c.to_group) << c.what;
        EXPECT_EQ(menu_page, c.to_page) << c.what;
    }
}

TEST(MenuNavigation, RightCyclesTheEditableColumnsAndWraps) {
    base_settings();
    std::vector<std::uint32_t> seen;
    metering_test::FirmwareRun run;
    run.run([&] {
        opermode = OPERMODE_CONFIG;
        menu_show(0, 2);  // K0, standard range: the decimal point is skipped
        for (int i = 0; i < 8; ++i) {
            // The cursor is noted before each key, so the eighth entry is its place after seven
            // presses. "015.0000" has its point in column 3, which gives 0, 1, 2, 4, 5, 6, 7 and
            // then 0 again.
            seen.push_back(menu_cursor);
            menu_keys(KEY_RIGHT);
        }
    });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 6, 7, 0}));
}

namespace {

struct EditCase {
    const char* what;
    char group, page;
    const char* before;  // line 1 columns 0..7 before UP
    std::uint8_t column;
    const char* after;
};

// Each case puts a value on line 1 and steps the digit under the cursor once.
const EditCase kEdits[] = {
    {"density tens 0 to 1 clears the rest", 1, 4, "   0.820", 3, "   1.000"},
    {"density 1.0xx keeps the hundredths 0", 1, 4, "   1.050", 5, "   1.050"},
    {"density from 0.9xx to 0.000", 1, 4, "   0.950", 5, "   0.000"},
    {"density from 0.0xx to 0.653", 1, 4, "   0.000", 5, "   0.653"},
    {"density 1.06x to 1.07x clears a units digit above 5", 1, 4, "   1.069", 6, "   1.070"},
    {"density 0.69x to 0.653", 1, 4, "   0.698", 6, "   0.653"},
    {"density 0.659 to 0.653", 1, 4, "   0.659", 7, "   0.653"},
    {"density 1.075 to 1.070", 1, 4, "   1.075", 7, "   1.070"},
    {"LPG density 0.5xx to 0.600", 1, 3, "   0.587", 5, "   0.600"},
    {"LPG density 0.6 to 0.0", 1, 3, "   0.600", 5, "   0.000"},
    {"LPG density digits only under 0.5", 1, 3, "   0.600", 6, "   0.600"},
    {"hour tens to 2 clears the units", 2, 1, "17:45.00", 0, "20:45.00"},
    {"hour units stop at 3 under 2", 2, 1, "23:45.00", 1, "20:45.00"},
    {"minute tens stop at 5", 2, 1, "12:59.00", 3, "12:09.00"},
    {"day tens 3 to 0 gives 01", 2, 3, "30/12/26", 0, "01/12/26"},
    {"day units stop at 1 under 3", 2, 3, "31/12/26", 1, "30/12/26"},
    {"month tens to 1 clears the units", 2, 3, "15/09/26", 3, "15/10/26"},
    {"month 09 to 00 gives 01", 2, 3, "15/09/26", 4, "15/01/26"},
    {"month units stop at 2 under 1", 2, 3, "15/12/26", 4, "15/10/26"},
    {"K-factor: any digit steps", 0, 2, "015.0000", 1, "025.0000"},
    {"company name: Z to space", 1, 15, "ZCME    ", 0, " CME    "},
    {"product name: a space first clears the name", 7, 1, "ZIESEL  ", 0, "        "},
};

}  // namespace

TEST(MenuEditors, UpKeepsEachFieldWithinItsRange) {
    for (const EditCase& c : kEdits) {
        base_settings();
        // The density page for LPG is the one case here that needs other settings than the base,
        // and it must have them before it is drawn.
        if (c.page == 3 && c.group == 1) lpg_550();
        metering_test::FirmwareRun run;
        run.run([&] {
            opermode = OPERMODE_CONFIG;
            menu_show(c.group, c.page);
            std::memcpy(vram1, c.before, 8);
            menu_cursor = c.column;
            // The step may touch more than the digit under the cursor. In "17:45.00" the hour tens
            // go from 1 to 2, and as 27 is no hour the units are cleared, giving 20. In "23:45.00"
            // the units cannot go to 4 under a 2 and start again at 0.
            menu_keys(KEY_UP);
        });
        EXPECT_EQ(std::string(vram1, 8), c.after) << c.what;
    }
}

TEST(MenuEditors, ExtendedRangeKFactorCannotStartWithZero) {
    base_settings();
    // Chosen before the page is drawn, so that the editor applies the rule of the extended range.
    set_kfactor_range(1);
    metering_test::FirmwareRun run;
    run.run([] {
        opermode = OPERMODE_CONFIG;
        menu_show(0, 2);
        std::memcpy(vram1, "9500.000", 8);
        // The cursor has not been moved since menu_show and stands on column 0, so this steps the
        // leading 9.
        menu_keys(KEY_UP);  // 9 steps to 0, which the extended range turns into 1
    });
    EXPECT_EQ(std::string(vram1, 8), "1500.000");
}

TEST(MenuCommits, ChoicesStoreOnlyValuesOfTheirSets) {
    base_settings();
    // Working copies and stored values outside their sets are drawn as the first choice,
    // so OK without a step stores a valid one.
    printer1_type = 'X';
    press(4, 2, {KEY_OK});
    EXPECT_EQ(printer1_type, '1');
    baud2 = 0;
    press(4, 14, {KEY_OK});
    EXPECT_EQ(baud2, '1');
    Control_RelayMode[RELAY_2] = static_cast<eRelayMode_t>(42);
    press(21, 2, {KEY_OK});
    // The fallback for a relay is its own standard mode, so an unknown mode on relay 2 becomes R2
    // and not R1.
    EXPECT_EQ(Control_RelayMode[RELAY_2], RELAY_MODE_R2);
    cNumber_compart = '9';
    press(1, 27, {KEY_OK});
    EXPECT_EQ(cNumber_compart, '1');
    pulseout_speed = '7';
    press(1, 17, {KEY_OK});
    EXPECT_EQ(pulseout_speed, '1');
}

TEST(MenuCommits, SecondHandheldPortTurnsTheOtherOff) {
    base_settings();
    printer2_type = '8';
    // Seven steps lead from '1' to '8', and nothing is stored before OK. COM2 already holds '8',
    // so storing it for COM1 switches COM2 to '9', which is off.
    press(4, 2, {KEY_UP, KEY_UP, KEY_UP, KEY_UP, KEY_UP, KEY_UP, KEY_UP, KEY_OK});  // '1' to '8'
    EXPECT_EQ(printer1_type, '8');
    EXPECT_EQ(printer2_type, '9');
    // Storing the printer type also sets up the port, so the mode register of the first UART is
    // checked along with the setting.
    EXPECT_EQ(reg8(__IPSBAR, REG_UART1_UMR), 0x07);
    EXPECT_EQ(multi_copy_com1, '1');
}

TEST(MenuCommits, RelayFourOtherThanRemoteResetTurnsItOff) {
    base_settings();
    press(21, 4, {KEY_UP, KEY_OK});  // STANDARD R4 to DIP OV/FLOW
    EXPECT_EQ(Control_RelayMode[RELAY_4], RELAY_MODE_DIP_OVERFILL);
    // base_settings has it at 'Y', so 'N' can only come from storing the new mode for relay 4.
    EXPECT_EQ(remote_reset, 'N');
}

TEST(MenuCommits, ProductsAndNonLinearityExcludeEachOther) {
    base_settings();
    set_text(flow_rate_ah[0], "00100");
    set_text(kAHfactor[0], "016.0000");
    // Band a now has a flow rate and a K-factor of its own, and this call makes the derived band
    // state follow. Only then is there something for the product commit to clear.
    breakpoints_upkeep();
    products();
    press(7, 1, {KEY_OK});  // storing a name clears the bands
    EXPECT_EQ(std::string(kAHfactor[3], 8), "015.0000");
    EXPECT_EQ(std::string(flow_rate_ah[0], 5), "00000");
    // All eight bands are free again: not only the texts were cleared but also the count derived
    // from them.
    EXPECT_EQ(nlin_free_bands, 8);
    EXPECT_EQ(product_number_stored, 0);
    EXPECT_EQ(product_prompt_pending, 1);

    // Carries on from the state above, where the database holds a product. Page 4 of group 5 is
    // the K-factor of band a.
    press(5, 4, {KEY_OK});  // storing a band K-factor empties the database
    EXPECT_TRUE(product_table_empty());
}

TEST(MenuCommits, UnchangedProductRangeShowsNoSaved) {
    base_settings();
    products();
    auto same = press(7, 3, {KEY_OK});
    EXPECT_FALSE(same.saw_line1("saved         "));
    // UP changes the range from standard to extended, so OK now has something to store.
    auto changed = press(7, 3, {KEY_UP, KEY_OK});
    EXPECT_TRUE(changed.saw_line1("saved         "));
    // The range letter and the K-factor are rewritten together: "S015.0000" becomes "E1500.000", a
    // number that fits the extended range and does not begin with zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(K01K12_table[0]), 9), "E1500.000");
    EXPECT_EQ(k_factor_range, 1);
}

TEST(MenuCommits, ResolutionClearsThePresetDigitsItCannotShow) {
    base_settings();
    set_text(preset, "123456789");
    // With a resolution of 10 the last two digits can no longer be shown and become zero:
    // 123456789 turns into 123456700.
    press(1, 21, {KEY_UP, KEY_UP, KEY_OK});  // 0.1 to 1 to 10
    EXPECT_EQ(resolution, '3');
    EXPECT_EQ(std::string(preset, 9), "123456700");
    // Starts from the digits just cleared. The choice wraps from 10 to 0.1, where the page has
    // room for only six digits, so the first three become zero: 123456700 turns into 000456700.
    press(1, 21, {KEY_UP, KEY_OK});  // 10 to 0.1
    EXPECT_EQ(std::string(preset, 9), "000456700");
}

TEST(MenuCommits, GuardedAnswersStayNo) {
    base_settings();
    // UP asks for yes, but base_settings leaves the meter without LPG, so OK stores N all the
    // same.
    press(1, 12, {KEY_UP, KEY_OK});  // remote density needs LPG
    EXPECT_EQ(front_sg_lpg, 'N');
    // Without OK this only shows that the answer can be stepped to Y while the display is
    // corrected. It is the control for the next case, where the same key is followed by OK under
    // the gross display.
    press(1, 22, {KEY_UP});
    EXPECT_EQ(vram1[7], 'Y');
    mode_aust_av = '1';
    press(1, 22, {KEY_UP, KEY_OK});  // product return needs the corrected display
    EXPECT_EQ(prod_ret_enbl, 'N');
    // Relies on mode_aust_av still being '1' from the case above.
    press(1, 6, {KEY_UP, KEY_OK});  // gross display: the gross volume stays on the ticket
    EXPECT_EQ(uncomp_vol, 'Y');
}
