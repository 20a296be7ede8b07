// Layout of the transactions report on COM1: the header label, four small labels per
// stored transaction (newest first, as many as `number_transactions` asks for) and the
// total of the valid transactions' delivered volumes.
#include <cstring>

#include "communication.h"
#include "communication_ticket.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "tankscope.h"

namespace {

// The line functions take no arguments, so this must point at a history entry before
// `kTransaction` is run.
const char* record;  // the transaction being printed
char unit_char;

void unit_at(int column) {
    const char u[2] = {unit_char, 0};
    tk_at(column, u, 1);
}

// The template text goes first and the values are then placed over its blanks. Columns count from
// 0: "DEL.NO:" fills 0 to 6, so the number starts at 7.
void number_line(void) {
    tk_text("DEL.NO:       COMP:    ");
    tk_at(7, record, 2);
    tk_at(19, record + 2, 1);
}
void date_line(void) {
    const char* d = record + 3;
    const char* t = record + 9;
    const char date[9] = {d[0], d[1], '/', d[2], d[3], '/', d[4], d[5], 0};
    const char time[6] = {t[0], t[1], ':', t[2], t[3], 0};
    tk_at(0, date, 8);
    tk_at(14, time, 5);
}
// The 'L' in the template is a placeholder: columns 11 and 23 are overwritten with `unit_char`,
// which gives 'G' on a gallon meter.
void volumes_line(void) {
    tk_text("START:     L  END:     L ");
    tk_at(6, record + 13, 5);
    unit_at(11);
    tk_at(18, record + 18, 5);
    unit_at(23);
}
void net_line(void) {
    tk_text("NET:       L ");
    tk_at(6, record + 23, 5);
    unit_at(11);
}

// A transaction counts into the total when its delivered volume is five digits (message
// results such as "INVAL" or an overflowed "*****" do not).
bool valid(const char* r) {
    // These are the same five bytes that `net_line` prints. One blank among them is enough to
    // reject the record, which also keeps the conversion to a number free of non-digits.
    for (int k = 23; k < 28; ++k) {
        if (r[k] < '0' || r[k] > '9') return false;
    }
    return true;
}

unsigned long total;

void total_line(void) {
    // Seven digits and a terminator are enough: 40 transactions of at most 99999 give 3999960.
    char v[8];
    tk_number(v, 7, static_cast<double>(total), 0, false);
    tk_at(15, v, 7);
    unit_at(23);
}

void truck(void) {
    tk_text("TRUCK No:                     ");
    tk_field(truck_ID, 6);
}

constexpr TicketLine kHeader[] = {
    {nullptr, "U B20 (2,N,0) 100 0 ", nullptr, "------- TRANSACTIONS REPORT -------", NO_FIELD, nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 24 ", nullptr, nullptr, text_field(co_name_dip, 16), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 48 ", nullptr, nullptr, piece(truck), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 72 ", nullptr, "-----------------------------------", NO_FIELD, nullptr, 0, 0},
};

constexpr TicketLine kTransaction[] = {
    {nullptr, nullptr, nullptr, nullptr, piece(number_line), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(date_line), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(volumes_line), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(net_line), nullptr, 0, 0},
};

constexpr TicketLine kTotal[] = {
    {nullptr, nullptr, nullptr, "-----------------------------------", NO_FIELD, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, "TOTAL FOR VALID TRANSACTIONS ONLY:", NO_FIELD, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(total_line), nullptr, 0, 0},
};

}  // namespace

std::uint8_t dip_transactions_print(void) {
    if (!print_claim()) {
        prn_status = 3;
        tk_dip_show_status();
        return prn_status;
    }
    lcd_put_text(1, "print trans.  ");
    lcd_show_line(1);
    port_number = 1;
    unit_char = units == 'G' ? 'G' : 'L';
    total = 0;
    static const char* const kLabel[] = {"! 0 100 96 1", "P 200", nullptr};
    if (tk_dip_open(kLabel) && tk_run(kHeader)) {
        int next = static_cast<unsigned char>(trans_number) > 39 ? 0 : static_cast<unsigned char>(trans_number);
        int held = trans_wrap_around ? 40 : next;
        int count = number_transactions == 0 || number_transactions > held ? held : number_transactions;
        const eOperMode_t started_in = opermode;
        bool ok = true;
        bool stopped = false;
        if (held == 0) ok = tk_dip_line([] { tk_text("NO DATA"); });
        for (int k = 0; k < count && ok; ++k) {
            if (dip_report_stopped(started_in)) {
                stopped = true;
                break;
            }
            dip_report_progress(k + 1, count);
            record = transactions_history[(next - 1 - k + 40) % 40];
            if (valid(record)) total += static_cast<unsigned long>(digits_to_int(record + 23, 5));
            ok = tk_run(kTransaction);
        }
        if (ok && held != 0 && !stopped) ok = tk_run(kTotal);
        if (ok && dip_report_trailer(stopped)) dip_report_close();
    }
    print_release();
    tk_dip_show_status();
    return prn_status;
}
