// Sensor set-up pages: a new radar's address, device ID and standard configuration; the
// temperature and wetleg sensors' IDs; the identification pages; the probe page; the
// radar's digital parameters and its logging page; the sensor diagnostic page.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "board.h"
#include "communication.h"
#include "communication_dip.h"
#include "keypad.h"
#include "keypad_dip.h"
#include "lcd.h"
#include "main.h"
#include "registers.h"
#include "rtos.h"
#include "tankscope.h"
#include "tankscope_standins.h"

// Configures, identifies and reads the radar, temperature and wetleg sensors over their shared
// bus. A request is sent, wait_answer gives it time, and answered must then be checked before the
// reply is taken from rx0_buffer, which the next exchange may overwrite. Set-up values come from
// the screen lines or a fixed table, and a write counts as done when the device echoes it. The
// read functions fill the radar and probe variables below, the draw functions put them on screen,
// and the save functions parse the screen again.
std::uint8_t probe_diel_class = 4;
// This and the radar values below are filled by read_digital_params and shown by
// digital_page_draw. Saving works from the screen text, not from these variables.
std::uint16_t radar_convf;
std::uint8_t radar_wind;
// 1 shows as CFD and 0 as FIX; 2 stands for not known and leaves asterisks on the page.
std::uint8_t radar_th_mode = 2;
float radar_bd;
std::int16_t radar_sco;
std::uint8_t radar_fgn;
std::uint8_t radar_sen;
// Conversion factor per sensor, indexed by sensor number less one, updated once the sensor has
// confirmed it.
float radar_convf_set[15];
float radar_sco_set[15];
// Tried in this order: the second is sent when the write that follows the first is not confirmed.
std::uint16_t radar_access_code[2] = {0x5A17, 0x7E21};

namespace {

constexpr int kData = 15;   // first data byte of a long reply
constexpr int kIdAt = 20;   // device ID in the reply to command 0

// Zero-based index of the current compartment; the sensor functions below take the number itself,
// which is ci() + 1.
int ci(void) { return compart_index(static_cast<char>(compart_num)); }

// Joins two reply bytes, high byte first: 0x01 and 0x2C give 300.
std::uint16_t u16(int at) { return static_cast<std::uint16_t>(rx0_buffer[at] << 8 | rx0_buffer[at + 1]); }
// Copies the bytes without reordering them, so the device must send floats in the processor's own
// byte order. memcpy also avoids reading a float from an unaligned address.
float f32(int at) {
    float f;
    std::memcpy(&f, rx0_buffer + at, 4);
    return f;
}
// The range test comes first because n indexes the array; a number outside 1..15 simply counts as
// not answered.
bool answered(std::uint8_t n) { return n >= 1 && n <= 15 && display_radar_enbl[n - 1] == 1; }

// Waits the fixed time, then up to 50 * 4 = 200 further ticks while a reply is still due. It
// reports nothing, so callers have to test answered afterwards.
void wait_answer(std::uint8_t n, std::uint16_t ticks) {
    wait_ticks(ticks);
    for (int k = 0; k < 50 && radar_reply_pending && !answered(n); ++k) wait_ticks(4);
}

// A long frame with any data to the radar whose device ID ends in `id`.
void send_long(std::uint8_t id, std::uint8_t cmd, const std::uint8_t* data, std::uint8_t count) {
    std::uint8_t frame[kBusFrameMax];
    const std::size_t size = hart_long_frame(frame, id, cmd, data, count);
    reg8_write(__IPSBAR, REG_UART0_UCR, 0x45);
    // The mask 0xFB is the complement of the 0x04 written after the loop, so the same single port
    // bit frames the transmission.
    reg8_write(__IPSBAR, REG_PORT9_CLR, 0xFB);
    for (std::size_t k = 0; k < size; ++k) sensor_send_byte(frame[k]);
    reg8_write(__IPSBAR, REG_PORT9_SET, 0x04);
    reg8_write(__IPSBAR, REG_UART0_UIMR, 0x02);
    // Armed once the whole frame has gone out, with the command and the ID under which wait_answer
    // and answered look for the reply.
    sensor_bus_arm('R', id, cmd, id);
}

// Sends the chosen code high byte first. No reply is examined here: callers wait a fixed time and
// judge by whether the next write is confirmed.
void send_access_code(std::uint8_t id, int which) {
    const std::uint16_t code = radar_access_code[which];
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
    send_long(id, 171, data, 2);
}

// Exact comparison is intended: the device should return the same four bytes it was sent, so a
// value it rounded or limited counts as refused.
bool echo_float(float v) { return f32(kData) == v; }

// Shows an activity mark for 25 ticks and removes it. In the polling loops this pause is also the
// first part of the time allowed for a reply.
void glyph_wait(std::uint8_t line, std::uint8_t col) {
    char* b = dip_buffer(line);
    b[col] = 4;
    lcd_show_line(line);
    wait_ticks(25);
    b[col] = ' ';
    lcd_show_line(line);
}

// The polling addresses from 0 up: the first radar that answers (-1: none). Each request
// is armed on the slot of its polling address; `compart_num` names a compartment again
// afterwards, whatever the search found.
int find_radar(int last, std::uint8_t line, std::uint8_t col) {
    // Remembered because the loop uses compart_num for the polled slot. A value outside '1'..'6'
    // is replaced by '1'.
    const std::uint8_t keep = compart_num >= '1' && compart_num <= '6' ? compart_num : '1';
    int found = -1;
    for (int p = 0; p <= last && found < 0; ++p) {
        // Addresses 0 to 14 have a slot of their own; higher ones share slot 14, which keeps the
        // index within the 15 entries.
        const int slot = p > 14 ? 14 : p;
        compart_num = static_cast<std::uint8_t>('1' + slot);
        radar_poll_address(static_cast<std::uint8_t>(p));
        glyph_wait(line, col);
        // Up to 40 more ticks after the mark's 25, ending early when the reply arrives. The reply
        // stays in rx0_buffer, where callers pick up the device ID.
        for (int k = 0; k < 10 && radar_reply_pending && display_radar_enbl[slot] == 0; ++k) wait_ticks(4);
        if (display_radar_enbl[slot] == 1 && radar_reply_pending == 0) found = p;
    }
    compart_num = keep;
    return found;
}

// One set-up command with the text shown while it runs, the text shown if it fails, and the value
// that is sent and expected back. For commands 53 and 51 radar_setup sends fixed bytes and the
// value is not used.
struct SetupStep {
    const char* text;
    const char* error;
    std::uint8_t command;
    float value;
};
// The standard configuration a new radar receives, in order.
constexpr SetupStep kSetupSteps[] = {
    {"fault state [3.6]       ", "ERROR - FAULT STATE     ", 144, 1.0f},
    {"level units [cm]        ", "ERROR - LEVEL UNITS     ", 53, 48.0f},
    {"meas type [level only]  ", "ERROR - MEASUREMENT TYPE", 142, 0.0f},
    {"var selection [level]   ", "ERROR - VAR SELECTION   ", 51, 0.0f},
    {"probe model [7xA]       ", "ERROR - PROBE MODEL     ", 130, 0.0f},
    {"probe length [150.0]    ", "ERROR - PROBE LENGTH    ", 132, 150.0f},
    {"level offset [0.0]      ", "ERROR - LEVEL OFFSET    ", 134, 0.0f},
    {"blocking distance [0.1] ", "ERROR -BLOCKING DISTANCE", 181, 0.101f},
    {"diel constant [1.4-1.7] ", "ERROR - DIEL CONSTANT   ", 136, 0.0f},
    {"threshold [CFD]         ", "ERROR - THRESHOLD       ", 154, 1.0f},
};

// Compares the reply data with what was sent: raw bytes for 53 and 51, an exact float for 132, 134
// and 181, and one byte for the rest. Call it after answered, because rx0_buffer may still hold an
// earlier reply.
bool step_confirmed(const SetupStep& s) {
    switch (s.command) {
        case 53: return rx0_buffer[kData] == 0x00 && rx0_buffer[kData + 1] == 0x30;
        case 51: return rx0_buffer[kData] == 0 && rx0_buffer[kData + 1] == 0 && rx0_buffer[kData + 2] == 0 &&
                        rx0_buffer[kData + 3] == 0;
        case 132:
        case 134:
        case 181: return echo_float(s.value);
        default: return rx0_buffer[kData] == static_cast<std::uint8_t>(s.value);
    }
}

void error_line(const char* text) {
    dip_line(4, text);
    wait_ticks(50);
    lcd_clear_line(4);
}

bool device_id_written(std::uint8_t id, char x) {
    dip_line(4, "password                ");
    (void)id;
    char line[25] = "device ID [x]           ";
    line[11] = x;
    dip_line(4, line);
    // The ID takes three bytes with the digit's value in the last: '3' is sent as 00 00 03. The
    // reply is awaited under the old ID, to which the frame was addressed.
    const std::uint8_t data[3] = {0x00, 0x00, static_cast<std::uint8_t>(x - '0')};
    send_long(id, 164, data, 3);
    wait_answer(id, 30);
    return answered(id) && rx0_buffer[kData] == 0 && rx0_buffer[kData + 1] == 0 &&
           rx0_buffer[kData + 2] == static_cast<std::uint8_t>(x - '0');
}

void put_sensor_no(std::uint8_t n) {
    char line[25] = "sensor no.X             ";
    line[10] = static_cast<char>('0' + n);
    dip_line(2, line);
    dip_line(3, "polling radar sensor... ");
    dip_line(4, "please wait             ");
}


// ---- probe page values ----
constexpr const char* kDielText[5] = {"1.4-1.7", "1.7-3  ", "3-10   ", "10-100 ", "?      "};

// Writes exactly four digits from right to left, with leading zeros and no terminator: 45 becomes
// 0045. Values outside 0..9999 are limited first.
void digits4(char* at, long v) {
    if (v < 0) v = 0;
    if (v > 9999) v = 9999;
    for (int k = 3; k >= 0; --k) {
        at[k] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

}  // namespace

// ---- radar address set-up ----

void radar_setup(void) {
    // sensor_id_choice must hold a digit here. The order matters: find the radar, learn its
    // present ID, set its polling address, give it the new ID, then send the standard
    // configuration under that new ID.
    const char x = sensor_id_choice;
    lcd_cursor_off();
    dip_line(4, "polling radar sensor... ");
    if (find_radar(14, 4, 23) < 0) {
        error_line("no sensor found         ");
        return;
    }
    // Taken from the poll reply straight away, since the next request reuses the buffer. This old
    // ID addresses the radar until the new one is written.
    const std::uint8_t id = rx0_buffer[kIdAt + 2];
    // A first read under the ID just learned; if the radar doesn't answer it, the set-up ends
    // without a message.
    send_long(id, 131, nullptr, 0);
    wait_answer(id, 30);
    if (!answered(id)) return;
    dip_line(4, "polling address [1]     ");
    const std::uint8_t one = 1;
    send_long(id, 6, &one, 1);
    wait_answer(id, 30);
    if (!answered(id) || rx0_buffer[kData] != 1) {
        error_line("ERROR - POLLING ADDRESS ");
        return;
    }
    dip_line(4, "password                ");
    send_access_code(id, 0);
    wait_ticks(30);
    // The ID write shows whether the access code was accepted. If it is not confirmed, the second
    // code is sent and the write is tried once more.
    if (!device_id_written(id, x)) {
        dip_line(3, "ERROR - DEVICE ID,      ");
        dip_line(4, "trying TKS120           ");
        wait_ticks(70);
        wait_ticks(70);
        lcd_clear_line(3);
        lcd_clear_line(4);
        dip_line(4, "password                ");
        send_access_code(id, 1);
        wait_ticks(30);
        if (!device_id_written(id, x)) {
            error_line("ERROR - DEVICE ID       ");
            return;
        }
    }
    // From here on the radar goes by its new ID, so both compart_num and the number used for
    // requests change to it.
    compart_num = static_cast<std::uint8_t>(x);
    const auto n = static_cast<std::uint8_t>(x - '0');
    // Stops at the first step that is not answered or not confirmed. Steps already done remain in
    // the radar, and a new run starts again from the beginning.
    for (const SetupStep& s : kSetupSteps) {
        dip_line(4, s.text);
        if (s.command == 53) {
            const std::uint8_t units_cm[2] = {0x00, 0x30};
            send_long(n, 53, units_cm, 2);
        } else if (s.command == 51) {
            const std::uint8_t zeros[4] = {};
            send_long(n, 51, zeros, 4);
        } else {
            radar_command(n, s.command, s.value);
        }
        wait_answer(n, 30);
        if (!answered(n) || !step_confirmed(s)) {
            error_line(s.error);
            return;
        }
    }
    lcd_cursor_off();
    dip_line(4, "saved                   ");
    wait_ticks(50);
    // Polls the radar afresh, so the ID shown at the end is the one the device reports and not the
    // one entered.
    identify_radar();
    wait_ticks(200);
}

// ---- identification ----

void identify_radar(void) {
    // find_radar turns a value outside '1'..'6' into '1', so the original is kept here and
    // restored at the end.
    const std::uint8_t keep = compart_num;
    lcd_cursor_off();
    dip_clear_1to4();
    std::memcpy(vram5, "MENU            OK      ", 24);
    lcd_show_line(5);
    dip_line(4, "polling radar sensor... ");
    const int p = find_radar(9, 4, 23);
    std::memcpy(vram2, "RADAR SENSOR ID:        ", 24);
    if (p >= 0) {
        vram2[16] = static_cast<char>(rx0_buffer[kIdAt + 2] + '0');
        // A non-zero middle ID byte is marked with '+', because the single digit shows just the
        // last byte.
        if (rx0_buffer[kIdAt + 1] != 0) vram2[17] = '+';
        lcd_clear_line(4);
    } else {
        vram2[16] = '?';
    }
    lcd_show_line(2);
    compart_num = keep;
}

namespace {

// Tries 16 consecutive addresses from base and stops at the first reply. The result is shown
// relative to base, so a reply at base + 3 gives '3', and '?' means none. col must be the first
// free column after the text in found.
void identify_poll(std::uint8_t base, char kind, const char* polling, const char* found, int col) {
    lcd_cursor_off();
    dip_clear_1to4();
    std::memcpy(vram5, "MENU            OK      ", 24);
    lcd_show_line(5);
    dip_line(2, polling);
    dip_line(3, "please wait             ");
    int hit = -1;
    for (int i = 0; i < 16 && hit < 0; ++i) {
        std::uint8_t frame[kBusFrameMax];
        const std::size_t size = short_poll_frame(frame, static_cast<std::uint8_t>(base + i));
        for (std::size_t k = 0; k < size; ++k) sensor_send_byte(frame[k]);
        sensor_bus_arm(kind, static_cast<std::uint8_t>(base + i), 0, 0);
        glyph_wait(2, 23);
        // Up to 40 ticks more for either kind of sensor; just one of the two flags concerns the
        // request in hand.
        for (int k = 0; k < 10 && (temp_reply_pending || wetleg_reply_pending); ++k) wait_ticks(4);
        // For temperature sensors a reply must also be free of a receive error, whereas for
        // wetlegs the end of waiting is enough.
        const bool got = kind == 'T' ? (!temp_reply_pending && !rx_temp1_error) : !wetleg_reply_pending;
        if (got) hit = i;
    }
    dip_line(2, found);
    lcd_clear_line(3);
    vram2[col] = hit >= 0 ? static_cast<char>('0' + hit) : '?';
    lcd_show_line(2);
}

// Writes the chosen ID and then asks for a reading under that ID. Success is judged by this second
// exchange, not by a reply to the write. sensor_id_choice must not be blank; the callers in the
// menu check that.
void set_sensor_id(const char* polling, bool temp) {
    lcd_cursor_off();
    dip_line(2, polling);
    dip_line(3, "please wait             ");
    const auto x = static_cast<std::uint8_t>(sensor_id_choice - '0');
    std::uint8_t frame[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x82, 0x16, 0xEB, 0x00, 0x00, 0x00, 164, 3, 0x00, 0x00, x};
    std::uint8_t sum = 0;
    // The checksum is the XOR of bytes 5 to 15. The five leading 0xFF bytes are left out, and the
    // sum goes out as the seventeenth byte.
    for (int k = 5; k < 16; ++k) sum = static_cast<std::uint8_t>(sum ^ frame[k]);
    for (std::uint8_t b : frame) sensor_send_byte(b);
    sensor_send_byte(sum);
    wait_ticks(30);
    bool ok;
    if (temp) {
        temp_sensor_request(x, 0);
        ok = !rx_temp1_error;
    } else {
        wetleg_request(x);
        // x indexes the no-reply array, so its range is tested first; a number outside 1..15
        // counts as an error.
        ok = x >= 1 && x <= 15 && !wetleg_no_reply[x - 1];
    }
    dip_line(1, ok ? "saved         " : "ERROR         ");
    lcd_clear_line(2);
    lcd_clear_line(3);
    wait_ticks(50);
}

}  // namespace

void identify_temp_sensor(void) {
    identify_poll(kTempAddressBase, 'T', "polling temp.sensor...  ", "TEMP.SENSOR ID:         ", 15);
}
void identify_wetleg_sensor(void) {
    identify_poll(kWetlegAddressBase, 'W', "polling wetleg sensor...", "WETLEG SENSOR ID:       ", 17);
}
void set_temp_sensor_id(void) { set_sensor_id("polling temp.sensor...  ", true); }
void set_wetleg_sensor_id(void) { set_sensor_id("polling wetleg sensor...", false); }

// ---- probe page ----

void read_diel_class(std::uint8_t n) {
    put_sensor_no(n);
    // Set to 4 beforehand, so a sensor that doesn't answer shows "?" rather than the class of the
    // one read before.
    probe_diel_class = 4;
    radar_request(n, 135);
    wait_answer(n, 25);
    // Values above 4 are reduced to 4, because the class indexes the five texts in kDielText.
    if (answered(n)) probe_diel_class = rx0_buffer[kData] > 4 ? 4 : rx0_buffer[kData];
}

void read_probe_max(std::uint8_t n) {
    put_sensor_no(n);
    radar_request(n, 131);
    wait_answer(n, 25);
    // The reply is in centimetres and the array in millimetres: 150.0 becomes 1500. Without an
    // answer the earlier value stays.
    if (answered(n) && n >= 1 && n <= 15) level_substitute[n - 1] = static_cast<double>(f32(kData)) * 10.0;
}

void probe_page_draw(void) {
    const int i = ci();
    std::memcpy(vram2, "COMP:X        HT: XXXXmm", 24);
    std::memcpy(vram3, "         S/L MAX: XXXXmm", 24);
    std::memcpy(vram4, "DIEL:X.X-X.X  FL: ????  ", 24);
    vram2[5] = static_cast<char>(compart_num);
    // The stored probe length is 15 mm less than the height, as probe_setup subtracts it; 1485 is
    // shown as 1500.
    digits4(vram2 + 18, std::lround(probe_length[i] + 15.0));
    digits4(vram3 + 18, std::lround(level_substitute[i]));
    std::memcpy(vram4 + 5, kDielText[probe_diel_class > 4 ? 4 : probe_diel_class], 7);
    // A flange other than 'S' or 'L' leaves the question marks of the template in place.
    if (flange_length[i] == 'S') std::memcpy(vram4 + 18, "SHORT", 5);
    if (flange_length[i] == 'L') std::memcpy(vram4 + 18, "LONG ", 5);
}

// Height 0500..8999; class 0..3; flange LONG/SHORT.
void probe_page_up(void) {
    char* h = vram2 + 18;
    if (menu_cursor_line == 2 && menu_cursor == 5) {
        char& c = vram2[5];
        // Steps through the compartments and returns to '1' after the last; any other character in
        // the field also leads to '1'.
        c = (c >= '1' && c < '0' + dip_compart_count()) ? static_cast<char>(c + 1) : '1';
        compart_num = static_cast<std::uint8_t>(c);
        dip_line(2, "polling sensor...       ");
        dip_line(3, "please wait             ");
        read_diel_class(static_cast<std::uint8_t>(ci() + 1));
        read_probe_max(static_cast<std::uint8_t>(ci() + 1));
        menu_draw();
        return;
    }
    if (menu_cursor_line == 2) {
        const int k = static_cast<int>(menu_cursor) - 18;
        if (k == 0) {
            // The thousands digit runs from 0 to 8. Going from 8 to 0 also sets the hundreds to 5,
            // so 8200 becomes 0500 and not 0200.
            if (h[0] >= '8') {
                h[0] = '0';
                h[1] = '5';
            } else {
                ++h[0];
            }
        } else if (k == 1 && h[0] == '0') {
            h[1] = h[1] >= '9' ? '5' : static_cast<char>(h[1] + 1);
        } else if (k >= 1 && k <= 3) {
            h[k] = h[k] >= '9' ? '0' : static_cast<char>(h[k] + 1);
        }
        // Covers a height that was already below 500 when drawn: with 0300 on screen, a change to
        // the tens lifts it to 05xx.
        if (h[0] == '0' && h[1] < '5') h[1] = '5';
        return;
    }
    if (menu_cursor == 5) {
        // Steps 0, 1, 2, 3 and back to 0; the unknown class 4 also goes to 0. The sensor is not
        // told until probe_setup runs.
        probe_diel_class = static_cast<std::uint8_t>(probe_diel_class >= 3 ? 0 : probe_diel_class + 1);
        std::memcpy(vram4 + 5, kDielText[probe_diel_class], 7);
    } else if (menu_cursor == 18) {
        // Anything that doesn't start with 'L' becomes LONG, so the question marks of an unknown
        // flange turn into LONG first.
        std::memcpy(vram4 + 18, vram4[18] == 'L' ? "SHORT" : "LONG ", 5);
    }
}

double probe_empty_mark(int i) {
    return static_cast<double>(probe_length[i]) + 113.0 - (flange_length[i] == 'S' ? 25.0 : 0.0);
}

void probe_setup(char c) {
    const int i = compart_index(c);
    const auto n = static_cast<std::uint8_t>(i + 1);
    flange_length[i] = vram4[18];
    char text[5];
    std::memcpy(text, vram2 + 18, 4);
    text[4] = 0;
    double h = std::atof(text);
    if (h < 500.0 || h > 8999.9) h = 1500.0;
    probe_length[i] = static_cast<float>(h - 15.0);
    meas_true_level[i][0][0] = static_cast<float>(probe_empty_mark(i));
    meas_true_level[i][0][1] = 0.0f;
    put_sensor_no(n);
    const float length_cm = meas_true_level[i][0][0] * 0.1f;
    radar_command(n, 132, length_cm);
    wait_answer(n, 30);
    const bool length_ok = answered(n) && echo_float(length_cm);
    radar_command(n, 136, probe_diel_class);
    wait_answer(n, 30);
    const bool class_ok = answered(n) && rx0_buffer[kData] == probe_diel_class;
    if (class_ok) diel_const[i] = static_cast<char>(probe_diel_class);
    if (length_ok && class_ok) {
        dip_line(2, "         saved          ");
        lcd_clear_line(3);
    } else {
        dip_line(2, "         ERROR          ");
        dip_line(3, !length_ok && !class_ok ? "probe length, diel.const" : length_ok ? "      diel.const        "
                                                                                  : "     probe length       ");
    }
    wait_ticks(50);
    read_diel_class(static_cast<std::uint8_t>(ci() + 1));
    read_probe_max(static_cast<std::uint8_t>(ci() + 1));
}

// ---- digital set-up ----

void read_digital_params(std::uint8_t n) {
    // Asks for seven parameters one after the other. One that isn't answered is skipped and its
    // variable keeps the earlier value.
    put_sensor_no(n);
    bool any = false;
    const std::uint8_t commands[7] = {165, 155, 153, 180, 167, 157, 159};
    for (std::uint8_t cmd : commands) {
        radar_request(n, cmd);
        wait_answer(n, 25);
        if (!answered(n)) continue;
        any = true;
        switch (cmd) {
            case 165: radar_convf = u16(kData); break;
            case 155: radar_wind = rx0_buffer[kData]; break;
            case 153: radar_th_mode = rx0_buffer[kData]; break;
            case 180: radar_bd = f32(kData); break;
            // The scale offset is a 16-bit two's-complement number.
            case 167: radar_sco = static_cast<std::int16_t>(u16(kData)); break;
            case 157: radar_fgn = rx0_buffer[kData]; break;
            case 159: radar_sen = rx0_buffer[kData]; break;
            default: break;
        }
    }
    // Only complete silence resets the variables, so the page doesn't show another sensor's values
    // for one that is absent.
    if (!any) {
        radar_convf = 0;
        radar_wind = 0;
        radar_th_mode = 2;
        radar_bd = 0.0f;
        radar_sco = 0;
        radar_fgn = 0;
        radar_sen = 0;
    }
}

namespace {

// The logging page's key reading: every look empties the key latches (a latched press
// would keep the keys locked out), and a key accepted is kept for the end of the pass.
void log_defer_key(void) {
    const std::uint8_t code = key_read();
    if (key_enbl != 1 || code == KEY_NONE || dip_deferred_key != 0) return;
    key_enbl = 0;
    dip_deferred_key = code;
}

// A wait for the reply `pending` stands for, with a look at the keys on every slow tick.
void log_wait(const std::uint8_t& pending, std::uint16_t ticks) {
    for (unsigned rep = ticks / 4u; rep > 0; --rep) {
        wait_ticks(4);
        log_defer_key();
    }
    for (int k = 0; k < 50 && pending; ++k) {
        wait_ticks(4);
        log_defer_key();
    }
}

}  // namespace

void digital_log_page(void) {
    const auto n = static_cast<std::uint8_t>(ci() + 1);
    lcd_cursor_off();
    dip_clear_1to4();
    vram2[0] = 0;
    std::memcpy(vram2, "SENSOR: X               ", 24);
    vram2[8] = static_cast<char>(compart_num);
    std::memcpy(vram3, "FIDUCIAL  TICKS: *****  ", 24);
    std::memcpy(vram4, "NUMBER OF TICKS: *****  ", 24);
    for (std::uint8_t l = 1; l <= 4; ++l) lcd_show_line(l);
    // The page reads its own keys: a key pressed during its readings is kept for the next
    // pass, where HOME and CAL+OK leave the page and any other key is dropped.
    dip_page_reads_keys = 1;
    for (;;) {
        log_defer_key();
        const std::uint8_t code = dip_deferred_key;
        dip_deferred_key = 0;
        if (code == KEY_HOME || code == KEY_CAL_OK) {
            dip_page_reads_keys = 0;
            dip_menu_keys(code);
            return;
        }
        char fid[8] = "     0";
        char num[8] = "     0";
        radar_request(n, 196);
        log_wait(radar_reply_pending, 25);
        if (answered(n)) {
            std::snprintf(fid, sizeof fid, "%6u", static_cast<unsigned>(u16(kData)));
            for (int k = 1; k < 6; ++k) vram3[16 + k] = fid[k] >= '0' && fid[k] <= '9' ? fid[k] : '0';
        } else {
            std::memcpy(vram3, " FIDUCIAL TICKS: *****  ", 24);
        }
        radar_request(n, 197);
        log_wait(radar_reply_pending, 25);
        if (answered(n)) {
            std::snprintf(num, sizeof num, "%6u", static_cast<unsigned>(u16(kData)));
            for (int k = 1; k < 6; ++k) vram4[16 + k] = num[k] >= '0' && num[k] <= '9' ? num[k] : '0';
        }
        lcd_show_line(3);
        lcd_show_line(4);
        damping_const[n - 1] = 1.0f;
        read_compartment(static_cast<char>('0' + n), 0);
        radar_temp_request(n);
        log_wait(temp_reply_pending, 25);
        // The temperature count is printed only from a whole answer; without one it stays blank.
        char count[8] = "       ";
        if (temp_reply_pending == 0 && display_temp_enbl_dip[n - 1] == 1) {
            std::snprintf(count, sizeof count, "%+7d", static_cast<int>(static_cast<std::int16_t>(u16(kData))));
        }
        char line[64];
        std::snprintf(line, sizeof line, "%.6s,%.6s,%+7.2f,%.7s\r\n", fid, num, level_mm[n - 1], count);
        prn_send_string(1, line);
        if (opermode != OPERMODE_CONFIG) break;
    }
    dip_page_reads_keys = 0;
}

void digital_page_draw(void) {
    std::memcpy(vram2, "SENSOR:X      CONVF:****", 24);
    std::memcpy(vram3, "WIND:***  TH:***  BD:***", 24);
    std::memcpy(vram4, "SCO:**** FGN:*** SEN:***", 24);
    vram2[7] = static_cast<char>(compart_num);
    char text[24];
    // Reduced to the four digits the field can hold: 12345 shows as 2345. The width of five leaves
    // a leading space, which the copy skips.
    std::snprintf(text, sizeof text, "%5u", static_cast<unsigned>(radar_convf % 10000));
    std::memcpy(vram2 + 20, text + 1, 4);
    std::snprintf(text, sizeof text, "%4u", static_cast<unsigned>(radar_wind));
    std::memcpy(vram3 + 5, text + 1, 3);
    if (radar_th_mode <= 1) std::memcpy(vram3 + 13, radar_th_mode == 1 ? "CFD" : "FIX", 3);
    // 0.101 is formatted as "+0.10"; the copy leaves out the sign and the second decimal, so "0.1"
    // appears.
    std::snprintf(text, sizeof text, "%+5.2f", static_cast<double>(radar_bd));
    std::memcpy(vram3 + 21, text + 1, 3);
    // The sign and three digits are placed separately: -45 gives "-045". The remainder by 1000
    // keeps the number within three digits.
    std::snprintf(text, sizeof text, "%+04d", static_cast<int>(radar_sco % 1000));
    vram4[4] = text[0] == '-' ? '-' : '+';
    for (int k = 1; k < 4; ++k) vram4[4 + k] = text[k] >= '0' && text[k] <= '9' ? text[k] : '0';
    vram4[8] = ' ';
    std::snprintf(text, sizeof text, "%+04d", static_cast<int>(radar_fgn));
    std::memcpy(vram4 + 13, text + 1, 3);
    std::snprintf(text, sizeof text, "%+04d", static_cast<int>(radar_sen));
    std::memcpy(vram4 + 21, text + 1, 3);
    struct Field {
        char* at;
        int width;
    };
    // Turns padding blanks into zeros, so a factor of 45 reads 0045 and its positions start out as
    // digits.
    for (const Field& f : {Field{vram2 + 20, 4}, Field{vram3 + 5, 3}, Field{vram3 + 21, 3}, Field{vram4 + 13, 3},
                           Field{vram4 + 21, 3}}) {
        for (int k = 0; k < f.width; ++k) {
            if (f.at[k] == ' ') f.at[k] = '0';
        }
    }
    vram3[22] = '.';
}

void digital_page_up(void) {
    if (menu_cursor_line == 3 && menu_cursor == 13) {
        // Anything that doesn't begin with 'C' becomes CFD, including the asterisks of an unknown
        // mode.
        std::memcpy(vram3 + 13, vram3[13] == 'C' ? "FIX" : "CFD", 3);
    }
}

void save_digital_params(std::uint8_t n, int mode) {
    // Copies a field into a terminated buffer, because on the screen line other text follows it
    // directly. count must stay below 8.
    auto num = [](const char* at, int count) {
        char t[8];
        std::memcpy(t, at, static_cast<std::size_t>(count));
        t[count] = 0;
        return std::atoi(t);
    };
    const int convf = num(vram2 + 20, 4);
    const int wind = num(vram3 + 5, 3);
    const int fgn = num(vram4 + 13, 3);
    const int sen = num(vram4 + 21, 3);
    const int th = vram3[13] == 'C' ? 1 : 0;
    // Uses the two digits on either side of the point: "0.1" gives 0 + 0.1 + 0.001 = 0.101, the
    // same value that the standard set-up sends.
    const float bd = static_cast<float>((vram3[21] - '0') + (vram3[23] - '0') * 0.1 + 0.001);
    int sco = num(vram4 + 5, 3);
    if (vram4[4] == '-') sco = -sco;
    // All fields have been parsed by now; this call overwrites the three lines they were read
    // from.
    put_sensor_no(n);
    int confirmed = 0;
    auto write16 = [&](std::uint8_t cmd, int v) {
        // The conversion yields two's complement, so -45 is sent as 0xFFD3, and the echo is
        // compared in the same unsigned form.
        const auto u = static_cast<std::uint16_t>(v);
        const std::uint8_t data[2] = {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u & 0xFF)};
        send_long(n, cmd, data, 2);
        wait_answer(n, 25);
        return answered(n) && u16(kData) == u;
    };
    auto write8 = [&](std::uint8_t cmd, int v) {
        const auto b = static_cast<std::uint8_t>(v);
        send_long(n, cmd, &b, 1);
        wait_answer(n, 25);
        return answered(n) && rx0_buffer[kData] == b;
    };
    auto write_bd = [&]() {
        radar_command(n, 181, bd);
        wait_answer(n, 25);
        return answered(n) && echo_float(bd);
    };
    // Mode 2 writes the blocking distance alone and counts it as all seven. Mode 1 writes the
    // other six and counts the distance as done. Any other mode writes all seven.
    if (mode == 2) {
        confirmed = write_bd() ? 7 : 0;
    } else {
        send_access_code(n, 0);
        wait_ticks(25);
        bool ok = write16(166, convf);
        // The first write also tests the access code; if it is not confirmed, the second code is
        // sent and the same write repeated.
        if (!ok) {
            send_access_code(n, 1);
            wait_ticks(25);
            ok = write16(166, convf);
        }
        if (ok) radar_convf_set[n - 1] = static_cast<float>(convf);
        confirmed += ok;
        confirmed += write8(156, wind);
        confirmed += write8(154, th);
        confirmed += mode == 1 ? 1 : write_bd();
        const bool sco_ok = write16(168, sco);
        radar_sco_set[n - 1] = static_cast<float>(sco);
        confirmed += sco_ok;
        confirmed += write8(158, fgn);
        confirmed += write8(160, sen);
    }
    // "saved" needs all seven confirmations. After an error, the parameters that were accepted
    // remain changed in the radar.
    dip_line(1, confirmed == 7 ? "saved         " : "ERROR         ");
    lcd_clear_line(2);
    lcd_clear_line(3);
    lcd_clear_line(4);
    wait_ticks(50);
}

// ---- sensor diagnostic page ----

void sensor_diag_page(void) {
    const int i = ci();
    lcd_cursor_off();
    dip_clear_1to4();
    std::memcpy(vram5, "MENU                    ", 24);
    std::memcpy(vram2, "SENSOR:X   S/N:XXXXXXXXX", 24);
    vram2[7] = static_cast<char>(compart_num);
    // Shows the serial number as last read; the quick menu calls read_sensor_serial before it
    // opens this page.
    std::memcpy(vram2 + 15, sensor_serial, 9);
    std::memcpy(vram3, "LVL:+XXXX.Xmm TP:+XX.X*C", 24);
    // From five failures on, asterisks replace the level, and likewise the temperature below. With
    // fewer, the last text is still shown.
    if (radar_fail_count[i] >= 5) {
        std::memcpy(vram3 + 4, "*******", 7);
    } else {
        std::memcpy(vram3 + 4, level_text, 7);
        if (vram3[4] != '-') vram3[4] = '+';
        // Fills blanks in the three leading digit columns, so "   45.2" becomes "+0045.2"; the
        // units digit in column 8 is left as it is.
        for (int k = 5; k <= 7; ++k) {
            if (vram3[k] < '0' || vram3[k] > '9') vram3[k] = '0';
        }
    }
    if (temp_fail_count[i] >= 5) {
        std::memcpy(vram3 + 17, "*****", 5);
    } else {
        std::memcpy(vram3 + 17, radar_temp_text[i], 5);
    }
    vram3[22] = static_cast<char>(0xDF);
    std::memcpy(vram4, "PWRINT:XXX              ", 24);
    std::memcpy(vram4 + 7, pwr_int, 3);
    for (std::uint8_t l = 1; l <= 5; ++l) lcd_show_line(l);
}

void dip_page_sensor_diagnostic(void) { sensor_diag_page(); }
