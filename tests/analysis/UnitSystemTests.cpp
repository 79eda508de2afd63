/*
 * Checks that the number formatters and UnitSystem's distance, pace, duration, speed and
 * temperature texts use a point as the decimal separator, round as C printf does and never group
 * digits. This holds even while the C locale uses a comma: the fixture switches to de_DE.UTF-8
 * before each test and restores the previous locale afterwards. The last test, outside the
 * fixture, covers the two unit systems' raw values and how a stored preference string maps to one.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "platform/json/Numbers.h"
#include "analysis/UnitSystem.h"

using namespace ridgeloom;

namespace {

// Every formatter runs under a locale whose decimal separator is a comma, as the application's may be.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A null locale argument only queries the current setting; its name is kept, falling back
        // to "C", so TearDown can put it back.
        const char* previous = std::setlocale(LC_ALL, nullptr);
        saved_ = previous ? previous : "C";
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
        // Checks that the switch really took effect, so a passing test proves the formatters
        // ignore the comma.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

using DisplayNumberTest = CommaLocale;
using UnitSystemFormatTest = CommaLocale;

TEST_F(DisplayNumberTest, RoundsLikeCPrintf)
{
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Exact halves such as 0.5, 2.5, 36.5 and 0.25 round to the even digit. 0.35 and 0.05 are
    // stored just under and just over their half, so they give 0.3 and 0.1. A negative value that
    // rounds to zero keeps its sign.
    const Case cases[] = {
        {36.5, 0, "36"},   {37.5, 0, "38"},  {0.5, 0, "0"},     {1.5, 0, "2"},     {2.5, 0, "2"},
        {-0.4, 0, "-0"},   {-0.5, 0, "-0"},  {-1.5, 0, "-2"},   {99.9, 0, "100"},  {0.0, 1, "0.0"},
        {0.25, 1, "0.2"},  {0.35, 1, "0.3"}, {0.05, 1, "0.1"},  {12.345, 1, "12.3"},
        {1234567.0, 0, "1234567"}, {1e21, 0, "1000000000000000000000"},
        {std::numeric_limits<double>::infinity(), 1, "inf"},
        {-std::numeric_limits<double>::infinity(), 0, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), 0, "nan"},
    };
    for (const Case& c : cases) EXPECT_EQ(numbers::formatFixed(c.value, c.decimals), c.text) << c.value;
}

TEST_F(DisplayNumberTest, IntegersHaveNoGrouping)
{
    // The de_DE locale groups thousands, yet no separator appears.
    EXPECT_EQ(numbers::formatInteger(2024), "2024");
    EXPECT_EQ(numbers::formatInteger(1234567), "1234567");
    EXPECT_EQ(numbers::formatInteger(-42), "-42");
    std::string out;
    // Appends to `out`: the width is a minimum, so 123 is not cut. A minus sign counts towards the
    // width, so -5 at width 3 gives "-05", and the smallest int64 is written in full.
    numbers::appendZeroPadded(out, 5, 2);
    numbers::appendZeroPadded(out, 123, 2);
    numbers::appendZeroPadded(out, -5, 3);
    numbers::appendZeroPadded(out, std::numeric_limits<int64_t>::min(), 2);
    EXPECT_EQ(out, "05123-05-9223372036854775808");
}

TEST_F(UnitSystemFormatTest, Distance)
{
    struct Case {
        UnitSystem units;
        double meters;
        const char* text;
    };
    // Metric shows whole metres below 100 m (99.9 rounds to "100 m") and tenths of a kilometre
    // from 100 m on. Imperial shows feet up to somewhere between 160.9 m and 161 m, then tenths of
    // a mile.
    const Case cases[] = {
        {UnitSystem::metric, 0, "0 m"},         {UnitSystem::metric, 99.4, "99 m"},
        {UnitSystem::metric, 99.9, "100 m"},    {UnitSystem::metric, 100, "0.1 km"},
        {UnitSystem::metric, 12345, "12.3 km"}, {UnitSystem::imperial, 0, "0 ft"},
        {UnitSystem::imperial, 100, "328 ft"},  {UnitSystem::imperial, 160.9, "528 ft"},
        {UnitSystem::imperial, 161, "0.1 mi"},  {UnitSystem::imperial, 1609.34, "1.0 mi"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.units.formatDistance(c.meters), c.text) << c.meters;
}

TEST_F(UnitSystemFormatTest, PaceAndDuration)
{
    struct Case {
        double seconds;
        const char* pace;
        const char* duration;
    };
    // Seconds are cut, not rounded: 59.9 gives 0:59 and 3725.7 gives 1:02:05. Pace keeps counting
    // minutes past 60, while a duration switches to hours at 3600 s.
    const Case cases[] = {
        {0, "0:00", "00:00"},         {59.9, "0:59", "00:59"},        {61, "1:01", "01:01"},
        {309, "5:09", "05:09"},       {600, "10:00", "10:00"},        {3599.99, "59:59", "59:59"},
        {3600, "60:00", "1:00:00"},   {3725, "62:05", "1:02:05"},     {3725.7, "62:05", "1:02:05"},
        {90000, "1500:00", "25:00:00"},
        // Values no caller passes still give a text.
        {std::numeric_limits<double>::quiet_NaN(), "--:--", "--:--"},
        {std::numeric_limits<double>::infinity(), "--:--", "--:--"},
        {-5, "--:--", "--:--"},
        {1e19, "--:--", "--:--"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnitSystem::formatPace(c.seconds), c.pace) << c.seconds;
        EXPECT_EQ(UnitSystem::formatDuration(c.seconds), c.duration) << c.seconds;
    }
}

TEST_F(UnitSystemFormatTest, SpeedAndTemperature)
{
    const UnitSystem metric = UnitSystem::metric;
    const UnitSystem imperial = UnitSystem::imperial;
    // 10 m/s is 36 km/h, or about 22.4 mph.
    EXPECT_EQ(metric.formatSpeed(10), "36.0 km/h");
    EXPECT_EQ(imperial.formatSpeed(10), "22.4 mph");
    EXPECT_EQ(metric.formatSpeed(0), "0.0 km/h");
    EXPECT_EQ(imperial.formatSpeed(0), "0.0 mph");

    EXPECT_EQ(metric.formatTemperature(20), "20\u00B0C");
    EXPECT_EQ(imperial.formatTemperature(20), "68\u00B0F");
    EXPECT_EQ(metric.formatTemperature(-40), "-40\u00B0C");
    EXPECT_EQ(imperial.formatTemperature(-40), "-40\u00B0F");
    // -0.4 keeps its minus sign and 36.5 rounds to the even 36, as formatFixed does.
    EXPECT_EQ(metric.formatTemperature(-0.4), "-0\u00B0C");
    EXPECT_EQ(metric.formatTemperature(36.5), "36\u00B0C");
}

TEST(UnitSystemTest, RawValuesAndPreference)
{
    // The order is fixed: imperial first, then metric.
    ASSERT_EQ(UnitSystem::allCases().size(), 2u);
    EXPECT_EQ(UnitSystem::allCases()[0], UnitSystem::imperial);
    EXPECT_EQ(UnitSystem::allCases()[1], UnitSystem::metric);
    for (UnitSystem u : UnitSystem::allCases()) EXPECT_EQ(UnitSystem::fromRawValue(u.rawValue()), u);
    // Raw values match case-sensitively, and an empty string matches none.
    EXPECT_FALSE(UnitSystem::fromRawValue("Metric"));
    EXPECT_FALSE(UnitSystem::fromRawValue(""));

    EXPECT_EQ(UnitSystem::fromPreference("metric"), UnitSystem::metric);
    EXPECT_EQ(UnitSystem::fromPreference("imperial"), UnitSystem::imperial);
    // Anything other than exactly "metric" or "imperial", including other case or a trailing
    // space, falls back to imperial.
    EXPECT_EQ(UnitSystem::fromPreference("Metric"), UnitSystem::imperial);
    EXPECT_EQ(UnitSystem::fromPreference(""), UnitSystem::imperial);
    EXPECT_EQ(UnitSystem::fromPreference("metric "), UnitSystem::imperial);
}

} // namespace
