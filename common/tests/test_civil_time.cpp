// The civil time that a forked child's log lines use when it must not call the
// C library's local time conversion: it must agree with the C library's UTC
// conversion of the shifted time, field by field.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "civil_time.h"

namespace {

std::string describe(const std::tm& t) {
    char text[96];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday);
    return text;
}

// The C library's answer for `utc` shifted by `offset`.
std::string expected(std::time_t utc, long offset) {
    const std::time_t shifted = utc + offset;
    std::tm t{};
    gmtime_r(&shifted, &t);
    return describe(t);
}

std::string computed(std::time_t utc, long offset) {
    std::tm t{};
    CivilTime(utc, offset, t);
    return describe(t);
}

// Offsets east and west of UTC, whole hours and not.
const long offsets[] = {0, 19800, -12600, 50400, -43200};

TEST(CivilTime, AgreesWithTheCLibraryAroundTheCalendarsEdges) {
    const std::time_t edges[] = {
        0,            // 1970-01-01 00:00:00
        -1,           // 1969-12-31 23:59:59
        951782400,    // 2000-02-29, a leap day of a year divisible by 400
        951868800,    // 2000-03-01
        4107542400,   // 2100-03-01, after a February without a leap day
        -2203891200,  // 1900-03-01, likewise
        1735689599,   // 2024-12-31 23:59:59, the last day of a leap year
        1798761599,   // 2026-12-31 23:59:59
        -62135596800, // 0001-01-01
    };
    for (const std::time_t utc : edges) {
        for (const long offset : offsets) {
            EXPECT_EQ(computed(utc, offset), expected(utc, offset)) << "utc " << utc << " offset " << offset;
        }
    }
}

TEST(CivilTime, AgreesWithTheCLibraryOverSixCenturies) {
    // Steps of a week and an odd number of seconds, so that every weekday, hour
    // and day of the year comes round, from 1800 to 2400.
    const std::time_t first = -5364662400;  // 1800-01-01
    const std::time_t last = 13569465600;   // 2400-01-01
    const std::time_t step = 7 * 86400 + 3607;
    int mismatches = 0;
    size_t round = 0;
    for (std::time_t utc = first; utc < last && mismatches < 5; utc += step, ++round) {
        const long offset = offsets[round % (sizeof(offsets) / sizeof(offsets[0]))];
        const std::string want = expected(utc, offset);
        const std::string got = computed(utc, offset);
        if (got != want) {
            ++mismatches;
            ADD_FAILURE() << "utc " << utc << " offset " << offset << ": " << got << " instead of " << want;
        }
    }
}

}  // namespace
