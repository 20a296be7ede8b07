// TANKSCOPE mode: the start-up initialisation, the entry with its start-up readings, one
// pass of the dip main loop, the standby screen and keys, the hand-over back to meter
// mode, and the software timers that run in this mode.
#include "tankscope.h"

#include <cstdio>
#include <cstring>

#include "board.h"
#include "communication.h"
#include "communication_dip.h"
#include "communication_ticket.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "rtos.h"
#include "tankscope_standins.h"

// Per-compartment arrays in this module are indexed from 0, while compart_shown and compart_num
// hold the character, so '1' belongs to index 0.
char start_delivery_text[15][7];
char start_delivery_conv_text[15][7];
float temp_offset_fltp[6];
// Limit for return_timer, in calls of dip_pit0_timers; 0 switches the automatic return to meter
// mode off.
std::uint32_t return_timer_limit;

// The compartment on the standby screen. It is separate from compart_num, so code that acts on the
// shown compartment copies it across first, as the RESET+OK key does.
char compart_shown = '1';
std::uint8_t shown_index;
// 1 while no delivery runs from the compartment; dip_to_meter refuses to leave the mode unless the
// entry of compart_num is 1.
std::uint8_t deliv_idle[15];
std::uint8_t converted_view;
std::uint8_t flow_view;
std::uint16_t converted_view_ticks;
std::uint16_t flow_view_ticks;
// Below 3 is shown as open, 3 as closed and anything higher as unknown; footvalve_decode sets it.
std::uint8_t fv_state;
// 1 is shown as on and 2 as unknown; other values, including the 3 set at initialisation, read as
// off.
std::uint8_t gm_state;
// Copy of empty_state from the previous standby pass, so that a change to empty is reported once
// and not on every pass.
char empty_state_prev[15];
std::uint8_t quick_menu;
std::uint8_t link_active;
std::uint8_t r5_link;
// Counts up to 6000 while r5_link is 1 in the setup menu, and config_pass shows it as a percentage
// of 6000.
std::uint32_t link_timer;
std::uint32_t return_timer;
// return_armed lets dip_pit0_timers count. At the limit the timer clears it and raises return_due,
// and dip_loop_pass then does the actual switch, so no screen or relay work happens in the timer.
std::uint8_t return_armed;
std::uint8_t return_due;
std::uint16_t product_blink;
std::uint8_t dip_preset_compart;

namespace {

// Key codes of the key pairs that only the TANKSCOPE standby screen reads.
constexpr std::uint8_t KEY_RESET_OK = 51;
constexpr std::uint8_t KEY_RESET_RIGHT = 27;
constexpr std::uint8_t KEY_OK_UP = 39;

// Calls of dip_view_timers_tick for which a sub-view stays on after its key.
constexpr std::uint16_t kViewTicks = 250;
constexpr char kDegree = static_cast<char>(0xDF);

// The setting is one character counted up from '0', so values above nine use the characters after
// '9': ':' gives 10 and '?' gives 15. The clamp to 1..15 keeps loops over the fitted compartments
// inside the 15-entry arrays even when the setting is damaged.
int fitted_count(void) {
    int n = cNumber_compart - '0';
    if (n < 1) return 1;
    return n > 15 ? 15 : n;
}

void show(std::uint8_t line, const char* text) {
    lcd_put_text(line, text);
    lcd_show_line(line);
}

void show_all(void) {
    for (std::uint8_t l = 1; l <= 5; ++l) lcd_show_line(l);
}

void clear_lines(std::uint8_t first, std::uint8_t last) {
    for (std::uint8_t l = first; l <= last; ++l) lcd_clear_line(l);
}

// Writes text into a line buffer from a column, never past the line's end.
void put_at(std::uint8_t line, int column, const char* text, int count) {
    char* buf = lcd_line_buffer(line);
    int width = lcd_line_chars(line);
    // Characters that fall left of column 0 or past the width are dropped one by one, so a partly
    // visible text keeps its position. Only the buffer changes; lcd_show_line has to follow.
    for (int k = 0; k < count && column + k < width; ++k) {
        if (column + k >= 0) buf[column + k] = text[k];
    }
}

void put_text(std::uint8_t line, int column, const char* text) {
    put_at(line, column, text, static_cast<int>(std::strlen(text)));
}

// Fills the buffer with spaces but does not send it to the display, so a screen can be composed
// completely before show_all.
void blank(std::uint8_t line) {
    char* buf = lcd_line_buffer(line);
    std::memset(buf, ' ', static_cast<std::size_t>(lcd_line_chars(line)));
}

void put_char(std::uint8_t line, int column, char c) { put_at(line, column, &c, 1); }

void delays(int times) {
    for (int k = 0; k < times; ++k) Delay_Loop(0xFFFF);
}

void all_lines_zero(void) {
    lcd_put_text(1, "00000000000000");
    for (std::uint8_t l = 2; l <= 5; ++l) lcd_put_text(l, "000000000000000000000000");
}

// A meter delivery is starting: a latched false start, or forward edges without reverse
// pulses to pay back.
bool meter_starting(void) { return false_start == 1 || (reverse_pulses == 0 && fwd_edge_count >= 7); }

// Both nibbles must be decimal digits: 0x59 passes, 0x5A does not.
bool bcd_ok(std::uint8_t v) { return (v >> 4) <= 9 && (v & 0x0F) <= 9; }

void bcd_pair(std::uint32_t reg, char* out) {
    // The register is read once, so both digits come from the same clock value. 0x59 becomes '5'
    // and '9'; a value that is not BCD becomes "00", which keeps non-digits out of the records.
    std::uint8_t v = reg8(__RTCBAR, reg);
    if (!bcd_ok(v)) v = 0;
    out[0] = static_cast<char>('0' + (v >> 4));
    out[1] = static_cast<char>('0' + (v & 0x0F));
}

// Runs two rounds over the fitted channels that are not skipped: first the scale and conversion
// data, then the temperature and level of each. dip_enter calls it after the sensor bus has been
// initialised.
void startup_readings(void) {
    int fitted = fitted_count();
    for (int c = 0; c < fitted; ++c) {
        if (skip_channel_reg[c] != 0) continue;
        auto n = static_cast<std::uint8_t>(c + 1);
        char ch = static_cast<char>('1' + c);
        char line[LCD_LINE_CHARS + 1] = "scale/conv cmp.x        ";
        line[15] = ch;
        show(2, line);
        // The three values are zeroed first, so that a zero still there after read_level shows
        // that the value did not arrive.
        conv_factor_fltp[c] = 0.0f;
        level_counts[c] = 0.0f;
        scale_offset_fltp[c] = 0.0f;
        read_level(n, 2);
        // One retry only. If a value is still zero after it, the round goes on to the next
        // compartment, so a dead sensor cannot hold up the entry.
        if (conv_factor_fltp[c] == 0.0f || level_counts[c] == 0.0f || scale_offset_fltp[c] == 0.0f) read_level(n, 2);
    }
    for (int c = 0; c < fitted; ++c) {
        if (skip_channel_reg[c] != 0) continue;
        auto n = static_cast<std::uint8_t>(c + 1);
        char ch = static_cast<char>('1' + c);
        char line[LCD_LINE_CHARS + 1] = "level/temp cmp.x  j/5   ";
        line[15] = ch;
        line[18] = '5';
        show(2, line);
        read_product_temp(n);
        // This one reading is taken with a damping constant of 1.0. The configured value must be
        // put back straight afterwards, or the compartment would go on running with 1.0.
        float damping = damping_const[c];
        damping_const[c] = 1.0f;
        read_compartment(ch, 1);
        damping_const[c] = damping;
    }
}

// The remaining preset quantity of a dip preset delivery, for the standby screen.
double preset_remaining(int i) {
    // Quantity ordered minus what has left the compartment. With 500 ordered, a start at 2000 and
    // 1800 now, 300 remain; at 1450 the result is -50, an overrun.
    if (dip_preset_running) return dip_preset_qty - (dip_preset_start - volume_litres[i]);
    // Before the start the whole preset is still to come. Its nine digits count tenths, so
    // "000005000" gives 500.0.
    return static_cast<double>(digits_to_int(preset, 9)) * 0.1;
}

void product_name_at(std::uint8_t line, int column, int i) {
    // A product number above 7 falls back to entry 0, so the table of names is never read past
    // entry 7. The first seven characters of an entry are the name.
    std::uint8_t p = product_name_comp[i] > 7 ? 0 : product_name_comp[i];
    put_at(line, column, reinterpret_cast<const char*>(product_name_preselected[p]), 7);
}

// Lines 2..4 of the converted view (UP).
void converted_view_lines(int i) {
    blank(3);
    // Characters 6 and 7 frame the seven-character name in columns 1 to 7.
    put_char(3, 0, 6);
    product_name_at(3, 1, i);
    put_char(3, 8, 7);
    // A temperature text that starts with '*' or '?' carries no reading. The view then shows the
    // fault and returns before the density and temperature fields are written.
    bool probe_ok = product_temp_text[i][0] != '*' && product_temp_text[i][0] != '?';
    if (!probe_ok) {
        lcd_put_text(2, "** VOLUME UNCONVERTED **");
        lcd_put_text(4, "FAULTY TEMPERATURE PROBE");
        return;
    }
    // The exact comparison works because dip_working_state_init stores precisely 1.0 as the factor
    // for "not converted".
    if (vcf[i] == 1.0) {
        lcd_put_text(2, "** VOLUME UNCONVERTED **");
    } else {
        lcd_put_text(2, "VOL. CONVERTED TO +15 C ");
        // Column 21 is the blank between "+15" and "C".
        put_char(2, 21, kDegree);
    }
    put_text(3, 10, "DENS:X.XXXkg/L");
    std::uint8_t p = product_name_comp[i] > 7 ? 0 : product_name_comp[i];
    // The density follows the name in the product entry, five characters from offset 7, and
    // replaces the X.XXX at columns 15 to 19.
    put_at(3, 15, reinterpret_cast<const char*>(product_name_preselected[p]) + 7, 5);
    lcd_put_text(4, "TEMP:+XX.X C            ");
    put_at(4, 5, product_temp_text[i], 5);
    put_char(4, 10, kDegree);
}

void flow_view_lines(void) {
    blank(2);
    blank(3);
    blank(4);
    static const struct {
        std::uint8_t line;
        int column;
    } kSlots[6] = {{2, 0}, {2, 13}, {3, 0}, {3, 13}, {4, 0}, {4, 13}};
    // There are six slots, so compartments beyond the sixth do not appear in this view.
    int count = fitted_count() > 6 ? 6 : fitted_count();
    for (int c = 0; c < count; ++c) {
        char text[12];
        text[0] = static_cast<char>('1' + c);
        text[1] = ':';
        // Two characters of number and colon, six of rate and three of unit make the 11 passed to
        // put_at. The text has no terminator, so the count must match.
        std::memcpy(text + 2, flow_rate_text[c], 6);
        std::memcpy(text + 8, "LPM", 3);
        put_at(kSlots[c].line, kSlots[c].column, text, 11);
    }
}

void threshold_message(int i) {
    // The added half makes a limit count as reached from half a litre below it: 7999.5 already
    // meets a limit of 8000.
    double v = volume_litres[i] + 0.5;
    bool volumes = volume_display_enbl == 'Y';
    bool sealed = i < 9 && sealing_flag[i] == 1;
    const char* message;
    // A closed foot valve takes priority over the delivery state, and the prompt to start appears
    // only when neither applies.
    const char* hint = fv_state == 3 ? "  open FV to read" : (deliv_idle[i] == 0 ? " delivery started" : "start del:OK+PRNT");
    if (v < level_L6[i]) {
        message = " BELOW MEAS.LIMIT";
        if (volumes) {
            // Thirteen characters from column 1 cover both the volume and its unit, so no figure
            // is shown outside the measuring range.
            put_text(1, 1, "       MIN-  ");
        } else {
            put_text(1, 2, sealed ? "SEALED" : "unseal");
        }
        volume_adj[i] = 0.0;
        // Below the lowest limit the state is 'e' when the wet leg is dry, 'l' when it is not, and
        // 'm' when wet legs are not read at all. The step from 'l' to 'e' or 'm' is what triggers
        // the compartment summary.
        empty_state[i] = wetlegs_read_enbl == 'Y' ? (wetleg_status[i] == 'D' ? 'e' : 'l') : 'm';
    } else {
        empty_state[i] = 'l';
        message = hint;
    }
    // From here on each test that holds replaces the message of the one before, so the last
    // matching limit wins and the order must stay. A volume above both safe_fill_level and
    // level_L3 shows "ABOVE MAXIMUM".
    if (v >= level_L5[i]) message = hint;
    if (v >= level_L4[i]) message = hint;
    if (v >= safe_fill_level[i]) message = "  ABOVE SAFE FILL";
    if (v >= level_L3[i]) message = "    ABOVE MAXIMUM";
    if (v >= level_L2[i]) {
        message = " ABOVE MEAS.LIMIT";
        if (volumes) {
            put_text(1, 1, "       MAX+  ");
        } else {
            put_text(1, 2, sealed ? "SEALED" : "unseal");
        }
    }
    // From column 7 the 17 characters run exactly to the end of the 24-character line.
    put_text(2, 7, message);
}

void dip_standby_compose(void) {
    char ch = compart_shown;
    int i = compart_index(ch);
    bool config = opermode == OPERMODE_CONFIG;
    blank(1);
    blank(2);
    blank(3);
    blank(4);
    // The MTR key is offered only while the shown compartment is idle and the setup menu is
    // closed.
    lcd_put_text(5, (!config && deliv_idle[i] == 1) ? "MTR  CMP  INC   OK  PRNT" : "     CMP  INC   OK  PRNT");

    // Five counted failures of either the level or the temperature sensor replace the whole
    // reading. Returning here also leaves empty_state as it was, so lost communication is not
    // taken for an empty compartment.
    if (radar_fail_count[i] >= 5 || temp_fail_count[i] >= 5) {
        put_text(1, 1, "      *****  ");
        lcd_put_text(2, "COMMUNICATION ERROR     ");
        return;
    }

    // Only the first nine compartments can be sealed, and the index test keeps sealing_flag from
    // being read beyond them.
    bool sealed = i < 9 && sealing_flag[i] == 1;
    if (volume_display_enbl == 'Y') {
        put_at(1, 6, converted_view ? volume15_text[i] : volume_text[i], 6);
        put_char(1, 13, units);
    } else if (sealed) {
        put_char(1, 4, LCD_GLYPH0);
    } else {
        put_char(1, 4, 1);
        put_char(1, 5, 2);
    }
    put_char(1, 0, ch);

    if (temp_conversion_enbl != 'N') {
        put_char(3, 15, 6);
        product_name_at(3, 16, i);
        put_char(3, 23, 7);
    }

    put_text(2, 0, level_moving[i] == 0 ? "READY    " : "wait...  ");
    if (sealed_parcel_enbl == 'Y') put_text(3, 0, sealed ? "*SEALED* " : ".unseal. ");
    if (preset_active) {
        // 'B', the remaining quantity as a sign and five digits, the unit.
        double remaining = preset_remaining(i);
        // Sign and size are split so that the number always takes five digits. The cap at 99999
        // keeps a sixth digit from being cut off by the copy below: -12.4 gives "B-00012".
        double size = remaining < 0.0 ? -remaining : remaining;
        if (size > 99999.0) size = 99999.0;
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05.0f", size);
        char field[9] = {'B', remaining < 0.0 ? '-' : '+', 0, 0, 0, 0, 0, ' ', units};
        std::memcpy(field + 2, digits, 5);
        put_at(4, 0, field, 9);
    }

    if (footvalves_read_enbl == 'Y') {
        put_text(4, 0, fv_state < 3 ? "FV:OPEN  " : (fv_state == 3 ? "FV:closed" : "FV:???   "));
        if (sealed_parcel_enbl == 'Y') put_text(4, 18, gm_state == 1 ? "GM:ON " : (gm_state == 2 ? "GM:???" : "GM:off"));
    }
    if (wetlegs_read_enbl == 'Y') {
        char leg = wetleg_status[i];
        put_text(4, 10, leg == 'D' ? "WL:DRY" : (leg == '?' ? "WL:???" : "WL:wet"));
    }

    threshold_message(i);
}

// The standby sub-views, the false-start warning and the return timer (after the body).
void dip_standby_finish(void) {
    int i = compart_index(compart_shown);
    if (converted_view) converted_view_lines(i);
    if (flow_view) flow_view_lines();
    // Drawn after the sub-views so that nothing hides it, and only during part of the flash_count
    // cycle, which makes it blink. The OK key clears false_start and with it the warning.
    if (false_start == 1 && flash_count < 37) {
        lcd_put_text(2, "        WARNING:        ");
        lcd_put_text(3, " CHECK FOR UNACCOUNTED  ");
        lcd_put_text(4, "   PRODUCT TRANSFER     ");
        lcd_put_text(5, "                OK      ");
    }
    show_all();
    // Evaluated on each standby pass. Disarming only stops the count; return_timer itself is
    // cleared elsewhere.
    if (opermode == OPERMODE_STANDBY && return_timer_limit != 0) {
        return_armed = 1;
    } else {
        return_armed = 0;
    }
}

void next_shown_compartment(void) {
    // A running preset delivery is stopped before the display moves to another compartment.
    if (dip_preset_running) stop_dip_delivery();
    ++shown_index;
    // The list wraps after six entries, at the number of enabled channels, or at the first zero
    // entry. With '1' and '3' enabled the key steps '1', '3', '1'.
    if (shown_index >= 6 || shown_index >= number_channels_enabled || channels_enabled[shown_index] == 0) shown_index = 0;
    compart_shown = channels_enabled[shown_index] != 0 ? static_cast<char>(channels_enabled[shown_index]) : '1';
    clear_lines(1, 5);
    lcd_line_buffer(1)[0] = compart_shown;
    lcd_show_line(1);
    show(3, "polling...please wait   ");
    int i = compart_index(compart_shown);
    // Clearing both counters gives the new compartment five fresh attempts before the
    // communication error appears.
    radar_fail_count[i] = 0;
    temp_fail_count[i] = 0;
}

void calibration_report_key(void) {
    show(2, "polling temp. sensor... ");
    show(3, "please wait             ");
    // compart_index counts from 0 and the sensor calls take numbers from 1.
    auto n = static_cast<std::uint8_t>(compart_index(compart_shown) + 1);
    read_sensor_serial(n);
    read_product_temp(n);
    std::uint8_t result = dip_calibration_report();
    if (result == 0) return;
    show(1, result == 1 ? "no paper      " : "comm err      ");
    wait_ticks(200);
}

void history_key(void) {
    // Event logging is opened only around each single record and is off while the history prints.
    // The 'F' record is written before the result is looked at, so a failed print is also closed
    // in the log.
    event_log_enbl = 1;
    event_record('H', ' ', 'S');
    event_log_enbl = 0;
    std::uint8_t result = dip_history_print();
    event_log_enbl = 1;
    event_record('H', ' ', 'F');
    event_log_enbl = 0;
    if (result != 0) {
        show(1, result == 1 ? "no paper      " : "comm err      ");
        wait_ticks(200);
    }
}

// The meter's delivery reset when nothing waits for a ticket.
void meter_delivery_reset(void) {
    registers_delivery_reset();
    fleet_ref_on = 0;
    if (remote_reset == 'Y') remote_reset_pulse();
    // A latched false start leaves the meter without this pause call.
    if (false_start != 1) meter_pause(0);
    if (pulseout_speed == '3' && !blowdown_active) {
        relay_signal[7] = 1;
        relay_update();
    }
    delivery_flags_clear();
    prod_return = 'N';
}

void warning_lines(void) {
    lcd_put_text(2, "        WARNING:        ");
    lcd_put_text(3, " CHECK FOR UNACCOUNTED  ");
    lcd_put_text(4, "   PRODUCT TRANSFER     ");
}

void standby_pass(void) {
    if (restart_request) restart_routine();
    // With corrupt calibration data nothing is polled or calculated, so no volume is shown from
    // it. The keys still work, because dip_loop_pass serves them before this call.
    if (data_err_dip_store != 0) {
        lcd_put_text(1, "TANKSCOPE     ");
        lcd_put_text(2, "CALIB. DATA IS CORRUPTED");
        lcd_put_text(3, "enter calibration       ");
        lcd_put_text(4, "and check parameters    ");
        lcd_put_text(5, "MTR           CAL+OK    ");
        show_all();
        return;
    }
    // Sampled once, so that the poll and the branch below agree even if another pulse edge arrives
    // in between.
    bool starting = meter_starting();
    sensor_poll_pass(compart_shown, starting ? 1 : 0);
    // While a meter delivery is starting, all the slower work is skipped and the next
    // dip_loop_pass can soon switch to meter mode.
    if (!starting) {
        // Volumes are converted before the links and the screen run, so that both use the figures
        // of this pass.
        volume_convert();
        dip_link_process(1);
        // Set by this call or by the link check at the end of the last pass.
        if (link_meter_request) {
            // Cleared before the call, so a request that dip_to_meter refuses is dropped and not
            // repeated on each pass.
            link_meter_request = 0;
            dip_to_meter();
            // dip_to_meter returns without a result, and the mode shows whether it switched. After
            // a refusal the standby pass carries on.
            if (MTR_Tankscope_mode != 'D') return;
        }
        if (R5_port == '1') dip_link_process(2);
        dip_standby_compose();
        dip_standby_finish();
        sealing_step();
        unseal_check();
        compartment_flow_rate();
        int i = compart_index(static_cast<char>(compart_num));
        // Fires only on the change from 'l' to 'e' or 'm'. The copy below then makes the states
        // equal, so the summary is sent once per emptying.
        if (empty_state_prev[i] == 'l' && (empty_state[i] == 'e' || empty_state[i] == 'm') && R5_port == '1') {
            r5_compartment_summary(static_cast<char>(compart_num));
        }
        std::memcpy(empty_state_prev, empty_state, sizeof empty_state_prev);
    }
    // The preset delivery stops when its own compartment has come down to the target.
    if (dip_preset_running && relay_signal[9] == 0 && volume_litres[dip_preset_compart] <= dip_preset_target) {
        stop_dip_delivery();
    }
}

// The live pages of the setup menu: what each open page reads on every pass.
enum class LiveWork { Reading, ReadingWithDamping, TempChannel1, TempChannel2, TempChannel0, ProductBlink, ShownReading, Wetlegs };

// Ties a menu page to the reading it needs and to the function that draws the result.
struct LivePage {
    int group, page;
    LiveWork work;
    void (*draw)(void);
};

const LivePage kLivePages[] = {
    {3, 3, LiveWork::Reading, dip_page_step},
    {3, 16, LiveWork::ReadingWithDamping, dip_page_step},
    {5, 4, LiveWork::Reading, dip_page_sensor_diagnostic},
    {7, 7, LiveWork::TempChannel1, dip_page_live_temperature},
    {7, 9, LiveWork::TempChannel2, dip_page_live_temperature},
    {7, 11, LiveWork::TempChannel0, dip_page_live_temperature},
    {10, 0, LiveWork::ProductBlink, dip_page_product_selection},
    {13, 0, LiveWork::ShownReading, dip_page_sensor_diagnostic},
    {14, 0, LiveWork::Wetlegs, dip_page_wetlegs},
    {8, 6, LiveWork::Wetlegs, dip_page_wetlegs},
};

// Gives null when the open page is not in the table, and live_pages then does nothing.
const LivePage* open_live_page(void) {
    for (const LivePage& p : kLivePages) {
        if (menu_group == p.group && menu_page == p.page) return &p;
    }
    return nullptr;
}

void next_compartment_of_temp_pages(void) {
    // Index plus 2 is the number of the following compartment. With four fitted, '3' leads to '4',
    // and '4' gives 5, which wraps to '1'.
    int next = compart_index(static_cast<char>(compart_num)) + 2;
    compart_num = static_cast<std::uint8_t>(next > fitted_count() ? '1' : '0' + next);
}

void live_pages(void) {
    const LivePage* p = open_live_page();
    if (p == nullptr) return;
    auto n = static_cast<std::uint8_t>(compart_index(static_cast<char>(compart_num)) + 1);
    switch (p->work) {
        case LiveWork::Reading: read_compartment(static_cast<char>(compart_num), 1); break;
        case LiveWork::ReadingWithDamping:
            read_compartment(static_cast<char>(compart_num), 1);
            // damping_update takes the index from 0, whereas n is the number from 1.
            damping_update(static_cast<std::uint8_t>(n - 1));
            cal_rig_valve_request();
            break;
        case LiveWork::TempChannel1: temp_sensor_request(n, 1); break;
        case LiveWork::TempChannel2: temp_sensor_request(n, 2); break;
        case LiveWork::TempChannel0: temp_sensor_request(n, 0); break;
        case LiveWork::ProductBlink:
            // product_blink runs from 0 to 99, so the page is drawn at 0, 25, 50 and 75; at other
            // counts the function returns before the draw.
            if (product_blink % 25 != 0) return;
            break;
        case LiveWork::ShownReading:
            // This page follows the compartment of the standby screen, so compart_num is moved to
            // it before reading.
            compart_num = static_cast<std::uint8_t>(compart_shown);
            read_compartment(compart_shown, 1);
            break;
        case LiveWork::Wetlegs: break;
    }
    p->draw();
    // The step to the next compartment comes after the draw, so the page is drawn while
    // compart_num still names the compartment just requested.
    if (p->work == LiveWork::TempChannel1 || p->work == LiveWork::TempChannel2 || p->work == LiveWork::TempChannel0) {
        next_compartment_of_temp_pages();
    }
}

// The second link processor does not run on the two sensor diagnostic pages.
bool second_link_allowed(void) {
    if (opermode != OPERMODE_CONFIG) return true;
    return !((menu_group == 5 && menu_page == 4) || (menu_group == 13 && menu_page == 0));
}

void config_pass(void) {
    // The return timer is held at zero in the setup menu, so leaving the menu starts a full
    // waiting period.
    return_timer = 0;
    return_armed = 0;
    return_due = 0;
    // While a link session runs, its screen replaces the live pages and no page reading is made.
    if (link_active) {
        if (r5_link) {
            char line[LCD_LINE_CHARS + 1] = "ZRK<-->R5   TIMEOUT:    ";
            char percent[8];
            // 6000 counts are 100 %, so 3000 shows " 50". The modulo limits the number to the
            // three columns reserved for it.
            std::snprintf(percent, sizeof percent, "%3d", static_cast<int>(link_timer * 100 / 6000 % 1000));
            std::memcpy(line + 20, percent, 3);
            line[23] = '%';
            show(3, line);
        } else {
            lcd_clear_line(1);
            show(2, "      CALIBRATION       ");
            show(3, "      ZRK <--> PC       ");
            lcd_clear_line(4);
            lcd_clear_line(5);
        }
        return;
    }
    live_pages();
}

}  // namespace

// ---- clock digits of the records ----

void dip_time_digits(char out[6]) {
    // Six digits, hours, minutes and seconds, without a terminator; the caller must allow for
    // that.
    bcd_pair(RTC_HOURS, out);
    bcd_pair(RTC_MINUTES, out + 2);
    bcd_pair(RTC_SECONDS, out + 4);
}

void dip_date_digits(char out[6]) {
    char text[9];
    ticket_date_dashes(text);
    // Positions of the digits in the dashed text, leaving out the dashes at 2 and 5: "12-34-56"
    // gives "123456".
    const int at[6] = {0, 1, 3, 4, 6, 7};
    for (int k = 0; k < 6; ++k) out[k] = text[at[k]];
}

void footvalve_decode(std::uint8_t result) {
    // Results 0 and 1 mean a closed valve, 2 and 3 an open one; within each pair the even value
    // sets gm_state to 1. Any other result makes both unknown.
    switch (result) {
        case 0: fv_state = 3; gm_state = 1; break;
        case 1: fv_state = 3; gm_state = 0; break;
        case 2: fv_state = 2; gm_state = 1; break;
        case 3: fv_state = 2; gm_state = 0; break;
        default: fv_state = 4; gm_state = 2; break;
    }
}

// ---- start-up and entry ----

void dip_working_state_init(void) {
    for (int c = 0; c < 6; ++c) {
        level_avg[c] = 0.0;
        level_mm[c] = 0.0;
        radar_temp_avg[c] = -99.9;
        wetleg_status[c] = '?';
        level_ring_index[c] = 0;
        product_temp_restart[c] = 1;
        // Flags from an earlier session are kept only while the sealed-parcel function is enabled.
        if (sealed_parcel_enbl != 'Y') sealing_flag[c] = 0;
    }
    for (std::uint8_t& idle : deliv_idle) idle = 1;
    std::memset(delivery_logged, 0, sizeof delivery_logged);
    gm_state = wetlegs_read_enbl == 'Y' ? 3 : 0;
    fv_state = 2;
    key_enbl = 1;
    compart_num = '1';
    compart_shown = '1';
    opermode = OPERMODE_STANDBY;
    std::memset(flow_rate_dip, 0, sizeof flow_rate_dip);
    std::memset(flow_prev_volume, 0, sizeof flow_prev_volume);
    // Nine bytes: eight asterisks and the terminator.
    for (auto& text : flow_rate_text) std::memcpy(text, "********", 9);
    for (double& f : vcf) f = 1.0;
    dip_overshoot = static_cast<std::uint16_t>(digits_to_int(over_sht_dip, 3));
    // Caps the stored count at 40.
    if (total_number_transactions > 40) total_number_transactions = 40;
    dip_preset_running = 0;
    converted_view = 0;
    flow_view = 0;
    return_timer = 0;
    return_armed = 0;
    return_due = 0;
    quick_menu = 0;
    link_active = 0;
    seal_step_ticks = 0;
}

void dip_startup_init(void) {
    // A key accepted by the SETUP menu is still held or latched here: the keys stay as the
    // meter's validation left them, so that one press is never accepted twice.
    std::uint8_t keys = key_enbl;
    // The settings are validated first, because the working state below is derived from them, for
    // instance the sealing flags and the overshoot.
    dip_nv_validate();
    dip_working_state_init();
    // dip_working_state_init sets key_enbl to 1, so the saved value has to be written back after
    // it.
    key_enbl = keys;
}

void dip_enter(int display_test) {
    if (opermode != OPERMODE_STANDBY || MTR_Tankscope_mode != 'E') return;
    // Nine digits reach down to the tenths, so a remainder smaller than a tenth does not block the
    // entry.
    if (std::memcmp(qinram_nv, "000000000", 9) != 0) return;  // a meter quantity waits for its ticket

    MTR_Tankscope_mode = 'D';
    lcd_load_controller2_glyphs();
    lcd_cursor_off();
    show(1, "TANKSCOPE     ");
    clear_lines(2, 5);

    // Zero runs the display test; any other value skips it.
    if (display_test == 0) {
        beep();
        wait_ticks(50);
        // Fifteen delays in three groups of five: all segments filled, then blank, then zeros.
        for (int step = 0; step < 15; ++step) {
            if (step == 0) {
                for (std::uint8_t l = 1; l <= 5; ++l) lcd_fill_line(l);
            } else if (step == 5) {
                lcd_blank_all();
                show_all();
            } else if (step == 10) {
                all_lines_zero();
                show_all();
            }
            Delay_Loop(0xFFFF);
        }
        show(1, "TANKSCOPE     ");
        show(2, "please wait...          ");
        clear_lines(3, 5);
    }

    dip_nv_validate();
    dip_working_state_init();

    sensor_bus_init();
    com_ports_setup();
    clear_lines(3, 5);
    damping_setup();
    dip_link_buffers_clear();

    if (total_number_transactions > 40) total_number_transactions = 40;
    number_transactions = 1;
    temp_phase = 1;

    if (wetlegs_read_enbl == 'Y') {
        // The foot valves are queried only when the wet legs are read as well; otherwise fv_state
        // keeps its initial value.
        for (int c = 0; c < fitted_count(); ++c) wetleg_request(static_cast<std::uint8_t>(c + 1));
        if (footvalves_read_enbl == 'Y') footvalve_decode(footvalve_request());
    }

    startup_readings();

    compart_num = '1';
    // This 'm' record with 'F' is the counterpart of the one with 'S' that dip_to_meter writes on
    // the way back.
    event_log_enbl = 1;
    event_record('m', ' ', 'F');
    event_log_enbl = 0;

    if (sealed_parcel_enbl == 'Y') {
        for (int c = 0; c < fitted_count(); ++c) {
            // Marks each level as moving, so the screen shows "wait..." until the flag is cleared.
            level_moving[c] = 1;
            if (c < 9) sealed_mess_enbl[c] = 1;
        }
    }

    // Both compartment variables begin at the first enabled channel, or at '1' when the list is
    // empty.
    char first = channels_enabled[0] != 0 ? static_cast<char>(channels_enabled[0]) : '1';
    compart_num = static_cast<std::uint8_t>(first);
    compart_shown = first;
    r5_link = 0;
    link_timer = 0;
    poll_index = 0;
    shown_index = 0;
    // Edges counted before or during the entry are discarded; seven left over could make
    // meter_starting send the first pass straight back to meter mode.
    fwd_edge_count = 0;
    // Key presses stored during the long start-up are dropped, so they do not act on the new
    // screen.
    keypad_StoredPressL = 0;
    keypad_StoredPressH = 0;
}

// ---- the loop pass ----

void dip_loop_pass(void) {
    // A starting meter delivery comes before keys, polling and links. dip_to_meter still refuses
    // while the setup menu is open or the compartment is delivering.
    if (meter_starting() && opermode != OPERMODE_DELIVERY) dip_to_meter();
    if (MTR_Tankscope_mode == 'D' && return_due) {
        // The request is consumed before the call. If dip_to_meter refuses, the timer is armed
        // again by the standby screen and counts from zero.
        return_due = 0;
        return_armed = 0;
        return_timer = 0;
        dip_to_meter();
    }
    if (MTR_Tankscope_mode != 'D') return;

    if (opermode == OPERMODE_CONFIG) {
        std::uint8_t code = key_read();
        // A deferred key goes first and is handled whatever key_enbl says; the code just read is
        // dropped on that pass.
        if (dip_deferred_key != 0) {
            code = dip_deferred_key;
            dip_deferred_key = 0;
            dip_menu_keys(code);
        } else if (key_enbl == 1 && code != KEY_NONE) {
            dip_menu_keys(code);
        }
    } else {
        dip_standby_keys();
    }
    // A key may have switched to meter mode, and the rest of the pass must not then poll or draw
    // for TANKSCOPE. The same test follows standby_pass.
    if (MTR_Tankscope_mode != 'D') return;
    tick_service();

    if (opermode == OPERMODE_STANDBY) {
        dip_menu_closed();
        standby_pass();
        if (MTR_Tankscope_mode != 'D') return;
    } else {
        config_pass();
    }
    dip_link_process(1);
    if (second_link_allowed()) dip_link_process(2);
}

void dip_standby_screen(void) {
    dip_standby_compose();
    dip_standby_finish();
}

void dip_standby_keys(void) {
    // The keypad is read even while keys are locked; only the reaction to the code is held back.
    std::uint8_t code = key_read();
    if (key_enbl != 1) return;
    switch (code) {
        case KEY_RIGHT: key_accept(); next_shown_compartment(); break;
        case KEY_UP:
            key_accept();
            if (temp_conversion_enbl == 'Y') {
                converted_view = 1;
                // Pressing the key again restarts the time, so the view stays on longer.
                converted_view_ticks = 0;
            }
            break;
        case KEY_OK:
            key_accept();
            // The first OK only acknowledges the warning; the flow view needs another press.
            if (false_start == 1) {
                false_start = 0;
            } else if (sealed_parcel_enbl == 'Y') {
                flow_view = 1;
                flow_view_ticks = 0;
            }
            break;
        case KEY_RESET: key_accept(); end_of_delivery(); break;
        case KEY_RESET_OK:
            key_accept();
            // The delivery starts on the compartment the driver sees, not on the one polled last.
            compart_num = static_cast<std::uint8_t>(compart_shown);
            start_of_delivery();
            break;
        case KEY_RESET_UP:
            key_accept();
            if (sealed_parcel_enbl == 'Y') history_key();
            break;
        case KEY_RESET_RIGHT: key_accept(); calibration_report_key(); break;
        case KEY_OK_UP:
            key_accept();
            if (quick_menu == 0) dip_quick_menu_open();
            break;
        case KEY_CAL_OK: key_accept(); dip_setup_menu_open(); break;
        case KEY_HOME_OK:
            key_accept();
            if (deliv_idle[compart_index(static_cast<char>(compart_num))] == 1 && quick_menu == 0) dip_to_meter();
            break;
        default: break;
    }
}

// ---- back to meter mode ----

void dip_to_meter(void) {
    // Refused outside TANKSCOPE mode, in the setup menu and while the current compartment is
    // delivering. Callers get no result, so those with work left test MTR_Tankscope_mode
    // afterwards.
    if (MTR_Tankscope_mode != 'D' || opermode == OPERMODE_CONFIG) return;
    if (deliv_idle[compart_index(static_cast<char>(compart_num))] != 1) return;

    beep();
    lcd_cursor_off();
    event_log_enbl = 1;
    event_record('m', ' ', 'S');
    event_log_enbl = 0;

    // Each fitted compartment is unsealed and its sealing sequence set back to 0 before the meter
    // takes over.
    if (sealed_parcel_enbl == 'Y') {
        for (int c = 0; c < fitted_count(); ++c) {
            event_log_enbl = 1;
            unseal_compartment(static_cast<char>('1' + c), 'M');
            event_log_enbl = 0;
            seal_state[c] = 0;
            if (c < 9) sealed_mess_enbl[c] = 1;
        }
    }

    reg8_write(__IPSBAR, REG_PORT1_SET, 0x04);
    relay_signal[4] = 1;
    relay1_lamp = 0;
    relay_update();
    relay_signal[5] = 1;
    relay2_lamp = 0;
    relay_update();
    lcd_load_controller2_glyphs();
    for (std::uint8_t l = 1; l <= 5; ++l) lcd_fill_line(l);
    delays(4);
    lcd_blank_all();
    show_all();
    delays(4);
    all_lines_zero();
    show_all();
    delays(4);

    lcd_put_text(1, "MTR           ");
    // After a false start the warning stays on the display while the meter's data is validated,
    // and the lines are cleared afterwards.
    if (false_start == 1) {
        warning_lines();
        lcd_put_text(5, "                        ");
        show_all();
    } else {
        lcd_show_line(1);
        show(2, "please wait...          ");
        clear_lines(3, 5);
    }

    reg32_write(__IPSBAR, REG_CONTROL, 0x03000000);
    mtr_nv_validate();
    if (false_start == 1) clear_lines(1, 5);

    // Only an empty register is reset. A quantity still waiting for its ticket survives the change
    // of mode.
    if (std::memcmp(qinram_nv, "000000000", 9) == 0) meter_delivery_reset();
    opermode = OPERMODE_STANDBY;
}

// ---- timers ----

void dip_pit0_timers(void) {
    product_blink = static_cast<std::uint16_t>(product_blink >= 99 ? 0 : product_blink + 1);
    if (opermode != OPERMODE_CONFIG) {
        for (int c = 0; c < 6; ++c) {
            // Only compartments in seal state 4 are timed. The count stops at 90001, so it cannot
            // wrap round to a small value.
            if (seal_state[c] == 4 && seal_timer[c] <= 90000) ++seal_timer[c];
        }
    } else if (r5_link == 1) {
        // Stops at 6000, the full 100 % of the display in config_pass.
        if (link_timer < 6000) ++link_timer;
    } else {
        link_timer = 0;
    }
    if (quick_menu == 1) {
        ++menu_idle_ticks;
        // From tick 1990 until the menu closes at 2000, the command goes to both display
        // controllers on each call.
        if (menu_idle_ticks >= 1990) {
            reg8_write(__LCDBAR, LCD_CMD, 0x0C);
            reg8_write(__LCD2BAR, LCD_CMD, 0x0C);
        }
        if (menu_idle_ticks >= 2000) {
            quick_menu = 0;
            menu_idle_ticks = 0;
            menu_group = 0;
            menu_page = 0;
            opermode = OPERMODE_STANDBY;
        }
    }
    if (return_armed) {
        ++return_timer;
        // The count is compared after the increment, so a limit of 1 is met on the first call.
        // Disarming in the same step raises return_due only once.
        if (return_timer >= return_timer_limit) {
            return_armed = 0;
            return_due = 1;
        }
    }
}

void dip_tick_timeouts(void) {
    sensor_bus_timeouts();
    // Stops at 25, so a long wait cannot overflow the counter and make the step look recent.
    if (seal_step_ticks < 25) ++seal_step_ticks;
}

void dip_view_timers_tick(void) {
    // The counter advances only while its view is on, because the second operand is not evaluated
    // otherwise.
    if (converted_view && ++converted_view_ticks >= kViewTicks) converted_view = 0;
    if (flow_view && ++flow_view_ticks >= kViewTicks) flow_view = 0;
}
