// The runner's command language: accepted forms and the errors that stop a script.
#include <gtest/gtest.h>

#include "script.h"

using host::Command;
using host::ParseError;

namespace {

// Both checks are non-fatal, so a rejected line still returns, as a default Command, and the
// caller's own checks then run against that instead of reading an empty optional. The fixed line
// number 7 is what the caller can expect back in `line`.
Command parse_ok(const std::string& line) {
    std::optional<ParseError> err;
    auto cmd = host::parse_line(line, 7, err);
    EXPECT_FALSE(err) << line << ": " << (err ? err->message : "");
    EXPECT_TRUE(cmd.has_value()) << line;
    return cmd.value_or(Command{});
}

}  // namespace

TEST(Script, DurationsInAllUnits) {
    struct Row {
        const char* text;
        sim::SimTime ns;
    };
    const Row rows[] = {{"250ms", 250 * sim::kMillisecond}, {"2s", 2 * sim::kSecond},
                        {"1.5s", 1500 * sim::kMillisecond}, {"1m", 60 * sim::kSecond},
                        {"0.25ms", 250 * sim::kMicrosecond}, {"10us", 10 * sim::kMicrosecond}};
    // An empty optional never equals a value, so a rejected duration fails here too.
    for (const Row& r : rows) EXPECT_EQ(host::parse_duration(r.text), r.ns) << r.text;
    // A number and a known unit are both required: "2" and "1.5" lack the unit, "s" and "ms" the
    // number. A sign or a second point is refused as well.
    for (const char* bad : {"", "s", "2", "2h", "1.5", "-1s", "1..5s", "ms"}) {
        EXPECT_FALSE(host::parse_duration(bad).has_value()) << bad;
    }
}

TEST(Script, CommandsAndTheirArguments) {
    Command c = parse_ok("  press CAL+OK   # a comment");
    EXPECT_EQ(c.name, "press");
    // Fatal, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(c.keys.size(), 2u);
    EXPECT_EQ(c.keys[0], panel::Key::Cal);
    EXPECT_EQ(c.keys[1], panel::Key::Ok);
    EXPECT_EQ(c.line, 7);

    // With the C++ escapes removed, the parser sees \" inside the quotes and must keep the # there
    // as text, unlike the # that began a comment above.
    c = parse_ok("expect 2 ~ \"FIRMWARE \\\"VER\\\" #1\"");
    EXPECT_EQ(c.number, 2);
    EXPECT_TRUE(c.contains);
    EXPECT_EQ(c.text, "FIRMWARE \"VER\" #1");

    // The doubled backslashes leave \x41 and \t for the parser itself to decode.
    c = parse_ok("expect 5 \"\\x41\\tB\"");
    EXPECT_FALSE(c.contains);
    EXPECT_EQ(c.text, "A\tB");

    c = parse_ok("until 1 ~ \"MTR\" within 2.5s");
    EXPECT_EQ(c.duration, 2500 * sim::kMillisecond);

    c = parse_ok("level 2 15000");
    EXPECT_EQ(c.number, 2);
    EXPECT_EQ(c.number2, 15000);

    c = parse_ok("sensor 6 wetleg garbage");
    EXPECT_EQ(c.number, 6);
    EXPECT_EQ(c.word, "wetleg");
    // The mode comes back as a number, 2 for garbage, while `word` holds the sensor.
    EXPECT_EQ(c.number2, 2);
    EXPECT_EQ(parse_ok("footvalve closed").word, "closed");

    c = parse_ok("pump tank 1");
    EXPECT_EQ(c.word, "tank");
    EXPECT_EQ(c.number, 1);

    c = parse_ok("release");
    // No keys is valid for release, whereas press without keys is an error.
    EXPECT_TRUE(c.keys.empty());
    EXPECT_EQ(parse_ok("printer clear").word, "clear");
    EXPECT_EQ(parse_ok("printer").word, "");
    EXPECT_EQ(parse_ok("save \"my state.bin\"").word, "my state.bin");

    c = parse_ok("power-cycle hold RESET+CAL");
    ASSERT_EQ(c.keys.size(), 2u);
    EXPECT_EQ(c.keys[0], panel::Key::Reset);
    EXPECT_TRUE(parse_ok("power-cycle").keys.empty());
    // Temperatures are kept in tenths of a degree, so -5.5 becomes -55.
    EXPECT_EQ(parse_ok("temperature -5.5").number, -55);
    EXPECT_EQ(parse_ok("temperature 150").number, 1500);
    EXPECT_EQ(parse_ok("temperature fail").word, "fail");

    std::optional<ParseError> err;
    // An empty result alone does not mean failure; only `err` tells a blank or comment line from a
    // bad one.
    EXPECT_FALSE(host::parse_line("   # only a comment", 1, err).has_value());
    EXPECT_FALSE(err);
}

TEST(Script, BadInputNamesTheLineAndTheFault) {
    struct Row {
        const char* line;
        const char* says;
    };
    // Several rows sit just past a limit: level 15001 against the accepted 15000, temperature
    // 150.1 against 150. 30.25 has one decimal too many for tenths.
    const Row rows[] = {
        {"jump 3", "unknown command 'jump'"},
        {"press OK+ENTER", "bad key name"},
        {"press", "missing keys"},
        {"wait 3", "bad duration '3'"},
        {"expect 6 \"x\"", "bad line number '6'"},
        {"expect 1 x", "quoted text expected"},
        {"expect 1 \"open", "unterminated quote"},
        {"expect 1 \"bad \\q\"", "unknown escape"},
        {"until 1 \"x\" within 1s", "'~' expected"},
        {"until 1 ~ \"x\" in 1s", "'within' expected"},
        {"level 7 100", "bad compartment '7'"},
        {"sensor 1 pressure ok", "bad sensor 'pressure'"},
        {"sensor 2 radar broken", "bad sensor mode 'broken'"},
        {"footvalve ajar", "bad 'footvalve'"},
        {"level 1 15001", "bad level '15001'"},
        {"pump faster", "bad 'pump'"},
        {"printer please", "unknown 'printer please'"},
        {"screen now", "unexpected 'now'"},
        {"power-cycle RESET", "'hold' expected"},
        {"power-cycle hold", "missing keys"},
        {"temperature 30.25", "bad temperature '30.25'"},
        {"temperature 150.1", "bad temperature"},
        {"temperature -50.5", "bad temperature"},
        {"temperature warm", "bad temperature 'warm'"},
        {"temperature", "missing temperature"},
    };
    for (const Row& r : rows) {
        // Fresh for each row, so an earlier row's error cannot satisfy the check below.
        std::optional<ParseError> err;
        auto cmd = host::parse_line(r.line, 12, err);
        EXPECT_FALSE(cmd.has_value()) << r.line;
        ASSERT_TRUE(err.has_value()) << r.line;
        EXPECT_EQ(err->line, 12);
        EXPECT_NE(err->message.find(r.says), std::string::npos) << r.line << " -> " << err->message;
    }
}

TEST(Script, AWholeScriptStopsAtItsFirstBadLine) {
    std::optional<ParseError> err;
    auto cmds = host::parse_script("wait 1s\n\n# note\nscreen\npress UP\nwait x\nscreen\n", err);
    EXPECT_TRUE(cmds.empty());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->line, 6);
    err.reset();
    // The carriage return must not stick to "1s" or "screen", and the final line end adds no third
    // command.
    cmds = host::parse_script("wait 1s\r\nscreen\r\n", err);
    EXPECT_FALSE(err);
    EXPECT_EQ(cmds.size(), 2u);
}
