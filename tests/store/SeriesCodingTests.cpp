/*
 * Tests for the series coding, which writes a vector of route points, heart-rate, power or cadence
 * samples, or trail segments as one JSON array and reads such an array back. The small tests check
 * the exact text of an element, slash escaping, and that a non-finite number or one malformed
 * element fails the whole list. A seeded generator builds a large fixture whose encoded size and
 * FNV-1a fingerprint are pinned, so any change in number or string formatting shows up. Round
 * trips are judged by encoding the decoded records again and comparing bytes with the first
 * encoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "store/SeriesCoding.h"

using namespace ridgeloom;

namespace {

// The dereference assumes the text parses; kIdUpper is the same identifier in the uppercase form
// the encoder writes.
const Uuid kId = *Uuid::fromString("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
const char* kIdUpper = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

std::string routeElement(const std::string& fields)
{
    // Wraps a list of fields in a one-element array, e.g. "a":1 becomes [{"a":1}].
    return "[{" + fields + "}]";
}

} // namespace

TEST(SeriesCoding, RoutePointWritesPlatformForm)
{
    const std::vector<RoutePoint> route{{kId, {37.5, -122.25}, 12.0, Date(86400.5)}};
    const auto json = series::encode(std::span<const RoutePoint>(route));
    ASSERT_TRUE(json);
    // The altitude 12.0 is written as 12 with no fraction, the coordinate is a nested object, and
    // the date is written as its plain seconds number.
    EXPECT_EQ(*json, std::string(R"([{"id":")") + kIdUpper +
                         R"(","coordinate":{"latitude":37.5,"longitude":-122.25},"altitude":12,"timestamp":86400.5}])");

    const auto back = series::decode<RoutePoint>(*json);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].id, kId);
    EXPECT_EQ((*back)[0].timestamp, Date(86400.5));
    EXPECT_EQ((*back)[0].coordinate.longitude, -122.25);
}

TEST(SeriesCoding, SegmentNameEscapesSlashAndReadsBothForms)
{
    const std::vector<TrailSegment> segments{{kId, "a/b", Date(1), Date(86400), 0.5}};
    const auto json = series::encode(std::span<const TrailSegment>(segments));
    ASSERT_TRUE(json);
    // The writer escapes the slash as \/ in strings.
    EXPECT_NE(json->find(R"("name":"a\/b")"), std::string::npos);
    // The trailing comma shows another field follows endTime, and the whole value 86400 is again
    // written without a fraction.
    EXPECT_NE(json->find(R"("endTime":86400,)"), std::string::npos);
    EXPECT_EQ(series::decode<TrailSegment>(*json).value(), segments);

    std::string plainSlash = *json;
    // "a\\/b" is four characters (a, backslash, slash, b), so this swaps the escaped name for a
    // bare slash, which must decode to the same segments.
    plainSlash.replace(plainSlash.find("a\\/b"), 4, "a/b");
    EXPECT_EQ(series::decode<TrailSegment>(plainSlash).value(), segments);
}

TEST(SeriesCoding, NonFiniteNumberFailsTheWholeList)
{
    // An ASSERT inside the lambda returns only from the lambda, so every later call still runs.
    const auto failsOnTheNumber = [](const auto& encoded, const char* what) {
        ASSERT_FALSE(encoded) << what;
        EXPECT_EQ(encoded.error(), JsonWriter::Failure::nonFiniteNumber) << what;
    };
    // Only the second point is bad, yet no text comes back: the failure is the error
    // nonFiniteNumber, for both the plain and the thread-buffer encoders.
    const std::vector<RoutePoint> route{{kId, {1, 2}, 3, Date(4)}, {kId, {1, 2}, std::nan(""), Date(5)}};
    failsOnTheNumber(series::encode(std::span<const RoutePoint>(route)), "route");
    failsOnTheNumber(series::encodeToThreadBuffer(std::span<const RoutePoint>(route)), "route, thread's buffer");
    const std::vector<HeartRateSample> hr{{kId, Date(0), INFINITY}};
    failsOnTheNumber(series::encode(std::span<const HeartRateSample>(hr)), "heart rate");
    const std::vector<TrailSegment> segments{{kId, "a", Date(0), Date(1), 0.5}, {kId, "b", Date(1), Date(2), NAN}};
    failsOnTheNumber(series::encode(std::span<const TrailSegment>(segments)), "segments");
    failsOnTheNumber(series::encodeToThreadBuffer(std::span<const TrailSegment>(segments)),
                     "segments, thread's buffer");
}

TEST(SeriesCoding, MalformedElementsFailTheWholeArray)
{
    const std::string id = std::string("\"id\":\"") + kIdUpper + "\"";
    const std::string coord = R"("coordinate":{"latitude":1,"longitude":2})";
    // A valid element body; each failing case below keeps one good element first, so a single bad
    // later element must fail the whole array.
    const std::string good = id + "," + coord + R"(,"altitude":3,"timestamp":4)";
    const std::string second = "{" + good + "}";

    struct Case {
        const char* what;
        std::string json;
    };
    const Case cases[] = {
        {"missing altitude", "[" + second + ",{" + id + "," + coord + R"(,"timestamp":4}])"},
        {"null altitude", "[" + second + ",{" + id + "," + coord + R"(,"altitude":null,"timestamp":4}])"},
        {"uuid in braces", routeElement(std::string("\"id\":\"{") + kIdUpper + "}\"," + coord +
                                        R"(,"altitude":3,"timestamp":4)")},
        {"altitude as text", routeElement(id + "," + coord + R"(,"altitude":"3","timestamp":4)")},
        {"coordinate as array", routeElement(id + R"(,"coordinate":[1,2],"altitude":3,"timestamp":4)")},
        {"coordinate missing longitude", routeElement(id + R"(,"coordinate":{"latitude":1},"altitude":3,"timestamp":4)")},
        {"timestamp as date text", routeElement(id + "," + coord + R"(,"altitude":3,"timestamp":"2024-01-01T00:00:00Z")")},
        {"element not an object", "[" + second + ",7]"},
        {"not an array", second},
        {"trailing text", "[" + second + "]x"},
    };
    // Every case must give no records, not a shortened list.
    for (const auto& c : cases) EXPECT_FALSE(series::decode<RoutePoint>(c.json)) << c.what;

    // An unknown key is skipped together with its nested object, array and null.
    const auto extra = series::decode<RoutePoint>(routeElement(good + R"(,"speed":{"x":[1,null]})"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->size(), 1u);
    // An empty array is valid and gives zero records.
    EXPECT_EQ(series::decode<RoutePoint>("[]").value().size(), 0u);
    // A negative fractional timestamp is accepted.
    EXPECT_EQ(series::decode<CadenceSample>(std::string("[{") + id + R"(,"timestamp":-5.5,"spm":88}])").value()[0].spm, 88);
    // A "bpm" key does not stand in for the power sample's own value field, so decoding fails as
    // with a missing field.
    EXPECT_FALSE(series::decode<PowerSample>(std::string("[{") + id + R"(,"timestamp":1,"bpm":88}])"));
}

TEST(TrailSegment, EqualityAndHashCoverAllFields)
{
    const TrailSegment a{kId, "Main St", Date(1), Date(2), 0.0};
    TrailSegment b = a;
    b.endTime = Date(3);
    EXPECT_NE(a, b);
    TrailSegment negZero = a;
    negZero.distance = -0.0;
    // -0.0 == 0.0 for doubles, so equality treats them as the same distance.
    EXPECT_EQ(a, negZero);
    // The hash must agree with equality, so the two zeros hash alike; the set below then holds a
    // and b only.
    EXPECT_EQ(std::hash<TrailSegment>{}(a), std::hash<TrailSegment>{}(negZero));
    std::unordered_set<TrailSegment> set{a, negZero, b};
    EXPECT_EQ(set.size(), 2u);
}

namespace {

// FNV-1a over the bytes: pins a document without keeping it in the test.
uint64_t fingerprint(std::string_view bytes)
{
    uint64_t h = 14695981039346656037ull;
    // The cast to unsigned char keeps bytes above 127, such as the UTF-8 bytes in segment names,
    // in 0..255 before the xor.
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// Values of every shape the number writer meets: whole, negative, long fractions, tiny and huge exponents.
double shapedValue(uint64_t& state, size_t i)
{
    // One 64-bit linear congruential step; the caller's state advances, so call order decides
    // every later value.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits over 2^53 give a double in [0, 1).
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    // i % 7 picks the shape: for example i = 4 gives 4.5, i = 5 gives -0.0, and i = 0 an integer
    // from -2000 to 2000.
    switch (i % 7) {
    case 0: return std::round(unit * 4000.0) - 2000.0;
    case 1: return unit * 180.0 - 90.0;
    case 2: return -unit * 1e-9;
    case 3: return unit * 1e300;
    case 4: return 0.5 + static_cast<double>(i);
    case 5: return -0.0;
    default: return 718000000.0 + static_cast<double>(i) + unit * 0.01;
    }
}

Uuid shapedId(uint64_t& state)
{
    Uuid::Bytes b{};
    for (auto& byte : b) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Each byte takes the top 8 bits of a fresh step.
        byte = static_cast<uint8_t>(state >> 56);
    }
    return Uuid(b);
}

struct Fixture {
    std::vector<RoutePoint> route;
    std::vector<HeartRateSample> heartRate;
    std::vector<PowerSample> power;
    std::vector<CadenceSample> cadence;
    std::vector<TrailSegment> segments;
};

Fixture shapedFixture()
{
    // A fixed seed makes the fixture the same on every run, which the pinned sizes and
    // fingerprints need; reordering any call below changes them all.
    uint64_t s = 7;
    Fixture f;
    for (size_t i = 0; i < 700; ++i) {
        // Offsets i, i+1, … give one record's fields different shapes; a braced list evaluates
        // left to right, so the draw order is fixed.
        f.route.push_back({shapedId(s), {shapedValue(s, i), shapedValue(s, i + 1)}, shapedValue(s, i + 2),
                           Date(shapedValue(s, i + 3))});
        f.heartRate.push_back({shapedId(s), Date(shapedValue(s, i + 4)), shapedValue(s, i + 5)});
        f.power.push_back({shapedId(s), Date(shapedValue(s, i + 6)), shapedValue(s, i)});
        f.cadence.push_back({shapedId(s), Date(shapedValue(s, i + 1)), shapedValue(s, i + 2)});
    }
    for (size_t i = 0; i < 20; ++i)
        f.segments.emplace_back(shapedId(s), "Street \"" + std::to_string(i) + "\" / \xc3\xa9\t",
                                Date(shapedValue(s, i)), Date(shapedValue(s, i + 3)), shapedValue(s, i + 1));
    return f;
}

template <class Record>
void expectPinnedAndRoundTrips(const std::vector<Record>& records, size_t size, uint64_t hash, const char* what)
{
    const auto json = series::encode(std::span<const Record>(records));
    ASSERT_TRUE(json) << what;
    EXPECT_EQ(json->size(), size) << what;
    EXPECT_EQ(fingerprint(*json), hash) << what;
    const auto back = series::decode<Record>(*json);
    ASSERT_TRUE(back) << what;
    ASSERT_EQ(back->size(), records.size()) << what;
    // Equal as the JSON they write, which tells -0 from 0.
    EXPECT_EQ(series::encode(std::span<const Record>(*back)).value(), *json) << what;
}

} // namespace

// The text of every series is pinned to the byte: the stored form never changes with the writer's speed.
TEST(SeriesCoding, EncodedBytesArePinned)
{
    const Fixture f = shapedFixture();
    // Size and fingerprint change together with any change to how values are written.
    expectPinnedAndRoundTrips(f.route, 113591, 12590932416678831052ull, "route");
    expectPinnedAndRoundTrips(f.heartRate, 64157, 13562449092082420843ull, "heart rate");
    expectPinnedAndRoundTrips(f.power, 65546, 1884800310925235054ull, "power");
    expectPinnedAndRoundTrips(f.cadence, 64135, 275423121658426955ull, "cadence");
    expectPinnedAndRoundTrips(f.segments, 3008, 18025456003458274460ull, "segments");
}

// Other writers space and order the same fields differently, or escape characters this writer never escapes:
// each form reads as the same records as this writer's own.
TEST(SeriesCoding, OtherLayoutsReadAsTheSameRecords)
{
    const Fixture f = shapedFixture();
    const std::vector<RoutePoint> route(f.route.begin(), f.route.begin() + 3);
    const std::string compact = *series::encode(std::span<const RoutePoint>(route));
    const std::string id0 = route[0].id.uuidString();
    auto replaced = [&](std::string text, const std::string& from, const std::string& to) {
        // The search resumes after the inserted text, so a replacement that contains the searched
        // text is not replaced again.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    std::string lowerId = id0;
    for (char& ch : lowerId) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string escapedId = id0;
    escapedId.replace(0, 1, "\\u00" + std::string(1, "0123456789abcdef"[id0[0] >> 4]) + "0123456789abcdef"[id0[0] & 15]);

    // Spacing after commas and around colons, surrounding whitespace, an extra key, a lowercase id
    // and an escaped id must all re-encode to compact.
    const std::string variants[] = {
        replaced(replaced(replaced(compact, ",", ",\n  "), ":", " : "), "{", "{ "),
        " " + compact + "\n",
        replaced(compact, R"("altitude":)", R"("extra":[1,{"a":null}],"altitude":)"),
        replaced(compact, id0, lowerId),
        replaced(compact, id0, escapedId),
    };
    for (const std::string& v : variants) {
        const auto back = series::decode<RoutePoint>(v);
        ASSERT_TRUE(back) << v;
        EXPECT_EQ(series::encode(std::span<const RoutePoint>(*back)).value(), compact) << v;
    }

    // Keys in another order, element by element.
    std::string reordered = "[";
    for (const RoutePoint& p : route) {
        const std::string one = *series::encode(std::span<const RoutePoint>(&p, 1));
        const size_t coordinate = one.find(R"(,"coordinate")"), altitude = one.find(R"(,"altitude")");
        // From [{"id":…,"coordinate":{…},"altitude":…,"timestamp":…}] this builds
        // {"altitude":…,"timestamp":…,"id":…,"coordinate":{…}}: the cut from altitude drops its
        // leading comma and the closing }]. A size above 1 means an element already follows "[",
        // so a comma comes first.
        reordered += (reordered.size() > 1 ? ",{" : "{") + one.substr(altitude + 1, one.size() - altitude - 3) + "," +
                     one.substr(2, coordinate - 2) + one.substr(coordinate, altitude - coordinate) + "}";
    }
    reordered += "]";
    // Guards the string surgery: at least one element must really start with altitude.
    ASSERT_NE(reordered.find(R"({"altitude")"), std::string::npos) << reordered;
    const auto back = series::decode<RoutePoint>(reordered);
    ASSERT_TRUE(back) << reordered;
    EXPECT_EQ(series::encode(std::span<const RoutePoint>(*back)).value(), compact);

    // A space before every comma across all 700 power samples.
    const std::string spacedSamples = replaced(*series::encode(std::span<const PowerSample>(f.power)), ",", " ,");
    const auto power = series::decode<PowerSample>(spacedSamples);
    ASSERT_TRUE(power);
    EXPECT_EQ(series::encode(std::span<const PowerSample>(*power)).value(),
              series::encode(std::span<const PowerSample>(f.power)).value());
}
