// Regional factory setups of the meter, the start-up SETUP menu, the built-in dipping
// product list and the clearing of the dipping calibration store.
#include <cstring>

#include "communication.h"
#include "delivery.h"
#include "board.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "rtos.h"
#include "tankscope.h"

// Supplies factory data and the power-up menu that applies it. The menu keeps the current choice
// as a character '1' to '6', steps it with UP and hands it to carry_out on CAL. A region's choice
// goes to regional_setup, which copies one table common to all regions and then one column of a
// second table into the meter parameters. The reset choice goes to tankscope_store_clear, which
// zeroes the listed areas. The meter validation runs the menu before its checks, so the values
// written here pass through those checks in the same start-up.
const char dip_builtin_products[DIP_BUILTIN_PRODUCTS][14] = {
    "CHECK P0.000Y", "DERV   0.840N", "GAS OIL0.848N", "KERO   0.798N", "LRP    0.745N",
    "P91 UL 0.740N", "P95 UL 0.740N", "P98 UL 0.740N", "PM KERO0.820N", "ULSD   0.828N",
};

// Every dipping non-volatile variable, in the order of the memory image.
const NvArea tankscope_store[TANKSCOPE_STORE_AREAS] = {
    {&meas_true_level, sizeof meas_true_level},
    {&probe_offsetMM, sizeof probe_offsetMM},
    {&probe_offsetLitres, sizeof probe_offsetLitres},
    {&safe_fill_level, sizeof safe_fill_level},
    {&meas_true_level_ptr, sizeof meas_true_level_ptr},
    {&temp_drift_error_ptr, sizeof temp_drift_error_ptr},
    {&data_err_dip, sizeof data_err_dip},
    {&cNumber_compart, sizeof cNumber_compart},
    {&day_week, sizeof day_week},
    {&co_name_dip, sizeof co_name_dip},
    {&truck_ID, sizeof truck_ID},
    {&compart_num, sizeof compart_num},
    {&probe_length, sizeof probe_length},
    {&volume_adj, sizeof volume_adj},
    {&level_L2, sizeof level_L2},
    {&level_L3, sizeof level_L3},
    {&level_L4, sizeof level_L4},
    {&level_L5, sizeof level_L5},
    {&level_L6, sizeof level_L6},
    {&datum_offset, sizeof datum_offset},
    {&sealed_min, sizeof sealed_min},
    {&sealed_max, sizeof sealed_max},
    {&deliv_num_dip, sizeof deliv_num_dip},
    {&deliv_num_old_unused_dip, sizeof deliv_num_old_unused_dip},
    {&time_start_deliv, sizeof time_start_deliv},
    {&time_end_deliv, sizeof time_end_deliv},
    {&sealed_delivery_volume, sizeof sealed_delivery_volume},
    {&subtotal_deliv, sizeof subtotal_deliv},
    {&sealed_mess_enbl, sizeof sealed_mess_enbl},
    {&volume_adj_enbl, sizeof volume_adj_enbl},
    {&num_of_copies, sizeof num_of_copies},
    {&diel_const, sizeof diel_const},
    {&flange_length, sizeof flange_length},
    {&temp_drift_error_ext, sizeof temp_drift_error_ext},
    {&volume_display_enbl, sizeof volume_display_enbl},
    {&temp_conversion_enbl, sizeof temp_conversion_enbl},
    {&wetlegs_read_enbl, sizeof wetlegs_read_enbl},
    {&footvalves_read_enbl, sizeof footvalves_read_enbl},
    {&R5_port, sizeof R5_port},
    {&flowrate_min, sizeof flowrate_min},
    {&sealed_parcel_enbl, sizeof sealed_parcel_enbl},
    {&wetleg_type, sizeof wetleg_type},
    {&sealing_margin, sizeof sealing_margin},
    {&product_name, sizeof product_name},
    {&product_name_preselected, sizeof product_name_preselected},
    {&product_name_comp, sizeof product_name_comp},
    {&temp_probe_offset, sizeof temp_probe_offset},
    {&start_delivery_volume, sizeof start_delivery_volume},
    {&start_delivery_vol_conv, sizeof start_delivery_vol_conv},
    {&event_number, sizeof event_number},
    {&wrap_around, sizeof wrap_around},
    {&number_transactions, sizeof number_transactions},
    {&total_number_transactions, sizeof total_number_transactions},
    {&event_table, sizeof event_table},
    {&sealing_flag, sizeof sealing_flag},
    {&seal_history, sizeof seal_history},
    {&seal_history_ptr, sizeof seal_history_ptr},
    {&sealed_delivery_volume_ascii, sizeof sealed_delivery_volume_ascii},
    {&delivery_start_buffer, sizeof delivery_start_buffer},
    {&delivery_end_buffer, sizeof delivery_end_buffer},
    {&last_printed_time_date, sizeof last_printed_time_date},
    {&last_sent_time_date, sizeof last_sent_time_date},
    {&transactions_history, sizeof transactions_history},
    {&trans_number, sizeof trans_number},
    {&trans_wrap_around, sizeof trans_wrap_around},
    {&transactions_history_temp, sizeof transactions_history_temp},
    {&system_startup_mode, sizeof system_startup_mode},
    {&data_err_dip_store, sizeof data_err_dip_store},
    {&log_sLogsToWrite, sizeof log_sLogsToWrite},
    {&log_u8ActiveRecord, sizeof log_u8ActiveRecord},
    {&log_NextWriteAddress, sizeof log_NextWriteAddress},
    {&log_OldestAddress, sizeof log_OldestAddress},
    {&log_LastLoggedReading, sizeof log_LastLoggedReading},
    {&log_LastStableReading, sizeof log_LastStableReading},
    {&over_sht_dip, sizeof over_sht_dip},
    {&log_LastLoggedMTRReading, sizeof log_LastLoggedMTRReading},
};

namespace {

// ---- regional setups ----

// A text stored into a parameter; the terminating 0 goes with it when the field has room.
struct SetupValue {
    // Raw address of the parameter; store_text writes it as characters.
    void* field;
    // Storage size of the field, which decides whether a terminator is written.
    std::uint8_t size;
    // Must not be longer than size, because store_text copies the whole text without comparing the
    // two first.
    const char* text;
};

template <typename T>
constexpr SetupValue set(T& field, const char* text) {
    // The size is taken from the parameter itself and kept in a byte, so a field listed here must
    // be smaller than 256 bytes.
    return {&field, static_cast<std::uint8_t>(sizeof field), text};
}

// Zero texts here are digits, not 0 bytes, because the meter checks accept only '0' to '9' in
// digit fields. A value added to this table should satisfy its row in the meter check table, or
// the validation that follows the menu replaces it and records a fault code.
const SetupValue kCommonValues[] = {
    set(qinram_nv, "00000000000000"),
    set(qinram_base_nv, "00000000000000"),
    set(qtotal_nv, "000000000"),
    set(preset, "000000000"),
    set(batchram_nv, "000000000"),
    set(batch_sign_nv, " "),
    set(uncomp_vol, "N"),
    set(mode_aust_av, "0"),
    set(sg, "0000"),
    set(pwr_int, "000"),
    set(dir_rot, "A"),
    set(pulser_type1, "T"),
    set(front_sg_lpg, "N"),
    set(front_clk, "N"),
    set(front_bat, "N"),
    set(meter_num, "0000"),
    set(resolution, "1"),
    set(prod_ret_enbl, "N"),
    set(prod_return, "N"),
    set(permanent_solenoid_flag, "N"),
    set(remote_solenoid_flag, "N"),
    set(false_start_num, "00"),
    set(false_start_enable, "Y"),
    set(ramp_up, "000"),
    set(ramp_dwn, "000"),
    set(nopulse_tim, "000"),
    set(over_sht, "000"),
    set(flow_rate_start, "00000"),
    set(flow_rate_stop, "00000"),
    set(blow_tim, "00"),
    set(printout_delay, "00"),
    set(neg_ack_flag_com1, "N"),
    set(neg_ack_flag_com2, "N"),
    set(index_com1, "Y"),
    set(index_com2, "N"),
    set(multi_copy_com1, "1"),
    set(multi_copy_com2, "1"),
    set(special_docket_com1, "N"),
    set(special_docket_com2, "N"),
    set(data_block_com1, "B"),
    set(data_block_com2, "B"),
    set(lines_num_com1, "00"),
    set(lines_num_com2, "00"),
    set(emulation_com1, "N"),
    set(emulation_com2, "N"),
    set(baud2, "1"),
    set(duplicate_flag, "N"),
    set(deliv_num_dip, "000000"),
    set(dip_timeout, "000"),
};

// The values that differ, one column per region in the order of the menu's choices.
struct RegionalValue {
    void* field;
    std::uint8_t size;
    // Indexed by the region character minus '1', so the column order has to match SETUP_AUST to
    // SETUP_USA.
    const char* text[4];  // AUSTRALIA, CANADA, UK, USA
};

template <typename T>
constexpr RegionalValue differ(T& field, const char* aust, const char* canada, const char* uk, const char* usa) {
    // The four texts may differ in content but each must fit the same field, since one size serves
    // all of them.
    return {&field, static_cast<std::uint8_t>(sizeof field), {aust, canada, uk, usa}};
}

// These fields are absent from the common table, so each row alone decides its parameter. For USA
// the pair lpg_flag "Y" and sg_lpg "510" belongs together: 510 lies inside the range the meter
// check accepts, whereas the "000" of the other columns is the off value.
const RegionalValue kRegionalValues[] = {
    differ(k0factor, "015.0000", "140.0000", "015.0000", "140.0000"),
    differ(lpg_flag, "N", "N", "N", "Y"),
    differ(sg_lpg, "000", "000", "000", "510"),
    differ(co_name, "VORLAN  ", "CANADA  ", "UK      ", "USA     "),
    differ(pulseout_speed, "1", "1", "3", "1"),
    differ(reset_timout, "000", "000", "000", "300"),
    differ(remote_reset, "Y", "N", "N", "N"),
    differ(units, "L", "L", "L", "G"),
    differ(date_format, "1", "2", "1", "2"),
    differ(flow_rate_max, "00000", "10000", "10000", "10000"),
    differ(printer1_type, "2", "6", "2", "6"),
    differ(baud1, "4", "1", "1", "1"),
    differ(com1_ack, "N", "N", "Y", "N"),
    differ(printer2_type, "9", "5", "9", "5"),
    differ(com2_ack, "N", "Y", "N", "Y"),
    differ(canada_mode, "N", "Y", "N", "N"),
};

// A record is 22 characters without separators: one letter, an eight-character factor "015.0000",
// a five-character density "0.000" and an eight-character name, blank here. A new record must keep
// these widths, as the fields are told apart by position alone.
constexpr char kEmptyProduct[] = "S015.00000.000        ";
// Padded with empty records to twelve, because regional_setup reads all twelve entries for the UK.
const char* const kUkProducts[12] = {
    "S015.00000.840DERV    ", "S015.00000.828ULSD    ", "S015.00000.848GAS OIL ", "S015.00000.798KERO    ",
    "S015.00000.820PRM KERO", "S015.00000.740P91 UL  ", "S015.00000.740P95 UL  ", "S015.00000.740P98 UL  ",
    "S015.00000.745LRP     ", kEmptyProduct,           kEmptyProduct,           kEmptyProduct,
};

// Copies the characters first and adds the 0 only if a byte is left. "000" in the four-byte
// pwr_int gets its 0 at index 3, while a text of one character in a one-byte option such as
// resolution writes no terminator, which would otherwise land in the neighbouring variable.
void store_text(void* field, std::uint8_t size, const char* text) {
    std::size_t n = std::strlen(text);
    auto* p = static_cast<char*>(field);
    std::memcpy(p, text, n);
    if (n < size) p[n] = 0;
}

// ---- start-up SETUP menu ----

struct MenuChoice {
    const char* name;   // 7 characters after "SETUP? "
    const char* line2;
    const char* line4;
};

// Indexed by the choice minus '1', so the rows must stay in the order of the SETUP_ constants. The
// entries for NO and *RESET* are the fifth and sixth.
const MenuChoice kMenuChoices[6] = {
    {"AUST   ", "DEFAULT SETUP FOR MTR   ", "PRESS [CAL] TO CONFIRM  "},
    {"CANADA ", "DEFAULT SETUP FOR MTR   ", "PRESS [CAL] TO CONFIRM  "},
    {"UK     ", "DEFAULT SETUP FOR MTR   ", "PRESS [CAL] TO CONFIRM  "},
    {"USA    ", "DEFAULT SETUP FOR MTR   ", "PRESS [CAL] TO CONFIRM  "},
    {"NO     ", "EXIT WITHOUT CHANGE     ", "                        "},
    {"*RESET*", "CLEAR TANKSCOPE CAL.DATA", "PRESS [CAL] TO CONFIRM  "},
};

// Full 14-character titles for announce, in the same region order as the menu rows.
const char* const kRegionTitles[4] = {"AUSTRALIA     ", "CANADA        ", "UK            ", "USA           "};

// Blank texts have the exact width of their line, as lcd_put_text requires.
constexpr char kBlank14[] = "              ";
constexpr char kBlank24[] = "                        ";
constexpr std::uint8_t kChoiceColumn = 7;

// Fills the line buffer before sending it, since lcd_show_line takes only the line number.
void show(std::uint8_t line, const char* text) {
    lcd_put_text(line, text);
    lcd_show_line(line);
}

// Line 5 with the large up arrow (user glyphs 1 and 2) under the UP key.
void show_soft_keys(const char* text) {
    // A local copy is needed because the caller's text is a constant and two of its characters are
    // replaced.
    char line[LCD_LINE_CHARS + 1];
    std::memcpy(line, text, LCD_LINE_CHARS);
    line[LCD_LINE_CHARS] = 0;
    // Codes 1 and 2 overwrite positions 11 and 12, so a text passed in should be blank there.
    // Neither code is 0, so the line still reads as one string of 24 characters.
    line[11] = 1;
    line[12] = 2;
    show(5, line);
}

void long_delay(int times) {
    for (int i = 0; i < times; ++i) Delay_Loop(65535);
}

// The choice's title alone on the display for one second.
void announce(const char* title) {
    lcd_cursor_off();
    // The pause is started before the lines are drawn. The loop below then waits for pause_flag to
    // be cleared elsewhere, and keeps the tick services running meanwhile.
    pause_start(0);
    show(1, title);
    for (std::uint8_t n = 2; n <= 5; ++n) show(n, kBlank24);
    while (pause_flag) {
        meter_tick_services();
        vPortSpin();
    }
}

void show_choice(char choice) {
    // The choice must be '1' to '6', as it indexes the table directly; '3' gives index 2, the UK
    // row.
    const MenuChoice& c = kMenuChoices[choice - SETUP_AUST];
    std::memcpy(vram1 + kChoiceColumn, c.name, 7);
    lcd_show_line(1);
    show(2, c.line2);
    show(4, c.line4);
    show_soft_keys("EXIT EXIT      EXIT EXIT");
    // The cursor was switched off before the redraw and returns to the choice only once the lines
    // are complete.
    lcd_cursor_move(1, kChoiceColumn);
    lcd_cursor_on();
}

void carry_out(char choice) {
    if (choice >= SETUP_AUST && choice <= SETUP_USA) {
        announce(kRegionTitles[choice - SETUP_AUST]);
        regional_setup(choice);
        show(1, kBlank14);
        show(2, "DONE                    ");
        show(3, "please wait...          ");
        // Holds the message on the display before the validation goes on to use the screen.
        long_delay(3);
    } else if (choice == SETUP_RESET) {
        announce("*RESET*       ");
        tankscope_store_clear();
        show(1, kBlank14);
        show(2, "DONE                    ");
        show(3, "TANKSCOPE CALIBRATION   ");
        show(4, "DATA HAS BEEN CLEARED   ");
        show(5, "please wait...          ");
        long_delay(12);
    } else {
        announce("NO            ");
    }
}

}  // namespace

void regional_setup(char region) {
    // Any other character leaves all parameters untouched and keeps column within 0 to 3.
    if (region < SETUP_AUST || region > SETUP_USA) return;
    const int column = region - SETUP_AUST;
    for (const SetupValue& v : kCommonValues) store_text(v.field, v.size, v.text);
    for (const RegionalValue& v : kRegionalValues) store_text(v.field, v.size, v.text[column]);
    // Has to follow the common table, which has just set qtotal_nv to zeros; copied earlier, it
    // would carry the previous total over.
    std::memcpy(qtotal_nv_old, qtotal_nv, sizeof qtotal_nv_old);
    k_factor_range = 0;
    // Copies as many bytes as each entry holds, so an entry may not exceed the nine bytes of the
    // literal with its terminator.
    for (auto& k : kAHfactor) std::memcpy(k, "015.0000", sizeof k);
    for (auto& f : flow_rate_ah) std::memcpy(f, "00000", sizeof f);
    for (int r = 0; r < 12; ++r) {
        // Only the UK has a filled product list; the other regions get twelve empty records.
        const char* record = region == SETUP_UK ? kUkProducts[r] : kEmptyProduct;
        std::memcpy(K01K12_table[r], record, sizeof K01K12_table[r]);
    }
    // Drops the code of an earlier fault, so that the alarm after the menu reports only what the
    // following checks find.
    data_err = 0;
}

void tankscope_store_clear(void) {
    // Works on raw bytes whatever the variable's type. Zero is not valid for many of these fields,
    // for example the compartment count or the fill levels, so the next TANKSCOPE check gives them
    // their defaults and flags a fault.
    for (const NvArea& a : tankscope_store) std::memset(a.data, 0, a.size);
    // The delivery number lives in this store but the meter validates it: it gets its zero
    // text, not zero bytes, so that clearing the calibration raises no meter alarm.
    std::memcpy(deliv_num_dip, "000000", 6);
}

void startup_setup_menu(void) {
    if (key_read() != KEY_RESET) return;
    // The key still held from power-up must not count as a choice. Keys are acted on only while
    // key_enbl is 1, and the release is awaited before the loop starts.
    key_enbl = 0;
    // Applies only while the menu is open; mtr_nv_validate sets the standby mode again on return.
    opermode = OPERMODE_CONFIG;
    lcd_cursor_off();
    show(1, "SETUP? NO     ");
    for (std::uint8_t n = 2; n <= 4; ++n) show(n, kBlank24);
    show_soft_keys("EXIT EXIT       OK  EXIT");
    // The current choice lives in line 3's first character, which this menu never shows.
    vram3[0] = SETUP_RESET;
    lcd_cursor_move(1, kChoiceColumn);
    lcd_cursor_on();
    while (key_read() != KEY_NONE) vPortSpin();

    // The stored choice starts at '6' so that the first UP wraps to AUST. Without this flag, CAL
    // on the first screen, which reads NO, would clear the dipping store.
    bool moved = false;  // CAL on the first screen means NO
    for (;;) {
        std::uint8_t key = key_read();
        if (key_enbl == 1) {
            if (key == KEY_UP) {
                key_accept();
                lcd_cursor_off();
                char choice = vram3[0];
                // Steps '1' to '6' and back to '1'; a character outside that range also restarts
                // at '1'.
                choice = (choice >= SETUP_AUST && choice < SETUP_RESET) ? static_cast<char>(choice + 1) : SETUP_AUST;
                vram3[0] = choice;
                moved = true;
                show_choice(choice);
            } else if (key == KEY_CAL) {
                key_accept();
                carry_out(moved ? vram3[0] : SETUP_NO);
                return;
            } else if (key == KEY_HOME || key == KEY_RIGHT || key == KEY_OK || key == KEY_RESET) {
                // Each of these keys leaves the menu through the NO branch, even after UP has
                // selected something else.
                key_accept();
                carry_out(SETUP_NO);
                return;
            }
        }
        // Reached on each pass without an exit, so timing services continue for as long as the
        // menu waits.
        meter_tick_services();
        vPortSpin();
    }
}
