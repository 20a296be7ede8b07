// Layout of the meter's setup report: its settings, port options, non-linearity bands,
// product table and relay modes in four sections (four labels on a label printer), and
// the report job on COM1 and COM2; on a ZERAZ-ID port the same lines end with CR.
#include <cstring>

#include "communication.h"
#include "communication_ticket.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"

namespace {

// Sent to the other port before a report starts; XON follows when it has ended, so a device on a
// type '6' port is held off in between.
constexpr std::uint8_t XON = 0x11;
constexpr std::uint8_t XOFF = 0x13;
constexpr std::uint8_t LF = 0x0A;
constexpr char kBandLetters[] = "abcdefgh";

// Every value of `units` other than 'L' is treated as gallons, here and in each caption or unit
// that is chosen through this test.
bool litres(void) { return units == 'L'; }
const char* enabled(bool on) { return on ? "ENABLED" : "DISABLED"; }
const char* rate_unit(void) { return litres() ? " LPM" : " GPM"; }
void send_unit(void) { tk_text(ticket_unit_suffix()); }
void send_seconds(const char* digits, int n) {
    tk_field(digits, n);
    tk_text(" SEC");
}

// A flag field that reads ENABLED when it holds 'Y'.
template <const char& Flag>
void flag_enabled(void) {
    // A blank or unset flag reads DISABLED here, because only 'Y' counts as on.
    tk_text(enabled(Flag == 'Y'));
}
// A flag field that reads DISABLED only when it holds 'N'.
template <const char& Flag>
void flag_not_disabled(void) {
    // The default is the other way round from `flag_enabled`: a blank or unknown character reads
    // ENABLED. Choose the template by the way the setting itself treats unset values, since the
    // two differ for everything but 'Y' and 'N'.
    tk_text(enabled(Flag != 'N'));
}

// ---- section 1 ----

void title(void) { tk_text("------- SETUP ver.02.02.99  -------"); }
void date_format_name(void) {
    tk_text(date_format == '2' ? "MM/DD/YY" : date_format == '3' ? "YY/MM/DD" : "DD/MM/YY");
}
// `k_factor_range` is compared with the number 0, while `mode_aust_av` below is compared with the
// character '0'; the two kinds of setting must not be mixed up.
void kfactor_range(void) { tk_text(k_factor_range == 0 ? "STANDARD" : "EXTENDED"); }
void operation_mode(void) { tk_text(mode_aust_av == '0' ? "NORMAL" : "1 (SPECIAL)"); }
void product_type(void) { tk_text(lpg_flag == 'Y' ? "LPG" : "NON-LPG"); }
// The caption depends on the units, so it is sent from here and the table entry has no caption of
// its own. Both variants are padded with underscores to 18 characters, the width of the fixed
// captions, which keeps the values in one column.
void density(void) {
    char d[11];
    ticket_density_text(d);
    d[5] = 0;  // the number only: the unit follows by the caption's units
    tk_text(litres() ? "DENS.MAN.ENTERED__" : "S.G.MAN.ENTERED___");
    tk_text(d);
    tk_text(litres() ? " kg/L" : " ");
}
void temperature(void) {
    tk_text(litres() || canada_mode == 'Y' ? "TEMPERATURE CORR__" : "TEMPERATURE CONV__");
    tk_text(enabled(temp_compens == 1));
}
// Canada mode decides the caption before the units do. The setting itself has a meaning only while
// temperature compensation is on, so with `temp_compens` other than 1 the line reads N/A whatever
// `uncomp_vol` holds.
void gross(void) {
    tk_text(canada_mode == 'Y' ? "GROSS VOL_________" : litres() ? "UNCORRECTED VOL___" : "UNCONVERTED VOL___");
    tk_text(temp_compens == 1 ? enabled(uncomp_vol == 'Y') : "N/A");
}
void unit_name(void) { tk_text(litres() ? "LITRES" : "GALLONS"); }
void resolution_text(void) {
    tk_text(resolution == '1' ? "0.1" : resolution == '2' ? "1" : "10");
    send_unit();
}
void total(void) { send_total(qtotal_nv); }
void rotation(void) { tk_text(dir_rot == 'A' ? "ANTICLOCKWISE" : "CLOCKWISE"); }
// An unknown code sends nothing, which leaves the line with its caption alone.
void pulser(void) {
    switch (pulser_type1) {
        case 'T': tk_text("TRIPLE"); break;
        case 'D': tk_text("DPI100"); break;
        case 'Q': tk_text("QUADRT"); break;
        case 'S': tk_text("SINGLE"); break;
        default: break;
    }
}
void remote_density(void) {
    tk_text(litres() ? "REMOTE DENS.CAL___" : "REMOTE SG CAL_____");
    tk_text(enabled(front_sg_lpg != 'N'));
}

// The lines print in table order. The last number of each label command is the vertical position,
// in steps of 22 after the first 24. The label header must cover the last line: 420 + 22 = 442,
// the height in the header that opens the report. A line added here needs its own position and a
// larger height there.
constexpr TicketLine kSection1[] = {
    {nullptr, "U A20 (2,N,0) 100 0 ", nullptr, nullptr, piece(title), nullptr, 37, 0},
    {nullptr, "U A20 (2,N,0) 100 24 ", nullptr, "COMPANY NAME______", text_field(co_name, 15), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 46 ", nullptr, "METER NUMBER______", text_field(meter_num, 4), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 68 ", nullptr, "DATE______________", piece(send_date), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 90 ", nullptr, "DATE_FORMAT_______", piece(date_format_name), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 112 ", nullptr, "TIME______________", piece(send_time), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 134 ", nullptr, "K-FACTORS RANGE___", piece(kfactor_range), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 156 ", nullptr, "K0-FACTOR_________", text_field(k0factor, 8), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 178 ", nullptr, "OPERATION MODE____", piece(operation_mode), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 200 ", nullptr, "PRODUCT TYPE______", piece(product_type), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 222 ", nullptr, nullptr, piece(density), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 244 ", nullptr, nullptr, piece(temperature), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 266 ", nullptr, nullptr, piece(gross), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 288 ", nullptr, "UNITS_____________", piece(unit_name), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 310 ", nullptr, "RESOLUTION________", piece(resolution_text), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 332 ", nullptr, "ACCUM. TOTAL______", piece(total), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 354 ", nullptr, "POWER INTERRUPTS__", text_field(pwr_int, 3), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 376 ", nullptr, "DIR OF ROTATION___", piece(rotation), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 398 ", nullptr, "PULSER TYPE_______", piece(pulser), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 420 ", nullptr, nullptr, piece(remote_density), nullptr, 25, 0},
};

// ---- section 2 ----

void pulse_output(void) {
    tk_text(pulseout_speed == '1' ? "LOW SPEED" : pulseout_speed == '2' ? "HIGH SPEED" : "OFF");
}
void reset_timeout(void) { send_seconds(reset_timout, 3); }
void preset_volume(void) {
    char v[REG_TEXT_MAX];
    register_text(preset, v, REG_TEXT_PLAIN);
    tk_text(v);
    send_unit();
}
// The setting's address is a template argument because a table entry takes a function without
// parameters. Each instantiation is therefore a separate function bound to one setting, and the
// same pattern serves the flags, flow rates, ports, bands, products and relays.
template <char* Digits>
void three_digits_unit(void) {
    tk_field(Digits, 3);
    send_unit();
}
template <char* Rate>
void flow_rate(void) {
    tk_field(Rate, 5);
    tk_text(rate_unit());
}
void nopulse(void) { send_seconds(nopulse_tim, 3); }
// The setting is three digits with an implied decimal point before the last one: "015" is sent as
// "01.5" and then the unit.
void overshoot(void) {
    tk_field(over_sht, 2);
    tk_text(".");
    tk_field(over_sht + 2, 1);
    send_unit();
}
// Both the print delay and the air blow time apply only when `pulseout_speed` is '3', a value for
// which `pulse_output` reports OFF. For every other value the stored seconds are hidden behind
// N/A.
template <char* Seconds>
void blowdown_seconds(void) {
    if (pulseout_speed == '3') {
        send_seconds(Seconds, 2);
    } else {
        tk_text("N/A");
    }
}
// The port's equipment, and unless it is the PC link, its baud rate and acknowledgement.
template <int Port>
void port_settings(void) {
    char type = Port == 1 ? printer1_type : printer2_type;
    tk_text(prn_type_name(type));
    if (type == '7') return;
    // Each entry is four characters and a terminator, and the code '1' selects the first entry.
    // The code '5', for example, gives index 4 and prints "57k6".
    static const char kBauds[7][5] = {"9600", "4800", "2400", "1200", "57k6", "38k4", "19k2"};
    char baud = Port == 1 ? baud1 : baud2;
    tk_text(",");
    tk_text(baud >= '1' && baud <= '7' ? kBauds[baud - '1'] : "????");
    tk_text(",");
    tk_text((Port == 1 ? com1_ack : com2_ack) == 'N' ? "NAC" : "ACK");
}
template <int Port>
void port_index(void) {
    // The PC link has no index option, so type '7' prints N/A. Otherwise anything but 'N' reads
    // YES, whereas the data block and space lines entries in section 3 require exactly 'Y'.
    char type = Port == 1 ? printer1_type : printer2_type;
    if (type == '7') {
        tk_text("N/A");
    } else {
        tk_text((Port == 1 ? index_com1 : index_com2) == 'N' ? "NO" : "YES");
    }
}
// The settings are single characters without a terminator, hence the address with a length of 1
// rather than a text call.
void copies(void) {
    tk_field(&multi_copy_com1, 1);
    tk_text(",");
    tk_field(&multi_copy_com2, 1);
}

// The height in this section's header is 528, which is the last position 506 plus one step of 22.
// Keep the two in step when lines are added.
constexpr TicketLine kSection2[] = {
    {nullptr, "U A20 (2,N,0) 100 0 ", nullptr, "REMOTE CLK CAL____", piece(flag_not_disabled<front_clk>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 22 ", nullptr, "REMOTE BATCH CAL__", piece(flag_not_disabled<front_bat>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 44 ", nullptr, "PULSE OUTPUT______", piece(pulse_output), nullptr, 25, 0},
    // (the pause after the pulse output line without acknowledgement comes here)
    {nullptr, "U A20 (2,N,0) 100 66 ", nullptr, "RESET TIMEOUT_____", piece(reset_timeout), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 88 ", nullptr, "REMOTE RESET______", piece(flag_enabled<remote_reset>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 110 ", nullptr, "PRODUCT RETURN____", piece(flag_enabled<prod_ret_enbl>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 132 ", nullptr, "PERMANENT SOL.CTL_", piece(flag_enabled<permanent_solenoid_flag>),
     nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 154 ", nullptr, "REMOTE SOL.CTL____", piece(flag_enabled<remote_solenoid_flag>), nullptr,
     25, 0},
    {nullptr, "U A20 (2,N,0) 100 176 ", nullptr, "FALSE START_______", piece(flag_enabled<false_start_enable>), nullptr,
     25, 0},
    {nullptr, "U A20 (2,N,0) 100 198 ", nullptr, "PRESET VOLUME_____", piece(preset_volume), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 220 ", nullptr, "RAMP UP___________", piece(three_digits_unit<ramp_up>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 242 ", nullptr, "RAMP DOWN_________", piece(three_digits_unit<ramp_dwn>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 264 ", nullptr, "FLOW RATE START___", piece(flow_rate<flow_rate_start>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 286 ", nullptr, "FLOW RATE MAX_____", piece(flow_rate<flow_rate_max>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 308 ", nullptr, "FLOW RATE STOP____", piece(flow_rate<flow_rate_stop>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 330 ", nullptr, "N/PULSE TIMEOUT___", piece(nopulse), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 352 ", nullptr, "OVERSHOOT_________", piece(overshoot), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 374 ", nullptr, "PRINT DELAY_______", piece(blowdown_seconds<printout_delay>), nullptr,
     25, 0},
    {nullptr, "U A20 (2,N,0) 100 396 ", nullptr, "AIR BLOW__________", piece(blowdown_seconds<blow_tim>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 418 ", nullptr, "PORT 1____________", piece(port_settings<1>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 440 ", nullptr, "PORT 2____________", piece(port_settings<2>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 462 ", nullptr, "INDEX-PORT 1______", piece(port_index<1>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 484 ", nullptr, "INDEX-PORT 2______", piece(port_index<2>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 506 ", nullptr, "DEL.TICK.COPIES___", piece(copies), nullptr, 25, 0},
};
// This is a count, used as the end of the first run and the start of the second: entries 0 to 2 go
// out before the pause, entry 3 and the rest after it. Inserting a line above the pulse output
// entry means raising it.
constexpr int kSection2Split = 3;  // lines up to the pulse output line

// ---- section 3 ----

bool epson_port(int port) { return prn_epson_type(prn_port_type(port)); }
char special_of(int port) { return port == 1 ? special_docket_com1 : special_docket_com2; }
char index_of(int port) { return prn_index_option(port); }

// "COM1 value,COM2 value" where each port shows its value only when it applies.
void per_port(bool (*applies)(int), void (*value)(int)) {
    // The callbacks are plain function pointers, so the lambdas passed in cannot capture and
    // receive the port as their argument. With a value of '1' that applies on port 1 and nothing
    // on port 2, the line reads "1,N/A".
    for (int port = 1; port <= 2; ++port) {
        if (port == 2) tk_text(",");
        if (applies(port)) {
            value(port);
        } else {
            tk_text("N/A");
        }
    }
}

void specials(void) {
    per_port(epson_port, [](int p) { tk_field(p == 1 ? &special_docket_com1 : &special_docket_com2, 1); });
}
void data_blocks(void) {
    // A data block needs three things at once: an Epson type port, special docket '1' and the
    // index option on. A port that misses one of them prints N/A even if a value is stored.
    per_port([](int p) { return epson_port(p) && special_of(p) == '1' && index_of(p) == 'Y'; },
             [](int p) { tk_field(p == 1 ? &data_block_com1 : &data_block_com2, 1); });
}
void space_lines(void) {
    // This condition is wider than the one for data blocks: any special docket setting except 'N'
    // will do. A port set to '2' with the index on therefore shows its space lines but N/A for its
    // data block.
    per_port([](int p) { return epson_port(p) && special_of(p) != 'N' && index_of(p) == 'Y'; },
             [](int p) { tk_field(p == 1 ? lines_num_com1 : lines_num_com2, 2); });
}
bool zeraz_port(int port) { return prn_port_type(port) == '6'; }
void negative_acks(void) {
    per_port(zeraz_port, [](int p) { tk_field(p == 1 ? &neg_ack_flag_com1 : &neg_ack_flag_com2, 1); });
}
void emulations(void) {
    per_port(zeraz_port, [](int p) { tk_field(p == 1 ? &emulation_com1 : &emulation_com2, 1); });
}
// Eight free bands means that none of the eight is in use, so the correction counts as disabled; a
// single occupied band is enough to make it read ENABLED.
void nonlinear(void) { tk_text(enabled(nlin_free_bands != 8)); }

// One line carries both values of a band, so its captions are built here from the band letter.
// `band<1>` sends "Fb__", five characters of flow rate with the unit, then "Kb-FACTOR__" and eight
// characters of factor. B must stay within 0 to 7, the letters available.
template <int B>
void band(void) {
    const char f[5] = {'F', kBandLetters[B], '_', '_', 0};
    const char k[3] = {'K', kBandLetters[B], 0};
    tk_text(f);
    tk_field(flow_rate_ah[B], 5);
    tk_text(litres() ? " LPM,  " : " GPM,  ");
    tk_text(k);
    tk_text("-FACTOR__");
    tk_field(kAHfactor[B], 8);
}

template <int R>
void product(void) {
    // The record is read by fixed offsets: eight characters from 1, five from 9 and eight from 14;
    // byte 0 is not printed. With the separators these widths line up under the "num  k-factor
    // density    product" heading, so a change to one needs the other changed too.
    const char* rec = reinterpret_cast<const char*>(K01K12_table[R]);
    // Products are numbered from 1 on paper but from 0 in the table: R = 9 gives "10". The star
    // marks the selected product, and on an LPG meter no line gets one.
    const char mark[4] = {lpg_flag != 'Y' && product_number_stored == R ? '*' : '_', static_cast<char>('0' + (R + 1) / 10),
                          static_cast<char>('0' + (R + 1) % 10), 0};
    tk_text(mark);
    tk_text("__");
    tk_field(rec + 1, 8);
    tk_text("__");
    tk_field(rec + 9, 5);
    tk_text("kg/L__");
    tk_field(rec + 14, 8);
}

constexpr TicketLine kSection3[] = {
    {nullptr, "U A20 (2,N,0) 100 0 ", nullptr, "SPECIAL DOCKETS___", piece(specials), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 23 ", nullptr, "DATA BLOCK________", piece(data_blocks), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 46 ", nullptr, "SPACE LINES_______", piece(space_lines), nullptr, 25, 0},
    // (the pause after the space lines line without acknowledgement comes here)
    {nullptr, "U A20 (2,N,0) 100 69 ", nullptr, "NEGATIVE ACK______", piece(negative_acks), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 92 ", nullptr, "MTR400 EMULATION__", piece(emulations), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 115 ", nullptr, "NON-LIN CORRECTN__", piece(nonlinear), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 138 ", nullptr, nullptr, piece(band<0>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 161 ", nullptr, nullptr, piece(band<1>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 184 ", nullptr, nullptr, piece(band<2>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 207 ", nullptr, nullptr, piece(band<3>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 230 ", nullptr, nullptr, piece(band<4>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 253 ", nullptr, nullptr, piece(band<5>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 276 ", nullptr, nullptr, piece(band<6>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 299 ", nullptr, nullptr, piece(band<7>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 322 ", nullptr, "num  k-factor  density    product  ", NO_FIELD, nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 345 ", nullptr, nullptr, piece(product<0>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 368 ", nullptr, nullptr, piece(product<1>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 391 ", nullptr, nullptr, piece(product<2>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 414 ", nullptr, nullptr, piece(product<3>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 437 ", nullptr, nullptr, piece(product<4>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 460 ", nullptr, nullptr, piece(product<5>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 483 ", nullptr, nullptr, piece(product<6>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 506 ", nullptr, nullptr, piece(product<7>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 529 ", nullptr, nullptr, piece(product<8>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 552 ", nullptr, nullptr, piece(product<9>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 575 ", nullptr, nullptr, piece(product<10>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 598 ", nullptr, nullptr, piece(product<11>), nullptr, 25, 0},
};
// Works like the split in section 2: entries 0 to 2 precede the pause. The header height of 621
// for this section is the last position 598 plus a step of 23.
constexpr int kSection3Split = 3;  // lines up to the space lines line

// ---- section 4 ----

template <int Relay>
void relay(void) {
    // The caption is built so that relay 0 reads "RELAY 1", padded to the same 18 characters as
    // the fixed captions.
    const char caption[19] = {'R', 'E', 'L', 'A', 'Y', ' ', static_cast<char>('1' + Relay), '_', '_', '_', '_', '_',
                              '_', '_', '_', '_', '_', '_', 0};
    // The mode is unsigned, so one upper limit is enough to keep the index within 0 to 9; a larger
    // value falls back to the name of mode 0.
    std::uint32_t mode = Control_RelayMode[Relay];
    tk_text(caption);
    tk_text(relay_mode_names[mode <= 9 ? mode : 0]);
}

constexpr TicketLine kSection4[] = {
    {nullptr, "U A20 (2,N,0) 100 0 ", nullptr, nullptr, piece(relay<0>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 23 ", nullptr, nullptr, piece(relay<1>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 46 ", nullptr, nullptr, piece(relay<2>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 68 ", nullptr, nullptr, piece(relay<3>), nullptr, 25, 0},
    {nullptr, "U A20 (2,N,0) 100 92 ", nullptr, "-----------------------------------", NO_FIELD, nullptr, 25, 0},
};

// Between two sections a label ends and the next begins.
void label_break(const char* header) {
    // Only label printers have separate labels; on other ports the sections simply run on as one
    // list.
    if (!tk_label) return;
    prn_crlf_pause(tk_port);  // the last line is still open
    // The labels between sections end with NO INDEX; INDEX is sent only for the last one, at the
    // end of `setup_report`. The two pauses after END come before the next header opens a new
    // label.
    lbl_command(tk_port, "NO INDEX");
    lbl_command(tk_port, "END");
    prn_pause(0);
    prn_pause(0);
    lbl_command(tk_port, header);
    lbl_command(tk_port, "P 200");
}

// Without acknowledgement the Epson printer is given time to catch up (n seconds).
void epson_catch_up(int n) {
    // Skipped for label printers, for CR-terminated output and wherever acknowledgement is on, so
    // the delay is spent only where nothing else paces the output.
    if (tk_label || tk_cr || prn_ack_on(tk_port)) return;
    for (int k = 0; k < n; ++k) prn_pause(0);
}

// Runs the entries from `first` up to but not including `last`, so the split constant can end one
// call and start the next without repeating or losing a line.
template <int N>
bool run_from(const TicketLine (&lines)[N], int first, int last) {
    return tk_run_lines(lines + first, last - first, false);
}

// The report on `port_number`; a failure is left in `prn_status`.
void setup_report(bool zeraz) {
    static const char* const kHeader[] = {"! 0 100 442 1", "P 200", nullptr};
    // The callers set `port_number` before this. `tk_begin` has to run ahead of the branches
    // below, which replace `tk_label` and `tk_cr` for the ZERAZ-ID case.
    tk_begin();
    if (zeraz) {
        // Clearing the label flag and setting the CR flag also turns `label_break` and
        // `epson_catch_up` into no-ops, so the same four tables go out as one unbroken run of
        // lines.
        tk_label = false;
        tk_cr = true;
        if (!prn_check_status(tk_port)) return;
    } else if (tk_label) {
        if (!lbl_ticket_open(tk_port, kHeader)) return;
    } else if (!tk_epson_open()) {
        return;
    }
    // Any section that fails ends the report at once: the later sections and the closing sequence
    // are skipped, and the caller learns of it through `prn_status`.
    if (!tk_run(kSection1)) return;
    label_break("! 0 100 528 1");
    if (!run_from(kSection2, 0, kSection2Split)) return;
    epson_catch_up(8);
    if (!run_from(kSection2, kSection2Split, sizeof kSection2 / sizeof kSection2[0])) return;
    label_break("! 0 100 621 1");
    if (!run_from(kSection3, 0, kSection3Split)) return;
    epson_catch_up(7);
    if (!run_from(kSection3, kSection3Split, sizeof kSection3 / sizeof kSection3[0])) return;
    label_break("! 0 100 115 1");
    if (!tk_run(kSection4)) return;
    if (zeraz) {
        prn_check_status(tk_port);
    } else if (tk_label) {
        prn_crlf_pause(tk_port);
        lbl_command(tk_port, "INDEX");
        lbl_command(tk_port, "END");
        // The printer gets seven pauses after the last END before it is queried. The reply is then
        // evaluated into `prn_status`, which decides between clearing and restoring, so query,
        // wait and evaluation must keep this order.
        for (int k = 0; k < 7; ++k) prn_pause(0);
        lbl_query(tk_port);
        prn_wait_reply(50, tk_port);
        prn_eval_status(tk_port);
        if (prn_status == 0) {
            lbl_clear(tk_port);
        } else {
            lbl_restore(tk_port);
        }
    } else {
        tk_byte(LF);
        prn_wait_reply(25, tk_port);
        tk_epson_close(false);
    }
}

void show_line1(const char* text) {
    lcd_put_text(1, text);
    lcd_show_line(1);
}

// The report goes to printers only: never to the PC link, a PC terminal, Modbus or an
// unused port.
bool report_port(int port) {
    // Type '6' falls outside this range as well; such a port gets its report through
    // `setup_report_zeraz` instead.
    char type = prn_port_type(port);
    return type >= '1' && type <= '5';
}

void report_on_port(int port) {
    port_number = static_cast<char>(port);
    // Swaps the port numbers: 3 - 1 = 2 and 3 - 2 = 1. XOFF and XON below must stay paired on this
    // port; `setup_report` returns here on failure too, so the XON is sent in either case.
    int other = 3 - port;
    if (prn_port_type(other) == '6') prn_put_byte(other, XOFF);
    setup_report(false);
    prn_buffer[0] = 0;
    if (prn_port_type(other) == '6') prn_put_byte(other, XON);
}

}  // namespace

void setup_report_job(void) {
    if (!print_claim()) {
        show_print_refusal();
        return;
    }
    show_line1("print report  ");
    prn_pause(18);
    // Cleared so that an error left by an earlier print job neither blocks port 2 nor shows up as
    // a failure of this report.
    prn_status = 0;
    if (report_port(1)) report_on_port(1);
    // Port 2 is tried only if port 1 succeeded or was not a report port. After a failure on port 1
    // `port_number` is still 1, which is how the message below names the right port.
    if (prn_status == 0) {
        prn_pause(0);
        if (report_port(2)) report_on_port(2);
    }
    if (prn_status != 0) {
        show_line1(port_number == 2 ? "  port 2      " : "  port 1      ");
        prn_pause(0);
        show_line1(prn_status_text(prn_status));
        prn_pause(0);
    }
    // Reached after success and failure alike, and still under the print claim, which is given up
    // last. An early return added above would have to release the claim itself.
    false_start_count_update();
    print_release();
}

// Unlike `setup_report_job` this shows nothing on the display, neither a refusal nor an error. The
// port type is checked before the claim, so a call for another kind of port does not touch the
// print job state.
void setup_report_zeraz(int port) {
    if (prn_port_type(port) != '6') return;
    if (!print_claim()) return;  // the PC asks again; nothing is sent meanwhile
    port_number = static_cast<char>(port);
    setup_report(true);
    prn_buffer[0] = 0;
    print_release();
}
