#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Expected.h"
#include "platform/json/JsonWriter.h"

namespace ridgeloom {

// A colour as the views know it: one of the standard named colours, or an explicit sRGB value.
struct NamedColor {
    enum class Name { secondaryLabel, green, yellow, orange, red, purple, custom };
    Name name = Name::custom;
    double red = 0.0, green = 0.0, blue = 0.0, opacity = 1.0; // only for `custom`

    friend bool operator==(const NamedColor&, const NamedColor&) = default;
};

// The weather at the start or the end of an activity, as the phone and watch record it.
struct WeatherSnapshot {
    double temperatureCelsius = 0.0;
    int64_t weatherCode = -1; // WMO interpretation code 0…99; -1 when no condition is known
    int64_t humidity = 0;     // per cent
    double windSpeedKmh = 0.0;
    int64_t windDirectionDegrees = 0;
    std::optional<int64_t> aqi; // US air quality index

    // Floats compare numerically, so a NaN temperature is unequal to itself.
    friend bool operator==(const WeatherSnapshot&, const WeatherSnapshot&) = default;

    std::string_view symbolName() const;
    std::string_view conditionText() const;
    std::optional<std::string_view> aqiCategory() const;
    NamedColor aqiColor() const;

    // One JSON object; "aqi" is left out when absent. A float that is not finite fails it.
    Expected<std::string, JsonWriter::Failure> toJSON() const;
    // Strict: the five required keys present, non-null and of their form; "aqi" may be missing or null.
    static std::optional<WeatherSnapshot> fromJSON(std::string_view json);
};

} // namespace ridgeloom
