// Line framing shared by the meter tickets: the ticket being printed, its lines as const
// table rows, and the openings and line ends of each printer family.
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
};

// One line of a layout. On a label printer a printed line is CR LF, the line pause, the
// position command and the text; on an Epson-family port the text and the line end.
struct TicketLine {
    bool (*printed)(void);   // nullptr: always
    const char* pos;         // label position command (nullptr: the line is not on labels)
    const char* pos_short;   // position when the correction lines are left out (nullptr: pos)
    void (*text)(void);
    std::uint8_t wait;       // Epson pacing wait in slow ticks (0: not on Epson printers)
    std::uint8_t flags;
};

// Sends the lines in order; false when an Epson line failed (the ticket then has sent
// ESC '@', after the invalid-ticket sequence on LINE_INV lines). short_positions picks
// `pos_short` on labels.
bool tk_run_lines(const TicketLine* lines, int count, bool short_positions);

// Starts a ticket on `port_number`: sets tk_port / tk_label and `prn_status` 0.
void tk_begin(void);
// Text pieces to the ticket's port.
void tk_text(const char* text);
void tk_field(const char* field, int n);
void tk_byte(std::uint8_t byte);
// Epson opening: ESC '@', ticket open, paper sensor, status check; false after a failure
// (ESC '@' sent).
bool tk_epson_open(void);
// Epson line end: LF, pacing wait, status request, 50-tick wait, evaluation.
bool tk_epson_end(std::uint16_t wait);
// A failed Epson line: optionally the invalid-ticket sequence, then ESC '@'.
void tk_epson_fail(bool invalid);
// Closing of the Epson layouts after their last line: ticket close, form feed, ESC 'q',
// with acknowledgement a 50-tick wait and ESC '@' (feed_lines: `prn_feed_lines` after
// the ticket close).
void tk_epson_close(bool feed_lines);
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

// Fields of the ZERAZ-ID data records.
char ticket_volume_code(void);               // resolution, +3 in litres, +0x10 gross primary
void ticket_record_density(char* out);       // 4 characters
void ticket_record_head(char* rec, char kind);  // bytes 0..46: meter, kind, date, time, totals

// A ZERAZ-ID ticket: the data record (built in `prn_buffer` by `record`) between two status
// checks, or with the port's MTR400 emulation the given MTR400 lines.
void tk_zeraz_ticket(void (*record)(void), const TicketLine* mtr400_lines, int mtr400_count);
// Text pieces both meter tickets send: a total with its unit suffix, the date, the time,
// the density with its caption.
void send_total(const char* total);
void send_date(void);
void send_time(void);
void send_density(void);
// Line pieces both meter tickets print: the company name, the date and time lines, and the
// MTR400 emulation's company (large), date and meter-number lines.
void ix_company(void);
void ix_date(void);
void ix_time(void);
void mx_company(void);
void mx_date(void);
void mx_meter(void);
