/*
 * Tests the geometry helpers and the matcher presets. It covers great-circle distance against the
 * haversine with a 12,742,000 m diameter and the longitude scale. It also covers the flat-frame
 * projection of a point onto a segment: clamping to its ends, a segment shorter than the limit
 * collapsing to its start, and longitude converted with the start's scale. The default and live
 * MatcherConfig values are checked field by field. Each table-driven test runs its cases in a loop
 * and tags every failure with the case's text.
 */
#include "matching/Geo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ridgeloom {
namespace {

TEST(GeoTest, DistanceFollowsTheHaversineWithTheStatedDiameter)
{
    struct Case {
        const char* what;
        double lat1, lon1, lat2, lon2;
        double expected;
    };
    // With equal longitudes the haversine reduces to D·asin(sin(Δlat/2)), so one degree of
    // latitude gives 12742000·asin(sin 0.5°), about 111195 m.
    const Case cases[] = {
        {"same point", 47.5, -122.25, 47.5, -122.25, 0.0},
        {"one degree of meridian", 10.0, 20.0, 11.0, 20.0, 12742000.0 * std::asin(std::sin(0.5 * Geo::pi / 180.0))},
        {"antipodes", 0.0, 0.0, 0.0, 180.0, 12742000.0 * Geo::pi / 2.0},
        {"antipodes through the poles", 90.0, 0.0, -90.0, 0.0, 12742000.0 * Geo::pi / 2.0},
    };
    for (const Case& c : cases) {
        const double d = Geo::distance(c.lat1, c.lon1, c.lat2, c.lon2);
        EXPECT_NEAR(d, c.expected, 1e-6) << c.what;
        // At the antipodes the asin argument reaches 1, so rounding just past it would give NaN
        // instead of a distance.
        EXPECT_FALSE(std::isnan(d)) << c.what;
    }
    // The great circle and the flat frame use different constants.
    EXPECT_NEAR(Geo::distance(10.0, 20.0, 11.0, 20.0), 111195.0, 1.0);
}

TEST(GeoTest, MetersPerDegreeLongitudeShrinksWithTheCosine)
{
    EXPECT_EQ(Geo::metersPerDegreeLongitude(0.0), 111320.0);
    // cos 60° is 0.5, so the equatorial 111320 m halves to 55660 m.
    EXPECT_NEAR(Geo::metersPerDegreeLongitude(60.0), 55660.0, 1e-6);
}

TEST(GeoTest, ProjectionOntoSegment)
{
    const LocationCoordinate2D a{0.0, 0.0};
    const LocationCoordinate2D b{0.0, 0.001}; // 111.32 m east at the equator
    struct Case {
        const char* what;
        LocationCoordinate2D p;
        double t;
        LocationCoordinate2D q;
        double distance;
    };
    // The middle fix sits 0.0001° north of the midpoint, 0.0001·111320 = 11.132 m away. Fixes past
    // either end clamp t to 1 or 0 and measure 111.32 m to that end.
    const Case cases[] = {
        {"middle", {0.0001, 0.0005}, 0.5, {0.0, 0.0005}, 11.132},
        {"beyond B", {0.0, 0.002}, 1.0, b, 111.32},
        {"behind A", {0.0, -0.001}, 0.0, a, 111.32},
    };
    for (const Case& c : cases) {
        const Geo::Projection r = Geo::projectOntoSegment(c.p, a, b);
        EXPECT_NEAR(r.t, c.t, 1e-12) << c.what;
        EXPECT_NEAR(r.latitude, c.q.latitude, 1e-12) << c.what;
        EXPECT_NEAR(r.longitude, c.q.longitude, 1e-12) << c.what;
        EXPECT_NEAR(r.distance, c.distance, 1e-6) << c.what;
    }
}

TEST(GeoTest, DegenerateSegmentProjectsOntoItsStart)
{
    const LocationCoordinate2D a{45.0, 7.0};
    const LocationCoordinate2D nearlyA{45.0 + 1e-10, 7.0}; // about 1e-5 m away: below the 1e-9 m² limit
    const LocationCoordinate2D p{45.0001, 7.0001};
    const Geo::Projection r = Geo::projectOntoSegment(p, a, nearlyA);
    EXPECT_EQ(r.t, 0.0);
    EXPECT_EQ(r.latitude, a.latitude);
    EXPECT_EQ(r.longitude, a.longitude);
    // The expected distance is taken in the flat frame from A: A's longitude scale east, 111320 m
    // per degree north.
    const double px = (p.longitude - a.longitude) * Geo::metersPerDegreeLongitude(a.latitude);
    const double py = (p.latitude - a.latitude) * 111320.0;
    EXPECT_DOUBLE_EQ(r.distance, std::sqrt(px * px + py * py));
}

TEST(GeoTest, LongitudeScaleIsTakenAtTheSegmentStart)
{
    // A long north-south segment at high latitude: Q's longitude is converted back with A's scale.
    const LocationCoordinate2D a{60.0, 10.0};
    const LocationCoordinate2D b{70.0, 10.5};
    const LocationCoordinate2D p{65.0, 11.0};
    const Geo::Projection r = Geo::projectOntoSegment(p, a, b);
    const double k = Geo::metersPerDegreeLongitude(60.0);
    const double dx = 0.5 * k;
    const double dy = 10.0 * 111320.0;
    // t is AP·AB / |AB|², with AP = (1° of longitude, 5° of latitude) scaled the same way as AB.
    const double t = (1.0 * k * dx + 5.0 * 111320.0 * dy) / (dx * dx + dy * dy);
    EXPECT_DOUBLE_EQ(r.t, t);
    EXPECT_DOUBLE_EQ(r.longitude, 10.0 + dx * t / k);
    EXPECT_DOUBLE_EQ(r.latitude, 60.0 + dy * t / 111320.0);
}

TEST(GeoTest, MatcherPresets)
{
    const MatcherConfig d;
    EXPECT_EQ(d.searchRadius, 40.0);
    EXPECT_EQ(d.sigmaZ, 4.07);
    EXPECT_EQ(d.beta, 3.0);
    EXPECT_EQ(d.maxRouteDistance, 300.0);
    EXPECT_EQ(d.maxCandidates, 6);
    EXPECT_EQ(d.minSampleSpacing, 4.0);
    EXPECT_EQ(d.minSegmentSeconds, 0.0);
    // The live preset differs from the defaults only in sigmaZ (3.0 against 4.07) and
    // minSegmentSeconds (4 against 0).
    const MatcherConfig l = MatcherConfig::live();
    EXPECT_EQ(l.searchRadius, 40.0);
    EXPECT_EQ(l.sigmaZ, 3.0);
    EXPECT_EQ(l.beta, 3.0);
    EXPECT_EQ(l.maxRouteDistance, 300.0);
    EXPECT_EQ(l.maxCandidates, 6);
    EXPECT_EQ(l.minSampleSpacing, 4.0);
    EXPECT_EQ(l.minSegmentSeconds, 4.0);
}

} // namespace
} // namespace ridgeloom
