#include "interchange/RideImportService.h"
#include "interchange/ImportFormats.h"

#include "interchange/ImportedActivity.h"
#include "interchange/RideImportError.h"
#include "platform/files/UserFile.h"
#include "store/RideBlobCodec.h"
#include "store/SeriesCoding.h"

#include <QFile>
#include <QString>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <cmath>
#include <span>
#include <string>
#include <system_error>
#include <variant>

namespace ridgeloom::RideImportService {

namespace {

// The part after the last dot, lower-cased; empty when there is no dot.
QString lowerExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    return name.mid(dot + 1).toLower();
}

QString withoutExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

uint32_t littleEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// "100 MB" for whole megabytes, else "<n> bytes".
std::string sizeText(size_t bytes)
{
    return bytes % 1'000'000 == 0 ? std::to_string(bytes / 1'000'000) + " MB" : std::to_string(bytes) + " bytes";
}

// Raw DEFLATE into a buffer of `capacity` bytes (at most gzipMaxOutputSize): stops at the end of the stream
// or when the buffer is full (`filledEarly` then says whether the stream had more to give). Nothing when the
// stream is corrupt, ends early or produces no byte. Throws Stopped when `stop`, asked before each gunzipPiece
// bytes of output, says stop.
std::optional<QByteArray> inflateRaw(QByteArrayView payload, size_t capacity, bool& filledEarly, const Stop& stop)
{
    filledEarly = false;
    QByteArray out(static_cast<qsizetype>(capacity), Qt::Uninitialized);
    z_stream s{};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return std::nullopt;
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&s, inflateEnd);
    auto* in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    size_t inLeft = static_cast<size_t>(payload.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    size_t outLeft = capacity; // not yet handed to zlib
    bool complete = false;
    for (;;) {
        if (s.avail_in == 0 && inLeft > 0) {
            // zlib counts input in 32 bits: feed it in slices.
            const size_t slice = std::min<size_t>(inLeft, UINT_MAX);
            s.next_in = in;
            s.avail_in = static_cast<uInt>(slice);
            in += slice;
            inLeft -= slice;
        }
        if (s.avail_out == 0 && outLeft > 0) {
            // The output a piece at a time, the stop asked before each.
            if (stop()) throw Stopped();
            s.avail_out = static_cast<uInt>(std::min(outLeft, gunzipPiece));
            outLeft -= s.avail_out;
        }
        const int rc = inflate(&s, Z_NO_FLUSH);
        if (rc == Z_STREAM_END || (s.avail_out == 0 && outLeft == 0)) {
            complete = true; // end of the stream, or the buffer is full: what follows is not produced
            if (rc != Z_STREAM_END) {
                // Full: one more byte tells a stream that ends exactly here from one that goes on.
                unsigned char probe = 0;
                s.next_out = &probe;
                s.avail_out = 1;
                const int more = inflate(&s, Z_NO_FLUSH);
                filledEarly = s.avail_out == 0 || (more == Z_OK && (s.avail_in > 0 || inLeft > 0));
                s.avail_out = 0;
            }
            break;
        }
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && s.avail_in == 0 && inLeft > 0) continue;
        break; // corrupt, or the input ended inside the stream
    }
    const size_t produced = capacity - outLeft - s.avail_out;
    if (!complete || produced == 0) return std::nullopt;
    if (produced == capacity) return out;
    // Give back the unused part of the buffer.
    return QByteArray(out.constData(), static_cast<qsizetype>(produced));
}

struct Totals {
    double average = 0.0;
    double maximum = 0.0;
};

Totals heartRateTotals(const std::vector<ImportedTrackpoint>& points, const std::vector<ImportedLapSummary>& laps)
{
    if (!laps.empty()) {
        if (const auto weighted = lapWeightedAverageHeartRate(laps)) {
            std::optional<double> lapMax;
            for (const auto& lap : laps)
                if (lap.maxHeartRate && (!lapMax || *lap.maxHeartRate > *lapMax)) lapMax = lap.maxHeartRate;
            if (lapMax) return {*weighted, *lapMax};
        }
    }
    double sum = 0.0;
    size_t count = 0;
    std::optional<double> maximum;
    for (const auto& p : points) {
        if (!p.heartRate) continue;
        sum += *p.heartRate;
        ++count;
        if (!maximum || *p.heartRate > *maximum) maximum = p.heartRate;
    }
    if (count == 0) return {};
    return {sum / static_cast<double>(count), *maximum};
}

// The stored blob of a series. Throws tooLargeToStore when its JSON would inflate past what the store reads, and
// StoppedWhileEncoding once `stop` says stop, which the encoding and the compression ask as they go.
template <class Record>
std::optional<Blob> seriesBlob(const std::vector<Record>& records, size_t pointCount, const Stop& stop)
{
    if (records.empty()) return std::nullopt;
    try {
        // The JSON goes straight from the encoder's per-thread buffer into the compressor, without a copy of its own.
        const auto json = series::encodeToThreadBuffer(std::span<const Record>(records), stop);
        if (!json) return std::nullopt;
        if (json->size() > blobInflateLimit) throw RideImportError::tooLargeToStore({}, pointCount);
        return Blob(compressBlob(*json, stop));
    } catch (const Stopped&) {
        throw StoppedWhileEncoding();
    }
}

} // namespace

std::shared_ptr<PersistedRide> importRide(QByteArrayView data, std::string_view fileName,
                                          std::optional<std::string_view> source, const Stop& stop)
{
    const QString name = QString::fromUtf8(fileName.data(), static_cast<qsizetype>(fileName.size()));
    QString extension = lowerExtension(name);
    const ImportFormats::Format* format = ImportFormats::forExtension(extension);
    QByteArray unwrapped;
    if (format && format->kind == ImportFormats::Kind::gzip) {
        extension = lowerExtension(withoutExtension(name));
        format = ImportFormats::forExtension(extension);
        unwrapped = gunzipData(data, gzipMaxOutputSize, stop);
        data = unwrapped;
    }
    if (!format || !format->read) throw RideImportError::unsupportedFileType(extension.toStdString());

    const std::string file(fileName);
    ImportedActivity activity = format->read(data, stop);
    unwrapped.clear();

    if (activity.trackpointsNotKept > 0)
        throw RideImportError::tooLargeToStore(file, activity.trackpoints.size() + activity.trackpointsNotKept);
    if (activity.trackpoints.empty()) throw RideImportError::noTrackpoints();

    std::string label;
    if (source) {
        label.append(*source);
        label.append(" (");
        label.append(extension.toUpper().toStdString());
        label.append(")");
    } else {
        label = extension.toUpper().toStdString();
    }
    try {
        return buildRide(std::move(activity.trackpoints), activity.laps, activity.activityType, std::move(label), stop);
    } catch (const RideImportError& e) {
        if (e.kind() != RideImportError::Kind::tooLargeToStore) throw;
        throw RideImportError::tooLargeToStore(file, e.pointCount());
    }
}

bool overlapsAsDuplicate(Date start, double duration, const PersistedRide& ride)
{
    const double newStart = start.timeIntervalSinceReferenceDate();
    const double newEnd = newStart + duration;
    const double otherStart = ride.date().timeIntervalSinceReferenceDate();
    const double otherDuration = ride.duration();
    const double overlap = std::min(newEnd, otherStart + otherDuration) - std::max(newStart, otherStart);
    const double shorter = std::min(duration, otherDuration);
    return overlap > 0 && shorter > 0 && overlap / shorter > 0.5;
}

bool isDuplicateImport(Date start, double duration, const std::vector<std::shared_ptr<PersistedRide>>& rides)
{
    return std::any_of(rides.begin(), rides.end(),
                       [&](const auto& ride) { return ride && overlapsAsDuplicate(start, duration, *ride); });
}

QByteArray gunzipData(QByteArrayView data, size_t maxOutput, const Stop& stop)
{
    const auto size = static_cast<size_t>(data.size());
    const auto* b = reinterpret_cast<const unsigned char*>(data.data());
    if (size < 18) throw RideImportError::decompressFailed("File too small to be gzip");
    if (b[0] != 0x1F || b[1] != 0x8B) throw RideImportError::decompressFailed("Not a gzip file");

    constexpr unsigned char fhcrc = 0x02, fextra = 0x04, fname = 0x08, fcomment = 0x10;
    const unsigned char flags = b[3];
    size_t end = 10; // may run past the data; checked once below
    if (flags & fextra) end = 12 + (size_t(b[10]) | size_t(b[11]) << 8);
    auto skipZeroTerminated = [&] {
        while (end < size && b[end] != 0) ++end;
        end += 1; // one past the zero, or one past the end of the data
    };
    if (flags & fname) skipZeroTerminated();
    if (flags & fcomment) skipZeroTerminated();
    if (flags & fhcrc) end += 2;
    if (end >= size - 8) throw RideImportError::decompressFailed("Truncated gzip data");

    const uint32_t isize = littleEndian32(b + size - 4);
    const auto tooLarge = [maxOutput] {
        return RideImportError::decompressFailed("larger than " + sizeText(maxOutput) + " when unpacked");
    };
    if (isize > maxOutput) throw tooLarge();
    const size_t capacity = isize == 0 ? std::min(gzipDefaultOutputSize, maxOutput) : isize;
    bool filledEarly = false;
    auto out = inflateRaw(data.sliced(static_cast<qsizetype>(end), static_cast<qsizetype>(size - 8 - end)),
                          capacity, filledEarly, stop);
    if (!out) throw RideImportError::decompressFailed("Decompression produced no output");
    // A trailer may understate the size (it holds the size modulo 2^32): past the cap the file is refused
    // rather than cut short into a parse error.
    if (filledEarly && capacity == maxOutput) throw tooLarge();
    return std::move(*out);
}

QByteArray readImportFile(const QString& path, size_t limit, const Stop& stop)
{
    auto read = files::read(path, static_cast<qint64>(std::min<size_t>(limit, size_t(INT64_MAX))), stop);
    if (read) return std::move(*read);
    if (read.error().kind == files::Refusal::Kind::stopped) throw Stopped();
    throw RideImportError::unreadableFile(refusalText(read.error()));
}

std::string refusalText(const files::Refusal& refusal)
{
    if (refusal.kind == files::Refusal::Kind::unreadable) return "Could not read the file: " + refusal.description().toStdString();
    return refusal.description().toStdString();
}

QByteArrayView stripLeadingWhitespace(QByteArrayView data)
{
    qsizetype i = 0;
    while (i < data.size()) {
        const char c = data[i];
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
        ++i;
    }
    if (i == 0 || i == data.size()) return data;
    return data.sliced(i);
}

std::shared_ptr<PersistedRide> buildRide(std::vector<ImportedTrackpoint> points,
                                         const std::vector<ImportedLapSummary>& laps,
                                         std::optional<ActivityType> activityType, std::string importLabel,
                                         const Stop& stop)
{
    PeriodicStop stopEvery(stop);
    stopEvery.check();
    const auto earlier = [](const ImportedTrackpoint& a, const ImportedTrackpoint& b) {
        return a.timestamp.timeIntervalSinceReferenceDate() < b.timestamp.timeIntervalSinceReferenceDate();
    };
    // Recorded tracks come in time order: the stable sort (and its buffer as large as the track) only when not.
    if (!std::is_sorted(points.begin(), points.end(), earlier)) std::stable_sort(points.begin(), points.end(), earlier);
    if (points.empty()) throw RideImportError::noTrackpoints();

    const Date start = points.front().timestamp;
    const double duration = points.back().timestamp - start;

    double distance = 0.0;
    if (!laps.empty()) {
        for (const auto& lap : laps) distance += lap.distanceMeters;
    } else {
        distance = trackDistance(points);
    }
    const double gain = elevationGain(points);
    const Totals heart = heartRateTotals(points, laps);

    double calories = 0.0, activeTime = duration;
    if (!laps.empty()) {
        activeTime = 0.0;
        for (const auto& lap : laps) {
            calories += lap.calories;
            activeTime += lap.totalTimeSeconds;
        }
    }

    const size_t pointCount = points.size();
    if (pointCount > maxStorableTrackpoints()) throw RideImportError::tooLargeToStore({}, pointCount);
    std::vector<RoutePoint> route;
    route.reserve(points.size());
    std::vector<HeartRateSample> rates;
    for (const auto& p : points) {
        stopEvery.step();
        route.push_back({Uuid::random(), {p.latitude, p.longitude}, p.altitude.value_or(0.0), p.timestamp});
        if (p.heartRate) rates.push_back({Uuid::random(), p.timestamp, *p.heartRate});
    }
    points.clear();
    points.shrink_to_fit();

    std::optional<std::string> type;
    if (activityType) type = std::string(activityType->rawValue());

    // Encoding and compressing a long series is the longest step: the stop is asked as it goes.
    std::optional<Blob> routeBlob = seriesBlob(route, pointCount, stop);
    std::optional<Blob> rateBlob = seriesBlob(rates, pointCount, stop);
    stopEvery.check();
    return std::make_shared<PersistedRide>(Uuid::random(), start, duration, distance, gain, heart.average,
                                           heart.maximum, calories, activeTime, std::move(routeBlob), std::move(rateBlob),
                                           std::nullopt, std::move(type), std::move(importLabel), std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

double trackDistance(const std::vector<ImportedTrackpoint>& points)
{
    constexpr double radius = 6'371'000.0;
    constexpr double toRadians = M_PI / 180.0;
    double total = 0.0;
    for (size_t i = 1; i < points.size(); ++i) {
        const double phi1 = points[i - 1].latitude * toRadians;
        const double phi2 = points[i].latitude * toRadians;
        const double dPhi = (points[i].latitude - points[i - 1].latitude) * toRadians;
        const double dLambda = (points[i].longitude - points[i - 1].longitude) * toRadians;
        const double sinPhi = std::sin(dPhi / 2), sinLambda = std::sin(dLambda / 2);
        const double a = sinPhi * sinPhi + std::cos(phi1) * std::cos(phi2) * sinLambda * sinLambda;
        const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
        total += radius * c;
    }
    return total;
}

double elevationGain(const std::vector<ImportedTrackpoint>& points)
{
    double gain = 0.0;
    std::optional<double> reference;
    for (const auto& p : points) {
        if (!p.altitude) continue;
        if (!reference) {
            reference = p.altitude;
            continue;
        }
        const double d = *p.altitude - *reference;
        if (d > 2.0) {
            gain += d;
            reference = p.altitude;
        } else if (d < -2.0) {
            reference = p.altitude;
        }
    }
    return gain;
}

std::optional<double> lapWeightedAverageHeartRate(const std::vector<ImportedLapSummary>& laps)
{
    double totalTime = 0.0, weighted = 0.0;
    bool any = false;
    for (const auto& lap : laps) {
        if (!lap.averageHeartRate || !(lap.totalTimeSeconds > 0)) continue;
        any = true;
        totalTime += lap.totalTimeSeconds;
        weighted += lap.totalTimeSeconds * *lap.averageHeartRate;
    }
    if (!any || !(totalTime > 0)) return std::nullopt;
    return weighted / totalTime;
}

} // namespace ridgeloom::RideImportService

namespace ridgeloom {

size_t maxStorableTrackpoints()
{
    // The shortest a point can encode to (every number 0), and the comma between points.
    static const size_t limit = [] {
        const RoutePoint shortest{Uuid(), {0.0, 0.0}, 0.0, Date()};
        const auto json = series::encode(std::span<const RoutePoint>(&shortest, 1));
        const size_t perPoint = json ? json->size() - 2 + 1 : 1; // without the brackets, with a comma
        return blobInflateLimit / perPoint;
    }();
    return limit;
}

} // namespace ridgeloom
