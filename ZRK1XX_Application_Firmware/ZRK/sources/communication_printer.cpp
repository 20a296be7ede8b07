// Printer driver: byte output and line ends per printer family, the Epson commands, status
// requests and their evaluation, the receive side of the printer replies, the label
// printer's handshake and status passes, and the check of one port before a print job.
#include "communication.h"
#include "communication_transmit.h"

#include <cstring>

#include "board.h"
#include "delivery.h"
#include "keypad.h"
#include "limitedio.h"
#include "main.h"
#include "registers.h"
#include "rtos.h"

// Drives the printers on ports 1 and 2 with blocking output and timed waits for their answers.
// Text is composed in one shared buffer, whose tail from byte 114 doubles as the reply area. A
// wait clears that area, arms the port's receive mode and serves ticks until the receive interrupt
// reports completion or the tick limit passes. An evaluation step then turns the reply into
// prn_status. The order is request, wait, evaluate, because the wait wipes older replies and the
// evaluation consumes the new one. Label printers go through an "OK" handshake before their status
// queries.
char prn_buffer[PRN_BUFFER_SIZE];
char prn_buffer_dip[PRN_BUFFER_SIZE];
std::uint8_t prn_reply[2] = {PRN_NO_REPLY, PRN_NO_REPLY};
std::uint8_t prn_reply_flag[2];
std::uint8_t prn_status;
// Holds the port number after a successful handshake and 0 after a failed one, so callers compare
// it with the port they opened.
std::uint8_t lbl_link;

const char prn_type_names[9][9] = {
    "CTM-290 ", "TM-295  ", "BLASTER1", "BLASTER2", "BLASTER3", "ZERAZ-ID", "DURIR-ID", "MODBUS  ", "OFF     ",
};

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t FS = 0x1C;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t FF = 0x0C;
constexpr std::uint8_t ETB = 0x17;
constexpr std::uint8_t XON = 0x11;
constexpr std::uint8_t XOFF = 0x13;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint32_t LINE_PAUSE = 32768;  // after every label-printer command line
constexpr std::uint32_t BYTE_PACE = 592;     // before every byte to a label printer
constexpr std::uint16_t OK_TICKS = 50;       // "OK" handshake in meter mode
constexpr std::uint16_t OK_TICKS_DIP = 200;  // and in dipping mode
constexpr int LABEL_STATUS_PASSES = 10;

// Reply area of `prn_buffer`: the status reply s0..s5, the last byte, the handshake pair.
constexpr int reply_offset(int port) { return port == 1 ? 114 : 121; }
constexpr int last_byte_offset(int port) { return port == 1 ? 120 : 127; }
// The pairs at 124..125 and 126..127 lie over port 2's status bytes at 121..127. A handshake wait
// and a status wait therefore have to follow one another, and each clears its bytes before it arms
// the receive side.
constexpr int handshake_offset(int port) { return port == 1 ? 124 : 126; }
constexpr int REPLY_AREA = 114;

// What the receive side does with a port's bytes: latch them only, take them as the
// status reply a wait is expecting, or as characters of the "OK" handshake.
enum RxMode : std::uint8_t { RX_LATCH, RX_REPLY, RX_HANDSHAKE };
// Written by the waiting task and read by the receive interrupt. A finished expectation or a
// timeout puts it back to RX_LATCH, so bytes that arrive outside a wait only update the latch.
std::uint8_t rx_mode[2];
std::uint8_t rx_done[2];
std::uint8_t handshake_count[2];

bool valid_port(int port) { return port == 1 || port == 2; }
bool is_label(char type) { return prn_label_type(type); }

char emulation_of(int port) { return port == 1 ? emulation_com1 : emulation_com2; }

void send_bytes(int port, const std::uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) prn_put_byte(port, bytes[i]);
}

void send3(int port, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const std::uint8_t s[3] = {a, b, c};
    send_bytes(port, s, 3);
}

// One pass of a printing wait: the tick services of the running mode, then the other
// task's turn (the Modbus slave in "Back" answers while a ticket prints).
void serve_ticks(void) {
    if (MTR_Tankscope_mode == 'E') {
        meter_tick_services();
    } else {
        tick_service();
    }
    taskYIELD();
}

// Slow ticks are counted on timer 0's count, on which every fourth step is a slow tick.
constexpr std::uint32_t SLOW_TICK_WRAP = PIT_COUNT_WRAP / 4;

struct TickCounter {
    std::uint32_t mark;
    std::uint32_t ticks;
};

void ticks_start(TickCounter& c) {
    c.mark = pit0_count / 4;
    c.ticks = 0;
}

void ticks_serve(TickCounter& c) {
    serve_ticks();
    std::uint32_t now = pit0_count / 4;
    // Adding the wrap first keeps the unsigned difference right across a rollover: with mark at
    // SLOW_TICK_WRAP - 1 and now at 1 the result is 2. A gap of a full wrap between two calls
    // would lose ticks.
    c.ticks += (now + SLOW_TICK_WRAP - c.mark) % SLOW_TICK_WRAP;
    c.mark = now;
}

// Waits until the receive side marks the port's expectation done, or more than limit
// slow ticks have passed. The mode must be set by the caller.
void wait_receive(int port, std::uint16_t limit) {
    int i = port - 1;
    TickCounter c;
    ticks_start(c);
    while (!rx_done[i] && c.ticks <= limit) ticks_serve(c);
    // Disarms the port after a timeout too, so a late byte is latched but no longer taken as the
    // answer to this wait.
    rx_mode[i] = RX_LATCH;
}

// Status-reply assembler of the BLASTER2/3 printers: 'R' and five '0' mean ready.
void assemble_reply(int port, std::uint8_t byte) {
    char* s = prn_buffer + reply_offset(port);
    if (byte == 'O' || byte == 'R' || byte == 'U') {
        s[0] = static_cast<char>(byte);
    } else if (byte == '0') {
        // The tests read a snapshot, so one '0' extends the run by one place instead of rippling
        // to the end. After 'R', the first '0' sets s1 because s0 is a letter, the second sets s2
        // because s1 was already '0', and the fifth sets s5.
        char before[6];
        std::memcpy(before, s, 6);
        if (before[4] == '0') s[5] = '0';
        if (before[3] == '0') s[4] = '0';
        if (before[2] == '0') s[3] = '0';
        if (before[1] == '0') s[2] = '0';
        if (before[0] == 'O' || before[0] == 'R' || before[0] == 'U') s[1] = '0';
    }
}

// Testing the two ends is enough: s5 is set only once s4 was '0', and so on back to the letter in
// s0. This relies on the area having been zeroed before the wait.
bool reply_ready(int port) {
    const char* s = prn_buffer + reply_offset(port);
    return s[0] == 'R' && s[5] == '0';
}

void finish_receive(int i) {
    rx_done[i] = 1;
    rx_mode[i] = RX_LATCH;
}

// BLASTER2/3 bytes go through the assembler, and until it is ready the latch is put back to
// PRN_NO_REPLY so that a partial answer does not count as a reply. For the other types the first
// byte completes the wait.
void take_reply_byte(int port, std::uint8_t byte) {
    int i = port - 1;
    prn_reply_flag[i] = 0;
    char type = prn_port_type(port);
    if (type == '4' || type == '5') {
        assemble_reply(port, byte);
        if (reply_ready(port)) {
            finish_receive(i);
        } else {
            prn_reply[i] = PRN_NO_REPLY;
        }
        return;
    }
    if (type != '3') prn_buffer[last_byte_offset(port)] = static_cast<char>(byte);
    finish_receive(i);
}

void take_handshake_byte(int port, std::uint8_t byte) {
    int i = port - 1;
    prn_reply_flag[i] = 0;
    char* ok = prn_buffer + handshake_offset(port);
    if (byte == 'O') {
        ok[0] = 'O';
        ++handshake_count[i];
    } else if (byte == 'K' && ok[0] == 'O') {
        ok[1] = 'K';
        ++handshake_count[i];
    }
    if (handshake_count[i] >= 2) finish_receive(i);
}

// Returns the port number for success and 0 for failure. A port without acknowledgement succeeds
// at once, since no answer is expected from it.
std::uint8_t wait_ok(int port, std::uint16_t limit) {
    if (!valid_port(port)) return 0;
    if (!prn_ack_on(port)) return static_cast<std::uint8_t>(port);
    int i = port - 1;
    std::memset(prn_buffer + 124, 0, 4);
    handshake_count[i] = 0;
    rx_done[i] = 0;
    // The mode is set last: once it is, the receive interrupt may count characters, so the pair,
    // the count and the done flag have to be clear by then.
    rx_mode[i] = RX_HANDSHAKE;
    wait_receive(port, limit);
    bool type3 = prn_port_type(port) == '3';
    const char* ok = prn_buffer + handshake_offset(port);
    // The count alone does not prove the pair, because each 'O' adds to it; both characters are
    // checked as well.
    if (handshake_count[i] >= 2 && ok[0] == 'O' && ok[1] == 'K') return static_cast<std::uint8_t>(port);
    // Type '3' passes even when no "OK" came, so for it the wait is only a delay of at most the
    // limit.
    return type3 ? static_cast<std::uint8_t>(port) : 0;
}

const char* baud_text(int port) {
    const BaudEntry* e = baud_lookup(port == 1 ? baud1 : baud2);
    return e ? e->lcd_text : "";
}

// Builds "VARIABLE COMM <baud>,N,8,2" in `prn_buffer`.
void build_comm_line(int port) {
    // Overwrites the shared buffer and leaves the line without an ending. The caller appends or
    // sends one before anything else uses the buffer. A baud text of "9600" gives "VARIABLE COMM
    // 9600,N,8,2"; an unknown baud code leaves that place empty.
    std::strcpy(prn_buffer, "VARIABLE COMM ");
    std::strcat(prn_buffer, baud_text(port));
    std::strcat(prn_buffer, ",N,8,2");
}

void lbl_clear_sequence(int port) {
    char* b = prn_buffer;
    std::memset(b, ETB, 5);
    std::memcpy(b + 5, "CLEAR", 5);
    std::memset(b + 10, ETB, 5);
    b[15] = static_cast<char>(CR);
    b[16] = static_cast<char>(LF);
    b[17] = 0;
    prn_send_text(port);
    Delay_Loop(LINE_PAUSE);
}



}  // namespace

// ---- bytes and text ----

char prn_port_type(int port) {
    if (port == 1) return printer1_type;
    if (port == 2) return printer2_type;
    return 0;
}

// Both the common switch and the port's own option must be 'Y'. The waits and status requests hang
// on this answer, so with it false they return at once and the status evaluates to 0.
bool prn_ack_on(int port) {
    if (!valid_port(port) || com_ports_ack != 'Y') return false;
    return (port == 1 ? com1_ack : com2_ack) == 'Y';
}

bool prn_label_type(char type) { return type >= '3' && type <= '5'; }
bool prn_epson_type(char type) { return type == '1' || type == '2'; }

bool prn_zeraz_data_port(int port) { return prn_port_type(port) == '6' && emulation_of(port) != 'Y'; }

char prn_index_option(int port) { return port == 1 ? index_com1 : index_com2; }
char prn_emulation_option(int port) { return emulation_of(port); }

const char* prn_type_name(char code) {
    if (code < '1' || code > '9') return "        ";
    return prn_type_names[code - '1'];
}

void prn_put_byte(int port, std::uint8_t byte) {
    if (!valid_port(port)) return;
    // The pause comes before the byte and applies to label printers only; it sets the spacing of
    // the bytes on top of the line's own speed.
    if (is_label(prn_port_type(port))) Delay_Loop(BYTE_PACE);
    // The byte is in the transmitter when this returns (a ticket's lines and the waits for
    // the printer's answers keep their pace); the other task runs meanwhile.
    com_tx_put(port, byte);
    while (com_tx_queued(port) > 0) taskYIELD();
}

void prn_send_text(int port) {
    for (int i = 0; i < PRN_TEXT_MAX && prn_buffer[i] != 0; ++i) {
        prn_put_byte(port, static_cast<std::uint8_t>(prn_buffer[i]));
    }
}

void prn_send_text_dip(int port) {
    for (int i = 0; i < PRN_TEXT_MAX && prn_buffer_dip[i] != 0; ++i) {
        prn_put_byte(port, static_cast<std::uint8_t>(prn_buffer_dip[i]));
    }
}

// Copies through prn_buffer, so anything composed there is lost. Text longer than PRN_TEXT_MAX - 1
// characters is cut.
void prn_send_string(int port, const char* text) {
    int n = 0;
    while (n < PRN_TEXT_MAX - 1 && text[n] != 0) ++n;
    std::memcpy(prn_buffer, text, static_cast<std::size_t>(n));
    prn_buffer[n] = 0;
    prn_send_text(port);
}

// For fixed-width fields that may lack a terminator: copying stops at n characters, at a zero byte
// or at the buffer limit, whichever comes first.
void prn_send_field(int port, const char* field, int n) {
    int len = 0;
    while (len < n && len < PRN_TEXT_MAX - 1 && field[len] != 0) ++len;
    std::memcpy(prn_buffer, field, static_cast<std::size_t>(len));
    prn_buffer[len] = 0;
    prn_send_text(port);
}

void prn_crlf_pause(int port) {
    prn_put_byte(port, CR);
    prn_put_byte(port, LF);
    Delay_Loop(LINE_PAUSE);
}

// Blocks the caller while pause_flag is set, but runs the tick services on each pass so that
// metering work goes on.
void prn_pause(std::uint32_t start_count) {
    pause_start(start_count);
    while (pause_flag) serve_ticks();
}

// ---- Epson-command operations ----

void eps_ticket_open(int port) {
    char t = prn_port_type(port);
    if (t == '1') send3(port, ESC, 'h', 0x00);
    if (t == '2') send3(port, ESC, 'd', 0x01);
}

void eps_ticket_close(int port) {
    char t = prn_port_type(port);
    if (t == '1') send3(port, ESC, 'h', 0x01);
    if (t == '2') send3(port, ESC, 'e', '2');
}

void eps_large_on(int port) {
    char t = prn_port_type(port);
    if (t == '1') send3(port, FS, 'W', 0x01);
    // The parameter is the character '0', which is 0x30: the double-height bit 0x10 and the
    // double-width bit 0x20 together. Zero itself, as in eps_large_off, clears the whole print
    // mode.
    if (t == '2') send3(port, ESC, '!', '0');
}

void eps_large_off(int port) {
    char t = prn_port_type(port);
    if (t == '1') send3(port, FS, 'W', 0x00);
    if (t == '2') send3(port, ESC, '!', 0x00);
}

void eps_form_feed(int port) {
    if (prn_port_type(port) == '1') prn_put_byte(port, FF);
}

void eps_double_width(int port) { send3(port, ESC, '!', 0x20); }
void eps_normal(int port) { send3(port, ESC, '!', 0x00); }
void eps_underline(int port) { send3(port, ESC, '!', 0x80); }
void eps_reset(int port) {
    const std::uint8_t s[2] = {ESC, 0x40};
    send_bytes(port, s, 2);
}

void eps_paper_sensor(int port) {
    const std::uint8_t with_ack[4] = {ESC, 'c', '4', 0x00};
    const std::uint8_t without[4] = {ESC, 'c', '4', '0'};
    // The last byte differs by value, 0x00 against '0' (0x30). It goes out by count because the
    // text senders would stop at the zero.
    send_bytes(port, prn_ack_on(port) ? with_ack : without, 4);
}

void eps_invalid_ticket(int port) {
    eps_reset(port);
    eps_double_width(port);
    prn_send_string(port, "INVALID TICKET");
    eps_normal(port);
    prn_put_byte(port, LF);
    prn_put_byte(port, ESC);
    prn_put_byte(port, 'q');
}

// ---- status ----

void prn_status_request(int port) {
    if (!valid_port(port) || !prn_ack_on(port)) return;
    prn_reply_flag[port - 1] = 0;
    send3(port, ESC, 'v', 0x01);
}

// Clears both ports' latches even when it returns early, so an old reply cannot pass for a new
// one. The outcome is not returned; it is left in prn_reply and the reply area for
// prn_eval_status.
void prn_wait_reply(std::uint16_t limit, int port) {
    prn_reply[0] = prn_reply[1] = PRN_NO_REPLY;
    prn_reply_flag[0] = prn_reply_flag[1] = 0;
    if (!valid_port(port) || !prn_ack_on(port)) return;
    std::memset(prn_buffer + REPLY_AREA, 0, PRN_BUFFER_SIZE - REPLY_AREA);
    int i = port - 1;
    rx_done[i] = 0;
    rx_mode[i] = RX_REPLY;
    wait_receive(port, limit);
}

void prn_eval_status(int port) {
    prn_status = 0;
    if (!valid_port(port)) return;
    int i = port - 1;
    if (prn_ack_on(port)) {
        std::uint8_t r = prn_reply[i];
        switch (prn_port_type(port)) {
            case '1':
            case '2':
                // The missing reply is tested before the bits, since the marker's own bits mean
                // nothing. After that 0x40 outranks 0x03, so a reply of 0x41 gives status 2, not
                // 1.
                if (r == PRN_NO_REPLY) {
                    prn_status = 3;
                } else if (r & 0x40) {
                    prn_status = 2;
                } else if (r & 0x03) {
                    prn_status = 1;
                }
                break;
            case '3':
                if (r == PRN_NO_REPLY) prn_status = 2;
                break;
            case '4':
            case '5':
                if (!reply_ready(port)) prn_status = 2;
                break;
            case '6':
                // Without emulation only 0x20 is good and any other value is a communication
                // error. With emulation the bits refine that: 0x01 ends as 1 and 0x40 as 2.
                prn_status = r == 0x20 ? 0 : 3;
                if (emulation_of(port) == 'Y') {
                    if (r & 0x40) {
                        prn_status = 2;
                    } else if (r & 0x03) {
                        prn_status = 1;
                    }
                }
                break;
            default:
                break;
        }
    }
    // Consumes the reply, so a second evaluation without a new wait sees PRN_NO_REPLY.
    prn_reply[i] = PRN_NO_REPLY;
}

bool prn_check_status(int port) {
    prn_status_request(port);
    prn_wait_reply(50, port);
    prn_eval_status(port);
    return prn_status == 0;
}

void prn_feed_lines(int port) {
    if (!valid_port(port)) return;
    std::int32_t n = digits_to_int(port == 1 ? lines_num_com1 : lines_num_com2, 2);
    if (n < 0) n = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        prn_put_byte(port, LF);
        // Gives the feed up to 25 slow ticks before the status is asked for; whatever arrives here
        // is wiped by the second wait. The first fault ends the feeding and stays in prn_status.
        prn_wait_reply(25, port);
        prn_status_request(port);
        prn_wait_reply(50, port);
        prn_eval_status(port);
        if (prn_status != 0) return;
    }
}

const char* prn_status_text(std::uint8_t status) {
    switch (status) {
        case 1:
            return "no paper      ";
        case 2:
            return "prnt err      ";
        case 3:
            return "comm err      ";
        default:
            return "              ";
    }
}

// ---- receive side ----

void prn_receive_byte(int port, std::uint8_t byte) {
    if (!valid_port(port)) return;
    int i = port - 1;
    // Latched before the byte is handed on, because take_reply_byte may set the latch back to
    // PRN_NO_REPLY.
    prn_reply[i] = byte;
    prn_reply_flag[i] = 1;
    if (rx_mode[i] == RX_REPLY) {
        take_reply_byte(port, byte);
    } else if (rx_mode[i] == RX_HANDSHAKE) {
        take_handshake_byte(port, byte);
    }
}

// ---- label printers ----

void lbl_command(int port, const char* text) {
    prn_send_string(port, text);
    prn_crlf_pause(port);
}

void lbl_init(int port) {
    if (!valid_port(port)) return;
    lbl_clear_sequence(port);
    lbl_command(port, "! 0 0 0 0");
    lbl_command(port, "VARIABLE MODE 0");
    build_comm_line(port);
    if (prn_port_type(port) == '3' && prn_ack_on(port)) std::strcat(prn_buffer, ",R");
    // The line end is part of the text here instead of coming from prn_crlf_pause, so the
    // handshake wait starts without the line pause in which the "OK" could be missed.
    std::strcat(prn_buffer, "\r\n");
    prn_send_text(port);
    lbl_link = MTR_Tankscope_mode == 'E' ? lbl_wait_ok(port) : lbl_wait_ok_dip(port);
    static const char* const kSettings[] = {
        "VARIABLE TXTBFR 8192 4096", "VARIABLE NORMAL",           "VARIABLE DARKNESS 50", "VARIABLE FEED_TYPE BAR",
        "VARIABLE USER_FEEDBACK ON", "VARIABLE WRITE",            "END",
    };
    for (const char* line : kSettings) lbl_command(port, line);
}

std::uint8_t lbl_wait_ok(int port) { return wait_ok(port, OK_TICKS); }
std::uint8_t lbl_wait_ok_dip(int port) { return wait_ok(port, OK_TICKS_DIP); }

void lbl_clear(int port) {
    if (prn_ack_on(port)) lbl_clear_sequence(port);
}

void lbl_query(int port) {
    if (!prn_ack_on(port)) return;
    prn_send_string(port, "!QS\r\nEND\r\n");
    prn_reply_flag[port - 1] = 0;
}

void lbl_restore(int port) {
    lbl_command(port, "! 0 0 0 0");
    build_comm_line(port);
    prn_send_text(port);
    prn_crlf_pause(port);
    lbl_command(port, "VARIABLE WRITE");
    lbl_command(port, "END");
}

// Up to ten rounds of query, wait and evaluation, so a silent printer holds the caller for about
// 510 slow ticks. Without acknowledgement the first round already reports ready.
bool lbl_query_ready(int port) {
    for (int pass = 0; pass < LABEL_STATUS_PASSES; ++pass) {
        lbl_query(port);
        prn_wait_reply(50, port);
        prn_eval_status(port);
        if (prn_status == 0) return true;
    }
    return false;
}

bool lbl_ticket_open(int port, const char* const* header) {
    lbl_init(port);
    if (lbl_link != port) {
        // A failed handshake leaves prn_status untouched, so the fault is set here for callers
        // that read the status afterwards.
        prn_status = 2;
        lbl_restore(port);
        return false;
    }
    if (!lbl_query_ready(port)) {
        lbl_restore(port);
        return false;
    }
    lbl_clear(port);
    // The header array has to end with a null pointer; nothing else bounds the loop.
    for (; *header != nullptr; ++header) lbl_command(port, *header);
    return true;
}

bool lbl_ticket_status(int port) {
    if (prn_port_type(port) == '3') {
        for (int k = 0; k < 7; ++k) prn_pause(0);
    }
    if (lbl_query_ready(port)) {
        lbl_clear(port);
        return true;
    }
    lbl_restore(port);
    return false;
}


// ---- the check of one port before a print job ----

std::uint8_t prn_check_port(int port) {
    prn_reply[0] = prn_reply[1] = PRN_NO_REPLY;
    prn_status = 0;
    char t = prn_port_type(port);
    if (prn_epson_type(t)) {
        eps_reset(port);
        eps_paper_sensor(port);
        prn_check_status(port);
    } else if (is_label(t)) {
        lbl_init(port);
        if (lbl_link != port) {
            prn_status = 2;
        } else {
            lbl_query_ready(port);
        }
    } else if (t == '6') {
        prn_check_status(port);
    }
    return prn_status;
}
