// The reports on the simulated instrument: the setup report and the dipping printouts
// (delivery docket, history, transactions, calibration) byte for byte against their golden
// files for each printer family, their fixed-width fields at the limits, their failures
// and one print job at a time.
#include <gtest/gtest.h>

#include "communication_dip.h"
#include "communication_ticket.h"
#include "print_test_support.h"
#include "remote_test_support.h"

namespace {

using namespace printtest;

// ---- a known dipping unit: compartment 1 delivered 12880 L down to 7863 L ----

void set_stamp(char* at, const char* hhmmss, const char* ddmmyy) {
    std::memcpy(at, hhmmss, 6);
    std::memcpy(at + 6, ddmmyy, 6);
}

void set_dip_defaults() {
    MTR_Tankscope_mode = 'D';
    opermode = OPERMODE_STANDBY;
    std::memcpy(co_name_dip, "VORLAN INTER PL ", 16);
    set_text(truck_ID, "TRK042");
    cNumber_compart = '2';
    compart_num = '1';
    compart_shown = '1';
    temp_conversion_enbl = 'N';
    wetlegs_read_enbl = 'N';
    sealed_parcel_enbl = 'N';
    set_text(deliv_num_dip, "000007");
    for (int i = 0; i < 15; ++i) {
        level_L2[i] = 15000.0f;
        level_L6[i] = 150.0f;
        radar_fail_count[i] = temp_fail_count[i] = 0;
        subtotal_deliv[i] = 0;
        product_name_comp[i] = 1;
    }
    std::memcpy(product_name_preselected[1], "DERV   0.840", 12);
    std::memcpy(product_temp_avg_text[0], "+24.0", 6);
    set_stamp(time_start_deliv[0], "083000", "181226");
    start_delivery_vol_conv[0] = start_delivery_volume[0] = 12880.0f;
    set_text(start_delivery_conv_text[0], "+12880");
    set_text(start_delivery_text[0], "+12880");
    volume15[0] = volume_litres[0] = 7863.0;
    start_wetleg_status[0] = end_wetleg_status = 'W';
    trans_number = 0;
    trans_wrap_around = 0;
    number_transactions = 1;
    event_number = 0;
    wrap_around = 0;
    std::memset(last_printed_time_date, 0, sizeof last_printed_time_date);
}

// The meter's settings the setup report lists, as a configured unit has them.
void set_meter_settings() {
    set_text(reset_timout, "030");
    set_text(preset, "000050000");
    set_text(ramp_up, "010");
    set_text(ramp_dwn, "020");
    set_text(flow_rate_start, "00050");
    set_text(flow_rate_max, "00600");
    set_text(flow_rate_stop, "00020");
    set_text(nopulse_tim, "060");
    set_text(over_sht, "015");
    set_text(blow_tim, "00");
    pulser_type1 = 'T';
    dir_rot = 'A';
    neg_ack_flag_com1 = neg_ack_flag_com2 = 'N';
    front_sg_lpg = front_clk = front_bat = 'N';
    remote_reset = prod_ret_enbl = permanent_solenoid_flag = remote_solenoid_flag = 'N';
    k_factor_range = 0;
    const eRelayMode_t modes[4] = {RELAY_MODE_R1, RELAY_MODE_R2, RELAY_MODE_R3, RELAY_MODE_R4};
    std::memcpy(Control_RelayMode, modes, sizeof modes);
}

void converted_product() {
    temp_conversion_enbl = 'Y';
    volume15[0] = 7850.4;
    start_delivery_vol_conv[0] = 12860.0f;
    set_text(start_delivery_conv_text[0], "+12860");
}

void sealed_and_broken() {
    sealed_parcel_enbl = 'Y';
    std::memcpy(seal_history[0][0], "1S 094500181226", 15);
    std::memcpy(seal_history[0][1], "1BL101500181226", 15);
    seal_history_ptr[0] = 1;
    set_text(sealed_delivery_volume_ascii[0], "+12880");
}

void record_event(const char* text) {
    std::memcpy(event_table[event_number], text, 21);
    ++event_number;
}

void some_events() {
    record_event("m F093000181226     \x00");
    record_event("C1S09450018122612880\x00");
    record_event("V1S09500018122612880\x00");
    record_event("C1BL1015001812260786\x01");
    record_event("W2D101600181226     \x00");
}

void filed_transaction(const char* record) {
    std::memcpy(transactions_history[static_cast<int>(trans_number)], record, 28);
    trans_number = static_cast<char>(trans_number + 1);
}

void three_transactions() {
    filed_transaction("0511812260930128800786305017");
    filed_transaction("0621812261005099990400005999");
    filed_transaction("0711812261100040000150002500");
    number_transactions = 3;
}

// ---- golden reports: one per report kind and printer family ----

enum Report { SETUP, SETUP_ZERAZ, DOCKET, HISTORY, TRANSACTIONS, CALIBRATION };

struct ReportCase {
    const char* name;
    Report report;
    void (*setup)();
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

void print_report(Report r) {
    switch (r) {
        case SETUP: setup_report_job(); break;
        case SETUP_ZERAZ: setup_report_zeraz(1); break;
        case DOCKET: dip_docket_print(); break;
        case HISTORY: dip_history_print(); break;
        case TRANSACTIONS: dip_transactions_print(); break;
        case CALIBRATION: dip_calibration_report(); break;
    }
}

const ReportCase kReports[] = {
    {"setup_ctm290_ack", SETUP,
     [] {
         ack_on(1);
         set_product(2, "DIESEL");
         product_number_stored = 2;
     }},
    {"setup_tm295_gallons", SETUP,
     [] {
         printer1_type = '2';
         units = 'G';
         pulseout_speed = '3';
         set_text(printout_delay, "05");
         set_text(blow_tim, "12");
         printer2_type = '7';
     }},
    {"setup_blaster2_ack", SETUP,
     [] {
         printer1_type = '4';
         ack_on(1);
         lpg_flag = 'Y';
     }},
    {"setup_zeraz_ack", SETUP_ZERAZ,
     [] {
         printer1_type = '6';
         ack_on(1);
     }},
    {"docket_tm295", DOCKET, [] { printer1_type = '2'; }},
    {"docket_ctm290_ack_converted_sealed", DOCKET,
     [] {
         ack_on(1);
         converted_product();
         sealed_and_broken();
     }},
    {"docket_blaster3_ack_duplicate", DOCKET,
     [] {
         printer1_type = '5';
         ack_on(1);
         duplicate_flag = 'Y';
         set_stamp(time_end_deliv[0], "094500", "181226");
     }},
    {"history_ctm290_ack", HISTORY,
     [] {
         ack_on(1);
         some_events();
         std::memcpy(last_printed_time_date, "08:00:00 17/12/26", 18);
     }},
    {"history_blaster1_empty", HISTORY, [] { printer1_type = '3'; }},
    {"transactions_tm295", TRANSACTIONS,
     [] {
         printer1_type = '2';
         three_transactions();
     }},
    {"transactions_blaster2_ack_empty", TRANSACTIONS,
     [] {
         printer1_type = '4';
         ack_on(1);
     }},
    {"calibration_ctm290_ack", CALIBRATION, [] { ack_on(1); }},
    {"calibration_blaster3", CALIBRATION, [] { printer1_type = '5'; }},
};

// A new unit with the parameters above.
class ReportTest : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        set_meter_settings();
        set_dip_defaults();
        MTR_Tankscope_mode = 'E';
    }
};

class GoldenReport : public ReportTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(GoldenReport, PortBytesAndPaneTextMatchTheGoldenFiles) {
    const ReportCase& c = GetParam();
    bool dip = c.report != SETUP && c.report != SETUP_ZERAZ;
    MTR_Tankscope_mode = dip ? 'D' : 'E';
    c.setup();
    run([&] { print_report(c.report); });
    EXPECT_EQ(prn_status, 0);
    EXPECT_EQ(print_active, 0);
    expect_golden(std::string("report_") + c.name, host::serial::sent(1));
    expect_golden(std::string("report_") + c.name + ".pane", pane());
}

INSTANTIATE_TEST_SUITE_P(Reports, GoldenReport, ::testing::ValuesIn(kReports),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// ---- the setup report job ----

// Printers only: a PC link, Modbus or unused port gets nothing, a ZERAZ-ID port on the
// other side is held with XOFF/XON around the report.
TEST_F(ReportTest, SetupReportGoesToPrintersOnlyAndHoldsTheZerazPort) {
    printer2_type = '6';
    run(setup_report_job);
    EXPECT_NE(host::serial::sent(1).find("RELAY 4___________"), std::string::npos);
    EXPECT_EQ(host::serial::sent(2), "\x13\x11");
    EXPECT_TRUE(line1_showed({"print report  "}));
}

// Forced relays print their state names in the full 11-character field, as the other modes.
TEST_F(ReportTest, SetupReportPrintsForcedRelayNamesWhole) {
    Control_RelayMode[RELAY_3] = RELAY_MODE_ON;
    Control_RelayMode[RELAY_4] = RELAY_MODE_OFF;
    run(setup_report_job);
    const std::string com1 = host::serial::sent(1);
    EXPECT_NE(com1.find("RELAY 3___________ON         \n"), std::string::npos);
    EXPECT_NE(com1.find("RELAY 4___________OFF        \n"), std::string::npos);
}

TEST_F(ReportTest, SetupReportStopsAtAFailedLineAndShowsThePort) {
    printer2_type = '1';
    ack_on(1);
    ack_on(2);
    responder_.port[0].ready_answers = 6;  // the opening and five lines
    run(setup_report_job);
    EXPECT_EQ(prn_status, 1);
    const std::string com1 = host::serial::sent(1);
    EXPECT_NE(com1.find("TIME______________09:05"), std::string::npos);
    EXPECT_EQ(com1.find("K-FACTORS RANGE"), std::string::npos);
    EXPECT_EQ(host::serial::sent(2), "");  // COM2 is left unprinted
    EXPECT_TRUE(line1_showed({"print report  ", "  port 1      ", "no paper      "}));
}

// A false start latched while the report printed is counted when it ends.
TEST_F(ReportTest, SetupReportEndsWithTheFalseStartCount) {
    false_start = 1;
    run(setup_report_job);
    EXPECT_EQ(std::string(false_start_num, 2), "04");
    EXPECT_EQ(false_start_mess, 1);
}

// ---- one job at a time ----

// A report asked for while another job prints sends nothing (no byte among the ticket's)
// and shows the refusal; the job that runs is not disturbed.
TEST_F(ReportTest, AReportDuringAnotherJobIsRefusedWithoutAByte) {
    run([] {
        ASSERT_TRUE(print_claim());
        setup_report_job();
        setup_report_zeraz(1);
        MTR_Tankscope_mode = 'D';
        EXPECT_EQ(dip_history_print(), 3);
        EXPECT_EQ(dip_transactions_print(), 3);
        EXPECT_EQ(dip_calibration_report(), 3);
        EXPECT_EQ(dip_docket_print(), 3);
        MTR_Tankscope_mode = 'E';
        opermode = OPERMODE_STANDBY;
        print_job();
        EXPECT_EQ(print_error, 3);
        print_release();
    });
    EXPECT_EQ(host::serial::sent(1), "");
    EXPECT_TRUE(line1_showed({"  port 1      ", "comm err      "}));
    EXPECT_EQ(std::string(deliv_num_dip, 6), "000007");  // the refused delivery job counted nothing
    EXPECT_EQ(print_active, 0);
}

// ---- the docket ----

// The docket's fixed-width fields hold whatever the volumes are: a million litres shows
// as stars and keeps the line's columns, and its transaction is not counted as valid.
TEST_F(ReportTest, DocketVolumesBeyondTheirFieldShowAsStars) {
    MTR_Tankscope_mode = 'D';
    start_delivery_vol_conv[0] = 1000000.0f;
    run([] { dip_docket_print(); });
    const std::string com1 = host::serial::sent(1);
    EXPECT_NE(com1.find("START VOLUME:     ***** L     \n"), std::string::npos);
    EXPECT_NE(com1.find("TOTAL:            \x1b! ****** L\n"), std::string::npos);
    EXPECT_EQ(std::string(transactions_history_temp + 13, 15), "*****07863*****");
    EXPECT_EQ(subtotal_deliv[0], 0);
}

// Each printed line is kept for the data link, control bytes as spaces, padded to 35.
TEST_F(ReportTest, DocketKeepsItsPrintedLines) {
    MTR_Tankscope_mode = 'D';
    printer1_type = '2';
    run([] { dip_docket_print(); });
    ASSERT_GE(docket_line_count, 10);
    EXPECT_EQ(std::string(docket_lines[0], 35), "-------- DELIVERY DOCKET --------  ");
    EXPECT_EQ(std::string(docket_lines[1], 35), "VORLAN INTER PL                    ");
    EXPECT_EQ(std::string(transactions_history_temp, 28), "0711812260905128800786305017");
    EXPECT_EQ(subtotal_deliv[0], 5017);
}

// The result lines by start and end level and the wetlegs at both ends.
struct ResultCase {
    const char* name;
    const char* start_text;
    float start_volume;
    double end_volume;
    char ws, we;
    bool wetlegs_read;
    const char* lines;       // what the docket prints after END VOLUME
    const char* record;      // the record's result field
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class DocketResult : public ReportTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(DocketResult, PrintsTheLinesOfItsRow) {
    const ResultCase& c = GetParam();
    MTR_Tankscope_mode = 'D';
    set_text(start_delivery_conv_text[0], c.start_text);
    start_delivery_vol_conv[0] = c.start_volume;
    volume15[0] = volume_litres[0] = c.end_volume;
    start_wetleg_status[0] = c.ws;
    end_wetleg_status = c.we;
    wetlegs_read_enbl = c.wetlegs_read ? 'Y' : 'N';
    run([] { dip_docket_print(); });
    const std::string com1 = host::serial::sent(1);
    std::size_t end_line = com1.find("END VOLUME:");
    ASSERT_NE(end_line, std::string::npos);
    std::size_t after = com1.find('\n', end_line) + 1;
    EXPECT_NE(com1.find(c.lines, after), std::string::npos) << com1.substr(after);
    EXPECT_EQ(std::string(transactions_history_temp + 23, 5), c.record);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DocketResult,
    ::testing::Values(
        ResultCase{"delivered", "+12880", 12880.0f, 7863.0, 'W', 'W', false, "TOTAL:            \x1b! +05017 L\n",
                   "05017"},
        ResultCase{"incomplete", "+12880", 12880.0f, 100.0, 'W', 'W', false,
                   "INCOMPLETE DELIVERY\nPRESS OK+PRINT,\nEMPTY COMPARTMENT, PRINT\n", "INCOM"},
        ResultCase{"emptied_dry_wetleg", "+12880", 12880.0f, 100.0, 'W', 'D', false,
                   "COMPARTMENT NOW EMPTY\nIF WETLEG IS DRY        \n", "12880"},
        ResultCase{"loading", "+07000", 7000.0f, 9000.0, 'W', 'W', false,
                   "VOLUME:           02000 L\nLOADING INTO COMPARTMENT\n", "02000"},
        ResultCase{"overfilled", "X12880", 12880.0f, 15100.0, 'W', 'W', false,
                   "INVALID DELIVERY\nCOMPARTMENT IS OVERFILLED\n", "INVAL"},
        ResultCase{"unread_wetleg", "+12880", 12880.0f, 7863.0, '?', 'W', true, "******* HARDWARE ERROR *******\n",
                   "*****"}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

// A duplicate keeps the stored end time and adds nothing to the compartment's total.
TEST_F(ReportTest, DuplicateDocketKeepsItsEndTimeAndTotal) {
    MTR_Tankscope_mode = 'D';
    duplicate_flag = 'Y';
    set_stamp(time_end_deliv[0], "094500", "181226");
    subtotal_deliv[0] = 100;
    run([] { dip_docket_print(); });
    EXPECT_NE(host::serial::sent(1).find("-- DELIVERY DOCKET - DUPLICATE --"), std::string::npos);
    EXPECT_NE(host::serial::sent(1).find("END AT   09:45:00 18/12/26"), std::string::npos);
    EXPECT_EQ(subtotal_deliv[0], 100);
}

// The sensors stopped answering: the docket ends with the communication error line and
// without its closing.
TEST_F(ReportTest, DocketOfASilentRadarEndsWithTheCommunicationError) {
    MTR_Tankscope_mode = 'D';
    radar_fail_count[0] = 5;
    run([] { dip_docket_print(); });
    const std::string com1 = host::serial::sent(1);
    EXPECT_NE(com1.find("*** COMMUNICATION ERROR ***\n"), std::string::npos);
    EXPECT_EQ(com1.find("START VOLUME"), std::string::npos);
    EXPECT_EQ(com1.find("\x1bq"), std::string::npos);
}

// ---- failures of the dipping printouts ----

struct DipFailure {
    const char* name;
    Report report;
    char type;
    PortPeer::Mode mode;
    std::uint8_t status;
};

void PrintTo(const DipFailure& c, std::ostream* os) { *os << c.name; }

class DipFailed : public ReportTest, public ::testing::WithParamInterface<DipFailure> {};

TEST_P(DipFailed, StopsBeforeAnyLineWithItsStatus) {
    const DipFailure& c = GetParam();
    MTR_Tankscope_mode = 'D';
    printer1_type = c.type;
    ack_on(1);
    responder_.port[0].mode = c.mode;
    run([&] { print_report(c.report); });
    EXPECT_EQ(prn_status, c.status);
    EXPECT_EQ(host::serial::sent(1).find("---"), std::string::npos);
    EXPECT_EQ(print_active, 0);
}

INSTANTIATE_TEST_SUITE_P(
    DipPrinters, DipFailed,
    ::testing::Values(DipFailure{"docket_no_paper", DOCKET, '1', PortPeer::NoPaper, 1},
                      DipFailure{"history_silent", HISTORY, '2', PortPeer::Silent, 3},
                      DipFailure{"transactions_label_error", TRANSACTIONS, '4', PortPeer::Error, 2},
                      DipFailure{"calibration_label_silent", CALIBRATION, '5', PortPeer::Silent, 2}),
    [](const ::testing::TestParamInfo<DipFailure>& info) { return std::string(info.param.name); });

// Paper runs out after the header: the line end asks again ten times, showing the status,
// then gives up with ESC '@'.
TEST_F(ReportTest, DipLineEndRetriesTenTimesThenGivesUp) {
    MTR_Tankscope_mode = 'D';
    ack_on(1);
    responder_.port[0].ready_answers = 3;
    run([] { EXPECT_EQ(dip_history_print(), 1); });
    const std::string com1 = host::serial::sent(1);
    EXPECT_EQ(count(com1, "\x1bv\x01"), 3u + 1u + 10u);
    EXPECT_EQ(com1.substr(com1.size() - 2), "\x1b@");
    EXPECT_TRUE(line1_showed({"print history ", "no paper      "}));
}

// ---- the history report ----

// A full table that has wrapped prints all 1500 records, newest first.
TEST_F(ReportTest, HistoryOfAWrappedTablePrintsAllItsRecordsNewestFirst) {
    MTR_Tankscope_mode = 'D';
    printer1_type = '2';
    com1_ack = 'Y';  // no catch-up wait after each line
    for (int k = 0; k < 1500; ++k) std::memcpy(event_table[k], "W1D000000181226     \x00", 21);
    std::memcpy(event_table[2], "W2W235959181226     \x00", 21);   // the newest
    std::memcpy(event_table[3], "W3D000001171226     \x00", 21);   // the oldest
    event_number = 3;
    wrap_around = 1;
    run_limit_ = 3 * 3600 * sim::kSecond;
    run([] { EXPECT_EQ(dip_history_print(), 0); });
    const std::string com1 = host::serial::sent(1);
    EXPECT_EQ(count(com1, "LEG "), 1500u);
    std::size_t newest = com1.find("LEG 2 WET         23:59:59 18/12/26\n");
    std::size_t oldest = com1.find("LEG 3 DRY         00:00:01 17/12/26\n");
    ASSERT_NE(newest, std::string::npos);
    ASSERT_NE(oldest, std::string::npos);
    EXPECT_LT(newest, com1.find("LEG 1 DRY"));
    EXPECT_GT(oldest, com1.rfind("LEG 1 DRY"));
    EXPECT_EQ(std::string(vram4, 24), "PRINTING: 1500 OF 1500  ");
}

// The report's time becomes the next report's LAST PRINTED.
TEST_F(ReportTest, HistoryRemembersWhenItWasPrinted) {
    MTR_Tankscope_mode = 'D';
    some_events();
    run([] {
        dip_history_print();
        host::serial::clear_sent(1);
        dip_history_print();
    });
    EXPECT_NE(host::serial::sent(1).find("LAST PRINTED        09:05:"), std::string::npos) << host::serial::sent(1);
}

// ---- the transactions report ----

// Three deliveries filed by their dockets: the report lists them newest first and totals
// their delivered volumes.
TEST_F(ReportTest, TransactionsReportTotalsThreeDeliveries) {
    MTR_Tankscope_mode = 'D';
    printer1_type = '2';
    static const double kEnds[3] = {7863.0, 4000.0, 1500.0};
    static const float kStarts[3] = {12880.0f, 9999.0f, 4000.0f};
    run([] {
        for (int d = 0; d < 3; ++d) {
            start_delivery_vol_conv[0] = kStarts[d];
            start_delivery_text[0][0] = start_delivery_conv_text[0][0] = '+';
            volume15[0] = volume_litres[0] = kEnds[d];
            deliv_num_dip[5] = static_cast<char>('1' + d);
            ASSERT_EQ(dip_docket_print(), 0);
            add_transaction();
        }
        host::serial::clear_sent(1);
        number_transactions = 3;
        dip_transactions_print();
    });
    const std::string com1 = host::serial::sent(1);
    ASSERT_NE(com1.find("DEL.NO:01"), std::string::npos);
    EXPECT_LT(com1.find("DEL.NO:03"), com1.find("DEL.NO:01"));
    EXPECT_NE(com1.find("NET:  05999L \n"), std::string::npos);
    EXPECT_NE(com1.find("TOTAL FOR VALID TRANSACTIONS ONLY:\n               0013516 L\n"), std::string::npos);
    EXPECT_NE(com1.find("-------------- END ----------------"), std::string::npos);
}

// ---- the PC's query for the setup report ----

// The PC program asks for the setup report on its ZERAZ-ID port: the report's lines end
// with CR, between the XOFF and XON of the query's answer.
class RemoteSetupReport : public remote_test::Unit {};

TEST_F(RemoteSetupReport, QuerySixSendsTheReportInItsZerazForm) {
    const std::string sent = ask(remote_test::frame('Q', '6'), 5 * sim::kSecond);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front(), '\x13');
    EXPECT_EQ(sent.back(), '\x11');
    EXPECT_NE(sent.find("\x13------- SETUP ver.02.02.99  -------\rCOMPANY NAME______"), std::string::npos);
    EXPECT_NE(sent.find("PORT 2____________ZERAZ-ID,9600,NAC\r"), std::string::npos);
    EXPECT_NE(sent.find("-----------------------------------\r\x11"), std::string::npos);
    EXPECT_EQ(sent.find('\n'), std::string::npos);
}

// ---- fixed-width numbers ----

TEST(FixedWidthNumber, NeverRunsPastItsField) {
    struct Case {
        double v;
        int width, precision;
        bool sign;
        const char* text;
    };
    const Case cases[] = {
        {12.34, 7, 1, true, "+0012.3"},     {-5.0, 5, 1, true, "-05.0"},       {-0.04, 5, 1, true, "+00.0"},
        {1000000.0, 5, 0, false, "*****"},  {99999.4, 5, 0, false, "99999"},   {99999.6, 5, 0, false, "*****"},
        {-1.0, 5, 0, false, "*****"},       {-123.4, 5, 1, true, "*****"},     {1e300, 8, 1, true, "********"},
        {13516.0, 7, 0, false, "0013516"},  {0.0, 9, 6, true, "+0.000000"},
    };
    for (const Case& c : cases) {
        char out[24];
        std::memset(out, 'x', sizeof out);
        tk_number(out, c.width, c.v, c.precision, c.sign);
        EXPECT_EQ(std::string(out), c.text) << c.v;
    }
}

}  // namespace
