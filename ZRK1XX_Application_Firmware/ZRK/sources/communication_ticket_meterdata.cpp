// Layouts of the meter data ticket, the meter's configuration and counters: indexed,
// non-indexed, and on a ZERAZ-ID port the MTR400 ticket or the data record.
#include <cstring>

#include "communication.h"
#include "communication_ticket.h"
#include "keypad.h"
#include "main.h"
#include "metering.h"
#include "tankscope.h"

namespace {

constexpr std::uint8_t CR = 0x0D;
// Indexed by band number 0 to 7, so band 0 is labelled "a" and band 7 "h".
constexpr char kBandLetters[] = "abcdefgh";

// Eight free bands means that none is in use. Besides choosing table rows, this selects the
// shorter set of label positions in mt_ticket_indexed.
bool no_bands(void) { return nlin_free_bands == 8; }
bool bands(void) { return nlin_free_bands != 8; }
// Guards the empty row of the indexed table, which has no label position and so applies only to
// printers without labels.
bool epson_only(void) { return !tk_label; }

// The cast keeps a stored byte above 127 from becoming a negative index where char is signed.
// Numbers above 11 fall back to row 0, so the result always points at a table row.
const char* current_product(void) {
    int pn = static_cast<unsigned char>(product_number_stored);
    return reinterpret_cast<const char*>(K01K12_table[pn > 11 ? 0 : pn]);
}

// "Fa=" flow-rate breakpoint, eight spaces, "Ka=" K-factor of band b.
template <int B>
void band_line(void) {
    // The band is a template parameter because the table rows take functions without arguments.
    // Band 1 prints "Fb=" with five characters and "Kb=" with eight, 27 characters in all with the
    // gap.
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

// The product's K-factor while products are in use (LPG never), else the base K-factor.
void meter_data_kfactor(void) {
    bool product = lpg_flag != 'Y' && !product_table_empty();
    // The product's factor is the eight characters from offset 1 of its table row, the same width
    // as k0factor, so either source fits the field.
    tk_field(product ? current_product() + 1 : k0factor, 8);
}
// The name is the eight characters from offset 14 of the product's row. The table prints this row
// only when ticket_products_listed holds.
void meter_data_product(void) { tk_field(current_product() + 14, 8); }
// The mode is compared with the character '0', not the number zero; any other value prints as mode
// 1.
void operation_mode(void) { tk_text(mode_aust_av == '0' ? "OPERATION MODE NORMAL" : "OPERATION MODE 1"); }

// Lines 9 to 13 follow the band lines (`pos`) or the single line 8 (`pos_short`).
constexpr TicketLine kMeterDataIndexed[] = {
    {nullptr, "U A80 (10,10,0) 100 100 ", nullptr, nullptr, text_field(co_name, 15), nullptr, 37, LINE_LARGE_OFF},
    {nullptr, "STRING 18X23 100 190 ", nullptr, "DATE  ", piece(send_date), nullptr, 25, 0},
    {nullptr, "STRING 18X23 100 230 ", nullptr, "TIME  ", piece(send_time), nullptr, 25, 0},
    {epson_only, nullptr, nullptr, nullptr, NO_FIELD, nullptr, 25, 0},
    {ticket_corrected_primary, "STRING 18X23 100 310 ", nullptr, nullptr, piece(send_density), nullptr, 25, 0},
    {nullptr, "STRING 18X23 100 350 ", nullptr, "K-FACTOR               ", piece(meter_data_kfactor), nullptr, 25, 0},
    {ticket_products_listed, "STRING 18X23 100 390 ", nullptr, "PRODUCT                ", piece(meter_data_product),
     nullptr, 25, 0},
    {nullptr, "U B30 (2,4,0) 100 430 ", nullptr, nullptr, piece(operation_mode), nullptr, 25, 0},
    {no_bands, "U B30 (2,4,0) 100 470 ", nullptr, "NO NON-LINEARITY CORRECTION", NO_FIELD, nullptr, 25, LINE_UNDERLINE},
    {bands, "STRING 18X23 100 470 ", nullptr, nullptr, piece(band_line<0>), nullptr, 25, 0},
    {bands, "STRING 18X23 100 510 ", nullptr, nullptr, piece(band_line<1>), nullptr, 25, 0},
    {bands, "STRING 18X23 100 550 ", nullptr, nullptr, piece(band_line<2>), nullptr, 25, 0},
    {bands, "STRING 18X23 100 590 ", nullptr, nullptr, piece(band_line<3>), nullptr, 25, 0},
    {bands, "STRING 18X23 100 630 ", nullptr, nullptr, piece(band_line<4>), nullptr, 25, 0},
    {bands, "STRING 18X23 100 670 ", nullptr, nullptr, piece(band_line<5>), nullptr, 25, 0},
    {bands, "STRING 18X23 100 710 ", nullptr, nullptr, piece(band_line<6>), nullptr, 25, 0},
    {bands, "STRING 18X23 100 750 ", nullptr, nullptr, piece(band_line<7>), nullptr, 25, 0},
    {nullptr, "STRING 18X23 100 790 ", "STRING 18X23 100 510 ", "ACCUM. TOTAL  ", piece(send_total_now), nullptr, 25, 0},
    {nullptr, "STRING 18X23 100 830 ", "STRING 18X23 100 550 ", "TOTAL DELIVERIES  ", text_field(deliv_num_dip, 6),
     nullptr, 25, 0},
    {nullptr, "STRING 18X23 100 870 ", "STRING 18X23 100 590 ", "POWER INTERRUPTS     ", text_field(pwr_int, 3),
     nullptr, 25, 0},
    {nullptr, "STRING 18X23 100 910 ", "STRING 18X23 100 630 ", "FALSE STARTS          ",
     text_field(false_start_num, 2), nullptr, 25, 0},
    {nullptr, "STRING 18X23 100 950 ", "STRING 18X23 100 670 ", "METER NUMBER        ", text_field(meter_num, 4),
     nullptr, 25, LINE_NO_CHECK},
};

// ---- non-indexed ----

void meter_data_title(void) { tk_text("APPROVED METER DATA"); }
void meter_data_time_date(void) {
    send_time();
    tk_text("  ");
    send_date();
}
// Joins in one row what the indexed ticket spreads over two, the non-linearity state and the
// operation mode, which gives four possible texts.
void meter_data_mode(void) {
    bool normal = mode_aust_av == '0';
    if (nlin_free_bands == 8) {
        tk_text(normal ? "NO NON-LIN.CORR.,OPER.MODE NORMAL" : "NO NON-LIN.CORR.,OPER.MODE 1");
    } else {
        tk_text(normal ? "NON-LIN.CORR.,OPER.MODE NORMAL" : "NON-LIN.CORR.,OPER.MODE 1");
    }
    // Must come after the text, so that the call falls between this row and the first band row.
    if (!tk_label) eps_normal(tk_port);
}

// Eighteen rows, 30 apart, run from 50 to 560 and stay inside the inner box drawn by
// mt_ticket_plain. Unlike the indexed ticket, the band rows have no condition and print even with
// all eight bands free, and the K-factor is the base one whatever product is selected. The last
// row carries LINE_FINAL, so a new row belongs before it.
constexpr TicketLine kMeterDataPlain[] = {
    {nullptr, "STRING 18X23 30 50 ", nullptr, "TIME/DATE  ", piece(meter_data_time_date), nullptr, 25, 0},
    {ticket_corrected_primary, "STRING 18X23 30 80 ", nullptr, nullptr, piece(send_density), nullptr, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 110 ", nullptr, "K-FACTOR           ", text_field(k0factor, 8), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 140 ", nullptr, nullptr, piece(meter_data_mode), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 170 ", nullptr, nullptr, piece(band_line<0>), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 200 ", nullptr, nullptr, piece(band_line<1>), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 230 ", nullptr, nullptr, piece(band_line<2>), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 260 ", nullptr, nullptr, piece(band_line<3>), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 290 ", nullptr, nullptr, piece(band_line<4>), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 320 ", nullptr, nullptr, piece(band_line<5>), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 350 ", nullptr, nullptr, piece(band_line<6>), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 380 ", nullptr, nullptr, piece(band_line<7>), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 410 ", nullptr, "ACCUM.TOTAL BEFORE ", piece(send_total_before), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 440 ", nullptr, "ACCUM.TOTAL AFTER  ", piece(send_total_now), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 470 ", nullptr, "TOTAL DELIVERIES ", text_field(deliv_num_dip, 6), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 500 ", nullptr, "POWER INTERRUPTS   ", text_field(pwr_int, 3), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 530 ", nullptr, "FALSE STARTS       ", text_field(false_start_num, 2), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 560 ", nullptr, "METER NUMBER       ", text_field(meter_num, 4), nullptr, 25, LINE_FINAL},
};

// ---- the MTR400 ticket of a ZERAZ-ID port ----

template <int B>
void mtr400_band(void) {
    // A narrower form of band_line: the first character of the flow rate and the last of the
    // K-factor are left out and the gap is four spaces, which makes 21 characters.
    const char f[3] = {'F', kBandLetters[B], 0};
    const char k[3] = {'K', kBandLetters[B], 0};
    tk_text(f);
    tk_text("=");
    tk_field(flow_rate_ah[B] + 1, 4);
    tk_text("    ");
    tk_text(k);
    tk_text("=");
    tk_field(kAHfactor[B], 7);
}

// No row has a label position, so this layout is plain text only. Several counters are cut to
// their tail by an offset: a delivery number "000012" prints its last two characters after the
// fixed 0, as "012". Without bands a single "Fa=0000" row replaces the eight band rows.
constexpr TicketLine kMeterDataMtr400[] = {
    {nullptr, nullptr, nullptr, nullptr, piece(send_mtr400_company), nullptr, 37, LINE_FS_W0},
    {nullptr, nullptr, nullptr, "DATE  ", piece(send_mtr400_date), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "TIME  ", piece(send_time), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, nullptr, NO_FIELD, nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "DENSITY          0.", text_field(sg_lpg, 2), " kg/L", 25, 0},
    {nullptr, nullptr, nullptr, "K-FACTOR      ", text_field(k0factor, 7), nullptr, 25, 0},
    {no_bands, nullptr, nullptr, "Fa=0000 - NO LIN. CORRECTION", NO_FIELD, nullptr, 25, 0},
    {bands, nullptr, nullptr, nullptr, piece(mtr400_band<0>), nullptr, 25, 0},
    {bands, nullptr, nullptr, nullptr, piece(mtr400_band<1>), nullptr, 25, 0},
    {bands, nullptr, nullptr, nullptr, piece(mtr400_band<2>), nullptr, 25, 0},
    {bands, nullptr, nullptr, nullptr, piece(mtr400_band<3>), nullptr, 25, 0},
    {bands, nullptr, nullptr, nullptr, piece(mtr400_band<4>), nullptr, 25, 0},
    {bands, nullptr, nullptr, nullptr, piece(mtr400_band<5>), nullptr, 25, 0},
    {bands, nullptr, nullptr, nullptr, piece(mtr400_band<6>), nullptr, 25, 0},
    {bands, nullptr, nullptr, nullptr, piece(mtr400_band<7>), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "ACCUM. TOTAL   ", text_field(qtotal_nv + 2, 6), " litres", 25, 0},
    {nullptr, nullptr, nullptr, "TOTAL DELIVERIES  0", text_field(deliv_num_dip + 4, 2), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "POWER INTERRUPTS   ", text_field(pwr_int + 1, 2), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "METER NUMBER       ", text_field(meter_num + 2, 2), nullptr, 25, 0},
};

// ---- the data record of a ZERAZ-ID port ----

void meter_data_record(void) {
    // The record is built in the shared prn_buffer at fixed offsets, with a comma after each
    // field. Widening a field shifts the later offsets as well as the checksum length. Clearing
    // the buffer first keeps text from an earlier print out of the record.
    char* rec = prn_buffer;
    std::memset(rec, 0, PRN_TEXT_MAX);
    ticket_record_head(rec, 'M');
    // The fields are copied by fixed width without terminators: three characters at 47-49, then
    // the comma at 50.
    std::memcpy(rec + 47, pwr_int, 3);
    rec[50] = ',';
    rec[51] = lpg_flag;
    rec[52] = ',';
    // The density has the four places 53-56, up to the comma at 57.
    ticket_record_density(rec + 53);
    rec[57] = ',';
    std::memcpy(rec + 58, false_start_num, 2);
    rec[60] = ',';
    std::memcpy(rec + 61, k0factor, 8);
    rec[69] = ',';
    // 'N' stands for no band in use, the same test as no_bands.
    rec[70] = nlin_free_bands == 8 ? 'N' : 'Y';
    rec[71] = ',';
    std::memcpy(rec + 72, co_name, 8);
    rec[80] = ',';
    rec[81] = ticket_volume_code();
    rec[82] = ',';
    // Has to follow the last field and its comma at 82, since a byte changed afterwards would no
    // longer agree with the checksum. The two characters are then picked up from checksum_tx.
    ticket_record_checksum(rec, 82);
    rec[83] = checksum_tx[0];
    rec[84] = checksum_tx[1];
    // The carriage return is the 86th and last character of the record; the zero after it ends the
    // string.
    rec[85] = static_cast<char>(CR);
    rec[86] = 0;
}

}  // namespace

// The label height of 990 covers the long layout, whose last row is at 950, and stays the same
// when the bands are left out.
void mt_ticket_indexed(void) {
    static const char* const kHeader[] = {"! 0 100 990 1", "P 200", nullptr};
    tk_begin();
    // A failed open or a failed row returns at once, so the closing steps run only for a complete
    // ticket.
    if (!tk_indexed_open(kHeader, true)) return;
    // The second argument moves the rows after the bands up: without bands the accumulated total
    // goes to 510, 40 below the single row at 470, instead of 790.
    if (!tk_run(kMeterDataIndexed, no_bands())) return;
    if (!tk_label) {
        tk_epson_close(false);
        return;
    }
    tk_label_close_indexed();
}

void mt_ticket_plain(void) {
    static const char* const kHeader[] = {"! 0 100 590 1", "NOINDEX", "P 200", "FILL_BOX 10 0 790 588",
                                          "FILL_BOX 15 7 780 574", nullptr};
    tk_begin();
    // The title is handed to the opening step, which is why the table starts with the time and
    // date.
    if (!tk_plain_open(kHeader, meter_data_title, false)) return;
    if (!tk_run(kMeterDataPlain)) return;
    // Only a label printer gets a separate closing call here, and only after every row went
    // through.
    if (tk_label) tk_label_close_plain();
}

// Passes on both layouts, the record builder and the table. The row count is derived from the
// array, so rows can be added to the table without a change here.
void mt_ticket_zeraz(void) {
    tk_zeraz_ticket(meter_data_record, kMeterDataMtr400, sizeof kMeterDataMtr400 / sizeof kMeterDataMtr400[0]);
}
