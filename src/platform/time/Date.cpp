/*
 * Converts Date values to proleptic Gregorian calendar fields and back, and to ISO 8601 text.
 * utcFields splits a date's seconds since 2001 into whole days and seconds of the day, then passes
 * days since 1970 to civilFromDays; dateFromUtc goes the other way through daysFromCivil. The
 * civil routines divide time into 400-year eras, so years before 1970 and negative years work too.
 */
#include "platform/time/Date.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace ridgeloom {

Date Date::now()
{
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // Goes through Unix seconds, so the offset to 2001 is applied in one place only.
    return fromTimeIntervalSince1970(static_cast<double>(ns) / 1e9);
}

namespace time {

// Howard Hinnant's civil-date algorithms.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The computed year starts in March, so the leap day falls at its end; January and February
    // count with the year before.
    y -= m <= 2;
    // Rounds the division toward the past, so negative years land in the right era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day)
{
    z += 719468;
    // Same rounding toward the past for days before the era start.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February move back to the calendar year they belong to.
    year = y + (month <= 2);
}

// Work in seconds since 2001 itself, so a fraction of a second survives the round trip exactly.
constexpr int64_t referenceDay = 11323; // 2001-01-01 in days since 1970-01-01

UtcFields utcFields(Date date)
{
    const double s = date.timeIntervalSinceReferenceDate();
    // floor keeps the fraction in [0, 1): -0.25 gives whole -1 and fraction 0.75.
    const double whole = std::floor(s);
    const auto secs = static_cast<int64_t>(whole);
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // Turns truncating division into floor division: -1 s gives day -1 and 86399 s, that is
    // 2000-12-31 23:59:59.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    UtcFields f;
    unsigned m = 1, d = 1;
    civilFromDays(days + referenceDay, f.year, m, d);
    f.month = static_cast<int>(m);
    f.day = static_cast<int>(d);
    f.hour = static_cast<int>(rem / 3600);
    f.minute = static_cast<int>((rem % 3600) / 60);
    f.second = static_cast<int>(rem % 60);
    f.fraction = s - whole;
    return f;
}

Date dateFromUtc(const UtcFields& f)
{
    const int64_t days = daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) - referenceDay;
    // Fields outside their range roll over: hour 25 gives 01:00 on the next day.
    return Date(static_cast<double>(days * 86400 + f.hour * 3600 + f.minute * 60 + f.second) + f.fraction);
}

std::string iso8601(Date date)
{
    const UtcFields f = utcFields(date);
    char buf[64];
    // Integers only: no locale can change these digits.
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(f.year), f.month, f.day,
                  f.hour, f.minute, f.second);
    // The fraction is not written.
    return buf;
}

} // namespace time
} // namespace ridgeloom
