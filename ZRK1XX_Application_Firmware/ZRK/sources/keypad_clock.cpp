// The clock texts of the setup menu and the tickets, and setting the real-time clock from
// the time and date pages.
#include <cstring>
#include <initializer_list>

#include "keypad.h"
#include "lcd.h"
#include "board.h"
#include "registers.h"
#include "tankscope.h"

// Turns the real-time clock's BCD registers into display text, and typed text back into registers.
// Reading goes from a register through bcd_text into vram1 and from there into rtc_text, so both
// hold the same eight characters. Setting goes from the text through bcd_of into the registers,
// between a write and a run command to the control register. Reading, checking and setting dates
// all take their field positions from date_order, so they agree on date_format. The set functions
// do not check their text; clock_text_valid has to be asked first.
char rtc_text[9];
char rtc_century[3];

namespace {

constexpr std::uint8_t kControlWrite = 0x40;  // the clock holds its registers for writing
constexpr std::uint8_t kControlRun = 0xC0;    // it takes them and runs on

void bcd_text(std::uint32_t reg, char* out) {
    const std::uint8_t v = reg8(__RTCBAR, reg);
    out[0] = static_cast<char>('0' + ((v >> 4) & 0x0F));
    out[1] = static_cast<char>('0' + (v & 0x0F));
}

// Packs two digits into one BCD byte: "59" gives 0x50 | 0x09 = 0x59. Both characters must be
// digits.
std::uint8_t bcd_of(const char* digits) {
    return static_cast<std::uint8_t>(((digits[0] - '0') << 4) | ((digits[1] - '0') & 0x0F));
}

// Where day, month and year stand in a date text of `date_format`.
struct DateOrder {
    int day, month, year;
};
// Format '2' puts the month first and '3' the year; an unknown value falls back to day first.
DateOrder date_order(void) {
    if (date_format == '2') return {3, 0, 6};
    if (date_format == '3') return {6, 3, 0};
    return {0, 3, 6};
}

void to_work_copy(void) {
    std::memcpy(rtc_text, vram1, 8);
    rtc_text[8] = 0;
}

}  // namespace

bool clock_text_valid(const char* time8, const char* date8) {
    auto two = [](const char* t) { return 10 * (t[0] - '0') + (t[1] - '0'); };
    for (const char* t : {time8, time8 + 3, time8 + 6, date8, date8 + 3, date8 + 6}) {
        if (t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return false;
    }
    if (two(time8) > 23 || two(time8 + 3) > 59 || two(time8 + 6) > 59) return false;
    const DateOrder o = date_order();
    const int day = two(date8 + o.day);
    const int month = two(date8 + o.month);
    const int year = two(date8 + o.year);
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before kDays[month - 1] is read, so month 0 or 13 never indexes the
    // table.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    // The clock's century is 20: every fourth year is a leap year.
    return !(month == 2 && day == 29 && year % 4 != 0);
}

void rtc_time_text(void) {
    bcd_text(RTC_HOURS, vram1);
    vram1[2] = ':';
    bcd_text(RTC_MINUTES, vram1 + 3);
    vram1[5] = '.';
    bcd_text(RTC_SECONDS, vram1 + 6);
    to_work_copy();
}

void rtc_date_text(void) {
    const DateOrder o = date_order();
    bcd_text(RTC_DAY, vram1 + o.day);
    bcd_text(RTC_MONTH, vram1 + o.month);
    bcd_text(RTC_YEAR, vram1 + o.year);
    vram1[2] = '/';
    vram1[5] = '/';
    to_work_copy();
    std::memcpy(rtc_century, "20", 3);
}

void clock_set_time(const char* text8) {
    // The registers are held during the writes, so the clock takes all three fields together at
    // the run command.
    reg8_write(__RTCBAR, RTC_CONTROL, kControlWrite);
    reg8_write(__RTCBAR, RTC_HOURS, bcd_of(text8));
    reg8_write(__RTCBAR, RTC_MINUTES, bcd_of(text8 + 3));
    reg8_write(__RTCBAR, RTC_SECONDS, bcd_of(text8 + 6));
    reg8_write(__RTCBAR, RTC_CONTROL, kControlRun);
    Sim_SetClock();
}

void clock_set_date(const char* text8) {
    const DateOrder o = date_order();
    reg8_write(__RTCBAR, RTC_CONTROL, kControlWrite);
    reg8_write(__RTCBAR, RTC_DAY, bcd_of(text8 + o.day));
    reg8_write(__RTCBAR, RTC_MONTH, bcd_of(text8 + o.month));
    reg8_write(__RTCBAR, RTC_YEAR, bcd_of(text8 + o.year));
    reg8_write(__RTCBAR, RTC_CENTURY, 0x20);
    day_week = 1;
    reg8_write(__RTCBAR, RTC_WEEKDAY, static_cast<std::uint8_t>(day_week));
    reg8_write(__RTCBAR, RTC_CONTROL, kControlRun);
    Sim_SetClock();
}
