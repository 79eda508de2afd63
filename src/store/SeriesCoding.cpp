#include "store/SeriesCoding.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/json/JsonReader.h"
#include "platform/json/JsonWriter.h"
#include "store/ScratchBuffer.h"

namespace ridgeloom::series {

namespace {

// Bytes per element, roughly, so the decoded list is allocated once.
constexpr size_t routePointBytes = 180;
constexpr size_t sampleBytes = 80;

// ---- The layout this writer gives each element ----
//
// Route points and samples are written field by field in one fixed order. The order is described once, as a
// walk over a record's fields, and walked by three visitors: one measures the most bytes an element can take,
// one writes it, one reads it back. The reader takes exactly the bytes the writer gives (keys in that order, no
// white space); anything else (another writer's order or spacing) is read by the general decoder below, which
// gives the same records for the same values.

// The longest shortest-form double is 24 characters ("-2.2250738585072014e-308"); room for a few more.
constexpr size_t numberRoom = 32;

template <class Visitor, class Point>
    requires std::is_same_v<std::remove_const_t<Point>, RoutePoint>
bool walk(Visitor& v, Point& p)
{
    return v.literal(R"({"id":)") && v.uuid(p.id) && v.literal(R"(,"coordinate":{"latitude":)") &&
           v.number(p.coordinate.latitude) && v.literal(R"(,"longitude":)") && v.number(p.coordinate.longitude) &&
           v.literal(R"(},"altitude":)") && v.number(p.altitude) && v.literal(R"(,"timestamp":)") &&
           v.date(p.timestamp) && v.literal("}");
}

template <class Sample>
constexpr std::string_view valueLiteral();
template <>
constexpr std::string_view valueLiteral<HeartRateSample>() { return R"(,"bpm":)"; }
template <>
constexpr std::string_view valueLiteral<PowerSample>() { return R"(,"watts":)"; }
template <>
constexpr std::string_view valueLiteral<CadenceSample>() { return R"(,"spm":)"; }

double& sampleValue(HeartRateSample& s) { return s.bpm; }
double& sampleValue(PowerSample& s) { return s.watts; }
double& sampleValue(CadenceSample& s) { return s.spm; }
double sampleValue(const HeartRateSample& s) { return s.bpm; }
double sampleValue(const PowerSample& s) { return s.watts; }
double sampleValue(const CadenceSample& s) { return s.spm; }

template <class Visitor, class Sample>
    requires(!std::is_same_v<std::remove_const_t<Sample>, RoutePoint>)
bool walk(Visitor& v, Sample& s)
{
    return v.literal(R"({"id":)") && v.uuid(s.id) && v.literal(R"(,"timestamp":)") && v.date(s.timestamp) &&
           v.literal(valueLiteral<std::remove_const_t<Sample>>()) && v.number(sampleValue(s)) && v.literal("}");
}

struct Measure {
    size_t bytes = 0;
    bool literal(std::string_view text)
    {
        bytes += text.size();
        return true;
    }
    bool uuid(const Uuid&)
    {
        bytes += 38;
        return true;
    }
    bool number(double)
    {
        bytes += numberRoom;
        return true;
    }
    bool date(Date) { return number(0); }
};

// Writes at `p`, which has room for what `Measure` counted. Byte for byte what JsonWriter writes.
struct Write {
    char* p;
    bool literal(std::string_view text)
    {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
        return true;
    }
    bool uuid(const Uuid& id)
    {
        *p++ = '"';
        p = id.writeTo(p);
        *p++ = '"';
        return true;
    }
    bool number(double value)
    {
        if (!std::isfinite(value)) return false;
        p = std::to_chars(p, p + numberRoom, value).ptr;
        return true;
    }
    bool date(Date d) { return number(d.timeIntervalSinceReferenceDate()); }
};

struct Read {
    JsonCursor& c;
    bool literal(std::string_view text) { return c.consumeLiteral(text); }
    bool uuid(Uuid& id) { return c.readUuid(id); }
    bool number(double& value) { return c.readNumber(value); }
    bool date(Date& d) { return c.readDate(d); }
};

ScratchBuffer& encodeBuffer()
{
    thread_local ScratchBuffer buffer;
    return buffer;
}

template <class Record>
Expected<std::string_view, JsonWriter::Failure> writeLayout(std::span<const Record> records, const Stop& stop = {})
{
    Measure measure;
    const Record sample{};
    walk(measure, sample);
    ScratchBuffer& buffer = encodeBuffer();
    buffer.releaseIfHuge();
    char* const start = buffer.reserve(2 + records.size() * (measure.bytes + 1));
    Write w{start};
    *w.p++ = '[';
    // A block of records at a time, the stop asked before each: the loop over a block is the plain one.
    for (size_t begin = 0; begin < records.size(); begin += PeriodicStop::interval) {
        if (stop()) throw Stopped();
        for (const Record& r : records.subspan(begin, std::min<size_t>(PeriodicStop::interval, records.size() - begin))) {
            if (!walk(w, r)) return JsonWriter::Failure::nonFiniteNumber;
            *w.p++ = ',';
        }
    }
    if (!records.empty()) --w.p; // the comma after the last element
    *w.p++ = ']';
    return std::string_view(start, static_cast<size_t>(w.p - start));
}

// The list in exactly the writer's layout, or false (with `out` in any state) for anything else.
template <class Record>
bool readLayout(std::string_view json, std::vector<Record>& out)
{
    JsonCursor c(json);
    Read read{c};
    if (!c.consumeLiteral("[")) return false;
    if (!c.consumeLiteral("]")) {
        do {
            if (!walk(read, out.emplace_back())) return false;
        } while (c.consumeLiteral(","));
        if (!c.consumeLiteral("]")) return false;
    }
    return c.atEnd();
}

// ---- The general forms ----

template <class Record, class WriteFields>
Expected<std::string, JsonWriter::Failure> encodeArray(std::span<const Record> records, size_t bytesPerRecord,
                                                       WriteFields write)
{
    JsonWriter w(2 + records.size() * bytesPerRecord);
    w.beginArray();
    for (const Record& r : records) {
        w.beginObject();
        write(w, r);
        w.endObject();
        if (w.failed()) return std::move(w).finish(); // the failure, without writing the rest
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

Expected<std::string, JsonWriter::Failure> encodeSegments(std::span<const TrailSegment> segments)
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
Expected<std::string, JsonWriter::Failure> encodeCopy(std::span<const Record> records)
{
    const auto text = writeLayout(records);
    if (!text) return text.error();
    return std::string(*text);
}

} // namespace

Expected<std::string, JsonWriter::Failure> encode(std::span<const RoutePoint> points) { return encodeCopy(points); }
Expected<std::string, JsonWriter::Failure> encode(std::span<const HeartRateSample> samples)
{
    return encodeCopy(samples);
}
Expected<std::string, JsonWriter::Failure> encode(std::span<const PowerSample> samples) { return encodeCopy(samples); }
Expected<std::string, JsonWriter::Failure> encode(std::span<const CadenceSample> samples)
{
    return encodeCopy(samples);
}
Expected<std::string, JsonWriter::Failure> encode(std::span<const TrailSegment> segments)
{
    return encodeSegments(segments);
}

template <class Record>
Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const Record> records, const Stop& stop)
{
    if constexpr (std::is_same_v<Record, TrailSegment>) {
        // Segments are few and short: the general writer, kept per thread like the others.
        thread_local std::string text;
        auto json = encodeSegments(records);
        if (!json) return json.error();
        text = std::move(*json);
        return std::string_view(text);
    } else {
        return writeLayout(records, stop);
    }
}

template <class Record>
std::optional<std::vector<Record>> decode(std::string_view json)
{
    std::vector<Record> out;
    // A rough element count from the size keeps the vector from reallocating on large series.
    out.reserve(json.size() / (std::is_same_v<Record, RoutePoint> ? routePointBytes : sampleBytes) + 1);
    if constexpr (!std::is_same_v<Record, TrailSegment>) {
        if (readLayout(json, out)) return out;
        out.clear();
    }
    JsonCursor c(json);
    const bool ok = c.forEachElement([&] {
        Record r{};
        if (!readRecord(c, r)) return false;
        out.push_back(std::move(r));
        return true;
    });
    if (!ok || !c.atEnd()) return std::nullopt;
    return out;
}

template Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const RoutePoint>, const Stop&);
template Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const HeartRateSample>, const Stop&);
template Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const PowerSample>, const Stop&);
template Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const CadenceSample>, const Stop&);
template Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const TrailSegment>, const Stop&);

template std::optional<std::vector<RoutePoint>> decode<RoutePoint>(std::string_view);
template std::optional<std::vector<HeartRateSample>> decode<HeartRateSample>(std::string_view);
template std::optional<std::vector<PowerSample>> decode<PowerSample>(std::string_view);
template std::optional<std::vector<CadenceSample>> decode<CadenceSample>(std::string_view);
template std::optional<std::vector<TrailSegment>> decode<TrailSegment>(std::string_view);

} // namespace ridgeloom::series
