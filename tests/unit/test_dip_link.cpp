// The TANKSCOPE data link on a booted unit in TANKSCOPE standby with a fixed clock: the
// frame format and acceptance, the golden reply of every query, the calibration link,
// every set frame with its echo and each refused by its conditions, the multi-frame
// transfers with their early stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "communication.h"
#include "communication_dip.h"
#include "communication_dip_link.h"
#include "communication_remote.h"
#include "communication_ticket.h"
#include "keypad_dip.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "simulator.h"
#include "tankscope.h"

using namespace std::string_literals;

namespace {

// ---- frames, computed here independently of the firmware ----

std::string request(char type, std::uint8_t code, std::uint8_t compartment, const std::string& params = "") {
    std::string f = "\xFF\xFF\xFF"s + type + static_cast<char>(code) + static_cast<char>(compartment) +
                    static_cast<char>(params.size()) + params;
    std::uint8_t x = 0;
    for (std::size_t k = 3; k < f.size(); ++k) x ^= static_cast<std::uint8_t>(f[k]);
    return f + static_cast<char>(x);
}

std::string f32(float v) {
    char b[4];
    std::memcpy(b, &v, 4);
    return std::string(b, 4);
}

struct Reply {
    std::uint8_t code = 0;
    std::uint8_t compartment = 0;
    std::string data;
};

// Splits what the unit sent into reply frames, checking each frame's start and checksum.
std::vector<Reply> replies(const std::string& sent) {
    std::vector<Reply> out;
    std::size_t at = 0;
    while (at < sent.size()) {
        EXPECT_GE(sent.size() - at, 8u) << "a cut frame at " << at;
        if (sent.size() - at < 8) break;
        EXPECT_EQ(sent.substr(at, 4), "\xFF\xFF\xFFR"s) << "frame start at " << at;
        std::size_t n = static_cast<std::uint8_t>(sent[at + 6]);
        EXPECT_GE(sent.size() - at, 8 + n);
        if (sent.size() - at < 8 + n) break;
        std::uint8_t x = 0;
        for (std::size_t k = at + 3; k < at + 7 + n; ++k) x ^= static_cast<std::uint8_t>(sent[k]);
        EXPECT_EQ(x, static_cast<std::uint8_t>(sent[at + 7 + n])) << "checksum of the frame at " << at;
        out.push_back({static_cast<std::uint8_t>(sent[at + 4]), static_cast<std::uint8_t>(sent[at + 5]), sent.substr(at + 7, n)});
        at += 8 + n;
    }
    return out;
}

std::string hex(const std::string& b) {
    std::string out;
    char t[4];
    for (unsigned char c : b) {
        std::snprintf(t, sizeof t, "%02X", c);
        out += t;
    }
    return out;
}

std::string line(std::uint8_t n) { return std::string(lcd_line_buffer(n), static_cast<std::size_t>(lcd_line_chars(n))); }

// A unit with two calibrated compartments that starts in TANKSCOPE mode, clock
// 2026-12-18 12:00:00, COM1 a ZERAZ-ID port at 9600 baud, in dipping standby.
class DipLink : public ::testing::Test {
protected:
    void SetUp() override { boot('D', "MTR  CMP"); }
    // Powers the unit up in the mode given and waits for that mode's standby keys.
    void boot(char startup_mode, const char* keys) {
        host::Options o;
        o.headless = true;
        o.state_file = ZRK_TEST_DATA "/fixtures/tankscope.bin";
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        sim_ = std::make_unique<host::Simulator>(o);
        system_startup_mode = startup_mode;
        printer1_type = '6';
        // The last test's unit left its mode and screen in memory: wait for this one's.
        MTR_Tankscope_mode = 'E';
        std::memset(vram5, ' ', LCD_LINE_CHARS);
        baud1 = '1';
        sim_->start();
        for (int s = 0; s < 60 && line(5).find(keys) == std::string::npos; ++s) run(sim::kSecond);
        ASSERT_EQ(MTR_Tankscope_mode, startup_mode);
        ASSERT_NE(line(5).find(keys), std::string::npos) << line(5);
        run(5 * sim::kSecond);
    }
    void TearDown() override { sim_.reset(); }
    sim::Engine& engine() { return sim_->engine(); }
    void run(sim::SimTime d) { engine().run_until(engine().now() + d); }
    // Sends a frame on COM1 and returns what the unit sent back within `wait`.
    std::string ask(const std::string& bytes, sim::SimTime wait = 1500 * sim::kMillisecond, int port = 1) {
        host::serial::clear_sent(port);
        host::serial::send(port, bytes);
        run(wait);
        return host::serial::sent(port);
    }
    std::vector<Reply> exchange(const std::string& bytes, sim::SimTime wait = 1500 * sim::kMillisecond) {
        return replies(ask(bytes, wait));
    }
    void open_link() {
        auto r = exchange(request('Q', 'C', '1'));
        ASSERT_EQ(r.size(), 1u);
        ASSERT_EQ(opermode, OPERMODE_CONFIG);
        ASSERT_EQ(link_active, 1);
    }
    // A set frame: the echo (or refusal) it gets.
    std::vector<Reply> set(std::uint8_t code, std::uint8_t compartment, const std::string& params) {
        return exchange(request('S', code, compartment, params));
    }
    std::unique_ptr<host::Simulator> sim_;
};

bool refused(const std::vector<Reply>& r) { return r.size() == 1 && r[0].data == "\x15"; }

}  // namespace

// ---- frames ----

TEST(DipLinkFrame, EmptyReplyIsEightBytesWithTheXorOfItsHeader) {
    std::uint8_t f[LINK_FRAME_MAX];
    ASSERT_EQ(link_build_frame(f, 16, '2', nullptr, 0), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f), 8), "\xFF\xFF\xFF\x52\x10\x32\x00\x70"s);
    const std::uint8_t data[3] = {'A', 0x00, 0xFF};
    ASSERT_EQ(link_build_frame(f, 37, 0, data, 3), 11u);
    EXPECT_EQ(f[10], 0x52 ^ 37 ^ 0 ^ 3 ^ 'A' ^ 0x00 ^ 0xFF);
}

TEST(DipLinkFrame, AcceptanceByCodeAndCompartment) {
    struct Case {
        std::uint8_t code, compartment;
        bool taken;
    };
    const Case cases[] = {
        {0, '1', true},   {0, '6', true},  {0, 0x00, false}, {0, '7', false}, {0, '0', false}, {1, 0x00, true},
        {1, '1', false},  {18, '3', true}, {18, 0x00, true},  {31, 0x00, true}, {40, '2', true}, {41, '2', false},
        {45, '1', false}, {'C', '0', true}, {'C', '1', true}, {'C', '2', false}, {'C', 0x00, false}, {99, 0x00, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(link_accepted(c.code, c.compartment), c.taken) << int(c.code) << " / " << int(c.compartment);
    }
}

// ---- queries ----

// Every query code the link takes, answered on COM1 with the fixture's values and the
// fixed clock, compared byte for byte with tests/golden/dip_link_replies.txt.
TEST_F(DipLink, EveryQueryAnswersItsGoldenFrames) {
    std::memcpy(pwr_int, "007", 3);
    std::memcpy(transactions_history[0], "011181226121500100000200008000", 28);
    trans_number = 1;
    std::memset(docket_lines, ' ', sizeof docket_lines);
    std::memcpy(docket_lines[1], "-------- DELIVERY DOCKET --------", 33);
    std::memcpy(docket_lines[2], "END", 3);
    struct Q {
        std::uint8_t code, compartment;
    };
    const Q queries[] = {{0, '1'},  {1, 0},    {2, 0},    {3, 0},    {4, 0},    {5, 0},    {6, '1'},  {7, '1'},
                         {9, '1'},  {11, '2'}, {12, '1'}, {13, '1'}, {14, '2'}, {15, 0},   {16, '2'}, {17, '1'},
                         {18, 0},   {19, 0},   {20, 0},   {24, '1'}, {25, '2'}, {26, 0},   {27, '2'}, {29, 0},
                         {30, 0},   {34, 0},   {35, 0},   {36, 0},   {37, 0},   {38, 0},   {40, '1'}, {50, 0},
                         {8, '1'},  {10, '2'}, {21, '1'}, {22, '1'}, {23, '2'}, {28, '1'}, {31, 0}};
    std::ostringstream actual;
    for (const Q& q : queries) {
        // Identifying the sensors polls every address on the bus; reading a radar's
        // parameters asks it seven questions (0.35 s each without an answer) once the
        // TANKSCOPE loop takes the frame.
        const sim::SimTime wait = (q.code == 5 || q.code == 20 ? 30 : q.code == 40 ? 5 : 3) * sim::kSecond;
        std::string sent = ask(request('Q', q.code, q.compartment), wait);
        auto r = replies(sent);
        ASSERT_FALSE(r.empty()) << "no reply to code " << int(q.code);
        for (const Reply& x : r) EXPECT_EQ(x.code, q.code);
        actual << int(q.code) << ' ' << (q.compartment ? static_cast<char>(q.compartment) : '-') << ' ' << hex(sent) << '\n';
    }
    const std::string out = ZRK_TEST_BINARY_DIR "/dip_link_replies.txt";
    std::ofstream(out) << actual.str();
    std::ifstream golden(ZRK_TEST_DATA "/golden/dip_link_replies.txt");
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(actual.str(), expected.str()) << "actual replies in " << out;
}

TEST_F(DipLink, QueryFollowsTheCompartmentAndWrongFramesGetNoAnswer) {
    auto r = exchange(request('Q', 24, '2'));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data.size(), 11u);
    EXPECT_EQ(compart_shown, '2');
    EXPECT_EQ(ask(request('Q', 0, 0x00)), "");
    EXPECT_EQ(ask(request('Q', 1, '1')), "");
    EXPECT_EQ(ask(request('X', 0, '1')), "");
    // A set frame without a calibration link open changes nothing and gets no echo.
    EXPECT_EQ(ask(request('S', 37, 0, "1")), "");
    EXPECT_EQ(R5_port, '0');
    // Nor in a setup menu (opermode 'C') without a calibration link.
    opermode = OPERMODE_CONFIG;
    EXPECT_EQ(ask(request('S', 37, 0, "1")), "");
    opermode = OPERMODE_STANDBY;
    EXPECT_EQ(R5_port, '0');
    EXPECT_EQ(restart_request, 0);
    // The buffer is left empty after every frame.
    EXPECT_EQ(remote_frame[0][3], 0);
}

// COM2 is heard only as the declared R5 port, whatever device its type names.
TEST_F(DipLink, SecondPortCarriesTheLinkOnlyAsTheR5Port) {
    printer2_type = '6';
    baud2 = '1';
    EXPECT_EQ(ask(request('Q', 37, 0), 1500 * sim::kMillisecond, 2), "");
    R5_port = '1';
    auto r = replies(ask(request('Q', 37, 0), 1500 * sim::kMillisecond, 2));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data, "1");
}

// A PC speaking the meter's remote protocol to a unit in TANKSCOPE standby: the unit goes
// back to the meter, which answers the PC's next frame.
TEST_F(DipLink, RemoteProtocolFrameHandsOverToTheMeter) {
    EXPECT_EQ(ask("_Q00001\x01\xA1\r"s), "");
    for (int s = 0; s < 30 && line(5).find("DIP  BAT") == std::string::npos; ++s) run(sim::kSecond);
    EXPECT_EQ(MTR_Tankscope_mode, 'E');
    EXPECT_EQ(ask("_Q00001\x01\xA1\r"s), "_0000,S, ,\x02\x16\r"s);
}

TEST_F(DipLink, CompartmentSummaryHasNineBytesPerCompartment) {
    auto r = exchange(request('Q', 34, 0));
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].data.size(), 25u);  // truck, count '2', two compartments
    EXPECT_EQ(r[0].data[6], '2');
    EXPECT_EQ(r[0].data.substr(7, 5), std::string(volume15_text[0] + 1, 5));
    EXPECT_EQ(r[0].data[15], 'b');
    skip_channel_reg[1] = 1;
    r = exchange(request('Q', 34, 0));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data.substr(16, 9), "*****???b");
    skip_channel_reg[1] = 0;
}

// In meter standby a link frame on the ZERAZ-ID COM1 is answered and asks for TANKSCOPE
// mode; the meter's own remote-protocol frames stay with the remote protocol.
class DipLinkFromMeter : public DipLink {
protected:
    void SetUp() override { boot('E', "DIP  BAT"); }
};

TEST_F(DipLinkFromMeter, LinkFrameSwitchesToTankscopeAndRemoteFramesStay) {
    EXPECT_EQ(ask("_Q00001\x01\xA1\r"s), "_0000,S, ,\x02\x16\r"s);
    EXPECT_EQ(MTR_Tankscope_mode, 'E');
    EXPECT_EQ(ask(request('Q', 0, 0x00)), "");  // not a frame the link takes
    EXPECT_EQ(MTR_Tankscope_mode, 'E');
    auto r = replies(ask(request('Q', 24, '2'), 3 * sim::kSecond));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data.size(), 11u);
    for (int s = 0; s < 60 && line(5).find("MTR  CMP") == std::string::npos; ++s) run(sim::kSecond);
    EXPECT_EQ(MTR_Tankscope_mode, 'D');
}

// ---- the calibration link ----

TEST_F(DipLink, CalibrationLinkOpensAndEndsWithItsEvents) {
    std::int16_t events = event_number;
    open_link();
    EXPECT_EQ(event_table[events][0], 'c');
    EXPECT_EQ(event_table[events][2], 'S');
    // Opening again, or ending with '1', only answers.
    auto r = exchange(request('Q', 'C', '1'));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data, "");
    EXPECT_EQ(link_active, 1);
    r = exchange(request('Q', 'C', '0'));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(opermode, OPERMODE_STANDBY);
    EXPECT_EQ(link_active, 0);
    EXPECT_EQ(event_table[events + 1][0], 'c');
    EXPECT_EQ(event_table[events + 1][2], 'F');
}

// Each set frame writes its fields and echoes what is stored.
TEST_F(DipLink, SetFramesWriteAndEcho) {
    open_link();
    auto r = set(37, 0, "1");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data, "1");
    EXPECT_EQ(R5_port, '1');
    EXPECT_EQ(restart_request, 1);

    r = set(3, 0, "NEW COMPANY NAMTRK042x3");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::string(co_name_dip, 15), "NEW COMPANY NAM");
    EXPECT_EQ(std::string(truck_ID, 6), "TRK042");
    EXPECT_EQ(cNumber_compart, '3');
    EXPECT_EQ(r[0].data.substr(0, 21), "NEW COMPANY NAMTRK042");

    r = set(14, '2', "Y" + f32(0.002f));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(volume_adj[1], 0.002, 1e-6);
    EXPECT_EQ(r[0].data, "Y" + f32(0.002f));

    // Margins below half a percent of the safe fill volume are raised to it (73 L).
    r = set(26, 0, "120050150200250300");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sealing_margin[0]), 3), "021");  // stored units first
    EXPECT_EQ(r[0].data.substr(0, 6), "120073");

    r = set(12, '1', f32(12.4f) + f32(-35.6f));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(probe_offsetMM[0], 12.0f);
    EXPECT_EQ(probe_offsetLitres[0], -35.0f);

    r = set(13, '1', f32(14000) + f32(13800) + f32(13500) + f32(13900) + f32(1000) + f32(150));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(level_L2[0], 14000.0f);
    EXPECT_EQ(safe_fill_level[0], 13500.0f);
    EXPECT_EQ(level_L6[0], 150.0f);

    r = set(29, 0, "312000");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(product_name_comp[0], 3);
    EXPECT_EQ(r[0].data.substr(0, 6), "312000");

    r = set(38, 0, "0250");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data, "025011");

    r = set(35, 0, "xN");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data, "NNNN");

    r = set(2, 0, "241226" "1" "083015");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data, "241226" "1" "083015");

    r = set(4, 0, "6\x02Y");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data, "6\x02Y");
    EXPECT_EQ(num_of_copies, 2);
    // Printer type '1' keeps no copies whatever the frame says. COM1 then serves a
    // printer: the echo is the last thing the PC hears there.
    r = set(4, 0, "1\x12Y");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(printer1_type, '1');
    EXPECT_EQ(baud1, '2');
    EXPECT_EQ(num_of_copies, 0);
    EXPECT_EQ(r[0].data, "1\x10Y");
    EXPECT_EQ(ask(request('Q', 37, 0)), "");
}

// The probe and digital set-up frames go through the sensor set-up's own saves: the
// radar itself holds what the frame set, and the echo reads it back from the radar.
TEST_F(DipLink, SensorSetUpFramesReachTheRadar) {
    open_link();
    // The frame's length is the probe page's height; the stored length is 15 mm less.
    auto r = exchange(request('S', 6, '1', f32(1515.2f) + f32(-20.0f) + "\x02"), 8 * sim::kSecond);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(probe_length[0], 1500.0f);
    EXPECT_EQ(diel_const[0], 2);
    EXPECT_EQ(datum_offset[0], -20.0f);
    EXPECT_EQ(flange_length[0], 'L');
    ASSERT_EQ(r[0].data.size(), 13u);
    EXPECT_EQ(r[0].data.substr(0, 4), f32(1500.0f));
    EXPECT_EQ(r[0].data.substr(8, 4), f32(-20.0f));
    EXPECT_EQ(r[0].data[12], 2) << "the class the radar now reports";

    // CONVF 1234, WIND 5, constant-fraction, SCO -12, FGN 3, SEN 4.
    r = exchange(request('S', 40, '2', "\x04\xD2\x05\x01\xFF\xF4\x03\x04"s), 15 * sim::kSecond);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(radar_convf, 1234);
    EXPECT_EQ(radar_sco, -12);
    EXPECT_FLOAT_EQ(radar_convf_set[1], 1234.0f);
    EXPECT_FLOAT_EQ(radar_sco_set[1], -12.0f);
    ASSERT_EQ(r[0].data.size(), 8u);
    EXPECT_EQ(r[0].data.substr(0, 2), "\x04\xD2"s);
    EXPECT_EQ(r[0].data.substr(4, 2), "\xFF\xF4"s);
}

// Table rows: numbers past the end count as the last row, row 0 names none.
TEST_F(DipLink, TableRowsStayInsideTheTables) {
    open_link();
    auto r = set(11, '1', "\xFA"s + f32(512.34f) + f32(4321.26f));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data, "");
    EXPECT_EQ(meas_true_level_ptr[0], 199);
    EXPECT_FLOAT_EQ(meas_true_level[0][199][0], 512.3f);
    EXPECT_FLOAT_EQ(meas_true_level[0][199][1], 4321.3f);

    r = set(7, '2', "\x20"s + f32(21.04f) + f32(-1.26f));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(temp_drift_error_ptr[1], 11);
    EXPECT_FLOAT_EQ(temp_drift_error_ext[1][11][0], 21.0f);
    EXPECT_FLOAT_EQ(temp_drift_error_ext[1][11][1], -1.3f);

    // The level table is read back row by row up to its row count.
    r = exchange(request('Q', 7, '2'), 5 * sim::kSecond);
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(r[11].data, "\x0C\x0C"s + f32(21.0f) + f32(-1.3f));
}

TEST_F(DipLink, ProductRecordTwentyKeepsSixMarked) {
    open_link();
    for (int k = 0; k < 8; ++k) product_name[k][12] = 'Y';
    for (int k = 8; k < 19; ++k) product_name[k][12] = 'N';
    auto r = set(19, 0, "\x14" "DIESEL 0.835N");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(product_name[19]), 13), "DIESEL 0.835N");
    int marked = 0;
    for (int k = 0; k < 20; ++k) marked += product_name[k][12] == 'Y';
    EXPECT_EQ(marked, 6);
    EXPECT_EQ(product_name[5][12], 'Y');
    EXPECT_EQ(product_name[6][12], 'N');
    // The product selection offers the list as it now is.
    EXPECT_EQ(preselected_count, 6);
    EXPECT_EQ(std::memcmp(product_name_preselected[5], product_name[5], 12), 0);
}

// The diagnostic and live temperature queries draw their pages as the menu does.
// The screen is looked at as soon as the reply is out, before the loop redraws standby.
TEST_F(DipLink, SensorQueriesDrawTheirPages) {
    std::string screen;
    auto reply_now = [&](std::uint8_t code, std::uint8_t c, std::size_t n) {
        host::serial::clear_sent(1);
        host::serial::send(1, request('Q', code, c));
        for (int k = 0; k < 3000 && host::serial::sent(1).empty(); ++k) run(sim::kMillisecond);
        screen = line(2) + line(3);
        run(100 * sim::kMillisecond);
        EXPECT_EQ(host::serial::sent(1).size(), 8 + n);
        return replies(host::serial::sent(1));
    };
    auto r = reply_now(10, '2', 8);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(screen.substr(0, 8), "SENSOR:2") << screen;
    EXPECT_EQ(screen.substr(24, 4), "LVL:") << screen;
    r = reply_now(23, '2', 5);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(screen.substr(8, 8), "2:" + r[0].data + " ") << screen;
}

// A field the unit's own checks would not accept stays as it was; the reply is the
// refusal (one byte 0x15).
TEST_F(DipLink, EverySetIsRefusedByItsConditions) {
    open_link();
    char count = cNumber_compart;
    char type = printer1_type;
    char baud = baud1;
    double adj = volume_adj[0];
    std::uint8_t margin[3];
    std::memcpy(margin, sealing_margin[0], 3);
    float row0 = meas_true_level[0][0][0];
    std::uint16_t ptr = meas_true_level_ptr[0];
    std::uint8_t product = product_name_comp[0];
    struct Case {
        const char* what;
        std::uint8_t code, compartment;
        std::string params;
    };
    const Case cases[] = {
        {"compartment count", 3, 0, "NEW COMPANY NAMTRK042x7"},
        {"printer type", 4, 0, "A\x00Y"s},
        {"baud code", 4, 0, "6\x70Y"},
        {"copies", 4, 0, "6\x05Y"},
        {"adjustment above its range", 14, '1', "Y" + f32(0.01f)},
        {"adjustment not a number", 14, '1', "Y" + f32(std::nanf(""))},
        {"adjustment flag", 14, '1', "X" + f32(0.0f)},
        {"sealing margin not digits", 26, 0, "0a5005005005005005"},
        {"level row 0", 11, '1', "\x00"s + f32(100.0f) + f32(100.0f)},
        {"temperature row 0", 7, '1', "\x00"s + f32(10.0f) + f32(0.0f)},
        {"temperature outside the table's range", 7, '1', "\x01"s + f32(90.0f) + f32(0.0f)},
        {"level not a number", 11, '1', "\x01"s + f32(std::nanf("")) + f32(0.0f)},
        {"product record 0", 19, 0, "\x00"s + "DIESEL 0.835N"},
        {"product index", 29, 0, "Z00000"},
        {"R5 port", 37, 0, "7"},
        {"minimum flow", 38, 0, "12a4"},
        {"sort kind", 18, '1', "Q"},
        {"warning level", 13, '1', f32(-5) + f32(0) + f32(0) + f32(0) + f32(0) + f32(0)},
        {"offset", 12, '1', f32(250.0f) + f32(0.0f)},
        {"volume display flag", 35, 0, "x?"},
        {"clock digits", 2, 0, "24a226" "1" "083015"},
        {"probe height below its range", 6, '1', f32(400.0f) + f32(0.0f) + "\x01"},
        {"dielectric class", 6, '1', f32(1500.0f) + f32(0.0f) + "\x04"},
        {"CONVF beyond four digits", 40, '1', "\x27\x10\x05\x01\x00\x00\x03\x04"s},
        {"threshold mode", 40, '1', "\x04\xD2\x05\x02\x00\x00\x03\x04"s},
        {"SCO beyond three digits", 40, '1', "\x04\xD2\x05\x01\x03\xE8\x03\x04"s},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(refused(set(c.code, c.compartment, c.params))) << c.what;
    }
    EXPECT_EQ(cNumber_compart, count);
    EXPECT_EQ(printer1_type, type);
    EXPECT_EQ(baud1, baud);
    EXPECT_EQ(volume_adj[0], adj);
    EXPECT_EQ(std::memcmp(sealing_margin[0], margin, 3), 0);
    EXPECT_EQ(meas_true_level[0][0][0], row0);
    EXPECT_EQ(meas_true_level_ptr[0], ptr);
    EXPECT_EQ(product_name_comp[0], product);
    EXPECT_EQ(R5_port, '0');
    EXPECT_EQ(sealed_parcel_enbl, 'N');
}

// ---- what a set stores survives the next power-up ----

// The start-up checks on memory as it stands: true when they repair nothing.
bool start_up_accepts() {
    dip_nv_check_all();
    return data_err_dip == 0;
}

// The values around a rule's bounds, the tiny ones that round to 0, and the non-numbers.
std::vector<float> edge_values(const DipFloatRule& rule) {
    return {rule.low, -0.0f, 1e-45f, 1e-7f, 0.4f, 0.5f, 0.99f, 1.0f, 1.5f, rule.low + 1.0f, rule.high,
            rule.high + 0.4f, rule.high + 1.0f, -1.0f, std::nanf(""), INFINITY};
}

// Every rule of the start-up checks that a warning volume has is tried at its edges: a
// value the link takes passes the check unchanged; one it refuses leaves the old value.
TEST_F(DipLink, WarningVolumesTakenAreOnesThePowerUpKeeps) {
    open_link();
    ASSERT_TRUE(start_up_accepts());
    float* const fields[6] = {level_L2, level_L3, safe_fill_level, level_L4, level_L5, level_L6};
    int rules = 0;
    for (const DipFloatRule& rule : dip_float_rules) {
        const int k = static_cast<int>(std::find(fields, fields + 6, rule.values) - fields);
        if (k == 6) continue;
        ++rules;
        for (float v : edge_values(rule)) {
            std::string params;
            for (int j = 0; j < 6; ++j) params += f32(j == k ? v : fields[j][1]);
            const float before = fields[k][1];
            auto r = set(13, '2', params);
            ASSERT_EQ(r.size(), 1u);
            if (refused(r)) {
                EXPECT_EQ(fields[k][1], before) << "field " << k << " value " << v;
                EXPECT_FALSE(v == 1.0f || v == rule.high) << "field " << k << " value " << v << " is valid";
                continue;
            }
            const float stored = fields[k][1];
            EXPECT_TRUE(start_up_accepts()) << "field " << k << " value " << v;
            EXPECT_EQ(fields[k][1], stored) << "field " << k << " value " << v;
        }
    }
    EXPECT_EQ(rules, 6);
}

// Product records, company names and truck IDs: taken exactly when the start-up checks'
// character rules pass them.
TEST_F(DipLink, TextsTakenAreOnesThePowerUpKeeps) {
    open_link();
    ASSERT_TRUE(start_up_accepts());
    const char* records[] = {"DIESEL 0.835N", "PETROL 0.750Y", "       0.000N", "diesel 0.835N",
                             "DIESEL 0.835y", "DIESEL 1.800N", "DIESEL 0.8a0N", "DIESEL 0,835N"};
    for (const char* rec : records) {
        std::uint8_t kept[13];
        std::memcpy(kept, product_name[1], 13);
        auto r = set(19, 0, "\x02"s + rec);
        const bool valid = dip_product_record_valid(reinterpret_cast<const std::uint8_t*>(rec));
        EXPECT_EQ(refused(r), !valid) << rec;
        EXPECT_EQ(std::memcmp(product_name[1], valid ? reinterpret_cast<const std::uint8_t*>(rec) : kept, 13), 0) << rec;
        EXPECT_TRUE(start_up_accepts()) << rec;
    }
    struct Identity {
        const char* name;
        const char* truck;
    };
    const Identity identities[] = {
        {"NEW COMPANY NAM", "TRK042"}, {"A&B-/09@XYZ    ", "   000"}, {"new company nam", "TRK042"},
        {"COMPANY.NAME   ", "TRK042"}, {"COMPANY[NAME   ", "TRK042"}, {"COMPANY:NAME   ", "TRK042"},
        {"NEW COMPANY NAM", "trk042"}, {"NEW COMPANY NAM", "TRK-42"},
    };
    auto all = [](const char* t, std::size_t n, bool (*ok)(char)) { return std::all_of(t, t + n, ok); };
    for (const Identity& id : identities) {
        const std::string name_before(co_name_dip, 15), truck_before(truck_ID, 6);
        auto r = set(3, 0, std::string(id.name) + id.truck + "x2");
        const bool name_ok = all(id.name, 15, dip_company_char), truck_ok = all(id.truck, 6, dip_truck_char);
        EXPECT_EQ(refused(r), !(name_ok && truck_ok)) << id.name << "/" << id.truck;
        EXPECT_EQ(std::string(co_name_dip, 15), name_ok ? id.name : name_before) << id.name;
        EXPECT_EQ(std::string(truck_ID, 6), truck_ok ? id.truck : truck_before) << id.truck;
        EXPECT_TRUE(start_up_accepts()) << id.name << "/" << id.truck;
    }
}

// A datum outside the probe's length refuses the probe frame whole: the length and the
// table's empty mark stay as they were.
TEST_F(DipLink, ProbeFrameWithABadDatumChangesNothing) {
    open_link();
    const float length = probe_length[0], empty = meas_true_level[0][0][0];
    for (float datum : {1700.0f, -1700.0f, 3000.0f}) {
        auto r = exchange(request('S', 6, '1', f32(1615.0f) + f32(datum) + "\x01"), 8 * sim::kSecond);
        EXPECT_TRUE(refused(r)) << datum;
        EXPECT_EQ(probe_length[0], length) << datum;
        EXPECT_EQ(meas_true_level[0][0][0], empty) << datum;
    }
}

// A margin under half a percent of the safe fill volume is raised to it ("000" with 12000 L
// is 60 L); one still under the start-up checks' 5 L is raised as they raise it.
TEST_F(DipLink, SealingMarginsTooSmallAreRaised) {
    open_link();
    safe_fill_level[0] = 12000.0f;
    safe_fill_level[1] = 500.0f;
    auto r = set(26, 0, "000003005005005005");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data.substr(0, 3), "060");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sealing_margin[0]), 3), "060");
    EXPECT_TRUE(start_up_accepts());
    EXPECT_EQ(r[0].data.substr(3, 3), "500") << "the start-up checks' least stored units first";
}

// The clock takes only a real time and date, in the order of the date format sent.
TEST_F(DipLink, ClockRefusesDigitsOutOfRange) {
    open_link();
    struct Case {
        const char* date;
        char format;
        const char* time;
        bool valid;
    };
    const Case cases[] = {
        {"321226", '1', "083015", false}, {"011326", '1', "083015", false}, {"001226", '1', "083015", false},
        {"290225", '1', "083015", false}, {"311126", '1', "083015", false}, {"241226", '1', "256100", false},
        {"241226", '1', "236000", false}, {"241226", '1', "235960", false}, {"311226", '2', "083015", false},
        {"290224", '1', "235959", true},  {"123126", '2', "000000", true},  {"261231", '3', "120000", true},
    };
    for (const Case& c : cases) {
        const auto before = exchange(request('Q', 2, 0));
        auto r = set(2, 0, std::string(c.date) + c.format + c.time);
        EXPECT_EQ(refused(r), !c.valid) << c.date << " " << c.time;
        if (c.valid) {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].data.substr(0, 11), std::string(c.date) + c.format + std::string(c.time, 4));
        } else {
            EXPECT_EQ(exchange(request('Q', 2, 0))[0].data.substr(0, 7), before[0].data.substr(0, 7)) << c.date;
        }
    }
}

// ---- transfers ----

TEST_F(DipLink, HistoryTransferListsEventsNewestFirstAndStopsOnRequest) {
    auto r = exchange(request('Q', 31, 0), 5 * sim::kSecond);
    ASSERT_GE(r.size(), 9u);
    int events = event_number;
    ASSERT_GT(events, 0);
    EXPECT_EQ(r[0].data.substr(0, 4), "\x00\x01\x00"s + static_cast<char>(events + 7));
    EXPECT_EQ(r[0].data.substr(4), "------- HISTORY REPORT -------");
    EXPECT_EQ(r[6].data.substr(4, 3), "MTR");  // the newest event: the entry to TANKSCOPE
    EXPECT_EQ(r.back().data.substr(4), "------------- END ------------");
    // The next transfer's header says when this one was sent.
    EXPECT_EQ(std::string(last_sent_time_date, 17).substr(9), "18/12/26");

    // A full table: 1507 frames in the summary part; the stop frame on COM1 ends it.
    wrap_around = 1;
    host::serial::clear_sent(1);
    host::serial::send(1, request('Q', 31, 0));
    run(3 * sim::kSecond);
    host::serial::send(1, "\xFF\xFF\xFFQC0\x22"s);
    run(3 * sim::kSecond);
    std::size_t sent = replies(host::serial::sent(1)).size();
    EXPECT_GT(sent, 10u);
    EXPECT_LT(sent, 200u);
    run(3 * sim::kSecond);
    EXPECT_EQ(replies(host::serial::sent(1)).size(), sent) << "the transfer went on";
    wrap_around = 0;
}

TEST_F(DipLink, DocketCopyEndsAfterItsEndLine) {
    std::memset(docket_lines, ' ', sizeof docket_lines);
    std::memcpy(docket_lines[3], "END", 3);
    auto r = exchange(request('Q', 36, 0), 3 * sim::kSecond);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].data, "\x03" "END" + std::string(32, ' '));
}
