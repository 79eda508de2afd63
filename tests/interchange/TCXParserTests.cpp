#include "interchange/TCXParser.h"
#include "interchange/RideImportError.h"
#include "interchange/FixtureFile.h"

#include <gtest/gtest.h>

using namespace ridgeloom;

namespace {

double at(const char* text) { return TCXParser::parseDate(text).value().timeIntervalSinceReferenceDate(); }

const char* trackpoint = "<Trackpoint><Time>2024-06-01T07:30:00Z</Time><Position><LatitudeDegrees>1</LatitudeDegrees>"
                         "<LongitudeDegrees>2</LongitudeDegrees></Position></Trackpoint>";

QByteArray activities(const QByteArray& body)
{
    return "<TrainingCenterDatabase xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\">"
           "<Activities>" + body + "</Activities></TrainingCenterDatabase>";
}

} // namespace

TEST(TCXParser, readsTheSampleFile)
{
    const QByteArray bytes = testsupport::interchangeFixture("sample.tcx");
    ASSERT_FALSE(bytes.isEmpty());
    const ImportedActivity a = TCXParser::parse(bytes);
    EXPECT_FALSE(a.name);
    EXPECT_EQ(a.activityType, ActivityType::cycling);

    ASSERT_EQ(a.trackpoints.size(), 2u); // the point without a position is dropped, heart rate and all
    EXPECT_EQ(a.trackpoints[0].latitude, 47.1);
    EXPECT_EQ(a.trackpoints[0].longitude, 8.5);
    EXPECT_EQ(a.trackpoints[0].altitude, 410.2);
    EXPECT_EQ(a.trackpoints[0].heartRate, 121.0);
    EXPECT_EQ(a.trackpoints[0].timestamp.timeIntervalSinceReferenceDate(), at("2024-06-01T07:30:00Z") + 0.5);
    EXPECT_FALSE(a.trackpoints[1].altitude); // "nan"
    EXPECT_FALSE(a.trackpoints[1].heartRate);
    EXPECT_EQ(a.trackpoints[1].timestamp.timeIntervalSinceReferenceDate(), at("2024-06-01T07:30:02Z"));

    ASSERT_EQ(a.laps.size(), 2u);
    EXPECT_EQ(a.laps[0].totalTimeSeconds, 1800.5);
    EXPECT_EQ(a.laps[0].distanceMeters, 12000.0); // the track point's DistanceMeters is not the lap's
    EXPECT_EQ(a.laps[0].calories, 400.0);
    EXPECT_EQ(a.laps[0].averageHeartRate, 130.0);
    EXPECT_EQ(a.laps[0].maxHeartRate, 165.0);
    // A lap without totals; "inf" calories is not a number.
    EXPECT_EQ(a.laps[1].totalTimeSeconds, 0.0);
    EXPECT_EQ(a.laps[1].distanceMeters, 0.0);
    EXPECT_EQ(a.laps[1].calories, 0.0);
    EXPECT_FALSE(a.laps[1].averageHeartRate);
    EXPECT_FALSE(a.laps[1].maxHeartRate);
}

TEST(TCXParser, sportMapping)
{
    const struct {
        const char* activities;
        std::optional<ActivityType> type;
    } cases[] = {
        {"<Activity Sport=\"Biking\"/>", ActivityType::cycling},
        {"<Activity Sport=\"Running\"/>", ActivityType::running},
        {"<Activity Sport=\"running\"/>", ActivityType::other},
        {"<Activity Sport=\"Other\"/>", ActivityType::other},
        {"<Activity/>", std::nullopt},
        {"<Activity Sport=\"Running\"/><Activity/>", std::nullopt},
        {"<Activity/><Activity Sport=\"Biking\"/>", ActivityType::cycling},
    };
    for (const auto& c : cases) EXPECT_EQ(TCXParser::parse(activities(c.activities)).activityType, c.type) << c.activities;
}

TEST(TCXParser, valueCountsOnlyUnderItsParents)
{
    const QByteArray doc = activities(
        "<Activity Sport=\"Running\"><Lap>"
        "<Track><Trackpoint><Time>2024-06-01T07:30:00Z</Time><Position><LatitudeDegrees>1</LatitudeDegrees>"
        "<LongitudeDegrees>2</LongitudeDegrees></Position>"
        "<Value>50</Value><AverageHeartRateBpm><Value>51</Value></AverageHeartRateBpm>"
        "<Extensions><Watts><Value>300</Value></Watts></Extensions></Trackpoint></Track>"
        "<HeartRateBpm><Value>52</Value></HeartRateBpm>"
        "<AverageHeartRateBpm><Value>abc</Value></AverageHeartRateBpm>"
        "<MaximumHeartRateBpm><Value> 170 </Value></MaximumHeartRateBpm>"
        "</Lap></Activity>");
    const ImportedActivity a = TCXParser::parse(doc);
    ASSERT_EQ(a.trackpoints.size(), 1u);
    EXPECT_FALSE(a.trackpoints[0].heartRate);
    ASSERT_EQ(a.laps.size(), 1u);
    EXPECT_FALSE(a.laps[0].averageHeartRate);
    EXPECT_EQ(a.laps[0].maxHeartRate, 170.0);
}

TEST(TCXParser, twoActivitiesAreConcatenated)
{
    const QByteArray doc = activities(QByteArray("<Activity Sport=\"Biking\"><Lap><TotalTimeSeconds>10</TotalTimeSeconds>")
                                      + trackpoint + "</Lap></Activity><Activity Sport=\"Running\"><Lap>"
                                      + trackpoint + trackpoint + "<TotalTimeSeconds>20</TotalTimeSeconds></Lap></Activity>");
    const ImportedActivity a = TCXParser::parse(doc);
    EXPECT_EQ(a.trackpoints.size(), 3u);
    ASSERT_EQ(a.laps.size(), 2u);
    EXPECT_EQ(a.laps[0].totalTimeSeconds, 10.0);
    EXPECT_EQ(a.laps[1].totalTimeSeconds, 20.0);
    EXPECT_EQ(a.activityType, ActivityType::running);
}

TEST(TCXParser, prefixedElementsAreNotRecognised)
{
    const QByteArray doc =
        "<tcx:TrainingCenterDatabase xmlns:tcx=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\">"
        "<tcx:Activities><tcx:Activity Sport=\"Biking\"><tcx:Lap><tcx:TotalTimeSeconds>5</tcx:TotalTimeSeconds>"
        "<tcx:Track><tcx:Trackpoint><tcx:Time>2024-06-01T07:30:00Z</tcx:Time><tcx:Position>"
        "<tcx:LatitudeDegrees>1</tcx:LatitudeDegrees><tcx:LongitudeDegrees>2</tcx:LongitudeDegrees>"
        "</tcx:Position></tcx:Trackpoint></tcx:Track></tcx:Lap></tcx:Activity></tcx:Activities>"
        "</tcx:TrainingCenterDatabase>";
    const ImportedActivity a = TCXParser::parse(doc);
    EXPECT_TRUE(a.trackpoints.empty());
    EXPECT_TRUE(a.laps.empty());
    EXPECT_FALSE(a.activityType);

    // Without namespace processing an undeclared prefix is no fault either.
    EXPECT_NO_THROW(TCXParser::parse("<x:TrainingCenterDatabase/>"));
}

TEST(TCXParser, malformedDocumentsFail)
{
    for (const char* d : {"", "<TrainingCenterDatabase>", "<a></b>", "<a>&undefined;</a>"}) {
        try {
            TCXParser::parse(QByteArray(d));
            ADD_FAILURE() << d;
        } catch (const RideImportError& e) {
            EXPECT_EQ(e.kind(), RideImportError::Kind::parsingFailed);
            EXPECT_EQ(std::string(e.what()).rfind("Failed to parse file: ", 0), 0u);
        }
    }
}
