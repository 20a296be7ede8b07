// The meter's side of the remote protocol: frame receive side, checksums, the receive
// step with its query and set tables, the response builder, the output scheduler, the
// pass-through to the printer, the fleet-reference record and the timed message.
#include "communication_remote.h"

#include <cstdio>
#include <cstring>

#include "comms_symb.h"
#include "board.h"
#include "communication.h"
#include "communication_dip_link.h"
#include "communication_rig.h"
#include "communication_transmit.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "rtos.h"
#include "tankscope.h"

// Answers a PC's queries and carries out its set commands over ports 1 and 2. Received bytes are
// assembled per port into frames and handed to the frame buffer or a queue behind it. The meter
// scheduler then calls the serial service in steps: 8 takes a frame, 9 and 10 build the response
// text, 11 sends it as far as the transmit queue has room. One request, one answer port and one
// response buffer serve both ports, and data_prepared tells the build steps whether a new query
// waits. Pass-through data and the fleet record share the same output.
std::uint8_t remote_frame[2][REMOTE_FRAME_SIZE];
// frame_load sets this flag and link_frame_complete together. Each protocol clears its own, and
// either one being clear makes the frame buffer free again.
std::uint8_t remote_frame_complete[2];
std::uint8_t link_frame_complete[2];
std::uint16_t remote_rx_index[2];
// Non-zero from the moment a query is taken until its response has gone out completely, which may
// take several rounds of the scheduler.
std::uint8_t remote_request;
char ascii_buff[REMOTE_RESPONSE_SIZE];
std::uint8_t remote_tx_busy;
std::uint8_t passthru_buffer[PASSTHRU_SIZE];
std::uint16_t passthru_count;
// Non-zero means the receive side diverts the bytes of passthru_port into passthru_buffer until
// this many have arrived.
std::uint16_t passthru_expected;
std::uint8_t passthru_port;
std::uint8_t passthru_complete;
char fleet_ref_counter[3] = "00";
std::uint8_t fleet_ref_waiting;
std::uint8_t fleet_ref_report_pending;

namespace {

// Request codes of the queries.
enum : std::uint8_t {
    RQ_NONE = 0,
    RQ_STATUS = 1,
    RQ_TIME_DATE = 2,
    RQ_DELIVERY = 3,
    RQ_RESET_KEY = 4,
    RQ_UP_RESET_KEYS = 5,
    RQ_SETUP_REPORT = 6,
    RQ_IDENTIFY = 7,
    RQ_METER_STATE = 8,
    RQ_PRINTER_CHECK = 9,
    RQ_PRODUCT = 17,
    RQ_COMPARTMENTS = 18,
    RQ_DELIVERY_NUMBER = 19,
    RQ_CAL_DUMP = 127,
};

constexpr std::uint8_t XON = 0x11;
constexpr std::uint8_t XOFF = 0x13;
constexpr std::uint32_t PASSTHRU_TIMEOUT_MS = 2000;  // 50 slow ticks

// Frame being received on each port (the frame buffer takes it whole when it ends).
std::uint8_t rx_assembly[2][REMOTE_FRAME_SIZE];
// The quiet-line check of the serial steps: the count of bytes last seen and since when
// it has stood still (the receive interrupt itself asks no clock).
std::uint16_t rx_seen_index[2];
// Start of the current stillness in kernel ticks, restarted whenever the byte count moves.
TickType_t rx_still_since[2];
// Complete frames that arrived while the port's frame buffer still held one not yet
// served: a PC may send its next request before the last is answered. Served in order.
constexpr int kQueuedFrames = 8;
struct QueuedFrame {
    std::uint16_t n;
    std::uint8_t bytes[REMOTE_FRAME_SIZE];
};
// A ring per port: rx_queue_first is the oldest frame, and the next free slot is first plus count,
// modulo the depth.
QueuedFrame rx_queue[2][kQueuedFrames];
int rx_queue_first[2];
int rx_queue_count[2];
TickType_t passthru_start;

// The port a response goes back to: the port its query came from (`port_number` is also
// the printing port of the tickets, which a print job changes meanwhile).
int answer_port;

// Timed message ('B').
TickType_t message_start;
std::uint32_t message_ms;

// Fleet reference: the delivery's start and end times, the idle count.
char fleet_start_time[5] = "0000";
char fleet_end_time[5] = "0000";
eOperMode_t fleet_prev_mode = OPERMODE_STANDBY;
TickType_t fleet_idle_start;

bool valid_port(int port) { return port == 1 || port == 2; }
char nak_flag(int port) { return port == 1 ? neg_ack_flag_com1 : neg_ack_flag_com2; }
// Needs two ASCII digits, checked by the caller: '4','7' gives 47.
int two_digits(const std::uint8_t* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

void send_byte(int port, std::uint8_t byte) { prn_put_byte(port, byte); }
// A refused frame is answered only if the port's option asks for it; otherwise the PC gets no
// answer and has to time out.
void nak_if_flagged(int port) {
    if (nak_flag(port) == 'Y') send_byte(port, REMOTE_NAK);
}

// A byte to a port if its transmit queue takes it; false (transmitter busy) otherwise.
bool send_nonblocking(int port, std::uint8_t byte) {
    if (!com_tx_offer(port, byte)) {
        remote_tx_busy = 1;
        return false;
    }
    remote_tx_busy = 0;
    return true;
}

std::uint8_t bcd(std::uint32_t off) { return reg8(__RTCBAR, off); }
void bcd_text(std::uint32_t off, char* out) {
    // The clock registers hold packed decimal, one digit per half byte: 0x59 becomes "59".
    std::uint8_t v = bcd(off);
    out[0] = static_cast<char>('0' + ((v >> 4) & 0x0F));
    out[1] = static_cast<char>('0' + (v & 0x0F));
}

// HHMMSS.
void time_digits(char* out) {
    bcd_text(RTC_HOURS, out);
    bcd_text(RTC_MINUTES, out + 2);
    bcd_text(RTC_SECONDS, out + 4);
}

// DDMMCCYY, or CCYYMMDD with date format '3'.
void date_digits(char* out) {
    if (date_format == '3') {
        bcd_text(RTC_CENTURY, out);
        bcd_text(RTC_YEAR, out + 2);
        bcd_text(RTC_MONTH, out + 4);
        bcd_text(RTC_DAY, out + 6);
    } else {
        bcd_text(RTC_DAY, out);
        bcd_text(RTC_MONTH, out + 2);
        bcd_text(RTC_CENTURY, out + 4);
        bcd_text(RTC_YEAR, out + 6);
    }
}

// The resolution code of the records: resolution, +3 in litres, +0x10 in mode 1.
char resolution_record_code(void) {
    // Works on the character code. Resolution '2' in litres becomes '5', and in mode 1 that
    // becomes 'E' (0x35 + 0x10 = 0x45).
    int c = resolution;
    if (units == 'L') c += 3;
    if (mode_aust_av == '1') c += 0x10;
    return static_cast<char>(c);
}

// A 9-digit register arranged by resolution: '1' "000" and digits 3..8, '2' '0', digits
// 1..7 and '0', '3' digits 0..6 and "00" (the preset mask and the fleet record's volumes).
void mask_by_resolution(char* digits9, char code) {
    // Worked on "123456789": the '2' group gives "023456780", the '3' group "123456700" and the
    // default "000456789". The lettered cases are the same resolutions with the litre and mode
    // offsets already added.
    switch (code) {
        case '2': case '5': case 'B': case 'E':
            digits9[0] = '0';
            digits9[8] = '0';
            break;
        case '3': case '6': case 'C': case 'F':
            digits9[7] = '0';
            digits9[8] = '0';
            break;
        default:
            std::memset(digits9, '0', 3);
            break;
    }
}

// ---- response text ----

int resp_len;
void resp_clear(void) {
    std::memset(ascii_buff, 0, sizeof ascii_buff);
    ascii_buff_ptr = 0;
    resp_len = 0;
}
void resp_char(char c) {
    // The last four places are kept for resp_finish, which adds two checksum bytes, CR and the
    // terminator without a check of its own. Text beyond the limit is dropped.
    if (resp_len < REMOTE_RESPONSE_SIZE - 4) ascii_buff[resp_len++] = c;
}
void resp_text(const char* t, int n) {
    for (int i = 0; i < n; ++i) resp_char(t[i]);
}
void resp_digit(int v) { resp_char(static_cast<char>('0' + (v % 10))); }
void resp_two(int v) {
    resp_digit(v / 10);
    resp_digit(v);
}
// The record's checksum over everything before it, CR and the terminator.
void resp_finish(void) {
    char sum[2];
    // The checksum routine takes the index of the last byte covered, not a length, hence the minus
    // one.
    remote_checksum_tx(ascii_buff, resp_len - 1, sum);
    ascii_buff[resp_len++] = sum[0];
    ascii_buff[resp_len++] = sum[1];
    ascii_buff[resp_len++] = static_cast<char>(REMOTE_CR);
    ascii_buff[resp_len] = 0;
}

// ---- set commands ----

enum SetAnswer : std::uint8_t { ANSWER_NONE, ANSWER_ACK, ANSWER_NAK, ANSWER_A0, ANSWER_A3 };

void lines_show(void) {
    for (std::uint8_t l = 1; l <= 5; ++l) lcd_show_line(l);
}

SetAnswer set_clock(int, const std::uint8_t* f) {
    if (front_clk != 'Y') return ANSWER_NONE;
    const std::uint8_t* t = f + 7;
    const std::uint8_t* d = f + 13;  // DDMMCCYY, or CCYYMMDD in date format '3'
    std::uint8_t fmt = f[21];
    if (!all_digits(t, 6) || !all_digits(d, 8) || fmt < '1' || fmt > '3') return ANSWER_NAK;
    // Formats '1' and '2' both arrive as DDMMCCYY; only '3' arrives year first. "31122024" gives
    // 31, 12 and 24, and "20241231" in format '3' gives the same three.
    const std::uint8_t* dd = fmt == '3' ? d + 6 : d;
    const std::uint8_t* mm = fmt == '3' ? d + 4 : d + 2;
    const std::uint8_t* yy = fmt == '3' ? d + 2 : d + 6;  // the clock keeps its own century
    int day = two_digits(dd), month = two_digits(mm);
    // Checks ranges only: day 31 passes for any month here.
    if (two_digits(t) > 23 || two_digits(t + 2) > 59 || two_digits(t + 4) > 59 || day < 1 || day > 31 || month < 1 ||
        month > 12) {
        return ANSWER_NAK;
    }
    // Set before the date text is handed over, because that text is written in the order of the
    // new format.
    date_format = static_cast<char>(fmt);
    // Through the clock pages' own setting: the time text, then the date text in the new
    // date format's order.
    char text[9] = "00:00.00";
    std::memcpy(text, t, 2);
    std::memcpy(text + 3, t + 2, 2);
    std::memcpy(text + 6, t + 4, 2);
    clock_set_time(text);
    // The three parts in text order: day, month, year by default, "12/31/24" for format '2' and
    // "24/12/31" for format '3'.
    const std::uint8_t* order[3] = {dd, mm, yy};
    if (fmt == '2') {
        order[0] = mm;
        order[1] = dd;
    } else if (fmt == '3') {
        order[0] = yy;
        order[2] = dd;
    }
    std::memcpy(text, "00/00/00", 9);
    for (int k = 0; k < 3; ++k) std::memcpy(text + 3 * k, order[k], 2);
    clock_set_date(text);
    mtr_emulation_check();
    return ANSWER_ACK;
}

SetAnswer set_lpg_density(int, const std::uint8_t* f) {
    if (front_sg_lpg != 'Y') return ANSWER_NONE;
    const std::uint8_t* d = f + 7;
    // Accepts "000", "600" and "500" to "599"; any other density is refused with the stored one
    // unchanged.
    bool ok = std::memcmp(d, "000", 3) == 0 || std::memcmp(d, "600", 3) == 0 ||
              (d[0] == '5' && is_digit(d[1]) && is_digit(d[2]));
    if (!ok) return ANSWER_NAK;
    lpg_density_set(reinterpret_cast<const char*>(d));
    mtr_emulation_check();
    return ANSWER_ACK;
}

SetAnswer set_preset(int, const std::uint8_t* f) {
    if (front_bat != 'Y') return ANSWER_NONE;
    // Only nine digits are a preset; anything else is refused, never stored.
    if (!all_digits(f + 7, 9)) return ANSWER_NAK;
    std::memcpy(preset, f + 7, 9);
    preset[9] = 0;
    // Masked before the registers are loaded, so that batch counter and preset agree on the digits
    // the resolution can show.
    mask_by_resolution(preset, resolution);
    registers_preset_load();
    std::memcpy(batchram_nv, batchram, 10);
    batch_sign_nv = ' ';
    batch_sign = ' ';
    // Judged after the mask: with resolution '1', "100000000" has become all zeros and counts as
    // no preset.
    preset_active = std::memcmp(preset, "000000000", 9) == 0 ? 0 : 1;
    // The nine digits count tenths, so "000000123" is 12.3 units.
    preset_units = static_cast<float>(digits_to_int(preset, 9)) * 0.1f;
    return ANSWER_ACK;
}

SetAnswer set_fleet_ref(int port, const std::uint8_t* f) {
    if (!all_digits(f + 7, 4) || prod_return != 'N') return ANSWER_NAK;
    fleet_ref_on = 1;
    std::memcpy(fleet_ref_timout, f + 7, 4);
    fleet_ref_timout[4] = 0;
    // Stored as the number 1 or 2, not as a digit character; fleet_service uses it directly as a
    // port.
    fleet_ref_port_number = static_cast<char>(port);
    std::memcpy(fleet_ref_counter, "00", 3);
    // The idle count stays off until a record has been sent successfully, which sets this flag.
    fleet_ref_waiting = 0;
    fleet_ref_report_pending = 0;
    fleet_idle_start = xTaskGetTickCount();
    return ANSWER_ACK;
}

SetAnswer set_index_form(int, const std::uint8_t* f) {
    if ((f[7] != 'Y' && f[7] != 'N') || (f[8] != '1' && f[8] != '2')) return ANSWER_NONE;
    (f[8] == '1' ? index_com1 : index_com2) = static_cast<char>(f[7]);
    return ANSWER_ACK;
}

SetAnswer set_copies(int, const std::uint8_t* f) {
    if (f[7] < '1' || f[7] > '3' || (f[8] != '1' && f[8] != '2')) return ANSWER_NONE;
    (f[8] == '1' ? multi_copy_com1 : multi_copy_com2) = static_cast<char>(f[7]);
    return ANSWER_ACK;
}

SetAnswer set_valve_on(int, const std::uint8_t*) {
    remote_solenoid_flag = 'Y';
    solenoid_operate = 'Y';
    return ANSWER_ACK;
}

SetAnswer set_valve(int, const std::uint8_t* f) {
    // Cleared on each valve request, so only an accepted open sets it again. The answer is ACK
    // even when the valve command '7' has not enabled remote control.
    solenoid_active_fleet_ref = 0;
    if (remote_solenoid_flag != 'Y') return ANSWER_ACK;
    if (f[7] == '1' && solenoid_operate == 'Y') {
        solenoid_active_fleet_ref = 1;
        // Outside standby an open request only marks the solenoid active; a delivery is started
        // from standby alone.
        if (opermode == OPERMODE_STANDBY) start_delivery_remote();
    } else {
        remote_valve_close();
    }
    return ANSWER_ACK;
}

SetAnswer set_count_direction(int, const std::uint8_t* f) {
    // Refused without an answer unless the volume is zero, so the direction cannot change within a
    // counted delivery.
    if (mode_aust_av != '0' || prod_return == 'Y' || disable_relays != 0 || !volume_is_zero()) return ANSWER_NONE;
    if (f[7] == '0') reverse_count_mode = 0;
    if (f[7] == '1') reverse_count_mode = 1;
    return ANSWER_ACK;
}

SetAnswer set_passthru(int port, const std::uint8_t* f) {
    // Text that is not three digits is turned into a size one above the limit, so a single
    // comparison rejects bad digits and excessive lengths alike. "123" is 1 * 100 + 23.
    int n = all_digits(f + 7, 3) ? (f[7] - '0') * 100 + two_digits(f + 8) : PASSTHRU_SIZE + 1;
    if (!remote_checksum_ok(f, 9) || n > PASSTHRU_SIZE) {
        passthru_expected = 0;
        passthru_port = 0;
        passthru_count = 0;
        passthru_complete = 0;
        return ANSWER_A3;
    }
    // Armed before "_A0" goes out: the data may follow it at once.
    std::memset(passthru_buffer, 0, sizeof passthru_buffer);
    passthru_count = 0;
    passthru_expected = static_cast<std::uint16_t>(n);
    passthru_port = static_cast<std::uint8_t>(port);
    // A length of zero is complete at once, since no byte will come to complete it; remote_output
    // then sends nothing and confirms.
    passthru_complete = n == 0 ? 1 : 0;
    passthru_start = xTaskGetTickCount();
    return ANSWER_A0;
}

void put_at(std::uint8_t line, int column, const std::uint8_t* text, int n) {
    // Copies without a bounds check or terminator: column plus n has to fit the line, as it does
    // for the fixed positions used below.
    std::memcpy(lcd_line_buffer(line) + column, text, static_cast<std::size_t>(n));
}

SetAnswer set_timed_message(int, const std::uint8_t* f) {
    // The two seconds digits are checked before anything is drawn, so a refused message leaves the
    // display alone.
    if (opermode != OPERMODE_STANDBY || !volume_is_zero() || !all_digits(f + 38, 2)) return ANSWER_NONE;
    lcd_cursor_off();
    put_at(1, 0, f + 8, LCD_LINE1_CHARS);
    lcd_put_text(2, "Compartment #C:         ");
    lcd_line_buffer(2)[13] = static_cast<char>(f[7]);
    put_at(2, 15, f + 22, 8);
    lcd_put_text(3, "Product indic.:         ");
    put_at(3, 15, f + 30, 8);
    lcd_put_text(4, "ZRK selected  :-------- ");
    if (product_confirmed == 1 && product_chosen < 12) put_at(4, 15, &K01K12_table[product_chosen][14], 8);
    lcd_put_text(5, "                OK      ");
    lines_show();
    message_start = xTaskGetTickCount();
    // Two digits of seconds become milliseconds: "05" gives 5000. remote_housekeeping compares
    // this with the elapsed ticks.
    message_ms = static_cast<std::uint32_t>(two_digits(f + 38)) * 1000u;
    opermode = OPERMODE_MESSAGE;
    return ANSWER_ACK;
}

SetAnswer set_product(int, const std::uint8_t* f) {
    if (product_table_empty() || lpg_flag != 'N' || product_change_allowed != 1 || product_prompt_pending != 1 ||
        ticket_printing != 0 || opermode != OPERMODE_STANDBY || !all_digits(f + 7, 2)) {
        return ANSWER_NONE;
    }
    int number = two_digits(f + 7);
    if (number < 1 || number > 12 || product_record_empty(number - 1)) return ANSWER_NONE;
    // The frame numbers products from 1 to 12, the tables from 0 to 11: "12" selects index 11.
    product_chosen = static_cast<std::uint8_t>(number - 1);
    product_number_stored = static_cast<char>(number - 1);
    opermode = OPERMODE_CONFIG;
    select_product();
    // Back to standby once the selection is done, because the receive step takes most set commands
    // only there or on the load screens.
    opermode = OPERMODE_STANDBY;
    product_confirmed = 1;
    temp_corr_active = 1;
    return ANSWER_ACK;
}

SetAnswer set_load_mode(int, const std::uint8_t* f) {
    // Load mode is entered and left only with a zero volume. '0' goes to standby directly, which
    // works from the load screens because the receive step accepts set commands there.
    if (!volume_is_zero()) return ANSWER_NONE;
    if (f[7] == '1') {
        load_product_enter();
    } else if (f[7] == '0') {
        lcd_cursor_off();
        lcd_blank_all();
        lines_show();
        opermode = OPERMODE_STANDBY;
    } else {
        return ANSWER_NAK;
    }
    return ANSWER_ACK;
}

struct SetCommand {
    char command;
    int last;  // index of the last byte the checksum covers (checksum at last+1, last+2)
    SetAnswer (*handler)(int port, const std::uint8_t* frame);
};

// The second column also fixes the frame length: the preset's digits fill bytes 7 to 15, so its
// checksum is read from bytes 16 and 17.
const SetCommand kSetCommands[] = {
    {'1', 21, set_clock},
    {'2', 9, set_lpg_density},
    {'3', 15, set_preset},
    {'4', 10, set_fleet_ref},
    {'5', 8, set_index_form},
    {'6', 8, set_copies},
    {'7', 6, set_valve_on},
    {'8', 7, set_valve},
    {'9', 7, set_count_direction},
    {'A', 9, set_passthru},  // checks its own checksum: a bad one is answered "_A3"
    {'B', 39, set_timed_message},
    {'C', 8, set_product},
    {'D', 7, set_load_mode},
};

// A rig takes the valve requests as its step deliveries, and the dipping unit's 'S' '9'
// with six data bytes (checked over bytes 0..12) as the count direction.
SetAnswer rig_set_valve(int, const std::uint8_t* f) {
    rig_valve(static_cast<char>(f[7]));
    return ANSWER_ACK;
}

SetAnswer rig_set_count_direction(int, const std::uint8_t* f) {
    if (!volume_is_zero() || disable_relays != 0) return ANSWER_ACK;
    // Only '0' changes anything; other values are acknowledged without effect, as is a request
    // with volume on the register.
    if (f[7] == '0') reverse_count_mode = 0;
    return ANSWER_ACK;
}

// Searched after the common table, so on a rig these entries replace the ones with the same
// letter.
const SetCommand kRigSetCommands[] = {
    {'8', 7, rig_set_valve},
    {'9', 12, rig_set_count_direction},
};

// ---- queries ----

bool mode_is(eOperMode_t m) { return opermode == m; }
bool q_standby(void) { return mode_is(OPERMODE_STANDBY); }
bool q_always(void) { return true; }
bool q_not_menu(void) { return !mode_is(OPERMODE_CONFIG) && !mode_is(OPERMODE_BATCH); }
// Besides standby, the reset key is accepted in a delivery that has counted reverse pulses.
bool q_reset_key(void) { return q_standby() || (mode_is(OPERMODE_DELIVERY) && reverse_pulses != 0); }

struct QueryCommand {
    char command;
    bool (*condition)(void);
    std::uint8_t request;
};

// A query whose condition fails is dropped without an answer. Letters inside the accepted range
// but missing here, such as '7', get none either.
const QueryCommand kQueries[] = {
    {'0', q_standby, RQ_CAL_DUMP},
    {'1', q_always, RQ_STATUS},
    {'2', q_not_menu, RQ_TIME_DATE},
    {'3', q_not_menu, RQ_DELIVERY},
    {'4', q_reset_key, RQ_RESET_KEY},
    {'5', q_standby, RQ_UP_RESET_KEYS},
    {'6', q_standby, RQ_SETUP_REPORT},
    {'8', q_always, RQ_METER_STATE},
    {'9', q_always, RQ_PRINTER_CHECK},
    {'A', q_always, RQ_PRODUCT},  // product table checked below: NAK when it is empty
    {'B', q_always, RQ_COMPARTMENTS},
    {'C', q_always, RQ_DELIVERY_NUMBER},
};

// Registers the query for the later steps. Clearing data_prepared is what makes steps 9 and 10
// build a response.
void take_query(int port, std::uint8_t code) {
    remote_request = code;
    port_number = static_cast<char>(port);
    answer_port = port;
    data_prepared = 0;
}

void frame_clear(int port, int n) { std::memset(remote_frame[port - 1], 0, static_cast<std::size_t>(n)); }

// ---- receive side ----

// The start of a data-link frame: 0xFF 0xFF 0xFF (the remote protocol's frames start with '_').
bool link_frame_start(const std::uint8_t* b, int n) {
    return n >= 3 && b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF;
}

// The buffer is free once the protocol listening on the port has taken its frame: the
// meter's receive step clears one flag, the data link and the asking side the other.
bool frame_buffer_free(int i) { return !remote_frame_complete[i] || !link_frame_complete[i]; }

void frame_load(int i, const std::uint8_t* bytes, std::uint16_t n) {
    std::memcpy(remote_frame[i], bytes, n);
    // Zeroing the rest keeps bytes of a longer earlier frame out of the fixed positions that the
    // handlers read. The flags follow only when the buffer is complete.
    std::memset(remote_frame[i] + n, 0, REMOTE_FRAME_SIZE - n);
    remote_frame_complete[i] = 1;
    link_frame_complete[i] = 1;
}

void queue_advance(int i) {
    if (rx_queue_count[i] == 0 || !frame_buffer_free(i)) return;
    const QueuedFrame& q = rx_queue[i][rx_queue_first[i]];
    frame_load(i, q.bytes, q.n);
    rx_queue_first[i] = (rx_queue_first[i] + 1) % kQueuedFrames;
    --rx_queue_count[i];
}

// Data-link frames queue behind an unserved frame (and anything behind them, to keep the
// order); a remote-protocol frame otherwise takes the buffer as it comes. A frame beyond the
// queue's depth is dropped: the ones before it are served first.
void frame_store(int i, std::uint16_t n) {
    remote_rx_index[i] = 0;
    // With a queue present even a remote-protocol frame goes behind it, otherwise it would
    // overtake older ones.
    if (rx_queue_count[i] == 0 && (frame_buffer_free(i) || !link_frame_start(rx_assembly[i], n))) {
        frame_load(i, rx_assembly[i], n);
        return;
    }
    if (rx_queue_count[i] == kQueuedFrames) return;
    // Wraps around the ring: with first at 6 and three frames queued, the slot is (6 + 3) % 8 = 1.
    QueuedFrame& q = rx_queue[i][(rx_queue_first[i] + rx_queue_count[i]) % kQueuedFrames];
    q.n = n;
    std::memcpy(q.bytes, rx_assembly[i], n);
    ++rx_queue_count[i];
}

bool identify_frame(const std::uint8_t* b, int n) {
    // The last two bytes are the ordinary checksum of "_Q?": 0x5F + 0x51 + 0x3F = 0x00EF, with the
    // zero high byte replaced by 1. The frame is recognised by its five bytes and needs no CR.
    return n == 5 && b[0] == '_' && b[1] == 'Q' && b[2] == '?' && b[3] == 0x01 && b[4] == 0xEF;
}

// ---- printer check (request code 9) ----

bool printer_checkable(int port) {
    char t = prn_port_type(port);
    return t >= '1' && t <= '5' && prn_ack_on(port);
}

// Initialises the printer on a port and asks for its status: true when it is ready.
bool printer_answers(int port) {
    char t = prn_port_type(port);
    if (t >= '3' && t <= '5') {
        lbl_init(port);
        if (lbl_link != port) return false;
        for (int pass = 0; pass < 10; ++pass) {
            lbl_query(port);
            prn_wait_reply(50, port);
            prn_eval_status(port);
            if (prn_status == 0) return true;
        }
        return false;
    }
    eps_reset(port);
    return prn_check_status(port);
}

// The PC is taken to be on the port opposite the printer, 3 - 1 = 2 for printer 1. It first gets
// '1' while the check runs, which may take long, then '0' for ready or '2' for not ready.
void printer_check(void) {
    for (int printer = 1; printer <= 2; ++printer) {
        if (!printer_checkable(printer)) continue;
        int pc = 3 - printer;
        remote_short_answer(pc, '1');
        remote_short_answer(pc, printer_answers(printer) ? '0' : '2');
    }
}

// ---- the fleet-reference record ----

constexpr int FLEET_RECORD_SIZE = 72;

void fleet_record_send(int port) {
    char rec[FLEET_RECORD_SIZE];
    int n = 0;
    auto put = [&](const char* t, int len) {
        std::memcpy(rec + n, t, static_cast<std::size_t>(len));
        n += len;
    };
    put("_", 1);
    put(meter_num, 4);
    put(",F,", 3);
    char date[8];
    date_digits(date);
    put(date, 8);
    put(",", 1);
    put(&date_format, 1);
    put(",", 1);
    put(fleet_start_time, 4);
    put(",", 1);
    put(fleet_end_time, 4);
    put(",", 1);
    put(fleet_ref_counter, 2);
    put(",", 1);
    char vol[10];
    std::memcpy(vol, qinram, 9);
    mask_by_resolution(vol, resolution);
    put(vol, 9);
    put(",", 1);
    std::memcpy(vol, qinram_base, 9);
    mask_by_resolution(vol, resolution);
    put(vol, 9);
    put(",", 1);
    if (lpg_flag == 'Y') {
        put("L0", 2);
        put(sg_lpg, 3);
    } else {
        put("N", 1);
        put(sg, 4);
    }
    put(",", 1);
    char code = resolution_record_code();
    put(&code, 1);
    put(",", 1);
    // Stored from 0, reported from 1: index 11 is sent as "12", and an index outside the table as
    // "00".
    int product = product_number_stored >= 0 && product_number_stored < 12 ? product_number_stored + 1 : 0;
    char pp[2] = {static_cast<char>('0' + product / 10), static_cast<char>('0' + product % 10)};
    put(pp, 2);
    put(",", 1);
    // The checksum covers exactly the bytes sent before it.
    remote_checksum_tx(rec, n - 1, rec + n);
    n += 2;
    rec[n++] = static_cast<char>(REMOTE_CR);
    for (int i = 0; i < n; ++i) send_byte(port, static_cast<std::uint8_t>(rec[i]));
    if (!prn_check_status(port)) {
        // The pause between the two texts keeps the port number readable before the error replaces
        // it. On this path the counter and the waiting flag stay as they were.
        lcd_put_text(1, port == 1 ? "  port 1      " : "  port 2      ");
        lcd_show_line(1);
        prn_pause(0);
        lcd_put_text(1, "comm err      ");
        lcd_show_line(1);
        prn_pause(0);
        return;
    }
    // The idle count restarts only after the PC port's status was good, so its periods are
    // measured from the last confirmed record.
    std::memcpy(fleet_ref_counter, "00", 3);
    fleet_ref_waiting = 1;
    fleet_idle_start = xTaskGetTickCount();
}

void fleet_counter_increment(void) {
    int v = (is_digit(static_cast<std::uint8_t>(fleet_ref_counter[0])) &&
             is_digit(static_cast<std::uint8_t>(fleet_ref_counter[1])))
                ? (fleet_ref_counter[0] - '0') * 10 + (fleet_ref_counter[1] - '0')
                : 0;
    // Wraps from 99 to 00; a counter that does not hold two digits is taken as 0 and becomes "01".
    v = (v + 1) % 100;
    fleet_ref_counter[0] = static_cast<char>('0' + v / 10);
    fleet_ref_counter[1] = static_cast<char>('0' + v % 10);
}

void hhmm(char* out) {
    bcd_text(RTC_HOURS, out);
    bcd_text(RTC_MINUTES, out + 2);
}

void fleet_service(void) {
    eOperMode_t now_mode = opermode;
    if (fleet_ref_on) {
        // Start and end are found by comparing with the mode of the previous call, so this has to
        // run in each mode for a change to be seen.
        if (fleet_prev_mode == OPERMODE_STANDBY && now_mode == OPERMODE_DELIVERY) hhmm(fleet_start_time);
        if (fleet_prev_mode == OPERMODE_DELIVERY && now_mode == OPERMODE_STANDBY) {
            hhmm(fleet_end_time);
            fleet_ref_report_pending = 1;
        }
    }
    fleet_prev_mode = now_mode;
    // An end of delivery sets the report flag above and passes this test, so its record goes out
    // in the same call.
    if (now_mode != OPERMODE_STANDBY) return;
    int port = fleet_ref_port_number;
    if (fleet_ref_report_pending && valid_port(port)) {
        // Cleared before sending, so each end of delivery leads to one attempt, whatever the
        // port's status turns out to be.
        fleet_ref_report_pending = 0;
        fleet_record_send(port);
        solenoid_active_fleet_ref = 0;
        return;
    }
    if (fleet_ref_on && fleet_ref_waiting) {
        // The four digits are seconds: "0060" gives 60000 ms, and five idle minutes then bring the
        // counter to "05". A time of zero switches the count off.
        std::uint32_t limit = static_cast<std::uint32_t>(digits_to_int(fleet_ref_timout, 4)) * 1000u;
        TickType_t now = xTaskGetTickCount();
        if (limit != 0 && now - fleet_idle_start >= limit) {
            fleet_counter_increment();
            fleet_idle_start = now;
        }
    }
}

// ---- the calibration table dump ----

void dump_byte(int port, std::uint8_t b) { send_byte(port, b); }
void dump_text(int port, const char* t, int n) {
    for (int i = 0; i < n; ++i) dump_byte(port, static_cast<std::uint8_t>(t[i]));
}
void dump_spaces(int port, int n) {
    for (int i = 0; i < n; ++i) dump_byte(port, ' ');
}

}  // namespace

// ---- checksums ----

void remote_checksum_rx(const std::uint8_t* frame, int n, std::uint8_t out[2]) {
    std::uint16_t sum = 0;
    // n is the index of the last byte, so the loop includes it.
    for (int i = 0; i <= n; ++i) sum = static_cast<std::uint16_t>(sum + frame[i]);
    out[0] = static_cast<std::uint8_t>(sum >> 8);
    out[1] = static_cast<std::uint8_t>(sum & 0xFF);
    for (int k = 0; k < 2; ++k) {
        // These replacements keep a terminator, a CR and the start character '_' out of the
        // checksum bytes, where they would cut or restart a frame. A sum of 0x010D is sent as 0x01
        // 0x0E.
        if (out[k] == 0x00) out[k] = 0x01;
        if (out[k] == 0x0D) out[k] = 0x0E;
        if (out[k] == 0x5F) out[k] = 0x60;
    }
}

bool remote_checksum_ok(const std::uint8_t* frame, int n) {
    std::uint8_t sum[2];
    remote_checksum_rx(frame, n, sum);
    return frame[n + 1] == sum[0] && frame[n + 2] == sum[1];
}

void remote_checksum_tx(const char* text, int n, char out[2]) {
    // The ticket routine leaves its result in the shared checksum_tx, so it is copied out before
    // another record can replace it.
    ticket_record_checksum(text, n);
    out[0] = checksum_tx[0];
    out[1] = checksum_tx[1];
}

int volume_is_zero(void) { return std::memcmp(qinram, "000000000", 9) == 0 ? 1 : 0; }

void remote_short_answer(int port, char code) {
    send_byte(port, '_');
    send_byte(port, 'A');
    send_byte(port, static_cast<std::uint8_t>(code));
    send_byte(port, 0x02);
    // The low byte of the sum, taken directly: '_' and 'A' add up to 0xA0, and adding the code
    // equals subtracting 0x60 in eight bits. Code '0' gives 0xD0.
    send_byte(port, static_cast<std::uint8_t>(code - 0x60));
    send_byte(port, REMOTE_CR);
}

// ---- receive side ----

void remote_frames_receive(int port, std::uint8_t byte) {
    if (!valid_port(port)) return;
    int i = port - 1;
    // While data is expected the port's bytes are stored as they are, including '_' and CR, and no
    // frame is assembled. Once complete, further bytes are treated as frames again.
    if (passthru_expected != 0 && !passthru_complete && passthru_port == port) {
        passthru_buffer[passthru_count++] = byte;
        if (passthru_count >= passthru_expected) passthru_complete = 1;
        return;
    }
    std::uint16_t& n = remote_rx_index[i];
    // Every frame starts with '_' (the remote protocol) or 0xFF (the data link). What comes
    // between frames (a CR LF after a frame, a meter's single-byte ACK or NAK, XON and
    // XOFF around its records) starts nothing: glued to the next frame it would spoil it.
    if (n == 0 && byte != '_' && byte != 0xFF) return;
    if (n >= REMOTE_FRAME_SIZE) n = 0;  // an endless line: start again
    rx_assembly[i][n++] = byte;
    if (link_frame_start(rx_assembly[i], n)) {
        // A data-link frame is binary: it ends after its header, its parameters and its
        // checksum byte (or at a quiet line), whatever bytes it carries.
        if (n >= 7 && (n >= 8 + rx_assembly[i][6] || n >= REMOTE_FRAME_SIZE)) frame_store(i, n);
        return;
    }
    if (byte == REMOTE_CR || identify_frame(rx_assembly[i], n)) frame_store(i, n);
}

void remote_frames_poll(void) {
    TickType_t now = xTaskGetTickCount();
    for (int i = 0; i < 2; ++i) {
        std::uint16_t n = remote_rx_index[i];
        // An empty line or a moved count restarts the clock; only an unfinished frame that has
        // stood still for the gap time is closed as it is.
        if (n == 0 || n != rx_seen_index[i]) {
            rx_seen_index[i] = n;
            rx_still_since[i] = now;
        } else if (now - rx_still_since[i] >= REMOTE_FRAME_GAP_MS) {
            frame_store(i, n);
            rx_seen_index[i] = 0;
        }
        queue_advance(i);
    }
}

// Drops the queued frames only; a frame already in the frame buffer and one still being assembled
// stay.
void remote_frames_discard(int port) {
    if (!valid_port(port)) return;
    rx_queue_count[port - 1] = 0;
    rx_queue_first[port - 1] = 0;
}

// ---- the receive step ----

int remote_receive_step(int port) {
    if (!valid_port(port)) return 1;
    int i = port - 1;
    queue_advance(i);
    if (!remote_frame_complete[i]) return 1;
    remote_frame_complete[i] = 0;
    // Work on a copy: bytes that arrive meanwhile never change the frame being handled.
    std::uint8_t f[REMOTE_FRAME_USED];
    // The copy has to reach byte 41, the second checksum byte of the timed message, which is the
    // longest set command.
    std::memcpy(f, remote_frame[i], sizeof f);
    if (f[0] != '_') return 1;
    if (identify_frame(f, 5)) {
        take_query(port, RQ_IDENTIFY);
        frame_clear(port, REMOTE_FRAME_USED);
        return 0;
    }
    // A frame for another meter number also cancels a response still being sent.
    if ((f[1] != 'Q' && f[1] != 'S') || std::memcmp(f + 2, meter_num, 4) != 0) {
        remote_request = RQ_NONE;
        return 0;
    }
    char cmd = static_cast<char>(f[6]);
    if (f[1] == 'Q') {
        if (cmd < '0' || cmd > 'C') return 0;
        if (!remote_checksum_ok(f, 6)) {
            nak_if_flagged(port);
            remote_request = RQ_NONE;
            return 0;
        }
        for (const QueryCommand& q : kQueries) {
            if (q.command != cmd) continue;
            if (!q.condition()) break;
            if (q.request == RQ_PRODUCT && product_table_empty()) {
                nak_if_flagged(port);
                remote_request = RQ_NONE;
                break;
            }
            take_query(port, q.request);
            frame_clear(port, 32);
            break;
        }
        return 0;
    }
    // Set commands act only in standby or on the load-product screens; the valve
    // commands act in any state.
    bool allowed = opermode == OPERMODE_STANDBY || opermode == OPERMODE_LOAD || cmd == '7' || cmd == '8';
    const SetCommand* sc = nullptr;
    for (const SetCommand& s : kSetCommands) {
        if (s.command == cmd) sc = &s;
    }
    if (cal_rig_build) {
        for (const SetCommand& s : kRigSetCommands) {
            if (s.command == cmd) sc = &s;
        }
    }
    if (allowed && sc != nullptr) {
        SetAnswer answer;
        // A wrong checksum ends here before any handler sees the frame. 'A' is let through because
        // it answers its own failure with "_A3" instead of a NAK.
        if (sc->command != 'A' && !remote_checksum_ok(f, sc->last)) {
            answer = ANSWER_NAK;
        } else {
            answer = sc->handler(port, f);
        }
        switch (answer) {
            case ANSWER_ACK: send_byte(port, REMOTE_ACK); break;
            case ANSWER_NAK: nak_if_flagged(port); break;
            case ANSWER_A0: remote_short_answer(port, '0'); break;
            case ANSWER_A3: remote_short_answer(port, '3'); break;
            default: break;
        }
    }
    frame_clear(port, REMOTE_FRAME_USED);
    return 1;
}

// ---- the response builder ----

void remote_build_step9(void) {
    resp_clear();
    switch (remote_request) {
        case RQ_STATUS:
            resp_char('_');
            resp_text(meter_num, 4);
            resp_char(',');
            resp_char(static_cast<char>(opermode));
            resp_char(',');
            // The fleet mark wins over the product return mark when both are on.
            resp_char(fleet_ref_on == 1 ? 'F' : (prod_return == 'Y' ? 'P' : ' '));
            resp_char(',');
            break;
        case RQ_TIME_DATE: {
            char date[8];
            date_digits(date);
            // The six zeros hold the place of the time, which step 10 writes over them just before
            // the checksum is formed.
            resp_text("_000000,", 8);
            resp_text(date, 8);
            resp_char(',');
            resp_char(date_format);
            resp_char(',');
            break;
        }
        case RQ_DELIVERY:
            resp_text("_0", 2);
            resp_text(flow_rate_ascii, 5);
            resp_char(',');
            resp_text(qinram, 9);
            resp_char(',');
            resp_text(qinram_base, 9);
            resp_char(',');
            resp_text(qtotal, 9);
            resp_char(',');
            resp_text(preset, 9);
            resp_char(',');
            if (lpg_flag == 'Y') {
                resp_text("L,0", 3);
                resp_text(sg_lpg, 3);
            } else {
                resp_text("N,", 2);
                resp_text(sg, 4);
            }
            break;
        case RQ_IDENTIFY:
            resp_char('_');
            resp_text(meter_num, 4);
            break;
        case RQ_METER_STATE: {
            resp_char('_');
            resp_text(meter_num, 4);
            char pf = pulser_faulty() ? '1' : '0';
            // The remainder keeps each counter to one character, so the fields stay at fixed
            // places in the record.
            const char fields[] = {pf,
                                   pf,
                                   static_cast<char>('0' + lcd_error % 10),
                                   static_cast<char>(opermode),
                                   prod_return,
                                   static_cast<char>('0' + reverse_count_mode % 10),
                                   static_cast<char>('0' + fleet_ref_on % 10),
                                   static_cast<char>('0' + batch_stage % 10),
                                   static_cast<char>('0' + relays_on % 10),
                                   static_cast<char>('0' + ticket_printing % 10),
                                   static_cast<char>('0' + false_start % 10)};
            for (char c : fields) {
                resp_char(',');
                resp_char(c);
            }
            resp_char(',');
            break;
        }
        case RQ_PRINTER_CHECK:
            if (cal_rig_build) {
                rig_answer(answer_port);
            } else {
                printer_check();
            }
            break;
        case RQ_PRODUCT: {
            // An index outside the table raises the assertion and is then reported as the first
            // product, so the table is not read beyond its twelve entries.
            int p = product_number_stored;
            if (p < 0) {
                fw_assert("communication", 1483);
                p = 0;
            } else if (p >= 12) {
                fw_assert("communication", 1484);
                p = 0;
            }
            resp_char('_');
            resp_two(p + 1);
            resp_char(',');
            resp_text(reinterpret_cast<const char*>(&K01K12_table[p][14]), 8);
            break;
        }
        case RQ_COMPARTMENTS:
            resp_char('_');
            resp_char(static_cast<char>(opermode));
            resp_char(',');
            // The compartment count is a single character; the leading '0' makes it a two-digit
            // field.
            resp_char('0');
            resp_char(cNumber_compart);
            for (int c = 0; c < 6; ++c) {
                resp_char(',');
                resp_two((product_name_comp_mtr[c] + 1) % 100);
            }
            break;
        case RQ_DELIVERY_NUMBER:
            resp_char('_');
            resp_text(deliv_num_dip, 6);
            break;
        default: break;
    }
}

void remote_build_step10(void) {
    switch (remote_request) {
        case RQ_TIME_DATE: {
            char t[6];
            time_digits(t);
            // Written into positions 1 to 6, after the '_' that step 9 put at position 0.
            std::memcpy(ascii_buff + 1, t, 6);
            resp_finish();
            break;
        }
        case RQ_DELIVERY:
            resp_char(',');
            resp_char(resolution_record_code());
            resp_char(',');
            resp_finish();
            break;
        case RQ_STATUS:
        case RQ_IDENTIFY:
        case RQ_METER_STATE:
        case RQ_PRODUCT:
        case RQ_COMPARTMENTS:
        case RQ_DELIVERY_NUMBER: resp_finish(); break;
        default: break;
    }
    // Set for each request, including those without a text, so the build steps rest until the next
    // query.
    data_prepared = 1;
}

// ---- the output scheduler ----

void remote_output(void) {
    if (passthru_complete) {
        int source = passthru_port;
        int printer = 3 - source;
        // passthru_complete stays set while the data goes out, which keeps the receive side from
        // adding to the buffer. The printer is on the opposite port.
        for (int k = 0; k < passthru_count; ++k) send_byte(printer, passthru_buffer[k]);
        passthru_complete = 0;
        passthru_expected = 0;
        passthru_count = 0;
        passthru_port = 0;
        remote_short_answer(source, '1');
    }
    int port = answer_port;
    if (remote_request == RQ_NONE || !valid_port(port) || prn_port_type(port) != '6') return;
    std::uint8_t code = remote_request;
    switch (code) {
        case RQ_CAL_DUMP:
        case RQ_RESET_KEY:
        case RQ_UP_RESET_KEYS:
        case RQ_SETUP_REPORT:
            // The request is cleared before it is acted on, so it runs once. The mode is tested
            // again because it may have changed since step 8 accepted the query.
            remote_request = RQ_NONE;
            port_number = 0;
            answer_port = 0;
            if (code == RQ_CAL_DUMP && q_standby()) remote_cal_dump(port);
            if (code == RQ_RESET_KEY && q_reset_key()) {
                meter_screen_key(KEY_RESET);
                rig_ended = 0;
            }
            if (code == RQ_UP_RESET_KEYS && q_standby()) {
                meter_screen_key(KEY_UP);
                meter_screen_key(KEY_RESET);
            }
            if (code == RQ_SETUP_REPORT && q_standby()) {
                // XOFF holds back the PC, and a second PC on the other port, while the long report
                // is printed; both get XON afterwards.
                send_byte(port, XOFF);
                if (prn_port_type(3 - port) == '6') send_byte(3 - port, XOFF);
                setup_report_zeraz(port);
                send_byte(port, XON);
                if (prn_port_type(3 - port) == '6') send_byte(3 - port, XON);
            }
            return;
        case RQ_PRINTER_CHECK:
            remote_request = RQ_NONE;
            port_number = 0;
            answer_port = 0;
            return;
        default: break;
    }
    // The response goes to the port's transmit queue while it has room; the transmit
    // interrupt puts it on the line at the line's pace.
    while (ascii_buff_ptr < REMOTE_RESPONSE_SIZE) {
        std::uint8_t b = static_cast<std::uint8_t>(ascii_buff[static_cast<std::uint8_t>(ascii_buff_ptr)]);
        // The terminator ends the response, so the builders must not put a zero byte into the
        // text.
        if (b == 0) {
            remote_request = RQ_NONE;
            port_number = 0;
            answer_port = 0;
            return;
        }
        // With the queue full the position is kept, and the next step 11 carries on with this same
        // byte.
        if (!send_nonblocking(port, b)) return;
        ++ascii_buff_ptr;
    }
    remote_request = RQ_NONE;
    answer_port = 0;
}

// ---- loop housekeeping ----

void remote_housekeeping(void) {
    remote_frames_poll();
    TickType_t now = xTaskGetTickCount();
    // Unsigned differences: the tick counter's wrap neither fires the message early nor
    // keeps it forever.
    if (opermode == OPERMODE_MESSAGE && now - message_start > message_ms) {
        lcd_blank_all();
        lines_show();
        opermode = OPERMODE_STANDBY;
    }
    if (passthru_expected != 0 && !passthru_complete && now - passthru_start >= PASSTHRU_TIMEOUT_MS) {
        int source = passthru_port;
        // Clearing the expected count ends the diversion, so the port's next bytes are read as
        // frames again. The PC is then told with "_A3" that its data did not arrive in time.
        passthru_expected = 0;
        passthru_count = 0;
        passthru_port = 0;
        remote_short_answer(source, '3');
    }
    fleet_service();
}

void remote_runtime_init(void) {
    rig_runtime_init();
    std::memset(remote_frame, 0, sizeof remote_frame);
    std::memset(remote_frame_complete, 0, sizeof remote_frame_complete);
    std::memset(link_frame_complete, 0, sizeof link_frame_complete);
    std::memset(remote_rx_index, 0, sizeof remote_rx_index);
    remote_frames_discard(1);
    remote_frames_discard(2);
    remote_request = RQ_NONE;
    answer_port = 0;
    resp_clear();
    remote_tx_busy = 0;
    passthru_count = passthru_expected = 0;
    passthru_port = passthru_complete = 0;
    fleet_ref_on = 0;
    std::memcpy(fleet_ref_counter, "00", 3);
    fleet_ref_waiting = fleet_ref_report_pending = 0;
    fleet_prev_mode = OPERMODE_STANDBY;
    // Nothing has been asked yet, so steps 9 and 10 have nothing to build.
    data_prepared = 1;
}

// ---- the serial service of the meter scheduler ----

void serial_service(void) {
    switch (meter_step) {
        case 8:
            if (combined_meter_dip_mode) link_meter_check();
            remote_housekeeping();
            // Must come before the receive steps, since a query taken there clears it again.
            // Without a new query it stays 1, and a partly sent response is continued instead of
            // being rebuilt.
            data_prepared = 1;
            if (remote_receive_step(1) == 1) remote_receive_step(2);
            handheld_step(&handheld_channel[0]);
            handheld_step(&handheld_channel[1]);
            break;
        case 9:
            if (!data_prepared) remote_build_step9();
            break;
        case 10:
            if (!data_prepared) remote_build_step10();
            break;
        case 11: remote_output(); break;
        default: break;
    }
}

// ---- the calibration table dump ----

void remote_cal_dump(int port) {
    dump_byte(port, REMOTE_CR);
    dump_spaces(port, 7);
    dump_text(port, k0factor, 8);
    // The heading is staggered over two lines: this one starts its values at columns 7, 23, 39, 55
    // and 71, and the second fills the gaps from column 15 with element 0 and the even ones.
    for (int e : {1, 3, 5, 7}) {
        dump_spaces(port, 8);
        dump_text(port, kAHfactor[e], 8);
    }
    dump_byte(port, REMOTE_CR);
    dump_spaces(port, 15);
    dump_text(port, kAHfactor[0], 8);
    for (int e : {2, 4, 6}) {
        dump_spaces(port, 8);
        dump_text(port, kAHfactor[e], 8);
    }
    dump_byte(port, REMOTE_CR);
    dump_byte(port, REMOTE_CR);
    bool litres = units == 'L';
    // Litres run in quarter degrees from -40 to +60 (400 * 0.25 = 100), the other units in half
    // degrees from -40 to +140 (360 * 0.5 = 180). Both ends are included, hence the odd line
    // counts.
    int lines = litres ? 401 : 361;
    for (int i = 0; i < lines; ++i) {
        char t[16];
        double temp = litres ? -40.0 + i * 0.25 : -40.0 + i * 0.5;
        std::snprintf(t, sizeof t, "%+6.2f", temp);
        // Six characters keep the column width: "+60.00" fits exactly, while "+100.00" is sent as
        // "+100.0".
        dump_text(port, t, 6);
        for (int b = 0; b < 9; ++b) {
            dump_byte(port, ' ');
            dump_text(port, pulse_table[b][i], ADDEND_DIGITS);
        }
        dump_byte(port, REMOTE_CR);
    }
    dump_byte(port, REMOTE_CR);
    dump_spaces(port, 7);
    // Five characters and three spaces make steps of eight, which puts these values under the
    // start columns of the two heading lines.
    for (auto& e : fr_elemK0AH) {
        dump_text(port, e, 5);
        dump_spaces(port, 3);
    }
    dump_byte(port, REMOTE_CR);
}
