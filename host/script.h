// The headless runner's command language: one command per line, '#' starts a comment.
// Parsing is separate from running so that a whole script is checked before it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel_model.h"
#include "sim_engine.h"

namespace host {

struct CommandRow;

struct Command {
    const CommandRow* row = nullptr;  // the row of the command table it was parsed by
    std::string name;            // the command word ("wait", "expect", ...)
    int line = 0;                // script line number (1-based)
    std::string source;          // the line as written, without its comment
    sim::SimTime duration = 0;   // wait, until ... within
    std::vector<panel::Key> keys;
    int number = 0;              // line number of expect/until, tank, level value ...
    int number2 = 0;
    bool contains = false;       // "~": the line contains the text (else equals it)
    std::string text;            // quoted text, escapes resolved
    std::string word;            // a sub-command word ("clear", "start", a path ...)
};

struct ParseError {
    int line = 0;
    std::string message;
};

// Parses one line; returns nullopt for a blank or comment line, sets error on bad input.
std::optional<Command> parse_line(std::string_view text, int line_no, std::optional<ParseError>& error);
// Parses a whole script; on the first bad line returns nothing and sets error.
std::vector<Command> parse_script(std::string_view text, std::optional<ParseError>& error);

// "250ms", "2s", "1.5s", "1m" (also "us"); nullopt when malformed.
std::optional<sim::SimTime> parse_duration(std::string_view text);

// The command word nearest to a mistyped one (empty when none is near).
std::string nearest_command(std::string_view word);

}  // namespace host
