// The remote protocol of COM1 and COM2: frame buffers and their receive side, checksums,
// the query and set commands, the response builder and output scheduler, the pass-through
// to the printer, the fleet-reference record, the timed message, the calibration table
// dump, and the asking side that drives another meter register (the calibration rig).
#pragma once

#include <cstdint>

constexpr int REMOTE_FRAME_SIZE = 256;     // a port's frame buffer
constexpr int REMOTE_FRAME_USED = 51;      // what the remote protocol reads of it
constexpr int REMOTE_RESPONSE_SIZE = 64;
constexpr int PASSTHRU_SIZE = 512;
constexpr std::uint8_t REMOTE_ACK = 0x06;
constexpr std::uint8_t REMOTE_NAK = 0x15;
constexpr std::uint8_t REMOTE_CR = 0x0D;
// A frame that does not end with a carriage return ends when its line stays quiet this
// many kernel ticks (milliseconds).
constexpr std::uint32_t REMOTE_FRAME_GAP_MS = 100;

// ---- per port (index 0 = COM1, 1 = COM2) ----
extern std::uint8_t remote_frame[2][REMOTE_FRAME_SIZE];  // the last complete frame
extern std::uint8_t remote_frame_complete[2];            // remote protocol: a frame waits
extern std::uint8_t link_frame_complete[2];              // the same frame for the data link / asking side
extern std::uint16_t remote_rx_index[2];                 // bytes of the frame being received

// ---- shared ----
extern std::uint8_t remote_request;                   // request code being answered, 0 none
extern char ascii_buff[REMOTE_RESPONSE_SIZE];         // the response text, 0-terminated
extern std::uint8_t remote_tx_busy;                   // last non-blocking send found the UART busy
extern std::uint8_t passthru_buffer[PASSTHRU_SIZE];
extern std::uint16_t passthru_count;                  // bytes received so far
extern std::uint16_t passthru_expected;               // bytes announced by 'A' (0 = none)
extern std::uint8_t passthru_port;                    // the port they come from (0 = none)
extern std::uint8_t passthru_complete;
extern char fleet_ref_counter[3];                     // record counter "00".."99"
extern std::uint8_t fleet_ref_waiting;                // a record went out: counting the idle time
extern std::uint8_t fleet_ref_report_pending;         // a delivery ended: its record is due

// ---- receive side (called for every byte received on a port whose type speaks it) ----
// A frame ends at its carriage return, at the identify request's fifth byte, or (see
// remote_frames_poll) after a quiet line; then it is stored in the port's frame buffer
// and both frame-complete flags are set. A frame that ends while the buffer still holds one
// not yet taken waits in the port's queue (eight deep) until the buffer is free. While a pass-through is expected, the port's
// bytes go to the pass-through buffer instead.
void remote_frames_receive(int port, std::uint8_t byte);
// Ends a frame whose line has been quiet REMOTE_FRAME_GAP_MS; ends a pass-through that
// has not arrived within its time.
// Also moves the next waiting frame into a free buffer.
void remote_frames_poll(void);
// Drops the frames waiting for the port's buffer (answers that are no longer awaited).
void remote_frames_discard(int port);

// ---- checksums ----
// Receive side: unsigned sum of bytes 0..n, high byte first, 0 -> 0x01, 0x0D -> 0x0E,
// 0x5F -> 0x60.
void remote_checksum_rx(const std::uint8_t* frame, int n, std::uint8_t out[2]);
// True when bytes n+1 and n+2 hold the receive-side checksum of bytes 0..n.
bool remote_checksum_ok(const std::uint8_t* frame, int n);
// Transmit side: signed sum, 0 and 1 -> 0x02 (the same as `ticket_record_checksum`).
void remote_checksum_tx(const char* text, int n, char out[2]);

// ---- the meter's side ----
// One port's receive step: 0 when a query was taken (the other port then waits), else 1.
int remote_receive_step(int port);
// Response builder (scheduler steps 9 and 10) and output scheduler (step 11).
void remote_build_step9(void);
void remote_build_step10(void);
void remote_output(void);
// Timed message, pass-through time-out and fleet-reference bookkeeping of the loop.
void remote_housekeeping(void);
// The short answer "_A" code, its checksum and CR.
void remote_short_answer(int port, char code);
// The calibration table dump on a port.
void remote_cal_dump(int port);
// 1 when the first nine digits of the corrected delivery register are all '0'.
int volume_is_zero(void);
// Power-on state of the protocol (both ports idle, nothing pending).
void remote_runtime_init(void);

// ---- the asking side: requests to a meter register on `meter_link_port` ----
extern char meter_link_port;            // '1' COM1, '2' COM2, '0' none
extern char meter_link_valve;           // 0, '0', '1' or '2': the valve request to keep sending
extern std::uint8_t meter_link_answered;
// The request last built (20 bytes, 0-terminated).
extern std::uint8_t meter_link_request[20];
void meter_link_send_preset(const char five[5]);
void meter_link_send_reset(void);
void meter_link_send_printer_check(void);
void meter_link_send_valve(void);
void meter_link_send_s9(const char four[4], const char two[2]);
void meter_link_send_identify(void);
// The check of a rig's answer: the unsigned sum of bytes 0..7, high byte first; a high
// byte 0 or 1 -> 0x02, a low byte 0 -> 0x01, 0x0D -> 0x0E and 0x5F -> 0x60 in both.
void rig_answer_check(const std::uint8_t* answer, std::uint8_t out[2]);
// True when the port's frame buffer holds an answer whose bytes 8 and 9 carry the
// check of bytes 0..7.
bool meter_link_answer_valid(int port);
// The valve sender of the calibration loop: takes a waiting answer (sets
// `meter_link_answered` when it checks and the rig's state, byte 7, is 'M' or 'T'), then
// sends the valve request while `meter_link_valve` is not 0.
void meter_link_valve_step(void);
// Waits up to `ticks` dipping ticks for an answer on `meter_link_port`; true when a
// valid one arrived (the answer stays in the port's frame buffer).
bool meter_link_await_answer(std::uint16_t ticks);
