// Layout of a compartment's calibration report on COM1: its configuration label, then a
// strip of small labels with its temperature factors, warning levels, offsets, table
// points, sealing and dipping settings, the product list and the selected product.
#include <cstdio>
#include <cstring>

#include "communication.h"
#include "communication_dip.h"
#include "communication_ticket.h"
#include "keypad.h"
#include "main.h"
#include "tankscope.h"

namespace {

// The line functions take no arguments, so ci and row carry their context. dip_calibration_report
// sets ci once printing is claimed and before the first line goes out; rows() sets row before each
// table line.
int ci;       // the compartment reported
int row;      // the row of a table being printed

// A caption and a number in its fixed-width form from column 15.
void number_at(const char* caption, double v, int width, int precision, bool sign, int column = 15) {
    // The caption goes out first and the number is then placed by column, counted from zero. A
    // caption may therefore be longer than the column: the number covers what stands there.
    char n[24];
    tk_text(caption);
    tk_number(n, width, v, precision, sign);
    tk_at(column, n, width);
}
void text_at(const char* caption, const char* value, int n, int column = 15) {
    tk_text(caption);
    tk_at(column, value, n);
}
const char* yes_no(bool yes) { return yes ? "YES" : "NO"; }

// ---- the configuration label ----

void date_time(void) {
    // The eight characters from position 9 end at 16, leaving the last of the 18 for the
    // terminator. With two blanks and the five-character time the text is 8 + 2 + 5 = 15
    // characters, the length given to text_at.
    char stamp[18];
    tk_now_text(stamp);
    char t[6];
    ticket_time_text(t);
    char text[24];
    std::snprintf(text, sizeof text, "%.8s  %s", stamp + 9, t);
    text_at("DATE/TIME:    ", text, 15);
}
void company(void) { text_at("CO.NAME:       ", co_name_dip, 16); }
void truck(void) { text_at("TRUCK No:      ", truck_ID, 6); }
void compartments(void) { text_at("No OF COMP:    ", &cNumber_compart, 1); }
// The compartment reported is the one on the standby screen.
void selected(void) {
    // compart_shown is a bare character, so a terminator is added to make it a string.
    const char c[2] = {compart_shown, 0};
    text_at("COMP.SELECTED: ", c, 1);
}
void serial(void) { text_at("TKS1XX-12 S/N: ", sensor_serial, 9); }
void temperature(void) { text_at("TEMP.[degC]:    ", product_temp_text[ci], 5); }
void height(void) { number_at("C/HEIGHT [mm]: ", probe_length[ci], 7, 1, true); }
void length_max(void) { number_at("LENGTH MAX[mm]:", level_substitute[ci], 7, 1, true); }
void flange(void) {
    // The three texts are padded to five characters, so the fixed length passed to text_at holds
    // for an unknown flange code too.
    char f = flange_length[ci];
    text_at("FLANGE LENGTH: ", f == 'L' ? "LONG " : f == 'S' ? "SHORT" : "?    ", 5);
}
void datum(void) { number_at("DATUM MOV.[mm]:", datum_offset[ci], 7, 1, true); }
void dielectric(void) {
    static const char kClasses[5][8] = {"1.4-1.7", "1.7-3  ", "3-10   ", "10-100 ", "?      "};
    // Values outside 0 to 3 go to the last entry, so the table is not read out of bounds: 2 prints
    // "3-10", while -1 or 9 prints "?". Each text has seven characters plus its terminator, which
    // fills the eight bytes of an entry.
    int d = diel_const[ci] >= 0 && diel_const[ci] <= 3 ? diel_const[ci] : 4;
    text_at("DIELECTRIC:    ", kClasses[d], 7);
}
// The radar's digital settings: the factor and offset the readings use; the set-up pages
// that read the other settings from the radar keep none of them yet.
void fid_ticks(void) { number_at("FID.TICKS:     ", 0, 6, 0, true); }
void ticks(void) { number_at("NO.OF TICKS:   ", 0, 6, 0, true); }
void conv_factor(void) { number_at("CONV.FACTOR:   ", conv_factor_fltp[ci], 5, 0, true); }
void window(void) { number_at("WINDOW:        ", 0, 4, 0, true); }
void threshold(void) { text_at("THRESHOLD:     ", "FIX", 3); }
void block_distance(void) { number_at("BLOCK.DIST.:   ", 0, 5, 2, true); }
void scale_offset(void) { number_at("SCALE OFFSET:  ", scale_offset_fltp[ci], 4, 0, true); }
void gain(void) { number_at("FID.GAIN:      ", 0, 4, 0, true); }
void sensitivity(void) { number_at("SENS.:         ", 0, 4, 0, true); }

// Rows stand 22 dots apart after the first step of 24, and the last one starts at 574. The label
// height in dip_calibration_report has to grow with any row added. The two closing rows are the
// heading of the temperature table that report_body prints next, so they must stay last.
constexpr TicketLine kConfiguration[] = {
    {nullptr, "U B20 (2,N,0) 100 0 ", nullptr, "----- CALIBRATION REPORT -----", NO_FIELD, nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 24 ", nullptr, "SOFTWARE:      ", NO_FIELD, "02.02.99 ", 0, 0},
    {nullptr, "U B20 (2,N,0) 100 46 ", nullptr, nullptr, piece(date_time), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 68 ", nullptr, nullptr, piece(company), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 90 ", nullptr, nullptr, piece(truck), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 112 ", nullptr, nullptr, piece(compartments), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 134 ", nullptr, nullptr, piece(selected), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 156 ", nullptr, nullptr, piece(serial), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 178 ", nullptr, "REC.ENBL:      ", NO_FIELD, "N/A", 0, 0},
    {nullptr, "U B20 (2,N,0) 100 200 ", nullptr, "RECOVERY:      ", NO_FIELD, "N/A", 0, 0},
    {nullptr, "U B20 (2,N,0) 100 222 ", nullptr, nullptr, piece(temperature), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 244 ", nullptr, nullptr, piece(height), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 266 ", nullptr, nullptr, piece(length_max), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 288 ", nullptr, nullptr, piece(flange), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 310 ", nullptr, nullptr, piece(datum), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 332 ", nullptr, nullptr, piece(dielectric), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 354 ", nullptr, nullptr, piece(fid_ticks), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 376 ", nullptr, nullptr, piece(ticks), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 398 ", nullptr, nullptr, piece(conv_factor), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 420 ", nullptr, nullptr, piece(window), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 442 ", nullptr, nullptr, piece(threshold), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 464 ", nullptr, nullptr, piece(block_distance), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 486 ", nullptr, nullptr, piece(scale_offset), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 508 ", nullptr, nullptr, piece(gain), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 530 ", nullptr, nullptr, piece(sensitivity), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 552 ", nullptr, "TEMP.FACTORS -> ", NO_FIELD, nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 574 ", nullptr, "  #       [degC]    [mm]", NO_FIELD, nullptr, 0, 0},
};

// ---- the strip ----

// "NNN" and the row's numbers, each in its fixed width.
void table_row(double a, int wa, double b, int wb) {
    // row counts from zero but is printed from one. Three digits and seven blanks put the first
    // value at column 10, under the unit in the table's heading.
    char n[24];
    tk_number(n, 3, row + 1, 0, false);
    tk_text(n);
    tk_text("       ");
    tk_number(n, wa, a, 1, true);
    tk_text(n);
    tk_text("    ");
    tk_number(n, wb, b, 1, true);
    tk_text(n);
}
void temp_row(void) { table_row(temp_drift_error_ext[ci][row][0], 5, temp_drift_error_ext[ci][row][1], 5); }
void level_row(void) { table_row(meas_true_level[ci][row][0], 7, meas_true_level[ci][row][1], 8); }

// Pairs a caption with an array that holds one level per compartment. In level_line row picks the
// entry and ci the compartment.
struct Level {
    const char* caption;
    const float* levels;
};
// report_body takes the number of lines from the size of this table, so a new level needs an entry
// here and no other change. The captions are 17 characters long to match the column in level_line.
constexpr Level kLevels[] = {
    {"  L2(MAX+):      ", level_L2}, {"  L3:            ", level_L3}, {"  SFL:           ", safe_fill_level},
    {"  L4:            ", level_L4}, {"  L5:            ", level_L5}, {"  L6(MIN-):      ", level_L6},
};
void level_line(void) { number_at(kLevels[row].caption, kLevels[row].levels[ci], 8, 1, true, 17); }

void offset(void) { number_at("OFFSET         [L]:        ", probe_offsetLitres[ci], 6, 1, true, 27); }
void adjustment_enabled(void) { text_at("VOL.ADJ.ENBL?:  ", yes_no(volume_adj_enbl == 'Y'), 3, 16); }
// A sign, one digit, the point and six decimals fill the nine characters exactly, so the width
// leaves room for one digit before the point.
void adjustment(void) { number_at("VOLUME ADJ.[%]: ", volume_adj[ci], 9, 6, true, 16); }
void sealing(void) {
    // The X and the two blanks after it hold the place of the margin. They are columns 18 to 20,
    // which the three characters of sealing_margin overwrite. The margin is stored as text, so it
    // is cast and not converted.
    tk_text("SEAL.SENS.[L]: +/-X  ");
    tk_at(18, reinterpret_cast<const char*>(sealing_margin[ci]), 3);
}

void wetlegs(void) { text_at("WETLEGS ENBL?:   ", yes_no(wetlegs_read_enbl == 'Y'), 3, 17); }
void wetleg_kind(void) {
    text_at("WETLEG TYPE:     ", wetleg_type == 'F' ? "FOB" : wetleg_type == 'D' ? "DWS" : "?  ", 3, 17);
}
void footvalves(void) { text_at("F/V,RACK ENBL?:  ", yes_no(footvalves_read_enbl == 'Y'), 3, 17); }
void conversion(void) {
    // Three states are told apart: 'Y' prints YES, 'P' prints P/L and any other value prints NO.
    char t = static_cast<char>(temp_conversion_enbl);
    text_at("TEMP.CO.ENBL?:  ", t == 'Y' ? "YES" : t == 'P' ? "P/L" : "NO", 3, 16);
}
void parcels(void) { text_at("S/PARCEL ENBL?: ", yes_no(sealed_parcel_enbl == 'Y'), 3, 16); }
void flow_minimum(void) { text_at("F/R MIN [LPM]:  ", reinterpret_cast<const char*>(flowrate_min), 4, 16); }
void printer(void) { text_at("PRINTER TYPE:    ", prn_type_name(printer1_type), 8, 17); }
void acknowledgement(void) { text_at("COM1 ACK?:       ", yes_no(com1_ack == 'Y'), 3, 17); }
void copies(void) {
    // num_of_copies counts from zero: 0 prints "1", 2 prints "3" and 8 prints "9". Values outside
    // 0 to 8 print "1", which keeps the result a single digit.
    int n = num_of_copies < 0 || num_of_copies > 8 ? 0 : num_of_copies;
    const char c[2] = {static_cast<char>('1' + n), 0};
    text_at("NO.COPIES:       ", c, 1, 17);
}
void r5(void) { text_at("VOXA R5 PORT?:  ", R5_port == '1' ? "COM2" : "OFF ", 4, 16); }
void volume_display(void) { text_at("VOL.DIS.ENBL?:  ", yes_no(volume_display_enbl == 'Y'), 3, 16); }
void battery(void) { text_at("NVRAM BATT:      ", "OK    ", 6); }

// Strip lines carry no coordinates, unlike those of the configuration label. The last two entries
// head the compartment's level table, whose rows report_body prints directly after this table.
constexpr TicketLine kSettings[] = {
    {nullptr, nullptr, nullptr, nullptr, piece(offset), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(adjustment_enabled), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(adjustment), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, "COMP.CALIB. -> ", NO_FIELD, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, "  #       MEAS[mm]  TRUE[L]", NO_FIELD, nullptr, 0, 0},
};
// The last two entries head the product list, so they must stay at the end, just before
// report_body prints the product rows.
constexpr TicketLine kDipping[] = {
    {nullptr, nullptr, nullptr, nullptr, piece(sealing), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(wetlegs), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(wetleg_kind), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(footvalves), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(conversion), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(parcels), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(flow_minimum), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, "F/R SAMPL[sec]: ", NO_FIELD, "1", 0, 0},
    {nullptr, nullptr, nullptr, "F/R NO.SAMPLES: ", NO_FIELD, "1", 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(printer), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(acknowledgement), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(copies), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(r5), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(volume_display), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(battery), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, "PRODUCT LIST -> ", NO_FIELD, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, "  #  NAME     DENS.[kg/L]   P-SEL", NO_FIELD, nullptr, 0, 0},
};

// A product of the list: number, name (or "not used"), density, preselection.
void product_row(void) {
    // A record is text at fixed offsets: the name in 0 to 6, the density in 7 to 11 and the
    // preselection flag in 12. The parts have no terminators between them, so each is sent with
    // its length.
    const char* rec = reinterpret_cast<const char*>(product_name[row]);
    char n[8];
    tk_number(n, 3, row + 1, 0, false);
    tk_text(n);
    tk_text("  ");
    bool blank = true;
    // A name counts as empty when all seven characters are blank or zero. "not used" has eight
    // characters, the same as a name and its following blank, so both cases end at the same
    // column. Density and preselection are printed in either case.
    for (int k = 0; k < 7; ++k) blank = blank && (rec[k] == ' ' || rec[k] == 0);
    if (blank) {
        tk_text("not used");
    } else {
        tk_field(rec, 7);
        tk_text(" ");
    }
    tk_at(15, rec + 7, 5);
    tk_at(29, rec[12] == 'Y' ? "YES" : "NO ", 3);
}

void selected_product(void) {
    // Indexes 0 to 7 are accepted; a larger stored value falls back to entry 0 so that the lookup
    // stays within those eight.
    std::uint8_t p = product_name_comp[ci] > 7 ? 0 : product_name_comp[ci];
    const char* rec = reinterpret_cast<const char*>(product_name_preselected[p]);
    // The text is a template. The name overwrites columns 15 to 21 and the density columns 24 to
    // 28, which leaves the kg/L from column 29 standing.
    tk_text("SELECTED PROD.:xxxxxxx  x.xxxkg/L");
    tk_at(15, rec, 7);
    tk_at(24, rec + 7, 5);
}
void product_temperature(void) { text_at("PROD.TMP[degC]:+xx.x", product_temp_avg_text[ci], 5); }
// The index is held below 6; for a higher compartment index entry 0 is read.
void product_offset(void) { number_at("OFFSET[degC]:  +x.x ", temp_offset_fltp[ci < 6 ? ci : 0], 4, 1, true); }

constexpr TicketLine kEnd[] = {
    {nullptr, nullptr, nullptr, nullptr, piece(selected_product), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(product_temperature), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(product_offset), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, "------------- END ------------", NO_FIELD, nullptr, 0, 0},
};

// The rows of a table, one small label each.
bool rows(int count, void (*line)(void)) {
    // The loop variable is the shared row, since line() has no other way to learn which row it
    // prints. The first line that fails ends the table, and a count of zero or less prints nothing
    // and succeeds.
    for (row = 0; row < count; ++row) {
        if (!tk_dip_line(line)) return false;
    }
    return true;
}

// The && chain fixes the print order and stops at the first part that fails, so nothing more is
// sent after an error. Each heading has to come directly before its rows. The two table functions
// give the last index, hence the + 1: a last index of 4 prints five rows. The product list has 20
// rows, used or not.
bool report_body(void) {
    return tk_run(kConfiguration) && rows(temp_table_last(ci) + 1, temp_row) &&
           tk_dip_line([] { tk_text("WARNING LEVELS [L] ->"); }) &&
           rows(static_cast<int>(sizeof kLevels / sizeof kLevels[0]), level_line) && tk_run(kSettings) &&
           rows(level_table_last(ci) + 1, level_row) && tk_run(kDipping) && rows(20, product_row) && tk_run(kEnd);
}

}  // namespace

// Claims printing, selects the compartment and COM1, sends the report and closes it to suit the
// printer. The closing commands are sent when both the opening and the body succeeded; otherwise
// the function goes straight to the release and returns prn_status.
std::uint8_t dip_calibration_report(void) {
    // A refused claim returns here without print_release, because nothing was obtained that could
    // be given back.
    if (!print_claim()) return prn_status = 3;  // the caller shows the refusal
    std::memset(prn_buffer_dip, 0, 40);
    ci = compart_index(compart_shown);
    port_number = 1;
    // The 596 is the label height: the last configuration row at 574 plus one row step of 22. The
    // null pointer ends the list.
    static const char* const kLabel[] = {"! 0 100 596 1", "P 200", nullptr};
    if (tk_dip_open(kLabel) && report_body()) {
        if (tk_label) {
            lbl_command(tk_port, "INDEX");
            lbl_command(tk_port, "END");
            // The printer is given 400 ticks after END before its status is dealt with.
            // tk_dip_restore_comm runs first, as its result is the argument of the status call.
            wait_ticks(400);
            tk_dip_label_status(tk_dip_restore_comm());
        } else {
            eps_ticket_close(tk_port);
            // 0x1B is ESC, and together with the q it forms one escape sequence, so nothing may be
            // sent between the two bytes.
            tk_byte(0x1B);
            tk_byte('q');
        }
    }
    // Success and failure both pass through here. A return added between the claim and this line
    // would leave printing claimed.
    print_release();
    return prn_status;  // the key's handler shows a failure
}
