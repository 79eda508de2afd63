#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "store/SeriesCoding.h"

using namespace ridgeloom;

namespace {

const Uuid kId = *Uuid::fromString("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
const char* kIdUpper = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

std::string routeElement(const std::string& fields)
{
    return "[{" + fields + "}]";
}

} // namespace

TEST(SeriesCoding, RoutePointWritesPlatformForm)
{
    const std::vector<RoutePoint> route{{kId, {37.5, -122.25}, 12.0, Date(86400.5)}};
    const auto json = series::encode(std::span<const RoutePoint>(route));
    ASSERT_TRUE(json);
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
    EXPECT_NE(json->find(R"("name":"a\/b")"), std::string::npos);
    EXPECT_NE(json->find(R"("endTime":86400,)"), std::string::npos);
    EXPECT_EQ(series::decode<TrailSegment>(*json).value(), segments);

    std::string plainSlash = *json;
    plainSlash.replace(plainSlash.find("a\\/b"), 4, "a/b");
    EXPECT_EQ(series::decode<TrailSegment>(plainSlash).value(), segments);
}

TEST(SeriesCoding, NonFiniteNumberFailsTheWholeList)
{
    std::vector<RoutePoint> route{{kId, {1, 2}, 3, Date(4)}, {kId, {1, 2}, std::nan(""), Date(5)}};
    EXPECT_FALSE(series::encode(std::span<const RoutePoint>(route)));
    const std::vector<HeartRateSample> hr{{kId, Date(0), INFINITY}};
    EXPECT_FALSE(series::encode(std::span<const HeartRateSample>(hr)));
}

TEST(SeriesCoding, MalformedElementsFailTheWholeArray)
{
    const std::string id = std::string("\"id\":\"") + kIdUpper + "\"";
    const std::string coord = R"("coordinate":{"latitude":1,"longitude":2})";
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
    for (const auto& c : cases) EXPECT_FALSE(series::decode<RoutePoint>(c.json)) << c.what;

    const auto extra = series::decode<RoutePoint>(routeElement(good + R"(,"speed":{"x":[1,null]})"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->size(), 1u);
    EXPECT_EQ(series::decode<RoutePoint>("[]").value().size(), 0u);
    EXPECT_EQ(series::decode<CadenceSample>(std::string("[{") + id + R"(,"timestamp":-5.5,"spm":88}])").value()[0].spm, 88);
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
    EXPECT_EQ(a, negZero);
    EXPECT_EQ(std::hash<TrailSegment>{}(a), std::hash<TrailSegment>{}(negZero));
    std::unordered_set<TrailSegment> set{a, negZero, b};
    EXPECT_EQ(set.size(), 2u);
}
