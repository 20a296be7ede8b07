// Stand-ins of the dipping system's printouts, menus and radar set-up.
#include "tankscope_standins.h"

#include <cstdio>
#include <cstring>

#include "communication.h"
#include "communication_dip.h"
#include "main.h"
#include "tankscope.h"

std::uint8_t link_meter_request;

// What the docket itself files besides printing: the end time, the end volume of the
// delivery event and the transaction record (delivery number, compartment, end date and
// time, start, end and delivered volume).
std::uint8_t dip_docket_print(void) {
    int i = compart_index(static_cast<char>(compart_num));
    char t[6], d[6];
    dip_time_digits(t);
    dip_date_digits(d);
    if (duplicate_flag != 'Y') {
        std::memcpy(time_end_deliv[i], t, 6);
        std::memcpy(time_end_deliv[i] + 6, d, 6);
    }
    auto five = [](char* out, double volume) {
        char printed[48];
        if (volume < 0.0) volume = 0.0;
        if (volume > 99999.0) volume = 99999.0;
        std::snprintf(printed, sizeof printed, "%05d", static_cast<int>(volume));
        std::memcpy(out, printed, 5);
    };
    double start = start_delivery_vol_conv[i];
    double end = volume15[i] + 0.5;
    std::memset(delivery_end_buffer, 0, sizeof delivery_end_buffer);
    five(delivery_end_buffer, end);
    std::memset(transactions_history_temp, ' ', sizeof transactions_history_temp);
    std::memcpy(transactions_history_temp, deliv_num_dip + 4, 2);
    transactions_history_temp[2] = static_cast<char>(compart_num);
    std::memcpy(transactions_history_temp + 3, time_end_deliv[i] + 6, 6);
    std::memcpy(transactions_history_temp + 9, time_end_deliv[i], 4);
    five(transactions_history_temp + 13, start);
    five(transactions_history_temp + 18, end);
    five(transactions_history_temp + 23, start - end);
    return 0;
}

void dip_docket_reset(char ch) { (void)ch; }
std::uint8_t dip_history_print(void) { return 0; }
std::uint8_t dip_calibration_report(void) { return 0; }


void dip_setup_menu_open(void) {}
void dip_quick_menu_open(void) {}
void dip_menu_keys(std::uint8_t code) { (void)code; }
void dip_page_step(void) {}
void dip_page_sensor_diagnostic(void) {}
void dip_page_live_temperature(void) {}
void dip_page_product_selection(void) {}
void dip_page_wetlegs(void) {}
void cal_rig_valve_request(void) {}

