/*
 * Builds the rows and labels of the detail pane's boxes (summary, health, conditions, source and
 * photo count) from the ride a RideDetailModel shows and from the display data its load derived.
 * Each builder reads the model at the moment it is called and returns nothing when no ride has
 * been loaded yet. Numbers are put into text here with the model's unit system and time zone, and
 * any row whose value is zero or absent is left out, so a box shrinks to the values the ride
 * actually has.
 */
#include "ui/detail/RideDetailSections.h"

#include <cmath>

#include "platform/json/Numbers.h"
#include "platform/time/DateText.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom::RideDetailSections {

namespace {

// Builds the QString from the view's pointer and length, so the view needs no terminating null.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
QString text(const std::string& s) { return QString::fromStdString(s); }

// "%.0f" and a unit.
QString whole(double value, const char* unit)
{
    // Formats with no decimals, then a space and the unit: 250 with "W" gives "250 W".
    return QString::fromStdString(numbers::formatFixed(value, 0)) + QLatin1Char(' ') + QLatin1String(unit);
}

QString elevation(double meters, bool metric)
{
    // Metric shows the meters as they are; imperial converts them with feetPerMeter before
    // formatting.
    return metric ? whole(meters, "m") : whole(meters * UnitSystem::feetPerMeter, "ft");
}

// The tint's second part stays empty: only a named tint, set afterwards by the air quality row,
// fills it in.
StatRowValue row(const char* icon, const char* label, QString value, StatTint::Kind tint = StatTint::Kind::primary)
{
    return {QString::fromUtf8(icon), QString::fromUtf8(label), std::move(value), {tint, {}}};
}

} // namespace

// Falls back to the outdoor cycle symbol both when no ride is shown and when the ride has no
// activity.
QString activitySymbol(const RideDetailModel& model)
{
    const auto activity = model.ride() ? model.ride()->activity() : std::nullopt;
    return activity ? text(activity->symbolName()) : QStringLiteral("figure.outdoor.cycle");
}

std::vector<StatRowValue> summaryRows(const RideDetailModel& model)
{
    std::vector<StatRowValue> rows;
    const auto& ride = model.ride();
    if (!ride) return rows;
    const UnitSystem units = model.unitSystem();
    const bool metric = units.isMetric();
    const QTimeZone& zone = model.timeZone();
    const auto activity = ride->activity();

    rows.push_back(row("calendar", "Date", DateText::longDate(ride->date(), QLocale(), zone)));
    rows.push_back(row("clock", "Start Time", DateText::shortTime(ride->date(), QLocale(), zone)));
    // The end time is worked out as the start date plus the whole duration, not the active time.
    rows.push_back(row("clock.badge.checkmark", "End Time",
                       DateText::shortTime(ride->date().addingTimeInterval(ride->duration()), QLocale(), zone)));
    // When no active time is stored (zero or below), the whole duration is shown in its place.
    const double time = ride->activeTime() > 0 ? ride->activeTime() : ride->duration();
    StatRowValue active = row("timer", "", text(UnitSystem::formatDuration(time)));
    // The label depends on the activity; a ride with no activity is labelled "Riding Time".
    active.label = activity ? text(activity->activeTimeLabel()) : QStringLiteral("Riding Time");
    rows.push_back(active);
    rows.push_back(row("point.bottomleft.forward.to.point.topright.scurvepath", "Distance",
                       text(units.formatDistance(ride->distance()))));
    // Elevation gain is hidden only for indoor cycling; a ride whose activity is unknown still
    // shows it.
    if (!activity || *activity != ActivityType::indoorCycling)
        rows.push_back(row("arrow.up.right", "Elevation Gain",
                           QStringLiteral("+") + elevation(ride->elevationGain(), metric)));
    // The speeds come from the model's derived data rather than from the ride's stored fields, so
    // they stay zero, and their rows absent, until a load's data has been applied.
    if (model.averageSpeed() > 0)
        rows.push_back(row("speedometer", "Avg Speed", text(units.formatSpeed(model.averageSpeed()))));
    if (model.maxSpeed() > 0)
        rows.push_back(row("gauge.with.dots.needle.100percent", "Max Speed", text(units.formatSpeed(model.maxSpeed()))));
    if (ride->averagePower() > 0)
        rows.push_back(row("bolt", "Avg Power", whole(ride->averagePower(), "W"), StatTint::Kind::yellow));
    if (ride->maxPower() > 0)
        rows.push_back(row("bolt.fill", "Max Power", whole(ride->maxPower(), "W"), StatTint::Kind::orange));
    // Pedal and step cadence are checked separately, so a ride that stores both shows two "Avg
    // Cadence" rows, told apart by their unit.
    if (ride->averageCadence() > 0)
        rows.push_back(row("arrow.trianglehead.2.clockwise.rotate.90", "Avg Cadence", whole(ride->averageCadence(), "rpm")));
    if (ride->averageStepCadence() > 0)
        rows.push_back(row("figure.walk.motion", "Avg Cadence", whole(ride->averageStepCadence(), "spm")));
    if (ride->maxStepCadence() > 0)
        rows.push_back(row("figure.walk.motion", "Max Cadence", whole(ride->maxStepCadence(), "spm")));
    if (const auto city = ride->city()) rows.push_back(row("mappin.and.ellipse", "Location", text(*city)));
    return rows;
}

std::vector<StatRowValue> healthRows(const RideDetailModel& model)
{
    std::vector<StatRowValue> rows;
    const auto& ride = model.ride();
    if (!ride) return rows;
    if (ride->averageHeartRate() > 0)
        rows.push_back(row("heart", "Avg Heart Rate", whole(ride->averageHeartRate(), "bpm"), StatTint::Kind::pink));
    if (ride->maxHeartRate() > 0)
        rows.push_back(row("heart.fill", "Max Heart Rate", whole(ride->maxHeartRate(), "bpm"), StatTint::Kind::red));
    if (ride->calories() > 0)
        rows.push_back(row("flame", "Calories", whole(ride->calories(), "cal"), StatTint::Kind::orange));
    return rows;
}

QString weatherText(const WeatherSnapshot& snapshot, bool metric)
{
    const UnitSystem units = metric ? UnitSystem::metric : UnitSystem::imperial;
    // The condition follows the temperature after two spaces, and only when there is one.
    QString out = text(units.formatTemperature(snapshot.temperatureCelsius));
    const std::string_view condition = snapshot.conditionText();
    if (!condition.empty()) out += QStringLiteral("  ") + text(condition);
    return out;
}

std::vector<StatRowValue> conditionsRows(const RideDetailModel& model)
{
    std::vector<StatRowValue> rows;
    const auto& ride = model.ride();
    if (!ride) return rows;
    const bool metric = model.isMetric();
    const auto start = ride->startWeather();
    // All weather rows hang on the start snapshot: without it even a stored end snapshot is not
    // shown.
    if (start) {
        // A temperature that is not finite (NaN, infinity) drops that snapshot's row.
        if (std::isfinite(start->temperatureCelsius))
            rows.push_back({text(start->symbolName()), QStringLiteral("Start"), weatherText(*start, metric), {}});
        const auto end = ride->endWeather();
        if (end && std::isfinite(end->temperatureCelsius))
            rows.push_back({text(end->symbolName()), QStringLiteral("End"), weatherText(*end, metric), {}});
        // Wind is shown only above 5 km/h; imperial divides by 1.60934, so 16.09 km/h shows as "16
        // km/h" or "10 mph".
        if (start->windSpeedKmh > 5.0)
            rows.push_back(row("wind", "Wind",
                               metric ? whole(start->windSpeedKmh, "km/h") : whole(start->windSpeedKmh / 1.60934, "mph")));
        if (start->humidity >= 1)
            rows.push_back(row("humidity.fill", "Humidity", QString::number(start->humidity) + QLatin1Char('%')));
        if (start->aqi) {
            StatRowValue aqi = row("aqi.medium", "Air Quality",
                                   QString::number(*start->aqi) + QLatin1Char(' ') + text(start->aqiCategory().value_or("")));
            aqi.tint = {StatTint::Kind::named, start->aqiColor()};
            rows.push_back(aqi);
        }
    }
    const auto& route = model.routePoints();
    // The stored start elevation wins; without it the first route point's altitude is used.
    std::optional<double> startElevation = ride->startElevation();
    if (!startElevation && !route.empty()) startElevation = route.front().altitude;
    if (startElevation) rows.push_back(row("mountain.2", "Start Elevation", elevation(*startElevation, metric)));
    if (!route.empty()) {
        double highest = route.front().altitude;
        for (const RoutePoint& p : route)
            if (p.altitude > highest) highest = p.altitude;
        // Because the row needs a highest altitude above zero, a route lying entirely at or below
        // sea level shows no highest elevation.
        if (highest > 0) rows.push_back(row("mountain.2.fill", "Highest Elevation", elevation(highest, metric)));
    }
    return rows;
}

std::optional<SourceBoxValue> sourceBox(const RideDetailModel& model)
{
    const auto source = model.ride() ? model.ride()->importSource() : std::nullopt;
    if (!source) return std::nullopt;
    // A ride recorded here reads "Recorded by" with the app version appended when one is stored;
    // any other source reads "Imported from" with the source's own name.
    if (*source == "Ridgeloom") {
        const auto version = model.ride()->appVersion();
        QString value = QStringLiteral("Ridgeloom");
        if (version) value += QLatin1Char(' ') + text(*version);
        return SourceBoxValue{QStringLiteral("Recorded by"), row("bicycle", "", value, StatTint::Kind::secondary)};
    }
    return SourceBoxValue{QStringLiteral("Imported from"),
                          row("square.and.arrow.down", "", text(*source), StatTint::Kind::secondary)};
}

QString photoCountText(int64_t count)
{
    // 0 gives "No photos", 1 gives "1 photo" and 3 gives "3 photos".
    if (count == 0) return QStringLiteral("No photos");
    return QString::number(count) + (count == 1 ? QStringLiteral(" photo") : QStringLiteral(" photos"));
}

} // namespace ridgeloom::RideDetailSections
