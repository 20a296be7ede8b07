// The tickets' line engine: the lines of a layout table, the openings and closings of
// each printer family, the ZERAZ-ID ticket, and the text pieces the layouts share (date,
// time, totals, density, captions, product name, data record fields).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "communication.h"
#include "communication_ticket.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "metering.h"
#include "registers.h"
#include "tankscope.h"

// Prints tickets line by line on the port held in `tk_port`, for label printers and for
// Epson-style printers. `tk_begin` picks the family and clears the framing modes, an opening
// function readies the printer, `tk_run_lines` walks a layout table, and a closing function ends
// the ticket. The text pieces go through `tk_text`, `tk_field` and `tk_byte`, which send straight
// to the port, or collect in `prn_buffer_dip` while a dipping line is being built. A failed
// opening or line has already reset or restored the printer, so the caller stops there instead of
// closing.
int tk_port;
bool tk_label;
char tk_copy;
bool tk_cr;
bool tk_dip;
// `tk_begin` clears this, and `tk_dip_open` calls `tk_begin`, so a hook has to be set after the
// opening or it is lost.
void (*tk_dip_line_hook)(void);

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t FS = 0x1C;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t FF = 0x0C;
constexpr std::uint8_t CR = 0x0D;

// A dipping line is being built: text pieces go into `prn_buffer_dip`.
bool tk_building;

// Appends n bytes (up to a NUL) to the dipping line, never past its limit.
void line_append(const char* text, int n) {
    // The write position is found from the NUL each time, so the buffer must be emptied with a NUL
    // at index 0 before the first piece of a line. With 38 characters present, appending "ABCD"
    // keeps only "AB", and the NUL then lands at index 40.
    int len = static_cast<int>(std::strlen(prn_buffer_dip));
    for (int k = 0; k < n && text[k] != 0 && len < TK_DIP_LINE_MAX; ++k) prn_buffer_dip[len++] = text[k];
    prn_buffer_dip[len] = 0;
}

// Two ASCII digits of a packed-BCD clock register.
void bcd_digits(std::uint32_t reg, char* out) {
    // The register holds one decimal digit per nibble: 0x47 gives '4' and '7'. No NUL is written,
    // so callers end the text themselves.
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
    // Any format other than '2' or '3' keeps the order day, month, year.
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
    // The year comes first only in format '3', and "20" has to go in front of that field. For 7
    // March 2025 with '/' and the century, format '3' gives "2025/03/07" and format '2' gives
    // "03/07/2025": ten characters and the NUL, which fill an 11-byte buffer.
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

// Writes no NUL and does not stop at one: `src` must have n readable bytes, and the record's
// neighbouring bytes stay as they are.
void put(char* rec, int at, const char* src, int n) { std::memcpy(rec + at, src, static_cast<std::size_t>(n)); }

// Pads on the right with spaces but does not shorten: a text longer than `width` is copied whole.
// `buf` needs room for the longer of the two plus the NUL.
const char* pad(const char* text, int width, char* buf) {
    int n = static_cast<int>(std::strlen(text));
    std::memcpy(buf, text, static_cast<std::size_t>(n));
    for (; n < width; ++n) buf[n] = ' ';
    buf[n] = 0;
    return buf;
}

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

// The total is nine digits with the tenths last and no point: "000123456" becomes "00012345.6".
void ticket_total_text(const char* total, char out[11]) {
    std::memcpy(out, total, 8);
    out[8] = '.';
    out[9] = total[8];
    out[10] = 0;
}

const char* ticket_unit_suffix(void) { return units == 'L' ? " L" : " G"; }

// `sg_lpg` holds only the three decimals, so "510" gives "0.510"; `sg` holds the leading digit
// too, so "0850" gives "0.850". Both suffixes are five characters, which keeps the width equal in
// either unit and fills the 11 bytes exactly with the NUL.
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

// The order of the tests matters: a correction that is not active is reported before units or
// country are looked at, and litres take precedence over `canada_mode`.
const char* ticket_correction_text(void) {
    if (temp_corr_active == 0) return "TEMPERATURE PROBE FAILURE";
    if (units == 'L') return "CORRECTED TO +15 degrees C";
    if (canada_mode == 'Y') return "CORRECTED TO +60 degrees F";
    return "CONVERTED TO +60 degrees F";
}

const char* ticket_no_correction_text(void) {
    return (units == 'L' || canada_mode == 'Y') ? "NO TEMPERATURE CORRECTION" : "NO TEMPERATURE CONVERSION";
}

// Returns a static buffer that the next call overwrites. The corrected caption has a buffer of its
// own, so one of each can be held at once. `width` can be 23 at most.
const char* ticket_gross_caption(int width) {
    static char buf[24];
    const char* text = canada_mode == 'Y' ? "VOLUME GROSS" : units == 'L' ? "VOLUME UNCORRECTED" : "VOLUME UNCONVERTED";
    return pad(text, width, buf);
}

const char* ticket_corrected_caption(int width) {
    static char buf[24];
    return pad((units == 'L' || canada_mode == 'Y') ? "VOLUME CORRECTED" : "VOLUME CONVERTED", width, buf);
}

bool ticket_products_listed(void) { return lpg_flag == 'N' && !product_table_empty(); }
bool ticket_corrected_primary(void) { return mode_aust_av == '0'; }

// A product number above 11 falls back to entry 0. The name is eight characters at byte 14 of the
// entry, padded on the right; its trailing spaces are moved to the front, so "DIESEL  " becomes "
// DIESEL". A blank name gives eight spaces.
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

// `n` is the index of the last byte, not a count, so n + 1 bytes are summed. Bytes are taken as
// signed: 0x80 and above lower the sum, which wraps at 16 bits.
void ticket_record_checksum(const char* record, int n) {
    std::uint16_t sum = 0;
    for (int i = 0; i <= n; ++i) sum = static_cast<std::uint16_t>(sum + static_cast<std::int8_t>(record[i]));
    std::uint8_t bytes[2] = {static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum & 0xFF)};
    // The checksum travels inside a text record, so its bytes must not look like a NUL, the
    // carriage return or the '_' that starts a record. A sum of 0x010D is stored as 0x02 0x0E.
    for (std::uint8_t& b : bytes) {
        if (b == 0x00 || b == 0x01) b = 0x02;
        if (b == 0x0D) b = 0x0E;
        if (b == 0x5F) b = 0x60;
    }
    checksum_tx[0] = static_cast<char>(bytes[0]);
    checksum_tx[1] = static_cast<char>(bytes[1]);
}

// With width 7, precision 2 and sign, -12.34 leaves six places for digits, is formatted as
// "012.34" and gives "-012.34". `out` needs width + 1 bytes. Without sign, a value that rounds to
// below zero cannot be shown and gives asterisks.
bool tk_number(char* out, int width, double v, int precision, bool sign) {
    if (width < 1) {
        out[0] = 0;
        return false;
    }
    // NaN and infinity print as zero and count as fitting; they do not give asterisks.
    if (!std::isfinite(v)) v = 0.0;
    double scale = std::pow(10.0, precision);
    // Rounding comes before the sign is chosen, so the sign agrees with the printed digits: -0.004
    // with two decimals becomes 0 and prints with '+', not as a negative zero.
    double magnitude = std::floor(std::fabs(v) * scale + 0.5) / scale;
    char s = v < 0.0 && magnitude > 0.0 ? '-' : '+';
    int digits = sign ? width - 1 : width;
    char text[48];
    int n = -1;
    // The bound keeps the formatted length small for `text`. When the test fails, `n` stays -1,
    // which cannot equal `digits`, so the field is filled with asterisks.
    if (magnitude < 1e15 && digits > 0) {
        n = std::snprintf(text, sizeof text, "%0*.*f", digits, precision, magnitude);
    }
    // Zero padding makes the text at least `digits` long, so any other length means that the
    // number needs more room.
    bool fits = n == digits && (sign || s == '+');
    if (!fits) {
        std::memset(out, '*', static_cast<std::size_t>(width));
    } else if (sign) {
        out[0] = s;
        std::memcpy(out + 1, text, static_cast<std::size_t>(digits));
    } else {
        std::memcpy(out, text, static_cast<std::size_t>(digits));
    }
    out[width] = 0;
    return fits;
}

// The stamp is read as twelve characters by position and needs no NUL: "142530070325" gives
// "14:25:30 07/03/25". The date digits are printed in their stored order.
void tk_stamp_text(const char* stamp, char out[18]) {
    const char* t = stamp;
    const char* d = stamp + 6;
    const char text[18] = {t[0], t[1], ':', t[2], t[3], ':', t[4], t[5], ' ', d[0], d[1], '/', d[2], d[3], '/', d[4], d[5], 0};
    for (int k = 0; k < 18; ++k) {
        char c = text[k];
        // Unprintable bytes, such as 0x00 or 0xFF in a stored stamp, become '0', so the text
        // always has its 17 characters and no early NUL cuts it.
        out[k] = (k < 17 && (c < 0x20 || c > 0x7E)) ? '0' : c;
    }
}

void tk_now_text(char out[18]) {
    char stamp[12];
    dip_time_digits(stamp);
    dip_date_digits(stamp + 6);
    tk_stamp_text(stamp, out);
}

// ---- the ticket and its lines ----

void tk_begin(void) {
    // The port is copied once here, so later changes of `port_number` do not affect a ticket in
    // progress. `tk_cr`, `tk_dip` and the hook are cleared below; a layout that needs one sets it
    // after this call. `tk_copy` is left alone.
    tk_port = static_cast<unsigned char>(port_number);
    char t = prn_port_type(tk_port);
    tk_label = t >= '3' && t <= '5';
    tk_cr = false;
    tk_dip = false;
    tk_building = false;
    tk_dip_line_hook = nullptr;
    prn_status = 0;
}

void tk_text(const char* text) {
    if (tk_building) {
        line_append(text, TK_DIP_LINE_MAX);
        return;
    }
    prn_send_string(tk_port, text);
}

void tk_field(const char* field, int n) {
    if (tk_building) {
        line_append(field, n);
        return;
    }
    prn_send_field(tk_port, field, n);
}

// While a dipping line is being built, a 0x00 byte adds nothing, because `line_append` stops at a
// NUL; sent directly, it goes out as a byte.
void tk_byte(std::uint8_t byte) {
    if (tk_building) {
        const char c[2] = {static_cast<char>(byte), 0};
        line_append(c, 1);
        return;
    }
    prn_put_byte(tk_port, byte);
}

// Does nothing outside the building of a dipping line. On a line holding "AB", writing "XY" at
// column 5 gives "AB   XY"; writing it at column 0 replaces "AB".
void tk_at(int column, const char* text, int n) {
    if (!tk_building || column < 0) return;
    int len = static_cast<int>(std::strlen(prn_buffer_dip));
    while (len < column && len < TK_DIP_LINE_MAX) prn_buffer_dip[len++] = ' ';
    int k = 0;
    for (; k < n && text[k] != 0 && column + k < TK_DIP_LINE_MAX; ++k) prn_buffer_dip[column + k] = text[k];
    // The length grows only when the text ends beyond the old end, so writing into the middle
    // keeps what follows.
    if (column + k > len) len = column + k;
    prn_buffer_dip[len] = 0;
}

bool tk_epson_open(bool large_first) {
    eps_reset(tk_port);
    eps_ticket_open(tk_port);
    eps_paper_sensor(tk_port);
    if (large_first) eps_large_on(tk_port);
    if (prn_check_status(tk_port)) return true;
    eps_reset(tk_port);
    return false;
}

// The pacing wait comes between the line feed and the status request, giving the printer time for
// the line before it is asked about it.
bool tk_epson_end(std::uint16_t wait) {
    tk_byte(LF);
    prn_wait_reply(wait, tk_port);
    return prn_check_status(tk_port);
}

void tk_epson_fail(bool invalid) {
    // The invalid-ticket sequence has to go out before the reset ends the ticket.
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

// The line end is sent before the text, not after it. The line therefore stays open for further
// pieces, and the last one of a label must be ended by the closing functions.
void tk_label_line(const char* text) {
    prn_crlf_pause(tk_port);
    tk_text(text);
}

void tk_label_log_block(bool noindex) {
    char header[24];
    // The field is four wide, so the header reads "! 0 100   10 1", with the number padded by
    // spaces.
    std::snprintf(header, sizeof header, "! 0 100 %4d 1", 10);
    if (noindex) tk_label_line("NOINDEX");
    tk_label_line("END");
    tk_label_line(header);
}

namespace {

void line_text(const TicketLine& line) {
    bool underline = (line.flags & LINE_UNDERLINE) && !tk_label;
    if (underline) eps_underline(tk_port);
    if (line.caption != nullptr) tk_text(line.caption);
    if (line.field.text != nullptr) tk_field(line.field.text, line.field.width);
    if (line.field.piece != nullptr) line.field.piece();
    if (line.tail != nullptr) tk_text(line.tail);
    if (underline) eps_normal(tk_port);
}

void show_line1(const char* text) {
    lcd_put_text(1, text);
    lcd_show_line(1);
}

// Status 1 is the paper message and any other value counts as a communication error. Both texts
// have 14 characters, so one fully covers the other on the display.
const char* dip_status_text(std::uint8_t status) { return status == 1 ? "no paper      " : "comm err      "; }

// The dipping line end on the Epson family: LF, 100-tick wait, 200-tick status check;
// a failed check sends ESC 'q' and asks again up to ten times, showing the status, and
// gives up with ESC '@'. Without acknowledgement each line is followed by a wait.
bool dip_epson_end(std::uint8_t flags) {
    tk_byte(LF);
    if (flags & LINE_LARGE_OFF) eps_large_off(tk_port);
    if (flags & LINE_NORMAL) eps_normal(tk_port);
    prn_wait_reply(100, tk_port);
    prn_status_request(tk_port);
    prn_wait_reply(200, tk_port);
    prn_eval_status(tk_port);
    if (prn_status != 0) {
        // The first failure does not end the printout: the line is not sent again, only its status
        // is asked for again, so a printer that recovers within ten tries carries on with the next
        // line.
        tk_byte(ESC);
        tk_byte('q');
        for (int tries = 0; tries < 10 && prn_status != 0; ++tries) {
            prn_status_request(tk_port);
            prn_wait_reply(200, tk_port);
            prn_eval_status(tk_port);
            if (prn_status != 0) {
                show_line1(dip_status_text(prn_status));
                wait_ticks(100);
            }
        }
        if (prn_status != 0) {
            eps_reset(tk_port);
            return false;
        }
    }
    // Tests COM1's setting directly because the dipping printouts run on COM1.
    if (com1_ack != 'Y') wait_ticks(70);
    return true;
}

// Sends the dipping line built in `prn_buffer_dip`: on labels at its position in the
// current label, or (no position) as a small label of its own; on the Epson family with
// the dipping line end.
bool dip_send_line(const char* pos, std::uint8_t flags) {
    // The hook runs when the text is complete in `prn_buffer_dip` but before position commands or
    // line ends are sent, so it sees the bare text for either family.
    if (tk_dip_line_hook != nullptr) tk_dip_line_hook();
    if (tk_label) {
        bool large = (flags & LINE_LARGE) != 0;
        // A line without a position cannot join the current label, so that label is ended and a
        // small one is started just for this line.
        if (pos == nullptr) {
            lbl_command(tk_port, "NO INDEX");
            lbl_command(tk_port, "END");
            prn_pause(0);
            lbl_command(tk_port, large ? "! 0 100 30 1" : "! 0 100 20 1");
            lbl_command(tk_port, "P 200");
            pos = large ? "U B20 (3,N,0) 100 0 " : "U B20 (2,N,0) 100 0 ";
        }
        tk_text(pos);
        prn_send_text_dip(tk_port);
        prn_crlf_pause(tk_port);
        // No status is read per line on labels; `tk_dip_label_status` asks once after the
        // printout.
        return true;
    }
    prn_send_text_dip(tk_port);
    return dip_epson_end(flags);
}

}  // namespace

bool tk_dip_line(void (*build)(void), std::uint8_t flags) {
    prn_buffer_dip[0] = 0;
    tk_building = true;
    build();
    // Building must be off before sending: otherwise the line feed and position commands would be
    // appended to `prn_buffer_dip` instead of reaching the printer.
    tk_building = false;
    return dip_send_line(nullptr, flags);
}

bool tk_dip_open(const char* const* label_header) {
    tk_begin();
    tk_dip = true;
    char t = prn_port_type(tk_port);
    // `tk_begin` has set `prn_status` to 0, so this false means nothing to print, not a failure.
    // Callers tell the two apart by `prn_status`.
    if (t < '1' || t > '5') return false;
    if (tk_label) {
        lbl_init(tk_port);
        if (lbl_link != tk_port) {
            // Sets the failure by hand, since no status was evaluated yet; 2 is shown as "comm
            // err".
            prn_status = 2;
            lbl_restore(tk_port);
            return false;
        }
        bool ready = false;
        // Stops at the first ready answer. After ten passes without one, `prn_status` keeps the
        // last failure for the display.
        for (int pass = 0; pass < 10 && !ready; ++pass) {
            lbl_query(tk_port);
            prn_wait_reply(200, tk_port);
            prn_eval_status(tk_port);
            ready = prn_status == 0;
        }
        if (!ready) {
            lbl_restore(tk_port);
            return false;
        }
        lbl_clear(tk_port);
        for (; *label_header != nullptr; ++label_header) lbl_command(tk_port, *label_header);
        return true;
    }
    eps_reset(tk_port);
    eps_ticket_open(tk_port);
    eps_paper_sensor(tk_port);
    prn_status_request(tk_port);
    prn_wait_reply(200, tk_port);
    prn_eval_status(tk_port);
    if (prn_status == 0) return true;
    eps_reset(tk_port);
    return false;
}

void tk_dip_label_status(const char* comm_line) {
    if (!tk_label) return;
    lbl_query(tk_port);
    prn_wait_reply(200, tk_port);
    prn_eval_status(tk_port);
    if (prn_status == 0) {
        lbl_clear(tk_port);
        return;
    }
    // Reached only when the printer did not report ready: the communication settings are written
    // back, while a ready printer gets just the clear sequence.
    lbl_command(tk_port, "! 0 0 0 0");
    lbl_command(tk_port, comm_line);
    lbl_command(tk_port, "VARIABLE WRITE");
    lbl_command(tk_port, "END");
}

const char* tk_dip_restore_comm(void) {
    return prn_port_type(tk_port) == '4' ? "VARIABLE COMM ,N,8,2" : "VARIABLE COMM ,N,8,1";
}

void tk_dip_show_status(void) {
    if (prn_status == 0) return;
    show_line1(dip_status_text(prn_status));
    wait_ticks(200);
}

// The framing is chosen per line in a fixed order: dipping, then CR only, then label, then Epson.
// `pos` and `wait` leave a line out only in the last two, so a line with wait 0 still prints in
// the dipping and CR framings.
bool tk_run_lines(const TicketLine* lines, int count, bool short_positions) {
    for (int k = 0; k < count; ++k) {
        const TicketLine& line = lines[k];
        // The condition is asked when the line's turn comes, so it sees the current state,
        // including what earlier lines changed.
        if (line.printed != nullptr && !line.printed()) continue;
        if (tk_dip) {
            prn_buffer_dip[0] = 0;
            tk_building = true;
            line_text(line);
            tk_building = false;
            if (!dip_send_line(line.pos, line.flags)) return false;
            continue;
        }
        if (tk_cr) {
            line_text(line);
            tk_byte(CR);
            continue;
        }
        if (tk_label) {
            if (line.pos == nullptr) continue;
            // Falls back to the normal position when a line has no short one, so only lines that
            // move need both.
            tk_label_line(short_positions && line.pos_short ? line.pos_short : line.pos);
            line_text(line);
            continue;
        }
        if (line.wait == 0) continue;
        line_text(line);
        // The final and no-check cases leave the loop pass early: they ignore the large-off, FS
        // 'W' and normal flags, and do not fail the ticket. When both flags are set, the final one
        // wins.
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
        // A failed check drops the remaining lines. The reset is already sent here, so callers
        // must not send the closing as well.
        if (!prn_check_status(tk_port)) {
            tk_epson_fail((line.flags & LINE_INV) != 0);
            return false;
        }
    }
    return true;
}

// ---- openings and closings ----

bool tk_epson_feed(void) {
    prn_feed_lines(tk_port);
    // Relies on the status that the feed leaves in `prn_status`; no request is made here.
    if (prn_status == 0) return true;
    eps_reset(tk_port);
    return false;
}

bool tk_indexed_open(const char* const* label_header, bool large_first) {
    if (tk_label) return lbl_ticket_open(tk_port, label_header);
    if (!tk_epson_open(large_first)) return false;
    // With `large_first` false, large print is switched on only after the printer has passed its
    // status check.
    if (!large_first) eps_large_on(tk_port);
    return true;
}

bool tk_plain_open(const char* const* label_header, void (*title)(void), bool title_line_end) {
    if (tk_label) {
        if (!lbl_ticket_open(tk_port, label_header)) return false;
        tk_text("U A30 (4,2,0) 30 10 ");
        title();
        // Without this line end the title line stays open, which suits a next line sent through
        // `tk_label_line`, as that starts with its own CR LF.
        if (title_line_end) prn_crlf_pause(tk_port);
        return true;
    }
    if (!tk_epson_open()) return false;
    title();
    if (tk_epson_end(25)) return true;
    tk_epson_fail(false);
    return false;
}

void tk_label_close_indexed(void) {
    // The last line is still open: end it before the closing commands.
    prn_crlf_pause(tk_port);
    lbl_command(tk_port, "INDEX");
    lbl_command(tk_port, "END");
    lbl_ticket_status(tk_port);
}

void tk_label_close_plain(void) {
    prn_crlf_pause(tk_port);
    lbl_command(tk_port, "END");
    // The index commands and the clear sequence follow only when the label status is good; after a
    // failure nothing more is sent.
    if (lbl_ticket_status(tk_port)) {
        lbl_command(tk_port, "! 0 0 0 0");
        lbl_command(tk_port, "INDEX");
        lbl_command(tk_port, "END");
        lbl_clear(tk_port);
    }
}

// Volume code of the data records: resolution, + 3 in litres, + 0x10 with gross primary.
char ticket_volume_code(void) {
    // The three parts add up: a resolution code of 1, in litres, with gross primary gives 1 + 3 +
    // 0x10 = 0x14. The result is a binary value, not an ASCII digit.
    int code = resolution_code() + (units == 'L' ? 3 : 0) + (mode_aust_av == '1' ? 0x10 : 0);
    return static_cast<char>(code);
}

// Density field of the data records: '0' + `sg_lpg` for LPG, else `sg`.
void ticket_record_density(char* out) {
    // Gives four digits without a point or NUL: an `sg_lpg` of "510" becomes "0510", matching the
    // layout of `sg`.
    if (lpg_flag == 'Y') {
        out[0] = '0';
        std::memcpy(out + 1, sg_lpg, 3);
    } else {
        std::memcpy(out, sg, 4);
    }
}

// '_', meter number, the kind and the date and time fields shared by both data records.
void ticket_record_head(char* rec, char kind) {
    // The offsets are fixed and each field ends in a comma; the last one is at byte 46, so the
    // caller continues at byte 47. No NUL is written. The older total goes in before the current
    // one.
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
    // Only two characters of the delivery number are used, those at index 4 and 5.
    put(rec, 44, deliv_num_dip + 4, 2);
    rec[46] = ',';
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
    // Forces the non-label path, so that `tk_run_lines` uses Epson framing for the MTR400 lines
    // whatever the port type.
    tk_label = false;
    if (prn_emulation_option(tk_port) != 'Y') {
        // The record is built only after the printer has passed this check. The result of the
        // check after sending is not returned; it is left for the caller in `prn_status`.
        if (!prn_check_status(tk_port)) return;
        record();
        prn_send_text(tk_port);
        prn_check_status(tk_port);
        return;
    }
    if (!tk_mtr400_open()) return;
    // A failed line has already sent the reset, so the closing is skipped.
    if (!tk_run_lines(mtr400_lines, mtr400_count, false)) return;
    tk_mtr400_close();
}

// ---- pieces of lines ----

void send_total(const char* total) {
    // Eleven bytes hold the ten characters of the total and its NUL; the unit suffix is sent
    // separately.
    char t[11];
    ticket_total_text(total, t);
    tk_text(t);
    tk_text(ticket_unit_suffix());
}

void send_total_now(void) { send_total(qtotal_nv); }
void send_total_before(void) { send_total(qtotal_nv_old); }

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

void send_mtr400_company(void) {
    // FS 'W' 1 stays in force after the name. The layout line needs `LINE_FS_W0` to send FS 'W' 0
    // after its line feed, or the setting carries over to the following lines.
    tk_byte(FS);
    tk_byte('W');
    tk_byte(0x01);
    tk_field(co_name, 15);
}
void send_mtr400_date(void) {
    char d[9];
    ticket_date_dashes(d);
    tk_text(d);
}
