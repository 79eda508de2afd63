/*
 * Turns a snapshot's weather code and air quality index into display text, symbol names and
 * colours, and converts snapshots to and from one JSON object. Each code lookup goes through one
 * shared table, so `symbolName` and `conditionText` always describe the same entry. Reading tracks
 * the five required keys in a bitmask and refuses the object unless all of them arrived.
 */
#include "store/WeatherSnapshot.h"

#include "platform/json/JsonReader.h"
#include "platform/json/JsonWriter.h"

namespace ridgeloom {

namespace {

struct Condition {
    std::string_view symbol;
    std::string_view text;
};

// Several codes share one entry. -1 (no known condition) gets a thermometer and empty text, and
// any unlisted code, such as 4 or 100, falls to "Unknown" with a cloud.
Condition condition(int64_t code)
{
    switch (code) {
    case -1: return {"thermometer", ""};
    case 0: return {"sun.max.fill", "Clear"};
    case 1: return {"sun.min.fill", "Mostly Clear"};
    case 2: return {"cloud.sun.fill", "Partly Cloudy"};
    case 3: return {"cloud.fill", "Overcast"};
    case 45:
    case 48: return {"cloud.fog.fill", "Fog"};
    case 51:
    case 53:
    case 55: return {"cloud.drizzle.fill", "Drizzle"};
    case 56:
    case 57: return {"cloud.drizzle.fill", "Freezing Drizzle"};
    case 61:
    case 63:
    case 65: return {"cloud.rain.fill", "Rain"};
    case 66:
    case 67: return {"cloud.rain.fill", "Freezing Rain"};
    case 71:
    case 73:
    case 75: return {"cloud.snow.fill", "Snow"};
    case 77: return {"cloud.snow.fill", "Snow Grains"};
    case 80:
    case 81:
    case 82: return {"cloud.heavyrain.fill", "Showers"};
    case 85:
    case 86: return {"cloud.snow.fill", "Snow Showers"};
    case 95: return {"cloud.bolt.rain.fill", "Thunderstorm"};
    case 96:
    case 99: return {"cloud.bolt.rain.fill", "Thunderstorm with Hail"};
    default: return {"cloud.fill", "Unknown"};
    }
}

} // namespace

std::string_view WeatherSnapshot::symbolName() const { return condition(weatherCode).symbol; }

std::string_view WeatherSnapshot::conditionText() const { return condition(weatherCode).text; }

namespace {

struct AirQualityBand {
    std::string_view category;
    NamedColor color;
};

// The band of an index; bands are inclusive and anything outside them (negative values too) is hazardous.
AirQualityBand airQualityBand(int64_t aqi)
{
    using N = NamedColor::Name;
    // The bands are tested in order with inclusive ends: 100 is Moderate and 101 is USG, while 301
    // or -5 passes every test and gets Hazardous with its custom colour.
    if (aqi >= 0 && aqi <= 50) return {"Good", {N::green}};
    if (aqi >= 51 && aqi <= 100) return {"Moderate", {N::yellow}};
    if (aqi >= 101 && aqi <= 150) return {"USG", {N::orange}};
    if (aqi >= 151 && aqi <= 200) return {"Unhealthy", {N::red}};
    if (aqi >= 201 && aqi <= 300) return {"Very Unhealthy", {N::purple}};
    return {"Hazardous", {N::custom, 0.5, 0.0, 0.0, 1.0}};
}

} // namespace

std::optional<std::string_view> WeatherSnapshot::aqiCategory() const
{
    // With no index there is no category at all, not a "Good" one.
    if (!aqi) return std::nullopt;
    return airQualityBand(*aqi).category;
}

NamedColor WeatherSnapshot::aqiColor() const
{
    if (!aqi) return {NamedColor::Name::secondaryLabel};
    return airQualityBand(*aqi).color;
}

Expected<std::string, JsonWriter::Failure> WeatherSnapshot::toJSON() const
{
    JsonWriter w(160);
    w.beginObject();
    w.key("temperatureCelsius").value(temperatureCelsius);
    // Integer fields go through the long long overload, so they are written as integers rather
    // than as doubles.
    w.key("weatherCode").value(static_cast<long long>(weatherCode));
    w.key("humidity").value(static_cast<long long>(humidity));
    w.key("windSpeedKmh").value(windSpeedKmh);
    w.key("windDirectionDegrees").value(static_cast<long long>(windDirectionDegrees));
    // A missing index is left out rather than written as null, and `fromJSON` accepts either form.
    if (aqi) w.key("aqi").value(static_cast<long long>(*aqi));
    w.endObject();
    return std::move(w).finish();
}

std::optional<WeatherSnapshot> WeatherSnapshot::fromJSON(std::string_view json)
{
    JsonCursor c(json);
    WeatherSnapshot s;
    // Bits: 1 temperature, 2 code, 4 humidity, 8 wind speed, 16 direction. All five give 31;
    // without humidity it is 27, and the object is refused.
    unsigned seen = 0;
    auto required = [&](unsigned bit, bool read) {
        if (!read) return false;
        seen |= bit;
        return true;
    };
    const bool ok = c.forEachMember([&](std::string_view key) {
        // The index is optional. A null clears it, and if the key repeats, the last value wins.
        if (key == "aqi") {
            if (c.consumeNull()) {
                s.aqi.reset();
                return true;
            }
            int64_t v = 0;
            if (!c.readInteger(v)) return false;
            s.aqi = v;
            return true;
        }
        // A null on a required key fails the whole object instead of counting as absent.
        if (key == "temperatureCelsius") return !c.consumeNull() && required(1u, c.readNumber(s.temperatureCelsius));
        if (key == "weatherCode") return !c.consumeNull() && required(2u, c.readInteger(s.weatherCode));
        if (key == "humidity") return !c.consumeNull() && required(4u, c.readInteger(s.humidity));
        if (key == "windSpeedKmh") return !c.consumeNull() && required(8u, c.readNumber(s.windSpeedKmh));
        if (key == "windDirectionDegrees")
            return !c.consumeNull() && required(16u, c.readInteger(s.windDirectionDegrees));
        // Unknown keys are skipped, so other writers may add fields.
        return c.skipValue();
    });
    // `atEnd` refuses text that trails after the object.
    if (!ok || !c.atEnd() || seen != 31u) return std::nullopt;
    return s;
}

} // namespace ridgeloom
