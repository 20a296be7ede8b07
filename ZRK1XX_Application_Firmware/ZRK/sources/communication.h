// Serial communications and printing: COM1/COM2 set-up, the remote protocol, the printer
// driver and the meter-register print job (the tickets' line engine and layouts are in
// communication_ticket.h).
#pragma once

#include <cstdint>

// ---- non-volatile settings and state ----
extern char printer1_type;
extern char printer2_type;
extern char baud1;
extern char baud2;
extern char com1_ack;
extern char com2_ack;
extern char emulation_com1;
extern char emulation_com2;
extern char index_com1;
extern char index_com2;
extern char multi_copy_com1;
extern char multi_copy_com2;
extern char special_docket_com1;
extern char special_docket_com2;
extern char data_block_com1;
extern char data_block_com2;
extern char lines_num_com1[3];
extern char lines_num_com2[3];
extern char neg_ack_flag_com1;
extern char neg_ack_flag_com2;
extern char duplicate_flag;
extern char co_name[16];
extern char meter_num[5];
extern char fleet_ref_timout[5];
extern char prn_type_temp;
extern char baud1_temp;
extern char baud2_temp;
extern char comm_error;
extern char port_number;
extern char fleet_ref_port_number;
extern char data_prepared;
extern char ascii_buff_ptr;
extern char checksum_tx[2];
extern char packet_begin1;
extern char packet_begin2;
extern char com_ports_ack;

// The remote fleet-reference command holds both valves open while this is 1.
extern std::uint8_t fleet_ref_on;

// ---- port set-up ----
// Writes the baud divisor of COM1 / COM2 from `baud1` / `baud2`.
void com1_set_baud(void);
void com2_set_baud(void);
// Both ports set up again after a settings change: a baud code outside '1'..'7' becomes '1'
// (codes 0x40 / 0x41 in `data_err`), the divisors are written, the editing copies follow.
void com_ports_setup(void);

// The setup report job (the setup menu's print page): "print report  " on line 1, the
// report on COM1 and then, when it printed, on COM2 (printer ports only, XOFF/XON to a
// ZERAZ-ID port on the other side), a failure shown as "  port N      " and its status
// text, then the false-start count update. Refused while another job prints.
void setup_report_job(void);
// The setup report in its ZERAZ-ID form on a ZERAZ-ID port (the PC's query): the same
// lines ending with CR between two status checks. Nothing while another job prints.
void setup_report_zeraz(int port);

// ---- printer driver: state ----
constexpr int PRN_BUFFER_SIZE = 128;
constexpr int PRN_TEXT_MAX = 114;            // text uses bytes 0..113, the rest is the reply area
constexpr std::uint8_t PRN_NO_REPLY = 0xBC;  // `prn_reply` when nothing was received

// Working text buffer of the meter-register printing. Bytes 114..119 hold the status reply
// of COM1, 120 its last received byte, 121..126 the status reply of COM2, 127 its last
// byte; during the label printer's "OK" handshake 124/125 hold the 'O' and 'K' of COM1 and
// 126/127 those of COM2.
extern char prn_buffer[PRN_BUFFER_SIZE];
extern char prn_buffer_dip[PRN_BUFFER_SIZE];   // the same layout for the dipping printouts
extern std::uint8_t prn_reply[2];              // last byte received per port (0xBC: none)
extern std::uint8_t prn_reply_flag[2];         // 1: a byte was stored in `prn_reply`
extern std::uint8_t prn_status;                // 0 ready, 1 no paper, 2 printer error, 3 no answer
extern std::uint8_t lbl_link;                  // label handshake: the port number, 0 failed
// Print job flags.
extern std::uint8_t print_mt_request;     // the next job prints the meter data ticket
extern std::uint8_t print_auto_request;   // an automatic delivery print is wanted
extern std::uint8_t print_auto_job;       // the running job was started automatically
extern std::uint8_t print_attempts;       // failed automatic attempts, 0..5
extern std::uint8_t print_retry_request;  // an automatic job failed and asks to be run again
extern std::uint8_t print_in_progress;    // a job is past its printer check

// Names of the printer type codes '1'..'9' as the setup menu shows them (8 characters).
extern const char prn_type_names[9][9];
const char* prn_type_name(char code);

// ---- printer driver: families, bytes, lines, status ----
// Every operation takes the port 1 (COM1) or 2 (COM2); any other port sends nothing.
// Printer type of a port ('1'..'9'; 0 for another port number).
char prn_port_type(int port);
// The families of the printer types: Epson commands ('1', '2'), label printers ('3'..'5').
bool prn_epson_type(char type);
bool prn_label_type(char type);
// A ZERAZ-ID port that takes data records (its MTR400 emulation is off).
bool prn_zeraz_data_port(int port);
// The port's indexation and MTR400 emulation options.
char prn_index_option(int port);
char prn_emulation_option(int port);
// Acknowledgement is on: `com_ports_ack` and the port's own flag are both 'Y'.
bool prn_ack_on(int port);
// One byte: paced for label printers, after the transmitter-ready bit.
void prn_put_byte(int port, std::uint8_t byte);
// The NUL-terminated text at the start of `prn_buffer` / `prn_buffer_dip`.
void prn_send_text(int port);
void prn_send_text_dip(int port);
// Copies text (at most PRN_TEXT_MAX - 1 bytes, up to its NUL) into `prn_buffer` and sends it.
void prn_send_string(int port, const char* text);
// Sends n bytes of a text field, stopping early at a NUL.
void prn_send_field(int port, const char* field, int n);
void prn_crlf_pause(int port);

// Epson-command operations (each sends only what the port's type calls for).
void eps_ticket_open(int port);
void eps_ticket_close(int port);
void eps_large_on(int port);
void eps_large_off(int port);
void eps_form_feed(int port);
void eps_double_width(int port);
void eps_normal(int port);
void eps_underline(int port);
void eps_paper_sensor(int port);
void eps_invalid_ticket(int port);
void eps_reset(int port);  // ESC '@'

// Status request, reply wait (slow ticks) and evaluation into `prn_status`.
void prn_status_request(int port);
void prn_wait_reply(std::uint16_t limit, int port);
void prn_eval_status(int port);
// Request, 50-tick wait and evaluation in one; true when the printer is ready.
bool prn_check_status(int port);
// The port's `lines_num` space lines, each acknowledged; stops at the first failure.
void prn_feed_lines(int port);
// Status text of LCD line 1 for a failed status (1..3), 14 characters.
const char* prn_status_text(std::uint8_t status);
// A pause of the pause timer started at start_count, serving the tick services.
void prn_pause(std::uint32_t start_count);

// Label-printer operations.
void lbl_command(int port, const char* text);  // text + CR LF + the line pause
void lbl_init(int port);
std::uint8_t lbl_wait_ok(int port);
std::uint8_t lbl_wait_ok_dip(int port);
void lbl_clear(int port);
void lbl_query(int port);
void lbl_restore(int port);
// `lbl_query`, reply wait and evaluation, up to ten passes while the printer fails; true
// when it is ready.
bool lbl_query_ready(int port);
// Label ticket opening with its header lines (null-terminated list); false when the
// printer failed (then `prn_status` holds the failure and the printer was restored).
bool lbl_ticket_open(int port, const char* const* header);
// Label status after a ticket: ready gives `lbl_clear`, a failure `lbl_restore`.
bool lbl_ticket_status(int port);

// The check of one port before a print job, by its family (Epson: reset, paper sensor and
// status; label: initialisation, handshake and status passes; ZERAZ-ID: status). Returns
// `prn_status`.
std::uint8_t prn_check_port(int port);

// ---- printer checks and the print job ----
// Pre-job check of both ports: sets `comm_error` (1 when a printer failed its check),
// shows "  port N      " and the status text of each failed port on line 1 for one
// second each, and counts a failed automatic attempt.
void prn_check_printers(void);

// The meter-register print job: the delivery ticket, or the meter data ticket when
// `print_mt_request` is set, on COM1 and then COM2. Runs in the calling task and returns
// when the job is over. In order it:
//  - prints only in opermode 'S', or in 'D' while `reverse_pulses` is not 0 (the job sets
//    it to 12 while it prints and to 0 at its end); in 'D' with 0 it drops the print
//    requests; in any other mode it does nothing; a faulty pulser is acknowledged
//    (`pulser_fault_acknowledge`) and nothing prints;
//  - consumes `print_retry_request`, `print_auto_request` (which sets `print_auto_job`)
//    and `print_mt_request`;
//  - shows "print delivery" or "print m/t     " on line 1 for 7 slow ticks;
//  - runs `prn_check_printers` once; a failed check ends the job with nothing printed
//    and nothing counted;
//  - delivery ticket: waits `printout_delay` seconds when `pulseout_speed` is '3' and no
//    product return runs (the blowdown itself is started by the caller), then increments
//    `deliv_num_dip` once unless `duplicate_flag` is 'Y';
//  - prints COM1, then (only when COM1 succeeded, after one second) COM2, skipping ports
//    of type '7', '8' and '9', with XOFF/XON around each ticket to ZERAZ-ID data ports;
//  - success of a delivery ticket: calls `meter_end_of_delivery()` (the end-of-delivery
//    bookkeeping: delivery reset, `duplicate_flag` 'N', ...), then ACK ACK to the ZERAZ-ID
//    data ports; success of a meter data ticket: `deliv_num_dip` "000000", `pwr_int`
//    "000", `false_start_num` "00" (one more when a false start was latched meanwhile);
//    either success clears `print_attempts` and `print_auto_job`;
//  - failure of a delivery ticket: `duplicate_flag` 'Y' (the reprint is a duplicate of
//    the same number); of an automatic job (here or in the check): `print_attempts` + 1
//    and `print_retry_request` 1, at the fifth attempt all three cleared (given up);
//  - any failure shows "  port N      " and then "no paper      ", "prnt err      " or
//    "comm err      " on line 1, one second each.
// Outcome: `print_error` (delivery.h) 0 when every port printed (also when the job was
// refused and printed nothing), else 1 no paper, 2 printer error, 3 communication error;
// `port_number` the failing port; `comm_error` 1 when the printer check failed.
// The delivery-end sequence therefore only sets `ticket_printing`, carries the false
// start to `false_start_mess`, starts the blowdown, sets `print_auto_request` when the
// automatic reset started it, calls `print_job()`, and afterwards clears
// `ticket_printing`, `disable_relays` and `reverse_pulses` and (while
// `print_retry_request` is set) restarts its automatic-reset timer to run it again. It
// shows no printer text, checks no printer and counts no delivery number of its own.
void print_job(void);
// One job at a time sends to the printers: a job or report claims them for as long as it
// prints. A claim while another job prints fails: the caller prints nothing (no byte of
// it can fall between a ticket's) and shows the refusal.
extern std::uint8_t print_active;
bool print_claim(void);
void print_release(void);
// The refusal of a meter job on line 1: "  port N      " and "comm err      ", one second
// each (`prn_status` 3).
void show_print_refusal(void);
// After a job: with `false_start_enable` 'Y' the ticket's false-start mark follows the
// latch, and a false start latched meanwhile adds one to `false_start_num`.
void false_start_count_update(void);
// A byte received on a printer port (1 or 2): reply latch, status assembler, handshake.
void prn_receive_byte(int port, std::uint8_t byte);
// The totals ticket on each port (RESET while the totals screen shows): a latched false
// start is carried to the ticket, `reverse_pulses` 12, then the meter data job.
void print_totals(void);

// Data records and PC-link frames: the transmit checksum of bytes 0..n into `checksum_tx`.
void ticket_record_checksum(const char* record, int n);
// Serial service of the meter scheduler (steps 8 to 11).
void serial_service(void);
