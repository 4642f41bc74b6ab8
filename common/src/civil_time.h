// A time as a civil date and time, computed without the C library: for a child
// of a fork that must not call the C library's local time conversion (see
// log_location_mac.cpp).
#pragma once

#include <cstdint>
#include <ctime>

// `utc` shifted by `offsetSeconds` (east of UTC), as a date and time of the
// proleptic Gregorian calendar, with the weekday and the day of the year.
// `tm_isdst` is -1: whether that offset is summer time is not known here.
inline void CivilTime(std::time_t utc, long offsetSeconds, std::tm& out) {
    constexpr int64_t secondsPerDay = 86400;
    const int64_t local = static_cast<int64_t>(utc) + offsetSeconds;
    int64_t days = local / secondsPerDay;  // since 1970-01-01
    int64_t seconds = local % secondsPerDay;
    if (seconds < 0) {
        seconds += secondsPerDay;
        --days;
    }
    // Eras of 400 years (146097 days) whose years start on the 1st of March,
    // so that a leap day is the last day of its year.
    const int64_t shifted = days + 719468;  // days since 0000-03-01
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int daysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

    out = std::tm{};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = static_cast<int>(month - 1);
    out.tm_mday = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    out.tm_hour = static_cast<int>(seconds / 3600);
    out.tm_min = static_cast<int>(seconds / 60 % 60);
    out.tm_sec = static_cast<int>(seconds % 60);
    out.tm_wday = static_cast<int>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
    out.tm_yday = daysBeforeMonth[out.tm_mon] + out.tm_mday - 1 + (leap && month > 2 ? 1 : 0);
    out.tm_isdst = -1;
#if defined(__APPLE__) || defined(__linux__)
    out.tm_gmtoff = offsetSeconds;
#endif
}
