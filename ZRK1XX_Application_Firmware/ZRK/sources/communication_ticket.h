// The tickets' line engine: the ticket being printed, layouts as const tables of lines
// (caption, field, width), the openings and closings of each printer family, the text
// pieces the layouts share, and the entry points of the layouts (one file per kind).
#pragma once

#include <cstdint>

#include "main.h"

// The ticket being printed: its port (`port_number`), family and label copy number.
extern int tk_port;
extern bool tk_label;   // label-printer family; otherwise Epson framing
extern char tk_copy;    // '1'..'3' on the indexed delivery ticket
// Line framings besides the meter's label and Epson lines:
extern bool tk_cr;      // ZERAZ-ID report: the text and CR, no status check
extern bool tk_dip;     // dipping printouts: each line is built whole in `prn_buffer_dip`
// Dipping printouts: called with each line built, before it is sent (the docket keeps its
// copy of the lines).
extern void (*tk_dip_line_hook)(void);

// Flags of a ticket line.
enum : std::uint8_t {
    LINE_INV = 0x01,        // a failed status check sends the invalid-ticket sequence first
    LINE_LARGE_OFF = 0x02,  // Epson: `eps_large_off` after the LF, before the status check
    LINE_NO_CHECK = 0x04,   // Epson: LF and the pacing wait, no status check
    LINE_FINAL = 0x08,      // Epson: LF; with acknowledgement a 50-tick wait and ESC '@'
    LINE_FS_W0 = 0x10,      // Epson: FS 'W' 0x00 after the LF (MTR400 layout)
    LINE_NORMAL = 0x20,     // Epson: `eps_normal` after the LF (MTR400 layout)
    LINE_UNDERLINE = 0x40,  // Epson: `eps_underline` before the text, `eps_normal` after it
    LINE_LARGE = 0x80,      // dipping labels: a small label of large text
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
// Starts a ticket on `port_number`: sets tk_port / tk_label, meter framing and `prn_status` 0.
void tk_begin(void);
// Text pieces: to the ticket's port, or on dipping printouts appended to the line being
// built (never past the line's limit; a NUL in a field ends it early).
void tk_text(const char* text);
void tk_field(const char* field, int n);
void tk_byte(std::uint8_t byte);
// Dipping printouts: n characters of text written into the line being built from column
// `column` on, over what is there (the line is padded with spaces up to the column).
void tk_at(int column, const char* text, int n);
// Width of a line of the dipping printouts.
constexpr int TK_DIP_LINE_MAX = 40;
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

// Dipping printouts on COM1 (`port_number` 1): tk_begin with the dipping framing and the
// opening of the family (Epson: reset, ticket open, paper sensor, 200-tick status check;
// label: initialisation, handshake, up to ten 200-tick status passes, clear) followed by
// the header lines of the first label; false after a failure (the label printer is
// restored, `prn_status` holds the failure). Ports of type '6' and above print nothing.
bool tk_dip_open(const char* const* label_header);
// A stand-alone dipping line: built by `build`, framed and sent; false after a failure.
bool tk_dip_line(void (*build)(void), std::uint8_t flags = 0);
// The label status after a dipping printout: ready gives `lbl_clear`, otherwise the
// restore lines with the given COMM line; Epson: nothing.
void tk_dip_label_status(const char* comm_line);
// The COMM line of the history, transactions and calibration restores.
const char* tk_dip_restore_comm(void);
// The status after a dipping printout on LCD line 1 ("no paper      " or "comm err      ")
// for 200 dipping ticks; nothing when it printed.
void tk_dip_show_status(void);

// A number in exactly `width` characters: with sign a '+' or '-' first, the digits
// zero-padded, `precision` decimals. A value that does not fit fills the field with '*'
// (false), so that no number ever runs past its field.
bool tk_number(char* out, int width, double v, int precision, bool sign);
// "HH:MM:SS DD/MM/YY" (17 characters) of a stored HHMMSS + six date digits, and of now.
void tk_stamp_text(const char* stamp, char out[18]);
void tk_now_text(char out[18]);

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

// ---- dipping printouts on COM1: each returns the print status 0..3 (0: printed, or
// nothing to print on a port of type '6' and above) and shows a failure on line 1 ----
// The delivery docket of `compart_num` (communication_ticket_docket.cpp). It stores the
// end time (unless a duplicate), keeps each printed line in `docket_lines` and builds the
// transaction record in `transactions_history_temp`.
constexpr int DOCKET_LINES = 50;
constexpr int DOCKET_LINE_WIDTH = 35;
extern char docket_lines[DOCKET_LINES][DOCKET_LINE_WIDTH];
extern std::uint8_t docket_line_count;
std::uint8_t dip_docket_print(void);
// The name ("???" when unknown) and state word ("" when none) of an event record; true
// when the event carries a value (bytes 15..19). The history report and the data link's
// history lines both name events with it.
bool dip_event_words(const std::uint8_t* record, const char** name, const char** word);
// The history and transactions reports' common steps: a key stops a report, and so does
// the setup menu opening while a report started outside a menu (`started_in`, the opermode
// at its start) prints; the progress on line 4; the trailer (END or TERMINATED, with line 4
// "TERMINATED" when stopped; false after a failure); the closing and label status.
bool dip_report_stopped(eOperMode_t started_in);
void dip_report_progress(int current, int total);
bool dip_report_trailer(bool stopped);
void dip_report_close(void);
// The history report of the event table (communication_ticket_history.cpp).
std::uint8_t dip_history_print(void);
// The transactions report of the last `number_transactions` records and their total
// (communication_ticket_transactions.cpp).
std::uint8_t dip_transactions_print(void);
// The calibration report of `compart_shown` (communication_ticket_calibration.cpp).
std::uint8_t dip_calibration_report(void);
