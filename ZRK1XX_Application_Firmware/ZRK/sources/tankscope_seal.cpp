// Sealed parcels: the sealing sequence, sealing and unsealing with their damping writes,
// the sealing margins, the event table and the seal history.
#include <cstdio>
#include <cstring>

#include "communication_dip.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "tankscope.h"
#include "tankscope_standins.h"

// Seals a compartment when its readings have gone through a fixed sequence, and breaks the seal
// when its volume or wetleg no longer fits. sealing_step drives this at intervals of at least 25
// ticks: with wetleg reading on, it alternates footvalve reads with change events, then moves the
// compartments through seal_state 0 to 4. In state 4 a steady level leads to seal_compartment,
// which stores volume limits and sets sealing_flag once the radar has echoed the damping value.
// unseal_check compares later volumes with those limits. Events share one ring of 1500 records
// that is written only while event_log_enbl is 1.
std::uint8_t seal_state[15];
std::uint32_t seal_timer[6];
std::uint8_t event_log_enbl;
std::uint16_t seal_step_ticks;
// Footvalve reads made with gm_state at 1, held at 16. The step from state 3 to 4 needs all 16
// when wetlegs are read.
std::uint32_t gm_on_count;
char wetleg_status_prev[15];
std::uint8_t gm_state_prev;
std::uint8_t fv_read_phase;

namespace {

constexpr std::uint32_t kSealGiveUpTicks = 90000;  // 15 minutes of 100 Hz ticks

int fitted_count(void) {
    // The count is a single character offset from '0', so ':' means 10. Holding it to 1..15 keeps
    // loops over it inside the 15-element arrays.
    int n = cNumber_compart - '0';
    if (n < 1) return 1;
    return n > 15 ? 15 : n;
}

void show_with(std::uint8_t line, const char* text, int column, char ch) {
    char buf[LCD_LINE_CHARS + 1];
    // Works on a copy because one character is replaced. The text must hold at least
    // LCD_LINE_CHARS characters, and column must lie inside them.
    std::memcpy(buf, text, LCD_LINE_CHARS);
    buf[LCD_LINE_CHARS] = 0;
    buf[column] = ch;
    lcd_put_text(line, buf);
    lcd_show_line(line);
}

// Stamps time and date into a record at `at` (HHMMSS then the six date digits).
void stamp(std::uint8_t* at) {
    char t[6], d[6];
    dip_time_digits(t);
    dip_date_digits(d);
    std::memcpy(at, t, 6);
    std::memcpy(at + 6, d, 6);
}

std::uint8_t* next_event(void) {
    // An index outside 0..1499 restarts at 0, so the returned pointer stays inside the table. The
    // index moves on only in advance_event, after the record has been filled.
    if (event_number < 0 || event_number > 1499) event_number = 0;
    return event_table[event_number];
}

void advance_event(void) {
    ++event_number;
    if (event_number > 1499) {
        event_number = 0;
        wrap_around = 1;
    }
}

// Writes the damping value to the radar of compartment ch and checks the echo, trying twice.
bool damping_write_confirmed(char ch, float value) {
    int i = compart_index(ch);
    for (int attempt = 0; attempt < 2; ++attempt) {
        damping_const[i] = value;
        radar_command(static_cast<std::uint8_t>(i + 1), 34, value);
        damping_pending[i] = 0;
        wait_ticks(20);
        // At 1200 baud the echo can take longer than the fixed wait: wait on for the reply
        // until it has come or the request has timed out.
        while (radar_reply_pending && !display_radar_enbl[i]) wait_ticks(4);
        float echo;
        // The echoed float starts at byte 15 of the reply, and copying it avoids an unaligned
        // read. The test is exact, without tolerance, because the radar is expected to return the
        // value it was sent.
        std::memcpy(&echo, rx0_buffer + 15, sizeof echo);
        if (echo == value) return true;
    }
    return false;
}

// Flow of the flow-rate text in whole L/min, 0 when no rate is known.
std::uint32_t flow_of(int i) {
    const char* t = flow_rate_text[i];
    if (t[0] != '+' && t[0] != '-') return 0;
    std::uint32_t f = 0;
    // "-00350" gives 350. The sign only shows that a rate is present; the caller tests the
    // direction itself.
    for (int k = 1; k <= 5; ++k) f = f * 10 + static_cast<std::uint32_t>((t[k] >= '0' && t[k] <= '9') ? t[k] - '0' : 0);
    return f > 65000 ? 65000 : f;
}

void wetlegs_without_sensors(void) {
    for (int c = 0; c < fitted_count(); ++c) wetleg_status[c] = empty_state[c] == 'm' ? 'D' : 'W';
    fv_state = 0;
}

void wetleg_and_monitor_changes(void) {
    for (int c = 0; c < fitted_count(); ++c) {
        // Comparing with the previous status gives one event per change instead of one per step.
        if (wetleg_status[c] != wetleg_status_prev[c]) {
            event_log_enbl = 1;
            event_record('W', static_cast<char>('1' + c), wetleg_status[c]);
            event_log_enbl = 0;
        }
        wetleg_status_prev[c] = wetleg_status[c];
    }
    if (footvalves_read_enbl == 'Y' && gm_state != gm_state_prev) {
        event_log_enbl = 1;
        if (gm_state == 0) {
            event_record('R', ' ', 'F');
            // When gm_state changes to 0, the transaction ring starts again from empty.
            clear_transactions();
        } else if (gm_state == 1) {
            event_record('R', ' ', 'S');
            gm_on_count = 0;
        }
        event_log_enbl = 0;
        gm_state_prev = gm_state;
    }
}

// With wetleg and footvalve reading the states advance as follows: 0 to 1 with gm_state 0 and leg
// 'W', 1 to 2 with gm_state 1 and a suitable volume, 2 to 3 with leg 'W', and 3 to 4 once gm_state
// is back at 0. Otherwise a falling flow jumps from 0 straight to 3.
void sealing_sequence(int i, char ch) {
    double v = volume_litres[i] + 0.5;
    bool wetlegs = wetlegs_read_enbl == 'Y';
    bool gm_on = gm_state == 1;
    char leg = wetleg_status[i];
    std::uint32_t timer = i < 6 ? seal_timer[i] : 0;

    // Tested first, so a state 4 reached further down is acted on in the next step at the
    // earliest. Until the level is steady the state simply waits.
    if (seal_state[i] == 4 && level_moving[i] == 0 && timer < kSealGiveUpTicks) seal_compartment(ch, 'S');

    if (seal_state[i] == 3 && (!wetlegs || (gm_state == 0 && gm_on_count >= 16 && leg == 'W'))) {
        seal_state[i] = (v >= level_L6[i] && v < level_L2[i]) ? 4 : 0;
    }
    // Without wetleg sensors an open delivery on the compartment in compart_num cancels the
    // sealing, since its falling flow looks like any other outflow.
    if (!wetlegs && seal_state[i] == 4 && deliv_idle[compart_index(static_cast<char>(compart_num))] == 0) {
        seal_state[i] = 0;
    }

    if (wetlegs && footvalves_read_enbl == 'Y') {
        if (seal_state[i] == 2 && gm_on && leg == 'W') {
            seal_state[i] = 3;
        } else if (seal_state[i] == 1 && gm_on) {
            if (i < 6) seal_timer[i] = 0;
            if (v < level_L6[i] || (v < level_L2[i] && leg == 'W')) seal_state[i] = 2;
        } else if (seal_state[i] == 0 && gm_state == 0 && leg == 'W') {
            seal_state[i] = 1;
        } else if (gm_on) {
            if (leg == 'D' || v >= level_L2[i]) {
                if (i < 9) sealed_mess_enbl[i] = 0;
            }
            if (v >= level_L2[i]) seal_state[i] = 0;
        }
    } else {
        std::uint32_t minimum = 0;
        for (int k = 0; k < 4; ++k) {
            std::uint8_t d = flowrate_min[k];
            minimum = minimum * 10 + ((d >= '0' && d <= '9') ? d - '0' : 0u);
        }
        bool sealed = i < 9 && sealing_flag[i] != 0;
        // With flowrate_min "0300" a rate of "-00350" passes and "-00300" does not, as the flow
        // must exceed the minimum. A compartment already sealed is left alone.
        if (seal_state[i] == 0 && flow_rate_text[i][0] == '-' && flow_of(i) > minimum && v > level_L6[i] && !sealed) {
            seal_state[i] = 3;
        }
        if (v >= level_L2[i]) {
            seal_state[i] = 0;
            if (i < 9) sealed_mess_enbl[i] = 0;
        }
    }

    // Read again because the state 1 branch may have zeroed the timer. Compartments from the
    // seventh on have no timer and so never give up.
    timer = i < 6 ? seal_timer[i] : 0;
    if (seal_state[i] == 4 && timer >= kSealGiveUpTicks) {
        if (i < 9) sealed_mess_enbl[i] = 0;
        seal_state[i] = 0;
        show_with(2, " FAILED TO SEAL COMP. X ", 22, ch);
        wait_ticks(100);
    }
}

}  // namespace

void event_record(char kind, char code1, char code2) {
    if (event_log_enbl != 1) return;
    std::uint8_t* r = next_event();
    r[0] = static_cast<std::uint8_t>(kind);
    r[1] = static_cast<std::uint8_t>(code1);
    r[2] = static_cast<std::uint8_t>(code2);
    stamp(r + 3);
    std::memset(r + 15, ' ', 5);
    r[20] = 0;
    if (kind == 'V') {
        // For 'V' events the caller must have filled the matching buffer beforehand. Byte 20 is 1
        // only for the end of a delivery.
        std::memcpy(r + 15, code2 == 'F' ? delivery_end_buffer : delivery_start_buffer, 5);
        if (code2 == 'F') r[20] = 1;
    }
    advance_event();
}

void seal_event(char ch, char kind, char arg) {
    int i = compart_index(ch);
    // Each compartment has two history slots, 1 for unsealing ('B') and 0 for the rest, so only
    // the latest of each is kept. The history is written even when event logging is off.
    std::uint8_t slot = kind == 'B' ? 1 : 0;
    seal_history_ptr[i] = slot;
    std::uint8_t* h = seal_history[i][slot];
    h[0] = static_cast<std::uint8_t>(ch);
    h[1] = static_cast<std::uint8_t>(kind);
    h[2] = static_cast<std::uint8_t>(arg);
    stamp(h + 3);
    if (event_log_enbl != 1) return;
    std::uint8_t* r = next_event();
    r[0] = 'C';
    r[1] = static_cast<std::uint8_t>(ch);
    r[2] = static_cast<std::uint8_t>(kind);
    std::memcpy(r + 3, h + 3, 12);
    r[20] = 0;
    if (kind == 'B') {
        for (int k = 0; k < 5; ++k) {
            char c = volume_text[i][k + 1];
            r[15 + k] = static_cast<std::uint8_t>(c == ' ' || c == 0 ? '0' : c);
        }
        if (deliv_idle[i] == 1) r[20] = 1;
    } else {
        // Skips the first character, so an N or X mark there does not reach the event record; the
        // text must be up to date before the call.
        std::memcpy(r + 15, sealed_delivery_volume_ascii[i] + 1, 5);
    }
    advance_event();
}

void erase_event_log(int show) {
    lcd_cursor_off();
    if (show == 1) {
        lcd_put_text(2, "history and transaction ");
        lcd_show_line(2);
        lcd_put_text(3, "data have been erased   ");
        lcd_show_line(3);
    }
    // The table bytes are kept; resetting the index and the wrap flag makes new records start at
    // slot 0.
    event_number = 0;
    wrap_around = 0;
    std::memset(sealing_flag, 0, sizeof sealing_flag);
    if (show == 1) wait_ticks(150);
}

void sealing_step(void) {
    if (seal_step_ticks < 25) return;
    if (wetlegs_read_enbl != 'Y') {
        wetlegs_without_sensors();
    } else {
        // Footvalve reads and change events take turns, so gm_on_count rises at most once in two
        // steps. Reaching 16 therefore takes about 800 ticks or more.
        if (fv_read_phase == 0) {
            if (footvalves_read_enbl == 'Y') {
                footvalve_decode(footvalve_request());
                if (gm_state == 1 && gm_on_count < 16) ++gm_on_count;
            }
        } else {
            wetleg_and_monitor_changes();
        }
        fv_read_phase = static_cast<std::uint8_t>(fv_read_phase ? 0 : 1);
    }
    if (sealed_parcel_enbl != 'Y') {
        seal_state[0] = 0;
        seal_step_ticks = 0;
        return;
    }
    for (int c = 0; c < fitted_count(); ++c) {
        if (skip_channel_reg[c] != 0) continue;
        sealing_sequence(c, static_cast<char>('1' + c));
    }
    seal_step_ticks = 0;
}

void seal_compartment(char ch, char kind) {
    if (sealed_parcel_enbl != 'Y') return;
    int i = compart_index(ch);
    if (i >= 9) return;  // the seal flags cover compartments 1..9
    const std::uint8_t* m = sealing_margin[i];
    auto digit = [](std::uint8_t d) { return (d >= '0' && d <= '9') ? d - '0' : 0; };
    // The digits are stored lowest first: the characters "520" mean 25, not 520. With a volume of
    // 12000 at 15 degrees C the limits become 11975 and 12025.
    double margin = 100.0 * digit(m[2]) + 10.0 * digit(m[1]) + digit(m[0]);
    sealed_min[i] = volume15[i] - margin;
    sealed_max[i] = volume15[i] + margin;
    seal_state[i] = 0;
    show_with(3, "sealing comp.           ", 13, ch);

    // Without a confirmed echo the compartment is not flagged as sealed and nothing is logged.
    // seal_state is already 0, so the sequence has to run through again.
    if (!damping_write_confirmed(ch, 10.0f)) return;

    sealing_flag[i] = 1;
    subtotal_deliv[i] = 0;
    sealed_mess_enbl[i] = 1;
    sealed_delivery_volume[i] = static_cast<float>(volume15[i] + 0.5);
    char printed[48];
    // The width of 8 keeps the digits in fixed columns: 1234.5 prints as " +1234.5", and its first
    // six characters become "001234".
    std::snprintf(printed, sizeof printed, "%+8.1f", static_cast<double>(sealed_delivery_volume[i]));
    for (int k = 0; k < 6; ++k) {
        char c = printed[k];
        sealed_delivery_volume_ascii[i][k] = (c >= '0' && c <= '9') ? c : '0';
    }
    sealed_delivery_volume_ascii[i][6] = 0;
    double v = volume_litres[i] + 0.5;
    if (v < level_L6[i]) sealed_delivery_volume_ascii[i][0] = 'N';
    if (v >= level_L2[i]) sealed_delivery_volume_ascii[i][0] = 'X';

    // The first call writes only the history; the second writes the same slot again and adds the
    // event record.
    event_log_enbl = 0;
    seal_event(ch, kind, ' ');
    event_log_enbl = 1;
    seal_event(ch, kind, ' ');
    event_log_enbl = 0;
    seal_step_ticks = 0;

    show_with(3, "SEALED COMP.X           ", 12, ch);
    if (R5_port == '1') r5_compartment_summary(ch);
    wait_ticks(100);
    seal_step_ticks = 0;
}

void unseal_check(void) {
    if (sealed_parcel_enbl != 'Y' || opermode == OPERMODE_CONFIG) return;
    for (int c = 0; c < fitted_count() && c < 9; ++c) {
        if (sealing_flag[c] != 1 || skip_channel_reg[c] != 0) continue;
        // Readings of a compartment with five or more failures are not used, so a failed sensor
        // does not break a seal.
        if (radar_fail_count[c] >= 5 || temp_fail_count[c] >= 5) continue;
        char ch = static_cast<char>('1' + c);
        if (volume15[c] < sealed_min[c] || volume15[c] > sealed_max[c]) unseal_compartment(ch, 'L');
        double v = volume_litres[c] + 0.5;
        // If the volume test has just unsealed the compartment, its flag is 0 and this second call
        // returns at once. Reason 'W' stands for status 'D', and 'H' for any other status that is
        // not 'W'.
        if (wetleg_status[c] != 'W' && v >= level_L6[c] && v < level_L2[c]) {
            unseal_compartment(ch, wetleg_status[c] == 'D' ? 'W' : 'H');
        }
    }
}

void unseal_compartment(char ch, char reason) {
    if (sealed_parcel_enbl != 'Y') return;
    int i = compart_index(ch);
    if (i >= 9 || sealing_flag[i] != 1) return;
    bool echoed = damping_write_confirmed(ch, 3.0f);
    damping_pending[compart_index(static_cast<char>(compart_num))] = 0;
    // The flag is cleared only after the echo; without it the compartment stays sealed and a later
    // unseal_check can try again.
    if (echoed) {
        std::uint8_t saved = event_log_enbl;
        event_log_enbl = 1;
        seal_event(ch, 'B', reason);
        event_log_enbl = saved;
        seal_state[i] = 0;
        sealing_flag[i] = 0;
        show_with(3, "UNSEALED COMP. X        ", 15, ch);
    }
    if (R5_port == '1') r5_compartment_summary(ch);
    wait_ticks(50);
}

void enforce_sealing_margins(void) {
    for (int i = 0; i < 6; ++i) {
        std::uint8_t* m = sealing_margin[i];
        auto digit = [](std::uint8_t d) { return (d >= '0' && d <= '9') ? d - '0' : 0; };
        double margin = 100.0 * digit(m[2]) + 10.0 * digit(m[1]) + digit(m[0]);
        // The smallest margin is half a percent of the safe fill level, for example 100 for 20000.
        double least = 0.005 * safe_fill_level[i];
        if (margin < least) {
            char printed[48];
            // Adding 0.5 rounds when the decimal is dropped. A least margin of 40 prints as "
            // +40.5", whose plus sign becomes 0, so the digits read 040 and are stored lowest
            // first.
            std::snprintf(printed, sizeof printed, "%+6.1f", least + 0.5);
            auto as_digit = [](char c) { return static_cast<std::uint8_t>((c >= '0' && c <= '9') ? c : '0'); };
            m[2] = as_digit(printed[1]);
            m[1] = as_digit(printed[2]);
            m[0] = as_digit(printed[3]);
        }
    }
    // Because the lowest digit comes first, "005" is a margin of 500. It is written to those of
    // the first six compartments that are not fitted.
    for (int i = fitted_count(); i < 6; ++i) std::memcpy(sealing_margin[i], "005", 3);
}
