#include <gtest/gtest.h>

#include <cmath>

#include "store/WeatherSnapshot.h"

using namespace ridgeloom;

TEST(WeatherSnapshot, ConditionByCode)
{
    struct Case {
        int64_t code;
        const char* symbol;
        const char* text;
    };
    const Case cases[] = {
        {-1, "thermometer", ""},       {0, "sun.max.fill", "Clear"},          {3, "cloud.fill", "Overcast"},
        {48, "cloud.fog.fill", "Fog"}, {57, "cloud.drizzle.fill", "Freezing Drizzle"},
        {99, "cloud.bolt.rain.fill", "Thunderstorm with Hail"},
        {-2, "cloud.fill", "Unknown"}, {4, "cloud.fill", "Unknown"},          {100, "cloud.fill", "Unknown"},
    };
    for (const auto& c : cases) {
        WeatherSnapshot s;
        s.weatherCode = c.code;
        EXPECT_EQ(s.symbolName(), c.symbol) << c.code;
        EXPECT_EQ(s.conditionText(), c.text) << c.code;
    }
}

TEST(WeatherSnapshot, AirQualityBands)
{
    using N = NamedColor::Name;
    struct Case {
        std::optional<int64_t> aqi;
        std::optional<std::string_view> category;
        N color;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, N::secondaryLabel}, {0, "Good", N::green},     {50, "Good", N::green},
        {51, "Moderate", N::yellow},  {150, "USG", N::orange},  {200, "Unhealthy", N::red},
        {300, "Very Unhealthy", N::purple}, {301, "Hazardous", N::custom}, {-1, "Hazardous", N::custom},
    };
    for (const auto& c : cases) {
        WeatherSnapshot s;
        s.aqi = c.aqi;
        EXPECT_EQ(s.aqiCategory(), c.category);
        EXPECT_EQ(s.aqiColor().name, c.color);
    }
    WeatherSnapshot hazardous;
    hazardous.aqi = 301;
    EXPECT_EQ(hazardous.aqiColor(), (NamedColor{N::custom, 0.5, 0.0, 0.0, 1.0}));
}

TEST(WeatherSnapshot, JsonForm)
{
    const WeatherSnapshot s{21.5, 2, 40, 12.25, 270, std::nullopt};
    const auto json = s.toJSON();
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, R"({"temperatureCelsius":21.5,"weatherCode":2,"humidity":40,"windSpeedKmh":12.25,"windDirectionDegrees":270})");
    EXPECT_EQ(WeatherSnapshot::fromJSON(*json), s);

    const std::string base = R"("temperatureCelsius":21.5,"weatherCode":2,"humidity":40,"windSpeedKmh":12.25)";
    EXPECT_EQ(WeatherSnapshot::fromJSON("{" + base + R"(,"windDirectionDegrees":270,"aqi":null})"), s);
    const auto withAqi = WeatherSnapshot::fromJSON("{" + base + R"(,"windDirectionDegrees":270,"aqi":0,"extra":[1]})");
    ASSERT_TRUE(withAqi);
    EXPECT_EQ(withAqi->aqi, 0);
    EXPECT_NE(*withAqi, s);

    const char* unreadable[] = {
        R"({"temperatureCelsius":21.5,"weatherCode":2,"windSpeedKmh":12.25,"windDirectionDegrees":270})",
        R"({"temperatureCelsius":null,"weatherCode":2,"humidity":40,"windSpeedKmh":1,"windDirectionDegrees":270})",
        R"({"temperatureCelsius":1,"weatherCode":2.5,"humidity":40,"windSpeedKmh":1,"windDirectionDegrees":270})",
        R"({"temperatureCelsius":1,"weatherCode":"2","humidity":40,"windSpeedKmh":1,"windDirectionDegrees":270})",
        R"([{"temperatureCelsius":1,"weatherCode":2,"humidity":40,"windSpeedKmh":1,"windDirectionDegrees":270}])",
    };
    for (const char* text : unreadable) EXPECT_FALSE(WeatherSnapshot::fromJSON(text)) << text;

    WeatherSnapshot nan = s;
    nan.temperatureCelsius = std::nan("");
    EXPECT_NE(nan, nan);
    const auto unwritten = nan.toJSON();
    ASSERT_FALSE(unwritten);
    EXPECT_EQ(unwritten.error(), JsonWriter::Failure::nonFiniteNumber);
}
