/*
 * Tests FITParser::parse on files built byte by byte with FitEncoder: define sets a local message
 * type's fields and byte order, data and compressed write records against it, and file wraps them
 * in a header. The tests check which records become trackpoints, laps and the activity type, how
 * compressed timestamps advance from the last full time, which markers count as invalid, and which
 * message each malformed file raises.
 */
#include "interchange/FITParser.h"
#include "interchange/RideImportError.h"
#include "interchange/FitEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace ridgeloom;
using ridgeloom::testsupport::FitEncoder;
namespace fit = ridgeloom::testsupport::fit;

namespace {

// All-ones 32-bit value, used here for an absent time, altitude or distance.
constexpr uint64_t invalid32 = 0xFFFFFFFF;
// Absent marker for a signed 32-bit latitude or longitude.
constexpr uint64_t invalidLat = 0x7FFFFFFF;

// 1989-12-31T00:00:00Z in seconds since 2001-01-01.
constexpr double fitEpochSinceReference = 631065600.0 - 978307200.0;

// Keeps the 32-bit pattern of a signed position so it fits the encoder's unsigned values: -1
// becomes 0xFFFFFFFF.
uint64_t semicircles(int32_t s) { return static_cast<uint32_t>(s); }
// A semicircle is 180/2^31 degrees, so 572662306 gives about 48.0.
double degrees(int32_t s) { return static_cast<double>(s) * 180.0 / 2147483648.0; }

// Error message of whatever the reader throws; empty when it succeeds.
std::string parseError(const QByteArray& file)
{
    // Both the reader's own errors and import errors are caught as std::exception, so only the
    // message is compared.
    try {
        FITParser::parse(file);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Two records and a session in the byte order asked for: the first has every field valid, the
// second a negative latitude, raw altitude 0 and invalid heart rate, cadence and power; the
// session's sport 2 and sub-sport 8 are read as mountain biking.
FitEncoder recordsIn(bool bigEndian)
{
    FitEncoder e;
    e.define(0, fit::record,
             {fit::timestamp, fit::positionLat, fit::positionLong, fit::altitude, fit::heartRate, fit::cadence,
              fit::power},
             bigEndian);
    // Raw altitude is five per metre with 500 m below zero, so 2500 + 5*120 decodes to 120 m and
    // the raw 0 below to -500 m.
    e.data(0, {1000, semicircles(572662306), semicircles(-101882163), 2500 + 5 * 120, 141, 88, 250});
    e.data(0, {1001, semicircles(-572662306), semicircles(2147483647 - 1), 0, 0xFF, 0xFF, 0xFFFF});
    e.define(1, fit::session, {fit::timestamp, {5, 1, 0}, {6, 1, 0}}, bigEndian);
    e.data(1, {1002, 2, 8});
    return e;
}

} // namespace

TEST(FITParser, readsRecordsInEitherByteOrder)
{
    const ImportedActivity little = FITParser::parse(recordsIn(false).file());
    const ImportedActivity big = FITParser::parse(recordsIn(true).file());
    ASSERT_EQ(little.trackpoints.size(), 2u);
    ASSERT_EQ(big.trackpoints.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const ImportedTrackpoint& a = little.trackpoints[i];
        const ImportedTrackpoint& b = big.trackpoints[i];
        EXPECT_EQ(a.latitude, b.latitude);
        EXPECT_EQ(a.longitude, b.longitude);
        EXPECT_EQ(a.altitude, b.altitude);
        EXPECT_EQ(a.heartRate, b.heartRate);
        EXPECT_EQ(a.timestamp, b.timestamp);
    }
    const ImportedTrackpoint& p = little.trackpoints[0];
    EXPECT_EQ(p.latitude, degrees(572662306));
    EXPECT_NEAR(p.latitude, 48.0, 1e-7);
    EXPECT_EQ(p.longitude, degrees(-101882163));
    EXPECT_EQ(p.altitude, 120.0);
    EXPECT_EQ(p.heartRate, 141.0);
    EXPECT_EQ(p.timestamp.timeIntervalSinceReferenceDate(), fitEpochSinceReference + 1000);
    EXPECT_EQ(little.trackpoints[1].altitude, -500.0);
    EXPECT_FALSE(little.trackpoints[1].heartRate);
    EXPECT_EQ(little.activityType, ActivityType::mountainBiking);
    EXPECT_EQ(big.activityType, ActivityType::mountainBiking);
    // No lap message and no name were written, so both stay empty.
    EXPECT_TRUE(little.laps.empty());
    EXPECT_FALSE(little.name);
}

TEST(FITParser, compressedTimestampsCountFromTheLastRecordAndRollOver)
{
    FitEncoder e;
    e.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong});
    e.define(1, fit::record, {fit::positionLat, fit::positionLong});
    e.data(0, {1000, invalidLat, invalidLat}); // time without position: no point, but the time counts
    // The offset is matched against the low five bits of the last time and moves forward to them:
    // 1000 has low bits 8, so 10 gives 1002; from 1002 (low bits 10), 3 wraps forward 25 to 1027.
    e.compressed(1, 10, {semicircles(100), semicircles(200)});
    e.compressed(1, 3, {semicircles(101), semicircles(201)});
    // A record with a time near the end of the 32-bit range, then an offset that wraps past it.
    e.data(0, {0xFFFFFFF0, semicircles(102), semicircles(202)});
    // 0xFFFFFFF0 has low bits 16; offset 2 moves 18 seconds, past 2^32, so the time wraps to 2.
    e.compressed(1, 2, {semicircles(103), semicircles(203)});
    // A compressed header on another message moves the time too.
    e.define(2, fit::event, {{0, 1, 0}});
    e.compressed(2, 7, {0});
    // The event's offset 7 already moved the time from 2 to 7, so this record's equal offset adds
    // nothing.
    e.compressed(1, 7, {semicircles(104), semicircles(204)});

    const ImportedActivity a = FITParser::parse(e.file());
    ASSERT_EQ(a.trackpoints.size(), 5u);
    const double expected[] = {1002, 1027, 0xFFFFFFF0, 2, 7};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(a.trackpoints[i].timestamp.timeIntervalSinceReferenceDate(), fitEpochSinceReference + expected[i])
            << i;
}

TEST(FITParser, recordWithoutAnyTimeIsDroppedAndLeavesTheTimeAlone)
{
    FitEncoder e;
    e.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong});
    e.define(1, fit::record, {fit::positionLat, fit::positionLong});
    e.data(0, {2000, semicircles(1), semicircles(1)});
    e.data(0, {invalid32, semicircles(2), semicircles(2)}); // invalid time, no compressed header
    e.data(1, {semicircles(3), semicircles(3)});            // no time field at all
    // Counting from 2000 (low bits 16), offset 5 moves 21 seconds to 2021; the two dropped records
    // left the base alone.
    e.compressed(1, 5, {semicircles(4), semicircles(4)});
    const ImportedActivity a = FITParser::parse(e.file());
    ASSERT_EQ(a.trackpoints.size(), 2u);
    EXPECT_EQ(a.trackpoints[1].timestamp.timeIntervalSinceReferenceDate(), fitEpochSinceReference + 2021);
}

TEST(FITParser, developerFieldsAreSkippedBySize)
{
    FitEncoder e;
    // Developer fields of 3 and 7 bytes follow the standard ones in each record; the second record
    // reads right only if the parser steps over exactly those bytes.
    e.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong, fit::heartRate}, false,
             {{0, 3, 0}, {1, 7, 0}});
    e.data(0, {5000, semicircles(10), semicircles(20), 90});
    e.data(0, {5001, semicircles(11), semicircles(21), 91});
    const ImportedActivity a = FITParser::parse(e.file());
    ASSERT_EQ(a.trackpoints.size(), 2u);
    EXPECT_EQ(a.trackpoints[1].latitude, degrees(11));
    EXPECT_EQ(a.trackpoints[1].longitude, degrees(21));
    EXPECT_EQ(a.trackpoints[1].heartRate, 91.0);
}

TEST(FITParser, altitudePrefersEnhancedAndInvalidMarkersAreIgnored)
{
    FitEncoder e;
    e.define(0, fit::record,
             {fit::timestamp, fit::positionLat, fit::positionLong, fit::altitude, fit::enhancedAltitude,
              fit::heartRate});
    e.data(0, {1, semicircles(1), semicircles(1), 2500, 3000, 0xFF});      // both: enhanced, 100 m
    e.data(0, {2, semicircles(1), semicircles(1), 2500, invalid32, 60});  // enhanced invalid: 0 m
    e.data(0, {3, semicircles(1), semicircles(1), 0xFFFF, invalid32, 60}); // neither: no altitude
    e.data(0, {4, invalidLat, semicircles(1), 2500, 3000, 60});           // no latitude: dropped
    e.data(0, {5, semicircles(1), invalidLat, 2500, 3000, 60});           // no longitude: dropped
    // Fields of an unexpected size do not count.
    e.define(1, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong, {3, 2, 0}, {2, 4, 0}});
    e.data(1, {6, semicircles(1), semicircles(1), 70, 2500});
    const ImportedActivity a = FITParser::parse(e.file());
    // Rows four and five lack a position and are dropped; the wrong-sized row stays as a point
    // with neither altitude nor heart rate.
    ASSERT_EQ(a.trackpoints.size(), 4u);
    EXPECT_EQ(a.trackpoints[0].altitude, 100.0);
    EXPECT_FALSE(a.trackpoints[0].heartRate);
    EXPECT_EQ(a.trackpoints[1].altitude, 0.0);
    EXPECT_EQ(a.trackpoints[1].heartRate, 60.0);
    EXPECT_FALSE(a.trackpoints[2].altitude);
    EXPECT_FALSE(a.trackpoints[3].altitude);
    EXPECT_FALSE(a.trackpoints[3].heartRate);
}

TEST(FITParser, lapsAndSession)
{
    FitEncoder e;
    e.define(0, fit::lap,
             {fit::timestamp, {8, 4, 0}, {9, 4, 0}, {11, 2, 0}, {15, 1, 0}, {16, 1, 0}});
    // The timer counts milliseconds, so 3600000 is 3600 s; the invalid distance reads as 0 rather
    // than absent, while calories and both heart rates are taken as written.
    e.data(0, {99, 3600000, invalid32, 512, 140, 171});
    e.define(1, fit::lap, {});
    e.data(1, {}); // a message without fields carries nothing: no lap
    e.define(1, fit::lap, {{254, 2, 0x84}});
    e.data(1, {7}); // a lap with none of the fields read is still a lap
    e.define(2, fit::session, {{5, 1, 0}, {6, 1, 0}});
    e.data(2, {1, 3});
    e.data(2, {2, 0xFF}); // a later session overrides the sport; an invalid sub-sport leaves the earlier one
    const ImportedActivity a = FITParser::parse(e.file());
    ASSERT_EQ(a.laps.size(), 2u);
    EXPECT_EQ(a.laps[0].totalTimeSeconds, 3600.0);
    EXPECT_EQ(a.laps[0].distanceMeters, 0.0);
    EXPECT_EQ(a.laps[0].calories, 512.0);
    EXPECT_EQ(a.laps[0].averageHeartRate, 140.0);
    EXPECT_EQ(a.laps[0].maxHeartRate, 171.0);
    EXPECT_EQ(a.laps[1].totalTimeSeconds, 0.0);
    EXPECT_FALSE(a.laps[1].averageHeartRate);
    EXPECT_EQ(a.activityType, ActivityType::fromFIT(2, 3));
    EXPECT_TRUE(a.trackpoints.empty());

    // Lap timestamps do not move the time that compressed headers count from.
    FitEncoder noSession;
    noSession.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong});
    noSession.define(1, fit::lap, {fit::timestamp});
    noSession.define(2, fit::record, {fit::positionLat, fit::positionLong});
    noSession.data(0, {64, semicircles(1), semicircles(1)});
    noSession.data(1, {5000});
    // Had the lap's 5000 become the base, offset 1 would give 5025 (low bits 8, forward 25)
    // instead of 65.
    noSession.compressed(2, 1, {semicircles(1), semicircles(1)});
    const ImportedActivity b = FITParser::parse(noSession.file());
    // Without a session message no activity type is set.
    EXPECT_FALSE(b.activityType);
    ASSERT_EQ(b.trackpoints.size(), 2u);
    EXPECT_EQ(b.trackpoints[1].timestamp.timeIntervalSinceReferenceDate(), fitEpochSinceReference + 65);
}

TEST(FITParser, failuresGiveTheirMessages)
{
    FitEncoder good;
    good.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong});
    good.data(0, {1, semicircles(1), semicircles(1)});
    // Headers of 14 and 12 bytes are both accepted.
    EXPECT_EQ(parseError(good.file(14)), "");
    EXPECT_EQ(parseError(good.file(12)), "");

    FitEncoder undeclared;
    undeclared.define(0, fit::record, {fit::timestamp});
    undeclared.data(0, {1});
    // A record header naming local type 3, never defined, followed by four filler bytes.
    undeclared.rawBytes(QByteArray(1, char(0x03)));
    undeclared.rawBytes(QByteArray(4, char(0)));

    FitEncoder definitionCut;
    // header, reserved, architecture, global number, then a count of 5 with no field definitions after it
    definitionCut.rawBytes(QByteArray::fromHex("4000001400"));
    definitionCut.rawBytes(QByteArray::fromHex("05"));

    // Eleven bytes, below the twelve any header needs.
    const QByteArray tiny = good.file().left(11);
    QByteArray headerTooShort = good.file();
    // The first byte is the header size; 11 is below the smallest header.
    headerTooShort[0] = 11;
    QByteArray headerBeyondData = good.file().left(13);
    // A 14-byte header declared in a 13-byte file.
    headerBeyondData[0] = 14;
    // The record area ends with the data; the last record needs three bytes more.
    QByteArray dataCut = good.file(14, ".FIT", -3);
    dataCut.chop(2 + 3);
    QByteArray hugeArea = good.file();
    // Bytes 4 to 7 hold the record area's size; all ones claims about 4 GiB.
    for (int i = 4; i < 8; ++i) hugeArea[i] = char(0xFF);

    const struct {
        const char* name;
        QByteArray file;
        std::string message;
    } cases[] = {
        {"lower-case signature", good.file(14, ".fit"), "Not a valid FIT file."},
        {"file under 12 bytes", tiny, "FIT file is truncated."},
        {"header size under 12", headerTooShort, "FIT file is truncated."},
        {"header beyond the data", headerBeyondData, "FIT file is truncated."},
        {"record area beyond the data", good.file(14, ".FIT", 3), "FIT file is truncated."},
        {"record area of 4 GiB", hugeArea, "FIT file is truncated."},
        {"data message cut short", dataCut, "FIT file is truncated."},
        {"definition cut short", definitionCut.file(), "FIT file is truncated."},
        {"undeclared local type", undeclared.file(), "Failed to parse file: FIT: undefined local message type 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.file), c.message) << c.name;

    // The undeclared local type is an import error; the others are the reader's own.
    try {
        FITParser::parse(undeclared.file());
        FAIL();
    } catch (const RideImportError& e) {
        EXPECT_EQ(e.kind(), RideImportError::Kind::parsingFailed);
        // The payload lacks the prefix that the full message adds.
        EXPECT_EQ(e.payload(), "FIT: undefined local message type 3");
    }
    try {
        FITParser::parse(tiny);
        FAIL();
    } catch (const FITParser::FITParseError& e) {
        EXPECT_EQ(e.kind(), FITParser::FITParseError::Kind::truncatedData);
    }
}

TEST(FITParser, dataBeforeAnyDefinitionFails)
{
    FitEncoder e;
    // A record header naming local type 0 arrives before any definition message.
    e.rawBytes(QByteArray::fromHex("00010203"));
    EXPECT_EQ(parseError(e.file()), "Failed to parse file: FIT: undefined local message type 0");
}
