// Parser of the runner's command language: a tokenizer and a table of command syntaxes.
#include "script.h"

#include <cctype>
#include <functional>

#include "peers/printer_peer.h"

namespace host {

namespace {

struct Token {
    std::string text;
    bool quoted = false;
};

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
                if (i >= s.size()) break;
                char e = s[i++];
                switch (e) {
                    case 'n': t.text += '\n'; break;
                    case 'r': t.text += '\r'; break;
                    case 't': t.text += '\t'; break;
                    case '\\': t.text += '\\'; break;
                    case '"': t.text += '"'; break;
                    case 'x': {
                        if (i + 2 > s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])) ||
                            !std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                            error = "bad \\x escape (two hexadecimal digits expected)";
                            return false;
                        }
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
        Token t;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '"' && s[i] != '#') {
            t.text += s[i++];
        }
        out.push_back(std::move(t));
    }
    return true;
}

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

bool parse_keys(const Token& t, std::vector<panel::Key>& keys) {
    if (t.quoted || t.text.empty()) return false;
    std::size_t start = 0;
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

// A syntax is a list of argument kinds; the parser fills the command from the tokens.
enum class Arg {
    Duration,   // into duration
    Keys,       // into keys
    KeysOpt,    // optional keys
    LineNo,     // 1..5 into number
    Tilde,      // a literal '~' (sets contains)
    TildeOpt,   // an optional '~'
    Text,       // quoted text
    Within,     // the word "within" then a duration
    Tank,       // a compartment (tank) 1..6 into number
    SensorKind, // radar, temperature or wetleg into word
    SensorMode, // ok, silent or garbage into number2 (0, 1, 2)
    Level,      // 0..15000 into number2
    Count,      // 0..999999 into number
    Word,       // any unquoted word into word
    Path,       // a word or a quoted text into word
    Port,       // a serial port: 1, 2, COM1 or COM2 into number; a sub-command word follows it
    PrinterMode,  // ready, no-paper, error or silent into word
    TextOpt,    // an optional quoted text (sets contains when present)
    Lamps,      // lamp states: pairs of R1|R2|PULSE|REMRESET and on|off into text
};

// COM1 is port 1, COM2 port 2.
bool parse_port(const Token& t, int& out) {
    if (t.quoted) return false;
    std::string w;
    for (char c : t.text) w += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (w == "1" || w == "COM1") out = 1;
    else if (w == "2" || w == "COM2") out = 2;
    else return false;
    return true;
}

struct Syntax {
    const char* name;
    const char* sub;  // a required sub-command word (after the port when args start with Port), or nullptr
    std::vector<Arg> args;
    const char* usage;
    const char* what;
};

const std::vector<Syntax>& syntaxes() {
    static const std::vector<Syntax> table = {
        {"wait", nullptr, {Arg::Duration}, "wait DURATION", "let simulated time pass (250ms, 2s, 1.5s, 1m)"},
        {"press", nullptr, {Arg::Keys}, "press KEYS", "click keys: down until the next panel tick (KEYS like CAL+OK)"},
        {"hold", nullptr, {Arg::Keys}, "hold KEYS", "hold keys down (as clicks with SHIFT held) until released"},
        {"release", nullptr, {Arg::KeysOpt}, "release [KEYS]", "release the keys named, or all keys"},
        {"screen", nullptr, {}, "screen", "print the five display lines as N|text|"},
        {"expect", nullptr, {Arg::LineNo, Arg::TildeOpt, Arg::Text}, "expect N [~] \"TEXT\"",
         "line N is TEXT exactly (with ~: contains it)"},
        {"until", nullptr, {Arg::LineNo, Arg::Tilde, Arg::Text, Arg::Within}, "until N ~ \"TEXT\" within DURATION",
         "run until line N contains TEXT"},
        {"level", nullptr, {Arg::Tank, Arg::Level}, "level N VALUE", "set compartment (tank) N to 0..15000"},
        {"pump", "start", {}, "pump start", "start the manual pump"},
        {"pump", "stop", {}, "pump stop", "stop the manual pump"},
        {"pump", "tank", {Arg::Tank}, "pump tank N", "select the tank the pump draws from"},
        {"panel", nullptr, {}, "panel", "print tank levels, pump and rate bars"},
        {"sensor", nullptr, {Arg::Tank, Arg::SensorKind, Arg::SensorMode}, "sensor N radar|temperature|wetleg ok|silent|garbage",
         "how a sensor of compartment N answers on the sensor bus: ok, silent, or with a bad checksum"},
        {"footvalve", "open", {}, "footvalve open", "open the footvalves (the footvalve module reports them open)"},
        {"footvalve", "closed", {}, "footvalve closed", "close the footvalves"},
        {"printer", "clear", {}, "printer clear", "forget the printer pane's text so far"},
        {"printer", nullptr, {}, "printer", "print the printer pane's text since the last clear"},
        {"expect-printer", nullptr, {Arg::Tilde, Arg::Text}, "expect-printer ~ \"TEXT\"",
         "the printer text since the last clear contains TEXT"},
        {"until-printer", nullptr, {Arg::Tilde, Arg::Text, Arg::Within}, "until-printer ~ \"TEXT\" within DURATION",
         "run until the printer text contains TEXT"},
        {"beeps", "clear", {}, "beeps clear", "restart the beep count"},
        {"beeps", nullptr, {}, "beeps", "print the beeps counted and whether the beeper sounds"},
        {"expect-beeps", nullptr, {Arg::Count}, "expect-beeps N", "exactly N beeps since the start or the last clear"},
        {"save", nullptr, {Arg::Path}, "save PATH", "write the state file to PATH"},
        {"load", nullptr, {Arg::Path}, "load PATH", "read the state file PATH (only at the SETUP? menu)"},
        {"serial", "send", {Arg::Port, Arg::Text}, "serial PORT send \"TEXT\"",
         "send TEXT to the instrument on COM1 or COM2 (PORT 1, 2, COM1 or COM2) at the port's baud rate"},
        {"serial", "expect", {Arg::Port, Arg::Tilde, Arg::Text}, "serial PORT expect ~ \"TEXT\"",
         "the bytes the instrument sent on the port since the last clear contain TEXT"},
        {"serial", "dump", {Arg::Port}, "serial PORT dump", "print the bytes sent on the port since the last clear, in hex"},
        {"serial", "clear", {Arg::Port}, "serial PORT clear", "forget the bytes sent on the port so far"},
        {"until-serial", nullptr, {Arg::Port, Arg::Tilde, Arg::Text, Arg::Within},
         "until-serial PORT ~ \"TEXT\" within DURATION", "run until the bytes sent on the port contain TEXT"},
        {"printer-peer", nullptr, {Arg::Port, Arg::PrinterMode}, "printer-peer PORT ready|no-paper|error|silent",
         "switch the built-in printer on the port (--com1 printer): how it answers"},
        {"param", nullptr, {Arg::Word, Arg::TextOpt}, "param NAME [\"VALUE\"]",
         "print a non-volatile parameter, or set its first bytes (a shorter text is ended by a 0 byte)"},
        {"expect-param", nullptr, {Arg::Word, Arg::Text}, "expect-param NAME \"VALUE\"",
         "the parameter's first bytes are VALUE"},
        {"relays", nullptr, {}, "relays", "print the four relay lamps: R1 on R2 off PULSE off REMRESET on"},
        {"expect-relays", nullptr, {Arg::Lamps}, "expect-relays R1 on|off [R2 on|off] ...",
         "the lamps named are lit or dark"},
        {"until-relays", nullptr, {Arg::Lamps, Arg::Within}, "until-relays R1 on|off ... within DURATION",
         "run until the lamps named are lit or dark"},
        {"quit", nullptr, {}, "quit", "end the run"},
    };
    return table;
}

bool is_tilde(const Token& t) { return !t.quoted && t.text == "~"; }

std::optional<Command> apply(const Syntax& syn, const std::vector<Token>& toks, std::size_t first, Command cmd,
                             std::string& error) {
    std::size_t i = first;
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
                    if (i + 1 >= toks.size() || toks[i + 1].quoted ||
                        (toks[i + 1].text != "on" && toks[i + 1].text != "off")) {
                        error = "'on' or 'off' expected after " + lamp.text;
                        return std::nullopt;
                    }
                    cmd.text += std::string(1, static_cast<char>('0' + which)) + (toks[i + 1].text == "on" ? '1' : '0');
                    i += 2;
                }
                break;
            }
            case Arg::PrinterMode: {
                const Token* t = need("printer mode");
                if (!t) return std::nullopt;
                serial::PrinterMode mode;
                if (t->quoted || !serial::parse_printer_mode(t->text, mode)) {
                    error = "bad printer mode '" + t->text + "' (ready, no-paper, error or silent)";
                    return std::nullopt;
                }
                cmd.word = t->text;
                break;
            }
        }
    }
    if (i < toks.size()) {
        error = "unexpected '" + toks[i].text + "' (usage: " + syn.usage + ")";
        return std::nullopt;
    }
    return cmd;
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

std::optional<sim::SimTime> parse_duration(std::string_view text) {
    std::size_t i = 0;
    std::uint64_t whole = 0;
    std::uint64_t frac = 0, frac_scale = 1;
    bool digits = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (whole > 100000000) return std::nullopt;
        digits = true;
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (frac_scale < 1000000000) {
                frac = frac * 10 + static_cast<std::uint64_t>(text[i] - '0');
                frac_scale *= 10;
            }
            digits = true;
            ++i;
        }
    }
    if (!digits) return std::nullopt;
    std::string_view unit = text.substr(i);
    sim::SimTime scale;
    if (unit == "ms") scale = sim::kMillisecond;
    else if (unit == "s") scale = sim::kSecond;
    else if (unit == "m") scale = 60 * sim::kSecond;
    else if (unit == "us") scale = sim::kMicrosecond;
    else return std::nullopt;
    return whole * scale + frac * scale / frac_scale;
}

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
    for (const Syntax& syn : syntaxes()) {
        if (word != syn.name) continue;
        known = true;
        std::vector<Token> args(toks.begin() + 1, toks.end());
        if (syn.sub != nullptr) {
            // The sub-command word comes first, or right after a leading port.
            std::size_t at = !syn.args.empty() && syn.args.front() == Arg::Port ? 1 : 0;
            if (args.size() <= at || args[at].quoted || args[at].text != syn.sub) continue;
            args.erase(args.begin() + static_cast<long>(at));
        } else if (toks.size() >= 2 && !toks[1].quoted) {
            // A word with sub-commands: an unknown sub-command word is an error below.
            bool has_sub_rows = false;
            for (const Syntax& other : syntaxes()) {
                if (other.sub != nullptr && word == other.name) has_sub_rows = true;
            }
            if (has_sub_rows && syn.args.empty()) {
                err = "unknown '" + word + " " + toks[1].text + "'";
                break;
            }
        }
        Command cmd;
        cmd.name = word;
        cmd.line = line_no;
        cmd.source = src;
        if (syn.sub != nullptr) cmd.word = syn.sub;
        auto parsed = apply(syn, args, 0, cmd, err);
        if (!parsed) break;
        return parsed;
    }
    if (!known) err = "unknown command '" + word + "'";
    if (err.empty()) {
        std::string usages;
        for (const Syntax& syn : syntaxes()) {
            if (word == syn.name) usages += std::string(usages.empty() ? "" : "; ") + syn.usage;
        }
        err = "bad '" + word + "' (usage: " + usages + ")";
    }
    error = ParseError{line_no, err};
    return std::nullopt;
}

std::vector<Command> parse_script(std::string_view text, std::optional<ParseError>& error) {
    std::vector<Command> out;
    int line_no = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        ++line_no;
        auto cmd = parse_line(line, line_no, error);
        if (error) return {};
        if (cmd) out.push_back(std::move(*cmd));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

const std::vector<CommandHelp>& command_help() {
    static const std::vector<CommandHelp> help = [] {
        std::vector<CommandHelp> h;
        for (const Syntax& s : syntaxes()) h.push_back({s.name, s.usage, s.what});
        return h;
    }();
    return help;
}

}  // namespace host
