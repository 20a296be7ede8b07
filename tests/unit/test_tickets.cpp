// Printing on the simulated instrument: every ticket layout byte for byte against its
// golden file (and the printer pane's filtered text), the acknowledged print job with an
// answering printer (failures, copies, duplicates, automatic retries), the label-printer
// handshake and the status-reply assembler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "communication.h"
#include "delivery.h"
#include "host.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "sim_engine.h"
#include "simulator.h"
#include "tankscope.h"

namespace {

constexpr sim::SimTime kMs = sim::kMillisecond;

// ---- golden files: bytes as text, printable ASCII as is, others as \xHH, a line break
// in the file after every LF byte (line breaks of the file itself carry nothing) ----

std::string escape(const std::string& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            if (c == 0x0A) out += '\n';
        }
    }
    return out;
}

std::string golden_path(const std::string& name) { return std::string(ZRK_TEST_DATA) + "/golden/" + name + ".txt"; }

// Compares with the golden file; ZRK_UPDATE_GOLDEN=1 writes it instead.
void expect_golden(const std::string& name, const std::string& bytes) {
    std::string path = golden_path(name);
    std::string text = escape(bytes);
    if (std::getenv("ZRK_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), text) << "differs from " << path;
}

// ---- a printer on the other end of the port, answering as its family does ----

struct PortPeer {
    enum Mode { Ready, NoPaper, Error, Silent } mode = Ready;
    std::string handshake = "OK";       // label printers, after the COMM settings line
    std::string label_status = "R00000";
    int ready_answers = -1;             // status answers before it turns to `later` (-1: never)
    Mode later = NoPaper;
    std::size_t scanned = 0;
    bool comm_line = false;
    int status_requests = 0;
};

class Responder {
public:
    PortPeer port[2];

    void start(sim::Engine& e) {
        engine_ = &e;
        e.at(e.now() + kMs, [this] { poll(); });
    }

private:
    void answer(int p, const std::string& bytes) {
        sim::SimTime t = engine_->now() + 2 * kMs;
        for (char c : bytes) {
            engine_->at(t, [p, c] { Sim_ReceiveByte(p, static_cast<std::uint8_t>(c)); });
            t += kMs;
        }
    }

    PortPeer::Mode mode_for_request(PortPeer& peer) {
        ++peer.status_requests;
        if (peer.ready_answers >= 0 && peer.status_requests > peer.ready_answers) return peer.later;
        return peer.mode;
    }

    void scan(int p) {
        PortPeer& peer = port[p - 1];
        const std::string& s = host::serial::sent(p);
        char type = prn_port_type(p);
        auto ends_with = [&](std::size_t i, const char* pat, std::size_t n) {
            return i + 1 >= n && s.compare(i + 1 - n, n, pat, n) == 0;
        };
        for (std::size_t i = peer.scanned; i < s.size(); ++i) {
            if (type >= '3' && type <= '5') {
                if (ends_with(i, "VARIABLE COMM ", 14)) peer.comm_line = true;
                if (peer.comm_line && s[i] == '\n') {
                    peer.comm_line = false;
                    if (peer.mode != PortPeer::Silent) answer(p, peer.handshake);
                }
                if (ends_with(i, "!QS\r\nEND\r\n", 10)) {
                    PortPeer::Mode m = mode_for_request(peer);
                    if (m == PortPeer::Ready) answer(p, peer.label_status);
                    if (m == PortPeer::NoPaper || m == PortPeer::Error) answer(p, "U00000");
                }
            } else if (ends_with(i, "\x1bv\x01", 3)) {
                PortPeer::Mode m = mode_for_request(peer);
                static const char kEpson[] = {0x00, 0x03, 0x40};
                static const char kZeraz[] = {0x20, 0x21, 0x60};
                if (m != PortPeer::Silent) answer(p, std::string(1, (type == '6' ? kZeraz : kEpson)[m]));
            }
        }
        peer.scanned = s.size();
    }

    void poll() {
        scan(1);
        scan(2);
        engine_->at(engine_->now() + kMs, [this] { poll(); });
    }

    sim::Engine* engine_ = nullptr;
};

void set_text(char* field, const char* text) { std::memcpy(field, text, std::strlen(text) + 1); }

void set_product(int record, const char* name) {
    std::memcpy(K01K12_table[record], "S015.00000.820", 14);
    std::memcpy(K01K12_table[record] + 1, record == 2 ? "012.3456" : "015.0000", 8);
    std::memset(K01K12_table[record] + 14, ' ', 8);
    std::memcpy(K01K12_table[record] + 14, name, std::strlen(name));
}

// The parameters of a known unit: one CTM-290 on COM1 without acknowledgement, litres,
// corrected volume primary, 123.4 L corrected and 125.0 L gross delivered.
void set_defaults() {
    printer1_type = '1';
    printer2_type = '9';
    baud1 = baud2 = '1';
    com1_ack = com2_ack = com_ports_ack = 'N';
    emulation_com1 = emulation_com2 = 'N';
    index_com1 = index_com2 = 'Y';
    multi_copy_com1 = multi_copy_com2 = '1';
    special_docket_com1 = special_docket_com2 = 'N';
    data_block_com1 = data_block_com2 = 'B';
    set_text(lines_num_com1, "00");
    set_text(lines_num_com2, "00");
    duplicate_flag = 'N';
    set_text(co_name, "VORLAN  ");
    set_text(meter_num, "0042");
    std::memset(deliv_num_dip, 0, sizeof deliv_num_dip);
    set_text(deliv_num_dip, "000122");
    set_text(qinram_nv, "00000123400000");
    set_text(qinram_base_nv, "00000125012345");
    set_text(qtotal_nv, "012345678");
    set_text(qtotal_nv_old, "012344444");
    set_text(sg, "0820");
    set_text(sg_lpg, "510");
    lpg_flag = 'N';
    units = 'L';
    resolution = '1';
    temp_compens = 1;
    temp_corr_active = 1;
    mode_aust_av = '0';
    uncomp_vol = 'Y';
    canada_mode = 'N';
    prod_return = 'N';
    false_start = 0;
    false_start_mess = 0;
    false_start_enable = 'Y';
    set_text(false_start_num, "03");
    set_text(pwr_int, "017");
    set_text(k0factor, "015.0000");
    for (int b = 0; b < 8; ++b) {
        std::memcpy(kAHfactor[b], "015.0000", 8);
        std::memcpy(flow_rate_ah[b], "00000", 5);
    }
    nlin_free_bands = 8;
    for (int r = 0; r < 20; ++r) {
        std::memcpy(K01K12_table[r], "S015.00000.000", 14);
        std::memset(K01K12_table[r] + 14, ' ', 8);
    }
    product_number_stored = 0;
    date_format = '1';
    isLogIdRecorded = 0;
    pulseout_speed = '1';
    set_text(printout_delay, "00");
    opermode = OPERMODE_STANDBY;
    MTR_Tankscope_mode = 'E';
    reverse_pulses = 0;
    pulser_fault_count = pulser_invalid_count = 0;
    print_mt_request = print_auto_request = print_auto_job = print_attempts = 0;
    print_retry_request = print_in_progress = 0;
    prn_reply[0] = prn_reply[1] = PRN_NO_REPLY;
}

void ack_on(int port) {
    com_ports_ack = 'Y';
    (port == 1 ? com1_ack : com2_ack) = 'Y';
}

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::Options o;
        o.clock_start = host::parse_clock("2026-12-18T09:05:00");
        o.state_file = "/nonexistent/zrk-print-test.bin";  // a new unit
        sim_ = std::make_unique<host::Simulator>(o);
        set_defaults();
    }

    void TearDown() override {
        host::set_main_task_override(nullptr);
        sim_.reset();
    }

    // Runs body in task "Main" until it returns, then lets COM1 and the pane catch up.
    // Line 1 of the display is sampled while it runs.
    void run(std::function<void()> body) {
        bool done = false;
        host::set_main_task_override([&] {
            body();
            done = true;
        });
        sim_->start();
        sim::Engine& e = sim_->engine();
        responder_.start(e);
        sample_line1(e);
        while (!done && e.now() < 900 * sim::kSecond) e.run_until(e.now() + 100 * kMs);
        ASSERT_TRUE(done) << "the print task did not finish";
        e.run_until(e.now() + 300 * kMs);
    }

    std::string pane() { return sim_->panel().printer().text_since_clear(); }

    // Whether line 1 showed the texts in this order (other texts may come between).
    bool line1_showed(const std::vector<std::string>& texts) {
        std::size_t k = 0;
        for (const std::string& seen : line1_) {
            if (k < texts.size() && seen == texts[k]) ++k;
        }
        return k == texts.size();
    }

    Responder responder_;
    std::vector<std::string> line1_;

private:
    void sample_line1(sim::Engine& e) {
        e.at(e.now() + 5 * kMs, [this, &e] {
            std::string now(vram1, 14);
            if (line1_.empty() || line1_.back() != now) line1_.push_back(now);
            sample_line1(e);
        });
    }

    std::unique_ptr<host::Simulator> sim_;
};

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// ---- golden tickets: one per layout and printer family ----

struct GoldenCase {
    const char* name;
    void (*setup)();
    bool meter_data;
};

void product_table() {
    set_product(2, "DIESEL");
    set_product(5, "ULP");
    product_number_stored = 2;
}

void bands_in_use() {
    static const char* const kRates[3] = {"00100", "00250", "00400"};
    static const char* const kFactors[3] = {"015.0100", "015.0200", "015.0300"};
    for (int b = 0; b < 3; ++b) {
        std::memcpy(flow_rate_ah[b], kRates[b], 5);
        std::memcpy(kAHfactor[b], kFactors[b], 8);
    }
    nlin_free_bands = 5;
}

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

TEST_P(GoldenTicket, PortBytesAndPaneTextMatchTheGoldenFiles) {
    const GoldenCase& c = GetParam();
    c.setup();
    run([&] {
        print_mt_request = c.meter_data ? 1 : 0;
        print_job();
    });
    EXPECT_EQ(print_error, 0);
    EXPECT_EQ(comm_error, 0);
    expect_golden(c.name, host::serial::sent(1));
    expect_golden(std::string(c.name) + ".pane", pane());
}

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
    EXPECT_EQ(std::string(deliv_num_dip, 6), "000123");
    EXPECT_EQ(count(host::serial::sent(1), "DELIVERY NUMBER         000123"), 1u);
    EXPECT_EQ(count(host::serial::sent(2), "DELIVERY NUMBER         000123"), 1u);
    EXPECT_NE(pane().find("METER NUMBER              0042"), std::string::npos);
    EXPECT_TRUE(line1_showed({"print delivery"}));
    EXPECT_EQ(reverse_pulses, 0);
    EXPECT_EQ(print_in_progress, 0);
}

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
    EXPECT_EQ(host::serial::sent(1).find("DATE  "), std::string::npos);
    EXPECT_EQ(host::serial::sent(2).find("DATE  "), std::string::npos);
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
        EXPECT_EQ(print_error, 1);
        EXPECT_EQ(port_number, 1);
        EXPECT_EQ(duplicate_flag, 'Y');
    });
    const std::string com1 = host::serial::sent(1);
    EXPECT_NE(com1.find("INVALID TICKET"), std::string::npos);
    EXPECT_EQ(com1.find("METER NUMBER"), std::string::npos);
    EXPECT_EQ(host::serial::sent(2).find("DATE  "), std::string::npos);
    EXPECT_TRUE(line1_showed({"print delivery", "  port 1      ", "no paper      "}));
    EXPECT_EQ(std::string(deliv_num_dip, 6), "000123");
}

TEST_F(PrintTest, AReprintAfterAFailureKeepsTheNumberAndIsMarkedDuplicate) {
    ack_on(1);
    responder_.port[0].ready_answers = 8;
    responder_.port[0].later = PortPeer::NoPaper;
    run([this] {
        print_job();
        responder_.port[0].ready_answers = -1;  // paper loaded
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
    EXPECT_EQ(count(com1, "! 0 100 720 1\r\n"), 3u);
    EXPECT_EQ(count(com1, "DELIVERY NUMBER         000123"), 3u);
    // Copies 2 and 3 are marked at y 190, the first copy is not.
    EXPECT_EQ(count(com1, "U B30 (2,4,0) 100 190 DUPLICATE"), 2u);
    std::size_t first_end = com1.find("DELIVERY NUMBER");
    EXPECT_EQ(com1.substr(0, first_end).find("DUPLICATE"), std::string::npos);
    EXPECT_EQ(std::string(deliv_num_dip, 6), "000123");
}

TEST_F(PrintTest, EpsonCopiesAreOneTicketWhateverTheCopyCountOfTheSpecialFormats) {
    special_docket_com1 = '2';
    multi_copy_com1 = '3';
    run(print_job);
    EXPECT_EQ(count(host::serial::sent(1), "DELIVERY# 23"), 1u);
}

// The delivery helper runs the job again while `print_retry_request` asks for it.
TEST_F(PrintTest, AutomaticPrintsStopAfterFiveAttempts) {
    ack_on(1);
    responder_.port[0].mode = PortPeer::Silent;
    std::vector<int> attempts, retry;
    int jobs = 0;
    run([&] {
        print_auto_request = 1;
        do {
            ++jobs;
            print_job();
            attempts.push_back(print_attempts);
            retry.push_back(print_retry_request);
        } while (print_retry_request && jobs < 10);
    });
    EXPECT_EQ(jobs, 5);
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_EQ(retry, (std::vector<int>{1, 1, 1, 1, 0}));
    EXPECT_EQ(print_auto_job, 0);
}

TEST_F(PrintTest, AcknowledgementSwitchedOffPrintsStraightThrough) {
    com1_ack = 'Y';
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
        EXPECT_EQ(std::string(deliv_num_dip, 6), "000000");
        EXPECT_EQ(std::string(pwr_int, 3), "000");
        // The false start latched before the ticket is carried to it and counted anew.
        EXPECT_EQ(std::string(false_start_num, 2), "00");
        print_job();
    });
    const std::string com1 = host::serial::sent(1);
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
        reverse_pulses = 12;  // the delivery-end sequence guards its own job
        print_job();
    });
    EXPECT_EQ(count(host::serial::sent(1), "DATE  "), 1u);
}

// ---- label-printer handshake and status-reply assembler ----

struct LabelCase {
    const char* name;
    char type;
    const char* handshake;
    const char* status;
    std::uint8_t error;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class LabelReplies : public PrintTest, public ::testing::WithParamInterface<LabelCase> {};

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
