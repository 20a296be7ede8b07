// Start-up validation of the non-parameters: the meter and TANKSCOPE checks,
// the corrupted-data alarms.
#include <cstring>

#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"

namespace {

// Run-time initialisation that precedes the checks.
void runtime_init(void) {
    lcd_refresh_reset();
    lcd_wait_reset();
    meter_tick = 0;
    dip_tick = 0;
    beep_request = 0;
    beep_count = 0;
    flash_count = 0;
    key_release_count = 0;
    keypad_StoredPressL = 0;
    keypad_StoredPressH = 0;
    key_enbl = 1;
    batch_int = 0;
    batch_start = 0;
    batch_stage = 0;
    start_stop_status = 'c';
    relays_on = 0;
    sg_setup_enable = 1;
    solenoid_operate = 'N';
    solenoid_active_fleet_ref = 0;
    min_vol_flag = 0;
    opermode = OPERMODE_STANDBY;
}

}  // namespace

void mtr_nv_validate(void) {
    runtime_init();
    MTR_Tankscope_mode = 'E';
    opermode = OPERMODE_STANDBY;
    lcd_load_main_glyphs();
    relay_init();
    data_err_mtr_store = static_cast<std::uint8_t>(data_err);
    lcd_refresh_reset();
}

void dip_nv_validate(void) { data_err_dip = 0; }

void mtr_corrupted_alarm(void) {}
