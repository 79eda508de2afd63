#include "ui/tools/ExportDecoder.h"

#include <algorithm>

#include "interchange/ReaderText.h"
#include "interchange/RideArchiveImporter.h"
#include "platform/files/UserFile.h"
#include "platform/json/JsonReader.h"
#include "store/RideBlobCodec.h"

namespace ridgeloom::ExportDecoder {

namespace {

constexpr char marker = '\0';

Error structureError()
{
    return {Error::Kind::structure, "Not a Ridgeloom archive: no readable first activity."};
}

std::string megabytes(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

// Where the reader stopped in `text`.
Error syntaxError(const char* what, const JsonCursor& cursor, std::string_view text)
{
    const size_t offset = static_cast<size_t>(std::clamp<std::ptrdiff_t>(cursor.position() - text.data(), 0,
                                                                        static_cast<std::ptrdiff_t>(text.size())));
    return {Error::Kind::syntax, std::string(what) + " is not valid JSON: malformed or cut short at offset " +
                                     std::to_string(offset) + "."};
}

// An internet date-time in whole seconds, as the archive writer produces it.
std::optional<Date> archiveDate(const std::optional<std::string>& text)
{
    if (!text || text->find('.') != std::string::npos) return std::nullopt;
    const QString value = QString::fromStdString(*text);
    return interchange::parseInternetDate(QStringView(value));
}

bool startsNumber(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// The value that comes next when it is a number or a string, else nothing (the value is skipped).
bool readNumberIf(JsonCursor& cursor, std::optional<double>& out)
{
    if (!startsNumber(cursor.peek())) return cursor.skipValue();
    double value = 0.0;
    if (!cursor.readNumber(value)) return false;
    out = value;
    return true;
}
bool readStringIf(JsonCursor& cursor, std::optional<std::string>& out)
{
    if (cursor.peek() != '"') return cursor.skipValue();
    std::string value;
    if (!cursor.readString(value)) return false;
    out = std::move(value);
    return true;
}

// "segments": an array of objects; a piece that is not an object loses them all, a segment without a name or
// whole-second times is left out.
bool readSegments(JsonCursor& cursor, std::vector<MatchedSegment>& out)
{
    if (cursor.peek() != '[') return cursor.skipValue();
    bool allObjects = true;
    const bool read = cursor.forEachElement([&] {
        if (cursor.peek() != '{') {
            allObjects = false;
            return cursor.skipValue();
        }
        std::optional<std::string> name, start, end;
        if (!cursor.forEachMember([&](std::string_view key) {
                if (key == "name") return readStringIf(cursor, name);
                if (key == "startTime") return readStringIf(cursor, start);
                if (key == "endTime") return readStringIf(cursor, end);
                return cursor.skipValue();
            }))
            return false;
        const auto startDate = archiveDate(start);
        const auto endDate = archiveDate(end);
        if (name && startDate && endDate) out.push_back({std::move(*name), *startDate, *endDate, {}});
        return true;
    });
    if (!allObjects) out.clear();
    return read;
}

// The first activity's members the window uses. `routeData` is set when the member is there: its text when
// it is a string, nothing inside when it is of another type.
struct FirstActivity {
    std::optional<std::string> date;
    std::optional<std::optional<std::string>> routeData;
    std::vector<MatchedSegment> segments;
};

bool readActivity(JsonCursor& cursor, FirstActivity& out)
{
    return cursor.forEachMember([&](std::string_view key) {
        if (key == "date") return readStringIf(cursor, out.date);
        if (key == "routeData") {
            std::optional<std::string> text;
            if (!readStringIf(cursor, text)) return false;
            out.routeData = std::move(text);
            return true;
        }
        if (key == "segments") {
            out.segments.clear();
            return readSegments(cursor, out.segments);
        }
        return cursor.skipValue();
    });
}

// The route: an array of point objects. Points that cannot be read are left out.
std::variant<std::vector<GPSPoint>, Error> readRoute(std::string_view json)
{
    JsonCursor cursor(json);
    std::vector<GPSPoint> points;
    bool allObjects = cursor.peek() == '[';
    if (allObjects) {
        cursor.forEachElement([&] {
            if (cursor.peek() != '{') {
                allObjects = false;
                return cursor.skipValue();
            }
            std::optional<double> latitude, longitude, timestamp;
            bool coordinateIsObject = false;
            if (!cursor.forEachMember([&](std::string_view key) {
                    if (key == "timestamp") return readNumberIf(cursor, timestamp);
                    if (key != "coordinate") return cursor.skipValue();
                    latitude.reset();
                    longitude.reset();
                    coordinateIsObject = cursor.peek() == '{';
                    if (!coordinateIsObject) return cursor.skipValue();
                    return cursor.forEachMember([&](std::string_view part) {
                        if (part == "latitude") return readNumberIf(cursor, latitude);
                        if (part == "longitude") return readNumberIf(cursor, longitude);
                        return cursor.skipValue();
                    });
                }))
                return false;
            if (coordinateIsObject && latitude && longitude && timestamp)
                points.push_back(GPSPoint{{*latitude, *longitude}, Date(*timestamp)});
            return true;
        });
    } else {
        cursor.skipValue();
    }
    if (cursor.failed() || !cursor.atEnd()) return syntaxError("The route data", cursor, json);
    if (!allObjects) return structureError();
    return points;
}

} // namespace

std::optional<std::string> unpackRouteData(std::string_view bytes, size_t limit)
{
    if (bytes.empty() || bytes.front() != marker) return std::string(bytes);
    // The store's inflater, which the import's route blobs go through too.
    auto inflated = inflateBlob(bytes, limit);
    if (inflated) return std::move(*inflated);
    if (inflated.error() == InflateFailure::tooLarge) return std::nullopt;
    return std::string(bytes.substr(1));
}

Result decodeBytes(std::string_view bytes)
{
    // Only the first activity is read: the text is walked with a pull reader up to its end, and nothing after
    // it is looked at, so memory stays near the size of that activity whatever follows.
    JsonCursor cursor(bytes);
    if (cursor.peek() != '{') {
        if (!cursor.skipValue() || !cursor.atEnd()) return syntaxError("The file", cursor, bytes);
        return structureError();
    }
    FirstActivity first;
    bool haveFirst = false;
    bool wrongShape = false;
    cursor.forEachMember([&](std::string_view key) {
        if (key != "rides") return cursor.skipValue();
        // A value of another kind is a fault of structure; the text ending here is one of syntax.
        if (cursor.peek() != '[') {
            wrongShape = cursor.peek() != '\0';
            return false;
        }
        return cursor.forEachElement([&] {
            if (cursor.peek() != '{') {
                wrongShape = cursor.peek() != '\0';
                return false;
            }
            if (!readActivity(cursor, first)) return false;
            haveFirst = true;
            return false; // the rest is not read
        });
    });
    if (!haveFirst) {
        // A whole object without a first activity is a fault of structure; a broken or cut text one of syntax.
        if (!wrongShape && cursor.failed()) return syntaxError("The file", cursor, bytes);
        return structureError();
    }

    Loaded loaded;
    loaded.date = archiveDate(first.date).value_or(Date::now());
    loaded.productionSegments = std::move(first.segments);
    // The exporter leaves "routeData" out for an activity without GPS: it has no points.
    if (!first.routeData) return loaded;
    if (!*first.routeData) return structureError();
    const auto blob = RideArchiveImporter::decodeBase64(**first.routeData);
    if (!blob) return structureError();
    first.routeData.reset();
    const auto json = unpackRouteData(*blob);
    if (!json)
        return Error{Error::Kind::tooLarge, "The route data inflates past " + megabytes(maximumRouteSize) + "."};
    auto route = readRoute(*json);
    if (auto* error = std::get_if<Error>(&route)) return std::move(*error);
    loaded.points = std::move(std::get<std::vector<GPSPoint>>(route));
    return loaded;
}

Result decode(const QString& path)
{
    // Only a regular file is opened (a pipe named like an archive would block the worker for good); its size is
    // checked before reading and the read is bounded, so a file that grows meanwhile is refused too.
    auto read = files::read(path, maximumFileSize);
    if (const auto* refusal = std::get_if<files::Refusal>(&read)) {
        if (refusal->kind == files::Refusal::Kind::tooLarge)
            return Error{Error::Kind::tooLarge, "The file is larger than " + megabytes(maximumFileSize) + "."};
        return Error{Error::Kind::read, "The file could not be read: " + refusal->description().toStdString()};
    }
    const QByteArray& bytes = std::get<QByteArray>(read);
    return decodeBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

} // namespace ridgeloom::ExportDecoder
