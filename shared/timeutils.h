// Calendar arithmetic for the time module and file time stamps: days since 1970 with every
// year divisible by 4 a leap year (correct from 1970 to 2099); Monday is weekday 0.
#pragma once
#include <cstdint>

struct timeutils_struct_time_t {
    uint16_t tm_year;  // e.g. 2026
    uint8_t tm_mon;    // 1..12
    uint8_t tm_mday;   // 1..31
    uint8_t tm_hour;
    uint8_t tm_min;
    uint8_t tm_sec;
    uint8_t tm_wday;   // 0 = Monday
    uint16_t tm_yday;  // 1..366
};

bool timeutils_is_leap_year(int year);
int timeutils_days_in_month(int year, int month);
// Day of the year, 1 for January 1st.
int timeutils_year_day(int year, int month, int mday);
uint64_t timeutils_seconds_since_1970(int year, int month, int mday, int hour, int minute, int second);
void timeutils_seconds_since_1970_to_struct_time(uint64_t t, timeutils_struct_time_t *tm);
// Seconds since 1970 after carrying out-of-range fields: seconds into minutes, minutes into
// hours, hours into days, months into years, then days into months.
uint64_t timeutils_mktime(int year, int64_t month, int64_t mday, int64_t hours, int64_t minutes, int64_t seconds);
