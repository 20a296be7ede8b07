// Layout of the history report on COM1: the header label, then every record of the event
// table as one small label (name, compartment, state, value, time and date), newest first,
// with the progress on line 4; a key or the setup menu stops it.
#include <cstdio>
#include <cstring>

#include "communication.h"
#include "communication_ticket.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "tankscope.h"

namespace {

// One row per event code. Slot i of sub pairs with slot i of words, a 0 in sub marks an unused
// slot, and value tells that the record carries five characters to print.
struct EventName {
    char code;
    const char* name;
    char sub[3];
    const char* words[3];
    bool value;
};

// The events' names and state words by sub-code.
constexpr EventName kEvents[] = {
    {'P', "PWR", {'S', 0, 0}, {"ON", nullptr, nullptr}, false},
    {'p', "P.L", {'S', 0, 0}, {"TX", nullptr, nullptr}, false},
    {'c', "CAL", {'F', 'S', 0}, {"EXIT  ", "ENTER ", nullptr}, false},
    {'m', "MTR", {'F', 'S', 0}, {"EXIT  ", "ENTER ", nullptr}, false},
    {'W', "LEG", {'D', 'W', 0}, {"DRY", "WET", nullptr}, false},
    {'R', "GMO", {'S', 'F', 0}, {"ON", "OFF", nullptr}, false},
    {'M', "PPM", {'S', 'F', 0}, {"ON", "OFF", nullptr}, false},
    {'H', "H.R", {'F', 'S', 0}, {"END", "START", nullptr}, false},
    {'D', "D.T", {'F', 'S', 0}, {"END", "START", nullptr}, false},
    {'C', "CMP", {'S', 'B', 'R'}, {"SEAL", "UNSL", "RESL"}, true},
    {'V', "DEL", {'F', 'S', 0}, {"END", "START", nullptr}, true},
    {'s', "STA", {'T', 0, 0}, {"TX", nullptr, nullptr}, false},
};

// Points into event_table, not at a copy. dip_history_print sets it before each event_line call,
// because a line function takes no arguments.
const std::uint8_t* event;  // the record being printed

}  // namespace

bool dip_event_words(const std::uint8_t* record, const char** name, const char** word) {
    *name = "???";
    *word = "";
    for (const EventName& k : kEvents) {
        if (k.code != static_cast<char>(record[0])) continue;
        *name = k.name;
        for (int s = 0; s < 3; ++s) {
            // The test for 0 keeps a record whose sub-code byte is 0 from matching an unused slot,
            // whose null word would then reach strlen in event_line.
            if (k.sub[s] != 0 && k.sub[s] == static_cast<char>(record[2])) *word = k.words[s];
        }
        return k.value;
    }
    return false;
}

namespace {

void event_line(void) {
    // Fixed columns: name 0-2, compartment 4, word 6-11, value 12-16, then the stamp's two halves
    // at 18-25 and 27-34. The longest words have six characters, so they end just before the
    // value.
    char line[36];
    std::memset(line, ' ', 35);
    line[35] = 0;
    const char* name;
    const char* word;
    bool value = dip_event_words(event, &name, &word);
    std::memcpy(line, name, 3);
    std::memcpy(line + 6, word, std::strlen(word));
    if (value) {
        for (int k = 0; k < 5; ++k) {
            char c = static_cast<char>(event[15 + k]);
            // Unprintable bytes become blanks; a zero byte would otherwise end the line early.
            line[12 + k] = c >= 0x20 && c < 0x7F ? c : ' ';
        }
    }
    char c = static_cast<char>(event[1]);
    line[4] = c >= 0x20 && c < 0x7F ? c : ' ';
    char stamp[18];
    // The stamp's characters 0-7 and 9-16 are copied apart, so its separator at index 8 is
    // dropped.
    tk_stamp_text(reinterpret_cast<const char*>(event) + 3, stamp);
    std::memcpy(line + 18, stamp, 8);
    std::memcpy(line + 27, stamp + 9, 8);
    tk_text(line);
}

void truck(void) {
    tk_text("TRUCK No:                     ");
    tk_field(truck_ID, 6);
}
void last_printed(void) {
    tk_text("LAST PRINTED        ");
    tk_field(last_printed_time_date, 17);
}
void this_report(void) {
    char t[18];
    tk_now_text(t);
    tk_text("THIS REPORT      ");
    tk_text(t);
}

// Six rows, 24 apart, fill the label height of 144 set in dip_history_print; adding a row means
// raising that height too.
constexpr TicketLine kHeader[] = {
    {nullptr, "U B20 (2,N,0) 100 0 ", nullptr, "--------- HISTORY  REPORT ---------", NO_FIELD, nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 24 ", nullptr, nullptr, text_field(co_name_dip, 16), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 48 ", nullptr, nullptr, piece(truck), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 72 ", nullptr, nullptr, piece(last_printed), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 96 ", nullptr, nullptr, piece(this_report), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 120 ", nullptr, "------------- SUMMARY -------------", NO_FIELD, nullptr, 0, 0},
};

void show(std::uint8_t line, const char* text) {
    lcd_put_text(line, text);
    lcd_show_line(line);
}

}  // namespace

bool dip_report_stopped(eOperMode_t started_in) {
    if (opermode == OPERMODE_CONFIG && started_in != OPERMODE_CONFIG) return true;
    std::uint8_t code = key_read();
    if (code == KEY_NONE || key_enbl != 1) return false;
    key_accept();
    return true;
}

// The numbers overwrite the XXXX fields at 10 and 18. Four digits suffice for the history, whose
// total is at most 1500.
void dip_report_progress(int current, int total) {
    char line[LCD_LINE_CHARS + 1] = "PRINTING: XXXX OF XXXX  ";
    char n[6];
    tk_number(n, 4, current, 0, false);
    std::memcpy(line + 10, n, 4);
    tk_number(n, 4, total, 0, false);
    std::memcpy(line + 18, n, 4);
    show(4, line);
}

bool dip_report_trailer(bool stopped) {
    if (stopped) {
        lcd_clear_line(2);
        lcd_clear_line(3);
        show(4, "TERMINATED              ");
    }
    // The unary plus turns both lambdas into plain function pointers, giving the two arms one
    // type.
    return tk_dip_line(stopped ? +[] { tk_text("----------- TERMINATED ------------"); }
                               : +[] { tk_text("-------------- END ----------------"); });
}

void dip_report_close(void) {
    if (tk_label) {
        lbl_command(tk_port, "INDEX");
        lbl_command(tk_port, "END");
        tk_dip_label_status(tk_dip_restore_comm());
    } else {
        eps_ticket_close(tk_port);
        tk_byte(0x1B);
        tk_byte('q');
    }
}

std::uint8_t dip_history_print(void) {
    if (!print_claim()) return prn_status = 3;  // the caller shows the refusal
    show(1, "print history ");
    port_number = 1;
    static const char* const kLabel[] = {"! 0 100 144 1", "P 200", nullptr};
    if (tk_dip_open(kLabel) && tk_run(kHeader)) {
        // A table that has wrapped holds all its records; the newest is the one before
        // the next to be written.
        int next = event_number < 0 || event_number > 1499 ? 0 : event_number;
        int total = wrap_around ? 1500 : next;
        const eOperMode_t started_in = opermode;
        bool ok = true;
        bool stopped = false;
        if (total == 0) {
            ok = tk_dip_line([] { tk_text("NO DATA"); });
        }
        for (int k = 0; k < total && ok; ++k) {
            if (dip_report_stopped(started_in)) {
                stopped = true;
                break;
            }
            dip_report_progress(k + 1, total);
            event = event_table[(next - 1 - k + 1500) % 1500];
            ok = tk_dip_line(event_line);
        }
        if (ok && dip_report_trailer(stopped)) {
            dip_report_close();
            if (prn_status == 0) tk_now_text(last_printed_time_date);
        }
    }
    print_release();
    return prn_status;  // the key's handler shows a failure
}
