#include "store/SeriesCoding.h"

#include "platform/json/JsonReader.h"
#include "platform/json/JsonWriter.h"

namespace ridgeloom::series {

namespace {

// Bytes per element, roughly, so the output buffer grows once.
constexpr size_t routePointBytes = 180;
constexpr size_t sampleBytes = 80;

template <class Record, class WriteFields>
std::optional<std::string> encodeArray(std::span<const Record> records, size_t bytesPerRecord, WriteFields write)
{
    JsonWriter w(2 + records.size() * bytesPerRecord);
    w.beginArray();
    for (const Record& r : records) {
        w.beginObject();
        write(w, r);
        w.endObject();
        if (w.failed()) return std::nullopt;
    }
    w.endArray();
    return std::move(w).finish();
}

// Reads one object, handing each known key to `field(key, bit)`; `field` returns the bit it filled (0 for an
// unknown key, which is skipped). The object is accepted only when every bit of `required` was filled.
template <class Field>
bool readObject(JsonCursor& c, unsigned required, Field field)
{
    unsigned seen = 0;
    const bool ok = c.forEachMember([&](std::string_view key) {
        const unsigned bit = field(key);
        if (c.failed()) return false;
        if (bit == 0) return c.skipValue();
        seen |= bit;
        return true;
    });
    return ok && (seen & required) == required;
}

unsigned failField(JsonCursor& c)
{
    c.fail();
    return 0u;
}

// One known field: a null or a value of the wrong form fails the object.
#define RIDGELOOM_FIELD(name, bit, readExpr)                                                                     \
    if (key == name) return (!c.consumeNull() && (readExpr)) ? (bit) : failField(c);

bool readCoordinate(JsonCursor& c, CodableCoordinate& out)
{
    return readObject(c, 3u, [&](std::string_view key) -> unsigned {
        RIDGELOOM_FIELD("latitude", 1u, c.readNumber(out.latitude))
        RIDGELOOM_FIELD("longitude", 2u, c.readNumber(out.longitude))
        return 0u;
    });
}

bool readRecord(JsonCursor& c, RoutePoint& p)
{
    return readObject(c, 15u, [&](std::string_view key) -> unsigned {
        RIDGELOOM_FIELD("id", 1u, c.readUuid(p.id))
        RIDGELOOM_FIELD("coordinate", 2u, readCoordinate(c, p.coordinate))
        RIDGELOOM_FIELD("altitude", 4u, c.readNumber(p.altitude))
        RIDGELOOM_FIELD("timestamp", 8u, c.readDate(p.timestamp))
        return 0u;
    });
}

template <class Sample, double Sample::*Value>
bool readSample(JsonCursor& c, Sample& s, std::string_view valueKey)
{
    return readObject(c, 7u, [&](std::string_view key) -> unsigned {
        RIDGELOOM_FIELD("id", 1u, c.readUuid(s.id))
        RIDGELOOM_FIELD("timestamp", 2u, c.readDate(s.timestamp))
        RIDGELOOM_FIELD(valueKey, 4u, c.readNumber(s.*Value))
        return 0u;
    });
}

bool readRecord(JsonCursor& c, HeartRateSample& s) { return readSample<HeartRateSample, &HeartRateSample::bpm>(c, s, "bpm"); }
bool readRecord(JsonCursor& c, PowerSample& s) { return readSample<PowerSample, &PowerSample::watts>(c, s, "watts"); }
bool readRecord(JsonCursor& c, CadenceSample& s) { return readSample<CadenceSample, &CadenceSample::spm>(c, s, "spm"); }

bool readRecord(JsonCursor& c, TrailSegment& s)
{
    return readObject(c, 31u, [&](std::string_view key) -> unsigned {
        RIDGELOOM_FIELD("id", 1u, c.readUuid(s.id))
        RIDGELOOM_FIELD("name", 2u, c.readString(s.name))
        RIDGELOOM_FIELD("startTime", 4u, c.readDate(s.startTime))
        RIDGELOOM_FIELD("endTime", 8u, c.readDate(s.endTime))
        RIDGELOOM_FIELD("distance", 16u, c.readNumber(s.distance))
        return 0u;
    });
}

#undef RIDGELOOM_FIELD

template <class Sample, double Sample::*Value>
std::optional<std::string> encodeSamples(std::span<const Sample> samples, std::string_view valueKey)
{
    return encodeArray(samples, sampleBytes, [&](JsonWriter& w, const Sample& s) {
        w.key("id").value(s.id);
        w.key("timestamp").value(s.timestamp);
        w.key(valueKey).value(s.*Value);
    });
}

} // namespace

std::optional<std::string> encode(std::span<const RoutePoint> points)
{
    return encodeArray(points, routePointBytes, [](JsonWriter& w, const RoutePoint& p) {
        w.key("id").value(p.id);
        w.key("coordinate").beginObject();
        w.key("latitude").value(p.coordinate.latitude);
        w.key("longitude").value(p.coordinate.longitude);
        w.endObject();
        w.key("altitude").value(p.altitude);
        w.key("timestamp").value(p.timestamp);
    });
}

std::optional<std::string> encode(std::span<const HeartRateSample> samples)
{
    return encodeSamples<HeartRateSample, &HeartRateSample::bpm>(samples, "bpm");
}

std::optional<std::string> encode(std::span<const PowerSample> samples)
{
    return encodeSamples<PowerSample, &PowerSample::watts>(samples, "watts");
}

std::optional<std::string> encode(std::span<const CadenceSample> samples)
{
    return encodeSamples<CadenceSample, &CadenceSample::spm>(samples, "spm");
}

std::optional<std::string> encode(std::span<const TrailSegment> segments)
{
    return encodeArray(segments, sampleBytes, [](JsonWriter& w, const TrailSegment& s) {
        w.key("id").value(s.id);
        w.key("name").value(s.name);
        w.key("startTime").value(s.startTime);
        w.key("endTime").value(s.endTime);
        w.key("distance").value(s.distance);
    });
}

template <class Record>
std::optional<std::vector<Record>> decode(std::string_view json)
{
    JsonCursor c(json);
    std::vector<Record> out;
    // A rough element count from the size keeps the vector from reallocating on large series.
    out.reserve(json.size() / (std::is_same_v<Record, RoutePoint> ? routePointBytes : sampleBytes) + 1);
    const bool ok = c.forEachElement([&] {
        Record r{};
        if (!readRecord(c, r)) return false;
        out.push_back(std::move(r));
        return true;
    });
    if (!ok || !c.atEnd()) return std::nullopt;
    return out;
}

template std::optional<std::vector<RoutePoint>> decode<RoutePoint>(std::string_view);
template std::optional<std::vector<HeartRateSample>> decode<HeartRateSample>(std::string_view);
template std::optional<std::vector<PowerSample>> decode<PowerSample>(std::string_view);
template std::optional<std::vector<CadenceSample>> decode<CadenceSample>(std::string_view);
template std::optional<std::vector<TrailSegment>> decode<TrailSegment>(std::string_view);

} // namespace ridgeloom::series
