// The tickets' line engine: the ticket being printed, layouts as const tables of lines
// (caption, field, width), the openings and closings of each printer family, the text
// pieces the layouts share, and the entry points of the layouts (one file per kind).
#pragma once

#include <cstdint>

// The ticket being printed: its port (`port_number`), family and label copy number.
extern int tk_port;
extern bool tk_label;   // label-printer family; otherwise Epson framing
extern char tk_copy;    // '1'..'3' on the indexed delivery ticket

// Flags of a ticket line.
enum : std::uint8_t {
    LINE_INV = 0x01,        // a failed status check sends the invalid-ticket sequence first
    LINE_LARGE_OFF = 0x02,  // Epson: `eps_large_off` after the LF, before the status check
    LINE_NO_CHECK = 0x04,   // Epson: LF and the pacing wait, no status check
    LINE_FINAL = 0x08,      // Epson: LF; with acknowledgement a 50-tick wait and ESC '@'
    LINE_FS_W0 = 0x10,      // Epson: FS 'W' 0x00 after the LF (MTR400 layout)
    LINE_NORMAL = 0x20,     // Epson: `eps_normal` after the LF (MTR400 layout)
    LINE_UNDERLINE = 0x40,  // Epson: `eps_underline` before the text, `eps_normal` after it
};

// What a line prints after its caption: `width` characters of a text field (a NUL ends
// it early), or a piece that a function sends (a computed text, or one that depends on
// the family).
struct TicketField {
    const char* text;
    std::uint8_t width;
    void (*piece)(void);
};
constexpr TicketField NO_FIELD = {nullptr, 0, nullptr};
constexpr TicketField text_field(const char* text, std::uint8_t width) { return {text, width, nullptr}; }
constexpr TicketField piece(void (*send)(void)) { return {nullptr, 0, send}; }

// One line of a layout: caption, field and tail text, in that order. On a label printer a
// printed line is CR LF, the line pause, the position command and the text; on an
// Epson-family port the text and the line end with its pacing wait and status check.
struct TicketLine {
    bool (*printed)(void);   // nullptr: always
    const char* pos;         // label position command (nullptr: the line is not on labels)
    const char* pos_short;   // position when the layout's optional lines are left out (nullptr: pos)
    const char* caption;     // nullptr: none
    TicketField field;
    const char* tail;        // nullptr: none
    std::uint8_t wait;       // Epson pacing wait in slow ticks (0: not on Epson printers)
    std::uint8_t flags;
};

// Sends the lines in order; false when an Epson line failed (the ticket then has sent
// ESC '@', after the invalid-ticket sequence on LINE_INV lines). short_positions picks
// `pos_short` on labels.
bool tk_run_lines(const TicketLine* lines, int count, bool short_positions);
template <int N>
bool tk_run(const TicketLine (&lines)[N], bool short_positions = false) {
    return tk_run_lines(lines, N, short_positions);
}

// ---- openings and closings ----
// Starts a ticket on `port_number`: sets tk_port / tk_label and `prn_status` 0.
void tk_begin(void);
// Text pieces to the ticket's port.
void tk_text(const char* text);
void tk_field(const char* field, int n);
void tk_byte(std::uint8_t byte);
// Epson opening: ESC '@', ticket open, paper sensor, status check; false after a failure
// (ESC '@' sent). large_first sends `eps_large_on` before the status check.
bool tk_epson_open(bool large_first = false);
// Epson line end: LF, pacing wait, status request, 50-tick wait, evaluation.
bool tk_epson_end(std::uint16_t wait);
// A failed Epson line: optionally the invalid-ticket sequence, then ESC '@'.
void tk_epson_fail(bool invalid);
// Closing of the Epson layouts after their last line: ticket close, form feed, ESC 'q',
// with acknowledgement a 50-tick wait and ESC '@' (feed_lines: `prn_feed_lines` after
// the ticket close).
void tk_epson_close(bool feed_lines);
// The port's space lines; a failure sends ESC '@'. False after a failure.
bool tk_epson_feed(void);
// Opening of an indexed layout: label header lines (null-terminated), or the Epson opening
// with the large print on (large_first: before the status check, else after it).
bool tk_indexed_open(const char* const* label_header, bool large_first);
// Opening of a non-indexed layout: the label header lines and the title at its position
// (title_line_end: CR LF and the line pause after it), or the Epson opening and the title
// as a line of its own.
bool tk_plain_open(const char* const* label_header, void (*title)(void), bool title_line_end);
// Label closings after the last line: an indexed layout ends with "INDEX", "END" and the
// label status; a non-indexed one with "END", the label status and, when it is ready,
// "! 0 0 0 0", "INDEX", "END" and the clear sequence.
void tk_label_close_indexed(void);
void tk_label_close_plain(void);
// A label command line started with CR LF and the line pause (no trailing line end).
void tk_label_line(const char* text);
// The compartment level block of a logged delivery: "NOINDEX" (optional), "END" and the
// small label header, each after CR LF and the line pause.
void tk_label_log_block(bool noindex);

// MTR400 layout on a ZERAZ-ID port: ESC '@', ESC 'h' 0x00, paper sensor, status check
// (false after a failure, ESC '@' sent); and its closing ESC 'h' 0x01, FF, ESC 'q', with
// acknowledgement a 50-tick wait and ESC '@'.
bool tk_mtr400_open(void);
void tk_mtr400_close(void);
// A ZERAZ-ID ticket: the data record (built in `prn_buffer` by `record`) between two status
// checks, or with the port's MTR400 emulation the given MTR400 lines.
void tk_zeraz_ticket(void (*record)(void), const TicketLine* mtr400_lines, int mtr400_count);

// ---- text pieces (each writes a NUL-terminated text) ----
void ticket_date_text(char out[11]);        // DD/MM/20YY in `date_format` order
void ticket_date_dashes(char out[9]);       // DD-MM-YY in `date_format` order
void ticket_date_digits(char out[9]);       // DDMM20YY in `date_format` order
void ticket_time_text(char out[6]);         // HH:MM
void ticket_time_digits(char out[5]);       // HHMM
void ticket_total_text(const char* total, char out[11]);     // 8 digits '.' tenths
void ticket_density_text(char out[11]);
void ticket_product_name(char out[9]);                       // right-aligned name
const char* ticket_unit_suffix(void);
const char* ticket_density_caption(void);
const char* ticket_correction_text(void);
const char* ticket_no_correction_text(void);
const char* ticket_gross_caption(int width);      // 20 or 21 characters
const char* ticket_corrected_caption(int width);
bool ticket_product_table_empty(void);
// The product lines are printed: no LPG and a product table with names.
bool ticket_products_listed(void);
// The corrected volume is the primary one (`mode_aust_av` '0').
bool ticket_corrected_primary(void);

// Fields of the ZERAZ-ID data records.
char ticket_volume_code(void);               // resolution, +3 in litres, +0x10 gross primary
void ticket_record_density(char* out);       // 4 characters
void ticket_record_head(char* rec, char kind);  // bytes 0..46: meter, kind, date, time, totals

// ---- pieces of lines (each sends to the ticket's port) ----
void send_total(const char* total);          // total text and unit suffix
void send_total_now(void);                   // of `qtotal_nv`
void send_total_before(void);                // of `qtotal_nv_old`
void send_date(void);
void send_time(void);
void send_density(void);                     // density caption and text
void send_mtr400_company(void);              // FS 'W' 1 and the company name (MTR400)
void send_mtr400_date(void);                 // DD-MM-YY

// ---- layouts: each prints on `port_number` and leaves a failure in `prn_status` ----
// Delivery tickets (communication_ticket_delivery.cpp): indexed, for copy '1'..'3'; the
// two special formats for pre-printed dockets (Epson family); non-indexed ("APPROVED
// METER DATA"); ZERAZ-ID (the MTR400 ticket with emulation 'Y', else the data record).
void ticket_delivery_indexed(char copy);
void ticket_special_1(void);
void ticket_special_2(void);
void ticket_delivery_plain(void);
void ticket_zeraz(void);
// Meter data tickets (communication_ticket_meterdata.cpp): indexed, non-indexed, ZERAZ-ID.
void mt_ticket_indexed(void);
void mt_ticket_plain(void);
void mt_ticket_zeraz(void);
