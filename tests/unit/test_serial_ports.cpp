// COM1/COM2 in virtual time: the receive router and its safe form, the pacing of received
// bytes by the port's baud rate, the built-in printer answering the instrument, COM1's 0
// bytes, the runner's serial commands, the serial log and the peers' output bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "communication.h"
#include "main.h"
#include "peers/stream_peer.h"
#include "script.h"
#include "serial_test_support.h"
#include "tankscope.h"

using namespace std::string_literals;
using serial_test::RouteRecorder;

namespace {

// Each constant is a one-bit mask for one consumer, so masks can be or-ed: P | F in a table row
// means the byte goes to the printer reply reader and to the frame reader.
constexpr unsigned P = com_rx_bit(COM_RX_PRINTER_REPLY);
constexpr unsigned F = com_rx_bit(COM_RX_FRAMES);
constexpr unsigned H = com_rx_bit(COM_RX_HANDHELD);
constexpr unsigned M = com_rx_bit(COM_RX_MODBUS);

// Parses one script line and executes it at once. A line that does not parse is recorded as a test
// failure before Failed is returned, so a mistyped command cannot pass for an expected Failed
// outcome.
host::Outcome run(host::Runner& runner, const std::string& line) {
    std::optional<host::ParseError> err;
    auto cmd = host::parse_line(line, 1, err);
    EXPECT_FALSE(err) << line << ": " << (err ? err->message : "");
    if (!cmd) return {host::Outcome::Failed, "not parsed"};
    return runner.execute(*cmd);
}

// Flushes first because the runner writes through the same stream, then reads from the start. The
// position is left at the end of the file, so later runner output is appended.
std::string read_all(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

}  // namespace

// ---- router ----

TEST(SerialRouter, ConsumersFollowThePortsPrinterType) {
    struct Row {
        int port;
        char type1, type2;
        char mode;     // MTR_Tankscope_mode
        char r5;       // R5_port
        unsigned consumers;
    };
    // The type of the port under test decides its consumers; the other port's type matters for
    // Modbus, and mode and R5 matter for the frame reader on COM2. Type '9', '\0' and 'A' have no
    // consumer at all.
    const Row rows[] = {
        {1, '1', '9', 'E', '0', P},     {1, '2', '9', 'E', '0', P},     {1, '3', '9', 'E', '0', P},
        {1, '4', '9', 'E', '0', P},     {1, '5', '9', 'E', '0', P},     {1, '6', '9', 'E', '0', P | F},
        {1, '7', '9', 'E', '0', H},     {1, '8', '9', 'E', '0', M},     {1, '9', '9', 'E', '0', 0},
        {1, '\0', '9', 'E', '0', 0},    {1, 'A', '9', 'E', '0', 0},     {2, '9', '1', 'E', '0', P},
        {2, '1', '6', 'E', '0', P | F}, {2, '1', '7', 'E', '0', H},     {2, '1', '8', 'E', '0', M},
        // One Modbus stack: on COM1 when COM1 is a MODBUS port, so a second one is not heard.
        {2, '8', '8', 'E', '0', 0},     {1, '8', '8', 'E', '0', M},
        // Dipping mode: COM2 carries the R5 data link only while that link is on.
        {2, '6', '5', 'D', '1', P | F}, {2, '6', '5', 'D', '0', P},     {2, '6', '5', 'E', '1', P},
        {1, '1', '5', 'D', '1', P},     {2, '6', '7', 'D', '1', H | F},
    };
    for (const Row& r : rows) {
        printer1_type = r.type1;
        printer2_type = r.type2;
        MTR_Tankscope_mode = r.mode;
        // R5_port holds the character '0' or '1', not the number, so the cast keeps the character
        // code.
        R5_port = static_cast<std::uint8_t>(r.r5);
        EXPECT_EQ(com_rx_route(r.port), r.consumers)
            << "COM" << r.port << " types " << r.type1 << r.type2 << " mode " << r.mode << " R5 " << r.r5;
    }
    // A port number outside 1 and 2 yields an empty mask rather than the consumers of a
    // neighbouring port.
    EXPECT_EQ(com_rx_route(0), 0u);
    EXPECT_EQ(com_rx_route(3), 0u);
}

TEST(SerialRouter, BytesOnAPrinterPortNeverReachTheHandheldOrModbusProtocols) {
    RouteRecorder rec;
    // Mode 'E' keeps the R5 data link out of the routing, so frames can be expected for type '6'
    // alone.
    MTR_Tankscope_mode = 'E';
    for (char type : std::string("0123456789")) {
        for (int port = 1; port <= 2; ++port) {
            // The port that is not under test gets type '9', which has no consumer. This matters
            // for type '8': with COM1 also set to '8', COM2 would lose the Modbus stack and the
            // expected 256 bytes.
            printer1_type = port == 1 ? type : '9';
            printer2_type = port == 2 ? type : '9';
            rec.seen.clear();
            // All 256 byte values are sent, so a consumer sees either every value or none. Type
            // '6' feeds two consumers and therefore records 512 entries, 256 for each.
            for (int b = 0; b < 256; ++b) Sim_ReceiveByte(port, static_cast<std::uint8_t>(b));
            std::size_t handheld = rec.bytes(port, COM_RX_HANDHELD).size();
            std::size_t modbus = rec.bytes(port, COM_RX_MODBUS).size();
            std::size_t frames = rec.bytes(port, COM_RX_FRAMES).size();
            std::size_t replies = rec.bytes(port, COM_RX_PRINTER_REPLY).size();
            EXPECT_EQ(handheld, type == '7' ? 256u : 0u) << "type " << type << " COM" << port;
            EXPECT_EQ(modbus, type == '8' ? 256u : 0u) << "type " << type << " COM" << port;
            EXPECT_EQ(frames, type == '6' ? 256u : 0u) << "type " << type << " COM" << port;
            EXPECT_EQ(replies, type >= '1' && type <= '6' ? 256u : 0u) << "type " << type << " COM" << port;
            for (const auto& r : rec.seen) EXPECT_EQ(r.port, port);
        }
    }
    // Ports other than COM1 and COM2 receive nothing.
    rec.seen.clear();
    // Both ports get a type that has a consumer, so a byte from port 0 or 3 wrongly taken for COM1
    // or COM2 would show up in the recorder.
    printer1_type = printer2_type = '7';
    Sim_ReceiveByte(0, 'x');
    Sim_ReceiveByte(3, 'x');
    EXPECT_TRUE(rec.seen.empty());
}

// ---- the receive line ----

TEST(SerialLine, ReceivedBytesArriveAtThePortsBaudRate) {
    host::Simulator sim(serial_test::options());
    auto& engine = sim.engine();
    RouteRecorder rec;
    printer1_type = printer2_type = '1';
    struct Row {
        int port;
        std::uint16_t divisor;
        std::uint8_t mode;
        std::uint64_t rate;
        std::uint64_t bits;  // start bit, 8 data bits, one or two stop bits
    };
    // The rates follow from 2304000 / divisor: 240 gives 9600 and 40 gives 57600. Mode 0x0F adds
    // the second stop bit and makes 11 bits, while 0x07 and 0x13 give 10. A divisor of 0 falls
    // back to 9600 baud with 10 bits.
    const Row rows[] = {
        {1, 240, 0x07, 9600, 10}, {1, 1920, 0x0F, 1200, 11}, {2, 40, 0x07, 57600, 10},
        {2, 60, 0x0F, 38400, 11}, {2, 120, 0x13, 19200, 10}, {1, 0, 0x00, 9600, 10},  // not programmed yet
    };
    for (const Row& r : rows) {
        serial_test::set_line(r.port, r.divisor, r.mode);
        // The multiplication comes before the division, and the rest is cut off: 10 bits at 9600
        // baud give 1041666 ns.
        sim::SimTime bt = r.bits * sim::kSecond / r.rate;
        EXPECT_EQ(host::serial::byte_time(r.port), bt) << r.rate;
        rec.seen.clear();
        sim::SimTime t0 = engine.now();
        host::serial::send(r.port, "ABCD");
        // Three and a half character times in, three bytes have arrived and the fourth is still on
        // the line, which the backlog of 1 confirms.
        engine.run_until(t0 + 3 * bt + bt / 2);
        EXPECT_EQ(rec.bytes(r.port, COM_RX_PRINTER_REPLY), "ABC") << r.rate;
        EXPECT_EQ(host::serial::receive_backlog(r.port), 1u);
        // Ten character times are more than the four bytes need, so the line is idle again before
        // the next row changes its divisor.
        engine.run_until(t0 + 10 * bt);
        ASSERT_EQ(rec.seen.size(), 4u) << r.rate;
        // Character times add up exactly: byte i ends (i + 1) x bits / rate after the send.
        for (std::size_t i = 0; i < 4; ++i) {
            // The due time is computed from the total number of bits, not by adding rounded
            // character times. At 9600 baud the fourth byte is due after 4166666 ns, while four
            // times 1041666 would give 4166664.
            EXPECT_EQ(rec.seen[i].time, t0 + (i + 1) * r.bits * sim::kSecond / r.rate) << r.rate << " byte " << i;
        }
    }
}

TEST(SerialLine, ABusyLineHoldsTheNextByteAndANewDivisorTakesTheNextOne) {
    host::Simulator sim(serial_test::options());
    auto& engine = sim.engine();
    RouteRecorder rec;
    // Type '6' hands each byte to two consumers, so every byte leaves two entries in the recorder.
    // Entries 0, 2 and 4 are therefore the first ones for A, B and C.
    printer2_type = '6';
    serial_test::set_line(2, 240, 0x07);
    const sim::SimTime bt = 1041666;
    engine.run_until(sim::kSecond);
    sim::SimTime t0 = engine.now();
    host::serial::send(2, "A");
    engine.run_until(t0 + bt / 2);
    host::serial::send(2, "B");  // the line still carries A
    // The divisor changes while A is half way through and B is waiting. A keeps its old character
    // time; B takes the new one, counted from the end of A.
    serial_test::set_line(2, 1920, 0x07);
    engine.run_until(t0 + 20 * bt);
    host::serial::send(2, "C");  // an idle line: one character time from now
    engine.run_until(t0 + 40 * bt);
    ASSERT_EQ(rec.bytes(2, COM_RX_PRINTER_REPLY), "ABC");
    ASSERT_EQ(rec.bytes(2, COM_RX_FRAMES), "ABC");
    EXPECT_EQ(rec.seen[0].time, t0 + bt);
    const sim::SimTime bt1200 = 8333333;
    // The exact sum is 9375000 ns. Adding the two truncated character times would give 9374999, so
    // this also checks that the fractions of a nanosecond are carried over.
    EXPECT_EQ(rec.seen[2].time, t0 + 9375000);  // B at 1200 baud after A: 1/9600 + 1/1200 s
    // B ended long before C is sent at 20 character times, so C is timed from its own send and not
    // from the end of B.
    EXPECT_EQ(rec.seen[4].time, t0 + 20 * bt + bt1200);
}

TEST(SerialLine, ALongInputKeepsTheBaudRateWhileTheFirmwareIsBusy) {
    host::Simulator sim(serial_test::options());
    std::FILE* out = std::tmpfile();
    host::Runner runner(sim.engine(), sim.panel(), out);
    sim.start();
    runner.advance(15 * sim::kSecond);  // the meter's main loop runs, yielding in steps of its own
    RouteRecorder rec;
    printer2_type = '1';
    serial_test::set_line(2, 60, 0x07);  // 38400 baud, 10 bits: 260416.67 ns a character
    const sim::SimTime t0 = sim.engine().now();
    const std::string input(500, 'U');
    host::serial::send(2, input);
    // The 500 characters take 500 x 10 / 38400 s, about 130 ms, so 200 ms leaves room for all of
    // them.
    runner.advance(200 * sim::kMillisecond);
    ASSERT_EQ(rec.bytes(2, COM_RX_PRINTER_REPLY), input);
    for (std::size_t i = 0; i < rec.seen.size(); ++i) {
        // The due time is (i + 1) characters x 10 bits x divisor 60 over the 2304000 Hz clock,
        // measured from the send. Each byte is checked against this absolute time, so lateness
        // that builds up from byte to byte is caught.
        const sim::SimTime due = t0 + static_cast<sim::SimTime>((i + 1) * 10 * 60 * sim::kSecond / 2304000);
        // A hand-over may wait for the firmware's next yield, but no delay adds up.
        ASSERT_GE(rec.seen[i].time, due) << "byte " << i;
        // The allowance of 100 microseconds is less than half a character time here, so slipping
        // by even one character fails the test.
        ASSERT_LT(rec.seen[i].time, due + 100 * sim::kMicrosecond) << "byte " << i;
    }
    std::fclose(out);
}

// ---- the built-in printer on the instrument's ports ----

TEST(SerialPrinterPeer, AnswersTheRequestOfThePortsFamilyAfterTheRequest) {
    // Both ports have a printer, but COM2's starts silent, so the mode given at start-up and the
    // later switch to ready can both be observed.
    host::Simulator sim(serial_test::options(serial_test::peer("printer"), serial_test::peer("printer:silent")));
    std::FILE* out = std::tmpfile();
    host::Runner runner(sim.engine(), sim.panel(), out);
    sim.start();
    runner.advance(3 * sim::kSecond);  // the firmware has set its ports up
    RouteRecorder rec;
    // Sets the printer type, sends the request through COM1's transmit path and returns what the
    // reply reader got within 300 ms. An empty string means that the printer did not answer.
    auto reply_to = [&](char type, const std::string& request) {
        printer1_type = type;
        rec.seen.clear();
        sim::SimTime t0 = sim.engine().now();
        serial_test::com1_send_like_firmware(request);
        runner.advance(300 * sim::kMillisecond);
        std::string r = rec.bytes(1, COM_RX_PRINTER_REPLY);
        // The request's characters follow each other on the line from the start; the
        // answer's first character ends one character time after the request's last.
        if (!rec.seen.empty() && request.size() <= 3) {
            // The extra character is the answer's own first one: a three-byte request is answered
            // no earlier than four character times after its start. Longer requests are left out
            // of this timing check.
            const sim::SimTime chars = (request.size() + 1) * host::serial::byte_time(1);
            EXPECT_GE(rec.seen.front().time, t0 + chars) << type;
            EXPECT_LE(rec.seen.front().time, t0 + chars + 1 + 100 * sim::kMicrosecond) << type;
        }
        return r;
    };
    // Types '1', '2' and '6' are asked with this three-byte status request and answer with one
    // byte. Types '3', '4' and '5' get the label text, whose answer, if one comes, is an
    // eight-character string.
    const std::string status = "\x1bv\x01";
    const std::string label = "VARIABLE COMM 9600,N,8,2\r\n!QS\r\nEND\r\n";
    // The s suffix matters: a plain "\0" would become an empty string, which is what a silent
    // printer yields.
    EXPECT_EQ(reply_to('1', status), "\0"s);
    EXPECT_EQ(reply_to('6', status), " ");
    EXPECT_EQ(reply_to('4', label), "OKR00000");
    // The mode is changed while the simulation runs, and the next request already sees it. The
    // same request then gives 0 when ready, 3 without paper and 0x40 on error, each shown here for
    // a type of the status family.
    EXPECT_EQ(run(runner, "printer-peer COM1 no-paper").kind, host::Outcome::Ok);
    EXPECT_EQ(reply_to('2', status), "\x03");
    EXPECT_EQ(reply_to('5', label), "OKO00000");
    EXPECT_EQ(run(runner, "printer-peer 1 error").kind, host::Outcome::Ok);
    EXPECT_EQ(reply_to('1', status), "\x40");
    EXPECT_EQ(run(runner, "printer-peer 1 silent").kind, host::Outcome::Ok);
    EXPECT_EQ(reply_to('1', status), "");
    EXPECT_EQ(reply_to('3', label), "");
    // COM2's printer hears the firmware's COM2 sender and starts silent, as asked.
    printer2_type = '2';
    serial_test::send_like_firmware(2, status);
    runner.advance(100 * sim::kMillisecond);
    EXPECT_EQ(rec.bytes(2, COM_RX_PRINTER_REPLY), "");
    // The same request that went unanswered is repeated after the switch, so the mode alone
    // accounts for the new reply.
    EXPECT_EQ(run(runner, "printer-peer 2 ready").kind, host::Outcome::Ok);
    serial_test::send_like_firmware(2, status);
    runner.advance(100 * sim::kMillisecond);
    EXPECT_EQ(rec.bytes(2, COM_RX_PRINTER_REPLY), "\0"s);
    runner.shutdown();
    std::fclose(out);
}

// ---- COM1 transmit ----

TEST(SerialCom1, AZeroByteReachesThePeerButNotThePane) {
    host::Simulator sim(serial_test::options());
    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    runner.advance(3 * sim::kSecond);
    EXPECT_EQ(host::serial::sent(1), "");  // neither the first cycles nor the start-up invent a byte
    // Through the transmit queue, and written into the register without the UART told.
    for (auto send : {serial_test::com1_send_like_firmware, serial_test::com1_write_register_plainly}) {
        host::serial::clear_sent(1);
        sim.panel().printer().clear_mark();
        // The literal holds six bytes, three of them zero, and the s suffix keeps them. Without it
        // the string would end after A.
        send("A\0B\0\0C"s);
        runner.advance(300 * sim::kMillisecond);
        EXPECT_EQ(host::serial::sent(1), "A\0B\0\0C"s);
        EXPECT_EQ(sim.panel().printer().text_since_clear(), "ABC");
    }
    // Neither way of sending on COM1 may leave a trace in COM2's record.
    EXPECT_EQ(host::serial::sent(2), "");
    runner.shutdown();
}

TEST(SerialCom1, BytesLeaveAtTheLineRate) {
    host::Simulator sim(serial_test::options());
    host::Runner runner(sim.engine(), sim.panel(), stdout);
    sim.start();
    runner.advance(3 * sim::kSecond);
    // The line is set after the three seconds of start-up, since the firmware sets up its ports in
    // that time.
    serial_test::set_line(1, 240, 0x07);  // 9600 baud: 1.04 ms a character
    const std::string text(100, 'x');
    serial_test::com1_send_like_firmware(text);
    // The line takes 104 ms (the I/O cycles alone would take 20 bursts, 333 ms); no faster.
    runner.advance(95 * sim::kMillisecond);
    // At 1.04 ms a character about 91 of the 100 can have left after 95 ms. The second wait brings
    // the total to 130 ms, 26 ms more than the line needs.
    EXPECT_LT(host::serial::sent(1).size(), text.size());
    runner.advance(35 * sim::kMillisecond);
    EXPECT_EQ(host::serial::sent(1), text);
    runner.shutdown();
}

// ---- runner commands ----

TEST(SerialCommands, SendExpectDumpClearAndUntil) {
    host::Simulator sim(serial_test::options());
    std::FILE* out = std::tmpfile();
    host::Runner runner(sim.engine(), sim.panel(), out);
    sim.start();
    runner.advance(3 * sim::kSecond);
    // Gives COM2 a type with a reply consumer; otherwise the bytes of the send command would
    // arrive without the recorder seeing them.
    printer2_type = '1';
    RouteRecorder rec;
    // The doubled backslashes reach the script parser as escapes, and the parser turns them into
    // the ESC and CR bytes.
    EXPECT_EQ(run(runner, "serial 2 send \"\\x1BZ\\r\"").kind, host::Outcome::Ok);
    runner.advance(50 * sim::kMillisecond);
    EXPECT_EQ(rec.bytes(2, COM_RX_PRINTER_REPLY), "\x1BZ\r");

    serial_test::send_like_firmware(2, "HELLO\r\x01"s);
    runner.advance(10 * sim::kMillisecond);
    EXPECT_EQ(run(runner, "serial COM2 expect ~ \"LLO\\r\"").kind, host::Outcome::Ok);
    host::Outcome miss = run(runner, "serial 2 expect ~ \"nope\"");
    EXPECT_EQ(miss.kind, host::Outcome::Failed);
    // A failed expect quotes what the port did send, with control bytes written as escapes.
    EXPECT_NE(miss.message.find("COM2 sent \"HELLO\\r\\x01\""), std::string::npos) << miss.message;
    // The sent bytes are kept per port, so text from COM2 does not satisfy an expect on COM1.
    EXPECT_EQ(run(runner, "serial 1 expect ~ \"HELLO\"").kind, host::Outcome::Failed);

    EXPECT_EQ(run(runner, "serial com2 dump").kind, host::Outcome::Ok);
    std::string dumped = read_all(out);
    // Seven bytes are counted because CR and 0x01 belong to the data; in the text column both
    // appear as dots.
    EXPECT_NE(dumped.find("COM2: 7 bytes sent\n  000000  48 45 4C 4C 4F 0D 01"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("|HELLO..|\n"), std::string::npos) << dumped;

    EXPECT_EQ(run(runner, "serial 2 clear").kind, host::Outcome::Ok);
    // Clearing empties the record that expect searches, so text that matched before is no longer
    // found.
    EXPECT_EQ(run(runner, "serial 2 expect ~ \"HELLO\"").kind, host::Outcome::Failed);

    sim::SimTime t0 = sim.engine().now();
    // The text is scheduled for half a second ahead, so until-serial has to advance simulated time
    // itself to find it.
    sim.engine().at(t0 + 500 * sim::kMillisecond, [] {
        serial_test::send_like_firmware(2, "late");
    });
    EXPECT_EQ(run(runner, "until-serial 2 ~ \"late\" within 2s").kind, host::Outcome::Ok);
    EXPECT_GE(sim.engine().now() - t0, 500 * sim::kMillisecond);
    // The command returns soon after the match, within 20 ms, instead of using up its two seconds.
    EXPECT_LE(sim.engine().now() - t0, 520 * sim::kMillisecond);
    sim::SimTime t1 = sim.engine().now();
    EXPECT_EQ(run(runner, "until-serial 2 ~ \"never\" within 300ms").kind, host::Outcome::Failed);
    // On a timeout the clock has moved by exactly the given limit, so a script's later timing
    // stays predictable.
    EXPECT_EQ(sim.engine().now() - t1, 300 * sim::kMillisecond);

    // These options give COM1 no printer, and the command reports that instead of silently doing
    // nothing.
    host::Outcome no_printer = run(runner, "printer-peer 1 silent");
    EXPECT_EQ(no_printer.kind, host::Outcome::Failed);
    EXPECT_NE(no_printer.message.find("COM1 has no built-in printer"), std::string::npos);
    runner.shutdown();
    std::fclose(out);
}

TEST(SerialCommands, PortArgumentsAndTheirErrors) {
    std::optional<host::ParseError> err;
    auto c = host::parse_line("serial 1 send \"\\x1Bv\\x01\"", 3, err);
    ASSERT_TRUE(c) << err->message;
    EXPECT_EQ(c->name, "serial");
    EXPECT_EQ(c->word, "send");
    EXPECT_EQ(c->number, 1);
    EXPECT_EQ(c->text, "\x1bv\x01");
    // The port may be written as 1, COM1 or com2; each form ends up as the plain number in the
    // command.
    c = host::parse_line("serial com2 dump", 3, err);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->number, 2);
    EXPECT_EQ(c->word, "dump");
    c = host::parse_line("serial COM1 expect ~ \"OK\"", 3, err);
    ASSERT_TRUE(c);
    // The ~ sign sets the flag for a match anywhere in the text.
    EXPECT_TRUE(c->contains);
    EXPECT_EQ(c->word, "expect");
    c = host::parse_line("until-serial 2 ~ \"x\" within 2s", 3, err);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->number, 2);
    EXPECT_EQ(c->duration, 2 * sim::kSecond);
    c = host::parse_line("printer-peer COM2 no-paper", 3, err);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->number, 2);
    EXPECT_EQ(c->word, "no-paper");
    // The older sub-command words are where they were.
    c = host::parse_line("pump tank 2", 3, err);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->word, "tank");
    // No valid line above has left an error behind.
    EXPECT_FALSE(err);

    struct Row {
        const char* line;
        const char* says;
    };
    // Each text is a part of the expected message. A misspelt sub-command and a missing port give
    // the same general message, while a port in quotes is refused although its digit is valid.
    const Row rows[] = {
        {"serial 3 send \"x\"", "bad port '3'"},
        {"serial COM3 dump", "bad port 'COM3'"},
        {"serial 1 sned \"x\"", "bad 'serial'"},
        {"serial send \"x\"", "bad 'serial'"},
        {"serial 1 send x", "quoted text expected"},
        {"serial 1 expect \"x\"", "'~' expected"},
        {"serial 1 dump now", "unexpected 'now'"},
        {"until-serial 1 ~ \"x\"", "missing 'within'"},
        {"printer-peer 1 sleepy", "bad printer mode 'sleepy'"},
        {"printer-peer \"1\" ready", "bad port '1'"},
    };
    for (const Row& r : rows) {
        // Without the reset, the error of the previous row could satisfy the check below.
        err.reset();
        EXPECT_FALSE(host::parse_line(r.line, 4, err).has_value()) << r.line;
        ASSERT_TRUE(err) << r.line;
        EXPECT_NE(err->message.find(r.says), std::string::npos) << r.line << " -> " << err->message;
    }
}

// ---- options ----

TEST(SerialOptions, PeersOnTheCommandLine) {
    struct Row {
        const char* text;
        bool ok;
        host::serial::PeerKind kind;
        int tcp_port;
        host::serial::PrinterMode mode;
    };
    using K = host::serial::PeerKind;
    using PM = host::serial::PrinterMode;
    // TCP ports run from 0 to 65535, and "tcp:0000001" is refused although its value is in range.
    // Rows that must fail leave out the other fields; the loop does not read them.
    const Row rows[] = {
        {"none", true, K::None, 0, PM::Ready},          {"pty", true, K::Pty, 0, PM::Ready},
        {"tcp:5000", true, K::Tcp, 5000, PM::Ready},    {"tcp:0", true, K::Tcp, 0, PM::Ready},
        {"tcp:65535", true, K::Tcp, 65535, PM::Ready},  {"printer", true, K::Printer, 0, PM::Ready},
        {"printer:no-paper", true, K::Printer, 0, PM::NoPaper}, {"printer:silent", true, K::Printer, 0, PM::Silent},
        {"tcp:65536", false},  {"tcp:", false},  {"tcp:-1", false},  {"tcp:12ab", false},  {"tcp:0000001", false},
        {"printer:", false},   {"printer:busy", false},  {"serial", false},  {"", false},
    };
    for (const Row& r : rows) {
        std::string error;
        auto choice = host::serial::parse_peer(r.text, error);
        ASSERT_EQ(choice.has_value(), r.ok) << r.text << " " << error;
        if (!choice) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(choice->kind, r.kind) << r.text;
        EXPECT_EQ(choice->tcp_port, r.tcp_port) << r.text;
        EXPECT_EQ(choice->printer_mode, r.mode) << r.text;
    }
    // A pty or TCP peer needs the wall clock; the built-in printer does not.
    const char* argv[] = {"zrksim", "--headless", "--com2", "tcp:5000", "--serial-log", "s.log", "--com1", "printer:error"};
    std::string error;
    auto o = host::parse_options(8, const_cast<char**>(argv), error);
    ASSERT_TRUE(o) << error;
    // The tcp peer on COM2 turns this on although the command line does not ask for it. In the
    // array below, com[0] is COM1 and com[1] is COM2.
    EXPECT_TRUE(o->realtime);
    EXPECT_EQ(o->serial.com[1].kind, K::Tcp);
    EXPECT_EQ(o->serial.com[0].printer_mode, PM::Error);
    EXPECT_EQ(o->serial.log_path, "s.log");
    const char* argv2[] = {"zrksim", "--com1", "printer"};
    o = host::parse_options(3, const_cast<char**>(argv2), error);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->realtime);
    const char* argv3[] = {"zrksim", "--com1", "tcp:99999"};
    EXPECT_FALSE(host::parse_options(3, const_cast<char**>(argv3), error));
    // The message names the option at fault, so the user can tell which port was given wrongly.
    EXPECT_NE(error.find("--com1"), std::string::npos) << error;
}

// ---- serial log ----

TEST(SerialLog, RunsOfBytesPerPortAndDirectionWithTheirSimulatedTime) {
    std::string path = ::testing::TempDir() + "serial_log_test.log";
    {
        auto o = serial_test::options();
        o.serial.log_path = path;
        // The simulator lives in this inner block, so it is destroyed before the log file is read
        // back.
        host::Simulator sim(o);
        auto& e = sim.engine();
        printer1_type = '1';
        serial_test::set_line(1, 240, 0x07);
        // At 9600 baud the first byte arrives after 1041666 ns. The log shows 0.001041, the time
        // of the run's first byte cut to microseconds, and B joins the same line.
        host::serial::send(1, "AB");
        // Builds an event that transmits the bytes. Port and bytes are captured by value because
        // the event runs long after this call has returned.
        auto tx = [](int port, std::string bytes) {
            return [port, bytes] {
                for (char c : bytes) host::serial::on_transmit(port, static_cast<std::uint8_t>(c));
            };
        };
        e.at(sim::kSecond, tx(2, "\x1b@"));
        e.at(sim::kSecond + sim::kMillisecond, tx(1, "x"));
        // Twenty bytes sent at one moment exceed the 16 that fit on a line, so the log splits them
        // into 16 and 4 with the same time.
        e.at(2 * sim::kSecond, tx(2, "0123456789ABCDEFGHIJ"));
        e.at(3 * sim::kSecond, tx(2, "a"));
        e.at(3 * sim::kSecond + 10 * sim::kMillisecond, tx(2, "b"));
        // The 10 ms pause between a and b keeps them in one run, while the 30 ms pause before c
        // starts a new line.
        e.at(3 * sim::kSecond + 40 * sim::kMillisecond, tx(2, "c"));
        e.at(3500 * sim::kMillisecond, [] { host::serial::log_bus_byte('>', 0xFF); });
        e.run_until(4 * sim::kSecond);
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        // Runs of spaces are reduced to one, so the comparison does not depend on the column
        // widths of the log.
        std::string squeezed;
        for (char c : l) {
            if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
        }
        lines.push_back(squeezed);
    }
    const std::vector<std::string> expected = {
        "# simulated seconds, port, > sent by the instrument / < received by it, bytes in hex |text|",
        "0.001041 COM1 < 41 42 |AB|",
        "1.000000 COM2 > 1B 40 |.@|",
        "1.001000 COM1 > 78 |x|",
        "2.000000 COM2 > 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 |0123456789ABCDEF|",
        "2.000000 COM2 > 47 48 49 4A |GHIJ|",
        "3.000000 COM2 > 61 62 |ab|",
        "3.040000 COM2 > 63 |c|",
        "3.500000 BUS > FF |.|",
    };
    EXPECT_EQ(lines, expected);
    std::remove(path.c_str());
}

// ---- output to a peer that does not read ----

TEST(SerialOutputBuffer, KeepsTheNewestBytesAndWarnsOncePerOverflow) {
    host::serial::OutputBuffer b(8, "COM1");
    ::testing::internal::CaptureStderr();
    // Ten bytes go into room for eight, so the two oldest, 0 and 1, are dropped and counted.
    for (int i = 0; i < 10; ++i) b.push(static_cast<std::uint8_t>('0' + i));
    std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(b.data(), b.size()), "23456789");
    EXPECT_EQ(b.dropped(), 2u);
    EXPECT_NE(warned.find("COM1: the peer does not read"), std::string::npos) << warned;
    // Searches again from just behind the first hit: two bytes were lost, but the port may be
    // named in one warning only.
    EXPECT_EQ(warned.find("COM1", warned.find("COM1") + 1), std::string::npos) << "warned twice: " << warned;
    // Bytes are taken from the front, the oldest first, as a peer would read them.
    b.consume(3);
    EXPECT_EQ(std::string(b.data(), b.size()), "56789");
    b.consume(5);
    EXPECT_EQ(b.size(), 0u);
    // Drained, then full again: a new overflow, a new warning.
    ::testing::internal::CaptureStderr();
    // Nine bytes overflow the emptied buffer by one, which is enough for the new warning.
    for (int i = 0; i < 9; ++i) b.push('x');
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("does not read"), std::string::npos);
    EXPECT_EQ(b.size(), 8u);
    EXPECT_EQ(host::serial::kPeerOutputLimit, 1u << 20);
}
