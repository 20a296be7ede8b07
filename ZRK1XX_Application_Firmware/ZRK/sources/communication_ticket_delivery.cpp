// Layouts of the meter delivery ticket: the indexed ticket, the two special formats for
// pre-printed dockets, the non-indexed ticket, and on a ZERAZ-ID port the MTR400 ticket or
// the data record.
#include <cstring>

#include "communication.h"
#include "communication_ticket.h"
#include "delivery.h"
#include "keypad.h"
#include "metering.h"
#include "tankscope.h"

namespace {

// Ends the data record; delivery_record stores it behind the two checksum characters.
constexpr std::uint8_t CR = 0x0D;

// Temperature correction is in force on the ticket: compensation with the corrected
// volume primary.
bool correction(void) { return temp_compens == 1 && mode_aust_av == '0'; }
// Wider than correction(), as mode_aust_av is not looked at: with temp_compens 1 and mode_aust_av
// '1' this is true while correction() is false.
bool compensated(void) { return temp_compens == 1; }
bool compensated_gross(void) { return temp_compens == 1 && uncomp_vol == 'Y'; }
bool product_return(void) { return prod_return == 'Y'; }

// Volume form A (8 characters) or form B (7 or 8) of a register, with the unit suffix.
void send_form_a(const char* reg) {
    char v[REG_TEXT_MAX];
    register_text(reg, v, REG_TEXT_WIDTH8);
    tk_text(v);
    tk_text(ticket_unit_suffix());
}

// Has the same signature as send_form_a, so gross_line and corrected_line can take either one and
// stay independent of the number's form.
void send_form_b(const char* reg) {
    char v[REG_TEXT_MAX];
    register_text(reg, v, REG_TEXT_PLAIN);
    tk_text(v);
    tk_text(ticket_unit_suffix());
}

// The gross-volume line: with correction the gross volume only when asked for; without,
// "VOLUME" and the gross volume unless correction is on and the gross is not wanted.
void gross_line(int width, void (*volume)(const char*)) {
    // With correction on and the gross volume not asked for, nothing at all is sent, not even a
    // caption.
    if (correction()) {
        if (uncomp_vol == 'Y') {
            tk_text(ticket_gross_caption(width));
            volume(qinram_base_nv);
        }
        return;
    }
    // The captions differ by one blank, for the 20 columns of the indexed ticket and the 21 of the
    // plain one. This point is reached with compensation on when mode_aust_av is not '0'; if the
    // gross volume is not wanted then, the caption stands without a number.
    tk_text(width == 20 ? "VOLUME              " : "VOLUME               ");
    if (!(temp_compens == 1 && uncomp_vol != 'Y')) volume(qinram_base_nv);
}

// Counterpart of gross_line for the corrected register qinram_nv. Without correction one fixed
// wording replaces both caption and number, so the line is not left empty.
void corrected_line(int width, void (*volume)(const char*)) {
    if (correction()) {
        tk_text(ticket_corrected_caption(width));
        volume(qinram_nv);
    } else {
        tk_text(ticket_no_correction_text());
    }
}

void send_correction_text(void) { tk_text(ticket_correction_text()); }
// The special formats print a correction wording whenever compensation is in force.
void send_correction_or_not(void) {
    tk_text(temp_compens == 1 ? ticket_correction_text() : ticket_no_correction_text());
}

void send_product_name(void) {
    char n[9];
    ticket_product_name(n);
    tk_text(n);
}

// ---- the indexed ticket ----

void indexed_marks(void) {
    // Both marks can share the line. The blanks that end the duplicate text separate them; without
    // a duplicate, FALSE START begins the line.
    if (duplicate_flag == 'Y') tk_text(tk_label ? "DUPLICATE DOCKET  " : "DUPLICATE DOCKET   ");
    if (false_start_mess == 1) tk_text("FALSE START");
}
void indexed_corrected(void) { corrected_line(20, send_form_a); }
void indexed_gross(void) { gross_line(20, send_form_a); }

// tk_copy is a character, not a number: '1' is left unmarked and '2' gets the DUPLICATE line.
// ticket_delivery_indexed sets it before the table runs.
bool copy_marked(void) { return tk_label && tk_copy > '1'; }
// On a label the line is left out when there is no mark. On the other printers it stays in the run
// even if indexed_marks sends nothing.
bool marks_printed(void) { return !tk_label || duplicate_flag == 'Y' || false_start_mess == 1; }

constexpr const char* kReturnText = "PRODUCT RETURN - NOT FOR TRADE USE";

// Lines 9 to 14 move up on labels when the correction lines 7 and 8 are left out.
constexpr TicketLine kDeliveryIndexed[] = {
    {nullptr, "U A80 (10,10,0) 100 100 ", nullptr, nullptr, text_field(co_name, 15), nullptr, 37, LINE_LARGE_OFF},
    {copy_marked, "U B30 (2,4,0) 100 190 ", nullptr, "DUPLICATE", NO_FIELD, nullptr, 0, 0},
    {product_return, "U B30 (2,4,0) 100 230 ", nullptr, kReturnText, NO_FIELD, nullptr, 37, 0},
    {nullptr, "STRING 18X23 100 270 ", nullptr, "DATE  ", piece(send_date), nullptr, 25, 0},
    {nullptr, "STRING 18X23 100 310 ", nullptr, "TIME  ", piece(send_time), nullptr, 25, 0},
    {marks_printed, "STRING 18X23 100 350 ", nullptr, nullptr, piece(indexed_marks), nullptr, 25, 0},
    {correction, "U B30 (2,4,0) 100 390 ", nullptr, nullptr, piece(send_correction_text), nullptr, 25, LINE_UNDERLINE},
    {correction, "STRING 18X23 100 430 ", nullptr, nullptr, piece(send_density), nullptr, 25, LINE_INV},
    {nullptr, "STRING 18X23 100 470 ", "STRING 18X23 100 390 ", "ACCUM. TOTAL      ", piece(send_total_now), nullptr,
     25, LINE_INV},
    {nullptr, "STRING 18X23 100 510 ", "STRING 18X23 100 430 ", nullptr, piece(indexed_corrected), nullptr, 25, LINE_INV},
    {nullptr, "STRING 18X23 100 550 ", "STRING 18X23 100 470 ", nullptr, piece(indexed_gross), nullptr, 25, LINE_INV},
    {ticket_products_listed, "STRING 18X23 100 590 ", "STRING 18X23 100 510 ", "PRODUCT DELIVERED     ",
     piece(send_product_name), nullptr, 25, LINE_INV},
    {nullptr, "STRING 18X23 100 630 ", "STRING 18X23 100 550 ", "METER NUMBER              ", text_field(meter_num, 4),
     nullptr, 25, LINE_INV},
    {nullptr, "STRING 18X23 100 670 ", "STRING 18X23 100 590 ", "DELIVERY NUMBER         ",
     text_field(deliv_num_dip, 6), nullptr, 25, 0},
};

// ---- special format 1: a data block and a body ----

// The register the special formats print: corrected while compensation is in force.
const char* special_register(void) { return temp_compens == 1 ? qinram_nv : qinram_base_nv; }
const char* unit_letter(void) { return units == 'L' ? "L" : "G"; }

// The delivery number's last two digits and a reading, both double width, and the unit.
void special_reading(const char* reg) {
    // Double width is switched off around the blank before the unit, so that blank has normal
    // width, and again at the end so that the next line starts normal. Offset 4 of the six-digit
    // delivery number gives its last two digits: 001234 prints 34.
    char v[REG_TEXT_MAX];
    register_text(reg, v, REG_TEXT_WIDTH8);
    eps_double_width(tk_port);
    tk_field(deliv_num_dip + 4, 2);
    tk_text("  ");
    tk_text(v);
    eps_normal(tk_port);
    tk_text(" ");
    eps_double_width(tk_port);
    tk_text(unit_letter());
    eps_normal(tk_port);
}
// A register text of zeros goes through the same formatting as the real volume, so the opening and
// closing readings have the same layout.
void special_zero(void) { special_reading("00000000000000"); }
void special_volume(void) { special_reading(special_register()); }
void special_company(void) {
    // Large print is switched on here but not off; the LINE_LARGE_OFF flag of this line in
    // kSpecialBody does that. Using the function without the flag would leave later lines large.
    eps_large_on(tk_port);
    tk_field(co_name, 15);
}
// The special formats have no line of their own for marks: a duplicate is noted behind the date
// and a false start behind the time.
void special_date(void) {
    send_date();
    if (duplicate_flag == 'Y') tk_text(" DUPLICATE DOCKET");
}
void special_time(void) {
    send_time();
    if (false_start_mess == 1) tk_text("      FALSE START");
}
void special_gross(void) {
    tk_text(ticket_gross_caption(20));
    send_form_a(qinram_base_nv);
}

// Prints a zero reading, the correction wording and the delivered volume, in that order. It is
// kept apart from the body because ticket_special_1 sends the two in either order.
constexpr TicketLine kSpecialData[] = {
    {nullptr, nullptr, nullptr, nullptr, piece(special_zero), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(send_correction_or_not), nullptr, 25, LINE_UNDERLINE},
    {nullptr, nullptr, nullptr, nullptr, piece(special_volume), nullptr, 25, 0},
};

constexpr TicketLine kSpecialBody[] = {
    {nullptr, nullptr, nullptr, nullptr, piece(special_company), nullptr, 37, LINE_LARGE_OFF},
    {product_return, nullptr, nullptr, kReturnText, NO_FIELD, nullptr, 37, 0},
    {nullptr, nullptr, nullptr, "DATE  ", piece(special_date), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "TIME  ", piece(special_time), nullptr, 25, 0},
    {compensated, nullptr, nullptr, nullptr, piece(send_density), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "ACCUM. TOTAL      ", piece(send_total_now), nullptr, 25, 0},
    {compensated_gross, nullptr, nullptr, nullptr, piece(special_gross), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "METER NUMBER              ", text_field(meter_num, 4), nullptr, 25, 0},
};

// ---- special format 2 ----

void special2_delivery(void) {
    tk_field(deliv_num_dip + 4, 2);
    tk_text("  ");
    send_date();
    tk_text("   ");
    send_time();
}
// The table supplies TL-BEG and this function TL-END, so both totals share one line. The buffer is
// used twice, which requires the old total to be sent before the new one is formatted.
void special2_totals(void) {
    char t[11];
    ticket_total_text(qtotal_nv_old, t);
    tk_text(t);
    tk_text(" ");
    tk_text("TL-END ");
    ticket_total_text(qtotal_nv, t);
    tk_text(t);
}
void special2_volume(void) {
    char v[REG_TEXT_MAX];
    // The unit is spelled out in the caption, so no unit suffix follows the number as it does in
    // send_form_b.
    tk_text(units == 'L' ? "LITRES DELIVERED: " : "GALLONS DELIVERED: ");
    register_text(special_register(), v, REG_TEXT_PLAIN);
    tk_text(v);
}

constexpr TicketLine kSpecial2[] = {
    {nullptr, nullptr, nullptr, "DELIVERY# ", piece(special2_delivery), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "TL-BEG ", piece(special2_totals), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(special2_volume), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(send_correction_or_not), nullptr, 25, 0},
};

// ---- the non-indexed ticket ----

void plain_title(void) {
    // The title is not in kDeliveryPlain; it is handed to tk_plain_open. A duplicate is marked
    // here and nowhere else on this ticket.
    tk_text("APPROVED METER DATA");
    if (duplicate_flag == 'Y') tk_text(" - DUPLICATE");
}
void plain_time_date(void) {
    send_time();
    tk_text("  ");
    send_date();
    if (false_start_mess == 1) tk_text(" FALSE START");
}
void plain_correction(void) {
    // Without correction nothing is sent, but the table entry has no condition, so the line keeps
    // its place. The rows of this ticket have no second position to move to.
    if (correction()) tk_text(ticket_correction_text());
}
void plain_corrected(void) { corrected_line(21, send_form_b); }
void plain_gross(void) { gross_line(21, send_form_b); }

// Rows follow at 30 dots, from 50 to 320, within the label height of 350 set in
// ticket_delivery_plain. A further row would need a larger height and larger boxes there.
constexpr TicketLine kDeliveryPlain[] = {
    {product_return, "U A30 (2,2,0) 30 50 ", nullptr, kReturnText, NO_FIELD, nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 80 ", nullptr, "TIME/DATE  ", piece(plain_time_date), nullptr, 25, 0},
    {nullptr, "STRING 18X23 30 110 ", nullptr, nullptr, piece(plain_correction), nullptr, 25, 0},
    {ticket_corrected_primary, "STRING 18X23 30 140 ", nullptr, nullptr, piece(send_density), nullptr, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 170 ", nullptr, "ACCUM.TOTAL BEFORE     ", piece(send_total_before), nullptr, 25,
     LINE_INV},
    {nullptr, "STRING 18X23 30 200 ", nullptr, "ACCUM.TOTAL AFTER      ", piece(send_total_now), nullptr, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 230 ", nullptr, nullptr, piece(plain_corrected), nullptr, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 260 ", nullptr, nullptr, piece(plain_gross), nullptr, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 290 ", nullptr, "METER NUMBER           ", text_field(meter_num, 4), nullptr, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 320 ", nullptr, "DELIVERY NUMBER    ", text_field(deliv_num_dip, 6), nullptr, 25,
     LINE_FINAL},
};

// ---- the MTR400 ticket of a ZERAZ-ID port (always litres with one decimal) ----

void mtr400_compensation(void) {
    // Underlining is switched on here and ended by the LINE_NORMAL flag of this line in
    // kDeliveryMtr400, so it covers either wording.
    eps_underline(tk_port);
    if (temp_corr_active == 0) {
        tk_text("TEMPERATURE PROBE DISCONNECTED");
    } else {
        tk_text("COMPENSATED TO 15");
        tk_byte(0xDF);
        tk_text("C           ");
    }
}
void mtr400_quantity(void) {
    // Takes digits 3 to 7 of the register as whole litres and digit 8 as the decimal, cutting off
    // the rest without rounding: 00001234567890 prints 01234.5.
    tk_field(qinram_nv + 3, 5);
    tk_text(".");
    tk_field(qinram_nv + 8, 1);
}

// Numbers are cut from stored digits and completed by the captions: a sg_lpg of 54 becomes 0.54,
// and delivery number 001234 becomes 034 from the caption's 0 and the last two digits. The
// compensation and density lines drop out when temp_compens is not 1.
constexpr TicketLine kDeliveryMtr400[] = {
    {nullptr, nullptr, nullptr, nullptr, piece(send_mtr400_company), nullptr, 37, LINE_FS_W0},
    {nullptr, nullptr, nullptr, "DATE  ", piece(send_mtr400_date), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "TIME  ", piece(send_time), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, nullptr, NO_FIELD, nullptr, 25, 0},
    {compensated, nullptr, nullptr, nullptr, piece(mtr400_compensation), nullptr, 25, LINE_NORMAL},
    {compensated, nullptr, nullptr, "DENSITY          0.", text_field(sg_lpg, 2), "   kg/L", 25, 0},
    {nullptr, nullptr, nullptr, "ACCUM. TOTAL   ", text_field(qtotal_nv + 2, 6), "   litres", 25, 0},
    {nullptr, nullptr, nullptr, "QUANTITY        ", piece(mtr400_quantity), " litres", 25, 0},
    {nullptr, nullptr, nullptr, "METER NUMBER       ", text_field(meter_num + 2, 2), nullptr, 25, 0},
    {nullptr, nullptr, nullptr, "DELIVERY NUMBER   0", text_field(deliv_num_dip + 4, 2), nullptr, 25, 0},
};

// ---- the data record of a ZERAZ-ID port ----

void delivery_record(void) {
    char* rec = prn_buffer;
    // The record is built at fixed offsets in the shared print buffer. Clearing it first keeps
    // text of an earlier print out of it.
    std::memset(rec, 0, PRN_TEXT_MAX);
    ticket_record_head(rec, 'D');
    register_record_digits(qinram_nv, rec + 47);
    rec[56] = ',';
    // Each volume takes nine characters. Nine asterisks replace an unwanted gross volume, so the
    // fields behind it keep their offsets.
    if (uncomp_vol == 'Y') {
        register_record_digits(qinram_base_nv, rec + 57);
    } else {
        std::memset(rec + 57, '*', 9);
    }
    rec[66] = ',';
    rec[67] = lpg_flag == 'Y' ? 'L' : 'N';
    rec[68] = ',';
    ticket_record_density(rec + 69);
    rec[73] = ',';
    // Blank means no compensation, D that compensation is set but temp_corr_active is 0, and C
    // that it is active. The MTR400 ticket words that same zero as a disconnected probe.
    rec[74] = temp_compens != 1 ? ' ' : temp_corr_active == 0 ? 'D' : 'C';
    rec[75] = ',';
    std::memcpy(rec + 76, co_name, 8);
    rec[84] = ',';
    rec[85] = ticket_volume_code();
    rec[86] = ',';
    bool fs = false_start_mess == 1;
    bool pr = prod_return == 'Y';
    // One character carries two flags: B for a false start and a product return together, F or P
    // for one of them, blank for neither. The combined case has to be tested first.
    rec[87] = fs && pr ? 'B' : fs ? 'F' : pr ? 'P' : ' ';
    rec[88] = ',';
    rec[89] = duplicate_flag == 'Y' ? 'D' : ' ';
    rec[90] = ',';
    // The checksum comes after all the fields are filled in; a field changed below this call would
    // no longer match it. Its two characters go to 91 and 92, followed by the carriage return and
    // the terminating zero, so the record has 94 characters.
    ticket_record_checksum(rec, 90);
    rec[91] = checksum_tx[0];
    rec[92] = checksum_tx[1];
    rec[93] = static_cast<char>(CR);
    rec[94] = 0;
}

}  // namespace

void ticket_delivery_indexed(char copy) {
    static const char* const kHeader[] = {"! 0 100 720 1", "P 200", nullptr};
    // tk_copy is set after tk_begin and before tk_run, because copy_marked reads it while the
    // table runs.
    tk_begin();
    tk_copy = copy;
    if (!tk_indexed_open(kHeader, false)) return;
    // shifted is true when the correction rows take up space, and its inverse asks tk_run for the
    // second set of positions. With temp_compens 0 the accumulated total moves from 470 to 390,
    // the 80 dots of the two missing rows.
    bool shifted = temp_compens != 0 && mode_aust_av != '1';
    if (!tk_run(kDeliveryIndexed, !shifted)) return;
    if (!tk_label) {
        tk_epson_close(true);
        return;
    }
    // The log block belongs to the label, so it must be sent before the label is closed.
    if (isLogIdRecorded == 1) tk_label_log_block(true);
    tk_label_close_indexed();
}

void ticket_special_1(void) {
    tk_begin();
    // This format goes out on the Epson path alone. tk_label is cleared so that shared helpers
    // which test it do not choose label behaviour.
    tk_label = false;
    if (!tk_epson_open()) return;
    // Each port has its own setting for the order: 'A' prints the body first and the data block
    // last, any other value the reverse. A failure in any step returns without the closing call.
    char block = tk_port == 1 ? data_block_com1 : data_block_com2;
    if (block == 'A') {
        if (!tk_run(kSpecialBody) || !tk_epson_feed() || !tk_run(kSpecialData)) return;
    } else {
        if (!tk_run(kSpecialData) || !tk_epson_feed() || !tk_run(kSpecialBody)) return;
    }
    tk_epson_close(false);
}

void ticket_special_2(void) {
    tk_begin();
    tk_label = false;
    if (!tk_epson_open()) return;
    // Here the feed comes before the four lines, not between two blocks as in ticket_special_1.
    if (!tk_epson_feed()) return;
    if (!tk_run(kSpecial2)) return;
    tk_epson_close(false);
}

void ticket_delivery_plain(void) {
    static const char* const kHeader[] = {"! 0 100 350 1", "NOINDEX", "P 200", "FILL_BOX 10 0 790 348",
                                          "FILL_BOX 15 7 780 334", nullptr};
    tk_begin();
    if (!tk_plain_open(kHeader, plain_title, true)) return;
    if (!tk_run(kDeliveryPlain)) return;
    // Other printers need just a feed after the last line; the log block and closing commands
    // below apply to labels.
    if (!tk_label) {
        tk_epson_feed();
        return;
    }
    if (isLogIdRecorded == 1) tk_label_log_block(false);
    tk_label_close_plain();
}

void ticket_zeraz(void) {
    // Both forms are handed over, the record as a function that builds it and the ticket as a
    // table. The table arrives as a pointer, so its number of lines has to be passed along.
    tk_zeraz_ticket(delivery_record, kDeliveryMtr400, sizeof kDeliveryMtr400 / sizeof kDeliveryMtr400[0]);
}
