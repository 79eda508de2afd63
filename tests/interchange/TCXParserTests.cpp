/*
 * Tests for TCXParser, covering: reading a fixture file, mapping the Sport attribute to an
 * activity type, taking heart-rate values only from their expected parents, joining several
 * activities into one result, ignoring prefixed element names, and turning malformed XML into a
 * RideImportError. The last test checks that two ways of reading agree on generated documents and
 * their mutations. The helpers at the top build inputs: `at` turns a date into seconds since the
 * reference date, and `activities` wraps a body in an unprefixed, default-namespaced root.
 */
#include "interchange/TCXParser.h"
#include "interchange/RideImportError.h"
#include "interchange/FixtureFile.h"
#include "interchange/ReaderAgreement.h"

#include <gtest/gtest.h>

using namespace ridgeloom;

namespace {

// Calls value() on the parsed date, so it assumes the text parses. It returns plain seconds so
// that timestamp expectations compare doubles.
double at(const char* text) { return TCXParser::parseDate(text).value().timeIntervalSinceReferenceDate(); }

// The smallest point the parser keeps: a time and both coordinates. twoActivitiesAreConcatenated
// reuses it to count points per activity.
const char* trackpoint = "<Trackpoint><Time>2024-06-01T07:30:00Z</Time><Position><LatitudeDegrees>1</LatitudeDegrees>"
                         "<LongitudeDegrees>2</LongitudeDegrees></Position></Trackpoint>";

QByteArray activities(const QByteArray& body)
{
    // The elements stay unprefixed, because prefixedElementsAreNotRecognised shows that prefixed
    // names are not matched.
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
    // The fixture's first point carries fractional seconds, half a second after 07:30:00.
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
    // Case matters: "running" falls to other, not running. When several activities appear, the
    // last one's Sport decides: Running followed by a bare Activity gives no type, while a bare
    // Activity followed by Biking gives cycling.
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
    // Streaming the case text labels any failing row.
    for (const auto& c : cases) EXPECT_EQ(TCXParser::parse(activities(c.activities)).activityType, c.type) << c.activities;
}

TEST(TCXParser, valueCountsOnlyUnderItsParents)
{
    // None of the trackpoint's Value elements counts as its heart rate: one is bare, one is under
    // AverageHeartRateBpm and one is under Watts. The HeartRateBpm of 52 sits under Lap, not
    // Trackpoint, so it is ignored too. On the lap, "abc" leaves the average empty, while " 170 "
    // is trimmed to 170.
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
    // The first activity (Biking) has one point and a lap time of 10; the second (Running) has two
    // points and places TotalTimeSeconds after them. So the result has 3 points, the laps keep
    // document order, and the type comes from the last activity.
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
    // Every name carries the tcx prefix, so nothing is recognised: no points, no laps and no type.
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
    // The inputs are empty input, an unclosed root, mismatched tags and an undefined entity. Each
    // must throw, otherwise ADD_FAILURE reports it. rfind with position 0 checks that the message
    // starts with the given prefix.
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

// The documents exercise BOMs, XML declarations, comments, CRLF, whitespace, character references,
// CDATA, processing instructions and foreign extensions, all of which a reader must see through.
TEST(TCXParser, bothWaysOfReadingAgreeOnGeneratedAndMutatedDocuments)
{
    // Generated documents as devices and converters write them, each read straight from its bytes; then
    // thousands of mutations of them, read either way, must give the same.
    const char* heads[] = {
        "",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n",
        "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- exported by a watch -->\n",
    };
    // Covers a character reference inside the Sport value and a non-ASCII UTF-8 name.
    const char* sports[] = {"Biking", "Running", "Other", "B&#105;king", "Caf\xC3\xA9 run"};
    const char* points[] = {
        "<Trackpoint><Time>2024-06-01T07:30:00Z</Time><Position><LatitudeDegrees>47.1</LatitudeDegrees>"
        "<LongitudeDegrees>8.5</LongitudeDegrees></Position><AltitudeMeters>410.2</AltitudeMeters>"
        "<HeartRateBpm><Value>121</Value></HeartRateBpm></Trackpoint>\n",
        "<Trackpoint>\r\n  <Time> 2024-06-01T07:30:01.5Z </Time>\r\n  <Position>\r\n"
        "   <LatitudeDegrees>47.2</LatitudeDegrees>\r\n   <LongitudeDegrees>8.6</LongitudeDegrees>\r\n  </Position>\r\n"
        "  <DistanceMeters>12.5</DistanceMeters>\r\n  <HeartRateBpm xsi:type=\"HeartRateInBeatsPerMinute_t\">\r\n"
        "   <Value>1&#50;2</Value>\r\n  </HeartRateBpm>\r\n  <Extensions><ns3:TPX><ns3:Speed>4</ns3:Speed>"
        "</ns3:TPX></Extensions>\r\n</Trackpoint>\r\n",
        "<Trackpoint><Time><![CDATA[2024-06-01T07:30:02Z]]></Time><Position><LatitudeDegrees>4<!-- -->7.3"
        "</LatitudeDegrees><LongitudeDegrees>&#56;.7</LongitudeDegrees></Position><?note x?></Trackpoint>",
    };
    std::vector<QByteArray> documents;
    // There are 3 heads and 5 sports, which share no factor, so i from 0 to 14 pairs each head
    // with each sport exactly once. For example, i = 7 gives head 1 and sport 2, which is "Other".
    for (size_t i = 0; i < std::size(heads) * std::size(sports); ++i) {
        QByteArray doc = heads[i % std::size(heads)];
        doc += "<TrainingCenterDatabase xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n<Activities><Activity Sport=\"";
        doc += sports[i % std::size(sports)];
        doc += "\"><Id>2024-06-01T07:30:00Z</Id><Lap StartTime=\"2024-06-01T07:30:00Z\"><TotalTimeSeconds>1800.5"
               "</TotalTimeSeconds><DistanceMeters>12000</DistanceMeters><Calories>400</Calories>"
               "<AverageHeartRateBpm><Value>130</Value></AverageHeartRateBpm><MaximumHeartRateBpm><Value>16&#x35;"
               "</Value></MaximumHeartRateBpm><Track>\n";
        // Each document starts the point list at index i % 3 and wraps around, so the order of the
        // three points varies between documents.
        for (size_t p = 0; p < std::size(points); ++p) doc += points[(i + p) % std::size(points)];
        doc += "</Track></Lap></Activity></Activities>\n<Author><Name>Caf\xC3\xA9 &amp; Co</Name></Author>"
               "</TrainingCenterDatabase>\n";
        documents.push_back(doc);
    }
    // 200 is passed alongside the 15 documents. The expectation below requires more than 15 * 200
    // / 5 = 600 of the reads to be direct.
    const size_t readDirectly = testsupport::expectAgreementUnderMutation<TCXParser>(documents, 200);
    // Mutations that keep the document well formed are read directly, not only the untouched documents.
    EXPECT_GT(readDirectly, documents.size() * 200 / 5);
}
