// The simulated calendar clock behind the real-time-clock registers: a start time (the
// PC's local time or one given on the command line) advanced by simulated time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

struct CivilTime {
    int year, month, day, hour, minute, second;
    int weekday;  // 0 = Sunday
};

// Seconds of a local civil time counted as if it were UTC (no time zone, no DST).
std::int64_t civil_to_seconds(int year, int month, int day, int hour, int minute, int second);
CivilTime seconds_to_civil(std::int64_t seconds);

// Parses "2026-12-18T12:00:00" (seconds optional); nullopt when malformed or out of range.
std::optional<std::int64_t> parse_clock(const std::string& text);

// The PC's local time now, as civil seconds.
std::int64_t pc_local_seconds();

void sim_clock_set_start(std::int64_t civil_seconds);
std::int64_t sim_clock_start();
// Local civil time now: the start plus the simulated time elapsed (as civil seconds, and
// as a date and time).
std::int64_t sim_clock_seconds();
CivilTime sim_clock_now();

}  // namespace host
