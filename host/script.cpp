// Parser of the runner's command language: a tokenizer and a table of command syntaxes.
#include "script.h"

#include "commands.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "peers/printer_peer.h"

namespace host {

namespace {

// One word or quoted text of a line, with escapes already resolved. The quoted flag keeps the two
// apart after the quotes are gone: a quoted "within" or "~" is text and not a keyword, and an
// empty quoted text is still a token.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits a line at blanks and stops at a # outside quotes. Tokens are appended to out; on failure
// error is set and out may hold the tokens found so far. A quote or a # also ends a bare word, so
// ab"cd" gives two tokens, ab bare and cd quoted.
bool tokenize(std::string_view s, std::vector<Token>& out, std::string& error) {
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') break;
        if (c == '"') {
            Token t;
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char d = s[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    t.text += d;
                    continue;
                }
                // A backslash as the last character leaves the loop with closed still false, and
                // is reported as an unterminated quote.
                if (i >= s.size()) break;
                char e = s[i++];
                switch (e) {
                    case 'n': t.text += '\n'; break;
                    case 'r': t.text += '\r'; break;
                    case 't': t.text += '\t'; break;
                    case '\\': t.text += '\\'; break;
                    case '"': t.text += '"'; break;
                    case 'x': {
                        // The length is tested first, so that neither digit is read past the end.
                        // The casts matter because isxdigit is undefined for negative char values.
                        if (i + 2 > s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])) ||
                            !std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                            error = "bad \\x escape (two hexadecimal digits expected)";
                            return false;
                        }
                        // Exactly two digits are taken, so \x414 gives the byte 0x41 followed by
                        // the character 4.
                        t.text += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
                        i += 2;
                        break;
                    }
                    default:
                        error = std::string("unknown escape \\") + e;
                        return false;
                }
            }
            if (!closed) {
                error = "unterminated quote";
                return false;
            }
            out.push_back(std::move(t));
            continue;
        }
        // The character at i is none of the stop characters here, so a bare token has at least one
        // character and the outer loop moves on.
        Token t;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '"' && s[i] != '#') {
            t.text += s[i++];
        }
        out.push_back(std::move(t));
    }
    return true;
}

// Takes unsigned decimal digits only, within lo to hi. The limit of nine digits keeps v at
// 999999999 or less, which fits a 32-bit int, so the range test never sees an overflowed value.
// Leading zeros are accepted, and out is left alone on failure.
bool parse_int(const Token& t, int lo, int hi, int& out) {
    if (t.quoted || t.text.empty() || t.text.size() > 9) return false;
    int v = 0;
    for (char c : t.text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// A signed decimal with at most one digit after the point, in tenths.
bool parse_tenths(const std::string& s, int lo, int hi, int& out) {
    std::size_t i = 0;
    // The sign is kept apart from the number, since in -0.5 the whole part is 0 and could not
    // carry it.
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int whole = 0, digits = 0;
    // At most five digits are read, which keeps the result small enough for an int. A sixth digit
    // stays unread and fails the end-of-text test below.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && digits < 5) {
        whole = whole * 10 + (s[i++] - '0');
        ++digits;
    }
    if (digits == 0) return false;
    int tenth = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        // A point must be followed by a digit, so "5." is refused; ".5" has already failed for
        // want of a whole part.
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        tenth = s[i++] - '0';
    }
    // Refuses whatever follows, including a second decimal: "1.25" stops at the 5.
    if (i != s.size()) return false;
    // For "-5.5" this is (5 x 10 + 5) x -1 = -55 tenths.
    int v = (whole * 10 + tenth) * (negative ? -1 : 1);
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// Splits the token at each + and looks every piece up by its exact, case-sensitive name. Keys are
// appended in the order written and repeats are kept. On failure keys may already hold the earlier
// pieces, so the caller must drop them.
bool parse_keys(const Token& t, std::vector<panel::Key>& keys) {
    if (t.quoted || t.text.empty()) return false;
    std::size_t start = 0;
    // The test is <= so that the empty piece after a trailing + is looked up as a name too, and
    // not silently skipped.
    while (start <= t.text.size()) {
        std::size_t plus = t.text.find('+', start);
        std::string name = t.text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        bool found = false;
        for (int k = 0; k < panel::kKeyCount; ++k) {
            if (name == panel::key_name(static_cast<panel::Key>(k))) {
                keys.push_back(static_cast<panel::Key>(k));
                found = true;
            }
        }
        if (!found) return false;
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return true;
}

// COM1 is port 1, COM2 port 2.
bool parse_port(const Token& t, int& out) {
    if (t.quoted) return false;
    std::string w;
    // Upper-cased first, so com1 and Com1 are accepted as well.
    for (char c : t.text) w += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (w == "1" || w == "COM1") out = 1;
    else if (w == "2" || w == "COM2") out = 2;
    else return false;
    return true;
}

bool is_tilde(const Token& t) { return !t.quoted && t.text == "~"; }

// Walks the row's argument list and the tokens side by side, with i at the next unread token. Each
// argument kind takes its tokens, checks them and fills its own field of cmd, which is a copy, so
// a failed parse leaves the caller's command as it was. Kinds that share a field, such as LineNo,
// Tank, Count and Port in number, overwrite each other if one row lists both.
std::optional<Command> apply(const CommandRow& syn, const std::vector<Token>& toks, std::size_t first, Command cmd,
                             std::string& error) {
    std::size_t i = first;
    // Takes the next token, or sets the error and returns null at the end of the line. The pointer
    // stays valid because toks does not change during the walk.
    auto need = [&](const char* what) -> const Token* {
        if (i >= toks.size()) {
            error = std::string("missing ") + what + " (usage: " + syn.usage + ")";
            return nullptr;
        }
        return &toks[i++];
    };
    for (Arg a : syn.args) {
        switch (a) {
            case Arg::Duration: {
                const Token* t = need("duration");
                if (!t) return std::nullopt;
                // A quoted token is never read as a duration, even if its text would parse.
                auto d = t->quoted ? std::nullopt : parse_duration(t->text);
                if (!d) {
                    error = "bad duration '" + t->text + "' (like 250ms, 2s, 1.5s, 1m)";
                    return std::nullopt;
                }
                cmd.duration = *d;
                break;
            }
            case Arg::Keys:
            case Arg::KeysOpt: {
                // The optional form is skipped only at the end of the line. If a token is left, it
                // must be a valid key list.
                if (a == Arg::KeysOpt && i >= toks.size()) break;
                const Token* t = need("keys");
                if (!t) return std::nullopt;
                if (!parse_keys(*t, cmd.keys)) {
                    error = "bad key name in '" + t->text + "' (keys: HOME RIGHT UP OK RESET CAL, joined with +)";
                    return std::nullopt;
                }
                break;
            }
            case Arg::LineNo: {
                const Token* t = need("line number");
                if (!t) return std::nullopt;
                if (!parse_int(*t, 1, 5, cmd.number)) {
                    error = "bad line number '" + t->text + "' (1 to 5)";
                    return std::nullopt;
                }
                break;
            }
            case Arg::Tilde:
            case Arg::TildeOpt:
                // The optional form leaves a token that is not a tilde unread, for the next
                // argument kind to judge.
                if (i < toks.size() && is_tilde(toks[i])) {
                    cmd.contains = true;
                    ++i;
                } else if (a == Arg::Tilde) {
                    error = std::string("'~' expected (usage: ") + syn.usage + ")";
                    return std::nullopt;
                }
                break;
            case Arg::Text: {
                const Token* t = need("quoted text");
                if (!t) return std::nullopt;
                if (!t->quoted) {
                    error = "quoted text expected, found '" + t->text + "'";
                    return std::nullopt;
                }
                cmd.text = t->text;
                break;
            }
            case Arg::Within: {
                const Token* t = need("'within'");
                if (!t) return std::nullopt;
                if (t->quoted || t->text != "within") {
                    error = "'within' expected, found '" + t->text + "'";
                    return std::nullopt;
                }
                const Token* d = need("duration");
                if (!d) return std::nullopt;
                auto dur = d->quoted ? std::nullopt : parse_duration(d->text);
                if (!dur) {
                    error = "bad duration '" + d->text + "' (like 250ms, 2s, 1.5s, 1m)";
                    return std::nullopt;
                }
                cmd.duration = *dur;
                break;
            }
            case Arg::Tank: {
                const Token* t = need("tank");
                if (!t) return std::nullopt;
                // The compartment goes into number, which leaves number2 free for a sensor mode or
                // a level in the same command.
                if (!parse_int(*t, 1, panel::kCompartmentMax, cmd.number)) {
                    error = "bad compartment '" + t->text + "' (1 to 6)";
                    return std::nullopt;
                }
                break;
            }
            case Arg::SensorKind: {
                const Token* t = need("sensor");
                if (!t) return std::nullopt;
                bool found = false;
                for (int k = 0; k < panel::kSensorKinds; ++k) {
                    // The name is only checked here; the word itself is stored, not its index.
                    if (!t->quoted && t->text == panel::sensor_name(static_cast<panel::Sensor>(k))) found = true;
                }
                if (!found) {
                    error = "bad sensor '" + t->text + "' (radar, temperature or wetleg)";
                    return std::nullopt;
                }
                cmd.word = t->text;
                break;
            }
            case Arg::SensorMode: {
                const Token* t = need("sensor mode");
                if (!t) return std::nullopt;
                // -1 marks no match. Otherwise number2 becomes the fault's index, 0 to 2.
                cmd.number2 = -1;
                for (int k = 0; k <= 2; ++k) {
                    if (!t->quoted && t->text == panel::sensor_fault_name(static_cast<panel::SensorFault>(k))) cmd.number2 = k;
                }
                if (cmd.number2 < 0) {
                    error = "bad sensor mode '" + t->text + "' (ok, silent or garbage)";
                    return std::nullopt;
                }
                break;
            }
            case Arg::Level: {
                const Token* t = need("level");
                if (!t) return std::nullopt;
                if (!parse_int(*t, 0, 15000, cmd.number2)) {
                    error = "bad level '" + t->text + "' (0 to 15000)";
                    return std::nullopt;
                }
                break;
            }
            case Arg::Count: {
                const Token* t = need("number");
                if (!t) return std::nullopt;
                if (!parse_int(*t, 0, 999999, cmd.number)) {
                    error = "bad number '" + t->text + "'";
                    return std::nullopt;
                }
                break;
            }
            case Arg::Word:
            case Arg::Path: {
                const Token* t = need(a == Arg::Path ? "path" : "word");
                if (!t) return std::nullopt;
                // A path may be quoted, which lets it contain blanks or a #; a plain word may not.
                if (t->quoted && a == Arg::Word) {
                    error = "unquoted word expected";
                    return std::nullopt;
                }
                cmd.word = t->text;
                break;
            }
            case Arg::Port: {
                const Token* t = need("port");
                if (!t) return std::nullopt;
                if (!parse_port(*t, cmd.number)) {
                    error = "bad port '" + t->text + "' (1, 2, COM1 or COM2)";
                    return std::nullopt;
                }
                break;
            }
            case Arg::TextOpt:
                // Only a quoted token is taken. A bare word stays unread and ends up with the next
                // argument kind or in the leftover test. Finding the text also sets contains,
                // which tells it apart from an absent one.
                if (i < toks.size() && toks[i].quoted) {
                    cmd.text = toks[i++].text;
                    cmd.contains = true;
                }
                break;
            case Arg::Lamps: {
                static const char* const kLamps[] = {"R1", "R2", "PULSE", "REMRESET"};
                if (i >= toks.size()) {
                    error = std::string("missing lamp states (usage: ") + syn.usage + ")";
                    return std::nullopt;
                }
                // Lamp and state pairs run until an unquoted within or the end of the line, so a
                // Within argument can follow in the same row.
                while (i < toks.size() && !(toks[i].text == "within" && !toks[i].quoted)) {
                    const Token& lamp = toks[i];
                    int which = -1;
                    for (int k = 0; k < 4; ++k) {
                        if (!lamp.quoted && lamp.text == kLamps[k]) which = k;
                    }
                    if (which < 0) {
                        error = "bad lamp '" + lamp.text + "' (R1, R2, PULSE or REMRESET)";
                        return std::nullopt;
                    }
                    // Both tokens of the pair are checked before either is used, so i + 1 is in
                    // range below.
                    if (i + 1 >= toks.size() || toks[i + 1].quoted ||
                        (toks[i + 1].text != "on" && toks[i + 1].text != "off")) {
                        error = "'on' or 'off' expected after " + lamp.text;
                        return std::nullopt;
                    }
                    // Each pair becomes two characters, the lamp index and 1 or 0: R1 on PULSE off
                    // gives "0120". Runner::lamps_match reads this form, so the two must change
                    // together.
                    cmd.text += std::string(1, static_cast<char>('0' + which)) + (toks[i + 1].text == "on" ? '1' : '0');
                    i += 2;
                }
                break;
            }
            case Arg::PrinterMode: {
                const Token* t = need("printer mode");
                if (!t) return std::nullopt;
                // Filled by the check and then dropped; the command carries the mode as its word.
                serial::PrinterMode mode;
                if (t->quoted || !serial::parse_printer_mode(t->text, mode)) {
                    error = "bad printer mode '" + t->text + "' (ready, no-paper, error or silent)";
                    return std::nullopt;
                }
                cmd.word = t->text;
                break;
            }
            case Arg::HoldKeysOpt: {
                if (i >= toks.size()) break;
                // Cannot be null, because the end of the line was ruled out just above.
                const Token* t = need("'hold'");
                if (t->quoted || t->text != "hold") {
                    error = "'hold' expected, found '" + t->text + "' (usage: " + syn.usage + ")";
                    return std::nullopt;
                }
                const Token* k = need("keys");
                if (!k) return std::nullopt;
                if (!parse_keys(*k, cmd.keys)) {
                    error = "bad key name in '" + k->text + "' (keys: HOME RIGHT UP OK RESET CAL, joined with +)";
                    return std::nullopt;
                }
                break;
            }
            case Arg::Temperature: {
                const Token* t = need("temperature");
                if (!t) return std::nullopt;
                // Tested before the number. A failed probe is told by the word alone, and number
                // keeps its earlier value.
                if (!t->quoted && t->text == "fail") {
                    cmd.word = "fail";
                    break;
                }
                // The limits and number are in tenths of a degree; the message divides by 10 to
                // show whole degrees.
                if (t->quoted || !parse_tenths(t->text, kTemperatureMin, kTemperatureMax, cmd.number)) {
                    error = "bad temperature '" + t->text + "' (" + std::to_string(kTemperatureMin / 10) + " to " +
                            std::to_string(kTemperatureMax / 10) + " degrees C, like 30 or -5.5, or fail)";
                    return std::nullopt;
                }
                break;
            }
        }
    }
    // Every token must have been used, so surplus words are an error and not ignored.
    if (i < toks.size()) {
        error = "unexpected '" + toks[i].text + "' (usage: " + syn.usage + ")";
        return std::nullopt;
    }
    return cmd;
}

// The carriage return is stripped only at the end, where lines with CR LF endings leave one after
// the split at the newline.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

// Reads digits, an optional fraction and a unit that must be there: "5" alone is refused. Digits
// on one side of the point are enough, so ".5s" and "1.s" both parse.
std::optional<sim::SimTime> parse_duration(std::string_view text) {
    std::size_t i = 0;
    std::uint64_t whole = 0;
    std::uint64_t frac = 0, frac_scale = 1;
    bool digits = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checked after each digit, so a long run of digits is refused before the next
        // multiplication can overflow.
        if (whole > 100000000) return std::nullopt;
        digits = true;
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Nine decimals are kept; further ones are read but dropped, so they do not end up in
            // the unit.
            if (frac_scale < 1000000000) {
                frac = frac * 10 + static_cast<std::uint64_t>(text[i] - '0');
                frac_scale *= 10;
            }
            digits = true;
            ++i;
        }
    }
    if (!digits) return std::nullopt;
    // The rest of the text is compared whole, so ms is not mistaken for m, and a blank before the
    // unit or any text after it is refused.
    std::string_view unit = text.substr(i);
    sim::SimTime scale;
    if (unit == "ms") scale = sim::kMillisecond;
    else if (unit == "s") scale = sim::kSecond;
    else if (unit == "m") scale = 60 * sim::kSecond;
    else if (unit == "us") scale = sim::kMicrosecond;
    else return std::nullopt;
    // For "1.5s" whole is 1, frac 5 and frac_scale 10: one second plus 5 seconds / 10. Multiplying
    // before dividing keeps the fraction, which integer division would otherwise turn into 0.
    return whole * scale + frac * scale / frac_scale;
}

// There are three outcomes: a command; nothing with error untouched, for a blank or comment line;
// or nothing with error set. The function never clears error, so the caller must pass it empty to
// tell the last two apart.
std::optional<Command> parse_line(std::string_view text, int line_no, std::optional<ParseError>& error) {
    std::vector<Token> toks;
    std::string err;
    if (!tokenize(text, toks, err)) {
        error = ParseError{line_no, err};
        return std::nullopt;
    }
    if (toks.empty()) return std::nullopt;
    std::string src = trim(text);
    if (toks[0].quoted) {
        error = ParseError{line_no, "a command word expected, found a quoted text"};
        return std::nullopt;
    }
    const std::string& word = toks[0].text;
    bool known = false;
    // Several rows may share a name and differ in their sub-command. Rows whose sub-command does
    // not match are passed over, and the first remaining row decides: its success or its error
    // ends the search, so the table's order matters.
    for (const CommandRow& syn : command_table()) {
        if (word != syn.name) continue;
        known = true;
        std::vector<Token> args(toks.begin() + 1, toks.end());
        if (syn.sub != nullptr) {
            // The sub-command word comes first, or right after a leading port.
            std::size_t at = !syn.args.empty() && syn.args.front() == Arg::Port ? 1 : 0;
            if (args.size() <= at || args[at].quoted || args[at].text != syn.sub) continue;
            // With the sub-command word removed, the arguments line up with syn.args. After a
            // leading port, "2 word rest" becomes "2 rest".
            args.erase(args.begin() + static_cast<long>(at));
        } else if (toks.size() >= 2 && !toks[1].quoted) {
            // A word with sub-commands: an unknown sub-command word is an error below.
            bool has_sub_rows = false;
            for (const CommandRow& other : command_table()) {
                if (other.sub != nullptr && word == other.name) has_sub_rows = true;
            }
            // Only a row without arguments gets this error. If the row takes arguments, the word
            // may be one of them and apply judges it.
            if (has_sub_rows && syn.args.empty()) {
                err = "unknown '" + word + " " + toks[1].text + "'";
                break;
            }
        }
        Command cmd;
        cmd.row = &syn;
        cmd.name = word;
        cmd.line = line_no;
        cmd.source = src;
        // Set before apply, so an argument stored in word replaces the sub-command name.
        if (syn.sub != nullptr) cmd.word = syn.sub;
        auto parsed = apply(syn, args, 0, cmd, err);
        // apply has set err by now, so this message is reported and not the general usage below.
        if (!parsed) break;
        return parsed;
    }
    if (!known) {
        err = "unknown command '" + word + "'";
        std::string near = nearest_command(word);
        if (!near.empty()) err += " (did you mean '" + near + "'?)";
    }
    // Reached with no message when the word is known but none of its rows matched the sub-command,
    // or none was given. The usages of all its rows are then listed, joined by semicolons.
    if (err.empty()) {
        std::string usages;
        for (const CommandRow& syn : command_table()) {
            if (word == syn.name) usages += std::string(usages.empty() ? "" : "; ") + syn.usage;
        }
        err = "bad '" + word + "' (usage: " + usages + ")";
    }
    error = ParseError{line_no, err};
    return std::nullopt;
}

// Parses line by line and stops at the first error, returning no commands at all, so a script with
// a mistake does not run in part. error must be empty on entry.
std::vector<Command> parse_script(std::string_view text, std::optional<ParseError>& error) {
    std::vector<Command> out;
    int line_no = 0;
    std::size_t pos = 0;
    // With <=, an empty text or one that ends in a newline gives a last empty line, which parses
    // to nothing.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Counted for blank and comment lines too, so the numbers match the script's own lines,
        // from 1.
        ++line_no;
        auto cmd = parse_line(line, line_no, error);
        // The error is tested and not the command, because blank lines return no command either.
        if (error) return {};
        if (cmd) out.push_back(std::move(*cmd));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

std::string nearest_command(std::string_view word) {
    // Edit distance (insertions, deletions, substitutions, swaps of neighbours).
    auto distance = [](std::string_view a, std::string_view b) {
        // d[i][j] is the cost of turning the first i characters of a into the first j of b. The
        // first row and column are pure insertions and deletions, and the answer ends up in the
        // last cell.
        std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
        for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            for (std::size_t j = 1; j <= b.size(); ++j) {
                std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
                // Two swapped neighbours count as one edit: "ab" to "ba" costs 1, where two
                // substitutions would cost 2.
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
                }
            }
        }
        return d[a.size()][b.size()];
    };
    // Bounds the size of the distance table, which is built anew for each row of the command
    // table.
    if (word.size() > 40) return {};
    std::string best;
    std::size_t best_distance = 0;
    for (const CommandRow& c : command_table()) {
        std::size_t dist = distance(word, c.name);
        // The comparison is strict, so among equally near names the first in the table wins.
        if (best.empty() || dist < best_distance) {
            best = c.name;
            best_distance = dist;
        }
    }
    // Near means at most a third of the word mistyped (and at least one letter).
    if (best.empty() || best_distance > std::max<std::size_t>(1, word.size() / 3)) return {};
    // A word of 7 letters may be 7 / 3 = 2 edits away, and one of 2 letters still gets 1.
    return best;
}

}  // namespace host
