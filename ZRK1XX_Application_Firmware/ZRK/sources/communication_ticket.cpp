// Meter delivery tickets: the indexed ticket, the two special formats for pre-printed
// dockets, the non-indexed ticket, the ZERAZ-ID ticket and data record, the line framing
// they share and the text pieces (date, time, totals, volumes, density, captions).
#include <cstdio>
#include <cstring>

#include "communication.h"
#include "communication_ticket.h"
#include "delivery.h"
#include "keypad.h"
#include "metering.h"
#include "registers.h"
#include "tankscope.h"

int tk_port;
bool tk_label;
char tk_copy;

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t FS = 0x1C;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t FF = 0x0C;

// Two ASCII digits of a packed-BCD clock register.
void bcd_digits(std::uint32_t reg, char* out) {
    std::uint8_t v = reg8(__RTCBAR, reg);
    out[0] = static_cast<char>('0' + ((v >> 4) & 0x0F));
    out[1] = static_cast<char>('0' + (v & 0x0F));
}

// Day, month and year digits in the order of `date_format`.
void date_fields(char first[2], char second[2], char third[2]) {
    char d[2], m[2], y[2];
    bcd_digits(RTC_DAY, d);
    bcd_digits(RTC_MONTH, m);
    bcd_digits(RTC_YEAR, y);
    const char* order[3] = {d, m, y};
    if (date_format == '2') {
        order[0] = m;
        order[1] = d;
    } else if (date_format == '3') {
        order[0] = y;
        order[1] = m;
        order[2] = d;
    }
    std::memcpy(first, order[0], 2);
    std::memcpy(second, order[1], 2);
    std::memcpy(third, order[2], 2);
}

// Date as three two-digit fields with a separator; the century "20" goes before the year.
void date_compose(char* out, char sep, bool century) {
    char f[3][2];
    date_fields(f[0], f[1], f[2]);
    int year_field = date_format == '3' ? 0 : 2;
    int n = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && sep != 0) out[n++] = sep;
        if (century && k == year_field) {
            out[n++] = '2';
            out[n++] = '0';
        }
        out[n++] = f[k][0];
        out[n++] = f[k][1];
    }
    out[n] = 0;
}

const char* pad(const char* text, int width, char* buf) {
    int n = static_cast<int>(std::strlen(text));
    std::memcpy(buf, text, static_cast<std::size_t>(n));
    for (; n < width; ++n) buf[n] = ' ';
    buf[n] = 0;
    return buf;
}

bool correction(void) { return temp_compens == 1 && mode_aust_av == '0'; }

}  // namespace

// ---- text pieces ----

void ticket_date_text(char out[11]) { date_compose(out, '/', true); }
void ticket_date_dashes(char out[9]) { date_compose(out, '-', false); }
void ticket_date_digits(char out[9]) { date_compose(out, 0, true); }

void ticket_time_text(char out[6]) {
    bcd_digits(RTC_HOURS, out);
    out[2] = ':';
    bcd_digits(RTC_MINUTES, out + 3);
    out[5] = 0;
}

void ticket_time_digits(char out[5]) {
    bcd_digits(RTC_HOURS, out);
    bcd_digits(RTC_MINUTES, out + 2);
    out[4] = 0;
}

void ticket_total_text(const char* total, char out[11]) {
    std::memcpy(out, total, 8);
    out[8] = '.';
    out[9] = total[8];
    out[10] = 0;
}

void ticket_volume_a(const char* reg, char out[9]) { register_text(reg, out, REG_TEXT_WIDTH8); }
void ticket_volume_b(const char* reg, char out[9]) { register_text(reg, out, REG_TEXT_PLAIN); }

const char* ticket_unit_suffix(void) { return units == 'L' ? " L" : " G"; }

void ticket_density_text(char out[11]) {
    if (lpg_flag == 'Y') {
        out[0] = '0';
        out[1] = '.';
        std::memcpy(out + 2, sg_lpg, 3);
        out[5] = 0;
    } else {
        out[0] = sg[0];
        out[1] = '.';
        std::memcpy(out + 2, sg + 1, 3);
        out[5] = 0;
    }
    std::strcat(out, units == 'L' ? " kg/L" : "     ");
}

const char* ticket_density_caption(void) {
    return units == 'L' ? "DENSITY MANUALLY ENTERED " : "S.G. MANUALLY  ENTERED   ";
}

const char* ticket_correction_text(void) {
    if (temp_corr_active == 0) return "TEMPERATURE PROBE FAILURE";
    if (units == 'L') return "CORRECTED TO +15 degrees C";
    if (canada_mode == 'Y') return "CORRECTED TO +60 degrees F";
    return "CONVERTED TO +60 degrees F";
}

const char* ticket_no_correction_text(void) {
    return (units == 'L' || canada_mode == 'Y') ? "NO TEMPERATURE CORRECTION" : "NO TEMPERATURE CONVERSION";
}

const char* ticket_gross_caption(int width) {
    static char buf[24];
    const char* text = canada_mode == 'Y' ? "VOLUME GROSS" : units == 'L' ? "VOLUME UNCORRECTED" : "VOLUME UNCONVERTED";
    return pad(text, width, buf);
}

const char* ticket_corrected_caption(int width) {
    static char buf[24];
    return pad((units == 'L' || canada_mode == 'Y') ? "VOLUME CORRECTED" : "VOLUME CONVERTED", width, buf);
}

bool ticket_product_table_empty(void) {
    unsigned sum = 0;
    for (int r = 0; r < 12; ++r) {
        for (int b = 14; b < 22; ++b) sum += K01K12_table[r][b];
    }
    return sum == 3072;
}

void ticket_product_name(char out[9]) {
    int pn = static_cast<unsigned char>(product_number_stored);
    if (pn > 11) pn = 0;
    const std::uint8_t* name = K01K12_table[pn] + 14;
    int len = 8;
    while (len > 0 && name[len - 1] == ' ') --len;
    std::memset(out, ' ', 8);
    std::memcpy(out + (8 - len), name, static_cast<std::size_t>(len));
    out[8] = 0;
}

void ticket_record_checksum(const char* record, int n) {
    std::uint16_t sum = 0;
    for (int i = 0; i <= n; ++i) sum = static_cast<std::uint16_t>(sum + static_cast<std::int8_t>(record[i]));
    std::uint8_t bytes[2] = {static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum & 0xFF)};
    for (std::uint8_t& b : bytes) {
        if (b == 0x00 || b == 0x01) b = 0x02;
        if (b == 0x0D) b = 0x0E;
        if (b == 0x5F) b = 0x60;
    }
    checksum_tx[0] = static_cast<char>(bytes[0]);
    checksum_tx[1] = static_cast<char>(bytes[1]);
}

// ---- line framing ----

void tk_begin(void) {
    tk_port = static_cast<unsigned char>(port_number);
    char t = prn_port_type(tk_port);
    tk_label = t >= '3' && t <= '5';
    prn_status = 0;
}

void tk_text(const char* text) { prn_send_string(tk_port, text); }
void tk_field(const char* field, int n) { prn_send_field(tk_port, field, n); }
void tk_byte(std::uint8_t byte) { prn_put_byte(tk_port, byte); }

bool tk_epson_open(void) {
    eps_reset(tk_port);
    eps_ticket_open(tk_port);
    eps_paper_sensor(tk_port);
    if (prn_check_status(tk_port)) return true;
    eps_reset(tk_port);
    return false;
}

bool tk_epson_end(std::uint16_t wait) {
    tk_byte(LF);
    prn_wait_reply(wait, tk_port);
    return prn_check_status(tk_port);
}

void tk_epson_fail(bool invalid) {
    if (invalid) eps_invalid_ticket(tk_port);
    eps_reset(tk_port);
}

void tk_epson_close(bool feed_lines) {
    eps_ticket_close(tk_port);
    if (feed_lines) prn_feed_lines(tk_port);
    eps_form_feed(tk_port);
    tk_byte(ESC);
    tk_byte('q');
    if (prn_ack_on(tk_port)) {
        prn_wait_reply(50, tk_port);
        eps_reset(tk_port);
    }
}

void tk_label_line(const char* text) {
    prn_crlf_pause(tk_port);
    tk_text(text);
}

void tk_label_log_block(bool noindex) {
    char header[24];
    std::snprintf(header, sizeof header, "! 0 100 %4d 1", 10);
    if (noindex) tk_label_line("NOINDEX");
    tk_label_line("END");
    tk_label_line(header);
}

bool tk_run_lines(const TicketLine* lines, int count, bool short_positions) {
    for (int k = 0; k < count; ++k) {
        const TicketLine& line = lines[k];
        if (line.printed != nullptr && !line.printed()) continue;
        if (tk_label) {
            if (line.pos == nullptr) continue;
            tk_label_line(short_positions && line.pos_short ? line.pos_short : line.pos);
            line.text();
            continue;
        }
        if (line.wait == 0) continue;
        line.text();
        if (line.flags & LINE_FINAL) {
            tk_byte(LF);
            if (prn_ack_on(tk_port)) {
                prn_wait_reply(50, tk_port);
                eps_reset(tk_port);
            }
            continue;
        }
        if (line.flags & LINE_NO_CHECK) {
            tk_byte(LF);
            prn_wait_reply(line.wait, tk_port);
            continue;
        }
        tk_byte(LF);
        if (line.flags & LINE_LARGE_OFF) eps_large_off(tk_port);
        if (line.flags & LINE_FS_W0) {
            tk_byte(FS);
            tk_byte('W');
            tk_byte(0x00);
        }
        if (line.flags & LINE_NORMAL) eps_normal(tk_port);
        prn_wait_reply(line.wait, tk_port);
        if (!prn_check_status(tk_port)) {
            tk_epson_fail((line.flags & LINE_INV) != 0);
            return false;
        }
    }
    return true;
}

// ---- the indexed delivery ticket ----

namespace {

void send_volume_a(const char* reg) {
    char v[9];
    ticket_volume_a(reg, v);
    tk_text(v);
    tk_text(ticket_unit_suffix());
}

void send_volume_b(const char* reg) {
    char v[9];
    ticket_volume_b(reg, v);
    tk_text(v);
    tk_text(ticket_unit_suffix());
}

void send_product(void) {
    char n[9];
    ticket_product_name(n);
    tk_text(n);
}

bool products_listed(void) { return lpg_flag == 'N' && !ticket_product_table_empty(); }
bool product_return(void) { return prod_return == 'Y'; }

// The gross-volume line: with correction the gross volume only when asked for; without,
// "VOLUME" and the gross volume unless correction is on and the gross is not wanted.
void gross_line(int width, void (*volume)(const char*)) {
    if (correction()) {
        if (uncomp_vol == 'Y') {
            tk_text(ticket_gross_caption(width));
            volume(qinram_base_nv);
        }
        return;
    }
    tk_text(width == 20 ? "VOLUME              " : "VOLUME               ");
    if (!(temp_compens == 1 && uncomp_vol != 'Y')) volume(qinram_base_nv);
}

void corrected_line(int width, void (*volume)(const char*)) {
    if (correction()) {
        tk_text(ticket_corrected_caption(width));
        volume(qinram_nv);
    } else {
        tk_text(ticket_no_correction_text());
    }
}

void ix_duplicate(void) { tk_text("DUPLICATE"); }
void ix_return(void) { tk_text("PRODUCT RETURN - NOT FOR TRADE USE"); }
void ix_marks(void) {
    if (duplicate_flag == 'Y') tk_text(tk_label ? "DUPLICATE DOCKET  " : "DUPLICATE DOCKET   ");
    if (false_start_mess == 1) tk_text("FALSE START");
}
void ix_correction(void) {
    if (!tk_label) eps_underline(tk_port);
    tk_text(ticket_correction_text());
    if (!tk_label) eps_normal(tk_port);
}
void ix_total(void) {
    tk_text("ACCUM. TOTAL      ");
    send_total(qtotal_nv);
}
void ix_corrected(void) { corrected_line(20, send_volume_a); }
void ix_gross(void) { gross_line(20, send_volume_a); }
void ix_product(void) {
    tk_text("PRODUCT DELIVERED     ");
    send_product();
}
void ix_meter(void) {
    tk_text("METER NUMBER              ");
    tk_field(meter_num, 4);
}
void ix_delivery(void) {
    tk_text("DELIVERY NUMBER         ");
    tk_field(deliv_num_dip, 6);
}

bool ix_copy_mark(void) { return tk_label && tk_copy > '1'; }
bool ix_marks_printed(void) { return !tk_label || duplicate_flag == 'Y' || false_start_mess == 1; }

const TicketLine kIndexedLines[] = {
    {nullptr, "U A80 (10,10,0) 100 100 ", nullptr, ix_company, 37, LINE_LARGE_OFF},
    {ix_copy_mark, "U B30 (2,4,0) 100 190 ", nullptr, ix_duplicate, 0, 0},
    {product_return, "U B30 (2,4,0) 100 230 ", nullptr, ix_return, 37, 0},
    {nullptr, "STRING 18X23 100 270 ", nullptr, ix_date, 25, 0},
    {nullptr, "STRING 18X23 100 310 ", nullptr, ix_time, 25, 0},
    {ix_marks_printed, "STRING 18X23 100 350 ", nullptr, ix_marks, 25, 0},
    {correction, "U B30 (2,4,0) 100 390 ", nullptr, ix_correction, 25, 0},
    {correction, "STRING 18X23 100 430 ", nullptr, send_density, 25, LINE_INV},
    {nullptr, "STRING 18X23 100 470 ", "STRING 18X23 100 390 ", ix_total, 25, LINE_INV},
    {nullptr, "STRING 18X23 100 510 ", "STRING 18X23 100 430 ", ix_corrected, 25, LINE_INV},
    {nullptr, "STRING 18X23 100 550 ", "STRING 18X23 100 470 ", ix_gross, 25, LINE_INV},
    {products_listed, "STRING 18X23 100 590 ", "STRING 18X23 100 510 ", ix_product, 25, LINE_INV},
    {nullptr, "STRING 18X23 100 630 ", "STRING 18X23 100 550 ", ix_meter, 25, LINE_INV},
    {nullptr, "STRING 18X23 100 670 ", "STRING 18X23 100 590 ", ix_delivery, 25, 0},
};

// ---- special format 1 ----

void zero_reading(void) {
    char v[9];
    ticket_volume_a("00000000000000", v);
    tk_text(v);
}

const char* unit_letter(void) { return units == 'L' ? "L" : "G"; }
const char* primary_register(void) { return temp_compens == 1 ? qinram_nv : qinram_base_nv; }
const char* correction_or_not(void) {
    return temp_compens == 1 ? ticket_correction_text() : ticket_no_correction_text();
}

void sf_zero(void) {
    eps_double_width(tk_port);
    tk_field(deliv_num_dip + 4, 2);
    tk_text("  ");
    zero_reading();
    eps_normal(tk_port);
    tk_text(" ");
    eps_double_width(tk_port);
    tk_text(unit_letter());
    eps_normal(tk_port);
}
void sf_correction(void) {
    eps_underline(tk_port);
    tk_text(correction_or_not());
    eps_normal(tk_port);
}
void sf_volume(void) {
    char v[9];
    ticket_volume_a(primary_register(), v);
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
void sf_company(void) {
    eps_large_on(tk_port);
    tk_field(co_name, 15);
}
void sf_date(void) {
    ix_date();
    if (duplicate_flag == 'Y') tk_text(" DUPLICATE DOCKET");
}
void sf_time(void) {
    ix_time();
    if (false_start_mess == 1) tk_text("      FALSE START");
}
bool compensated(void) { return temp_compens == 1; }
bool compensated_gross(void) { return temp_compens == 1 && uncomp_vol == 'Y'; }
void sf_gross(void) {
    tk_text(ticket_gross_caption(20));
    send_volume_a(qinram_base_nv);
}

const TicketLine kSpecialData[] = {
    {nullptr, nullptr, nullptr, sf_zero, 25, 0},
    {nullptr, nullptr, nullptr, sf_correction, 25, 0},
    {nullptr, nullptr, nullptr, sf_volume, 25, 0},
};

const TicketLine kSpecialBody[] = {
    {nullptr, nullptr, nullptr, sf_company, 37, LINE_LARGE_OFF},
    {product_return, nullptr, nullptr, ix_return, 37, 0},
    {nullptr, nullptr, nullptr, sf_date, 25, 0},
    {nullptr, nullptr, nullptr, sf_time, 25, 0},
    {compensated, nullptr, nullptr, send_density, 25, 0},
    {nullptr, nullptr, nullptr, ix_total, 25, 0},
    {compensated_gross, nullptr, nullptr, sf_gross, 25, 0},
    {nullptr, nullptr, nullptr, ix_meter, 25, 0},
};

bool sf_feed(void) {
    prn_feed_lines(tk_port);
    if (prn_status == 0) return true;
    eps_reset(tk_port);
    return false;
}

// ---- special format 2 ----

void s2_delivery(void) {
    tk_text("DELIVERY# ");
    tk_field(deliv_num_dip + 4, 2);
    tk_text("  ");
    send_date();
    tk_text("   ");
    send_time();
}
void s2_totals(void) {
    char t[11];
    tk_text("TL-BEG ");
    ticket_total_text(qtotal_nv_old, t);
    tk_text(t);
    tk_text(" ");
    tk_text("TL-END ");
    ticket_total_text(qtotal_nv, t);
    tk_text(t);
}
void s2_volume(void) {
    char v[9];
    tk_text(units == 'L' ? "LITRES DELIVERED: " : "GALLONS DELIVERED: ");
    ticket_volume_b(primary_register(), v);
    tk_text(v);
}
void s2_correction(void) { tk_text(correction_or_not()); }

const TicketLine kSpecial2Lines[] = {
    {nullptr, nullptr, nullptr, s2_delivery, 25, 0},
    {nullptr, nullptr, nullptr, s2_totals, 25, 0},
    {nullptr, nullptr, nullptr, s2_volume, 25, 0},
    {nullptr, nullptr, nullptr, s2_correction, 25, 0},
};

// ---- the non-indexed delivery ticket ----

void nx_title(void) {
    tk_text("APPROVED METER DATA");
    if (duplicate_flag == 'Y') tk_text(" - DUPLICATE");
}
void nx_time_date(void) {
    tk_text("TIME/DATE  ");
    send_time();
    tk_text("  ");
    send_date();
    if (false_start_mess == 1) tk_text(" FALSE START");
}
void nx_correction(void) {
    if (correction()) tk_text(ticket_correction_text());
}
bool corrected_primary(void) { return mode_aust_av == '0'; }
void nx_total_before(void) {
    tk_text("ACCUM.TOTAL BEFORE     ");
    send_total(qtotal_nv_old);
}
void nx_total_after(void) {
    tk_text("ACCUM.TOTAL AFTER      ");
    send_total(qtotal_nv);
}
void nx_corrected(void) { corrected_line(21, send_volume_b); }
void nx_gross(void) { gross_line(21, send_volume_b); }
void nx_meter(void) {
    tk_text("METER NUMBER           ");
    tk_field(meter_num, 4);
}
void nx_delivery(void) {
    tk_text("DELIVERY NUMBER    ");
    tk_field(deliv_num_dip, 6);
}

const TicketLine kPlainLines[] = {
    {product_return, "U A30 (2,2,0) 30 50 ", nullptr, ix_return, 25, 0},
    {nullptr, "STRING 18X23 30 80 ", nullptr, nx_time_date, 25, 0},
    {nullptr, "STRING 18X23 30 110 ", nullptr, nx_correction, 25, 0},
    {corrected_primary, "STRING 18X23 30 140 ", nullptr, send_density, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 170 ", nullptr, nx_total_before, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 200 ", nullptr, nx_total_after, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 230 ", nullptr, nx_corrected, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 260 ", nullptr, nx_gross, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 290 ", nullptr, nx_meter, 25, LINE_INV},
    {nullptr, "STRING 18X23 30 320 ", nullptr, nx_delivery, 25, LINE_FINAL},
};

// ---- the ZERAZ-ID ticket (MTR400 layout) ----

void mx_empty(void) {}
void mx_compensation(void) {
    eps_underline(tk_port);
    if (temp_corr_active == 0) {
        tk_text("TEMPERATURE PROBE DISCONNECTED");
    } else {
        tk_text("COMPENSATED TO 15");
        tk_byte(0xDF);
        tk_text("C           ");
    }
}
void mx_density(void) {
    tk_text("DENSITY          ");
    tk_text("0.");
    tk_field(sg_lpg, 2);
    tk_text("   kg/L");
}
void mx_total(void) {
    tk_text("ACCUM. TOTAL   ");
    tk_field(qtotal_nv + 2, 6);
    tk_text("   litres");
}
void mx_quantity(void) {
    tk_text("QUANTITY        ");
    tk_field(qinram_nv + 3, 5);
    tk_text(".");
    tk_field(qinram_nv + 8, 1);
    tk_text(" litres");
}
void mx_delivery(void) {
    tk_text("DELIVERY NUMBER   0");
    tk_field(deliv_num_dip + 4, 2);
}

const TicketLine kMtr400Lines[] = {
    {nullptr, nullptr, nullptr, mx_company, 37, LINE_FS_W0},
    {nullptr, nullptr, nullptr, mx_date, 25, 0},
    {nullptr, nullptr, nullptr, ix_time, 25, 0},
    {nullptr, nullptr, nullptr, mx_empty, 25, 0},
    {compensated, nullptr, nullptr, mx_compensation, 25, LINE_NORMAL},
    {compensated, nullptr, nullptr, mx_density, 25, 0},
    {nullptr, nullptr, nullptr, mx_total, 25, 0},
    {nullptr, nullptr, nullptr, mx_quantity, 25, 0},
    {nullptr, nullptr, nullptr, mx_meter, 25, 0},
    {nullptr, nullptr, nullptr, mx_delivery, 25, 0},
};

// ---- the ZERAZ-ID data record ----

void put(char* rec, int at, const char* src, int n) { std::memcpy(rec + at, src, static_cast<std::size_t>(n)); }

}  // namespace

// Volume code of the data records: resolution, + 3 in litres, + 0x10 with gross primary.
char ticket_volume_code(void) {
    int code = resolution_code() + (units == 'L' ? 3 : 0) + (mode_aust_av == '1' ? 0x10 : 0);
    return static_cast<char>(code);
}

// Density field of the data records: '0' + `sg_lpg` for LPG, else `sg`.
void ticket_record_density(char* out) {
    if (lpg_flag == 'Y') {
        out[0] = '0';
        std::memcpy(out + 1, sg_lpg, 3);
    } else {
        std::memcpy(out, sg, 4);
    }
}

// '_', meter number, the kind and the date and time fields shared by both data records.
void ticket_record_head(char* rec, char kind) {
    char text[11];
    rec[0] = '_';
    put(rec, 1, meter_num, 4);
    rec[5] = ',';
    rec[6] = kind;
    rec[7] = ',';
    ticket_date_digits(text);
    put(rec, 8, text, 8);
    rec[16] = ',';
    rec[17] = date_format;
    rec[18] = ',';
    ticket_time_digits(text);
    put(rec, 19, text, 4);
    rec[23] = ',';
    put(rec, 24, qtotal_nv_old, 9);
    rec[33] = ',';
    put(rec, 34, qtotal_nv, 9);
    rec[43] = ',';
    put(rec, 44, deliv_num_dip + 4, 2);
    rec[46] = ',';
}

namespace {

void delivery_record(void) {
    char* rec = prn_buffer;
    std::memset(rec, 0, PRN_TEXT_MAX);
    ticket_record_head(rec, 'D');
    register_record_digits(qinram_nv, rec + 47);
    rec[56] = ',';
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
    rec[74] = temp_compens != 1 ? ' ' : temp_corr_active == 0 ? 'D' : 'C';
    rec[75] = ',';
    put(rec, 76, co_name, 8);
    rec[84] = ',';
    rec[85] = ticket_volume_code();
    rec[86] = ',';
    bool fs = false_start_mess == 1;
    bool pr = prod_return == 'Y';
    rec[87] = fs && pr ? 'B' : fs ? 'F' : pr ? 'P' : ' ';
    rec[88] = ',';
    rec[89] = duplicate_flag == 'Y' ? 'D' : ' ';
    rec[90] = ',';
    ticket_record_checksum(rec, 90);
    rec[91] = checksum_tx[0];
    rec[92] = checksum_tx[1];
    rec[93] = static_cast<char>(CR);
    rec[94] = 0;
}

}  // namespace

// ---- entry points ----

void ticket_delivery_indexed(char copy) {
    tk_begin();
    tk_copy = copy;
    if (tk_label) {
        static const char* const kHeader[] = {"! 0 100 720 1", "P 200", nullptr};
        if (!lbl_ticket_open(tk_port, kHeader)) return;
    } else {
        if (!tk_epson_open()) return;
        eps_large_on(tk_port);
    }
    bool shifted = temp_compens != 0 && mode_aust_av != '1';
    if (!tk_run_lines(kIndexedLines, sizeof kIndexedLines / sizeof kIndexedLines[0], !shifted)) return;
    if (!tk_label) {
        tk_epson_close(true);
        return;
    }
    if (isLogIdRecorded == 1) tk_label_log_block(true);
    // The last line is still open: end it before the closing commands.
    prn_crlf_pause(tk_port);
    lbl_command(tk_port, "INDEX");
    lbl_command(tk_port, "END");
    lbl_ticket_status(tk_port);
}

void ticket_special_1(void) {
    tk_begin();
    tk_label = false;
    if (!tk_epson_open()) return;
    constexpr int kData = sizeof kSpecialData / sizeof kSpecialData[0];
    constexpr int kBody = sizeof kSpecialBody / sizeof kSpecialBody[0];
    char block = tk_port == 1 ? data_block_com1 : data_block_com2;
    if (block == 'A') {
        if (!tk_run_lines(kSpecialBody, kBody, false) || !sf_feed() || !tk_run_lines(kSpecialData, kData, false)) return;
    } else {
        if (!tk_run_lines(kSpecialData, kData, false) || !sf_feed() || !tk_run_lines(kSpecialBody, kBody, false)) return;
    }
    tk_epson_close(false);
}

void ticket_special_2(void) {
    tk_begin();
    tk_label = false;
    if (!tk_epson_open()) return;
    if (!sf_feed()) return;
    if (!tk_run_lines(kSpecial2Lines, sizeof kSpecial2Lines / sizeof kSpecial2Lines[0], false)) return;
    tk_epson_close(false);
}

void ticket_delivery_plain(void) {
    tk_begin();
    if (tk_label) {
        static const char* const kHeader[] = {"! 0 100 350 1", "NOINDEX", "P 200", "FILL_BOX 10 0 790 348",
                                              "FILL_BOX 15 7 780 334", nullptr};
        if (!lbl_ticket_open(tk_port, kHeader)) return;
        tk_text("U A30 (4,2,0) 30 10 ");
        nx_title();
        prn_crlf_pause(tk_port);
    } else {
        if (!tk_epson_open()) return;
        nx_title();
        if (!tk_epson_end(25)) {
            tk_epson_fail(false);
            return;
        }
    }
    if (!tk_run_lines(kPlainLines, sizeof kPlainLines / sizeof kPlainLines[0], false)) return;
    if (!tk_label) {
        prn_feed_lines(tk_port);
        if (prn_status != 0) eps_reset(tk_port);
        return;
    }
    if (isLogIdRecorded == 1) tk_label_log_block(false);
    prn_crlf_pause(tk_port);
    lbl_command(tk_port, "END");
    if (lbl_ticket_status(tk_port)) {
        lbl_command(tk_port, "! 0 0 0 0");
        lbl_command(tk_port, "INDEX");
        lbl_command(tk_port, "END");
        lbl_clear(tk_port);
    }
}

bool tk_mtr400_open(void) {
    eps_reset(tk_port);
    tk_byte(ESC);
    tk_byte('h');
    tk_byte(0x00);
    eps_paper_sensor(tk_port);
    if (prn_check_status(tk_port)) return true;
    eps_reset(tk_port);
    return false;
}

void tk_mtr400_close(void) {
    tk_byte(ESC);
    tk_byte('h');
    tk_byte(0x01);
    tk_byte(FF);
    tk_byte(ESC);
    tk_byte('q');
    if (prn_ack_on(tk_port)) {
        prn_wait_reply(50, tk_port);
        eps_reset(tk_port);
    }
}

void tk_zeraz_ticket(void (*record)(void), const TicketLine* mtr400_lines, int mtr400_count) {
    tk_begin();
    tk_label = false;
    char emulation = tk_port == 1 ? emulation_com1 : emulation_com2;
    if (emulation != 'Y') {
        if (!prn_check_status(tk_port)) return;
        record();
        prn_send_text(tk_port);
        prn_check_status(tk_port);
        return;
    }
    if (!tk_mtr400_open()) return;
    if (!tk_run_lines(mtr400_lines, mtr400_count, false)) return;
    tk_mtr400_close();
}

void ticket_zeraz(void) {
    tk_zeraz_ticket(delivery_record, kMtr400Lines, sizeof kMtr400Lines / sizeof kMtr400Lines[0]);
}

// ---- line pieces shared by the delivery and meter data tickets ----

void send_total(const char* total) {
    char t[11];
    ticket_total_text(total, t);
    tk_text(t);
    tk_text(ticket_unit_suffix());
}

void send_date(void) {
    char d[11];
    ticket_date_text(d);
    tk_text(d);
}

void send_time(void) {
    char t[6];
    ticket_time_text(t);
    tk_text(t);
}

void send_density(void) {
    char d[11];
    ticket_density_text(d);
    tk_text(ticket_density_caption());
    tk_text(d);
}


void ix_company(void) { tk_field(co_name, 15); }
void ix_date(void) {
    tk_text("DATE  ");
    send_date();
}
void ix_time(void) {
    tk_text("TIME  ");
    send_time();
}
void mx_company(void) {
    tk_byte(FS);
    tk_byte('W');
    tk_byte(0x01);
    tk_field(co_name, 15);
}
void mx_date(void) {
    char d[9];
    ticket_date_dashes(d);
    tk_text("DATE  ");
    tk_text(d);
}
void mx_meter(void) {
    tk_text("METER NUMBER       ");
    tk_field(meter_num + 2, 2);
}
