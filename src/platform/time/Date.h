#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ridgeloom {

// A point in time: seconds since 2001-01-01 00:00:00 UTC, as a double, exactly as the stored JSON carries it.
// It carries no time zone. Local-time display goes through QDateTime at the edge only.
class Date {
public:
    // Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
    static constexpr double unixEpochOffset = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate) : seconds_(secondsSinceReferenceDate) {}

    static constexpr Date fromTimeIntervalSince1970(double unixSeconds) { return Date(unixSeconds - unixEpochOffset); }
    static Date now();
    static constexpr Date distantPast() { return Date(-63114076800.0); }  // 0001-01-01 00:00:00 UTC
    static constexpr Date distantFuture() { return Date(63113904000.0); } // 4001-01-01 00:00:00 UTC

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + unixEpochOffset; }
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }

    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    friend constexpr double operator-(Date a, Date b) { return a.seconds_ - b.seconds_; }
    friend constexpr Date operator+(Date a, double s) { return Date(a.seconds_ + s); }
    friend constexpr Date operator-(Date a, double s) { return Date(a.seconds_ - s); }
    friend constexpr bool operator==(Date a, Date b) { return a.seconds_ == b.seconds_; }
    friend constexpr std::partial_ordering operator<=>(Date a, Date b) { return a.seconds_ <=> b.seconds_; }

private:
    double seconds_ = 0.0;
};

// Calendar fields of a UTC instant (proleptic Gregorian).
struct UtcFields {
    int64_t year = 2001;
    int month = 1;  // 1…12
    int day = 1;    // 1…31
    int hour = 0;
    int minute = 0;
    int second = 0;
    double fraction = 0.0; // [0, 1)
};

namespace time {

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

// UTC fields of a finite date.
UtcFields utcFields(Date date);
// The date of UTC fields; no range check beyond what the arithmetic needs.
Date dateFromUtc(const UtcFields& fields);

// "2024-06-01T07:30:15Z": ISO 8601 in UTC, whole seconds (the fraction is dropped toward the past).
std::string iso8601(Date date);

} // namespace time
} // namespace ridgeloom
