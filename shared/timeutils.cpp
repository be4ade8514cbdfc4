// Calendar arithmetic over the 1970-2099 range, where every fourth year is a leap year.
#include "shared/timeutils.h"

namespace {
// For common years; timeutils_year_day() adds the leap day itself. Indexed by month - 1, so months
// must be 1 to 12.
const uint16_t days_before_month[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Floor division and the matching non-negative remainder.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
}  // namespace

bool timeutils_is_leap_year(int year) { return year % 4 == 0; }

int timeutils_days_in_month(int year, int month) {
    static const uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && timeutils_is_leap_year(year) ? 29 : days[month - 1];
}

int timeutils_year_day(int year, int month, int mday) {
    int yday = days_before_month[month - 1] + mday;
    // The leap day shifts dates from March on: 1 March 1972 is 59 + 1 + 1 = 61.
    if (month > 2 && timeutils_is_leap_year(year)) {
        yday++;
    }
    return yday;
}

uint64_t timeutils_seconds_since_1970(int year, int month, int mday, int hour, int minute, int second) {
    int64_t years = year - 1970;
    // Leap years from 1970 up to (not including) year: 1972, 1976, ...
    int64_t leaps = floor_div(year - 1 - 1968, 4);
    // The year day starts at 1, so 1 is taken off. For 1 January 1973, leaps is (1972 - 1968) / 4
    // = 1 and days is 3 * 365 + 1 + 1 - 1 = 1096.
    int64_t days = years * 365 + leaps + timeutils_year_day(year, month, mday) - 1;
    return uint64_t(((days * 24 + hour) * 60 + minute) * 60 + second);
}

void timeutils_seconds_since_1970_to_struct_time(uint64_t t, timeutils_struct_time_t *tm) {
    uint64_t days = t / 86400;
    uint32_t secs = uint32_t(t % 86400);
    tm->tm_hour = uint8_t(secs / 3600);
    tm->tm_min = uint8_t(secs / 60 % 60);
    tm->tm_sec = uint8_t(secs % 60);
    // Day 0 was a Thursday, which is 3 when Monday is 0. This needs the full day count, so it
    // comes before the loops that reduce days.
    tm->tm_wday = uint8_t((days + 3) % 7);
    int year = 1970;
    for (;;) {
        int len = timeutils_is_leap_year(year) ? 366 : 365;
        if (days < uint64_t(len)) {
            break;
        }
        days -= len;
        year++;
    }
    tm->tm_year = uint16_t(year);
    tm->tm_yday = uint16_t(days + 1);
    int month = 1;
    while (days >= uint64_t(timeutils_days_in_month(year, month))) {
        days -= timeutils_days_in_month(year, month);
        month++;
    }
    tm->tm_mon = uint8_t(month);
    tm->tm_mday = uint8_t(days + 1);
}

uint64_t timeutils_mktime(int year, int64_t month, int64_t mday, int64_t hours, int64_t minutes, int64_t seconds) {
    // The carry is added upward before the field is reduced, since both use the old value. With
    // seconds at -1, floor_div gives -1, so minutes drops by 1 and seconds becomes 59.
    minutes += floor_div(seconds, 60);
    seconds -= floor_div(seconds, 60) * 60;
    hours += floor_div(minutes, 60);
    minutes -= floor_div(minutes, 60) * 60;
    mday += floor_div(hours, 24);
    hours -= floor_div(hours, 24) * 24;
    month -= 1;
    int64_t y = year + floor_div(month, 12);
    month = month - floor_div(month, 12) * 12 + 1;
    // Days come last because month lengths depend on the settled month and year. Day 0 of March
    // 2024 steps back to February and becomes day 29.
    while (mday < 1) {
        if (--month < 1) {
            month = 12;
            y--;
        }
        mday += timeutils_days_in_month(int(y), int(month));
    }
    while (mday > timeutils_days_in_month(int(y), int(month))) {
        mday -= timeutils_days_in_month(int(y), int(month));
        if (++month > 12) {
            month = 1;
            y++;
        }
    }
    return timeutils_seconds_since_1970(int(y), int(month), int(mday), int(hours), int(minutes), int(seconds));
}
