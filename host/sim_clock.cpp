// Simulated calendar clock: civil-time arithmetic and the start time.
#include "sim_clock.h"

#include <cstdio>
#include <ctime>

#include "sim_engine.h"

namespace host {

namespace {
// Converts between calendar dates and a count of seconds from 1970-01-01 that ignores time zones,
// and keeps one start value in that count. The current time is worked out on each call as the
// start plus the engine's elapsed simulated time, so nothing here ticks. Parsed text and the PC's
// clock enter through civil_to_seconds, and seconds_to_civil is its inverse.
std::int64_t g_start = 0;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian calendar).
static std::int64_t days_from_civil(int y, int m, int d) {
    // Counting years from March puts the leap day last, so one formula covers the month lengths:
    // 1970-01-01 becomes year 1969, day 306, and the sum comes to exactly 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153u * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2u) / 5u + static_cast<unsigned>(d) - 1u;
    const unsigned doe = yoe * 365u + yoe / 4u - yoe / 100u + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t civil_to_seconds(int year, int month, int day, int hour, int minute, int second) {
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

CivilTime seconds_to_civil(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    // Division truncates toward zero, so times before 1970 borrow a day: -1 gives day -1 at
    // 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    CivilTime t{};
    t.hour = static_cast<int>(rem / 3600);
    t.minute = static_cast<int>(rem % 3600 / 60);
    t.second = static_cast<int>(rem % 60);
    // days % 7 can be as low as -6; adding 11 keeps the sum positive and maps day 0 to 4.
    t.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (t.month <= 2));
    return t;
}

std::optional<std::int64_t> parse_clock(const std::string& text) {
    int y, mo, d, h, mi, s = 0;
    char tail = 0;
    int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
    // Five fields mean either no seconds or junk after the minutes; the second scan's %c tells
    // them apart and rejects 12:00Z. With seconds present, a trailing character makes n 7, which
    // is refused too.
    if (n == 5) {
        if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5) return std::nullopt;
    } else if (n != 6) {
        return std::nullopt;
    }
    if (y < 1900 || y > 2099 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
        return std::nullopt;
    }
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int dim = kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
    if (d > dim) return std::nullopt;
    return civil_to_seconds(y, mo, d, h, mi, s);
}

std::int64_t pc_local_seconds() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return civil_to_seconds(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                            local.tm_sec);
}

void sim_clock_set_start(std::int64_t civil_seconds) { g_start = civil_seconds; }

std::int64_t sim_clock_start() { return g_start; }

std::int64_t sim_clock_seconds() {
    // Before an engine exists the clock stands at its start; afterwards fractions of a second are
    // dropped.
    std::int64_t elapsed = sim::Engine::exists() ? static_cast<std::int64_t>(sim::Engine::current().now() / sim::kSecond) : 0;
    return g_start + elapsed;
}

CivilTime sim_clock_now() { return seconds_to_civil(sim_clock_seconds()); }

}  // namespace host
