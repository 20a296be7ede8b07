// Meter main loop: the scheduler rotation, the slow-tick housekeeping and the keys.
#include "delivery.h"

#include "keypad.h"
#include "lcd.h"
#include "metering.h"

std::uint8_t preset_active;
std::uint8_t ticket_printing;
std::uint8_t print_sequence_flag;
std::uint8_t print_error;
std::uint8_t product_change_allowed;
std::uint8_t product_prompt_pending;

namespace {
std::uint8_t second_half_due;
}

void meter_housekeeping_first(void) {
    if (!meter_tick) return;
    meter_tick = 0;
    second_half_due = 1;
    key_reenable();
    meter_pause_tick();
    screen_refresh = 1;
    pulse_housekeeping_first();  // until the meter scheduler lands
}

void meter_housekeeping_second(void) {
    if (!second_half_due) return;
    second_half_due = 0;
    pulse_housekeeping_second();  // until the meter scheduler lands
}

void meter_tick_services(void) {
    meter_housekeeping_first();
    meter_housekeeping_second();
}

void nopulse_timer_check(void) {}
void valve_control(void) {}
void start_delivery(void) {}
void stop_delivery(void) {}
void meter_keys(void) {}
void delivery_end(void) {}
void end_of_delivery(void) {}
void delivery_on_pulser_edge(void) {}
void delivery_on_flow_end(void) {}
void product_return_start(void) {}

void meter_loop_step(void) {
    // The metering steps of the rotation, until the meter scheduler lands.
    flow_sample();
    if (pulseout_pending == 0 || temp_read_permit) {
        temp_read_permit = 0;
        read_temperature();
        select_addends();
    }
    select_kf_band();
    dual_line2_watch();
    lcd_refresh_step1();
    lcd_refresh_step2();
    lcd_refresh_step3();
    lcd_refresh_step4();
    lcd_refresh_step5();
    meter_tick_services();
}
