// The built-in printer: what each printer family answers to the instrument's requests, in
// each of its modes, and what it leaves unanswered.
#include <gtest/gtest.h>

#include <string>

#include "peers/printer_peer.h"

using host::serial::PrinterMode;
using host::serial::PrinterPeer;

using namespace std::string_literals;

namespace {

std::string feed(PrinterPeer& p, char type, const std::string& bytes) {
    std::string answer;
    for (char c : bytes) answer += p.on_byte(type, static_cast<std::uint8_t>(c));
    return answer;
}

const std::string kStatusRequest = "\x1bv\x01";
const std::string kEtb5 = "\x17\x17\x17\x17\x17";
// What the label printers' initialisation sends before it waits for "OK".
const std::string kLabelInit = kEtb5 + "CLEAR" + kEtb5 + "\r\n! 0 0 0 0\r\nVARIABLE MODE 0\r\nVARIABLE COMM 9600,N,8,2\r\n";
const std::string kLabelQuery = "!QS\r\nEND\r\n";

}  // namespace

TEST(PrinterPeer, EachFamilyAnswersItsStatusRequestByMode) {
    struct Row {
        char type;
        const std::string* request;
        std::string ready, no_paper, error;
    };
    const Row rows[] = {
        {'1', &kStatusRequest, std::string(1, '\0'), "\x03", "\x40"},
        {'2', &kStatusRequest, std::string(1, '\0'), "\x03", "\x40"},
        {'6', &kStatusRequest, " ", "#", "`"},
        {'3', &kLabelQuery, "00000", "", ""},
        {'4', &kLabelQuery, "R00000", "O00000", "U00000"},
        {'5', &kLabelQuery, "R00000", "O00000", "U00000"},
    };
    for (const Row& r : rows) {
        const std::pair<PrinterMode, const std::string*> modes[] = {{PrinterMode::Ready, &r.ready},
                                                                      {PrinterMode::NoPaper, &r.no_paper},
                                                                      {PrinterMode::Error, &r.error},
                                                                      {PrinterMode::Silent, nullptr}};
        for (const auto& [mode, expected] : modes) {
            PrinterPeer p;
            p.set_mode(mode);
            std::string want = expected ? *expected : std::string();
            EXPECT_EQ(feed(p, r.type, *r.request), want)
                << "type " << r.type << " mode " << host::serial::printer_mode_name(mode);
            EXPECT_EQ(p.requests(), 1u) << r.type;
        }
    }
}

TEST(PrinterPeer, LabelPrintersConfirmTheirSerialSettingsWithOk) {
    for (char type : {'3', '4', '5'}) {
        for (PrinterMode mode : {PrinterMode::Ready, PrinterMode::NoPaper, PrinterMode::Error}) {
            PrinterPeer p;
            p.set_mode(mode);
            EXPECT_EQ(feed(p, type, kLabelInit), "OK") << type;
            // BLASTER1 asks for its answer with ",R"; the setting is confirmed the same way.
            EXPECT_EQ(feed(p, type, "VARIABLE COMM 57k6,N,8,2,R\r\n"), "OK") << type;
        }
        PrinterPeer silent;
        silent.set_mode(PrinterMode::Silent);
        EXPECT_EQ(feed(silent, type, kLabelInit + kLabelQuery), "") << type;
    }
}

TEST(PrinterPeer, TicketTextAndOtherFamiliesRequestsGoUnanswered) {
    PrinterPeer p;
    // A label ticket's own lines, including a closing END that follows no query.
    EXPECT_EQ(feed(p, '4', "! 0 100 720 1\r\nSTRING 18X23 100 270 END\r\nINDEX\r\nEND\r\n"), "");
    // The query split over two writes is still one query.
    EXPECT_EQ(feed(p, '4', "!QS\r"), "");
    EXPECT_EQ(feed(p, '4', "\nEND\r\n"), "R00000");
    // Epson control sequences other than the status request, and text with ESC in it.
    EXPECT_EQ(feed(p, '1', "\x1b@\x1bh\x00\x1b!0\x1b" "c40\x1bq\x0cv\x01 text\n"s), "");
    // ESC ESC 'v' n is still a request: the second ESC starts the sequence again.
    EXPECT_EQ(feed(p, '2', "\x1b\x1bv\x01"), std::string(1, '\0'));
    // A label printer does not answer ESC 'v'; an Epson printer does not answer "!QS".
    EXPECT_EQ(feed(p, '4', kStatusRequest), "");
    EXPECT_EQ(feed(p, '1', kLabelInit + kLabelQuery), "");
    // The handheld, Modbus and OFF ports have no printer to answer.
    for (char type : {'7', '8', '9', '\0'}) EXPECT_EQ(feed(p, type, kStatusRequest + kLabelInit + kLabelQuery), "");
}

TEST(PrinterPeer, TheFamilyIsTheOneThePortHasAtTheRequest) {
    PrinterPeer p;
    EXPECT_EQ(feed(p, '1', kStatusRequest), std::string(1, '\0'));
    EXPECT_EQ(feed(p, '6', kStatusRequest), " ");
    EXPECT_EQ(feed(p, '5', kLabelQuery), "R00000");
    p.set_mode(PrinterMode::NoPaper);
    EXPECT_EQ(feed(p, '2', kStatusRequest), "\x03");
}

TEST(PrinterPeer, ModeNames) {
    for (const char* name : {"ready", "no-paper", "error", "silent"}) {
        PrinterMode m;
        ASSERT_TRUE(host::serial::parse_printer_mode(name, m)) << name;
        EXPECT_STREQ(host::serial::printer_mode_name(m), name);
    }
    PrinterMode m;
    EXPECT_FALSE(host::serial::parse_printer_mode("nopaper", m));
    EXPECT_FALSE(host::serial::parse_printer_mode("", m));
}
