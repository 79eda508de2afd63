#include "ui/tools/ExportDecoder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "interchange/ReaderText.h"
#include "interchange/RideArchiveImporter.h"

namespace ridgeloom::ExportDecoder {

namespace {

constexpr char marker = '\0';

Error structureError()
{
    return {Error::Kind::structure, "Not a Ridgeloom archive: no readable first activity."};
}

std::string megabytes(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

// The parser's own description and where it stopped.
Error syntaxError(const char* what, const QJsonParseError& error)
{
    return {Error::Kind::syntax, std::string(what) + " is not valid JSON: " + error.errorString().toStdString() +
                                     " at offset " + std::to_string(error.offset) + "."};
}

// An internet date-time in whole seconds, as the archive writer produces it.
std::optional<Date> archiveDate(const QJsonValue& value)
{
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    if (text.contains(QLatin1Char('.'))) return std::nullopt;
    return interchange::parseInternetDate(QStringView(text));
}

bool allObjects(const QJsonArray& array)
{
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
}

std::vector<MatchedSegment> segmentsOf(const QJsonValue& value)
{
    std::vector<MatchedSegment> out;
    if (!value.isArray()) return out;
    const QJsonArray array = value.toArray();
    if (!allObjects(array)) return out;
    for (const QJsonValue& v : array) {
        const QJsonObject o = v.toObject();
        const QJsonValue name = o.value(QLatin1String("name"));
        const auto start = archiveDate(o.value(QLatin1String("startTime")));
        const auto end = archiveDate(o.value(QLatin1String("endTime")));
        if (!name.isString() || !start || !end) continue;
        out.push_back({name.toString().toStdString(), *start, *end, {}});
    }
    return out;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

} // namespace

std::optional<GPSPoint> parsePoint(const QJsonObject& object)
{
    const QJsonValue coordinate = object.value(QLatin1String("coordinate"));
    const QJsonValue timestamp = object.value(QLatin1String("timestamp"));
    if (!coordinate.isObject() || !timestamp.isDouble()) return std::nullopt;
    const QJsonValue latitude = coordinate.toObject().value(QLatin1String("latitude"));
    const QJsonValue longitude = coordinate.toObject().value(QLatin1String("longitude"));
    if (!latitude.isDouble() || !longitude.isDouble()) return std::nullopt;
    return GPSPoint{{latitude.toDouble(), longitude.toDouble()}, Date(timestamp.toDouble())};
}

std::optional<std::string> unpackRouteData(std::string_view bytes, size_t limit)
{
    if (bytes.empty() || bytes.front() != marker) return std::string(bytes);
    const std::string_view stream = bytes.substr(1);
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    if (!d) return std::string(stream);
    // Route JSON compresses about 3–5×: one pass is the common case; the room doubles up to the limit.
    size_t room = std::min(std::max<size_t>(stream.size() * 8, 4096), limit);
    std::string out;
    for (;;) {
        out.resize(room);
        size_t produced = 0;
        const libdeflate_result r =
            libdeflate_deflate_decompress(d.get(), stream.data(), stream.size(), out.data(), room, &produced);
        if (r == LIBDEFLATE_SUCCESS) {
            out.resize(produced);
            return out;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return std::string(stream);
        if (room >= limit) return std::nullopt;
        room = std::min(room * 2, limit);
    }
}

Result decodeBytes(std::string_view bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) return syntaxError("The file", parseError);
    if (!document.isObject()) return structureError();
    const QJsonValue rides = document.object().value(QLatin1String("rides"));
    if (!rides.isArray()) return structureError();
    const QJsonArray rideArray = rides.toArray();
    if (rideArray.isEmpty() || !allObjects(rideArray)) return structureError();
    const QJsonObject first = rideArray.first().toObject();

    Loaded loaded;
    loaded.date = archiveDate(first.value(QLatin1String("date"))).value_or(Date::now());

    // The exporter leaves "routeData" out for an activity without GPS: it has no points.
    const QJsonValue routeData = first.value(QLatin1String("routeData"));
    if (routeData.isUndefined()) {
        loaded.productionSegments = segmentsOf(first.value(QLatin1String("segments")));
        return loaded;
    }
    if (!routeData.isString()) return structureError();
    const auto blob = RideArchiveImporter::decodeBase64(routeData.toString().toStdString());
    if (!blob) return structureError();
    const auto json = unpackRouteData(*blob);
    if (!json)
        return Error{Error::Kind::tooLarge, "The route data inflates past " + megabytes(maximumRouteSize) + "."};
    const QJsonDocument route = QJsonDocument::fromJson(QByteArray::fromStdString(*json), &parseError);
    if (parseError.error != QJsonParseError::NoError) return syntaxError("The route data", parseError);
    if (!route.isArray() || !allObjects(route.array())) return structureError();
    const QJsonArray points = route.array();
    loaded.points.reserve(static_cast<size_t>(points.size()));
    for (const QJsonValue& v : points)
        if (auto p = parsePoint(v.toObject())) loaded.points.push_back(*p);

    loaded.productionSegments = segmentsOf(first.value(QLatin1String("segments")));
    return loaded;
}

Result decode(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{Error::Kind::read, "The file could not be read: " + file.errorString().toStdString()};
    // The size is checked before reading and the read is bounded, so a file that grows meanwhile is refused too.
    const auto tooLarge = [] {
        return Error{Error::Kind::tooLarge, "The file is larger than " + megabytes(maximumFileSize) + "."};
    };
    if (file.size() > maximumFileSize) return tooLarge();
    const QByteArray bytes = file.read(maximumFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return Error{Error::Kind::read, "The file could not be read: " + file.errorString().toStdString()};
    if (bytes.size() > maximumFileSize) return tooLarge();
    return decodeBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

} // namespace ExportDecoder
