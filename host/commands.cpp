// The runner's command table and the handlers of its core commands (time, keys, screen,
// panel, printer pane, beeps, state file, parameters, relays). A new command is one row
// here and its handler, in this file or in the module it belongs to.
#include "commands.h"

#include <cstdio>
#include <cstring>

#include "file_menu.h"
#include "host.h"
#include "runner.h"
#include "serial_commands.h"
#include "sim_clock.h"
#include "simulator.h"
#include "truck_commands.h"
#include "state_file.h"

namespace host {

namespace {

// Returning {} means success here and in the other handlers: Outcome's kind defaults to Ok and its
// message stays empty. A handler reports trouble by returning Failed with a message; it does not
// print the failure itself.
Outcome wait(Runner& r, const Command& c) {
    r.advance(c.duration);
    return {};
}

// Keys are pressed one call at a time in the order given, so the order in the script is the order
// the panel receives them. What a click lasts is left to the panel; no time is advanced here.
Outcome press(Runner& r, const Command& c) {
    for (panel::Key k : c.keys) r.panel().press(k);
    return {};
}

// Differs from press in that the keys stay down after the command. A later release has to name
// them, or name none to free all.
Outcome hold(Runner& r, const Command& c) {
    for (panel::Key k : c.keys) r.panel().hold(k);
    return {};
}

Outcome release(Runner& r, const Command& c) {
    // An optional key list left out arrives here as an empty vector and means all keys. The loop
    // below then has nothing to do, so the two cases do not overlap.
    if (c.keys.empty()) r.panel().release_all();
    for (panel::Key k : c.keys) r.panel().release(k);
    return {};
}

Outcome screen(Runner& r, const Command&) {
    r.print_screen();
    return {};
}

Outcome expect(Runner& r, const Command& c) {
    // Script lines count from 1 and the vector from 0: the parser's range 1..5 becomes index 0..4.
    // The text is copied once, so the comparison and the failure message show the same state of
    // the line.
    std::string shown = r.screen_lines()[static_cast<std::size_t>(c.number - 1)];
    // With ~ the text may stand anywhere in the line; without it the whole line must be equal. For
    // a line "SETUP? 1", the text "SETUP?" passes with ~ and fails without.
    bool ok = c.contains ? shown.find(c.text) != std::string::npos : shown == c.text;
    if (!ok) return {Outcome::Failed, "line " + std::to_string(c.number) + " is \"" + shown + "\""};
    return {};
}

Outcome until(Runner& r, const Command& c) {
    // The index is worked out once, but the lambda fetches the screen lines anew at each call,
    // since the display changes while time runs. Keeping a copy of the line here would make the
    // wait test stale text. The row demands ~, so the test is a search, with no exact form as in
    // expect.
    auto idx = static_cast<std::size_t>(c.number - 1);
    return r.run_until(c, [&] { return r.screen_lines()[idx].find(c.text) != std::string::npos; }, "the text");
}

// One handler serves three table rows and tells them apart by the sub-command word in c.word. A
// further pump row needs its own test here, because an unmatched word falls through to success.
Outcome pump(Runner& r, const Command& c) {
    if (c.word == "start") r.panel().pump_start();
    if (c.word == "stop") r.panel().pump_stop();
    // The word is tested first, so select_tank is not called for start or stop. Compartment 1 in
    // the script is tank 0 in the panel model; a false result means the selection was not made,
    // and the run fails with the script's own numbering in the message.
    if (c.word == "tank" && !r.panel().select_tank(c.number - 1)) {
        return {Outcome::Failed, "the unit is not set for compartment " + std::to_string(c.number)};
    }
    return {};
}

// tank1 12000 tank2 12000 select 1 pump off rate1 0 rate2 0, for each compartment in use.
Outcome panel_state(Runner& r, const Command&) {
    panel::PanelModel& p = r.panel();
    // The line is built as one string and written in one call. Tanks and the selection are
    // numbered from 0 in the model and from 1 in the output, hence the + 1 in three places. Levels
    // and rates get separate loops so that all tanks come before the pump and all rates after it,
    // whatever the number of compartments.
    std::string text;
    for (int t = 0; t < p.compartments(); ++t) text += "tank" + std::to_string(t + 1) + " " + std::to_string(p.level(t)) + " ";
    text += "select " + std::to_string(p.selected_tank() + 1) + " pump " + (p.pump_running() ? "on" : "off");
    for (int t = 0; t < p.compartments(); ++t) text += " rate" + std::to_string(t + 1) + " " + std::to_string(p.rate_bar(t));
    std::fprintf(r.out(), "%s\n", text.c_str());
    std::fflush(r.out());
    return {};
}

// Both forms work on the text since the last clear, the same text that expect-printer and
// until-printer search. A clear therefore also sets the point from which those two commands look,
// and text printed earlier no longer satisfies them.
Outcome printer(Runner& r, const Command& c) {
    if (c.word == "clear") {
        r.panel().printer().drain();
        r.panel().printer().clear_mark();
    } else {
        // Written with fputs, so a percent sign in the printed text is not taken as a format, and
        // no newline is added to what the printer produced.
        std::fputs(r.panel().printer().text_since_clear().c_str(), r.out());
        std::fflush(r.out());
    }
    return {};
}

// Shared by expect-printer and until-printer so that both apply the same test. The text is fetched
// at each call, which lets until-printer see what is printed while it runs.
bool printer_has(Runner& r, const std::string& text) {
    return r.panel().printer().text_since_clear().find(text) != std::string::npos;
}

Outcome expect_printer(Runner& r, const Command& c) {
    if (!printer_has(r, c.text)) return {Outcome::Failed, "the printer text does not contain it"};
    return {};
}

Outcome until_printer(Runner& r, const Command& c) {
    // The lambda borrows r and c by reference; both belong to the caller and outlive this call, as
    // run_until's result is returned directly.
    return r.run_until(c, [&] { return printer_has(r, c.text); }, "the printer text");
}

Outcome beeps(Runner& r, const Command& c) {
    if (c.word == "clear") {
        r.clear_beeps();
    } else {
        // The count is cast to unsigned long long to match %llu, whatever type the platform uses
        // for a 64-bit integer. The beeper state is the one at this moment and is independent of
        // the count.
        std::fprintf(r.out(), "beeps %llu beeper %s\n", static_cast<unsigned long long>(r.beeps()),
                     beeper_on() ? "on" : "off");
        std::fflush(r.out());
    }
    return {};
}

Outcome expect_beeps(Runner& r, const Command& c) {
    // The parser's range for a count is 0..999999, so the cast to unsigned cannot turn a negative
    // number into a huge one. The match is exact: 3 beeps fail both expect-beeps 2 and
    // expect-beeps 4.
    if (r.beeps() != static_cast<std::uint64_t>(c.number)) return {Outcome::Failed, std::to_string(r.beeps()) + " beeps counted"};
    return {};
}

// Save and load follow the window's File-menu rules: both while the host runs, a load
// only at "SETUP?". A refused save or load fails the run: nothing was written or read, and
// what follows relies on it.
Outcome save(Runner&, const Command& c) {
    // Refused means the host was not running and no file was touched; Failed means writing was
    // tried and went wrong. The two give different messages so that a script's log tells a badly
    // timed save from a bad path.
    MenuFileResult m = menu_save(c.word);
    if (m.kind == MenuFileResult::Refused) return {Outcome::Failed, std::string(kSaveErrorCaption) + ": " + m.message};
    if (m.kind == MenuFileResult::Failed) return {Outcome::Failed, "save failed: " + m.message};
    return {};
}

Outcome load(Runner& r, const Command& c) {
    MenuFileResult m = menu_load(r.panel().display(), c.word);
    if (m.kind == MenuFileResult::Refused) {
        return {Outcome::Failed, std::string(kLoadErrorCaption) + ": " + m.message};
    }
    if (m.kind == MenuFileResult::Failed) return {Outcome::Failed, "load failed: " + m.message};
    return {};
}

// Gives a null pointer for an unknown name; param and expect-param both test for it before
// touching the record's data.
const panel::NvRecord* find_record(const std::string& name) { return panel::find_nv_record(name); }

// Turns raw bytes into text that fits between quotes on one line. Backslash and quote are escaped
// along with the unprintable bytes, so an escape in the output cannot be confused with stored
// characters: the bytes 41 22 00 come out as A\x22\x00. All n bytes are shown, including those
// after a 0 byte.
std::string printable(const unsigned char* p, std::size_t n) {
    std::string out;
    // An escape takes four characters and the ending 0, so eight bytes are enough.
    char hex[8];
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\' && p[i] != '"') {
            out += static_cast<char>(p[i]);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            out += hex;
        }
    }
    return out;
}

// A non-volatile parameter by its state-file name: printed, or its first bytes set.
Outcome param(Runner& r, const Command& c) {
    const panel::NvRecord* rec = find_record(c.word);
    if (rec == nullptr) return {Outcome::Failed, "no non-volatile parameter '" + c.word + "'"};
    // This points at the live parameter memory, not at a copy: what is written below is what the
    // instrument's code finds there from then on.
    auto* data = static_cast<unsigned char*>(rec->data);
    // For this command contains means that a value was given; it has nothing to do with a search.
    // Without a value the record is printed whole, tag first.
    if (!c.contains) {
        std::fprintf(r.out(), "%s\"%s\"\n", rec->tag, printable(data, rec->size).c_str());
        std::fflush(r.out());
        return {};
    }
    // Checked before the copy, so a text that is too long changes nothing and cannot run into the
    // memory behind the record. A text of exactly the record's size is accepted.
    if (c.text.size() > rec->size) return {Outcome::Failed, c.word + " holds " + std::to_string(rec->size) + " bytes"};
    std::memcpy(data, c.text.data(), c.text.size());
    // The ending 0 is written only where there is room for it. In an 8-byte record, "AB" sets
    // bytes 0 and 1, puts 0 in byte 2 and leaves bytes 3 to 7 as they were; a text of 8 bytes
    // fills the record and has no ending 0.
    if (c.text.size() < rec->size) data[c.text.size()] = 0;
    return {};
}

Outcome expect_param(Runner&, const Command& c) {
    const panel::NvRecord* rec = find_record(c.word);
    if (rec == nullptr) return {Outcome::Failed, "no non-volatile parameter '" + c.word + "'"};
    auto* data = static_cast<unsigned char*>(rec->data);
    // The size test comes first and keeps memcmp inside the record. Only the text's own length is
    // compared, so a record holding "ABC" passes for "AB", and an empty text matches any value.
    bool same = c.text.size() <= rec->size && std::memcmp(data, c.text.data(), c.text.size()) == 0;
    if (!same) return {Outcome::Failed, c.word + " is \"" + printable(data, rec->size) + "\""};
    return {};
}

Outcome relays(Runner& r, const Command&) {
    std::fprintf(r.out(), "%s\n", r.relay_lamps_text().c_str());
    std::fflush(r.out());
    return {};
}

// The lamps named are the ones to match; c.text holds the name and state pairs the parser
// collected. On failure all lamps are reported, so the log shows the whole state.
Outcome expect_relays(Runner& r, const Command& c) {
    if (!r.lamps_match(c.text)) return {Outcome::Failed, "the lamps are: " + r.relay_lamps_text()};
    return {};
}

Outcome until_relays(Runner& r, const Command& c) {
    Outcome o = r.run_until(c, [&] { return r.lamps_match(c.text); }, "the lamp states");
    // The lamps are read after the run has ended, so the message shows the state at the moment it
    // gave up. Other outcomes pass through unchanged.
    if (o.kind == Outcome::Failed) o.message += "; the lamps are: " + r.relay_lamps_text();
    return o;
}

Outcome power_cycle(Runner& r, const Command& c) {
    // A runner may exist without a simulator, so the pointer is tested before use and the script
    // gets a failure instead of a crash.
    if (r.simulator() == nullptr) return {Outcome::Failed, "this runner has no unit to power-cycle"};
    r.simulator()->power_cycle(c.keys);
    // Cleared after the power cycle, so beeps counted up to the end of that call are gone and a
    // following expect-beeps counts from here.
    r.clear_beeps();
    return {};
}

Outcome temperature(Runner& r, const Command& c) {
    // The number is in tenths of a degree: 15 degrees arrives as 150 and -50 as -500. The word
    // decides first, so for "fail" the number is not looked at.
    r.panel().set_product_temperature(c.word == "fail" ? panel::kProbeFailed : c.number);
    return {};
}

Outcome screenshot(Runner& r, const Command& c) {
    // The renderer is a hook that may be unset, in a build without a window; it has to be tested
    // before the call below.
    if (!panel_renderer()) return {Outcome::Failed, "this build has no window to draw the panel with"};
    panel::SimTimeInfo t;
    t.elapsed_ns = r.engine().now();
    // Whole simulated seconds are added to the clock's start value and the fraction is dropped:
    // after 2.9 s the picture's clock stands at start + 2. The time is handed to the panel before
    // drawing, since the renderer gets only the panel and the path.
    t.clock_seconds = sim_clock_start() + static_cast<std::int64_t>(r.engine().now() / sim::kSecond);
    r.panel().set_picture_time(t);
    std::string error = panel_renderer()(r.panel(), c.word);
    if (!error.empty()) return {Outcome::Failed, error};
    return {};
}

// Ends nothing by itself: the Quit kind travels back through the caller, and in the window's
// console it sets the flag that take_quit hands over.
Outcome quit(Runner&, const Command&) { return {Outcome::Quit, {}}; }

}  // namespace

// Built on the first call and kept for the life of the program, so references to it and its rows
// stay valid. A name may have several rows that differ in their sub-command word, as printer has
// with clear and with none; such rows can share a handler, which then looks at c.word. The
// argument kinds decide which fields of Command are filled, so a changed list has to agree with
// what the handler reads.
const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> table = {
        {"wait", nullptr, {Arg::Duration}, "wait DURATION",
         "let simulated time pass: 250ms, 2s, 1.5s, 1m, 20us (to the nanosecond: 7.283349999s)", wait},
        {"press", nullptr, {Arg::Keys}, "press KEYS",
         "click keys: down until the instrument has read them and the next panel tick (every 100 ms) has passed, "
         "then released",
         press},
        {"hold", nullptr, {Arg::Keys}, "hold KEYS", "hold keys down (as clicks with SHIFT held) until released", hold},
        {"release", nullptr, {Arg::KeysOpt}, "release [KEYS]", "release the keys named, or all keys", release},
        {"screen", nullptr, {}, "screen", "print the five display lines as N|text| (glyphs as the panel shows them, UTF-8)", screen},
        {"expect", nullptr, {Arg::LineNo, Arg::TildeOpt, Arg::Text}, "expect N [~] \"TEXT\"",
         "line N is TEXT exactly (with ~: contains it)", expect},
        {"until", nullptr, {Arg::LineNo, Arg::Tilde, Arg::Text, Arg::Within}, "until N ~ \"TEXT\" within DURATION",
         "run until line N contains TEXT", until},
        {"level", nullptr, {Arg::Tank, Arg::Level}, "level N VALUE",
         "set the level of compartment (tank) N, 1..6, to 0..15000 (0 empty, 15000 full)", level_command},
        {"pump", "start", {}, "pump start", "start the manual pump", pump},
        {"pump", "stop", {}, "pump stop", "stop the manual pump", pump},
        {"pump", "tank", {Arg::Tank}, "pump tank N",
         "select the tank the pump draws from (one the unit is set for, else the run fails)", pump},
        {"panel", nullptr, {}, "panel",
         "print tank levels, pump and rate bars: tank1 12000 tank2 12000 select 1 pump off rate1 0 rate2 0 (a tank "
         "and a rate per compartment in use)",
         panel_state},
        {"sensor", nullptr, {Arg::Tank, Arg::SensorKind, Arg::SensorMode},
         "sensor N radar|temperature|wetleg ok|silent|garbage",
         "how that sensor of compartment N answers on the sensor bus: ok answers, silent is unplugged (hears nothing, "
         "never answers), garbage answers with a bad checksum",
         sensor_command},
        {"radar-new", nullptr, {Arg::Tank, Arg::Level}, "radar-new N POLL",
         "fit compartment N with a radar straight from the maker: it answers at polling address POLL (0..14) "
         "with device ID 0x00 0x00 0x0F until the setup menu gives it its own",
         radar_new_command},
        {"temperature-new", nullptr, {Arg::Tank, Arg::Level}, "temperature-new N ID",
         "fit compartment N with a temperature sensor straight from the maker: it answers at ID (0..15) until the "
         "setup menu gives it its own",
         temperature_new_command},
        {"wetleg-new", nullptr, {Arg::Tank, Arg::Level}, "wetleg-new N ID",
         "fit compartment N with a wetleg sensor straight from the maker: it answers at ID (0..15) until the setup "
         "menu gives it its own",
         wetleg_new_command},
        {"footvalve", "open", {}, "footvalve open", "the footvalve module reports the footvalves open (as at start)",
         footvalve_command},
        {"footvalve", "closed", {}, "footvalve closed", "the footvalve module reports the footvalves closed",
         footvalve_command},
        {"printer", "clear", {}, "printer clear", "forget the printer pane's text so far", printer},
        {"printer", nullptr, {}, "printer", "print the printer pane's text since the last clear", printer},
        {"expect-printer", nullptr, {Arg::Tilde, Arg::Text}, "expect-printer ~ \"TEXT\"",
         "the printer text since the last clear contains TEXT", expect_printer},
        {"until-printer", nullptr, {Arg::Tilde, Arg::Text, Arg::Within}, "until-printer ~ \"TEXT\" within DURATION",
         "run until the printer text contains TEXT", until_printer},
        {"beeps", "clear", {}, "beeps clear", "restart the beep count", beeps},
        {"beeps", nullptr, {}, "beeps", "print the beeps counted and whether the beeper sounds", beeps},
        {"expect-beeps", nullptr, {Arg::Count}, "expect-beeps N", "exactly N beeps since the start or the last clear",
         expect_beeps},
        {"save", nullptr, {Arg::Path}, "save PATH",
         "write the state file to PATH; only while the instrument runs, else the run fails", save},
        {"load", nullptr, {Arg::Path}, "load PATH",
         "read the state file PATH; only while line 1 shows \"SETUP?\", else the run fails", load},
        {"serial", "send", {Arg::Port, Arg::Text}, "serial PORT send \"TEXT\"",
         "send TEXT to the instrument on the port, at the port's baud rate", serial_command},
        {"serial", "expect", {Arg::Port, Arg::Tilde, Arg::Text}, "serial PORT expect ~ \"TEXT\"",
         "the bytes the instrument sent on the port since the last clear contain TEXT", serial_command},
        {"serial", "dump", {Arg::Port}, "serial PORT dump",
         "print the bytes sent on the port since the last clear, in hex and as text", serial_command},
        {"serial", "clear", {Arg::Port}, "serial PORT clear", "forget the bytes sent on the port so far",
         serial_command},
        {"until-serial", nullptr, {Arg::Port, Arg::Tilde, Arg::Text, Arg::Within},
         "until-serial PORT ~ \"TEXT\" within DURATION", "run until the bytes sent on the port contain TEXT",
         until_serial},
        {"printer-peer", nullptr, {Arg::Port, Arg::PrinterMode}, "printer-peer PORT ready|no-paper|error|silent",
         "switch the built-in printer on the port (--com1 printer): how it answers", printer_peer},
        {"param", nullptr, {Arg::Word, Arg::TextOpt}, "param NAME [\"VALUE\"]",
         "print a non-volatile parameter by its state-file name, or set its first bytes (a shorter text is ended "
         "by a 0 byte); before the first wait the start-up checks see it",
         param},
        {"expect-param", nullptr, {Arg::Word, Arg::Text}, "expect-param NAME \"VALUE\"",
         "the parameter's first bytes are VALUE", expect_param},
        {"relays", nullptr, {}, "relays", "print the four relay lamps: R1 on R2 off PULSE off REMRESET on", relays},
        {"expect-relays", nullptr, {Arg::Lamps}, "expect-relays R1 on|off [R2 on|off] ...",
         "the lamps named (R1, R2, PULSE, REMRESET) are lit or dark", expect_relays},
        {"until-relays", nullptr, {Arg::Lamps, Arg::Within}, "until-relays R1 on|off ... within DURATION",
         "run until the lamps named are lit or dark", until_relays},
        {"power-cycle", nullptr, {Arg::HoldKeysOpt}, "power-cycle [hold KEYS]",
         "the unit loses power and starts again: RAM as at power-up, the battery-backed memory and the clock "
         "kept; the keys named are held through the start (release them with release); the beep count restarts",
         power_cycle},
        {"temperature", nullptr, {Arg::Temperature}, "temperature VALUE|fail",
         "the product temperature the probe reads, in degrees C (-50 to 150, tenths allowed; 15 at the start), "
         "or fail: an open probe",
         temperature},
        {"screenshot", nullptr, {Arg::Path}, "screenshot PATH",
         "write a PNG picture of the panel as it stands to PATH (no display needed)", screenshot},
        {"quit", nullptr, {}, "quit", "end the run", quit},
    };
    return table;
}

namespace {

// Words of `text` in lines of at most `width` characters.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t sp = text.find(' ', i);
        std::string word = text.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
        i = sp == std::string::npos ? text.size() : sp + 1;
        // The 1 is the space that would join the word to the line. With width 10, "run until line
        // N" gives "run until" (9) and "line N", as 9 + 1 + 4 is over 10. The test for an empty
        // line lets a word longer than the width stand alone, uncut, without an empty line before
        // it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

std::string command_help_text(std::size_t width) {
    constexpr std::size_t kIndent = 2, kColumn = 36;
    std::string out;
    for (const CommandRow& c : command_table()) {
        std::string usage(c.usage);
        // At width 80 the help text gets 44 columns. From width 56 down it keeps 20, which also
        // stops the unsigned subtraction from wrapping to a huge number when width is below 36.
        std::vector<std::string> what = wrap(c.what, width > kColumn + 20 ? width - kColumn : 20);
        std::string first = std::string(kIndent, ' ') + usage;
        // At least one space must remain before column 36. "wait DURATION" takes 15 with its
        // indent and shares its line with the text; "until-relays R1 on|off ... within DURATION"
        // takes 44 and gets a line of its own. Clearing first then makes the text below start with
        // plain padding.
        if (first.size() + 1 > kColumn) {
            out += first + "\n";
            first.clear();
        }
        for (const std::string& w : what) {
            std::string head = first.empty() ? std::string(kColumn, ' ') : first + std::string(kColumn - first.size(), ' ');
            out += head + w + "\n";
            // Once the usage has been written, the remaining lines of the text are indented to the
            // column with spaces.
            first.clear();
        }
    }
    return out;
}

std::string command_markdown() {
    // A bare | would end the table cell, even between backquotes, so "temperature VALUE|fail" is
    // written as "temperature VALUE\|fail".
    auto escape = [](const char* s) {
        std::string out;
        for (; *s; ++s) {
            if (*s == '|') out += '\\';
            out += *s;
        }
        return out;
    };
    std::string out = "| Command | What it does |\n|---|---|\n";
    for (const CommandRow& c : command_table()) out += "| `" + escape(c.usage) + "` | " + escape(c.what) + " |\n";
    return out;
}

}  // namespace host
