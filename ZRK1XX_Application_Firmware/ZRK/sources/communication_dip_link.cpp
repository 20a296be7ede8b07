// The TANKSCOPE data link: request frames taken from the ports' receive buffers, the
// query replies and the set frames of a calibration link, the multi-frame transfers
// (tables, product list, history, transactions, docket copy) and the messages sent on the
// unit's own to the R5 device.
//
// Every index a frame carries (compartment, row, record, product) is checked or bounded
// before it reaches a table; a set frame writes only the fields whose values the unit's
// start-up checks would accept and answers with a refusal when it left one unchanged.
#include "communication_dip_link.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "communication.h"
#include "communication_dip.h"
#include "communication_remote.h"
#include "communication_ticket.h"
#include "delivery.h"
#include "keypad.h"
#include "keypad_dip.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "tankscope.h"
#include "tankscope_standins.h"

// Number of the history frame last sent; it restarts at zero with each history transfer, so the
// first frame carries 1.
std::uint16_t link_frame_counter;
std::uint8_t link_transfer_counter;
// 'Y' once the meter-standby check has taken an accepted link frame, 'N' after one it did not
// accept.
char link_dip_request = 'N';
// Raised when a frame on COM1 turns out not to be a link frame and the meter has to take over;
// link_buffers_clear lowers it.
std::uint8_t link_meter_request;
// One flag for the whole set frame: link_setup lowers it before the handler runs, and a single
// refused field is enough to turn the answer into a refusal.
std::uint8_t link_set_refused;

namespace {

constexpr int kCompartments = 6;          // compartments the link names: '1'..'6'
constexpr int kTempRows = 12;
constexpr int kLevelRows = 200;
constexpr int kProducts = 20;
constexpr int kProductBytes = 13;
constexpr int kHistoryText = 30;
constexpr int kEventSlots = 1500;
constexpr int kTransactionSlots = 40;
constexpr int kClearedOnDrop = 32;        // bytes of the buffer cleared after a frame
constexpr int kClearedOnHandOver = 255;   // bytes cleared after the meter-standby check

// Codes taken with a compartment '1'..'6' and codes that concern the whole unit (0x00).
constexpr std::uint8_t kCompartmentCodes[] = {0, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 21, 22, 23, 24, 25, 27, 28, 40};
// Code 18 stands in both lists, so a sort frame passes with a compartment as well as with 0x00.
constexpr std::uint8_t kUnitCodes[] = {1, 2, 3, 4, 5, 15, 18, 19, 20, 26, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 50};

bool valid_port(int port) { return port == 1 || port == 2; }
// There is no range check here: the port has to be 1 or 2, which the callers make sure of first.
std::uint8_t* buffer_of(int port) { return remote_frame[port - 1]; }
bool compartment_char(std::uint8_t c) { return c >= '1' && c < '1' + kCompartments; }
// '4' gives 3. Anything that is not a compartment, such as the 0x00 of a whole-unit code, gives 0,
// so the result can index a compartment table without a further check.
int index_of(std::uint8_t c) { return compartment_char(c) ? c - '1' : 0; }
bool digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
bool listed(const std::uint8_t (&codes)[N], std::uint8_t code) {
    for (std::uint8_t c : codes) {
        if (c == code) return true;
    }
    return false;
}

// ---- the reply under construction ----
std::uint8_t g_data[255];
// Bytes filled in g_data so far. There is one buffer for all replies, so a handler that waits or
// reads a sensor must call data_reset afterwards and only then put its values; otherwise another
// send made meanwhile could mix with them.
std::uint8_t g_n;

void data_reset(void) { g_n = 0; }
void put(std::uint8_t b) {
    // Bytes past 255 are dropped, which also keeps the count within the frame's single length
    // byte.
    if (g_n < sizeof g_data) g_data[g_n++] = b;
}
void put_bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t k = 0; k < n; ++k) put(b[k]);
}
void put_float(float v) { put_bytes(&v, sizeof v); }  // as the unit stores it: little-endian
void put_u16_high_first(std::uint16_t v) {
    put(static_cast<std::uint8_t>(v >> 8));
    put(static_cast<std::uint8_t>(v & 0xFF));
}

void send(int port, std::uint8_t code, std::uint8_t compartment) {
    // A full data buffer needs 8 + 255 = 263 bytes here.
    std::uint8_t frame[LINK_FRAME_MAX];
    std::size_t n = link_build_frame(frame, code, compartment, g_data, g_n);
    link_send_frame(port, frame, n);
}
void send_empty(int port, std::uint8_t code, std::uint8_t compartment) {
    data_reset();
    send(port, code, compartment);
}

// ---- the frame being served and its parameters ----
constexpr int kFramesPerRound = 9;  // a port's buffer and the frames queued behind it
std::uint8_t g_frame[REMOTE_FRAME_SIZE];
std::uint8_t g_params[REMOTE_FRAME_SIZE - LINK_HEADER];  // from byte 7 of the frame being set
bool link_command_one(int port);

// Takes the byte's position in the frame, not in the copy: param(7) is g_params[0].
std::uint8_t param(int at) { return g_params[at - LINK_HEADER]; }
float param_float(int at) {
    float v;
    // Copied bytewise because a float in the frame can start at any offset. The bits may form a
    // NaN or an infinity, so the handlers have to range-check the result.
    std::memcpy(&v, g_params + (at - LINK_HEADER), sizeof v);
    return v;
}
// Only raises the flag; the handler itself decides whether to return or to go on with the
// remaining fields.
void refuse(void) { link_set_refused = 1; }

// A value printed with a format and read back: the rounding the unit's pages give.
double rounded(const char* format, double v) {
    char t[48];
    // With "%+5.1f", 12.34 becomes "+12.3" and comes back as 12.3. The largest float printed this
    // way takes 42 characters, so it fits the buffer.
    std::snprintf(t, sizeof t, format, v);
    return std::atof(t);
}

// ---- the compartment summary (code 34) ----
void put_summary(int k) {
    // Both branches put eight bytes, so with the last one every compartment takes nine and the
    // receiver can step through the summary at a fixed width.
    if (skip_channel_reg[k]) {
        put_bytes("*****???", 8);
    } else {
        // The half litre makes the limits act on the rounded volume: with L6 at 100, a volume of
        // 99.6 gives 100.1 and is not yet reported as MIN.
        double v = volume_litres[k] + 0.5;
        if (level_L6[k] > v) {
            put_bytes(" MIN-", 5);
        } else if (v >= level_L2[k]) {
            put_bytes(" MAX+", 5);
        } else {
            // Five characters, the same width as the MIN and MAX words, starting after the first
            // character of the text.
            put_bytes(volume15_text[k] + 1, 5);
        }
        put(level_moving[k] == 1 ? '?' : '!');
        put(static_cast<std::uint8_t>(l5_state[k]));
        put(static_cast<std::uint8_t>(empty_state[k]));
    }
    put(k < 9 && sealing_flag[k] == 1 ? 's' : 'b');
}

// Characters 1..5 of "%+8.1f" with the sign forced and blanks and '+' after it as '0'.
void put_five_digits(double v) {
    char t[48];
    std::snprintf(t, sizeof t, "%+8.1f", v);
    // 1234.0 prints as " +1234.0"; the first position becomes '+', the old sign at position 1
    // becomes '0', and "01234" is sent. A minus sign further in is left where it is.
    if (t[0] != '-') t[0] = '+';
    for (int k = 1; k <= 5; ++k) {
        if (t[k] == ' ' || t[k] == '+') t[k] = '0';
    }
    put_bytes(t + 1, 5);
}

// ---- the early stop of the long transfers ----
// A PC that wants the rest of a history or transaction transfer dropped sends 'Q' 'C' '0'
// with length 0x22 on COM1.
bool transfer_stop_requested(void) {
    remote_frames_poll();
    std::uint8_t* b = remote_frame[0];
    if (!(b[3] == 'Q' && b[4] == 'C' && b[5] == '0' && b[6] == 0x22)) return false;
    // The stop frame is taken here: it asks for nothing more.
    std::memset(b, 0, kClearedOnDrop);
    link_frame_complete[0] = 0;
    return true;
}

// ---- the multi-frame transfers ----
void table_transfer(int port, std::uint8_t code, std::uint8_t c) {
    int i = index_of(c);
    // The other code that comes here is 11, the level table; both tables hold two floats per row,
    // so one loop serves them.
    bool temp = code == 7;
    int last = temp ? temp_table_last(i) : level_table_last(i);
    // The table_last functions give an index, so last + 1 rows are sent: with last = 2 the frames
    // are marked 1 of 3, 2 of 3 and 3 of 3. At most 200 rows exist, so number and total fit one
    // byte each.
    for (int r = 1; r <= last + 1; ++r) {
        data_reset();
        put(static_cast<std::uint8_t>(r));
        put(static_cast<std::uint8_t>(last + 1));
        const float* row = temp ? temp_drift_error_ext[i][r - 1] : meas_true_level[i][r - 1];
        put_float(row[0]);
        put_float(row[1]);
        send(port, code, c);
    }
}

void product_transfer(int port) {
    for (int r = 1; r <= kProducts; ++r) {
        // The wait has to stay ahead of data_reset, since services run during a wait may use the
        // shared reply buffer.
        wait_ticks(1);
        data_reset();
        put(static_cast<std::uint8_t>(r));
        put(kProducts);
        put_bytes(product_name[r - 1], kProductBytes);
        send(port, 19, 0);
    }
}

bool docket_end_line(const char* line) {
    unsigned sum = 0;
    // The cast keeps characters above 127 from being added as negative numbers.
    for (int k = 0; k < DOCKET_LINE_WIDTH; ++k) sum += static_cast<unsigned char>(line[k]);
    // The letters of END add up to 69 + 78 + 68 = 215, and 32 blanks of 32 add 1024, together
    // 1239. A line that begins with END but goes on with other text therefore normally fails the
    // sum.
    return sum == 1239 && std::memcmp(line, "END", 3) == 0;
}

void docket_transfer(int port) {
    for (int k = 1; k < DOCKET_LINES; ++k) {
        data_reset();
        put(static_cast<std::uint8_t>(k));
        put_bytes(docket_lines[k], DOCKET_LINE_WIDTH);
        send(port, 36, 0);
        if (docket_end_line(docket_lines[k])) {
            wait_ticks(10);
            return;
        }
    }
}

void history_frame(int port, std::uint16_t total, const char* text) {
    // Counted before it is put, so the frames number from 1.
    ++link_frame_counter;
    data_reset();
    // Two bytes, because a full log of 1500 events does not fit one; unlike the floats, the high
    // byte goes first.
    put_u16_high_first(link_frame_counter);
    put_u16_high_first(total);
    char line[kHistoryText];
    std::memset(line, ' ', sizeof line);
    std::size_t len = std::strlen(text);
    // Longer text is cut and shorter text keeps the blanks set above, so each history frame
    // carries 2 + 2 + 30 = 34 data bytes.
    std::memcpy(line, text, len < sizeof line ? len : sizeof line);
    put_bytes(line, sizeof line);
    send(port, 31, 0);
}

// Whether an event carries a value (a volume), shown on its detail line.
bool has_value(const std::uint8_t* e) {
    const char* name;
    const char* word;
    // The words are fetched only because the call needs somewhere to put them; its return value is
    // the answer.
    return dip_event_words(e, &name, &word);
}

// The summary line of an event: name, compartment, state word, then its time and date
// as the printed reports show them.
void event_summary(const std::uint8_t* e, char out[kHistoryText + 1]) {
    // Columns: name 0 to 2, compartment 4, state word 6 to 11, time and date 12 to 28; the gaps
    // stay blank.
    std::memset(out, ' ', kHistoryText);
    out[kHistoryText] = 0;
    const char* name;
    const char* word;
    dip_event_words(e, &name, &word);
    std::memcpy(out, name, 3);
    std::size_t n = std::strlen(word);
    std::memcpy(out + 6, word, n > 6 ? 6 : n);
    // An event without a printable compartment character shows a blank, which the sweep at the end
    // would otherwise turn into '?'.
    out[4] = static_cast<char>(e[1] >= 0x20 && e[1] < 0x7F ? e[1] : ' ');
    char stamp[18];
    tk_stamp_text(reinterpret_cast<const char*>(e) + 3, stamp);
    std::memcpy(out + 12, stamp, 17);
    for (int k = 0; k < kHistoryText; ++k) {
        // A zero byte left in the line would end it early in history_frame, which measures the
        // text with strlen; as '?' it keeps the columns after it.
        if (static_cast<unsigned char>(out[k]) < 0x20 || static_cast<unsigned char>(out[k]) >= 0x7F) out[k] = '?';
    }
}

// The detail line of an event with a value: its name, compartment, state and the value.
void event_detail(const std::uint8_t* e, char out[kHistoryText + 1]) {
    // Starts from the summary line so both lines of an event name it alike, then replaces columns
    // 12 onwards, where the time and date stood.
    event_summary(e, out);
    std::memset(out + 12, ' ', kHistoryText - 12);
    std::memcpy(out + 12, "VOLUME: ", 8);
    for (int k = 0; k < 5; ++k) {
        // Bytes 15 to 19 of the event hold the value as text; unprintable ones are shown as
        // blanks.
        std::uint8_t c = e[15 + k];
        out[20 + k] = static_cast<char>(c >= 0x20 && c < 0x7F ? c : ' ');
    }
    out[26] = units == 'G' ? 'G' : 'L';
}

void history_transfer(int port) {
    link_frame_counter = 0;
    // event_number is the slot written next. Before the log has wrapped it is therefore also the
    // number of events; afterwards every slot is in use. An out-of-range number counts as 0.
    int events = wrap_around ? kEventSlots : (event_number >= 0 && event_number < kEventSlots ? event_number : 0);
    auto nth_newest = [](int k) {
        // Counts back from the slot written last. With event_number 2, k = 0 gives slot 1 and k =
        // 3 gives -2, which wraps to 1498.
        int slot = (event_number >= 0 && event_number < kEventSlots ? event_number : 0) - 1 - k;
        while (slot < 0) slot += kEventSlots;
        return event_table[slot];
    };
    int details = 0;
    // A pass over all events before anything is sent, because the frames carry a total that
    // depends on how many detail lines will follow.
    for (int k = 0; k < events; ++k) details += has_value(nth_newest(k)) ? 1 : 0;
    // Six heading frames and the DETAILS heading make the 7. With 3 events the summary frames
    // announce 10.
    std::uint16_t summary_total = static_cast<std::uint16_t>(events + 7);
    // The closing line makes the 8, and each event with a value adds a detail line: 3 events of
    // which 1 has a value give 12. Without events it is six headings, NO DATA and END.
    std::uint16_t total = static_cast<std::uint16_t>(events == 0 ? 8 : events + 8 + details);

    char line[48];
    history_frame(port, events == 0 ? total : summary_total, "------- HISTORY REPORT -------");
    std::snprintf(line, sizeof line, "%.15s", co_name_dip);
    history_frame(port, events == 0 ? total : summary_total, line);
    std::snprintf(line, sizeof line, "TRUCK No:        %.6s", truck_ID);
    history_frame(port, events == 0 ? total : summary_total, line);
    // Still the time of the previous complete report; it is renewed only after the last frame
    // below.
    std::snprintf(line, sizeof line, "LAST SENT AT %.17s", last_sent_time_date);
    history_frame(port, events == 0 ? total : summary_total, line);
    char now[18];
    tk_now_text(now);
    std::snprintf(line, sizeof line, "THIS REPORT %s", now);
    history_frame(port, events == 0 ? total : summary_total, line);
    history_frame(port, events == 0 ? total : summary_total, "----------- SUMMARY ----------");
    if (events == 0) {
        history_frame(port, total, "NO DATA");
        history_frame(port, total, "------------- END ------------");
        tk_now_text(last_sent_time_date);
        return;
    }
    char text[kHistoryText + 1];
    for (int k = 0; k < events; ++k) {
        // Asked before every event so that a stop takes effect within one frame. Leaving here also
        // skips the new last-sent time.
        if (transfer_stop_requested()) return;
        event_summary(nth_newest(k), text);
        history_frame(port, summary_total, text);
    }
    if (transfer_stop_requested()) return;
    history_frame(port, total, "----------- DETAILS ----------");
    for (int k = 0; k < events; ++k) {
        // Must be the same test as in the counting pass above, or the frames sent would not match
        // the announced total.
        if (!has_value(nth_newest(k))) continue;
        if (transfer_stop_requested()) return;
        event_detail(nth_newest(k), text);
        history_frame(port, total, text);
    }
    if (transfer_stop_requested()) return;
    history_frame(port, total, "------------- END ------------");
    // Reached only when the whole report went out, so a transfer that was stopped leaves the
    // earlier time standing.
    tk_now_text(last_sent_time_date);
}

void transaction_frame(int port, std::uint8_t count, const char* record) {
    // The heading frame takes number 1, so the newest record is number 2. The count names the
    // records only: with 3 records four frames go out, each saying 3.
    ++link_transfer_counter;
    data_reset();
    put(link_transfer_counter);
    put(count);
    // Without a record 28 blanks are sent, which keeps the heading frame as long as the others.
    for (int k = 0; k < 28; ++k) put(record != nullptr ? static_cast<std::uint8_t>(record[k]) : ' ');
    send(port, 50, 0);
}

void transaction_transfer(int port) {
    link_transfer_counter = 0;
    // The slot written next, read as unsigned so that a char above 127 does not turn negative;
    // anything from 40 up counts as 0.
    int next = static_cast<unsigned char>(trans_number) < kTransactionSlots ? static_cast<unsigned char>(trans_number) : 0;
    int count = trans_wrap_around ? kTransactionSlots : next;
    transaction_frame(port, static_cast<std::uint8_t>(count), nullptr);
    for (int k = 0; k < count; ++k) {
        if (transfer_stop_requested()) return;
        int slot = next - 1 - k;
        // Newest first around the ring: with next = 0 in a wrapped list, the first record comes
        // from slot 39.
        if (slot < 0) slot += kTransactionSlots;
        transaction_frame(port, static_cast<std::uint8_t>(count), transactions_history[slot]);
    }
}

// ---- the link command 'C': a calibration link opens or ends ----
void calibration_link(int port, std::uint8_t c) {
    // The link closes only from the configuration mode and opens only outside it. A repeated '0'
    // or '1' falls to the last branch, which answers with the same frame but neither resets the
    // state nor logs an event.
    if (opermode == OPERMODE_CONFIG && c == '0') {
        opermode = OPERMODE_STANDBY;
        data_err_dip_store = 0;
        poll_index = 0;
        shown_index = 0;
        // Back to the first enabled compartment, or to '1' when none is entered.
        char first = channels_enabled[0] != 0 ? static_cast<char>(channels_enabled[0]) : '1';
        compart_num = static_cast<std::uint8_t>(first);
        compart_shown = first;
        // From here link_setup ignores set frames until the link is opened again.
        link_active = 0;
        lcd_clear_line(1);
        lcd_clear_line(2);
        send_empty(port, LINK_COMMAND, c);
        // Logging is switched on just around this one record and off again straight after.
        event_log_enbl = 1;
        event_record('c', ' ', 'F');
        event_log_enbl = 0;
    } else if (opermode != OPERMODE_CONFIG && c == '1') {
        char first = channels_enabled[0] != 0 ? static_cast<char>(channels_enabled[0]) : '1';
        compart_num = static_cast<std::uint8_t>(first);
        compart_shown = first;
        // A set frame needs both this mode, which link_command tests, and link_active, which
        // link_setup tests.
        opermode = OPERMODE_CONFIG;
        poll_index = 0;
        shown_index = 0;
        link_active = 1;
        send_empty(port, LINK_COMMAND, c);
        event_log_enbl = 1;
        event_record('c', ' ', 'S');
        event_log_enbl = 0;
    } else {
        send_empty(port, LINK_COMMAND, c);
    }
}

// Forgets failures counted earlier, so a compartment that is asked for starts with a fresh count.
void clear_sensor_faults(int i) {
    display_temp_enbl_dip[i] = 0;
    temp_fail_count[i] = 0;
    radar_fail_count[i] = 0;
}

// ---- the set handlers ----

void set_clock(void) {
    for (int at : {7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19}) {
        if (!digit(param(at))) {
            refuse();
            return;
        }
    }
    if (param(13) < '1' || param(13) > '3') {
        refuse();
        return;
    }
    const char before = date_format;
    date_format = static_cast<char>(param(13));
    char time[9] = {static_cast<char>(param(14)), static_cast<char>(param(15)), ':', static_cast<char>(param(16)),
                    static_cast<char>(param(17)), '.', static_cast<char>(param(18)), static_cast<char>(param(19)), 0};
    char date[9] = {static_cast<char>(param(7)), static_cast<char>(param(8)), '/', static_cast<char>(param(9)),
                    static_cast<char>(param(10)), '/', static_cast<char>(param(11)), static_cast<char>(param(12)), 0};
    // The clock would run on from a day 32 or an hour 25: such a time or date is refused.
    if (!clock_text_valid(time, date)) {
        date_format = before;
        refuse();
        return;
    }
    clock_set_time(time);
    clock_set_date(date);
    day_week = 1;
    reg8_write(__RTCBAR, RTC_CONTROL, 0x40);
    reg8_write(__RTCBAR, RTC_WEEKDAY, 1);
    reg8_write(__RTCBAR, RTC_CONTROL, 0xC0);
}

// Each field is checked whole, as the start-up checks replace it whole.
template <std::size_t N>
bool all_chars(const std::uint8_t* text, bool (*valid)(char)) {
    for (std::size_t k = 0; k < N; ++k) {
        if (!valid(static_cast<char>(text[k]))) return false;
    }
    return true;
}

void set_identity(void) {
    if (all_chars<15>(g_params, dip_company_char)) {
        std::memcpy(co_name_dip, g_params, 15);
    } else {
        refuse();
    }
    if (all_chars<6>(g_params + 15, dip_truck_char)) {
        std::memcpy(truck_ID, g_params + 15, 6);
    } else {
        refuse();
    }
    char count = static_cast<char>(param(29));
    if (count >= '1' && count <= '6') {
        cNumber_compart = count;
    } else {
        refuse();
    }
}

void set_printer(void) {
    char type = static_cast<char>(param(7));
    // The high half is the speed counted from 0, the low half the copies: 0x21 means speed '3' and
    // one copy. The reply to code 4 packs them the same way.
    char baud = static_cast<char>((param(8) >> 4) + '1');
    std::uint8_t copies = param(8) & 0x0F;
    if (type >= '1' && type <= '9') {
        printer1_type = type;
    } else {
        refuse();
    }
    if (baud >= '1' && baud <= '7') {
        baud1 = baud;
    } else {
        refuse();
    }
    // Tests the type now in force, not the one in the frame: after a refused type the old one
    // decides. With type '1' the copies are set to none whatever the frame asks.
    if (printer1_type == '1') {
        num_of_copies = 0;
    } else if (copies <= 2) {
        num_of_copies = static_cast<char>(copies);
    } else {
        refuse();
    }
    com1_ack = static_cast<char>(param(9));
}

// The probe page filled from the frame and saved as a keypad save would: the radar takes
// the probe length and dielectric class, then the datum is saved through its range check.
// A height the start-up check would reset (the stored length is the height less 15 mm)
// or a class the radar has no range for leaves the page unsaved.
void set_probe(std::uint8_t c) {
    const int i = index_of(c);
    const float length = param_float(7);
    const float datum = param_float(11);
    const std::uint8_t diel = param(15);
    const double height = std::isfinite(length) ? std::floor(static_cast<double>(length) + 0.5) : 0.0;
    // The datum save takes a datum within the probe's length either way: one outside it
    // refuses the whole frame, before the radar is written.
    const double datum_kept = std::isfinite(datum) ? rounded("%+7.1f", datum) : 0.0;
    const bool datum_ok = std::isfinite(datum) && std::fabs(datum_kept) <= height - 15.0 &&
                          dip_float_valid(datum_offset, datum_kept);
    if (height - 15.0 < 500.0 || height - 15.0 > 2999.9 || diel > 3 || !datum_ok) {
        refuse();
        return;
    }
    probe_page_draw();
    char t[48];
    std::snprintf(t, sizeof t, "%04ld", static_cast<long>(height));
    std::memcpy(vram2 + 18, t, 4);
    probe_diel_class = diel;
    static const char kDielTexts[] = "1.4-1.71.7-3  3-10   10-100 ?      ";
    std::memcpy(vram4 + 5, kDielTexts + 7 * diel, 7);
    // The link's probes have the long flange.
    std::memcpy(vram4 + 18, "LONG ", 5);
    probe_setup(static_cast<char>(c));
    // Sign first, zeros after it: a short negative datum keeps its sign in the field.
    std::snprintf(t, sizeof t, "%+07.1f", static_cast<double>(datum));
    lcd_clear_line(3);
    std::memcpy(vram3 + 14, t, std::strlen(t) > 7 ? 7 : std::strlen(t));
    const float before = datum_offset[i];
    set_datum(static_cast<char>(c));
    if (datum_offset[i] == before && rounded("%+7.1f", datum) != before) refuse();
    flange_length[i] = 'L';
}

// The radar's digital set-up page of compartment c, filled from the frame over the
// radar's present values and saved as the keypad saves it. The page holds four CONVF
// digits and a signed three-digit SCO; a value it cannot hold, or a threshold mode other
// than fixed (0) and constant-fraction (1), leaves the radar unwritten.
void set_digital(std::uint8_t c) {
    const auto n = static_cast<std::uint8_t>(index_of(c) + 1);
    // High byte first: 0x04 0xD2 is 1234.
    const unsigned convf = static_cast<unsigned>(param(7) << 8 | param(8));
    const unsigned wind = param(9);
    const std::uint8_t th = param(10);
    // The step through a signed 16-bit value restores the sign: 0xFF 0xFE gives -2, not 65534.
    const int sco = static_cast<std::int16_t>(static_cast<std::uint16_t>(param(11) << 8 | param(12)));
    const int fgn = param(13);
    const int sen = param(14);
    // Tested before the page is drawn, so a refused frame touches neither the page nor the radar.
    if (convf > 9999 || th > 1 || sco < -999 || sco > 999) {
        refuse();
        return;
    }
    digital_page_draw();
    char t[16];
    std::snprintf(t, sizeof t, "%5u", convf);
    // The text is one wider than the field, so its first character is always blank here and is
    // skipped: 42 leaves "  42", which the loop turns into "0042". The last position always holds
    // a digit and needs no check.
    std::memcpy(vram2 + 20, t + 1, 4);
    for (int k = 20; k < 23; ++k) {
        if (!digit(static_cast<std::uint8_t>(vram2[k]))) vram2[k] = '0';
    }
    std::snprintf(t, sizeof t, "%4u", wind);
    // A byte is at most 255, so three digits are enough and the skipped first character is blank.
    std::memcpy(vram3 + 5, t + 1, 3);
    vram3[8] = ' ';
    std::memcpy(vram3 + 13, th == 1 ? "CFD" : "FIX", 3);
    std::snprintf(t, sizeof t, "%+04d", sco);
    // Sign and three digits, as -5 gives "-005"; the limit of 999 keeps it to four characters.
    std::memcpy(vram4 + 4, t, 4);
    vram4[8] = ' ';
    std::snprintf(t, sizeof t, "%4d", fgn);
    std::memcpy(vram4 + 13, t + 1, 3);
    vram4[16] = ' ';
    std::snprintf(t, sizeof t, "%4d", sen);
    std::memcpy(vram4 + 21, t + 1, 3);
    // The save takes its values from the page, so every field must be in place by now. The read
    // after it fetches what the radar holds afterwards.
    save_digital_params(n, 1);
    read_digital_params(n);
}

// The flange and the radar's BD (0.0 .. 9.9, the page's units and tenths digits).
void set_flange_bd(std::uint8_t c) {
    const int i = index_of(c);
    const auto n = static_cast<std::uint8_t>(i + 1);
    const std::uint8_t flange = param(7);
    const float bd = param_float(8);
    if ((flange != 'L' && flange != 'S') || !std::isfinite(bd) || bd < 0.0f || bd >= 9.95f) {
        refuse();
        return;
    }
    flange_length[i] = static_cast<char>(flange);
    digital_page_draw();
    char t[16];
    // Adding 0.05 makes cutting after the tenths a rounding: 2.37 becomes "+2.42", of which '2'
    // and '4' are taken for a page value of 2.4.
    std::snprintf(t, sizeof t, "%+5.2f", static_cast<double>(bd) + 0.05);
    vram3[21] = t[1];
    vram3[22] = '.';
    vram3[23] = t[3];
    // Selects the flange and BD save, where set_digital passes 1 for its own fields.
    save_digital_params(n, 2);
    read_digital_params(n);
}

// A table row number: 0 names no row; numbers past the table's end count as its last row.
int table_row(std::uint8_t r, int rows) {
    if (r == 0) return -1;
    return (r > rows ? rows : r) - 1;
}

void set_temp_row(std::uint8_t c) {
    int i = index_of(c);
    int row = table_row(param(7), kTempRows);
    // Rounded before the range test, so the value tested is the value stored: 70.04 becomes 70.0
    // and passes.
    double t = rounded("%+5.1f", param_float(8));
    double e = rounded("%+5.1f", param_float(12));
    // The start-up checks' ranges of the temperature table.
    if (row < 0 || !(t >= -30.0 && t <= 70.0) || !(e >= -99.9 && e <= 99.9)) {
        // The ranges are written as negated conditions because every comparison with a NaN is
        // false, which brings it here as well.
        refuse();
        return;
    }
    // The row pointer follows each row written, so after a run of rows it names the one sent last.
    temp_drift_error_ptr[i] = static_cast<std::uint16_t>(row);
    temp_drift_error_ext[i][row][0] = static_cast<float>(t);
    temp_drift_error_ext[i][row][1] = static_cast<float>(e);
}

void set_level_row(std::uint8_t c) {
    int i = index_of(c);
    int row = table_row(param(7), kLevelRows);
    float level = param_float(8);
    float volume = param_float(12);
    // The limits also keep the volume within the eight characters of its format, and the negated
    // form refuses a NaN.
    if (row < 0 || !(level >= -9999.9f && level <= 9999.9f) || !(volume >= 0.0f && volume <= 99999.9f)) {
        refuse();
        return;
    }
    meas_true_level_ptr[i] = static_cast<std::uint16_t>(row);
    meas_true_level[i][row][0] = static_cast<float>(rounded("%+7.1f", level));
    char t[48];
    std::snprintf(t, sizeof t, "%+8.1f", static_cast<double>(volume));
    // 1234.5 prints as " +1234.5"; from position 1 on, blanks and the sign become zeros, and atof
    // reads " 01234.5" past the leading blank.
    for (int k = 1; t[k] != 0; ++k) {
        if (t[k] == ' ' || t[k] == '+') t[k] = '0';
    }
    meas_true_level[i][row][1] = static_cast<float>(std::atof(t));
}

void set_offsets(std::uint8_t c) {
    int i = index_of(c);
    double mm = param_float(7);
    double litres = param_float(11);
    // Whole millimetres -99..99 and whole litres -999..999, as the offset pages store them.
    if (mm > -100.0 && mm < 100.0) {
        // First rounded to a tenth, then cut towards zero: 12.96 becomes 13.0 and stores 13, while
        // 12.94 becomes 12.9 and stores 12.
        probe_offsetMM[i] = static_cast<float>(std::trunc(rounded("%+5.1f", mm)));
    } else {
        refuse();
    }
    // Judged apart from the millimetres: when one offset is refused, the other is still stored.
    if (litres > -1000.0 && litres < 1000.0) {
        probe_offsetLitres[i] = static_cast<float>(std::trunc(rounded("%+6.1f", litres)));
    } else {
        refuse();
    }
}

// The five integer digits the warning-levels page shows of a volume: "%+8.1f", blanks
// and '+' after the sign as '0'.
void warning_digits(float v, char out[5]) {
    char t[48];
    std::snprintf(t, sizeof t, "%+8.1f", static_cast<double>(v));
    for (int k = 1; k <= 5; ++k) out[k - 1] = t[k] == ' ' || t[k] == '+' ? '0' : t[k];
}

// The frame's order of the six volumes.
float* const kWarningFields[6] = {level_L2, level_L3, safe_fill_level, level_L4, level_L5, level_L6};

void set_warning_levels(std::uint8_t c) {
    char digits[6][5];
    for (int k = 0; k < 6; ++k) {
        const float v = param_float(7 + 4 * k);
        if (!(v >= 0.0f && v <= 99999.0f)) {
            refuse();
            return;
        }
        // What the page's save would store must pass the start-up check: 0.4 is stored 0.
        warning_digits(v, digits[k]);
        char t[6] = {digits[k][0], digits[k][1], digits[k][2], digits[k][3], digits[k][4], 0};
        if (!dip_float_valid(kWarningFields[k], std::atof(t))) {
            refuse();
            return;
        }
    }
    // The warning-levels page: L2, L3 on line 2, safe fill and L4 on line 3, L5 and L6
    // on line 4, five integer digits at columns 7 and 18; its save routine stores them.
    char* lines[3] = {vram2, vram3, vram4};
    for (int l = 0; l < 3; ++l) {
        std::memset(lines[l], ' ', LCD_LINE_CHARS);
        for (int half = 0; half < 2; ++half) std::memcpy(lines[l] + (half == 0 ? 7 : 18), digits[2 * l + half], 5);
    }
    save_warning_levels(static_cast<char>(c));
}

void set_volume_adjust(std::uint8_t c) {
    char on = static_cast<char>(param(7));
    if (on != 'Y' && on != 'N') {
        refuse();
        return;
    }
    if (on == 'Y') {
        double adj = param_float(8);
        // The start-up checks' range of an adjustment.
        if (!(adj >= -0.003 && adj <= 0.003)) {
            refuse();
            return;
        }
        volume_adj[index_of(c)] = adj;
    }
    // The switch is one for the whole unit, while the adjustment belongs to a compartment. With
    // 'N' the stored adjustments stay as they are.
    volume_adj_enbl = on;
}

void set_sort(std::uint8_t c) {
    switch (param(7)) {
        case 'T': sort_temp_table(index_of(c)); break;
        case 'V': sort_level_table(index_of(c)); break;
        // The product list belongs to the whole unit, so the compartment plays no part in this
        // sort.
        case 'P': product_list_sort(); break;
        default: refuse(); break;
    }
}

void set_product_record(void) {
    static std::uint8_t work[kProducts][kProductBytes];
    std::uint8_t r = param(7);
    // A record the start-up check would replace (with every compartment's product) is
    // not stored.
    if (r == 0 || !dip_product_record_valid(g_params + 1)) {
        refuse();
        return;
    }
    std::memset(product_name_comp, 0, kCompartments);
    std::memcpy(work, product_name, sizeof work);
    int record = r > kProducts ? kProducts - 1 : r - 1;
    std::memcpy(work[record], g_params + 1, kProductBytes);
    if (r == kProducts) {
        int marked = 0;
        for (auto& p : work) marked += p[12] == 'Y' ? 1 : 0;
        if (marked == 0) work[0][12] = 'Y';
        for (int k = kProducts - 1; k >= 0 && marked > 6; --k) {
            if (work[k][12] != 'Y') continue;
            work[k][12] = 'N';
            --marked;
        }
    }
    std::memcpy(product_name, work, sizeof work);
    product_selection_redraw();
    lcd_cursor_off();
}

// A margin too small is raised: to half a percent of the safe fill volume, and what is
// still under the start-up checks' least as they raise it.
void set_sealing_margins(void) {
    for (int k = 0; k < kCompartments; ++k) {
        const std::uint8_t* d = g_params + 3 * k;
        if (!(digit(d[0]) && digit(d[1]) && digit(d[2]))) {
            refuse();
            continue;
        }
        std::uint8_t* m = sealing_margin[k];
        m[0] = d[2];
        enforce_sealing_margins();
        m[1] = d[1];
        enforce_sealing_margins();
        m[2] = d[0];
        enforce_sealing_margins();
        dip_sealing_margin_repair(m);
    }
}

void set_products_of_compartments(void) {
    for (int k = 0; k < kCompartments; ++k) {
        std::uint8_t b = param(7 + k);
        // Twenty products run from '0' to 'C' in character order, so product index 10 is sent as
        // ':'. The reply to code 29 uses the same coding.
        if (b >= '0' && b < '0' + kProducts) {
            product_name_comp[k] = static_cast<std::uint8_t>(b - '0');
        } else {
            refuse();
        }
    }
}

void set_erase_logs(void) {
    lcd_cursor_off();
    erase_event_log(0);
    clear_transactions();
}

void set_display_flags(void) {
    // Byte 8, the place the volume display has in the reply to code 35. The other flags of that
    // reply are set to 'N' below whatever the frame says.
    char shown = static_cast<char>(param(8));
    if (shown != 'Y' && shown != 'N') {
        refuse();
        return;
    }
    sealed_parcel_enbl = 'N';
    temp_conversion_enbl = 'N';
    wetlegs_read_enbl = 'N';
    footvalves_read_enbl = 'N';
    volume_display_enbl = static_cast<std::uint8_t>(shown);
}

void set_r5_port(void) {
    std::uint8_t p = param(7);
    if (p == '0' || p == '1') {
        // '1' is what makes link_command take link frames on COM2, so this setting decides whether
        // that port carries the link.
        R5_port = p;
    } else {
        refuse();
    }
}

void set_minimum_flow(void) {
    for (int k = 0; k < 4; ++k) {
        if (!digit(param(7 + k))) {
            refuse();
            return;
        }
    }
    // Copied only after all four digits have passed, so a partly valid number is never stored.
    std::memcpy(flowrate_min, g_params, 4);
}

}  // namespace

// ---- frames ----

std::uint8_t link_checksum(const std::uint8_t* bytes, std::size_t n) {
    // An XOR, so the order of the bytes has no effect on it and an empty range gives 0.
    std::uint8_t x = 0;
    for (std::size_t k = 0; k < n; ++k) x ^= bytes[k];
    return x;
}

// The buffer must hold n + 8 bytes: seven of header, the data and the checksum. The return value
// is that length.
std::size_t link_build_frame(std::uint8_t* out, std::uint8_t code, std::uint8_t compartment, const std::uint8_t* data,
                             std::uint8_t n) {
    out[0] = out[1] = out[2] = LINK_START;
    out[3] = LINK_REPLY;
    out[4] = code;
    out[5] = compartment;
    out[6] = n;
    if (n != 0) std::memcpy(out + LINK_HEADER, data, n);
    // Starts at byte 3, leaving out the three start bytes. With n = 2 it covers bytes 3 to 8, the
    // checksum stands at 9 and the frame is 10 bytes long.
    out[LINK_HEADER + n] = link_checksum(out + 3, static_cast<std::size_t>(4 + n));
    return static_cast<std::size_t>(8 + n);
}

// A code passes only with the kind of compartment byte it belongs to, and the link command only
// with '0' or '1'. Both frame processors ask here before they act on a frame.
bool link_accepted(std::uint8_t code, std::uint8_t compartment) {
    if (listed(kCompartmentCodes, code) && compartment_char(compartment)) return true;
    if (listed(kUnitCodes, code) && compartment == 0x00) return true;
    return code == LINK_COMMAND && (compartment == '0' || compartment == '1');
}

void link_send_frame(int port, const std::uint8_t* bytes, std::size_t n) {
    if (!valid_port(port)) return;
    for (std::size_t k = 0; k < n; ++k) prn_put_byte(port, bytes[k]);
}

// Frames that came while the mode was starting are not answered.
void link_buffers_clear(void) {
    link_meter_request = 0;
    for (int p = 0; p < 2; ++p) {
        std::memset(remote_frame[p], 0, REMOTE_FRAME_SIZE);
        link_frame_complete[p] = 0;
        remote_frames_discard(p + 1);
    }
}

// ---- the processors ----

void link_command(int port) {
    if (!valid_port(port)) return;
    // Frames a PC sent one after the other are all served, in order; a frame of another
    // protocol ends the round.
    for (int k = 0; k < kFramesPerRound && link_command_one(port); ++k) {
    }
}

namespace {

bool link_command_one(int port) {
    // A frame sent without its checksum byte ends when its line goes quiet.
    remote_frames_poll();
    int i = port - 1;
    if (!link_frame_complete[i]) return false;
    std::uint8_t* b = buffer_of(port);
    // COM2 carries the link only as the declared R5 port; its frames otherwise belong to
    // the calibration rig's answers, and a link frame there is for no one.
    if (port == 2 && R5_port != '1') {
        if (b[0] == LINK_START && b[1] == LINK_START && b[2] == LINK_START) {
            std::memset(b, 0, kClearedOnDrop);
            link_frame_complete[i] = 0;
            return true;
        }
        return false;
    }
    if (b[0] != LINK_START || b[1] != LINK_START || b[2] != LINK_START) {
        // Not a link frame. On the PC's COM1 in standby it is the meter's remote protocol:
        // the unit hands over to the meter, which answers the PC's next frame. Otherwise
        // it stays for the asking side (the calibration rig's answers).
        if (port == 1 && printer1_type == '6' && opermode == OPERMODE_STANDBY) {
            link_frame_complete[i] = 0;
            link_meter_request = 1;
            std::memset(b, 0, kClearedOnHandOver);
        }
        return false;
    }
    // The frame is served from a copy and the buffer freed at once: the next request may
    // arrive while this one is answered.
    std::memcpy(g_frame, b, sizeof g_frame);
    std::memset(b, 0, kClearedOnDrop);
    link_frame_complete[i] = 0;
    std::uint8_t command = g_frame[3];
    std::uint8_t code = g_frame[4];
    std::uint8_t c = g_frame[5];
    if (!link_accepted(code, c)) return true;
    link_timer = 0;
    r5_link = 0;
    if (command == LINK_QUERY) {
        if ((code == 0 || code == 24) && static_cast<char>(c) != compart_shown) {
            compart_num = c;
            compart_shown = static_cast<char>(c);
            clear_sensor_faults(index_of(c));
        }
        if (compartment_char(c)) {
            compart_num = c;
            compart_shown = static_cast<char>(c);
        }
        link_reply(code, c, port, 1);
    } else if (command == LINK_SET && opermode == OPERMODE_CONFIG) {
        if (compartment_char(c)) compart_num = c;
        link_setup(code, c, port);
    }
    return true;
}

}  // namespace

void link_meter_check(void) {
    // Works on COM1 alone, and only for printer type '6' while the mode is not 'D'.
    if (printer1_type != '6' || MTR_Tankscope_mode == 'D' || !link_frame_complete[0]) return;
    std::uint8_t* b = buffer_of(1);
    // Frames of the meter's own remote protocol stay for its receive step.
    if (b[0] != LINK_START || b[1] != LINK_START || b[2] != LINK_START) return;
    // A link frame is used up here even when the unit is not in standby; in that case it gets no
    // answer.
    link_frame_complete[0] = 0;
    remote_frame_complete[0] = 0;
    if (opermode == OPERMODE_STANDBY && !autoreset_request) {
        beep();
        std::uint8_t code = b[4];
        std::uint8_t c = b[5];
        if (link_accepted(code, c)) {
            link_dip_request = 'Y';
            if (b[3] == LINK_QUERY) {
                if (compartment_char(c)) {
                    compart_num = c;
                    compart_shown = static_cast<char>(c);
                }
                // Unlike link_command, this clears the faults at every such question, not only on
                // a change of compartment. The level is marked as moving before the reply is
                // built, so the answer already says so.
                if ((code == 0 || code == 24 || code == 27) && compartment_char(c)) {
                    int k = index_of(c);
                    clear_sensor_faults(k);
                    level_moving[k] = 1;
                }
                // Only queries are answered here; an accepted set frame raises link_dip_request
                // but changes no setting.
                link_reply(code, c, 1, 1);
            }
        } else {
            link_dip_request = 'N';
        }
    }
    std::memset(b, 0, kClearedOnHandOver);
}

// Most cases only fill the data and leave the sending to the end of the function; those that send
// frames of their own return instead. from_link is 0 when link_setup uses the reply as the answer
// to a set frame.
void link_reply(std::uint8_t code, std::uint8_t c, int port, int from_link) {
    if (!valid_port(port)) return;
    int i = index_of(c);
    std::uint8_t n = static_cast<std::uint8_t>(i + 1);
    data_reset();
    switch (code) {
        case 0:
        case 27:
            put_bytes(volume_text[i] + 1, 5);
            put(level_moving[i]);
            break;
        case 1: {
            char version[sizeof FIRMWARE_VERSION];
            std::memcpy(version, FIRMWARE_VERSION, sizeof version);
            // Changed in a copy, since the version text itself is a constant.
            version[0] = '2';
            put_bytes(version, 8);
            put_bytes(pwr_int, 3);
            put(reg8(__IPSBAR, REG_RESET_STATUS));
            break;
        }
        case 2: {
            char t[6], d[6];
            dip_time_digits(t);
            dip_date_digits(d);
            put_bytes(d, 6);
            put(static_cast<std::uint8_t>(date_format));
            put_bytes(t, 6);
            break;
        }
        case 3:
            put_bytes(co_name_dip, 15);
            put_bytes(truck_ID, 6);
            put(static_cast<std::uint8_t>(units));
            put(static_cast<std::uint8_t>(cNumber_compart));
            break;
        case 4:
            put(static_cast<std::uint8_t>(printer1_type));
            put(static_cast<std::uint8_t>((baud1 - '1') * 16 + (num_of_copies & 0x0F)));
            put(static_cast<std::uint8_t>(com1_ack));
            break;
        case 5: {
            identify_radar();
            const char radar = vram2[16];
            const bool plus = vram2[17] == '+';
            identify_temp_sensor();
            const char temp = vram2[15];
            data_reset();
            put(static_cast<std::uint8_t>(temp));
            // The addition wraps in one byte: '5' (0x35) with a plus gives 0x25, that is the
            // character less 16.
            put(static_cast<std::uint8_t>(static_cast<std::uint8_t>(radar) + (plus ? 0xF0 : 0)));
            break;
        }
        case 6:
            // Cleared so that, once the read returns, a set flag can only come from this request.
            // Without an answer the level goes out as 0.0 rather than as an old value.
            display_radar_enbl[i] = 0;
            read_probe_max(n);
            if (!display_radar_enbl[i]) level_substitute[i] = 0.0;
            display_radar_enbl[i] = 0;
            read_diel_class(n);  // 4 ("?") when the radar does not answer
            data_reset();
            put_float(probe_length[i]);
            put_float(static_cast<float>(level_substitute[i]));
            put_float(datum_offset[i]);
            put(probe_diel_class);
            break;
        case 7:
        case 11:
            // Only a query starts the transfer; as the answer to a set frame the whole table would
            // follow every single row.
            if (from_link) {
                table_transfer(port, code, c);
                return;
            }
            break;
        case 8: {
            std::uint8_t got[4] = {0, 0, 0, 0};
            for (int k = 0; k < 2; ++k) {
                // Commands 196 and 197, two bytes each: the first fills got[0] and got[1], the
                // second got[2] and got[3]. If one fails, its zeros stay and the other still
                // counts.
                radar_request(n, static_cast<std::uint8_t>(196 + k));
                wait_ticks(20);
                // The reply takes longer than the wait at the bus's 1200 baud: its bytes
                // count once it is whole; a radar that does not answer gives zeros.
                while (radar_reply_pending && !display_radar_enbl[i]) wait_ticks(4);
                if (!display_radar_enbl[i]) continue;
                got[2 * k] = rx0_buffer[15];
                got[2 * k + 1] = rx0_buffer[16];
            }
            data_reset();  // the waits run the dip loop's services, which may send too
            put_bytes(got, sizeof got);
            break;
        }
        case 9:
            for (std::uint8_t b : {0, 0, 0, 2, 0, 0, 0}) put(b);
            break;
        case 10:
            compart_num = c;
            read_compartment(static_cast<char>(c), 1);
            sensor_diag_page();
            data_reset();
            put_float(static_cast<float>(level_mm[i]));
            put_float(static_cast<float>(radar_temp_avg[i]));
            break;
        case 12:
            put_float(probe_offsetMM[i]);
            put_float(probe_offsetLitres[i]);
            break;
        case 13:
            // The same order in which set_warning_levels reads its six values, with the safe fill
            // between L3 and L4; change both together.
            for (const float* v : {level_L2, level_L3, safe_fill_level, level_L4, level_L5, level_L6}) put_float(v[i]);
            break;
        case 14:
            put(static_cast<std::uint8_t>(volume_adj_enbl));
            put_float(static_cast<float>(volume_adj[i]));
            break;
        case 15: {
            // Done before the page is drawn, so fv_state is up to date when the last byte is
            // chosen below.
            if (footvalves_read_enbl == 'Y') footvalve_decode(footvalve_request());
            dip_page_wetlegs();
            data_reset();
            const bool read = vram4[0] == 'D' || vram4[0] == 'w';
            for (int k = 0; k < kCompartments; ++k) {
                const char s4 = vram4[4 * k];
                put(static_cast<std::uint8_t>(s4 == 'D' || s4 == 'w' ? s4 : '?'));
            }
            put(' ');
            put(' ');
            // The footvalve module: 'O' open, 'C' closed, '?' not read.
            put(!read ? '?' : fv_state == 2 ? 'O' : fv_state == 3 ? 'C' : '?');
            break;
        }
        // These answer with an empty frame that only confirms the code.
        case 16:
        case 17:
        case 18:
        case 30:
            break;
        case 19:
            if (from_link) {
                event_log_enbl = 1;
                event_record('p', ' ', 'S');
                event_log_enbl = 0;
                product_transfer(port);
                return;
            }
            c = 0;
            break;
        case 20:
            identify_temp_sensor();
            data_reset();
            put(static_cast<std::uint8_t>(vram2[15]));
            break;
        case 21:
        case 22:
        case 23:
            // Read and drawn as on the live temperature page; the answer is the field drawn,
            // the channel asked ("*****" when the sensor did not answer).
            compart_num = c;
            // Code 21 asks for channel 1, 22 for channel 2 and 23 for channel 0.
            temp_sensor_request(n, static_cast<std::uint8_t>(code == 21 ? 1 : code == 22 ? 2 : 0));
            dip_page_live_temperature();
            data_reset();
            put_bytes(dip_buffer(n <= 3 ? 2 : 3) + 8 * ((n - 1) % 3) + 2, 5);
            break;
        case 24:
            put_bytes(volume_text[i] + 1, 5);
            put_bytes(volume15_text[i] + 1, 5);
            put(level_moving[i]);
            break;
        case 25:
            for (const float* v : {level_L2, level_L3, safe_fill_level, level_L4, level_L5, level_L6}) put_five_digits(v[i]);
            break;
        case 26:
            for (int k = 0; k < kCompartments; ++k) {
                // Hundreds first, the reverse of how the digits are stored.
                put(sealing_margin[k][2]);
                put(sealing_margin[k][1]);
                put(sealing_margin[k][0]);
            }
            for (int k = 0; k < 6; ++k) put(' ');
            break;
        case 28:
            read_sensor_serial(n);
            data_reset();
            put_bytes(sensor_serial, 9);
            put(0);
            break;
        case 29:
            for (int k = 0; k < 9; ++k) put(static_cast<std::uint8_t>(product_name_comp[k] + '0'));
            break;
        case 31:
            history_transfer(port);
            return;
        case 34: {
            // A count outside '1' to '6' sends a single summary, which keeps the loop within the
            // tables. With six compartments the reply has 6 + 1 + 54 = 61 data bytes.
            int m = cNumber_compart >= '1' && cNumber_compart <= '6' ? cNumber_compart - '0' : 1;
            put_bytes(truck_ID, 6);
            put(static_cast<std::uint8_t>(cNumber_compart));
            for (int k = 0; k < m; ++k) put_summary(k);
            break;
        }
        case 35:
            put(sealed_parcel_enbl);
            put(volume_display_enbl);
            put(temp_conversion_enbl);
            put(wetlegs_read_enbl);
            break;
        case 36:
            docket_transfer(port);
            return;
        case 37:
            put(R5_port);
            break;
        case 38:
            put_bytes(flowrate_min, 4);
            put_bytes("11", 2);
            break;
        case 40:
            // Without an answer the readings are zeros and the threshold mode 2.
            display_radar_enbl[i] = 0;
            read_digital_params(n);
            data_reset();
            put_u16_high_first(radar_convf);
            put(radar_wind);
            put(radar_th_mode);
            // Sent as its two's complement, high byte first: -2 goes out as 0xFF 0xFE, the form
            // set_digital reads.
            put_u16_high_first(static_cast<std::uint16_t>(radar_sco));
            put(radar_fgn);
            put(radar_sen);
            break;
        case 41:
            display_radar_enbl[i] = 0;
            read_digital_params(n);
            data_reset();
            put(static_cast<std::uint8_t>(flange_length[i]));
            put_float(radar_bd);
            break;
        case 45:
            // Three stored digits with the point before the last: '1', '2', '3' are sent as
            // "12.3".
            put(temp_probe_offset[i][0]);
            put(temp_probe_offset[i][1]);
            put('.');
            put(temp_probe_offset[i][2]);
            break;
        case 50:
            transaction_transfer(port);
            return;
        case LINK_COMMAND:
            calibration_link(port, c);
            return;
        default:
            // An unknown code gets no answer at all.
            return;
    }
    send(port, code, c);
}

void link_setup(std::uint8_t code, std::uint8_t c, int port) {
    if (link_active != 1 || !valid_port(port)) return;
    restart_request = 1;
    // The parameters are read from the frame's copy: bytes arriving meanwhile never change them.
    std::memcpy(g_params, g_frame + LINK_HEADER, sizeof g_params);
    link_set_refused = 0;
    switch (code) {
        case 2: set_clock(); break;
        case 3: set_identity(); break;
        case 4: set_printer(); break;
        case 6: set_probe(c); break;
        case 7: set_temp_row(c); break;
        case 11: set_level_row(c); break;
        case 12: set_offsets(c); break;
        case 13: set_warning_levels(c); break;
        case 14: set_volume_adjust(c); break;
        case 16: reset_temp_table(index_of(c) + 1); break;
        case 17: reset_level_table(index_of(c) + 1); break;
        case 18: set_sort(c); break;
        case 19: set_product_record(); break;
        case 26: set_sealing_margins(); break;
        case 29: set_products_of_compartments(); break;
        case 30: set_erase_logs(); break;
        case 35: set_display_flags(); break;
        case 5:
            sensor_id_choice = static_cast<char>(param(7));
            radar_setup();
            break;
        case 36: return;
        case 37: set_r5_port(); break;
        case 38: set_minimum_flow(); break;
        case 40: set_digital(c); break;
        case 41: set_flange_bd(c); break;
        default: break;
    }
    if (link_set_refused) {
        data_reset();
        put(LINK_REFUSED);
        send(port, code, c);
        return;
    }
    if (code == 7 || code == 11 || code == 19) {
        send_empty(port, code, code == 19 ? 0 : c);
        return;
    }
    link_reply(code, c, port, 0);
}

// ---- the dipping system's calls ----

void dip_link_process(int port) { link_command(port); }

void r5_compartment_summary(char ch) {
    (void)ch;
    // The summary covers all compartments in one frame, so the channel is not needed; it goes out
    // on port 2 without a question.
    link_reply(34, 0x00, 2, 1);
}

// Sent on port 2 unasked, with the same frames as the answer to code 36.
void r5_docket_transfer(void) { docket_transfer(2); }

void dip_link_buffers_clear(void) { link_buffers_clear(); }
