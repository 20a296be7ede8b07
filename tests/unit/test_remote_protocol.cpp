// The remote protocol in virtual time: the golden answer of every query with a fixed
// clock, every set command accepted and refused by its conditions, checksum errors with
// and without NAK, the pass-through, the timed message, the load-product screens, the
// fleet-reference record and the frame end by a quiet line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "communication.h"
#include "communication_remote.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "remote_test_support.h"
#include "tankscope.h"

using namespace std::string_literals;
using remote_test::frame;
using remote_test::record;

namespace {

const std::string ACK = "\x06";
const std::string NAK = "\x15";

class Remote : public remote_test::Unit {};

std::string line(std::uint8_t n) { return std::string(lcd_line_buffer(n), static_cast<std::size_t>(lcd_line_chars(n))); }

void name_product(int index, const char* name8) { std::memcpy(&K01K12_table[index][14], name8, 8); }

}  // namespace

// ---- checksums ----

TEST(RemoteChecksum, BothSidesAndTheirMappings) {
    // "_Q0000" + '1': 0x01A1 unsigned; the high byte 0x01 stays 0x01 on the receive side.
    std::uint8_t f[16] = {'_', 'Q', '0', '0', '0', '0', '1'};
    std::uint8_t sum[2];
    remote_checksum_rx(f, 6, sum);
    EXPECT_EQ(sum[0], 0x01);
    EXPECT_EQ(sum[1], 0xA1);
    // A zero byte becomes 0x01 when checking and 0x02 when the meter sends.
    std::uint8_t z[3] = {0x80, 0x80, 0};  // unsigned 0x0100, signed -256 = 0xFF00
    remote_checksum_rx(z, 1, sum);
    EXPECT_EQ(sum[1], 0x01);
    char tx[2];
    remote_checksum_tx("\x80\x80", 1, tx);
    EXPECT_EQ(static_cast<std::uint8_t>(tx[0]), 0xFF);
    EXPECT_EQ(static_cast<std::uint8_t>(tx[1]), 0x02);
    // CR and '_' never appear in a checksum: 0x0D -> 0x0E, 0x5F -> 0x60 (0x5F alone, 0x0D alone).
    for (std::uint8_t b : {std::uint8_t{0x0D}, std::uint8_t{0x5F}}) {
        std::uint8_t one[1] = {b};
        remote_checksum_rx(one, 0, sum);
        EXPECT_EQ(sum[1], b + 1);
        remote_checksum_tx(reinterpret_cast<const char*>(one), 0, tx);
        EXPECT_EQ(static_cast<std::uint8_t>(tx[1]), b + 1);
    }
    std::uint8_t good[10] = {'_', 'Q', '0', '0', '0', '0', '1', 0x01, 0xA1};
    EXPECT_TRUE(remote_checksum_ok(good, 6));
    good[8] = 0xA2;
    EXPECT_FALSE(remote_checksum_ok(good, 6));
}

// ---- the golden answers of the queries ----

TEST_F(Remote, EveryQueryAnswerIsItsGoldenRecord) {
    name_product(0, "DIESEL  ");
    product_number_stored = 0;
    std::memcpy(deliv_num_dip, "004217", 6);
    cNumber_compart = '2';
    product_name_comp_mtr[1] = 3;
    struct Row {
        const char* what;
        std::string request;
        std::string text;  // the record before its checksum
    };
    const Row rows[] = {
        {"status", frame('Q', '1'), "_0000,S, ,"},
        {"identify", "_Q?\x01\xEF"s, "_0000"},
        {"time and date", frame('Q', '2'), "_120015,18122026,1,"},
        {"delivery data", frame('Q', '3'), "_000000,000000000,000000000,000000000,000000000,N,0000,4,"},
        {"meter state", frame('Q', '8'), "_0000,0,0,0,S,N,0,0,0,0,0,0,"},
        {"product", frame('Q', 'A'), "_01,DIESEL  "},
        {"compartment products", frame('Q', 'B'), "_S,02,01,04,01,01,01,01"},
        {"delivery number", frame('Q', 'C'), "_004217"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ask(r.request), record(r.text)) << r.what;
        run(700 * sim::kMillisecond);  // the clock moves on by one second per row
    }
}

TEST_F(Remote, AnswersFollowTheSettingsTheyReport) {
    date_format = '3';
    lpg_flag = 'Y';
    std::memcpy(sg_lpg, "510", 3);
    mode_aust_av = '1';
    prod_return = 'Y';
    std::memcpy(preset, "000012340", 9);
    EXPECT_EQ(ask(frame('Q', '2')), record("_120013,20261218,3,"));
    EXPECT_EQ(ask(frame('Q', '3')), record("_000000,000000000,000000000,000000000,000012340,L,0510,D,"));
    EXPECT_EQ(ask(frame('Q', '1')), record("_0000,S,P,"));
}

TEST_F(Remote, QueriesTheStateDoesNotAllowAreIgnored) {
    opermode = OPERMODE_BATCH;
    EXPECT_EQ(ask(frame('Q', '2')), "");
    EXPECT_EQ(ask(frame('Q', '3')), "");
    EXPECT_EQ(ask(frame('Q', '1')), record("_0000,B, ,"));  // status always answers
    opermode = OPERMODE_STANDBY;
    // '7' and ':'..'@' are no queries; neither is a frame for another meter.
    EXPECT_EQ(ask(frame('Q', '7') + frame('Q', ':')), "");
    std::string other = "_Q00011";
    EXPECT_EQ(ask(other + remote_test::rx_checksum(other) + "\r"), "");
    // A port that is not a ZERAZ-ID gets no answer.
    printer2_type = '1';
    EXPECT_EQ(ask(frame('Q', '1')), "");
}

TEST_F(Remote, ChecksumErrorsAreAnsweredWithNakOnlyWhenThePortSaysSo) {
    std::string bad = frame('Q', '1');
    bad[8] ^= 1;
    std::string bad_set = frame('S', '3', "000001000");
    bad_set[17] ^= 1;
    front_bat = 'Y';
    neg_ack_flag_com2 = 'N';
    EXPECT_EQ(ask(bad), "");
    EXPECT_EQ(ask(bad_set), "");
    neg_ack_flag_com2 = 'Y';
    EXPECT_EQ(ask(bad), NAK);
    EXPECT_EQ(ask(bad_set), NAK);
    EXPECT_STREQ(preset, "000000000");
    // The product query with an empty product table is refused the same way.
    EXPECT_EQ(ask(frame('Q', 'A')), NAK);
    neg_ack_flag_com2 = 'N';
    EXPECT_EQ(ask(frame('Q', 'A')), "");
}

// The main loop rests 10 ms every 10001 passes; a request that ends during the rest is
// answered at once, not after it.
TEST_F(Remote, ARequestThatEndsWhileTheLoopRestsIsAnsweredAtOnce) {
    static sim::SimTime answer_start;
    host::serial::set_transmit_observer([](int port, std::uint8_t byte) {
        if (port == 2 && byte == '_' && answer_start == 0) answer_start = sim::Engine::current().now();
    });
    const std::string query = frame('Q', '1');
    const sim::SimTime request_time = query.size() * host::serial::byte_time(2);
    // A loop pass takes 0.1 ms. The request's last character ends 0.5 to 9.5 ms into the
    // rest, one offset per rest; the answer's first character follows within two turns of
    // the meter scheduler (1.5 ms each) and its own character time.
    const sim::SimTime pass = 100 * sim::kMicrosecond;
    const std::uint32_t passes_ahead = static_cast<std::uint32_t>(request_time / pass + 1);
    for (int offset = 5; offset <= 95; offset += 10) {
        while (main_loop_passes != 10000 - passes_ahead) run(20 * sim::kMicrosecond);
        run((passes_ahead + 1 + static_cast<sim::SimTime>(offset)) * pass - request_time);
        host::serial::send(2, query);
        const sim::SimTime request_end = engine().now() + request_time;
        answer_start = 0;
        run(100 * sim::kMillisecond);
        ASSERT_NE(answer_start, 0u) << offset;
        EXPECT_LT(answer_start - request_end, 3 * sim::kMillisecond + host::serial::byte_time(2))
            << offset / 10.0 << " ms into the rest";
    }
    host::serial::set_transmit_observer(nullptr);
}

TEST_F(Remote, AFrameWithoutItsCarriageReturnEndsWhenTheLineIsQuiet) {
    std::string f = frame('Q', '1');
    f.pop_back();
    EXPECT_EQ(ask(f, 50 * sim::kMillisecond), "");
    run(300 * sim::kMillisecond);
    EXPECT_EQ(host::serial::sent(2), record("_0000,S, ,"));
    // CR LF between frames starts nothing.
    EXPECT_EQ(ask("\r\n" + frame('Q', '1') + "\n"), record("_0000,S, ,"));
}

TEST_F(Remote, CalibrationDumpSendsTheTablesAtTheLinesRate) {
    // 9600 baud: 960 characters a second, character after character, no faster.
    std::string early = ask(frame('Q', '0'), 20 * sim::kSecond);
    EXPECT_LE(early.size(), 20u * 960u);
    EXPECT_GE(early.size(), 20u * 960u - 20u);
    run(20 * sim::kSecond);
    std::string out = host::serial::sent(2);
    std::string head = "\r       " + std::string(k0factor, 8);
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out.substr(0, 40);
    // Litres: 401 temperature lines; the first at -40.00, the base line at +15.00.
    EXPECT_NE(out.find("\r-40.00 " + std::string(pulse_table[0][0], 7) + " "), std::string::npos);
    EXPECT_NE(out.find("\r+15.00 " + std::string(pulse_table[0][220], 7) + " "), std::string::npos);
    EXPECT_NE(out.find("\r+60.00 "), std::string::npos);
    EXPECT_EQ(out.find("\r+60.25 "), std::string::npos);
    std::string tail = "\r       ";
    for (auto& e : fr_elemK0AH) tail += std::string(e, 5) + "   ";
    tail += "\r";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // Outside standby the dump is not taken.
    opermode = OPERMODE_DELIVERY;
    EXPECT_EQ(ask(frame('Q', '0')), "");
}

// ---- set commands ----

TEST_F(Remote, SetPresetTakesNineDigitsMaskedByResolution) {
    front_bat = 'Y';
    neg_ack_flag_com2 = 'Y';
    struct Row {
        char resolution;
        const char* data;
        std::string answer;
        const char* preset;
        std::uint8_t active;
    };
    const Row rows[] = {
        {'1', "123456789", ACK, "000456789", 1},
        {'2', "123456789", ACK, "023456780", 1},
        {'3', "123456789", ACK, "123456700", 1},
        {'1', "000000000", ACK, "000000000", 0},
        {'1', "000001000", ACK, "000001000", 1},
        // Anything but nine digits is refused and never stored.
        {'1', "00000100:", NAK, "000001000", 1},
        {'1', "0000 1000", NAK, "000001000", 1},
        {'1', "00000100\x80", NAK, "000001000", 1},
    };
    for (const Row& r : rows) {
        resolution = r.resolution;
        EXPECT_EQ(ask(frame('S', '3', r.data)), r.answer) << r.data;
        EXPECT_STREQ(preset, r.preset) << r.data;
        EXPECT_STREQ(batchram, r.preset) << r.data;
        EXPECT_STREQ(batchram_nv, r.preset) << r.data;
        EXPECT_EQ(preset_active, r.active) << r.data;
    }
    // Refused without an answer: the preset page is off; a delivery is running.
    front_bat = 'N';
    EXPECT_EQ(ask(frame('S', '3', "000002000")), "");
    front_bat = 'Y';
    opermode = OPERMODE_DELIVERY;
    EXPECT_EQ(ask(frame('S', '3', "000002000")), "");
    EXPECT_STREQ(preset, "000001000");
}

TEST_F(Remote, SetClockDensityTicketOptionsAndCountDirection) {
    neg_ack_flag_com2 = 'Y';
    front_clk = 'N';
    EXPECT_EQ(ask(frame('S', '1', "13450719122026" "2")), "");
    front_clk = 'Y';
    EXPECT_EQ(ask(frame('S', '1', "134507191220262")), ACK);
    EXPECT_EQ(date_format, '2');
    EXPECT_EQ(day_week, 1);
    // The clock runs on from the time set; the date comes back in DDMMCCYY.
    std::string td = ask(frame('Q', '2'));
    EXPECT_EQ(td.substr(0, 6), "_13450") << td;
    EXPECT_EQ(td.substr(7, 12), ",19122026,2,") << td;
    EXPECT_EQ(ask(frame('S', '1', "080000" "20261224" "3")), ACK);
    td = ask(frame('Q', '2'));
    EXPECT_EQ(td.substr(0, 6), "_08000") << td;
    EXPECT_EQ(td.substr(7, 12), ",20261224,3,") << td;
    EXPECT_EQ(ask(frame('S', '1', "134507191220262")), ACK);
    EXPECT_EQ(ask(frame('S', '1', "250000191220262")), NAK);  // hour 25
    EXPECT_EQ(ask(frame('S', '1', "134507191220264")), NAK);  // no date format 4
    EXPECT_EQ(date_format, '2');

    front_sg_lpg = 'Y';
    EXPECT_EQ(ask(frame('S', '2', "537"), 800 * sim::kMillisecond), ACK);
    EXPECT_STREQ(sg_lpg, "537");
    EXPECT_EQ(ask(frame('S', '2', "700")), NAK);
    EXPECT_STREQ(sg_lpg, "537");

    EXPECT_EQ(ask(frame('S', '5', "N2")), ACK);
    EXPECT_EQ(index_com2, 'N');
    EXPECT_EQ(ask(frame('S', '5', "Y3")), "");
    EXPECT_EQ(ask(frame('S', '6', "31")), ACK);
    EXPECT_EQ(multi_copy_com1, '3');
    EXPECT_EQ(ask(frame('S', '6', "41")), "");

    EXPECT_EQ(ask(frame('S', '9', "1")), ACK);
    EXPECT_EQ(reverse_count_mode, 1);
    EXPECT_EQ(ask(frame('S', '9', "x")), ACK);  // another byte leaves it
    EXPECT_EQ(reverse_count_mode, 1);
    mode_aust_av = '1';
    EXPECT_EQ(ask(frame('S', '9', "0")), "");
    EXPECT_EQ(reverse_count_mode, 1);
}

TEST_F(Remote, RemoteValvesStartAndStopADelivery) {
    std::memcpy(preset, "000000000", 9);
    // '8' before '7' only clears the fleet hold.
    EXPECT_EQ(ask(frame('S', '8', "1")), ACK);
    EXPECT_EQ(batch_start, 0);
    EXPECT_EQ(ask(frame('S', '7')), ACK);
    EXPECT_EQ(remote_solenoid_flag, 'Y');
    EXPECT_EQ(ask(frame('S', '8', "1")), ACK);
    EXPECT_EQ(batch_start, 1);
    EXPECT_EQ(solenoid_active_fleet_ref, 1);
    run(500 * sim::kMillisecond);
    EXPECT_EQ(relay1_lamp, 1);
    // The valve commands are taken in any state.
    opermode = OPERMODE_DELIVERY;
    EXPECT_EQ(ask(frame('S', '8', "0")), ACK);
    EXPECT_EQ(batch_start, 0);
    EXPECT_EQ(batch_int, 1);
    opermode = OPERMODE_STANDBY;
    run(500 * sim::kMillisecond);
    EXPECT_EQ(relay1_lamp, 0);
}

TEST_F(Remote, ProductSelectionAndItsConditions) {
    name_product(0, "DIESEL  ");
    name_product(2, "ULP     ");
    neg_ack_flag_com2 = 'Y';
    EXPECT_EQ(ask(frame('S', 'C', "13")), "");
    EXPECT_EQ(ask(frame('S', 'C', "02")), "");  // an empty record
    EXPECT_EQ(ask(frame('S', 'C', "03"), sim::kSecond), ACK);
    EXPECT_EQ(product_number_stored, 2);
    EXPECT_EQ(product_chosen, 2);
    EXPECT_EQ(product_confirmed, 1);
    EXPECT_EQ(opermode, OPERMODE_STANDBY);
    EXPECT_EQ(ask(frame('Q', 'A')), record("_03,ULP     "));
    product_change_allowed = 0;
    EXPECT_EQ(ask(frame('S', 'C', "01")), "");
    EXPECT_EQ(product_number_stored, 2);
}

TEST_F(Remote, TimedMessageHoldsTheScreenForItsDuration) {
    name_product(4, "KEROSENE");
    product_chosen = 4;
    product_confirmed = 1;
    std::string data = "2" "HELLO DRIVER  " "DIESEL  " "D-50    " "02";
    EXPECT_EQ(ask(frame('S', 'B', data)), ACK);
    EXPECT_EQ(opermode, OPERMODE_MESSAGE);
    EXPECT_EQ(line(1), "HELLO DRIVER  ");
    EXPECT_EQ(line(2), "Compartment #2:DIESEL   ");
    EXPECT_EQ(line(3), "Product indic.:D-50     ");
    EXPECT_EQ(line(4), "ZRK selected  :KEROSENE ");
    EXPECT_EQ(line(5), "                OK      ");
    // Other set commands are not taken meanwhile.
    EXPECT_EQ(ask(frame('S', 'B', data)), "");
    run(1200 * sim::kMillisecond);
    EXPECT_EQ(opermode, OPERMODE_MESSAGE);
    run(500 * sim::kMillisecond);
    EXPECT_EQ(opermode, OPERMODE_STANDBY);
    EXPECT_EQ(line(2), std::string(24, ' '));
    // Not while the delivery register holds a volume.
    std::memcpy(qinram, "000000010", 9);
    EXPECT_EQ(ask(frame('S', 'B', data)), "");
}

TEST_F(Remote, LoadProductModeOpensAndClosesTheScreens) {
    neg_ack_flag_com2 = 'Y';
    EXPECT_EQ(ask(frame('S', 'D', "1")), ACK);
    EXPECT_EQ(opermode, OPERMODE_LOAD);
    EXPECT_EQ(line(1), "LOAD PRODUCT  ");
    // Set commands are taken on these screens; 'D' with another byte is refused.
    EXPECT_EQ(ask(frame('S', 'D', "7")), NAK);
    EXPECT_EQ(ask(frame('S', 'D', "0")), ACK);
    EXPECT_EQ(opermode, OPERMODE_STANDBY);
    run(500 * sim::kMillisecond);
    EXPECT_NE(line(1).find("0.0 L"), std::string::npos) << line(1);  // the meter screen again
}

TEST_F(Remote, FleetReferenceRecordAfterADelivery) {
    neg_ack_flag_com2 = 'Y';
    prod_return = 'Y';
    EXPECT_EQ(ask(frame('S', '4', "0002")), NAK);
    prod_return = 'N';
    EXPECT_EQ(ask(frame('S', '4', "00x2")), NAK);
    EXPECT_EQ(fleet_ref_on, 0);
    // The fleet reference opens both valves: the truck's pump delivers.
    EXPECT_EQ(ask(frame('S', '4', "0002")), ACK);
    EXPECT_EQ(fleet_ref_on, 1);
    EXPECT_EQ(fleet_ref_port_number, 2);
    run(3 * sim::kSecond);
    EXPECT_EQ(opermode, OPERMODE_DELIVERY);
    EXPECT_EQ(ask(frame('Q', '1')), record("_0000,D,F,"));
    // The remote valve closes them; when the flow has ended the record goes out.
    EXPECT_EQ(ask(frame('S', '7')), ACK);
    host::serial::clear_sent(2);
    for (int i = 0; i < 100 && host::serial::sent(2).empty(); ++i) run(100 * sim::kMillisecond);
    EXPECT_EQ(opermode, OPERMODE_STANDBY);
    EXPECT_STREQ(fleet_ref_counter, "00");
    std::string corrected(qinram, 9), gross(qinram_base, 9);
    ASSERT_NE(corrected, "000000000") << host::serial::sent(2) << " gross " << gross;
    corrected.replace(0, 3, "000");  // resolution '1'
    gross.replace(0, 3, "000");
    std::string text = "_0000,F,18122026,1,1200,1200,00," + corrected + "," + gross + ",N" + std::string(sg, 4) + ",4,01,";
    EXPECT_EQ(host::serial::sent(2), record(text));
    // Each fleet time-out in standby counts; the next record carries the count.
    EXPECT_EQ(fleet_ref_waiting, 1);
    run(4500 * sim::kMillisecond);
    EXPECT_STREQ(fleet_ref_counter, "02");
}

TEST_F(Remote, PassThroughToThePrinterOnTheOtherPort) {
    printer1_type = '1';
    EXPECT_EQ(ask(frame('S', 'A', "513")), "_A3\x02\xD3\r"s);
    EXPECT_EQ(ask(frame('S', 'A', "005")), "_A0\x02\xD0\r"s);
    host::serial::clear_sent(1);
    EXPECT_EQ(ask("HELLO"), "_A1\x02\xD1\r"s);
    EXPECT_EQ(host::serial::sent(1), "HELLO");
    // Data that do not arrive within two seconds: "_A3" and the pass-through ends.
    EXPECT_EQ(ask(frame('S', 'A', "010")), "_A0\x02\xD0\r"s);
    EXPECT_EQ(ask("ABC", 2500 * sim::kMillisecond), "_A3\x02\xD3\r"s);
    EXPECT_EQ(ask(frame('Q', '1')), record("_0000,S, ,"));
    // A wrong checksum on 'A' is "_A3" too.
    std::string bad = frame('S', 'A', "005");
    bad[10] ^= 1;
    EXPECT_EQ(ask(bad), "_A3\x02\xD3\r"s);
}

TEST_F(Remote, ResetQueryActsAsTheResetKey) {
    // In standby the reset query runs the delivery end: the delivery number counts up.
    std::string before(deliv_num_dip, 6);
    ask(frame('Q', '4'), 3 * sim::kSecond);
    EXPECT_NE(std::string(deliv_num_dip, 6), before);
    // Not taken in the setup menu.
    before.assign(deliv_num_dip, 6);
    opermode = OPERMODE_CONFIG;
    ask(frame('Q', '4'), 3 * sim::kSecond);
    EXPECT_EQ(std::string(deliv_num_dip, 6), before);
}

class RemotePrinter : public remote_test::Unit {
protected:
    void SetUp() override {
        std::string error;
        boot(*host::serial::parse_peer("printer", error));
    }
};

TEST_F(RemotePrinter, PrinterCheckAnswersForThePrinterOnTheOtherPort) {
    com1_ack = 'Y';
    com_ports_ack = 'Y';
    EXPECT_EQ(ask(frame('Q', '9'), sim::kSecond), "_A1\x02\xD1\r_A0\x02\xD0\r"s);
    host::serial::set_printer_mode(1, host::serial::PrinterMode::Silent);
    EXPECT_EQ(ask(frame('Q', '9'), 3 * sim::kSecond), "_A1\x02\xD1\r_A2\x02\xD2\r"s);
    com1_ack = 'N';
    EXPECT_EQ(ask(frame('Q', '9')), "");
}

// ---- the asking side ----

namespace {

// The asking side's checksum: unsigned sum, 0 -> 0x02, CR -> 0x0E, '_' -> 0x60.
std::string ask_checksum(const std::string& b) {
    unsigned sum = 0;
    for (unsigned char c : b) sum += c;
    std::string out;
    for (unsigned v : {(sum >> 8) & 0xFF, sum & 0xFF}) {
        if (v == 0) v = 2;
        if (v == 0x0D) v = 0x0E;
        if (v == 0x5F) v = 0x60;
        out.push_back(static_cast<char>(v));
    }
    return out;
}
std::string ask_frame(const std::string& head) { return head + ask_checksum(head) + "\r"; }

// The rig's answer: six volume digits, its state, the check of bytes 0..7, CR.
std::string rig_answer(const std::string& volume6, char state) {
    std::string b = "_" + volume6 + state;
    unsigned sum = 0;
    for (unsigned char c : b) sum += c;
    unsigned hi = (sum >> 8) & 0xFF, lo = sum & 0xFF;
    if (hi <= 1) hi = 2;
    if (lo == 0) lo = 1;
    for (unsigned* v : {&hi, &lo}) {
        if (*v == 0x0D) *v = 0x0E;
        if (*v == 0x5F) *v = 0x60;
    }
    return b + static_cast<char>(hi) + static_cast<char>(lo) + "\r";
}

class RemoteAsk : public remote_test::Unit {
protected:
    // Runs a call of the asking side in a task of its own, as the dipping loop would.
    void in_task(std::function<void()> body, sim::SimTime wait = 500 * sim::kMillisecond) {
        host::serial::clear_sent(2);
        engine().spawn("asking-side", sim::ContextKind::Task, std::move(body), 1);  // the firmware tasks' priority
        run(wait);
    }
};

}  // namespace

TEST_F(RemoteAsk, RequestsGoToTheLinkPortWithTheirChecksums) {
    meter_link_port = '2';
    in_task([] { meter_link_send_preset("12345"); });
    EXPECT_EQ(host::serial::sent(2), ask_frame("_S00003000012345"));
    in_task([] { meter_link_send_reset(); });
    EXPECT_EQ(host::serial::sent(2), ask_frame("_Q00004"));
    in_task([] { meter_link_send_printer_check(); });
    EXPECT_EQ(host::serial::sent(2), ask_frame("_Q00009"));
    meter_link_valve = '1';
    in_task([] { meter_link_send_valve(); });
    EXPECT_EQ(host::serial::sent(2), ask_frame("_S000081"));
    in_task([] { meter_link_send_s9("0000", "00"); });
    EXPECT_EQ(host::serial::sent(2), ask_frame("_S00009000000"));
    in_task([] { meter_link_send_identify(); });
    EXPECT_EQ(host::serial::sent(2), "_Q?\x01\xEF"s);
    // No link port: nothing is sent.
    meter_link_port = '0';
    in_task([] { meter_link_send_reset(); });
    EXPECT_EQ(host::serial::sent(2), "");
    EXPECT_EQ(host::serial::sent(1), "");
}

TEST_F(RemoteAsk, AnswersAreCheckedAndWaitedForWithATimeOut) {
    meter_link_port = '2';
    int result = -1;
    host::serial::send(2, rig_answer("000123", 'C'));
    in_task([&] { result = meter_link_await_answer(50) ? 1 : 0; }, 300 * sim::kMillisecond);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(remote_frame[1]) + 1, 7), "000123C");
    // A wrong check is no answer: the wait runs out after its ticks, as long as wait_ticks(50).
    std::string bad = rig_answer("000123", 'C');
    bad[8] ^= 1;
    result = -1;
    sim::SimTime t0 = engine().now(), took = 0, plain = 0;
    host::serial::send(2, bad);
    in_task([&] {
        result = meter_link_await_answer(50) ? 1 : 0;
        took = engine().now() - t0;
        sim::SimTime t1 = engine().now();
        wait_ticks(50);
        plain = engine().now() - t1;
    }, 5 * sim::kSecond);
    EXPECT_EQ(result, 0);
    EXPECT_GT(took, plain / 2);
    EXPECT_LT(took, plain * 3 / 2);
    // The valve sender takes a finished rig ('M') as the end of the step, then sends.
    meter_link_answered = 0;
    meter_link_valve = '0';
    host::serial::send(2, rig_answer("000500", 'M'));
    run(100 * sim::kMillisecond);
    in_task([] { meter_link_valve_step(); });
    EXPECT_EQ(meter_link_answered, 1);
    EXPECT_EQ(host::serial::sent(2), ask_frame("_S000080"));
}
