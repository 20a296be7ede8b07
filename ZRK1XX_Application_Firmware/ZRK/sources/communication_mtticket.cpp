// Meter data ticket: the meter's configuration and counters in four layouts (indexed,
// non-indexed, the MTR400 ticket and the data record of a ZERAZ-ID port).
#include <cstring>

#include "communication.h"
#include "communication_ticket.h"
#include "delivery.h"
#include "keypad.h"
#include "main.h"
#include "metering.h"
#include "tankscope.h"

namespace {

constexpr std::uint8_t CR = 0x0D;
// Indexed by the band number: 0 gives 'a' and 7 gives 'h'. Index 8 would pick up the terminating
// zero, so the tables instantiate the band lines for 0 to 7 only.
constexpr char kBandLetters[] = "abcdefgh";

bool corrected_primary(void) { return mode_aust_av == '0'; }
bool products_listed(void) { return lpg_flag == 'N' && !ticket_product_table_empty(); }
// The value 8 stands for no correction band in use. This test and bands() are exact opposites, so
// in the indexed and MTR400 tables either the single "no correction" row or the eight band rows
// apply, not both.
bool no_bands(void) { return nlin_free_bands == 8; }
bool bands(void) { return nlin_free_bands != 8; }
bool epson_only(void) { return !tk_label; }

// Returns the table row of the stored product number. The cast keeps a byte above 127 from
// becoming a negative index, and any number above 11 falls back to row 0: 11 gives row 11, while
// 12 and 0xFF both give row 0.
const std::uint8_t* current_product(void) {
    int pn = static_cast<unsigned char>(product_number_stored);
    return K01K12_table[pn > 11 ? 0 : pn];
}

// "Fa=" flow-rate breakpoint, eight spaces, "Ka=" K-factor of band b.
template <int B>
void band_line(void) {
    // Builds the two-letter label with its terminator, so band 2 prints "Fc=" and "Kc=".
    const char f[3] = {'F', kBandLetters[B], 0};
    const char k[3] = {'K', kBandLetters[B], 0};
    tk_text(f);
    tk_text("=");
    tk_field(flow_rate_ah[B], 5);
    tk_text("        ");
    tk_text(k);
    tk_text("=");
    tk_field(kAHfactor[B], 8);
}

// ---- indexed ----

void ix_empty(void) {}
// With products in the table and lpg_flag not 'Y', the factor is the eight characters from offset
// 1 of the current product's row; otherwise it is the meter's own k0factor.
void ix_kfactor(void) {
    tk_text("K-FACTOR               ");
    if (lpg_flag != 'Y' && !ticket_product_table_empty()) {
        tk_field(reinterpret_cast<const char*>(current_product()) + 1, 8);
    } else {
        tk_field(k0factor, 8);
    }
}
// The name is the eight characters at offset 14 of the same row that ix_kfactor reads, so both
// lines describe one product.
void ix_product(void) {
    tk_text("PRODUCT                ");
    tk_field(reinterpret_cast<const char*>(current_product()) + 14, 8);
}
// Any mode other than '0' prints as mode 1.
void ix_mode(void) { tk_text(mode_aust_av == '0' ? "OPERATION MODE NORMAL" : "OPERATION MODE 1"); }
// The underline commands go to the Epson printer only and must bracket the text, or the lines
// after it would be underlined too.
void ix_no_bands(void) {
    if (!tk_label) eps_underline(tk_port);
    tk_text("NO NON-LINEARITY CORRECTION");
    if (!tk_label) eps_normal(tk_port);
}
void ix_total(void) {
    tk_text("ACCUM. TOTAL  ");
    send_total(qtotal_nv);
}
void ix_deliveries(void) {
    tk_text("TOTAL DELIVERIES  ");
    tk_field(deliv_num_dip, 6);
}
void ix_power(void) {
    tk_text("POWER INTERRUPTS     ");
    tk_field(pwr_int, 3);
}
void ix_false_starts(void) {
    tk_text("FALSE STARTS          ");
    tk_field(false_start_num, 2);
}
void ix_meter(void) {
    tk_text("METER NUMBER        ");
    tk_field(meter_num, 4);
}

// Positions of lines 9..13 follow the band lines (`pos`) or the single line 8 (`pos_short`).
const TicketLine kIndexedLines[] = {
    {nullptr, "U A80 (10,10,0) 100 100 ", nullptr, ix_company, 37, LINE_LARGE_OFF},
    {nullptr, "STRING 18X23 100 190 ", nullptr, ix_date, 25, 0},
    {nullptr, "STRING 18X23 100 230 ", nullptr, ix_time, 25, 0},
    {epson_only, nullptr, nullptr, ix_empty, 25, 0},
    {corrected_primary, "STRING 18X23 100 310 ", nullptr, send_density, 25, 0},
    {nullptr, "STRING 18X23 100 350 ", nullptr, ix_kfactor, 25, 0},
    {products_listed, "STRING 18X23 100 390 ", nullptr, ix_product, 25, 0},
    {nullptr, "U B30 (2,4,0) 100 430 ", nullptr, ix_mode, 25, 0},
    {no_bands, "U B30 (2,4,0) 100 470 ", nullptr, ix_no_bands, 25, 0},
    {bands, "STRING 18X23 100 470 ", nullptr, band_line<0>, 25, 0},
    {bands, "STRING 18X23 100 510 ", nullptr, band_line<1>, 25, 0},
    {bands, "STRING 18X23 100 550 ", nullptr, band_line<2>, 25, 0},
    {bands, "STRING 18X23 100 590 ", nullptr, band_line<3>, 25, 0},
    {bands, "STRING 18X23 100 630 ", nullptr, band_line<4>, 25, 0},
    {bands, "STRING 18X23 100 670 ", nullptr, band_line<5>, 25, 0},
    {bands, "STRING 18X23 100 710 ", nullptr, band_line<6>, 25, 0},
    {bands, "STRING 18X23 100 750 ", nullptr, band_line<7>, 25, 0},
    {nullptr, "STRING 18X23 100 790 ", "STRING 18X23 100 510 ", ix_total, 25, 0},
    {nullptr, "STRING 18X23 100 830 ", "STRING 18X23 100 550 ", ix_deliveries, 25, 0},
    {nullptr, "STRING 18X23 100 870 ", "STRING 18X23 100 590 ", ix_power, 25, 0},
    {nullptr, "STRING 18X23 100 910 ", "STRING 18X23 100 630 ", ix_false_starts, 25, 0},
    {nullptr, "STRING 18X23 100 950 ", "STRING 18X23 100 670 ", ix_meter, 25, LINE_NO_CHECK},
};

// ---- non-indexed ----

void nx_time_date(void) {
    tk_text("TIME/DATE  ");
    send_time();
    tk_text("  ");
    send_date();
}
void nx_kfactor(void) {
    tk_text("K-FACTOR           ");
    tk_field(k0factor, 8);
}
// Folds two settings into one line: band correction selects the pair of texts, the operating mode
// selects within the pair.
void nx_mode(void) {
    bool normal = mode_aust_av == '0';
    if (nlin_free_bands == 8) {
        tk_text(normal ? "NO NON-LIN.CORR.,OPER.MODE NORMAL" : "NO NON-LIN.CORR.,OPER.MODE 1");
    } else {
        tk_text(normal ? "NON-LIN.CORR.,OPER.MODE NORMAL" : "NON-LIN.CORR.,OPER.MODE 1");
    }
    if (!tk_label) eps_normal(tk_port);
}
// Prints the saved earlier total; nx_total_after prints the current one in the same format.
void nx_total_before(void) {
    tk_text("ACCUM.TOTAL BEFORE ");
    send_total(qtotal_nv_old);
}
void nx_total_after(void) {
    tk_text("ACCUM.TOTAL AFTER  ");
    send_total(qtotal_nv);
}
void nx_deliveries(void) {
    tk_text("TOTAL DELIVERIES ");
    tk_field(deliv_num_dip, 6);
}
void nx_power(void) {
    tk_text("POWER INTERRUPTS   ");
    tk_field(pwr_int, 3);
}
void nx_false_starts(void) {
    tk_text("FALSE STARTS       ");
    tk_field(false_start_num, 2);
}
void nx_meter(void) {
    tk_text("METER NUMBER       ");
    tk_field(meter_num, 4);
}

// The band rows have no condition here, so all eight stay in the table even when nx_mode reports
// no correction. That keeps the positions fixed at steps of 30, from 50 to 560, and no second
// position column is needed. A new row means moving those below it and checking the label height
// in mt_ticket_plain.
const TicketLine kPlainLines[] = {
    {nullptr, "STRING 18X23 30 50 ", nullptr, nx_time_date, 25, 0},
    {corrected_primary, "STRING 18X23 30 80 ", nullptr, send_density, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 110 ", nullptr, nx_kfactor, 25, 0},
    {nullptr, "STRING 18X23 30 140 ", nullptr, nx_mode, 25, 0},
    {nullptr, "STRING 18X23 30 170 ", nullptr, band_line<0>, 25, 0},
    {nullptr, "STRING 18X23 30 200 ", nullptr, band_line<1>, 25, 0},
    {nullptr, "STRING 18X23 30 230 ", nullptr, band_line<2>, 25, 0},
    {nullptr, "STRING 18X23 30 260 ", nullptr, band_line<3>, 25, 0},
    {nullptr, "STRING 18X23 30 290 ", nullptr, band_line<4>, 25, 0},
    {nullptr, "STRING 18X23 30 320 ", nullptr, band_line<5>, 25, 0},
    {nullptr, "STRING 18X23 30 350 ", nullptr, band_line<6>, 25, 0},
    {nullptr, "STRING 18X23 30 380 ", nullptr, band_line<7>, 25, 0},
    {nullptr, "STRING 18X23 30 410 ", nullptr, nx_total_before, 25, 0},
    {nullptr, "STRING 18X23 30 440 ", nullptr, nx_total_after, 25, 0},
    {nullptr, "STRING 18X23 30 470 ", nullptr, nx_deliveries, 25, 0},
    {nullptr, "STRING 18X23 30 500 ", nullptr, nx_power, 25, 0},
    {nullptr, "STRING 18X23 30 530 ", nullptr, nx_false_starts, 25, 0},
    {nullptr, "STRING 18X23 30 560 ", nullptr, nx_meter, 25, LINE_FINAL},
};

// ---- MTR400 layout ----

void mx_density(void) {
    tk_text("DENSITY          ");
    // sg_lpg supplies only the two decimals, so the leading "0." is printed here: "54" comes out
    // as 0.54 kg/L.
    tk_text("0.");
    tk_field(sg_lpg, 2);
    tk_text(" kg/L");
}
// Takes seven characters of the factor, where the other layouts take eight.
void mx_kfactor(void) {
    tk_text("K-FACTOR      ");
    tk_field(k0factor, 7);
}
void mx_no_bands(void) { tk_text("Fa=0000 - NO LIN. CORRECTION"); }
template <int B>
void mx_band(void) {
    const char f[3] = {'F', kBandLetters[B], 0};
    const char k[3] = {'K', kBandLetters[B], 0};
    tk_text(f);
    tk_text("=");
    // Skips the first of the five characters that band_line prints: "01200" appears as 1200.
    tk_field(flow_rate_ah[B] + 1, 4);
    tk_text("    ");
    tk_text(k);
    tk_text("=");
    tk_field(kAHfactor[B], 7);
}
void mx_total(void) {
    tk_text("ACCUM. TOTAL   ");
    // Starts at the third character and prints six, so "00123456" appears as 123456.
    tk_field(qtotal_nv + 2, 6);
    tk_text(" litres");
}
void mx_deliveries(void) {
    // The text ends in a fixed zero, followed by the last two of the six count characters:
    // "000023" prints as 023.
    tk_text("TOTAL DELIVERIES  0");
    tk_field(deliv_num_dip + 4, 2);
}
void mx_power(void) {
    tk_text("POWER INTERRUPTS   ");
    tk_field(pwr_int + 1, 2);
}

// The rows carry no label positions, so their order alone sets the layout. The time and blank rows
// are shared with the indexed ticket, and a change to those functions shows on both.
const TicketLine kMtr400Lines[] = {
    {nullptr, nullptr, nullptr, mx_company, 37, LINE_FS_W0},
    {nullptr, nullptr, nullptr, mx_date, 25, 0},
    {nullptr, nullptr, nullptr, ix_time, 25, 0},
    {nullptr, nullptr, nullptr, ix_empty, 25, 0},
    {nullptr, nullptr, nullptr, mx_density, 25, 0},
    {nullptr, nullptr, nullptr, mx_kfactor, 25, 0},
    {no_bands, nullptr, nullptr, mx_no_bands, 25, 0},
    {bands, nullptr, nullptr, mx_band<0>, 25, 0},
    {bands, nullptr, nullptr, mx_band<1>, 25, 0},
    {bands, nullptr, nullptr, mx_band<2>, 25, 0},
    {bands, nullptr, nullptr, mx_band<3>, 25, 0},
    {bands, nullptr, nullptr, mx_band<4>, 25, 0},
    {bands, nullptr, nullptr, mx_band<5>, 25, 0},
    {bands, nullptr, nullptr, mx_band<6>, 25, 0},
    {bands, nullptr, nullptr, mx_band<7>, 25, 0},
    {nullptr, nullptr, nullptr, mx_total, 25, 0},
    {nullptr, nullptr, nullptr, mx_deliveries, 25, 0},
    {nullptr, nullptr, nullptr, mx_power, 25, 0},
    {nullptr, nullptr, nullptr, mx_meter, 25, 0},
};

// ---- data record ----

void meter_data_record(void) {
    char* rec = prn_buffer;
    // The fields below are copied to fixed offsets without terminators, so the buffer is cleared
    // first and any byte left unwritten stays zero.
    std::memset(rec, 0, PRN_TEXT_MAX);
    ticket_record_head(rec, 'M');
    // Each field fills its width exactly up to the next comma: three characters at 47 to 49, then
    // the comma at 50. Widening one field shifts every later offset, including the checksum
    // position.
    std::memcpy(rec + 47, pwr_int, 3);
    rec[50] = ',';
    rec[51] = lpg_flag;
    rec[52] = ',';
    // The density has bytes 53 to 56, ahead of the comma at 57.
    ticket_record_density(rec + 53);
    rec[57] = ',';
    std::memcpy(rec + 58, false_start_num, 2);
    rec[60] = ',';
    std::memcpy(rec + 61, k0factor, 8);
    rec[69] = ',';
    rec[70] = nlin_free_bands == 8 ? 'N' : 'Y';
    rec[71] = ',';
    std::memcpy(rec + 72, co_name, 8);
    rec[80] = ',';
    rec[81] = ticket_volume_code();
    rec[82] = ',';
    // Must come after the last field and comma are in place, since it works on the finished
    // record; its two characters are then taken from checksum_tx.
    ticket_record_checksum(rec, 82);
    rec[83] = checksum_tx[0];
    rec[84] = checksum_tx[1];
    rec[85] = static_cast<char>(CR);
    // Ends the record as a string of 86 characters, the carriage return being the last.
    rec[86] = 0;
}

}  // namespace

// Opens the ticket for the printer type in tk_label, runs the indexed table and closes it. A
// failure at any stage returns early, so the closing commands are sent only after all rows
// succeeded.
void mt_ticket_indexed(void) {
    tk_begin();
    if (tk_label) {
        static const char* const kHeader[] = {"! 0 100 990 1", "P 200", nullptr};
        if (!lbl_ticket_open(tk_port, kHeader)) return;
    } else {
        eps_reset(tk_port);
        eps_ticket_open(tk_port);
        eps_paper_sensor(tk_port);
        // Large print is meant for the company row alone, which carries LINE_LARGE_OFF. If the
        // status check fails before that row, the reset below clears the mode.
        eps_large_on(tk_port);
        if (!prn_check_status(tk_port)) {
            eps_reset(tk_port);
            return;
        }
    }
    // Without bands the short position column is used, which moves the total from 790 up to 510,
    // directly below the single correction line.
    if (!tk_run_lines(kIndexedLines, sizeof kIndexedLines / sizeof kIndexedLines[0], no_bands())) return;
    if (!tk_label) {
        tk_epson_close(false);
        return;
    }
    // The last line is still open: end it before the closing commands.
    prn_crlf_pause(tk_port);
    lbl_command(tk_port, "INDEX");
    lbl_command(tk_port, "END");
    lbl_ticket_status(tk_port);
}

// Same sequence as the indexed ticket, but the title is sent here rather than from the table,
// because each printer type needs its own way to start it.
void mt_ticket_plain(void) {
    tk_begin();
    if (tk_label) {
        static const char* const kHeader[] = {"! 0 100 590 1", "NOINDEX", "P 200", "FILL_BOX 10 0 790 588",
                                              "FILL_BOX 15 7 780 574", nullptr};
        if (!lbl_ticket_open(tk_port, kHeader)) return;
        tk_text("U A30 (4,2,0) 30 10 ");
        tk_text("APPROVED METER DATA");
    } else {
        if (!tk_epson_open()) return;
        tk_text("APPROVED METER DATA");
        if (!tk_epson_end(25)) {
            tk_epson_fail(false);
            return;
        }
    }
    // Must stay false: the plain rows have no short positions to switch to.
    if (!tk_run_lines(kPlainLines, sizeof kPlainLines / sizeof kPlainLines[0], false)) return;
    // The Epson ticket needs no closing call here; its last row carries LINE_FINAL instead.
    if (!tk_label) return;
    prn_crlf_pause(tk_port);
    lbl_command(tk_port, "END");
    // The header sent NOINDEX, so once the ticket has gone through, a second short command block
    // sends INDEX.
    if (lbl_ticket_status(tk_port)) {
        lbl_command(tk_port, "! 0 0 0 0");
        lbl_command(tk_port, "INDEX");
        lbl_command(tk_port, "END");
        lbl_clear(tk_port);
    }
}

// Passes the record builder as a function, so prn_buffer is not touched until tk_zeraz_ticket
// calls it.
void mt_ticket_zeraz(void) {
    tk_zeraz_ticket(meter_data_record, kMtr400Lines, sizeof kMtr400Lines / sizeof kMtr400Lines[0]);
}
