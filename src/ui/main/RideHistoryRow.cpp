/*
 * Builds the texts and icon names of one sidebar ride row from a stored ride, plus a spoken
 * summary that joins the row's parts with commas. `make` converts the ride's date into the given
 * time zone once and uses that day for both the numeric date and the spoken long date. Whole-ride
 * values are formatted through the unit system, and heart rates, city and activity type become
 * optional items.
 */
#include "ui/main/RideHistoryRow.h"

#include <QLocale>
#include <QStringList>

#include <cmath>
#include <limits>

#include "platform/json/Numbers.h"
#include "platform/time/DateText.h"

namespace ridgeloom {

namespace {

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

QString bpmText(double bpm) { return fromStd(numbers::formatFixed(bpm, 0)) + QStringLiteral(" bpm"); }

// The whole-number part of a heart rate as it is spoken; a value with no whole-number part in range is
// spoken as its rounded text.
QString spokenWholeNumber(double value)
{
    // The range check before the cast keeps the conversion to int64_t defined, because a
    // non-finite or out-of-range double cast to an integer is undefined. Truncation means 142.7 is
    // spoken as 142.
    const double t = std::trunc(value);
    if (std::isfinite(t) && t >= -9.2e18 && t <= 9.2e18)
        return fromStd(numbers::formatInteger(static_cast<int64_t>(t)));
    return fromStd(numbers::formatFixed(value, 0));
}

} // namespace

QString RideHistoryRow::climbText(double elevationGain, UnitSystem unitSystem)
{
    // Metric gains are rounded in metres. Imperial gains are converted to feet before rounding, so
    // they are not a rounded metre value scaled up.
    if (unitSystem.isMetric()) return QLatin1Char('+') + fromStd(numbers::formatFixed(elevationGain, 0)) + QStringLiteral(" m");
    return QLatin1Char('+') + fromStd(numbers::formatFixed(elevationGain * UnitSystem::feetPerMeter, 0)) +
           QStringLiteral(" ft");
}

// Uses the same time-zone conversion and locale as `make` for its `dateText`, without building the
// other items. Drawing calls this on every paint.
QString RideHistoryRow::dateTextOf(const PersistedRide& ride, const QTimeZone& timeZone)
{
    return DateText::numericDate(DateText::localDateTime(ride.date(), timeZone).date(), QLocale());
}

RideHistoryRow RideHistoryRow::make(const PersistedRide& ride, UnitSystem unitSystem, const QTimeZone& timeZone)
{
    RideHistoryRow row;
    // The day is computed once so the numeric first line and the spoken long date always name the
    // same local day.
    const QDate day = DateText::localDateTime(ride.date(), timeZone).date();
    const QLocale locale;
    row.dateText = DateText::numericDate(day, locale);
    if (const auto type = ride.activity())
        row.activity = Item{fromStd(std::string(type->symbolName())), fromStd(std::string(type->displayName()))};

    // A zero or negative active time falls back to the whole duration.
    const double time = ride.activeTime() > 0 ? ride.activeTime() : ride.duration();
    row.duration = {QStringLiteral("timer"), fromStd(UnitSystem::formatDuration(time))};
    row.distance = {QStringLiteral("point.bottomleft.forward.to.point.topright.scurvepath"),
                    fromStd(unitSystem.formatDistance(ride.distance()))};
    if (ride.city()) row.city = Item{QStringLiteral("mappin.and.ellipse"), fromStd(*ride.city())};

    row.climb = {QStringLiteral("arrow.up.right"), climbText(ride.elevationGain(), unitSystem)};
    // Heart rates of zero or less mean no reading, so their items stay empty and nothing is drawn
    // for them.
    if (ride.averageHeartRate() > 0) row.averageHeartRate = Item{QStringLiteral("heart"), bpmText(ride.averageHeartRate())};
    if (ride.maxHeartRate() > 0) row.maxHeartRate = Item{QStringLiteral("heart.fill"), bpmText(ride.maxHeartRate())};

    QStringList spoken;
    if (row.activity) spoken << row.activity->text;
    // The spoken date uses the long form with weekday, not the numeric `dateText`.
    spoken << QStringLiteral("Ride on ") + DateText::longDateWithWeekday(day, locale);
    spoken << row.duration.text;
    spoken << row.distance.text;
    // The climb item is always drawn, even at +0, but it is only spoken when the gain is positive.
    if (ride.elevationGain() > 0) spoken << row.climb.text + QStringLiteral(" elevation gain");
    // Only the average heart rate is spoken. It uses truncation through spokenWholeNumber, not the
    // displayed bpm text.
    if (ride.averageHeartRate() > 0)
        spoken << QStringLiteral("average heart rate ") + spokenWholeNumber(ride.averageHeartRate());
    if (ride.city()) spoken << fromStd(*ride.city());
    row.accessibilityText = spoken.join(QStringLiteral(", "));
    return row;
}

} // namespace ridgeloom
