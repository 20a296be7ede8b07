// Firmware spine: the tasks "Main" and "Back", the power-up sequence, the power-up counter,
// the main loop and the restart routine.
#include "main.h"

#include <cstring>

#include "delivery.h"
#include "board.h"
#include "lcd.h"
#include "modbus.h"
#include "registers.h"
#include "rtos.h"
#include "tankscope.h"

eOperMode_t opermode = OPERMODE_STANDBY;
char MTR_Tankscope_mode = 'E';
char system_startup_mode;
char pwr_int[4];
std::uint8_t restart_request;
std::uint32_t main_loop_passes;
void* main_task_handle;

char data_err;
std::uint8_t data_err_mtr_store;
char data_err_dip;
char data_err_dip_store;

namespace {

void delay_long(int times) {
    for (int i = 0; i < times; ++i) Delay_Loop(65535);
}

void show_all_lines(void) {
    for (std::uint8_t n = 1; n <= 5; ++n) lcd_show_line(n);
}

void identification_screen(void) {
    lcd_put_text(1, "              ");
    char line[LCD_LINE_CHARS + 1];
    std::memset(line, ' ', LCD_LINE_CHARS);
    line[LCD_LINE_CHARS] = 0;
    std::memcpy(line, "FIRMWARE VER.:", 14);
    std::memcpy(line + 14, FIRMWARE_VERSION, 8);
    line[22] = ' ';
    lcd_put_text(2, line);
    (void)reg8(__RTCBAR, RTC_STATUS);  // battery status: read, always shown as OK
    lcd_put_text(3, "NVRAM BATTERY: OK       ");
    std::memset(line, ' ', LCD_LINE_CHARS);
    std::memcpy(line, "PCB S/N:", 8);
    for (std::uint8_t a = 0; a < 7; ++a) {
        // The address has to be written before each data read; seven RAM bytes, 0 to 6, give the
        // serial number.
        reg8_write(__RTCBAR, RTC_RAM_ADDR, a);
        line[9 + a] = static_cast<char>(reg8(__RTCBAR, RTC_RAM_DATA));
    }
    lcd_put_text(4, line);
    std::memset(line, ' ', LCD_LINE_CHARS);
    std::uint8_t reset_status = reg8(__IPSBAR, REG_RESET_STATUS);
    // Bits 5..0 appear as two octal digits unless the status is exactly 4: 0x20 shows as "40".
    if (reset_status != 4) {
        line[22] = static_cast<char>('0' + ((reset_status >> 3) & 7));
        line[23] = static_cast<char>('0' + (reset_status & 7));
    }
    lcd_put_text(5, line);
    show_all_lines();
    delay_long(8);
}

void display_test(void) {
    for (std::uint8_t n = 1; n <= 5; ++n) lcd_fill_line(n);
    delay_long(4);
    lcd_blank_all();
    show_all_lines();
    delay_long(4);
    lcd_put_text(1, "00000000000000");
    for (std::uint8_t n = 2; n <= 5; ++n) lcd_put_text(n, "000000000000000000000000");
    show_all_lines();
    delay_long(4);
}

}  // namespace

void power_up_counter_update(void) {
    for (int i = 0; i < 3; ++i) {
        if (pwr_int[i] < '0' || pwr_int[i] > '9') {
            data_err = 0x22;
            // Four bytes, so the terminator is repaired too; the increment below then makes the
            // text "001".
            std::memcpy(pwr_int, "000", 4);
            break;
        }
    }
    // Adds one from the last digit with a carry: "009" turns its 9 into 0 and stops at the next
    // digit, giving "010". Only "999" runs off the front and leaves i at -1.
    int i = 2;
    for (; i >= 0; --i) {
        if (pwr_int[i] < '9') {
            ++pwr_int[i];
            break;
        }
        pwr_int[i] = '0';
    }
    if (i < 0) std::memcpy(pwr_int, "001", 3);  // after "999"
}

void startup_routine(void) {
    reg8_write(__IPSBAR, REG_WCR, 0);
    reg8_write(__IPSBAR, REG_WSR, 0x55);
    reg8_write(__IPSBAR, REG_WSR, 0xAA);

    reg8_write(__IPSBAR, REG_PORT3_DATA, static_cast<std::uint8_t>(reg8(__IPSBAR, REG_PORT3_DATA) | 0x40));
    relay_init();
    reg8_write(__IPSBAR, REG_PORT1_SET, 0x04);
    reg8_write(__IPSBAR, REG_PORT1_CLR, 0xBF);
    relay_signal[4] = 1;
    relay_update();
    relay_signal[5] = 1;
    relay_update();

    // Must precede mtr_nv_validate, whose SETUP menu draws its up arrow with these glyphs before
    // the main set is loaded.
    lcd_load_menu_glyphs();
    identification_screen();

    mtr_nv_validate();
    dip_startup_init();

    // Comes after the validation because a regional setup writes "000" to the counter, which
    // becomes "001" here.
    power_up_counter_update();
    restart_request = 0;

    for (std::uint8_t n = 1; n <= 5; ++n) lcd_clear_line(n);
    opermode = OPERMODE_STANDBY;
    reg32_write(__IPSBAR, REG_CONTROL, 0x03000000);

    if (system_startup_mode == 'D') {
        batch_stage = 0;
        dip_enter(2);
    } else {
        lcd_put_text(1, "MTR           ");
        lcd_show_line(1);
        delay_long(4);
    }

    display_test();

    lcd_blank_all();
    ticket_printing = 0;
    print_sequence_flag = 0;
}

void vMainTask(void* pvParameters) {
    if (pvParameters != nullptr) fw_assert("main", 625);
    main_task_handle = xTaskGetCurrentTaskHandle();
    startup_routine();
    // A MODBUS port answers from power-up on, with the settings just validated.
    modbus_start();
    for (;;) {
        if (MTR_Tankscope_mode == 'E') {
            meter_loop_step();
        } else {
            dip_loop_pass();
        }
        taskYIELD();
        ++main_loop_passes;
        if (MTR_Tankscope_mode != 'E') {
            SleepCPP(20);
        } else if (main_loop_passes > 10000) {
            // The loop's rest ends early when a byte arrives on COM1 or COM2 (the receive
            // interrupt gives the notification), so that a request waits no 10 ms for it.
            ulTaskNotifyTake(pdTRUE, 0);  // only bytes from now on count
            ulTaskNotifyTake(pdTRUE, 10);
            main_loop_passes = 0;
        }
    }
}

void vBackTask(void* pvParameters) {
    if (pvParameters != nullptr) fw_assert("main", 675);
    // The Modbus slave is served here: "Back" runs whenever "Main" yields or waits (a main
    // loop pass, a sensor-bus reply, a menu, a print job), so a master is answered within
    // its time-out in every mode.
    for (;;) {
        modbus_poll();
        taskYIELD();
    }
}

void restart_routine(void) {
    lcd_put_text(1, "REBOOTING...  ");
    lcd_show_line(1);
    lcd_put_text(2, "please wait             ");
    lcd_show_line(2);
    for (std::uint8_t n = 3; n <= 5; ++n) lcd_clear_line(n);
    // Entered only after the screen is drawn; from here no other task is to run.
    taskENTER_CRITICAL();
    vPortHaltTask();
}
