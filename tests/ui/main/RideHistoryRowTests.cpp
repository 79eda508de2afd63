/*
 * Checks the fields that RideHistoryRow::make formats for one ride under each unit system, and the
 * spoken summary built from them. Also checks that DateText's numeric, long and date-time forms
 * follow the default locale.
 */
#include <QLocale>

#include <gtest/gtest.h>

#include "platform/time/DateText.h"
#include "ui/main/RideHistoryRow.h"

using namespace ridgeloom;

namespace {

// Zero stands for "not recorded": zero heart rates give no heart-rate field, and zero gain leaves
// the climb out of the spoken text.
struct RideValues {
    double duration = 1800, activeTime = 0, distance = 10000, gain = 0, avgHR = 0, maxHR = 0;
    std::optional<std::string> type, city;
};

// Every ride has the same instant, so the date part of each summary is fixed.
PersistedRide ride(const RideValues& v)
{
    PersistedRide r;
    r.setDate(Date::fromTimeIntervalSince1970(1717225200)); // 2024-06-01 07:00 UTC
    r.setDuration(v.duration);
    r.setActiveTime(v.activeTime);
    r.setDistance(v.distance);
    r.setElevationGain(v.gain);
    r.setAverageHeartRate(v.avgHR);
    r.setMaxHeartRate(v.maxHR);
    r.setActivityType(v.type);
    r.setCity(v.city);
    return r;
}

// The expected long date comes from DateText instead of a literal, so it follows whatever locale
// is the default.
QString longDate() { return DateText::longDateWithWeekday(QDate(2024, 6, 1)); }

} // namespace

TEST(RideHistoryRow, LinesAndSpokenSummary)
{
    const struct {
        const char* name;
        RideValues values;
        UnitSystem units;
        const char* duration;
        const char* distance;
        const char* climb;
        std::optional<QString> avg, max;
        // spoken is only the tail that comes after "Ride on " and the long date.
        QString spoken; // after the date part
    } cases[] = {
        {"active time 0 shows the duration", {.duration = 309}, UnitSystem::imperial, "05:09", "6.2 mi", "+0 ft",
         {}, {}, ", 05:09, 6.2 mi"},
        {"active time 1 s wins", {.duration = 7200, .activeTime = 1}, UnitSystem::metric, "00:01", "10.0 km", "+0 m",
         {}, {}, ", 00:01, 10.0 km"},
        {"only a maximum heart rate", {.maxHR = 150}, UnitSystem::metric, "30:00", "10.0 km", "+0 m", {},
         QStringLiteral("150 bpm"), ", 30:00, 10.0 km"},
        {"average heart rate spoken truncated", {.avgHR = 142.7, .maxHR = 171}, UnitSystem::metric, "30:00",
         "10.0 km", "+0 m", QStringLiteral("143 bpm"), QStringLiteral("171 bpm"),
         ", 30:00, 10.0 km, average heart rate 142"},
        {"imperial climb", {.distance = 50, .gain = 100, .city = "Boulder"}, UnitSystem::imperial, "30:00", "164 ft",
         "+328 ft", {}, {}, ", 30:00, 164 ft, +328 ft elevation gain, Boulder"},
        {"metric climb", {.activeTime = 3725.7, .gain = 12.5}, UnitSystem::metric, "1:02:05", "10.0 km", "+12 m", {},
         {}, ", 1:02:05, 10.0 km, +12 m elevation gain"},
    };
    for (const auto& c : cases) {
        const auto row = RideHistoryRow::make(ride(c.values), c.units, QTimeZone::utc());
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row.duration.text, QString::fromUtf8(c.duration));
        EXPECT_EQ(row.distance.text, QString::fromUtf8(c.distance));
        EXPECT_EQ(row.climb.text, QString::fromUtf8(c.climb));
        // A missing field maps to nullopt, so an expectation of {} means the row has no such
        // field.
        EXPECT_EQ(row.averageHeartRate ? std::optional(row.averageHeartRate->text) : std::nullopt, c.avg);
        EXPECT_EQ(row.maxHeartRate ? std::optional(row.maxHeartRate->text) : std::nullopt, c.max);
        EXPECT_EQ(row.city.has_value(), c.values.city.has_value());
        EXPECT_FALSE(row.activity);
        EXPECT_EQ(row.accessibilityText, QStringLiteral("Ride on ") + longDate() + c.spoken);
    }
}

TEST(RideHistoryRow, ActivityTypeLeadsTheLineAndTheSummary)
{
    // A known type key gets a readable label, which also begins the spoken summary.
    const auto row = RideHistoryRow::make(ride({.type = "mountainBiking"}), UnitSystem::metric, QTimeZone::utc());
    ASSERT_TRUE(row.activity);
    EXPECT_EQ(row.activity->text, QStringLiteral("Mountain Biking"));
    EXPECT_TRUE(row.accessibilityText.startsWith(QStringLiteral("Mountain Biking, Ride on ")));
    EXPECT_EQ(row.dateText, DateText::numericDate(QDate(2024, 6, 1)));
    // An unknown type has no label.
    EXPECT_FALSE(RideHistoryRow::make(ride({.type = "unicycling"}), UnitSystem::metric).activity);
}

// Every shown date is written by the user's locale, names included, with the full year.
TEST(RideHistoryRow, DatesFollowTheLocale)
{
    // Day 6 and month 12 differ, so the expected numeric forms expose each locale's field order.
    const QDateTime morning(QDate(2026, 12, 6), QTime(6, 30), QTimeZone::utc());
    const struct {
        const char* locale;
        const char* numeric;
        const char* longText;
        const char* dateTime;
    } cases[] = {
        {"en_US", "12/6/2026", "Sunday, December 6, 2026", "12/6/2026 6:30 AM"},
        {"de_DE", "06.12.2026", "Sonntag, 6. Dezember 2026", "06.12.2026 06:30"},
    };
    // The default locale is restored at the end so that later tests keep their own locale.
    const QLocale before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        const QLocale locale;
        EXPECT_EQ(DateText::numericDate(morning.date()), QString::fromUtf8(c.numeric));
        EXPECT_EQ(DateText::longDateWithWeekday(morning.date()), QString::fromUtf8(c.longText));
        // The space before AM/PM is a narrow no-break one in newer locale data: compared as a space.
        QString dateTime = DateText::numericDateTime(morning);
        EXPECT_EQ(dateTime.replace(QChar(0x202F), QLatin1Char(' ')), QString::fromUtf8(c.dateTime));
        PersistedRide r;
        r.setDate(Date::fromTimeIntervalSince1970(double(morning.toSecsSinceEpoch())));
        r.setDuration(1800);
        // The UTC zone maps the stored instant to the same calendar day as morning.
        const RideHistoryRow row = RideHistoryRow::make(r, UnitSystem(UnitSystem::metric), QTimeZone::utc());
        EXPECT_EQ(row.dateText, QString::fromUtf8(c.numeric));
        EXPECT_TRUE(row.accessibilityText.contains(QString::fromUtf8(c.longText))) << row.accessibilityText.toStdString();
    }
    QLocale::setDefault(before);
}
