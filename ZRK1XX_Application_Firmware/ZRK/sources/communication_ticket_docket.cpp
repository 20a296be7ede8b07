// Layout of the dip delivery docket of one compartment on COM1: its header label, the
// start and end volumes with the result of the delivery, the sealed-parcel status; the
// copy of the printed lines kept for the data link and the transaction record it files.
#include <cmath>
#include <cstring>

#include "communication.h"
#include "communication_dip.h"
#include "communication_ticket.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "tankscope.h"

char docket_lines[DOCKET_LINES][DOCKET_LINE_WIDTH];
std::uint8_t docket_line_count;

namespace {

constexpr std::uint8_t ESC = 0x1B;

// The compartment of the docket and what its lines show.
int ci;
bool duplicate;
char unit_char;

struct Volumes {
    char start[6];   // the printed start text: five digits, or "MIN-", "MAX+", "???"
    char end[6];
    char result[6];  // the record's delivered (loaded) volume, or the first five
                     // characters of the message
    char start_state;  // '+' in range, 'N' below L6, 'X' at or above L2, '?' unknown
    std::uint8_t end_state;  // 0 in range, 1 below L6, 2 at or above L2, 3 unknown
    double start_volume;
    double end_volume;
};
Volumes primary;    // converted (or, without conversion, the volumes themselves)
Volumes secondary;  // the unconverted volumes under a converted docket
const Volumes* shown;

char tce(void) { return static_cast<char>(temp_conversion_enbl); }
const std::uint8_t* product(void) {
    std::uint8_t p = product_name_comp[ci] > 7 ? 0 : product_name_comp[ci];
    return product_name_preselected[p];
}
bool density_known(void) {
    const std::uint8_t* rec = product();
    for (int k = 9; k <= 11; ++k) {
        if (rec[k] >= '1' && rec[k] <= '9') return true;
    }
    return false;
}
bool temperature_known(void) {
    char c = product_temp_avg_text[ci][0];
    return c == '+' || c == '-';
}

// The five digits of a volume (never more: a larger volume shows as "*****").
void five_digits(char out[6], double v) { tk_number(out, 5, v, 0, false); }

void fill_volumes(Volumes& v, double start, double end, const char* start_text) {
    v.start_volume = start;
    v.end_volume = end;
    char state = start_text[0];
    v.start_state = state == 'N' || state == 'X' || state == '+' ? state : '?';
    if (v.start_state == 'N') {
        std::memcpy(v.start, "MIN-", 5);
    } else if (v.start_state == 'X') {
        std::memcpy(v.start, "MAX+", 5);
    } else if (v.start_state == '?') {
        std::memcpy(v.start, "???", 4);
    } else {
        five_digits(v.start, start);
    }
    five_digits(v.end, end);
    double level = volume_litres[ci] + 0.5;
    if (radar_fail_count[ci] >= 5) {
        v.end_state = 3;
    } else if (level < level_L6[ci]) {
        v.end_state = 1;
    } else if (level >= level_L2[ci]) {
        v.end_state = 2;
    } else {
        v.end_state = 0;
    }
    std::memcpy(v.result, "     ", 6);
}

// ---- the copy of the printed lines ----

void keep_line(void) {
    int n = docket_line_count < DOCKET_LINES ? docket_line_count : 0;
    char* line = docket_lines[n];
    std::memset(line, ' ', DOCKET_LINE_WIDTH);
    for (int k = 0; k < DOCKET_LINE_WIDTH && prn_buffer_dip[k] != 0; ++k) {
        unsigned char c = static_cast<unsigned char>(prn_buffer_dip[k]);
        line[k] = c < 0x20 || c > 0x7F ? ' ' : static_cast<char>(c);
    }
    if (docket_line_count < 0xFF) ++docket_line_count;
}

// ---- the header label ----

void title(void) {
    tk_text(duplicate ? "-- DELIVERY DOCKET - DUPLICATE --" : "-------- DELIVERY DOCKET --------");
}
void company(void) {
    if (!tk_label) eps_large_on(tk_port);
    tk_field(co_name_dip, 16);
}
void truck(void) {
    tk_text("TRUCK No:                     ");
    tk_at(17, truck_ID, 6);
}
void compartment(void) {
    const char c[2] = {static_cast<char>(compart_num), 0};
    tk_text("COMPARTMENT:                  ");
    tk_at(18, c, 1);
}
void product_line(void) {
    tk_text("PRODUCT:                      ");
    tk_at(18, reinterpret_cast<const char*>(product()), 7);
}
void temperature_line(void) {
    tk_text("PRODUCT TEMP.:          degC");
    tk_at(18, product_temp_avg_text[ci], 5);
}
void density_line(void) {
    tk_text("DENS. AT +15degC:       kg/L ");
    tk_at(18, reinterpret_cast<const char*>(product()) + 7, 5);
}
void conversion_line(void) {
    tk_text(density_known() && temperature_known() ? "VOLUME CONVERTED TO +15 degC" : "NO TEMPERATURE CONVERSION");
}
void number_line(void) {
    tk_text("DELIVERY No:                  ");
    tk_at(14, deliv_num_dip, 6);
}

bool converting(void) { return tce() == 'Y'; }
bool not_off(void) { return tce() != 'N'; }
bool off(void) { return tce() == 'N'; }
bool from_list(void) { return tce() == 'P'; }
bool temperature_printed(void) { return tce() == 'Y' && density_known() && temperature_known(); }

constexpr TicketLine kHeader[] = {
    {nullptr, "U B20 (2,N,0) 100 30 ", nullptr, nullptr, piece(title), nullptr, 0, 0},
    {nullptr, "U A30 (5,N,0) 100 60 ", nullptr, nullptr, piece(company), nullptr, 0, LINE_LARGE_OFF},
    {nullptr, "U B20 (2,N,0) 100 100 ", nullptr, nullptr, piece(truck), nullptr, 0, 0},
    {nullptr, "U B20 (2,N,0) 100 130 ", nullptr, nullptr, piece(compartment), nullptr, 0, 0},
    {not_off, "U B20 (2,N,0) 100 160 ", nullptr, nullptr, piece(product_line), nullptr, 0, 0},
    {off, "U B20 (2,N,0) 100 160 ", nullptr, "NO TEMPERATURE CONVERSION", NO_FIELD, nullptr, 0, 0},
    {from_list, "U B20 (2,N,0) 100 190 ", nullptr, "NO TEMPERATURE CONVERSION", NO_FIELD, nullptr, 0, 0},
    {temperature_printed, "U B20 (2,N,0) 100 190 ", nullptr, nullptr, piece(temperature_line), nullptr, 0, 0},
    {converting, "U B20 (2,N,0) 100 220 ", nullptr, nullptr, piece(density_line), nullptr, 0, 0},
    {converting, "U B20 (2,N,0) 100 250 ", nullptr, "(manually entered)", NO_FIELD, nullptr, 0, 0},
    {converting, "U B20 (2,N,0) 100 280 ", nullptr, nullptr, piece(conversion_line), nullptr, 0, 0},
    {converting, "U B20 (2,N,0) 100 310 ", nullptr, nullptr, piece(number_line), nullptr, 0, 0},
    {off, "U B20 (2,N,0) 100 190 ", nullptr, nullptr, piece(number_line), nullptr, 0, 0},
    {from_list, "U B20 (2,N,0) 100 220 ", nullptr, nullptr, piece(number_line), nullptr, 0, 0},
};

// ---- the strip of small labels ----

void start_at(void) {
    char t[18];
    tk_stamp_text(time_start_deliv[ci], t);
    tk_text("START AT ");
    tk_text(t);
}
void end_at(void) {
    char t[18];
    tk_stamp_text(time_end_deliv[ci], t);
    tk_text("END AT   ");
    tk_text(t);
}
void volume_caption(void) {
    tk_text(converting() ? "CONVERTED VOLUME ----------------" : "---------------------------------");
}
bool gallons(void) { return units == 'G'; }

constexpr TicketLine kTimes[] = {
    {nullptr, nullptr, nullptr, nullptr, piece(start_at), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(end_at), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(volume_caption), nullptr, 0, 0},
    {gallons, nullptr, nullptr, "NOT FOR U.S. TRADE USE.          ", NO_FIELD, nullptr, 0, 0},
};

void unit_at(int column) {
    const char u[2] = {unit_char, 0};
    tk_at(column, u, 1);
}

void start_volume(void) {
    tk_text("START VOLUME:                 ");
    tk_at(18, shown->start, 5);
    if (shown->start_state == '+') unit_at(24);
}
void end_volume(void) {
    tk_text("END VOLUME:                   ");
    tk_at(18, shown->end, 5);
    unit_at(24);
    if (shown->end_state == 1) tk_at(26, "MIN- ", 5);
    if (shown->end_state == 2) tk_at(26, "MAX+ ", 5);
}

// ---- the result of the delivery ----

const char* const kIfDry = "IF WETLEG IS DRY        ";

struct ResultRow {
    char start;          // '+' in range, 'N', 'X'
    std::uint8_t end;
    char ws;
    char we;
    char kind;           // 'T' total, 'E' the start volume as total, 'L' loaded volume, 'M' messages
    const char* first;
    const char* second;
    const char* third;
    bool dry_note;       // "IF WETLEG IS DRY" when the wetlegs are not read
};

// The first matching row applies ('L' rows with the end volume; the negative difference
// of an in-range delivery is looked for in the total row itself).
constexpr ResultRow kResults[] = {
    {'+', 0, 'W', 'W', 'T', nullptr, nullptr, nullptr, false},
    {'+', 1, 'W', 'W', 'M', "INCOMPLETE DELIVERY", "PRESS OK+PRINT,", "EMPTY COMPARTMENT, PRINT", false},
    {'+', 1, 'W', 'D', 'E', "COMPARTMENT NOW EMPTY", nullptr, nullptr, true},
    {'N', 1, 'W', 'W', 'M', "INVALID DELIVERY", "EMPTY COMP.THEN PRINT", nullptr, false},
    {'N', 1, 'W', 'D', 'M', "INVALID DELIVERY", "COMPARTMENT NOW EMPTY", nullptr, true},
    {'N', 1, 'D', 'D', 'M', "NO DELIVERY", "COMPARTMENT EMPTY", nullptr, true},
    {'X', 2, 'W', 'W', 'M', "INVALID DELIVERY", "COMPARTMENT IS OVERFILLED", nullptr, false},
    {'X', 0, 'W', 'W', 'M', "INVALID DELIVERY", "COMPARTMENT WAS OVERFILLED", nullptr, false},
    {'X', 1, 'W', 'W', 'M', "INVALID DELIVERY", "EMPTY COMP.THEN PRINT", nullptr, false},
    {'X', 1, 'W', 'D', 'M', "INVALID DELIVERY", "COMPARTMENT WAS OVERFILLED", nullptr, false},
    {'N', 1, 'D', 'W', 'M', "VOLUME UNKNOWN", "LOADING INTO COMPARTMENT", nullptr, false},
    {'N', 0, 'D', 'W', 'L', "LOADING INTO COMPARTMENT", nullptr, nullptr, false},
    {'N', 0, 'W', 'W', 'M', "VOLUME UNKNOWN", "LOADING INTO COMPARTMENT", nullptr, false},
    {'+', 2, 'W', 'W', 'M', "VOLUME UNKNOWN", "LOADING INTO COMPARTMENT", nullptr, false},
    {'N', 2, 'W', 'W', 'M', "VOLUME UNKNOWN", "COMPARTMENT IS OVERFILLED", nullptr, false},
    {'N', 2, 'D', 'W', 'M', "VOLUME UNKNOWN", "COMPARTMENT IS OVERFILLED", nullptr, false},
};
// No row matches (an undetermined end level): the volume is not known.
constexpr ResultRow kUnknown = {'?', 3, '?', '?', 'M', "VOLUME UNKNOWN", nullptr, nullptr, false};

const char* message_text;
double total_value;

void message_line(void) { tk_text(message_text); }
void hardware_error(void) { tk_text("******* HARDWARE ERROR *******"); }

// "TOTAL:" and the volume as a sign and five digits; on the Epson family in double width.
void total_line(void) {
    char v[8];
    tk_number(v, 6, total_value, 0, true);
    const char u[3] = {' ', unit_char, 0};
    if (tk_label) {
        tk_text("TOTAL:             ");
        tk_at(16, v, 6);
        tk_text(u);
        return;
    }
    tk_text("TOTAL:            ");
    tk_byte(ESC);
    tk_byte('!');
    tk_byte(0x20);
    tk_text(v);
    tk_text(u);
}
void loaded_line(void) {
    char v[6];
    five_digits(v, total_value);
    tk_text("VOLUME:                  ");
    tk_at(18, v, 5);
    unit_at(24);
}

bool message(const char* text) {
    if (text == nullptr) return true;
    message_text = text;
    return tk_dip_line(message_line);
}

// The deliveries added to the compartment's total: never past what the total holds.
void add_to_total(double litres) {
    if (duplicate || litres <= 0.0) return;
    double sum = static_cast<double>(subtotal_deliv[ci]) + litres;
    subtotal_deliv[ci] = static_cast<std::int16_t>(sum > 32767.0 ? 32767.0 : sum);
}

// What a delivery comes to: the record's result text, the volume of the total or loaded
// line (`total_value`) and the lines that show it.
enum class Outcome { HardwareError, LoadedByDifference, Total, LoadedEnd, Messages };
struct Result {
    Outcome outcome;
    const ResultRow* row;
    bool fits = true;  // the total's field holds it
};

Result result_of(Volumes& v) {
    char ws = start_wetleg_status[ci];
    char we = end_wetleg_status;
    char s = v.start_state;
    std::uint8_t e = v.end_state;
    if (wetlegs_read_enbl == 'Y' &&
        (ws == '?' || we == '?' || (we == 'D' && e != 1) || (ws == 'D' && s != 'N'))) {
        std::memcpy(v.result, "*****", 6);
        return {Outcome::HardwareError, nullptr};
    }
    const ResultRow* row = &kUnknown;
    for (const ResultRow& r : kResults) {
        if (r.start == s && r.end == e && r.ws == ws && r.we == we) {
            row = &r;
            break;
        }
    }
    double difference = v.start_volume - v.end_volume;
    if (row->kind == 'T' && difference < -0.5) {
        // More in the compartment than at the start: a loading.
        total_value = -difference;
        five_digits(v.result, total_value);
        return {Outcome::LoadedByDifference, row};
    }
    if (row->kind == 'T' || row->kind == 'E') {
        total_value = row->kind == 'T' ? (difference > 0.0 ? difference : 0.0) : v.start_volume;
        const bool fits = tk_number(v.result, 5, total_value, 0, false);
        return {Outcome::Total, row, fits};
    }
    if (row->kind == 'L') {
        total_value = v.end_volume;
        five_digits(v.result, total_value);
        return {Outcome::LoadedEnd, row};
    }
    std::memcpy(v.result, row->first, 5);
    v.result[5] = 0;
    return {Outcome::Messages, row};
}

// The result lines of the shown volumes; with `record` a total is added to the
// compartment's deliveries.
bool result_lines(Volumes& v, bool record) {
    const Result r = result_of(v);
    const ResultRow* row = r.row;
    switch (r.outcome) {
        case Outcome::HardwareError:
            return tk_dip_line(hardware_error);
        case Outcome::LoadedByDifference:
            if (!tk_dip_line(loaded_line)) return false;
            return message("LOADING INTO COMPARTMENT");
        case Outcome::Total:
            // A volume its field cannot hold is not counted either.
            if (r.fits && record) add_to_total(total_value);
            // Epson: back to normal print after the line (LINE_NORMAL), so that the lines
            // after the total are not printed in double width.
            if (!tk_dip_line(total_line, LINE_LARGE | LINE_NORMAL)) return false;
            if (!message(row->first)) return false;
            return !row->dry_note || wetlegs_read_enbl == 'Y' || message(kIfDry);
        case Outcome::LoadedEnd:
            if (!tk_dip_line(loaded_line)) return false;
            return message(row->first);
        case Outcome::Messages:
            break;
    }
    if (!message(row->first) || !message(row->second) || !message(row->third)) return false;
    return !row->dry_note || wetlegs_read_enbl == 'Y' || message(kIfDry);
}

bool communication_failed(void) { return radar_fail_count[ci] >= 5 || temp_fail_count[ci] >= 5; }
void communication_error(void) { tk_text("*** COMMUNICATION ERROR ***"); }

// START VOLUME, END VOLUME and the result of one set of volumes; false when the docket
// ended (a failed line, or the sensors stopped answering).
bool volume_block(Volumes& v, bool record, bool* comm_ended) {
    shown = &v;
    if (communication_failed()) {
        *comm_ended = true;
        tk_dip_line(communication_error);
        return false;
    }
    if (!tk_dip_line(start_volume)) return false;
    if (communication_failed()) {
        *comm_ended = true;
        tk_dip_line(communication_error);
        return false;
    }
    if (!tk_dip_line(end_volume)) return false;
    return result_lines(v, record);
}

// ---- the sealed-parcel status ----

const std::uint8_t* seal_record(void) { return seal_history[ci][0]; }
bool sealed(void) {
    char kind = static_cast<char>(seal_record()[1]);
    return sealed_parcel_enbl == 'Y' && seal_record()[0] == compart_num && (kind == 'S' || kind == 'R');
}
bool broken(void) { return seal_history_slot(ci) == 1 && seal_history[ci][1][1] == 'B'; }

void sealed_at(void) {
    char t[18];
    tk_stamp_text(reinterpret_cast<const char*>(seal_record()) + 3, t);
    tk_text("SEALED AT ");
    tk_text(t);
}
void sealed_volume(void) {
    const char* ascii = sealed_delivery_volume_ascii[ci];
    tk_text("CONVERTED VOL:                ");
    if (ascii[0] == 'N') {
        tk_at(18, "MIN-", 4);
    } else if (ascii[0] == 'X') {
        tk_at(18, "MAX+", 4);
    } else {
        tk_at(18, ascii + 1, 5);
        unit_at(24);
    }
}
void broken_at(void) {
    static const char kReasons[][2][4] = {{"C", "CAL"}, {"L", "VOL"}, {"W", "LEG"}, {"P", "PWR"},
                                          {"H", "HDW"}, {"E", "COM"}, {"M", "MTR"}};
    const std::uint8_t* h = seal_history[ci][1];
    char t[18];
    tk_stamp_text(reinterpret_cast<const char*>(h) + 3, t);
    tk_text("BROKEN AT ");
    tk_text(t);
    for (const auto& r : kReasons) {
        if (h[2] == static_cast<std::uint8_t>(r[0][0])) {
            tk_text(" ");
            tk_text(r[1]);
        }
    }
}
void printed_at(void) {
    char t[18];
    tk_now_text(t);
    tk_text("PRINTED AT");
    tk_text(t);
}

constexpr TicketLine kSeal[] = {
    {sealed, nullptr, nullptr, "SEALED PARCEL STATUS ------------", NO_FIELD, nullptr, 0, 0},
    {sealed, nullptr, nullptr, nullptr, piece(sealed_at), nullptr, 0, 0},
    {sealed, nullptr, nullptr, nullptr, piece(sealed_volume), nullptr, 0, 0},
    {[] { return sealed() && broken(); }, nullptr, nullptr, nullptr, piece(broken_at), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, "---------------------------------", NO_FIELD, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, piece(printed_at), nullptr, 0, 0},
    {nullptr, nullptr, nullptr, "--------------- END -------------", NO_FIELD, nullptr, 0, 0},
};

const char* label_height(void) {
    return tce() == 'Y' ? "! 0 100 340 1" : tce() == 'N' ? "! 0 100 220 1" : "! 0 100 250 1";
}

// The transaction record of the docket: number, compartment, end date and time and the
// three volume texts.
void file_record(void) {
    char* r = transactions_history_temp;
    std::memset(r, ' ', sizeof transactions_history_temp);
    std::memcpy(r, deliv_num_dip + 4, 2);
    r[2] = static_cast<char>(compart_num);
    std::memcpy(r + 3, time_end_deliv[ci] + 6, 6);
    std::memcpy(r + 9, time_end_deliv[ci], 4);
    std::memcpy(r + 13, primary.start, 5);
    std::memcpy(r + 18, primary.end, 5);
    std::memcpy(r + 23, primary.result, 5);
    std::memset(delivery_end_buffer, 0, sizeof delivery_end_buffer);
    std::memcpy(delivery_end_buffer, primary.end, 5);
}

bool docket_body(bool* comm_ended) {
    if (!tk_run(kTimes)) return false;
    if (!volume_block(primary, true, comm_ended)) return false;
    if (converting()) {
        if (!tk_dip_line([] { tk_text("UNCONVERTED VOLUME --------------"); })) return false;
        if (!volume_block(secondary, false, comm_ended)) return false;
    }
    return tk_run(kSeal);
}

}  // namespace

std::uint8_t dip_docket_print(void) {
    ci = compart_index(static_cast<char>(compart_num));
    duplicate = duplicate_flag == 'Y';
    unit_char = units == 'G' ? 'G' : 'L';
    if (!duplicate) {
        dip_time_digits(time_end_deliv[ci]);
        dip_date_digits(time_end_deliv[ci] + 6);
    }
    // Whole litres as the screens show them: the start volumes were stored rounded.
    fill_volumes(primary, std::floor(start_delivery_vol_conv[ci]), std::floor(volume15[ci] + 0.5),
                 start_delivery_conv_text[ci]);
    fill_volumes(secondary, std::floor(start_delivery_volume[ci]), std::floor(volume_litres[ci] + 0.5),
                 start_delivery_text[ci]);

    if (!print_claim()) {
        prn_status = 3;
        tk_dip_show_status();
        return prn_status;
    }
    port_number = 1;
    docket_line_count = 0;
    std::memset(prn_buffer_dip, 0, 40);
    const char* const header[] = {label_height(), "P 200", nullptr};
    bool comm_ended = false;
    const bool opened = tk_dip_open(header);
    if (opened) {
        tk_dip_line_hook = keep_line;
        bool printed = tk_run(kHeader) && docket_body(&comm_ended);
        tk_dip_line_hook = nullptr;
        if (printed) {
            if (!tk_label) {
                eps_ticket_close(tk_port);
                tk_byte(ESC);
                tk_byte('q');
            } else {
                lbl_command(tk_port, "END");
                lbl_command(tk_port, "INDEX");
                lbl_command(tk_port, "END");
                tk_dip_label_status("VARIABLE COMM 9600,N,8,2");
            }
        }
    }
    // A port that prints nothing (a PC link) still files what was delivered.
    if (!opened && prn_status == 0) result_of(primary);
    file_record();
    print_release();
    tk_dip_show_status();
    return prn_status;
}
