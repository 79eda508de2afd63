#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ridgeloom {

// The units measurements are shown in. Stored values are always SI (metres, seconds, metres per second,
// degrees Celsius); only the texts depend on the unit system. The user's choice is the `unitSystem` setting.
class UnitSystem {
public:
    enum Value : uint8_t {
        imperial,
        metric,
    };
    static constexpr size_t caseCount = 2;

    // The settings key of the user's choice and the value used when nothing is stored.
    static constexpr std::string_view defaultsKey = "unitSystem";
    static constexpr std::string_view defaultRawValue = "imperial";

    static constexpr double metersPerKilometer = 1000.0;
    static constexpr double metersPerMile = 1609.34;
    static constexpr double feetPerMeter = 3.28084;
    static constexpr double kmhPerMps = 3.6;
    static constexpr double mphPerMps = 2.23694;
    // Below this many kilometres (or miles) a distance is shown in metres (or feet).
    static constexpr double smallUnitThreshold = 0.1;

    constexpr UnitSystem(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // [imperial, metric].
    static const std::array<UnitSystem, caseCount>& allCases();
    // Exactly "imperial" or "metric" (case-sensitive); nothing for any other text.
    static std::optional<UnitSystem> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }

    // A stored preference: metric exactly when the text is "metric"; anything else (also "Metric" or an
    // empty text) is imperial.
    static UnitSystem fromPreference(std::string_view stored);
    bool isMetric() const { return value_ == metric; }

    // "99 m", "12.3 km"; "328 ft", "1.0 mi".
    std::string formatDistance(double meters) const;
    // "36.0 km/h"; "22.4 mph".
    std::string formatSpeed(double metersPerSecond) const;
    // "20°C"; "68°F".
    std::string formatTemperature(double celsius) const;

    // Whole minutes and seconds, no hour field: 3725 s is "62:05". Seconds are truncated, not rounded.
    // A value that is not a finite number of at least -1 s and below 2^63 s gives "--:--".
    static std::string formatPace(double seconds);
    // "05:09" under an hour, else "1:02:05" (hours not capped). Truncated like formatPace, and "--:--"
    // for the same values.
    static std::string formatDuration(double seconds);

private:
    Value value_;
};

} // namespace ridgeloom
