#include "analysis/UnitSystem.h"

#include "platform/json/Numbers.h"

#include <cmath>

namespace ridgeloom {

namespace {

constexpr std::string_view unknownTime = "--:--";

// The seconds truncated toward zero, when they are a whole number a caller can show.
std::optional<int64_t> wholeSeconds(double seconds)
{
    // 2^63: the first value that no longer fits a signed 64-bit integer.
    if (!(seconds > -1.0) || !(seconds < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(seconds);
}

} // namespace

const std::array<UnitSystem, UnitSystem::caseCount>& UnitSystem::allCases()
{
    static const std::array<UnitSystem, caseCount> cases{imperial, metric};
    return cases;
}

std::optional<UnitSystem> UnitSystem::fromRawValue(std::string_view raw)
{
    if (raw == "imperial") return UnitSystem(imperial);
    if (raw == "metric") return UnitSystem(metric);
    return std::nullopt;
}

std::string_view UnitSystem::rawValue() const
{
    return value_ == metric ? "metric" : "imperial";
}

UnitSystem UnitSystem::fromPreference(std::string_view stored)
{
    return stored == "metric" ? metric : imperial;
}

std::string UnitSystem::formatDistance(double meters) const
{
    std::string out;
    if (value_ == metric) {
        const double kilometers = meters / metersPerKilometer;
        if (kilometers < smallUnitThreshold) {
            numbers::appendFixed(out, meters, 0);
            out += " m";
        } else {
            numbers::appendFixed(out, kilometers, 1);
            out += " km";
        }
    } else {
        const double miles = meters / metersPerMile;
        if (miles < smallUnitThreshold) {
            numbers::appendFixed(out, meters * feetPerMeter, 0);
            out += " ft";
        } else {
            numbers::appendFixed(out, miles, 1);
            out += " mi";
        }
    }
    return out;
}

std::string UnitSystem::formatSpeed(double metersPerSecond) const
{
    std::string out;
    if (value_ == metric) {
        numbers::appendFixed(out, metersPerSecond * kmhPerMps, 1);
        out += " km/h";
    } else {
        numbers::appendFixed(out, metersPerSecond * mphPerMps, 1);
        out += " mph";
    }
    return out;
}

std::string UnitSystem::formatTemperature(double celsius) const
{
    std::string out;
    if (value_ == metric) {
        numbers::appendFixed(out, celsius, 0);
        out += "\u00B0C";
    } else {
        numbers::appendFixed(out, celsius * 9.0 / 5.0 + 32.0, 0);
        out += "\u00B0F";
    }
    return out;
}

std::string UnitSystem::formatPace(double seconds)
{
    const auto n = wholeSeconds(seconds);
    if (!n) return std::string(unknownTime);
    std::string out;
    numbers::appendInteger(out, *n / 60);
    out += ':';
    numbers::appendZeroPadded(out, *n % 60, 2);
    return out;
}

std::string UnitSystem::formatDuration(double seconds)
{
    const auto n = wholeSeconds(seconds);
    if (!n) return std::string(unknownTime);
    std::string out;
    if (*n < 3600) {
        numbers::appendZeroPadded(out, (*n % 3600) / 60, 2);
    } else {
        numbers::appendInteger(out, *n / 3600);
        out += ':';
        numbers::appendZeroPadded(out, (*n % 3600) / 60, 2);
    }
    out += ':';
    numbers::appendZeroPadded(out, *n % 60, 2);
    return out;
}

} // namespace ridgeloom
