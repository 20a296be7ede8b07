// The runner's command table: every command's name, syntax, handler and help text in one
// row. The parser, the runner, `help` and the README's command table all read it.
#pragma once

#include <string>
#include <vector>

#include "script.h"

namespace host {

class Runner;

// Result of one command.
struct Outcome {
    enum Kind { Ok, Failed, Quit } kind = Ok;
    std::string message;  // why an expectation failed
};

// A syntax is a list of argument kinds; the parser fills the command from the tokens.
enum class Arg {
    Duration,     // into duration
    Keys,         // into keys
    KeysOpt,      // optional keys
    LineNo,       // 1..5 into number
    Tilde,        // a literal '~' (sets contains)
    TildeOpt,     // an optional '~'
    Text,         // quoted text
    Within,       // the word "within" then a duration
    Tank,         // a compartment (tank) 1..6 into number
    SensorKind,   // radar, temperature or wetleg into word
    SensorMode,   // ok, silent or garbage into number2 (0, 1, 2)
    Level,        // 0..15000 into number2
    Count,        // 0..999999 into number
    Word,         // any unquoted word into word
    Path,         // a word or a quoted text into word
    Port,         // a serial port: 1, 2, COM1 or COM2 into number; a sub-command word follows it
    PrinterMode,  // ready, no-paper, error or silent into word
    TextOpt,      // an optional quoted text (sets contains when present)
    Lamps,        // lamp states: pairs of R1|R2|PULSE|REMRESET and on|off into text
    HoldKeysOpt,  // optional: the word "hold" then keys
    Temperature,  // a temperature in °C (-50.0 .. 150.0, tenths) into number, or "fail" into word
};

// The temperature a `temperature` command may set, in tenths of a degree Celsius.
constexpr int kTemperatureMin = -500;
constexpr int kTemperatureMax = 1500;

using CommandHandler = Outcome (*)(Runner&, const Command&);

struct CommandRow {
    const char* name;
    const char* sub;  // a required sub-command word (after the port when args start with Port), or nullptr
    std::vector<Arg> args;
    const char* usage;
    const char* what;
    CommandHandler handler;
};

// The rows in the order help lists them.
const std::vector<CommandRow>& command_table();

// `help`: the table in columns, no line wider than `width`.
std::string command_help_text(std::size_t width = 80);
// The README's table of the commands, in Markdown.
std::string command_markdown();

}  // namespace host
