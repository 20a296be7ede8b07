// Dip deliveries: the start and end of a delivery from a compartment, the DIP DELIVER
// relays of a preset delivery, and the ring of transaction records.
#include <cstdio>
#include <cstring>

#include "communication.h"
#include "communication_ticket.h"
#include "communication_dip.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "tankscope.h"
#include "tankscope_standins.h"

// Opens a delivery by storing the compartment's volumes, time and date as start values, and closes
// it by printing the docket, logging events and keeping a transaction record. The state between
// the two is held in deliv_idle and delivery_logged: the start sets them to 0 and 1, and a docket
// printed without error sets them back. A preset begun at the start is ended by stop_dip_delivery,
// which the end calls before its own checks. With a printer type above '1', a successful end also
// writes the next slot of the record ring and may seal the compartment.
std::uint8_t delivery_logged[15];
char start_wetleg_status[15];
char end_wetleg_status;
float dip_preset_start;
float dip_preset_qty;
// A remaining volume (start minus preset quantity plus overshoot), not a delivered quantity.
float dip_preset_target;
std::uint16_t dip_overshoot;
std::uint8_t dip_preset_running;

namespace {

void show(std::uint8_t line, const char* text) {
    lcd_put_text(line, text);
    lcd_show_line(line);
}

void message(const char* l2, const char* l3, const char* l4) {
    show(2, l2);
    show(3, l3);
    if (l4) {
        show(4, l4);
    } else {
        lcd_clear_line(4);
    }
    wait_ticks(200);
}

// '+' and the first five characters after the sign of "%+8.1f", non-digits as '0'.
void start_text(char* text, double volume) {
    char printed[48];
    // The callers have already added 0.5, so cutting off the decimal rounds to a whole number:
    // 12345.6 arrives as 12346.1 and gives "+12346".
    std::snprintf(printed, sizeof printed, "%+8.1f", volume);
    int sign = 0;
    while (printed[sign] == ' ') ++sign;
    text[0] = '+';
    for (int k = 0; k < 5; ++k) {
        char c = printed[sign + 1 + k];
        text[1 + k] = (c >= '0' && c <= '9') ? c : '0';
    }
    text[6] = 0;
}

// The footvalves must be open before a delivery is logged.
bool footvalves_open(void) {
    if (wetlegs_read_enbl != 'Y') {
        fv_state = 0;
        return true;
    }
    if (footvalves_read_enbl == 'Y') {
        std::uint8_t result = footvalve_request();
        // For type 'D' the result goes through footvalve_decode and 2 or 3 counts as open. For
        // other types the raw result is itself the state, and open means below 3.
        if (wetleg_type == 'D') {
            footvalve_decode(result);
            return result == 2 || result == 3;
        }
        fv_state = result;
        return fv_state < 3;
    }
    // Wetlegs are read but footvalves are not, so the last stored fv_state decides without a new
    // request.
    return fv_state < 3;
}

// wetleg_request counts compartments from 1, the arrays from 0. Without wetleg reading the answer
// is derived from empty_state: 'm' gives 'D', any other value 'W'.
char wetleg_now(int i) {
    if (wetlegs_read_enbl == 'Y') {
        wetleg_request(static_cast<std::uint8_t>(i + 1));
        return wetleg_status[i];
    }
    return empty_state[i] == 'm' ? 'D' : 'W';
}

// Delivery number: six digits counted up with carry; after 999999 comes 000000.
void delivery_number_increment(void) {
    // With "000129" the 9 becomes 0 and the carry turns the 2 into 3, giving "000130". A character
    // that is not a digit is counted as 0.
    for (int k = 5; k >= 0; --k) {
        char& c = deliv_num_dip[k];
        if (c < '0' || c > '9') c = '0';
        if (c < '9') {
            ++c;
            return;
        }
        c = '0';
    }
}

}  // namespace

void start_of_delivery(void) {
    char ch = static_cast<char>(compart_num);
    int i = compart_index(ch);
    double v = volume_litres[i] + 0.5;
    // A value of 0 means a delivery is already open; a second start would overwrite its start
    // volumes.
    if (deliv_idle[i] == 0) {
        message("   start of delivery    ", "   is already set.      ", nullptr);
        return;
    }
    if (level_moving[i] == 1) {
        message("   please wait until    ", "   reading is ready     ", nullptr);
        return;
    }
    if (!footvalves_open()) {
        message("FOOTVALVES MUST BE OPEN ", "BEFORE PRINTING,        ", "PRINTER ON, INSERT PAPER");
        return;
    }
    show(2, "         saved          ");
    lcd_clear_line(3);
    lcd_clear_line(4);

    start_delivery_volume[i] = static_cast<float>(v);
    start_text(start_delivery_text[i], start_delivery_volume[i]);
    start_delivery_vol_conv[i] = static_cast<float>(volume15[i] + 0.5);
    start_text(start_delivery_conv_text[i], start_delivery_vol_conv[i]);
    char t[6], d[6];
    dip_time_digits(t);
    dip_date_digits(d);
    std::memcpy(time_start_deliv[i], t, 6);
    std::memcpy(time_start_deliv[i] + 6, d, 6);

    show(2, "start of delivery volume");
    char line[LCD_LINE_CHARS + 1] = "                        ";
    std::memcpy(line + 9, start_delivery_conv_text[i] + 1, 5);
    line[14] = units;
    // A volume equal to level_L6 is still in range, one equal to level_L2 is already above it.
    // Outside the range MIN- or MAX+ replaces the number, and both stored texts get N or X in
    // place of the plus sign.
    bool below = v < level_L6[i];
    bool above = v >= level_L2[i];
    if (below) std::memcpy(line, "          MIN-          ", LCD_LINE_CHARS);
    if (above) std::memcpy(line, "          MAX+          ", LCD_LINE_CHARS);
    show(3, line);
    lcd_clear_line(4);
    if (below) start_delivery_text[i][0] = start_delivery_conv_text[i][0] = 'N';
    if (above) start_delivery_text[i][0] = start_delivery_conv_text[i][0] = 'X';

    // Must be filled before the 'V' event below, because event_record copies five bytes from here
    // into the record.
    std::memset(delivery_start_buffer, 0, sizeof delivery_start_buffer);
    if (below) {
        std::memcpy(delivery_start_buffer, "MIN- ", 5);
    } else if (above) {
        std::memcpy(delivery_start_buffer, "MAX+ ", 5);
    } else {
        std::memcpy(delivery_start_buffer, start_delivery_conv_text[i] + 1, 5);
    }

    deliv_idle[i] = 0;
    dip_docket_reset(ch);
    event_log_enbl = 1;
    event_record('V', ch, 'S');
    event_log_enbl = 0;
    product_temp_restart[i] = 0;  // the product-temperature mean covers the delivery

    start_wetleg_status[i] = wetleg_now(i);

    if (preset_active) {
        dip_preset_start = static_cast<float>(volume_litres[i]);
        // The preset digits count tenths, so 20000 stands for 2000.0.
        dip_preset_qty = static_cast<float>(digits_to_int(preset, 9)) * 0.1f;
        float f = resolution == '1' ? 0.1f : (resolution == '2' ? 10.0f : 1.0f);
        // With a start of 8000, a quantity of 2000, an overshoot of 15 and a factor of 1 the
        // target is 6015, which is 15 above the plain difference.
        dip_preset_target = static_cast<float>(dip_overshoot) * f + (dip_preset_start - dip_preset_qty);
        // The preset runs only if the target lies below the start volume. A target under level_L6
        // is raised to that limit first.
        if (dip_preset_target < dip_preset_start) {
            if (dip_preset_target < level_L6[i]) dip_preset_target = level_L6[i];
            batch_start = 1;
            dip_preset_running = 1;
            dip_preset_compart = static_cast<std::uint8_t>(i);
            relay_signal[9] = 0;
            relay_update();
        } else {
            dip_preset_target = dip_preset_start;
        }
        nopulse_timer_restart();
    }
    delivery_logged[i] = 1;
    wait_ticks(100);
}

void stop_dip_delivery(void) {
    batch_start = 0;
    start_stop_status = 'c';
    dip_preset_running = 0;
    relay_signal[9] = 1;
    relay_update();
}

void end_of_delivery(void) {
    // Comes before every check, so the preset and its relay signal are ended even when the docket
    // is then refused.
    stop_dip_delivery();
    if (opermode != OPERMODE_STANDBY) return;
    char ch = compart_shown;
    int i = compart_index(ch);
    if (delivery_logged[i] == 0) {
        show(2, "  start of delivery     ");
        show(3, "  must be logged first  ");
        show(4, "  press OK+PRNT to log  ");
        lcd_clear_line(5);
        wait_ticks(200);
        return;
    }
    // Five or more radar or temperature failures lift the wait for a steady level, so a
    // compartment with a failed sensor can still be closed.
    if (level_moving[i] == 1 && radar_fail_count[i] < 5 && temp_fail_count[i] < 5) {
        message("   please wait until    ", "   reading is ready...  ", nullptr);
        return;
    }
    show(2, "printing...please wait  ");
    lcd_clear_line(3);
    lcd_clear_line(4);
    event_log_enbl = 1;
    event_record('D', ch, 'S');
    event_log_enbl = 0;
    // A failed print leaves duplicate_flag at 'Y', so the next attempt keeps the same delivery
    // number.
    if (printer1_type > '1' && duplicate_flag == 'N') delivery_number_increment();

    end_wetleg_status = '?';
    end_wetleg_status = wetleg_now(i);

    compart_num = static_cast<std::uint8_t>(ch);
    std::uint8_t result = 0;
    // num_of_copies counts the extra dockets and is held to 0..2, so one to three are printed. The
    // first error ends the loop, even if an earlier docket came out.
    int copies = num_of_copies < 0 ? 0 : (num_of_copies > 2 ? 2 : num_of_copies);
    for (int copy = 0; copy <= copies; ++copy) {
        if (copy > 0) duplicate_flag = 'Y';
        result = dip_docket_print();
        if (result != 0) break;
    }

    double v = volume_litres[i] + 0.5;
    // After an error this block is skipped: the delivery stays open with its start values, and the
    // end can be requested again.
    if (result == 0) {
        deliv_idle[i] = 1;
        start_delivery_volume[i] = 0.0f;
        start_delivery_vol_conv[i] = 0.0f;
        delivery_logged[i] = 0;
        duplicate_flag = 'N';
        if (printer1_type > '1') {
            event_log_enbl = 1;
            event_record('D', ch, 'F');
            event_log_enbl = 0;
            if (R5_port != '0') r5_docket_transfer();
            event_log_enbl = 1;
            event_record('V', ch, 'F');
            event_log_enbl = 0;
            add_transaction();
            if (v > level_L6[i] && v < level_L2[i]) {
                seal_compartment(ch, 'R');
                if (i < 9) sealed_mess_enbl[i] = 1;
            }
        }
    } else if (result == 1) {
        duplicate_flag = 'Y';
        show(2, "NO PAPER                ");
    } else {
        duplicate_flag = 'Y';
        show(2, "COMMUNICATION ERROR     ");
    }
    for (std::uint8_t l = 3; l <= 5; ++l) lcd_clear_line(l);
}

void add_transaction(void) {
    for (char& c : transactions_history_temp) {
        if (c == 0) c = ' ';
    }
    // trans_number is the next slot to write. After slot 39 it returns to 0, so the 41st record
    // overwrites the oldest while the total stays at 40.
    int slot = static_cast<std::uint8_t>(trans_number);
    if (slot > 39) slot = 0;
    std::memcpy(transactions_history[slot], transactions_history_temp, sizeof transactions_history_temp);
    ++slot;
    if (slot > 39) {
        slot = 0;
        trans_wrap_around = 1;
    }
    trans_number = static_cast<char>(slot);
    if (total_number_transactions < 40) ++total_number_transactions;
    if (total_number_transactions > 40) total_number_transactions = 40;
}

// Resets only the indexes and the count; the record bytes stay until they are overwritten.
void clear_transactions(void) {
    lcd_cursor_off();
    trans_number = 0;
    trans_wrap_around = 0;
    total_number_transactions = 0;
}
