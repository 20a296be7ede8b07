// Printing on the simulated instrument: every ticket layout byte for byte against its
// golden file (and the printer pane's filtered text), the acknowledged print job with an
// answering printer (failures, copies, duplicates, automatic retries), the label-printer
// handshake and the status-reply assembler.
#include <gtest/gtest.h>

#include "print_test_support.h"

namespace {

using namespace printtest;

// ---- golden tickets: one per layout and printer family ----

struct GoldenCase {
    // Names both golden files of the case, the port bytes under this name and the pane text under
    // this name plus ".pane". It is also the gtest instance name, so it must be unique and hold
    // only letters, digits and underscores.
    const char* name;
    // Runs in the test body, after the fixture's SetUp, so a case states just the settings in
    // which it differs.
    void (*setup)();
    // True asks for the meter data ticket through print_mt_request, false leaves the request at 0
    // and gives the delivery ticket.
    bool meter_data;
};

// Names two products and stores the number of the first, so that the ticket's stored product is
// one with a name.
void product_table() {
    set_product(2, "DIESEL");
    set_product(5, "ULP");
    product_number_stored = 2;
}

// Fills the first three flow bands, pairing the rate and the K factor by index: band 1 holds rate
// 00250 with factor 015.0200.
void bands_in_use() {
    static const char* const kRates[3] = {"00100", "00250", "00400"};
    static const char* const kFactors[3] = {"015.0100", "015.0200", "015.0300"};
    for (int b = 0; b < 3; ++b) {
        // The copies are 5 and 8 characters long and leave out the literal's terminating zero,
        // because the band fields are plain fixed-width text.
        std::memcpy(flow_rate_ah[b], kRates[b], 5);
        std::memcpy(kAHfactor[b], kFactors[b], 8);
    }
    // Kept in step by hand with the loop above: 3 bands filled and 5 free make the 8 bands.
    nlin_free_bands = 5;
}

// Each row becomes one test instance. The lambdas capture nothing, which lets them convert to the
// plain function pointer in GoldenCase; a setup that needs a local value would not compile here.
const GoldenCase kGoldenCases[] = {
    {"delivery_indexed_ctm290_ack",
     [] {
         ack_on(1);
         product_table();
     },
     false},
    {"delivery_indexed_tm295_gallons",
     [] {
         printer1_type = '2';
         units = 'G';
         resolution = '2';
         duplicate_flag = 'Y';
         false_start_mess = 1;
         prod_return = 'Y';
     },
     false},
    {"delivery_indexed_blaster2_copies",
     [] {
         printer1_type = '4';
         ack_on(1);
         // A copy count has an effect on printer types 3 to 5 only; the start-up validation puts
         // it back to '1' for the other types.
         multi_copy_com1 = '2';
         temp_compens = 0;
         resolution = '3';
         isLogIdRecorded = 1;
     },
     false},
    {"delivery_format1_below",
     [] {
         special_docket_com1 = '1';
         set_text(lines_num_com1, "02");
         duplicate_flag = 'Y';
     },
     false},
    {"delivery_format1_above_ack",
     [] {
         printer1_type = '2';
         ack_on(1);
         special_docket_com1 = '1';
         data_block_com1 = 'A';
         set_text(lines_num_com1, "01");
         false_start_mess = 1;
     },
     false},
    {"delivery_format2_gallons",
     [] {
         special_docket_com1 = '2';
         set_text(lines_num_com1, "01");
         units = 'G';
         canada_mode = 'Y';
         resolution = '3';
     },
     false},
    {"delivery_plain_ctm290",
     [] {
         index_com1 = 'N';
         uncomp_vol = 'N';
         prod_return = 'Y';
     },
     false},
    {"delivery_plain_blaster1_ack",
     [] {
         printer1_type = '3';
         index_com1 = 'N';
         ack_on(1);
         mode_aust_av = '1';
         duplicate_flag = 'Y';
     },
     false},
    {"delivery_zeraz_mtr400_ack",
     [] {
         printer1_type = '6';
         // The emulation flag selects the mtr400 layout on printer type 6. The two record cases
         // below use the same type and leave the flag alone.
         emulation_com1 = 'Y';
         ack_on(1);
     },
     false},
    {"delivery_zeraz_record_ack",
     [] {
         printer1_type = '6';
         ack_on(1);
         date_format = '3';
         false_start_mess = 1;
     },
     false},
    {"meter_data_indexed_ctm290_bands",
     [] {
         bands_in_use();
         product_table();
     },
     true},
    {"meter_data_indexed_blaster3_ack",
     [] {
         printer1_type = '5';
         ack_on(1);
         lpg_flag = 'Y';
         date_format = '2';
     },
     true},
    {"meter_data_plain_tm295",
     [] {
         printer1_type = '2';
         index_com1 = 'N';
         bands_in_use();
     },
     true},
    {"meter_data_plain_blaster2",
     [] {
         printer1_type = '4';
         index_com1 = 'N';
     },
     true},
    {"meter_data_zeraz_mtr400",
     [] {
         printer1_type = '6';
         emulation_com1 = 'Y';
         bands_in_use();
     },
     true},
    {"meter_data_zeraz_record_ack",
     [] {
         printer1_type = '6';
         ack_on(1);
         bands_in_use();
     },
     true},
};

// Parameters print as their names (test listings stay the same from build to build).
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class GoldenTicket : public PrintTest, public ::testing::WithParamInterface<GoldenCase> {};

// One job is judged twice, by the raw bytes on COM1 and by the text in the printer pane, so a
// change in either the layout or the pane's filter shows up separately.
TEST_P(GoldenTicket, PortBytesAndPaneTextMatchTheGoldenFiles) {
    const GoldenCase& c = GetParam();
    c.setup();
    run([&] {
        // Written on both branches, so a delivery case cannot pick up a meter data request left
        // from elsewhere.
        print_mt_request = c.meter_data ? 1 : 0;
        print_job();
    });
    // These are EXPECT and not ASSERT checks, so after a failed job the golden comparisons still
    // run and show how far the ticket got.
    EXPECT_EQ(print_error, 0);
    EXPECT_EQ(comm_error, 0);
    expect_golden(c.name, host::serial::sent(1));
    expect_golden(std::string(c.name) + ".pane", pane());
}

// The name generator makes readable instances that can be picked with a filter, such as
// Layouts/GoldenTicket.PortBytesAndPaneTextMatchTheGoldenFiles/delivery_plain_ctm290.
INSTANTIATE_TEST_SUITE_P(Layouts, GoldenTicket, ::testing::ValuesIn(kGoldenCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

// COM2 carries every byte (zero bytes included) through the host hook; ZERAZ-ID data
// ports get XOFF/XON around each ticket and ACK ACK after a good job.
TEST_F(PrintTest, TwoPortsWithAZerazDataPortOnCom2) {
    printer2_type = '6';
    ack_on(1);
    ack_on(2);
    run(print_job);
    EXPECT_EQ(print_error, 0);
    // Each port has its own golden file, so a byte sent to the wrong port shows as extra on one
    // side and missing on the other.
    expect_golden("two_ports_com1", host::serial::sent(1));
    expect_golden("two_ports_com2", host::serial::sent(2));
}

// ---- the acknowledged print job ----

TEST_F(PrintTest, ReadyPrintersPrintOnBothPortsAndTheNumberAdvancesOnce) {
    printer2_type = '2';
    ack_on(1);
    ack_on(2);
    run(print_job);
    EXPECT_EQ(print_error, 0);
    // The number stands at 000122 before the job. Two ports printing the same delivery move it to
    // 000123, not to 000124.
    EXPECT_EQ(std::string(deliv_num_dip, 6), "000123");
    EXPECT_EQ(count(host::serial::sent(1), "DELIVERY NUMBER         000123"), 1u);
    EXPECT_EQ(count(host::serial::sent(2), "DELIVERY NUMBER         000123"), 1u);
    EXPECT_NE(pane().find("METER NUMBER              0042"), std::string::npos);
    EXPECT_TRUE(line1_showed({"print delivery"}));
    // Both must be back at 0 after the job: a reverse_pulses value left above 0 would let a later
    // job print outside standby.
    EXPECT_EQ(reverse_pulses, 0);
    EXPECT_EQ(print_in_progress, 0);
}

// The type and the peer's mode are the input, the text and the error number the expected result.
// The same silence gives error 3 on types 1 and 6 but error 2 on types 3 and 4.
struct CheckFailure {
    const char* name;
    char type;
    PortPeer::Mode mode;
    const char* text;
    std::uint8_t error;
};

void PrintTo(const CheckFailure& c, std::ostream* os) { *os << c.name; }

class FailedCheck : public PrintTest, public ::testing::WithParamInterface<CheckFailure> {};

TEST_P(FailedCheck, EndsTheJobBeforeAnyTicketWithTheStatusText) {
    const CheckFailure& c = GetParam();
    printer1_type = c.type;
    // COM2 has a working setup of its own, so its missing ticket shows that a failed check on COM1
    // ends the whole job and not just that port.
    printer2_type = '1';
    ack_on(1);
    ack_on(2);
    responder_.port[0].mode = c.mode;
    run(print_job);
    EXPECT_EQ(comm_error, 1);
    EXPECT_EQ(print_error, c.error);
    EXPECT_EQ(port_number, 1);
    EXPECT_TRUE(line1_showed({"print delivery", "  port 1      ", c.text}));
    EXPECT_EQ(std::string(deliv_num_dip, 6), "000122");  // nothing printed, nothing counted
    // The check itself may send bytes to the printer, so the test looks for the ticket's "DATE  "
    // text and does not ask for an empty port.
    EXPECT_EQ(host::serial::sent(1).find("DATE  "), std::string::npos);
    EXPECT_EQ(host::serial::sent(2).find("DATE  "), std::string::npos);
    // The flag stays 'N' because no ticket was begun, so the next job prints an original. A
    // failure in mid-ticket sets it to 'Y' instead.
    EXPECT_EQ(duplicate_flag, 'N');
}

INSTANTIATE_TEST_SUITE_P(
    Printers, FailedCheck,
    ::testing::Values(CheckFailure{"ctm290_no_paper", '1', PortPeer::NoPaper, "no paper      ", 1},
                      CheckFailure{"tm295_error", '2', PortPeer::Error, "prnt err      ", 2},
                      CheckFailure{"ctm290_silent", '1', PortPeer::Silent, "comm err      ", 3},
                      CheckFailure{"zeraz_silent", '6', PortPeer::Silent, "comm err      ", 3},
                      CheckFailure{"blaster2_silent", '4', PortPeer::Silent, "prnt err      ", 2},
                      CheckFailure{"blaster1_silent", '3', PortPeer::Silent, "prnt err      ", 2}),
    [](const ::testing::TestParamInfo<CheckFailure>& info) { return std::string(info.param.name); });

// Paper runs out in the middle of the ticket on COM1: the ticket stops as invalid, COM2
// is left unprinted, and the reprint is a duplicate with the same delivery number.
TEST_F(PrintTest, FailureOnCom1LeavesCom2UnprintedAndTheReprintIsADuplicate) {
    printer2_type = '1';
    ack_on(1);
    ack_on(2);
    responder_.port[0].ready_answers = 8;  // the check, the opening and six lines
    run([] {
        print_job();
        // Checked inside the run, directly after the job, while the flags still hold this job's
        // result.
        EXPECT_EQ(print_error, 1);
        EXPECT_EQ(port_number, 1);
        EXPECT_EQ(duplicate_flag, 'Y');
    });
    const std::string com1 = host::serial::sent(1);
    EXPECT_NE(com1.find("INVALID TICKET"), std::string::npos);
    // The meter number line comes after the point where the paper ran out, so its absence shows
    // that the ticket was cut short and not completed behind the error.
    EXPECT_EQ(com1.find("METER NUMBER"), std::string::npos);
    EXPECT_EQ(host::serial::sent(2).find("DATE  "), std::string::npos);
    EXPECT_TRUE(line1_showed({"print delivery", "  port 1      ", "no paper      "}));
    // Unlike a failed check, which leaves 000122, a ticket that has begun uses up its number even
    // though it ended as invalid.
    EXPECT_EQ(std::string(deliv_num_dip, 6), "000123");
}

TEST_F(PrintTest, AReprintAfterAFailureKeepsTheNumberAndIsMarkedDuplicate) {
    ack_on(1);
    responder_.port[0].ready_answers = 8;
    responder_.port[0].later = PortPeer::NoPaper;
    run([this] {
        print_job();
        responder_.port[0].ready_answers = -1;  // paper loaded
        // Drops the bytes of the broken first ticket, so that the searches below can find their
        // text in the reprint only.
        host::serial::clear_sent(1);
        print_job();
    });
    EXPECT_EQ(print_error, 0);
    const std::string com1 = host::serial::sent(1);
    EXPECT_NE(com1.find("DUPLICATE DOCKET   "), std::string::npos);
    EXPECT_NE(com1.find("DELIVERY NUMBER         000123"), std::string::npos);
    EXPECT_EQ(std::string(deliv_num_dip, 6), "000123");
}

TEST_F(PrintTest, ThreeLabelCopiesCarryTheirCopyNumbers) {
    printer1_type = '4';
    multi_copy_com1 = '3';
    ack_on(1);
    run(print_job);
    EXPECT_EQ(print_error, 0);
    const std::string com1 = host::serial::sent(1);
    // Each label opens with its own header line, so three headers mean three separate labels and
    // not one label printed with a repeat count.
    EXPECT_EQ(count(com1, "! 0 100 720 1\r\n"), 3u);
    EXPECT_EQ(count(com1, "DELIVERY NUMBER         000123"), 3u);
    // Copies 2 and 3 are marked at y 190, the first copy is not.
    EXPECT_EQ(count(com1, "U B30 (2,4,0) 100 190 DUPLICATE"), 2u);
    // The text up to the first delivery number is the head of the first label. A duplicate mark
    // found there would mean that the original was marked as a copy.
    std::size_t first_end = com1.find("DELIVERY NUMBER");
    EXPECT_EQ(com1.substr(0, first_end).find("DUPLICATE"), std::string::npos);
    EXPECT_EQ(std::string(deliv_num_dip, 6), "000123");
}

TEST_F(PrintTest, EpsonCopiesAreOneTicketWhateverTheCopyCountOfTheSpecialFormats) {
    special_docket_com1 = '2';
    multi_copy_com1 = '3';
    run(print_job);
    // The copy count of '3' has no effect here, so the line appears once. Its 23 is the end of
    // delivery number 000123.
    EXPECT_EQ(count(host::serial::sent(1), "DELIVERY# 23"), 1u);
}

// The delivery helper runs the job again while `print_retry_request` asks for it.
TEST_F(PrintTest, AutomaticPrintsStopAfterFiveAttempts) {
    ack_on(1);
    responder_.port[0].mode = PortPeer::Silent;
    std::vector<int> attempts, retry;
    int jobs = 0;
    run([&] {
        // Set once, before the loop. The later passes run only because the job itself left
        // print_retry_request set.
        print_auto_request = 1;
        do {
            ++jobs;
            print_job();
            attempts.push_back(print_attempts);
            // The limit of 10 turns a retry flag that never clears into a failed count below
            // instead of an endless loop.
            retry.push_back(print_retry_request);
        } while (print_retry_request && jobs < 10);
    });
    EXPECT_EQ(jobs, 5);
    // The fifth attempt clears the counter together with the retry flag, so the next automatic
    // print starts counting from 1 again.
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_EQ(retry, (std::vector<int>{1, 1, 1, 1, 0}));
    EXPECT_EQ(print_auto_job, 0);
}

TEST_F(PrintTest, AcknowledgementSwitchedOffPrintsStraightThrough) {
    com1_ack = 'Y';
    // The common switch wins over the port's own setting: COM1 asks for acknowledgement, yet the
    // silent peer does not fail the job.
    com_ports_ack = 'N';
    responder_.port[0].mode = PortPeer::Silent;
    sim::SimTime took = 0;
    run([&] {
        sim::SimTime t0 = sim::Engine::current().now();
        print_job();
        took = sim::Engine::current().now() - t0;
    });
    EXPECT_EQ(print_error, 0);
    EXPECT_EQ(prn_status, 0);
    const std::string com1 = host::serial::sent(1);
    EXPECT_EQ(com1.find("\x1bv"), std::string::npos);
    // The literal is split because a hex escape takes in every hex digit that follows; written in
    // one piece, the c40 would become part of the escape.
    EXPECT_NE(com1.find("\x1b" "c40"), std::string::npos);  // the paper sensor without acknowledgement
    EXPECT_NE(com1.find("DELIVERY NUMBER         000123"), std::string::npos);
    // No reply waits: the job lasts its messages and the byte rate of COM1 only.
    EXPECT_LT(took, 10 * sim::kSecond);
}

TEST_F(PrintTest, MeterDataJobResetsTheCountersAndTheNextDeliveryIsNumberOne) {
    false_start = 1;
    run([] {
        print_totals();
        EXPECT_EQ(print_error, 0);
        // The totals job takes the number back to 000000, which is why the delivery printed next
        // carries 000001.
        EXPECT_EQ(std::string(deliv_num_dip, 6), "000000");
        EXPECT_EQ(std::string(pwr_int, 3), "000");
        // The false start latched before the ticket is carried to it and counted anew.
        EXPECT_EQ(std::string(false_start_num, 2), "00");
        print_job();
    });
    const std::string com1 = host::serial::sent(1);
    // The ticket shows 03 while the counter reads 00 after the job, so the count has to be printed
    // before it is cleared.
    EXPECT_NE(com1.find("FALSE STARTS          03"), std::string::npos);
    EXPECT_NE(com1.find("DELIVERY NUMBER         000001"), std::string::npos);
    EXPECT_TRUE(line1_showed({"print m/t     ", "print delivery"}));
}

// A meter data job whose printer check fails printed nothing: the next delivery ticket
// is an original, not a duplicate.
TEST_F(PrintTest, AFailedMeterDataCheckDoesNotMarkTheNextTicketDuplicate) {
    ack_on(1);
    responder_.port[0].mode = PortPeer::Silent;
    run([this] {
        print_mt_request = 1;
        print_job();
        EXPECT_EQ(comm_error, 1);
        EXPECT_EQ(print_in_progress, 0);
        // The printer recovers between the jobs, and clearing the sent bytes leaves only the
        // second job's output to search.
        responder_.port[0].mode = PortPeer::Ready;
        host::serial::clear_sent(1);
        print_job();
    });
    EXPECT_EQ(print_error, 0);
    EXPECT_EQ(duplicate_flag, 'N');
    EXPECT_EQ(host::serial::sent(1).find("DUPLICATE"), std::string::npos);
}

TEST_F(PrintTest, PcLinkAndModbusPortsGetNoTicket) {
    printer1_type = '7';
    printer2_type = '8';
    run(print_job);
    // Types 7 and 8 are passed over without an error: a port that takes no ticket does not count
    // as a failed printer.
    EXPECT_EQ(print_error, 0);
    EXPECT_TRUE(host::serial::sent(1).empty());
    EXPECT_TRUE(host::serial::sent(2).empty());
}

TEST_F(PrintTest, TheJobPrintsOnlyInStandbyOrWhileItsGuardRuns) {
    run([] {
        opermode = OPERMODE_CONFIG;
        print_job();
        opermode = OPERMODE_DELIVERY;
        print_mt_request = print_auto_request = 1;
        print_job();  // no guard: the requests are dropped
        EXPECT_EQ(print_mt_request, 0);
        EXPECT_EQ(print_auto_request, 0);
        // A reverse_pulses value above 0 serves as the guard that lets a job print in delivery
        // mode.
        reverse_pulses = 12;  // the delivery-end sequence guards its own job
        print_job();
    });
    // Of the three calls only the last one prints: the first is refused in configuration mode and
    // the second has no guard.
    EXPECT_EQ(count(host::serial::sent(1), "DATE  "), 1u);
}

// ---- label-printer handshake and status-reply assembler ----

struct LabelCase {
    // The handshake and status strings are what the simulated label printer answers; the error is
    // 0 when the check passes and 2 when it fails.
    const char* name;
    char type;
    const char* handshake;
    const char* status;
    std::uint8_t error;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class LabelReplies : public PrintTest, public ::testing::WithParamInterface<LabelCase> {};

// The replies are matched in order and foreign bytes are skipped: "xOyK" passes as O then K, while
// "KO" fails. The status needs R and then five zeros, so "R0x0000" passes with 1 + 4 zeros,
// "R0000" is one short, and the leading zero of "0R00000" does not count. Type 3 passes with any
// of the replies tried here.
TEST_P(LabelReplies, CheckPassesOnlyOnTheRightReplies) {
    const LabelCase& c = GetParam();
    printer1_type = c.type;
    ack_on(1);
    responder_.port[0].handshake = c.handshake;
    responder_.port[0].label_status = c.status;
    run(print_job);
    EXPECT_EQ(print_error, c.error) << c.type << " " << c.handshake << " " << c.status;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LabelReplies,
    ::testing::Values(LabelCase{"ready", '4', "OK", "R00000", 0},
                      LabelCase{"other_bytes_in_handshake", '4', "xOyK", "R00000", 0},
                      LabelCase{"two_characters_not_ok", '4', "OO", "R00000", 2},
                      LabelCase{"k_before_o", '4', "KO", "R00000", 2},
                      LabelCase{"blaster1_never_fails_handshake", '3', "OO", "R00000", 0},
                      LabelCase{"blaster1_takes_any_status", '3', "", "?", 0},
                      LabelCase{"four_zeros_only", '5', "OK", "R0000", 2},
                      LabelCase{"other_bytes_change_nothing", '5', "OK", "R0x0000", 0},
                      LabelCase{"zero_before_the_letter", '5', "OK", "0R00000", 0},
                      LabelCase{"not_ready_letter", '4', "OK", "U00000", 2}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

}  // namespace
