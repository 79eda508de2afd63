/*
 * Checks the fixed tables of ActivityType: the twenty cases in order, exact round trips of raw
 * values, sample display, symbol and export names, and the counts of active-time labels. It also
 * checks how FIT sport and sub-sport numbers and free-form import names map to cases, including
 * fallbacks to other.
 */
#include <gtest/gtest.h>

#include <set>

#include "store/ActivityType.h"

using namespace ridgeloom;

TEST(ActivityType, RawValuesAndTables)
{
    const auto& all = ActivityType::allCases();
    // Twenty cases, with cycling first and other last.
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(all.front().rawValue(), "cycling");
    EXPECT_EQ(all.back().rawValue(), "other");
    // The set proves the raw values are distinct, and each one must map back to its own case.
    std::set<std::string_view> raws;
    for (ActivityType t : all) {
        raws.insert(t.rawValue());
        EXPECT_EQ(ActivityType::fromRawValue(t.rawValue()), t);
    }
    EXPECT_EQ(raws.size(), 20u);
    // Raw values match exactly. A different case, a leading or trailing space, or an empty string
    // all give no case.
    for (const char* bad : {"Cycling", " cycling", "cycling ", ""}) EXPECT_FALSE(ActivityType::fromRawValue(bad)) << bad;

    EXPECT_EQ(ActivityType(ActivityType::other).displayName(), "Workout");
    EXPECT_EQ(ActivityType(ActivityType::eBiking).displayName(), "E-Biking");
    EXPECT_EQ(ActivityType(ActivityType::rv).symbolName(), "truck.box.fill");
    EXPECT_EQ(ActivityType(ActivityType::cruiseShip).exportName(), "cruise");
    // Each case has one active-time label. Three use "Running Time" and two use "Drive Time".
    int running = 0, drive = 0;
    for (ActivityType t : all) {
        running += t.activeTimeLabel() == "Running Time";
        drive += t.activeTimeLabel() == "Drive Time";
    }
    EXPECT_EQ(running, 3);
    EXPECT_EQ(drive, 2);
}

TEST(ActivityType, FromFIT)
{
    struct Case {
        uint8_t sport, subSport;
        ActivityType::Value expected;
    };
    // Each entry is a sport number, a sub-sport number and the expected case. For example, sport 2
    // gives indoorCycling for sub-sport 5 or 6 and cycling for 0 or 10, while sport 0 and 255/255
    // give other.
    const Case cases[] = {
        {1, 3, ActivityType::trailRunning}, {1, 0, ActivityType::running},        {2, 5, ActivityType::indoorCycling},
        {2, 6, ActivityType::indoorCycling}, {2, 7, ActivityType::roadCycling},    {2, 8, ActivityType::mountainBiking},
        {2, 9, ActivityType::mountainBiking}, {2, 10, ActivityType::cycling},      {2, 11, ActivityType::gravelCycling},
        {2, 0, ActivityType::cycling},       {5, 17, ActivityType::swimming},      {11, 0, ActivityType::walking},
        {17, 1, ActivityType::hiking},       {21, 0, ActivityType::eBiking},       {0, 0, ActivityType::other},
        {255, 255, ActivityType::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActivityType::fromFIT(c.sport, c.subSport), c.expected) << int(c.sport) << "/" << int(c.subSport);
}

TEST(ActivityType, FromImportName)
{
    struct Case {
        const char* name;
        ActivityType::Value expected;
    };
    // Import names match without regard to case ("RiDe"), but a trailing space, an empty name,
    // "workout" or a non-ASCII suffix all fall back to other.
    const Case cases[] = {
        {"ride", ActivityType::cycling},        {"RiDe", ActivityType::cycling},      {"ride ", ActivityType::other},
        {"VirtualRide", ActivityType::cycling}, {"Cruise Ship", ActivityType::cruiseShip},
        {"aqua jogging", ActivityType::aquaJogging}, {"WaterFitness", ActivityType::aquaJogging},
        {"motorhome", ActivityType::rv},        {"fly", ActivityType::airplane},      {"", ActivityType::other},
        {"workout", ActivityType::other},       {"RIDE\xC3\x89", ActivityType::other}, // "RIDEÉ"
    };
    for (const auto& c : cases) EXPECT_EQ(ActivityType::fromImportName(c.name), c.expected) << c.name;

    // Export names read back as their own case, except the two cycling kinds that share another's name.
    for (ActivityType t : ActivityType::allCases()) {
        const ActivityType back = ActivityType::fromImportName(t.exportName());
        // Road and indoor cycling export under a name that imports as plain cycling, so only those
        // two do not round-trip.
        if (t == ActivityType::roadCycling || t == ActivityType::indoorCycling)
            EXPECT_EQ(back, ActivityType::cycling);
        else
            EXPECT_EQ(back, t) << t.rawValue();
    }
}
