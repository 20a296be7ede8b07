// The functions the firmware calls in the host: display mirror, cursor, delays, watchdog,
// assertion texts and the kernel's hooks.
#include "host_calls.h"

#include <cstdio>
#include <functional>

#include "host.h"
#include "lcd.h"
#include "main.h"
#include "panel_link.h"
#include "rtos.h"
#include "sim_engine.h"
#include "trace_vcd.h"

// Carries the firmware's display, delay, watchdog and failure calls into the simulator. Display
// calls reach the panel model that start() stores in Globals::myForm, and do nothing while it is
// null. A line update passes opermode on before the text. Delays pass in simulated time, and
// failure texts go to the console or an installed assertion box.
void SIMULATION_LCD_SCREEN(std::uint8_t line) {
    panel::PanelModel* form = host::Globals::myForm;
    if (form == nullptr) return;
    form->display().set_opermode(opermode);
    form->display().update_screen(line, lcd_line_buffer(line));
    if (host::trace::on()) host::trace::display_line(line, lcd_line_buffer(line));
}

void SIMULATION_LCD_CURSOR_ON(void) {
    if (host::Globals::myForm) host::Globals::myForm->display().cursor_on(true);
}

void SIMULATION_LCD_CURSOR_OFF(void) {
    if (host::Globals::myForm) host::Globals::myForm->display().cursor_on(false);
}

void SIMULATION_LCD_CURSOR_MOVE(std::uint8_t line, std::uint8_t column) {
    if (host::Globals::myForm) host::Globals::myForm->display().cursor_move(line, column);
}

void Service_Watchdog(void) { ++host_counters.watchdog_services; }

// Suspends the calling context in simulated time; the cast comes first so that the product is
// formed in SimTime.
void SleepCPP(std::uint32_t milliseconds) {
    sim::Engine::current().sleep_for(static_cast<sim::SimTime>(milliseconds) * sim::kMillisecond);
}

void Delay_Loop(std::uint32_t n) {
    // Whole units of 300 become milliseconds: 3000 gives one kernel tick plus 10 ms, while 299
    // gives 0 and only services the watchdog 299 times.
    auto q = static_cast<std::uint16_t>(n / 300u);
    if (q < 1) {
        for (std::uint32_t i = 0; i < n; ++i) Service_Watchdog();
        return;
    }
    Service_Watchdog();
    vTaskDelay(1);
    SleepCPP(q);
    Service_Watchdog();
}

// Returns after printing, so the caller runs on.
void fw_assert(const char* module, int line) {
    std::printf("[ASSERT:..\\ZRK1XX_Application_Firmware\\ZRK\\sources\\%s,%d]\n", module, line);
    std::fflush(stdout);
}

void vAssertCalled(unsigned long ulLine, const char* const pcFileName) {
    if (panel::assert_box_installed()) {
        panel::call_assert_box(ulLine, pcFileName);
    } else {
        std::fprintf(stderr, "%s: %lu\n", pcFileName, ulLine);
    }
}

void vApplicationMallocFailedHook(void) {
    const char text[] = "MALLOC\n\r";
    // Eight characters are the text without its terminating zero.
    for (int i = 0; i < 8; ++i) std::putchar(text[i]);
    std::fflush(stdout);
}
