#include "analysis/RideTrimService.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/ElevationCalculator.h"
#include "analysis/RideAnalysis.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/json/JsonReader.h"
#include "platform/json/JsonWriter.h"
#include "store/PersistedRide.h"

namespace ridgeloom::RideTrimService {

namespace {

std::string base64(const data::Blob& blob)
{
    const QByteArray raw = QByteArray::fromRawData(blob.data(), static_cast<qsizetype>(blob.size()));
    const QByteArray encoded = raw.toBase64(QByteArray::Base64Encoding);
    return std::string(encoded.constData(), static_cast<size_t>(encoded.size()));
}

// Standard alphabet, padded to a multiple of four, nothing else tolerated.
std::optional<data::Blob> fromBase64(const std::string& text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    return data::Blob(std::string(result.decoded.constData(), static_cast<size_t>(result.decoded.size())));
}

double totalActiveTime(std::span<const RoutePoint> points)
{
    double total = 0.0;
    for (const ActiveInterval& interval : RideAnalysis::activeIntervals(points)) total += interval.end - interval.start;
    return total;
}

template <class T>
std::vector<T> keptUntil(const std::vector<T>& list, Date cut)
{
    std::vector<T> kept;
    for (const T& element : list)
        if (element.timestamp <= cut) kept.push_back(element);
    return kept;
}

} // namespace

PreTrimBackup PreTrimBackup::of(const PersistedRide& ride)
{
    PreTrimBackup b;
    b.routeData = ride.routeData();
    b.heartRateData = ride.heartRateData();
    b.powerData = ride.powerData();
    b.duration = ride.duration();
    b.distance = ride.distance();
    b.elevationGain = ride.elevationGain();
    b.activeTime = ride.activeTime();
    b.averageHeartRate = ride.averageHeartRate();
    b.maxHeartRate = ride.maxHeartRate();
    b.averagePower = ride.averagePower();
    b.maxPower = ride.maxPower();
    b.averageCadence = ride.averageCadence();
    return b;
}

Expected<std::string, JsonWriter::Failure> PreTrimBackup::encode() const
{
    JsonWriter w;
    w.beginObject();
    auto blob = [&](const char* key, const std::optional<data::Blob>& value) {
        if (value) w.key(key).value(base64(*value));
    };
    blob("routeData", routeData);
    blob("heartRateData", heartRateData);
    blob("powerData", powerData);
    w.key("duration").value(duration);
    w.key("distance").value(distance);
    w.key("elevationGain").value(elevationGain);
    w.key("activeTime").value(activeTime);
    w.key("averageHeartRate").value(averageHeartRate);
    w.key("maxHeartRate").value(maxHeartRate);
    w.key("averagePower").value(averagePower);
    w.key("maxPower").value(maxPower);
    w.key("averageCadence").value(averageCadence);
    w.endObject();
    return std::move(w).finish();
}

std::optional<PreTrimBackup> PreTrimBackup::decode(std::string_view json)
{
    const auto document = JsonValue::parse(json);
    if (!document || !document->object()) return std::nullopt;

    PreTrimBackup b;
    bool ok = true;
    auto blob = [&](const char* key, std::optional<data::Blob>& out) {
        const JsonValue* v = document->member(key);
        if (!v || v->isNull()) return;
        const std::string* text = v->string();
        if (!text) {
            ok = false;
            return;
        }
        out = fromBase64(*text);
        if (!out) ok = false;
    };
    auto number = [&](const char* key, double& out) {
        const JsonValue* v = document->member(key);
        const auto n = v ? v->number() : std::nullopt;
        if (!n) ok = false;
        else out = *n;
    };
    blob("routeData", b.routeData);
    blob("heartRateData", b.heartRateData);
    blob("powerData", b.powerData);
    number("duration", b.duration);
    number("distance", b.distance);
    number("elevationGain", b.elevationGain);
    number("activeTime", b.activeTime);
    number("averageHeartRate", b.averageHeartRate);
    number("maxHeartRate", b.maxHeartRate);
    number("averagePower", b.averagePower);
    number("maxPower", b.maxPower);
    number("averageCadence", b.averageCadence);
    if (!ok) return std::nullopt;
    return b;
}

Date cutoffDate(const PersistedRide& ride, double fraction)
{
    const double f = fraction <= 0.0 ? 0.0 : (fraction > 1.0 ? 1.0 : fraction);
    const auto route = ride.routePoints();

    if (route->size() >= 2) {
        const auto intervals = RideAnalysis::activeIntervals(*route);
        double total = 0.0;
        for (const ActiveInterval& interval : intervals) total += interval.end - interval.start;
        const double target = f * total;
        double passed = 0.0;
        for (const ActiveInterval& interval : intervals) {
            const double length = interval.end - interval.start;
            if (target <= passed + length) return interval.start + (target - passed);
            passed += length;
        }
        return intervals.back().end;
    }

    const auto heartRate = ride.heartRateSamples();
    const auto power = ride.powerSamples();
    Date start = ride.date();
    if (!power->empty()) start = power->front().timestamp;
    else if (!heartRate->empty()) start = heartRate->front().timestamp;
    const Date lastHeartRate = heartRate->empty() ? start : heartRate->back().timestamp;
    const Date lastPower = power->empty() ? start : power->back().timestamp;
    const Date end = std::max({lastHeartRate, lastPower, ride.date() + ride.duration()});
    return start + f * (end - start);
}

bool trim(PersistedRide& ride, Date cut, Date now)
{
    const auto backup = PreTrimBackup::of(ride).encode();
    if (ride.hasUnreadableData()) {
        // Cutting a series that failed to read would store an empty one in its place.
        PersistentLogger::shared().log(PersistentLogger::Level::error, std::string_view("Trim"),
                                       std::string_view("Trim not applied \xE2\x80\x94 the ride's stored series "
                                                        "could not be read"));
        return false;
    }
    // Copies: the setters below replace the decoded lists these views share.
    const std::vector<RoutePoint> route = keptUntil(*ride.routePoints(), cut);
    const std::vector<HeartRateSample> heartRate = keptUntil(*ride.heartRateSamples(), cut);
    const std::vector<PowerSample> power = keptUntil(*ride.powerSamples(), cut);

    ride.setRoutePoints(route);
    if (!route.empty()) {
        ride.setDistance(routeDistance(route));
        ride.setElevationGain(elevationGain(route));
        ride.setActiveTime(totalActiveTime(route));
    } else {
        ride.setDistance(0.0);
        ride.setElevationGain(0.0);
        ride.setActiveTime(0.0);
    }
    const double duration = cut - ride.date();
    ride.setDuration(duration >= 0.0 ? duration : 0.0);

    ride.setHeartRateSamples(heartRate);
    double bpmSum = 0.0;
    double bpmMax = 0.0;
    for (const HeartRateSample& s : heartRate) {
        bpmSum += s.bpm;
        bpmMax = std::max(bpmMax, s.bpm);
    }
    ride.setAverageHeartRate(heartRate.empty() ? 0.0 : bpmSum / static_cast<double>(heartRate.size()));
    ride.setMaxHeartRate(heartRate.empty() ? 0.0 : bpmMax);

    ride.setPowerSamples(power);
    double wattSum = 0.0;
    double wattMax = 0.0;
    for (const PowerSample& s : power) {
        wattSum += s.watts;
        wattMax = std::max(wattMax, s.watts);
    }
    ride.setAveragePower(power.empty() ? 0.0 : wattSum / static_cast<double>(power.size()));
    ride.setMaxPower(power.empty() ? 0.0 : wattMax);

    ride.setAverageCadence(0.0);
    // A total that is not a finite number cannot be written: the trim then stands without a backup.
    ride.setPreTrimBackup(backup ? std::optional<data::Blob>(data::Blob(*backup)) : std::nullopt);
    ride.setTrimmedAt(now);
    return true;
}

bool trimKeepsBackup(const PersistedRide& ride)
{
    for (const double total : {ride.duration(), ride.distance(), ride.elevationGain(), ride.activeTime(),
                               ride.averageHeartRate(), ride.maxHeartRate(), ride.averagePower(), ride.maxPower(),
                               ride.averageCadence()})
        if (!std::isfinite(total)) return false;
    return true;
}

bool canUndoTrim(const PersistedRide& ride, Date now)
{
    const auto& trimmedAt = ride.trimmedAt();
    return trimmedAt && ride.preTrimBackup() && now - *trimmedAt < undoWindow;
}

bool undoTrim(PersistedRide& ride, Date now)
{
    const auto& stored = ride.preTrimBackup();
    if (!stored) return false;
    const auto backup = PreTrimBackup::decode(stored->view());
    if (!backup) return false;
    if (!canUndoTrim(ride, now)) return false;

    ride.setRouteData(backup->routeData);
    ride.setHeartRateData(backup->heartRateData);
    ride.setPowerData(backup->powerData);
    ride.setDuration(backup->duration);
    ride.setDistance(backup->distance);
    ride.setElevationGain(backup->elevationGain);
    ride.setActiveTime(backup->activeTime);
    ride.setAverageHeartRate(backup->averageHeartRate);
    ride.setMaxHeartRate(backup->maxHeartRate);
    ride.setAveragePower(backup->averagePower);
    ride.setMaxPower(backup->maxPower);
    ride.setAverageCadence(backup->averageCadence);
    ride.setPreTrimBackup(std::nullopt);
    ride.setTrimmedAt(std::nullopt);
    return true;
}

void expireBackupIfNeeded(PersistedRide& ride, Date now)
{
    const auto& trimmedAt = ride.trimmedAt();
    if (trimmedAt && ride.preTrimBackup() && now - *trimmedAt >= undoWindow) ride.setPreTrimBackup(std::nullopt);
}

double routeDistance(std::span<const RoutePoint> points)
{
    double total = 0.0;
    for (size_t i = 1; i < points.size(); ++i)
        total += RideAnalysis::distance(points[i - 1].coordinate, points[i].coordinate);
    return total;
}

double elevationGain(std::span<const RoutePoint> points)
{
    ElevationCalculator calculator;
    for (const RoutePoint& p : points) calculator.process(p.altitude);
    calculator.finalize();
    return calculator.totalElevationGain();
}

} // namespace ridgeloom::RideTrimService
