/*
 * Tests for GPXExporter. They compare a full export byte for byte with a fixture, check the name,
 * description and type lines, and read a large export back through GPXParser. They also cover the
 * duration, heart-rate matching and coordinate helpers on their own, and check that a stored
 * PersistedRide exports the same text as a RideInput holding the same values.
 */
#include "interchange/GPXExporter.h"
#include "interchange/GPXParser.h"
#include "interchange/RideImportError.h"
#include "interchange/FixtureFile.h"
#include "store/PersistedRide.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ridgeloom;

namespace {

// Dates come from the parser's own reader, so the exporter's timestamps and the test's expected
// values are read by one rule.
Date at(const char* text) { return GPXParser::parseDate(text).value(); }

// Each point and sample gets a new random id.
RoutePoint point(double lat, double lon, double alt, Date t) { return {Uuid::random(), {lat, lon}, alt, t}; }
HeartRateSample sample(Date t, double bpm) { return {Uuid::random(), t, bpm}; }

} // namespace

TEST(GPXExporter, writesTheGoldenDocument)
{
    GPXExporter::RideInput ride;
    ride.date = at("2024-06-01T07:30:15.7Z");
    ride.duration = 3725.9;
    ride.activeTime = 0; // repeats the duration
    ride.routePoints = {
        point(47.0, 8.5412345, 12.25, at("2024-06-01T07:30:20.4Z")),
        point(1e-05, -2.5e-07, 0.0, at("2024-06-01T07:31:00Z")),
        point(-33.8688197, 180.0, -3.96, at("2024-06-01T07:32:00Z")),
    };
    // Out of order on purpose: the writer sorts them.
    ride.heartRateSamples = {
        sample(at("2024-06-01T07:32:10Z"), 120),
        sample(at("2024-06-01T07:30:20.4Z") - 29.9, 131.8), // 29.9 s before the first point: written
        sample(at("2024-06-01T07:31:50Z"), 100),             // 10 s before and after the third: the earlier wins
        sample(at("2024-06-01T07:31:30Z"), 150),             // exactly 30 s after the second: too far
    };
    // interchangeFixture returns an empty array when the fixture cannot be read, so the assertion
    // stops here rather than comparing against nothing.
    const QByteArray golden = testsupport::interchangeFixture("export-golden.gpx");
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(GPXExporter::exportGPX(ride), golden.toStdString());
}

TEST(GPXExporter, typeNameDescriptionAndNoHeartRate)
{
    GPXExporter::RideInput ride;
    ride.date = at("2024-06-01T07:30:15Z");
    // 45296.7 s is 12 h (43200) plus 2096 s, which is 34 min (2040) plus 56 s; the fraction is
    // dropped, giving 12:34:56.
    ride.duration = 45296.7;
    ride.activeTime = 59;
    ride.activity = ActivityType::indoorCycling;
    ride.routePoints = {point(1, 2, 3, ride.date)};
    const std::string gpx = GPXExporter::exportGPX(ride);
    EXPECT_NE(gpx.find("    <name>Indoor Cycling</name>\n"), std::string::npos);
    EXPECT_NE(gpx.find("    <desc>Duration: 12:34:56, Active Time: 0:59</desc>\n"), std::string::npos);
    EXPECT_NE(gpx.find("    <type>virtualride</type>\n"), std::string::npos);
    // With no heart-rate samples, no extensions element is written at all.
    EXPECT_EQ(gpx.find("extensions"), std::string::npos);

    ride.routePoints.clear();
    const std::string empty = GPXExporter::exportGPX(ride);
    // Even with no route points, the track segment is still opened and closed.
    EXPECT_NE(empty.find("    <trkseg>\n    </trkseg>\n  </trk>\n</gpx>\n"), std::string::npos);
}

TEST(GPXExporter, readsBackThroughTheParser)
{
    GPXExporter::RideInput ride;
    ride.date = at("2024-06-01T07:30:15Z");
    // Enough points for the reader to take the document in several slices.
    constexpr int count = 1000;
    for (int i = 0; i < count; ++i) {
        // Points are 1.5 s apart, so every other timestamp has a half second that reads back
        // floored.
        const Date t = ride.date + i * 1.5;
        ride.routePoints.push_back(point(47.123456789 + i * 1e-5, -122.987654321 - i * 1e-5, 100.04 + i, t));
        ride.heartRateSamples.push_back(sample(t, 120.7 + i));
    }
    ride.activity = ActivityType::trailRunning;
    const std::string gpx = GPXExporter::exportGPX(ride);
    const ImportedActivity a = GPXParser::parse(QByteArrayView(gpx.data(), qsizetype(gpx.size())));
    EXPECT_EQ(a.activityType, ActivityType::trailRunning);
    EXPECT_EQ(a.name, "Trail Running");
    ASSERT_EQ(a.trackpoints.size(), size_t(count));
    for (int i = 0; i < count; ++i) {
        const ImportedTrackpoint& p = a.trackpoints[size_t(i)];
        const RoutePoint& r = ride.routePoints[size_t(i)];
        EXPECT_EQ(p.latitude, r.coordinate.latitude);
        EXPECT_EQ(p.longitude, r.coordinate.longitude);
        // Altitude only has to survive to within 0.05, unlike latitude and longitude, which must
        // come back exactly.
        EXPECT_NEAR(*p.altitude, r.altitude, 0.05);
        EXPECT_EQ(p.timestamp.timeIntervalSinceReferenceDate(),
                  std::floor(r.timestamp.timeIntervalSinceReferenceDate()));
        // Heart rate reads back as a whole number: 120.7 + i returns as 120 + i.
        EXPECT_EQ(p.heartRate, std::trunc(120.7 + i));
    }

    // Cut short after the first slice, the document is malformed.
    EXPECT_THROW(GPXParser::parse(QByteArrayView(gpx.data(), 100000)), RideImportError);
}

TEST(GPXExporter, formatDuration)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},         {59, "0:59"},          {59.99, "0:59"},        {3599, "59:59"},
        {3600, "1:00:00"},   {45296.7, "12:34:56"}, {360000, "100:00:00"},  {-5, "0:-5"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
    };
    // Hours appear only from 3600 s on, fractions of a second are dropped, and NaN reads as zero.
    for (const auto& c : cases) EXPECT_EQ(GPXExporter::formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(GPXExporter, nearestHeartRate)
{
    // Each sample's time sits at the same index in `times`.
    const std::vector<double> times = {100, 120, 150};
    const std::vector<HeartRateSample> samples = {sample(Date(100), 1), sample(Date(120), 2), sample(Date(150), 3)};
    const struct {
        double time;
        std::optional<double> bpm;
    } cases[] = {
        {110, 1},            // equal distance: the earlier
        {111, 2},            {120, 2},  {70.5, 1}, {70, std::nullopt}, // 30 s is too far
        {179.9, 3},          {180, std::nullopt}, {135, 2},
    };
    // A sample counts only when it is strictly under 30 s away. For example, 70.5 is 29.5 s from
    // 100 and gets 1, while 70 is exactly 30 s away and gets nothing. At 135, both 120 and 150 are
    // 15 s away, so the earlier one gives 2.
    for (const auto& c : cases) EXPECT_EQ(GPXExporter::nearestHeartRate(c.time, times, samples), c.bpm) << c.time;
    EXPECT_EQ(GPXExporter::nearestHeartRate(100, {}, {}), std::nullopt);
}

TEST(GPXExporter, coordinateText)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {47.0, "47.0"}, {8.5412345, "8.5412345"}, {0.0, "0.0"},   {1e-05, "1e-05"}, {-2.5e-07, "-2.5e-07"},
        {0.0001, "0.0001"}, {-180.0, "-180.0"},   {0.1, "0.1"},
    };
    for (const auto& c : cases) {
        std::string out;
        GPXExporter::appendCoordinate(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

TEST(GPXExporter, writesAStoredRideFromItsDecodedSeries)
{
    // The stored activity text "running" must produce the same output as ActivityType::running in
    // the RideInput built below.
    PersistedRide stored;
    stored.setDate(at("2024-06-01T07:30:15Z"));
    stored.setDuration(600);
    stored.setActiveTime(540);
    stored.setActivityType("running");
    const std::vector<RoutePoint> route = {point(47.0, 8.5, 400, at("2024-06-01T07:30:15Z")),
                                           point(47.001, 8.5, 401, at("2024-06-01T07:30:25Z"))};
    // Stored out of order: the writer sorts the samples by time.
    const std::vector<HeartRateSample> rates = {sample(at("2024-06-01T07:30:25Z"), 150),
                                                sample(at("2024-06-01T07:30:14Z"), 140)};
    // The setters report whether the series could be stored, so the export only runs on a ride
    // that really holds them.
    ASSERT_TRUE(stored.setRoutePoints(route));
    ASSERT_TRUE(stored.setHeartRateSamples(rates));

    GPXExporter::RideInput input;
    input.date = stored.date();
    input.duration = 600;
    input.activeTime = 540;
    input.activity = ActivityType::running;
    input.routePoints = route;
    input.heartRateSamples = rates;
    const std::string document = GPXExporter::exportGPX(stored);
    EXPECT_EQ(document, GPXExporter::exportGPX(input));
    // The 150 bpm sample shares the second point's time, so it has to appear in the exported
    // document.
    EXPECT_NE(document.find("<gpxtpx:hr>150</gpxtpx:hr>"), std::string::npos) << document;
}
