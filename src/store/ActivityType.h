#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ridgeloom {

// The twenty kinds of activity. Raw values are shared with the phone and watch applications.
class ActivityType {
public:
    enum Value : uint8_t {
        cycling,
        mountainBiking,
        roadCycling,
        gravelCycling,
        indoorCycling,
        eBiking,
        running,
        trailRunning,
        walking,
        hiking,
        swimming,
        aquaJogging,
        treadmill,
        car,
        bus,
        rv,
        boat,
        airplane,
        cruiseShip,
        other,
    };
    static constexpr size_t caseCount = 20;

    constexpr ActivityType(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // Exact, case-sensitive match of a raw value; no trimming.
    static std::optional<ActivityType> fromRawValue(std::string_view raw);
    static const std::array<ActivityType, caseCount>& allCases();

    // From a FIT sport and sub-sport code. Total.
    static ActivityType fromFIT(uint8_t sport, uint8_t subSport);
    // From an activity type name found in an imported file (lower-cased, exact match). Total.
    static ActivityType fromImportName(std::string_view name);

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view displayName() const;
    std::string_view activeTimeLabel() const;
    std::string_view symbolName() const;
    std::string_view exportName() const;

private:
    Value value_;
};

} // namespace ridgeloom
