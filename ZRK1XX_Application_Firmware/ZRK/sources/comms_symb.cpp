// The handheld PC protocol: the receive side of the two channels, the frame check with
// its CRC-16 and unstuffing, the command and field tables, the reply frame and its
// one-byte-per-pass sender, and the status byte and words.
#include "comms_symb.h"

#include <cstring>

#include "board.h"
#include "communication.h"
#include "communication_remote.h"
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

// Answers request frames from a handheld PC on COM1 and COM2, each with its own buffers and state.
// handheld_receive takes bytes one at a time and collects them, still stuffed, until a whole frame
// sets frame_ready. handheld_step, called repeatedly, then checks and unstuffs the frame, runs its
// command, frames the reply in tx and sends it as the transmit queue has room. Until the reply is
// out, new bytes wait in a held queue that is replayed when the channel returns to receiving.
// handheld_runtime_init must come first, because bytes are dropped while a channel has no receive
// buffer.
handheld_channel_t handheld_channel[2];

namespace {

std::uint8_t rx_buffers[2][HH_RX_SIZE];
std::uint8_t tx_buffers[2][HH_TX_SIZE];

// Receive side of a channel: the unstuffed position of the next byte, whether it is taken
// literally, the escapes before the CRC, the length field once known (-1 before).
struct RxState {
    // Indexes match the unstuffed frame: 0 and 1 are the flags, 5 the length, 6 the first data
    // byte. It therefore falls behind rx_length by one for each prefix byte stored.
    int position;
    bool literal_next;
    int escapes;
    int n;
};
RxState rx_state[2];

// A frame's bytes follow each other on the line; after this much quiet a partial frame is
// dropped and the next byte is looked at as the start of a new one, as the other protocols
// end a frame on a quiet line.
constexpr TickType_t RX_QUIET_MS = 100;
// Arrival tick of the last byte given to receive_at. A held byte brings its original tick, so a
// replay measures the quiet on the line and not the time spent answering.
TickType_t rx_last_byte[2];

// Bytes that arrive while a frame is being answered wait here, with their arrival tick,
// until the channel is back to receiving: the next request, not a backlog. A request that
// follows the held one after a quiet line replaces it, and no more than a receive buffer
// is held.
constexpr int HELD_SIZE = HH_RX_SIZE;
struct HeldBytes {
    std::uint8_t byte[HELD_SIZE];
    TickType_t tick[HELD_SIZE];
    int count;
};
HeldBytes held[2];

constexpr std::uint8_t RESULT_OK = 0;
constexpr std::uint8_t RESULT_REFUSED = '#';

// Entry i is the CRC register after i, placed in the high byte, has been shifted out through eight
// steps. For i = 1 the register reaches 0x8000 after seven shifts and the eighth folds in the
// polynomial, giving 0x1021. The table is built at compile time.
struct CrcTable {
    std::uint16_t t[256];
    constexpr CrcTable() : t() {
        for (int i = 0; i < 256; ++i) {
            std::uint16_t c = static_cast<std::uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b) c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t[i] = c;
        }
    }
};
constexpr CrcTable kCrc;

const std::uint8_t kDirectory[2][100] = {
    {0x32, 0x00, 0x05, 0x05, 0x05, 0x05, 0x05, 0x5B, 0x46, 0x56, 0x51, 0x00, 0x51, 0x05, 0x05, 0x04, 0x37,
     0x05, 0x05, 0x35, 0x02, 0x03, 0x04, 0x04, 0x00, 0x01, 0x05, 0x39, 0x3B, 0x3A, 0x00, 0x37, 0x37, 0x5C,
     0x5C, 0x3C, 0x00, 0x37, 0x36, 0x40, 0x47, 0x3D, 0x04, 0x04, 0x05, 0x05, 0x5D, 0x56, 0x53, 0x38, 0x04,
     0x3E, 0x52, 0x5D, 0x5D, 0x4B, 0x45, 0x41, 0x06, 0x5B, 0x00, 0x5E, 0x5E, 0x5E, 0x42, 0x5C, 0x5C, 0x01,
     0x51, 0x04, 0x00, 0x05, 0x00, 0x3F, 0x00, 0x5B, 0x5B, 0x01, 0x56, 0x5D, 0x00, 0x00, 0x4A, 0x43, 0x44,
     0x33, 0x48, 0x49, 0x32, 0x00, 0x00, 0x00, 0x05, 0x05, 0x34, 0x5C, 0x5C, 0x5C, 0x00, 0x00},
    {0x02, 0x05, 0x0B, 0x0B, 0x07, 0x07, 0x07, 0x06, 0x09, 0x0F, 0x0A, 0x12, 0x08, 0x0B, 0x0B, 0x05, 0x0A,
     0x0B, 0x0B, 0x0C, 0x0D, 0x0D, 0x06, 0x08, 0x0A, 0x0D, 0x08, 0x0C, 0x12, 0x04, 0x23, 0x14, 0x13, 0x06,
     0x06, 0x07, 0x0A, 0x07, 0x08, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0C, 0x08, 0x09, 0x07,
     0x03, 0x07, 0x06, 0x0B, 0x07, 0x0E, 0x12, 0x0A, 0x09, 0x0A, 0x0A, 0x0A, 0x0A, 0x19, 0x0A, 0x0A, 0x08,
     0x0E, 0x0C, 0x11, 0x0B, 0x0A, 0x09, 0x0F, 0x07, 0x07, 0x07, 0x08, 0x07, 0x0A, 0x0A, 0x0D, 0x0F, 0x06,
     0x07, 0x12, 0x12, 0x01, 0x11, 0x11, 0x11, 0x09, 0x09, 0x0B, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A},
};
// Directory pages: first entry and length.
constexpr int kPageStart[3] = {0, 36, 72};
// Starts and lengths must tile the 100 entries of a directory row: 0 + 36 = 36, 36 + 36 = 72, 72 +
// 28 = 100. A page longer than 36, with the result and status bytes before it, would exceed
// HH_REPLY_N_MAX.
constexpr int kPageLength[3] = {36, 36, 28};

bool valve_open(void) { return relay1_lamp != 0 || relay2_lamp != 0; }
bool active(void) { return opermode == OPERMODE_DELIVERY || valve_open(); }
bool preset_pending(void) { return preset_active == 1 && batch_start == 0; }
bool flowing_or_volume(void) { return opermode == OPERMODE_DELIVERY || !volume_is_zero(); }

// Leaves frame_ready alone, so it is meant for partial frames; receive_at moves the position to 2
// once both flags are in.
void rx_reset(int i) {
    handheld_channel[i].rx_length = 0;
    rx_state[i] = RxState{0, false, 0, -1};
}

// ---- reply contents (bytes 5 onward of the reply frame) ----

struct Reply {
    std::uint8_t* b;  // the reply frame; b[5] = n
    int n;
    // There is no bounds check here: a handler must keep its contents within HH_REPLY_N_MAX bytes.
    // The count reaches b[5] only when handheld_dispatch stores it.
    void put(std::uint8_t v) { b[6 + n++] = v; }
    // Words go out high byte first, unlike the preset value in a request, which arrives low byte
    // first.
    void word(std::uint16_t w) {
        put(static_cast<std::uint8_t>(w >> 8));
        put(static_cast<std::uint8_t>(w & 0xFF));
    }
};

// Request data byte k (frame position 6 + k) when the request carries it.
bool request_byte(const handheld_channel_t* ch, int k, std::uint8_t& out) {
    // Byte 0 is the command itself, so parameters start at k = 1. On false, out keeps its value,
    // and callers preset it with the default they want for a short request.
    if (k >= ch->data_length) return false;
    out = ch->rx[6 + k];
    return true;
}

// The stored tenths carry an offset of 40 degrees: 650 gives 65.0 - 40.0 + 0.5 = 25.5, cut to 25.
// An index beyond the limit for the unit, or compensation switched off, yields 0.
std::int8_t product_temperature(void) {
    bool litres = units == 'L';
    if (temp_index > (litres ? 400u : 360u) || temp_compens == 0) return 0;
    double tenths = litres ? temp_tenths_c : temp_tenths_f;
    return static_cast<std::int8_t>(static_cast<int>(tenths * 0.1 - 40.0 + 0.5));
}

// A request without a field byte reads field 0. A field with no case of its own is still answered
// with RESULT_OK and a single zero, so the result byte does not tell whether the field is known.
void field_read(const handheld_channel_t* ch, Reply& r) {
    std::uint8_t field = 0;
    request_byte(ch, 1, field);
    r.put(RESULT_OK);
    r.put(handheld_status_byte());
    switch (field) {
        case 13:
        case 14:
            for (int k = 0; k < 4; ++k) r.put(0);
            return;
        case 17:
        case 18: {
            // Nine decimal digits reach at most 999999999, which fits 32 bits. A total of 123456
            // is 0x0001E240 and is sent as 00 01 E2 40.
            std::uint32_t v = static_cast<std::uint32_t>(digits_to_int(qtotal_nv, 9));
            for (int shift = 24; shift >= 0; shift -= 8) r.put(static_cast<std::uint8_t>(v >> shift));
            return;
        }
        case 22: {
            // Characters 4 and 5 of the delivery number are sent as one binary value: "001234"
            // gives 34. If either is not a digit the value is 0.
            const char* d = deliv_num_dip + 4;
            bool ok = d[0] >= '0' && d[0] <= '9' && d[1] >= '0' && d[1] <= '9';
            r.put(ok ? static_cast<std::uint8_t>((d[0] - '0') * 10 + (d[1] - '0')) : 0);
            return;
        }
        case 37:
        case 73: r.put(1); return;
        case 39: r.put(resolution == '1' ? 1 : 0); return;
        case 84: r.put(static_cast<std::uint8_t>(product_temperature())); return;
        default: r.put(0); return;
    }
}

std::uint8_t write_product(const handheld_channel_t* ch) {
    std::uint8_t index;
    if (!request_byte(ch, 2, index)) return RESULT_REFUSED;
    // The product changes only in standby, with changes allowed, a filled product table and an
    // index of 0 to 11. These tests come before the first assignment, so a refusal leaves the
    // current choice untouched.
    if (opermode != OPERMODE_STANDBY || product_change_allowed != 1 || product_table_empty() || index >= 12) {
        return RESULT_REFUSED;
    }
    product_chosen = index;
    // Choosing the product already stored skips select_product and leaves temp_corr_active as it
    // was.
    if (index != static_cast<std::uint8_t>(product_number_stored)) {
        product_number_stored = static_cast<char>(index);
        select_product();
        temp_corr_active = 1;
    }
    return RESULT_OK;
}

std::uint8_t write_preset(const handheld_channel_t* ch) {
    std::uint8_t v[4];
    // The four value bytes follow the command and field bytes. A short request is refused here,
    // before the preset or its registers are touched.
    for (int k = 0; k < 4; ++k) {
        if (!request_byte(ch, 2 + k, v[k])) return RESULT_REFUSED;
    }
    std::uint32_t tenths = static_cast<std::uint32_t>(v[0]) | static_cast<std::uint32_t>(v[1]) << 8 |
                           static_cast<std::uint32_t>(v[2]) << 16 | static_cast<std::uint32_t>(v[3]) << 24;
    // The largest preset accepted is 99998 tenths. Bytes E8 03 00 00 make 1000 tenths, which end
    // up as 100.0 in preset_units.
    if (tenths >= 99999u) return RESULT_REFUSED;
    int_to_digits(preset, 9, tenths);
    registers_preset_load();
    // The copy must follow registers_preset_load, or batchram_nv could keep the contents from
    // before the new preset.
    std::memcpy(batchram_nv, batchram, 10);
    batch_sign_nv = ' ';
    batch_sign = ' ';
    // A zero preset is no preset, as from the keypad and the remote protocol.
    preset_active = tenths != 0 ? 1 : 0;
    preset_units = static_cast<float>(tenths) * 0.1f;
    return RESULT_OK;
}

void field_write(const handheld_channel_t* ch, Reply& r) {
    // Unlike a read, a write without a field byte must not fall back to field 0, which would be a
    // product change; 0xFF ends in the refusal.
    std::uint8_t field = 0xFF;
    request_byte(ch, 1, field);
    std::uint8_t result;
    switch (field) {
        case 0: result = write_product(ch); break;
        case 6: result = write_preset(ch); break;
        // These two fields are accepted without storing anything.
        case 27:
        case 85: result = RESULT_OK; break;
        default: result = RESULT_REFUSED; break;
    }
    // The write has already run, so the status byte that follows describes the meter after the
    // change.
    r.put(result);
    r.put(handheld_status_byte());
}

std::uint8_t control_start(void) {
    // Start and stop both press KEY_OK, so the state decides which request may press it. A start
    // repeated while a delivery runs or a valve is open is acknowledged without a key press.
    if (opermode != OPERMODE_STANDBY || valve_open()) return RESULT_OK;
    // A pending product prompt is settled before the key press: the chosen product is stored if it
    // differs, then confirmed, and the prompt is cleared.
    if (product_change_allowed == 1 && product_prompt_pending != 0 && product_chosen < 12) {
        if (product_chosen != static_cast<std::uint8_t>(product_number_stored)) {
            product_number_stored = static_cast<char>(product_chosen);
            select_product();
        }
        product_confirmed = 1;
        temp_corr_active = 1;
        product_prompt_pending = 0;
    }
    meter_screen_key(KEY_OK);
    return RESULT_OK;
}

std::uint8_t control_stop(void) {
    // With nothing running, the stop is acknowledged but no key is pressed, since the same key
    // serves to start.
    if (active()) {
        meter_screen_key(KEY_OK);
        // The delivery end follows about a second later when the automatic reset is in use.
        delivery_autoreset_final(25);
    }
    return RESULT_OK;
}

void control(const handheld_channel_t* ch, Reply& r) {
    std::uint8_t action = 0xFF;
    request_byte(ch, 1, action);
    std::uint8_t result;
    switch (action) {
        case 0: result = control_start(); break;
        case 2: result = control_stop(); break;
        default: result = RESULT_REFUSED; break;
    }
    r.put(result);
    r.put(handheld_status_byte());
}

void directory(const handheld_channel_t* ch, Reply& r) {
    std::uint8_t table = 0, page = 0;
    request_byte(ch, 1, table);
    request_byte(ch, 2, page);
    // Both numbers index fixed arrays, so a value out of range is reported and replaced by the
    // last valid one. The request still gets a full page and a RESULT_OK.
    if (table > 1) {
        fw_assert("comms_symb", 917);
        table = 1;
    }
    if (page > 2) {
        fw_assert("comms_symb", 923);
        page = 2;
    }
    r.put(RESULT_OK);
    r.put(handheld_status_byte());
    for (int k = 0; k < kPageLength[page]; ++k) r.put(kDirectory[table][kPageStart[page] + k]);
}

// The command table: false when the command has no handler (no reply).
bool run_command(const handheld_channel_t* ch, Reply& r) {
    // Each handled command puts a result byte first. The second byte is the status byte, except
    // for command 0, which sends the constant 2 there, then ten characters and a closing zero, 13
    // bytes in all.
    switch (ch->command) {
        case 0: {
            r.put(RESULT_OK);
            r.put(2);
            for (char c : {'V', 'K', '5', '0', '0', 'z', '2', '.', '0', '0'}) r.put(static_cast<std::uint8_t>(c));
            r.put(0);
            return true;
        }
        case 32: field_read(ch, r); return true;
        case 33: field_write(ch, r); return true;
        case 35:
            r.put(RESULT_OK);
            r.put(handheld_status_byte());
            r.put(ticket_printing ? 0x80 : 0);
            r.word(handheld_status_word_a());
            r.word(handheld_status_word_b());
            return true;
        case 36: control(ch, r); return true;
        case 38:
            r.put(RESULT_OK);
            r.put(handheld_status_byte());
            r.put(0x01);
            r.put(0x00);
            return true;
        case 40:
            r.put(RESULT_OK);
            r.put(handheld_status_byte());
            r.word(handheld_status_word_a());
            r.word(handheld_status_word_b());
            return true;
        case 125:
            r.put(RESULT_OK);
            r.put(handheld_status_byte());
            return true;
        case 127: directory(ch, r); return true;
        default: return false;
    }
}

}  // namespace

std::uint16_t handheld_crc(const std::uint8_t* bytes, int n) {
    std::uint16_t crc = 0;
    for (int i = 0; i < n; ++i) {
        // The data byte enters at the low end of the register instead of being combined with the
        // table index, so the first two bytes are merely shifted in: 01 gives 0x0001 and 01 00
        // gives 0x0100. The more common table loop, which XORs the byte into the index, returns
        // other values and would break the frame check.
        crc = static_cast<std::uint16_t>(((crc << 8) & 0xFFFF) ^ kCrc.t[crc >> 8] ^ bytes[i]);
    }
    return crc;
}

std::uint8_t handheld_node_address(void) {
    // The address comes from characters 2 and 3 of the meter number: "0107" gives 7. Both "00" and
    // non-digits give 250, so the address is 1 to 99 or 250, never 0.
    bool digits = meter_num[2] >= '0' && meter_num[2] <= '9' && meter_num[3] >= '0' && meter_num[3] <= '9';
    int v = digits ? (meter_num[2] - '0') * 10 + (meter_num[3] - '0') : 0;
    return static_cast<std::uint8_t>(v == 0 ? 250 : v);
}

// Bits 0 to 3 hold the activity, bits 4 to 6 the mode group and bit 7 the fault. Printing adds 8
// to an activity of 1, 2 or 5, which stays within four bits. Standby with a valve open while a
// ticket prints, without a fault, gives 0x09.
std::uint8_t handheld_status_byte(void) {
    std::uint8_t low;
    if (opermode == OPERMODE_CONFIG) {
        low = 5;
    } else if (active()) {
        low = 1;
    } else {
        low = 2;
    }
    if (ticket_printing) low = static_cast<std::uint8_t>(low + 8);
    std::uint8_t mid;
    if (opermode == OPERMODE_BATCH || opermode == OPERMODE_MESSAGE) {
        mid = 0x30;
    } else if (opermode == OPERMODE_DELIVERY || opermode == OPERMODE_STANDBY) {
        mid = 0;
    } else {
        mid = 0x50;
    }
    bool fault = pulser_invalid_count > 141 || pulser_fault_count > 46 || display_overflow || lcd_error;
    return static_cast<std::uint8_t>(low | mid | (fault ? 0x80 : 0));
}

// Bit 2 is set in every reply. Bit 1 has inverted sense: it is set while temperature correction is
// not active.
std::uint16_t handheld_status_word_a(void) {
    std::uint16_t w = 1u << 2;
    if (temp_corr_active == 0) w |= 1u << 1;
    if (flowing_or_volume() && preset_pending()) w |= 1u << 7;
    if (active()) w |= 1u << 9;
    if (prn_status != 0) w |= 1u << 14;
    return w;
}

// Bits 4 and 5, and likewise 6 and 7, are pairs chosen by mode_aust_av; a value other than '1' or
// '0' sets neither. A delivery with a valve open and some volume, but no preset or temperature
// correction, gives bits 0, 2, 3 and 9, which is 0x020D.
std::uint16_t handheld_status_word_b(void) {
    std::uint16_t w = 0;
    bool zero = volume_is_zero();
    bool pending_flow = flowing_or_volume() && preset_pending();
    if (active() || !zero) w |= 1u << 0;
    if (active()) w |= (1u << 2) | (1u << 3);
    if (preset_active == 1 && mode_aust_av == '1') w |= 1u << 4;
    if (preset_active == 1 && mode_aust_av == '0') w |= 1u << 5;
    if (pending_flow && mode_aust_av == '1') w |= 1u << 6;
    if (pending_flow && mode_aust_av == '0') w |= 1u << 7;
    if (temp_corr_active == 1 && temp_compens == 1) w |= 1u << 8;
    if (valve_open()) w |= 1u << 9;
    if (!zero && opermode == OPERMODE_STANDBY) w |= 1u << 11;
    return w;
}

// ---- receive side ----

namespace {

void receive_at(int i, std::uint8_t byte, TickType_t tick) {
    handheld_channel_t& ch = handheld_channel[i];
    RxState& s = rx_state[i];
    // The unsigned difference stays correct when the tick counter wraps.
    if (ch.rx_length > 0 && tick - rx_last_byte[i] >= RX_QUIET_MS) rx_reset(i);
    rx_last_byte[i] = tick;
    if (ch.rx_length < 2) {
        if (byte == HH_FLAG) {
            ch.rx[ch.rx_length++] = byte;
        } else {
            rx_reset(i);
        }
        if (ch.rx_length == 2) s = RxState{2, false, 0, -1};
        return;
    }
    if (ch.rx_length >= HH_RX_SIZE) {
        rx_reset(i);
        return;
    }
    // Prefix bytes are stored too, because the CRC is calculated over the frame as it was sent.
    ch.rx[ch.rx_length++] = byte;
    // The CRC high byte is sent without stuffing, so a flag or escape value at position n + 7 is
    // plain data. Treating it as a prefix would leave the frame waiting for one more byte.
    bool crc_high = s.n >= 0 && s.position == s.n + 7;
    if (!s.literal_next && !crc_high && (byte == HH_FLAG || byte == HH_ESC)) {
        s.literal_next = true;
        // A prefix before the CRC low byte is not counted, as it lies outside the bytes the CRC
        // covers.
        if (s.n < 0 || s.position < s.n + 6) ++s.escapes;
        return;
    }
    s.literal_next = false;
    // Position 5 is the length. Without escapes so far, n = 56 needs exactly 64 bytes and is
    // accepted, while 57 is dropped. Escapes that come later can still overfill the buffer, which
    // the size test above catches.
    if (s.position == 5) {
        s.n = byte;
        // A length that cannot fit the buffer ends the frame here, before any CRC or copy.
        if (s.n + 8 + s.escapes > HH_RX_SIZE) {
            rx_reset(i);
            return;
        }
    }
    ++s.position;
    if (s.n >= 0 && s.position == s.n + 8) {
        ch.data_length = static_cast<std::uint8_t>(s.n);
        ch.escape_count = static_cast<std::uint8_t>(2 * s.escapes);
        ch.frame_ready = 1;
        // Only the parser state restarts; rx_length stays, because handheld_check_frame still
        // needs the raw length.
        s = RxState{0, false, 0, -1};
    }
}

// The channel is back to receiving: the bytes held meanwhile are taken in order, up to
// the next complete frame (the rest stays held behind it).
void release_held(int i) {
    HeldBytes& h = held[i];
    int k = 0;
    // Stops as soon as a frame completes, since further bytes would be written behind a frame that
    // has yet to be answered.
    while (k < h.count && !handheld_channel[i].frame_ready) {
        receive_at(i, h.byte[k], h.tick[k]);
        ++k;
    }
    std::memmove(h.byte, h.byte + k, static_cast<std::size_t>(h.count - k));
    std::memmove(h.tick, h.tick + k, static_cast<std::size_t>(h.count - k) * sizeof h.tick[0]);
    h.count -= k;
}

}  // namespace

void handheld_receive(int port, std::uint8_t byte) {
    if (port != 1 && port != 2) return;
    int i = port - 1;
    handheld_channel_t& ch = handheld_channel[i];
    if (ch.rx == nullptr) return;
    TickType_t tick = xTaskGetTickCount();
    // While older bytes are still held, a new one must queue behind them even if no frame is
    // ready, or the bytes would be parsed out of order.
    if (ch.frame_ready || held[i].count > 0) {
        // A frame is being answered: the next one is not looked at before the channel is
        // back to receiving, but it is not lost.
        HeldBytes& h = held[i];
        if (h.count > 0 && tick - h.tick[h.count - 1] >= RX_QUIET_MS) h.count = 0;
        if (h.count < HELD_SIZE) {
            h.byte[h.count] = byte;
            h.tick[h.count] = tick;
            ++h.count;
        }
        return;
    }
    receive_at(i, byte, tick);
}

// ---- the channel ----

int handheld_check_frame(handheld_channel_t* ch) {
    int n = ch->data_length;
    int escapes = ch->escape_count / 2;
    // The CRC covers the flags, the header, the length, the data and their prefix bytes. With n =
    // 2 that is 8 bytes, or 9 with one escape.
    int covered = n + 6 + escapes;
    if (n + 8 + escapes > ch->rx_length || ch->rx_length > HH_RX_SIZE) return 0;
    // This must come before the unstuffing, which overwrites the raw bytes in place. Writing in
    // place works because the read index r is never behind the write index p.
    std::uint16_t crc = handheld_crc(ch->rx, covered);
    // Unstuff positions 2 .. n + 7 in place.
    std::uint8_t* b = ch->rx;
    int r = 2;
    for (int p = 2; p <= n + 7; ++p) {
        if (r >= ch->rx_length) return 0;
        std::uint8_t v = b[r++];
        if (p <= n + 6 && (v == HH_FLAG || v == HH_ESC)) {
            if (r >= ch->rx_length) return 0;
            v = b[r++];
        }
        b[p] = v;
    }
    // The CRC arrives low byte first. A frame for another node fails here just like a damaged one,
    // and neither gets a reply.
    return b[n + 6] == (crc & 0xFF) && b[n + 7] == (crc >> 8) && b[2] == handheld_node_address() ? 1 : 0;
}

void handheld_dispatch(handheld_channel_t* ch) {
    // Relies on handheld_check_frame having unstuffed the buffer, so that positions 4 and 6 hold
    // the control and command bytes.
    ch->command = ch->rx[6];
    ch->request_control = ch->rx[4];
    ch->reply_pending = 1;
    Reply r{ch->tx, 0};
    if (!run_command(ch, r)) {
        // With a length of 0 the sender finishes at once, and the channel returns to receiving
        // without a reply.
        ch->reply_length = 0;
        ch->send_index = 0;
        return;
    }
    ch->tx[5] = static_cast<std::uint8_t>(r.n);
    handheld_reply_frame(ch);
    ch->send_index = 0;
}

void handheld_reply_frame(handheld_channel_t* ch) {
    std::uint8_t plain[HH_REPLY_N_MAX + 8];
    int n = ch->tx[5];
    if (n > HH_REPLY_N_MAX) n = HH_REPLY_N_MAX;
    plain[0] = plain[1] = HH_FLAG;
    // The two address bytes are swapped, so the reply goes back to the node that asked. The
    // control byte echoes the request's lowest bit with bit 7 set.
    plain[2] = ch->rx[3];
    plain[3] = ch->rx[2];
    plain[4] = static_cast<std::uint8_t>(0x80 | (ch->request_control & 1));
    // The contents move to plain first, because the stuffed frame is written into the same tx
    // buffer and would overrun bytes not yet read.
    std::memcpy(plain + 5, ch->tx + 5, static_cast<std::size_t>(n + 1));
    std::uint8_t* out = ch->tx;
    int k = 0;
    out[k++] = HH_FLAG;
    out[k++] = HH_FLAG;
    for (int p = 2; p <= n + 5; ++p) {
        if (plain[p] == HH_FLAG || plain[p] == HH_ESC) out[k++] = HH_ESC;
        out[k++] = plain[p];
    }
    // Taken over the stuffed bytes, flags included, as the receive check does. Only the low byte
    // of the result is stuffed afterwards.
    std::uint16_t crc = handheld_crc(out, k);
    std::uint8_t low = static_cast<std::uint8_t>(crc & 0xFF);
    if (low == HH_FLAG || low == HH_ESC) out[k++] = HH_ESC;
    out[k++] = low;
    out[k++] = static_cast<std::uint8_t>(crc >> 8);
    ch->reply_length = static_cast<std::uint8_t>(k);
}

void handheld_send_step(handheld_channel_t* ch) {
    // The reply goes to the port's transmit queue while it has room; the transmit
    // interrupt puts it on the line at the line's pace.
    while (ch->send_index < ch->reply_length) {
        // When the queue is full, send_index stays on the refused byte, and the next pass resumes
        // there with reply_pending still set.
        if (!com_tx_offer(ch->port, ch->tx[ch->send_index])) return;
        ++ch->send_index;
    }
    ch->reply_pending = 0;
}

namespace {

void back_to_receiving(handheld_channel_t* ch) {
    ch->state = 0;
    ch->rx_length = 0;
    // Must be cleared before release_held, which feeds bytes only while no frame is ready. The
    // replay may complete the next request at once, and a later pass then answers it.
    ch->frame_ready = 0;
    int i = ch->port == 2 ? 1 : 0;
    // Held bytes belong to the two entries of handheld_channel; a channel structure kept elsewhere
    // has none to release.
    if (ch == &handheld_channel[i]) release_held(i);
}

}  // namespace

void handheld_step(handheld_channel_t* ch) {
    switch (ch->state) {
        case 0:
        case 1:
        case 2:
        case 3:
            if (!ch->frame_ready) return;
            if (!handheld_check_frame(ch)) {
                back_to_receiving(ch);
                return;
            }
            handheld_dispatch(ch);
            ch->state = 4;
            [[fallthrough]];  // the reply starts in this pass
        case 4:
            handheld_send_step(ch);
            if (!ch->reply_pending) back_to_receiving(ch);
            return;
        default: fw_assert("comms_symb", 1500); return;
    }
}

// Clearing the structure also clears its pointers, so the buffers are bound again afterwards.
// Partial frames and held bytes are discarded.
void handheld_runtime_init(void) {
    for (int i = 0; i < 2; ++i) {
        handheld_channel_t& ch = handheld_channel[i];
        ch = handheld_channel_t{};
        ch.rx = rx_buffers[i];
        ch.tx = tx_buffers[i];
        ch.port = static_cast<std::uint8_t>(i + 1);
        rx_reset(i);
        rx_last_byte[i] = 0;
        held[i].count = 0;
    }
}
