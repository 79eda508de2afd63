/*
 * Checks the Garmin export reader against folders built in a temporary directory. It covers
 * finding the two export folders, listing uploaded zip archives, reading activity summary files
 * and mapping activity type keys. Each test writes its files with the write helper, calls the
 * service's free functions and compares the results; names cuts returned paths to file names so
 * filtering and order compare as strings. The last two tests cover the limits of the summary read:
 * an over-long file, a named pipe, repeated keys, and the stop checks that let a caller end the
 * read early.
 */
#include "interchange/GarminImportService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/StopAtEachCheck.h"

using namespace ridgeloom;
namespace G = ridgeloom::GarminImportService;

namespace {

// Creates any missing parent folders first, so a path several levels down, such as the fitness
// entry under DI_CONNECT, can be written in one call. A failed open ends only this helper, because
// a gtest ASSERT returns from the function it is in, and the test goes on.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList names(const std::vector<QString>& paths)
{
    QStringList out;
    for (const QString& p : paths) out << QFileInfo(p).fileName();
    return out;
}

} // namespace

TEST(GarminImportService, locatesTheTwoFolders)
{
    QTemporaryDir dir;
    // In an empty directory both folders are empty optionals; a path that does not exist is simply
    // not reported.
    EXPECT_FALSE(G::locateFolders(dir.path()).fitness);
    EXPECT_FALSE(G::locateFolders(dir.path()).uploadedFiles);

    // Only the uploaded-files folder exists now, so fitness must stay absent, and the path found
    // is the full path under the given root.
    QDir(dir.path()).mkpath("DI_CONNECT/DI-Connect-Uploaded-Files");
    auto folders = G::locateFolders(dir.path());
    EXPECT_FALSE(folders.fitness);
    ASSERT_TRUE(folders.uploadedFiles);
    EXPECT_EQ(*folders.uploadedFiles, dir.filePath("DI_CONNECT/DI-Connect-Uploaded-Files"));

    // A plain file, not a folder, at the fitness path is enough for locateFolders to report it.
    write(dir.filePath("DI_CONNECT/DI-Connect-Fitness"), "a file counts too");
    EXPECT_TRUE(G::locateFolders(dir.path()).fitness);
}

TEST(GarminImportService, listsZipArchivesInCodePointOrder)
{
    QTemporaryDir dir;
    // The names test the filter and the order. The extension is matched without regard to case, a
    // hidden name is kept, and the bare name zip and the text file are dropped. The order is by
    // code point, so '.' (0x2E) comes before '1' (0x31), 'A' (0x41) and 'a' (0x61).
    for (const char* name : {"b.zip", "A.ZIP", "a.zip", "10.zip", "notes.txt", ".hidden.Zip", "zip"})
        write(dir.filePath(name), "x");
    EXPECT_EQ(names(G::uploadedArchives(dir.path())),
              QStringList({".hidden.Zip", "10.zip", "A.ZIP", "a.zip", "b.zip"}));
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(G::uploadedArchives(dir.filePath("missing")).empty());
}

TEST(GarminImportService, readsSummaryFilesAndSkipsBrokenOnes)
{
    QTemporaryDir dir;
    // Only this first file's two activities are expected back. The empty file gives none. The
    // wrong key, the stray non-object element in the mixed file, the broken JSON, the upper-case
    // .JSON extension and a name without summarizedActivities each add nothing, even where they
    // hold a valid entry. Only the first element of the top-level array is read.
    write(dir.filePath("user_0_summarizedActivities.json"),
          R"([{"summarizedActivitiesExport":[
               {"activityId":123456789012,"activityType":"cycling","beginTimestamp":1500,"duration":500,
                "distance":250,"elevationGain":350,"avgHr":141,"maxHr":180,"calories":612.5,"name":"Lunch Ride",
                "unknown":true},
               {"activityType":7,"name":null}]},
             {"ignored":"the second element is never read"}])");
    write(dir.filePath("summarizedActivities_empty.json"), "[]");
    write(dir.filePath("summarizedActivities_wrongkey.json"), R"([{"other":[]}])");
    write(dir.filePath("summarizedActivities_mixed.json"), R"([{"summarizedActivitiesExport":[{"activityId":1},2]}])");
    write(dir.filePath("summarizedActivities_broken.json"), "[{");
    write(dir.filePath("summarizedActivities_upper.JSON"), R"([{"summarizedActivitiesExport":[{"activityId":9}]}])");
    write(dir.filePath("activities.json"), R"([{"summarizedActivitiesExport":[{"activityId":8}]}])");

    const auto loaded = G::loadSummaries(dir.path());
    ASSERT_TRUE(loaded);
    const std::vector<GarminActivity>& all = *loaded;
    ASSERT_EQ(all.size(), 2u);
    const GarminActivity& a = all[0];
    EXPECT_EQ(a.activityId, 123456789012);
    EXPECT_EQ(a.activityType, "cycling");
    // Stored values are scaled: beginTimestamp 1500 and duration 500 are divided by 1000 to give
    // 1.5 s and 0.5 s, while distance 250 and elevationGain 350 are divided by 100 to give 2.5 and
    // 3.5. An activityId wider than 32 bits is kept whole and the unknown key is ignored.
    EXPECT_EQ(a.startTimestamp.timeIntervalSince1970(), 1.5);
    EXPECT_EQ(a.duration, 0.5);
    EXPECT_EQ(a.distance, 2.5);
    EXPECT_EQ(a.elevationGain, 3.5);
    EXPECT_EQ(a.avgHR, 141.0);
    EXPECT_EQ(a.maxHR, 180.0);
    EXPECT_EQ(a.calories, 612.5);
    EXPECT_EQ(a.name, "Lunch Ride");

    // Missing or mistyped values give 0 or absent.
    const GarminActivity& b = all[1];
    EXPECT_EQ(b.activityId, 0);
    EXPECT_FALSE(b.activityType);
    EXPECT_FALSE(b.name);
    EXPECT_EQ(b.startTimestamp.timeIntervalSince1970(), 0.0);
    EXPECT_EQ(b.duration + b.distance + b.elevationGain + b.avgHR + b.maxHR + b.calories, 0.0);

    // A folder that does not exist is a successful load of no activities, not a failure.
    const auto missing = G::loadSummaries(dir.filePath("missing"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

TEST(GarminImportService, mapsActivityTypes)
{
    struct Case {
        std::optional<std::string> key;
        ActivityType type;
    };
    const Case cases[] = {
        {"running", ActivityType::running},           {"treadmill_running", ActivityType::treadmill},
        {"cycling", ActivityType::cycling},           {"MOUNTAIN_BIKING", ActivityType::mountainBiking},
        {"trail_running", ActivityType::trailRunning}, {"walking", ActivityType::walking},
        {"hiking", ActivityType::hiking},             {"lap_swimming", ActivityType::swimming},
        {"open_water_swimming", ActivityType::swimming}, {"indoor_cardio", ActivityType::other},
        {"road_biking", ActivityType::other},         {std::nullopt, ActivityType::other},
    };
    // Keys match without regard to case (MOUNTAIN_BIKING), road_biking is not folded into cycling,
    // both swim keys give swimming, and an absent key gives other; the streamed key names the
    // failing case.
    for (const Case& c : cases) EXPECT_EQ(G::activityType(c.key), c.type) << c.key.value_or("(none)");
}

TEST(GarminImportService, summaryFilesBeyondTheCountOrNotRegularAreSkippedWithoutWaiting)
{
    QTemporaryDir dir;
    QByteArray many = R"([{"summarizedActivitiesExport":[)";
    // Builds one entry more than maxSummaries allows. i runs from 0 to maxSummaries inclusive,
    // with a comma before every entry but the first, so this whole file must be skipped.
    for (size_t i = 0; i <= G::maxSummaries; ++i) many += i ? ",{}" : "{}";
    write(dir.filePath("summarizedActivities_many.json"), many + "]}]");
    write(dir.filePath("summarizedActivities_one.json"),
          R"([{"summarizedActivitiesExport":[{"activityId":1,"activityId":"x","name":"a","name":2}]}])");
    // A named pipe with a summary file's name. Opening a pipe for reading blocks until a writer
    // appears, so getting past the load shows that anything not a regular file is skipped without
    // being opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("summarizedActivities_pipe.json")).constData(), 0600), 0);
    const auto loaded = G::loadSummaries(dir.path());
    ASSERT_TRUE(loaded);
    const std::vector<GarminActivity>& all = *loaded;
    // Only the one-entry file counts. Its repeated keys take their last values: a string for
    // activityId and a number for name, both the wrong type.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].activityId, 0); // a repeated key counts by its last value
    EXPECT_FALSE(all[0].name);
}

// The activity records' read asks its stop between files, between the pieces of a file, every so many
// activities and every so many bytes of them; at whichever check it is told to stop it answers Stopped, with none of the activities it had read.
TEST(GarminImportService, theRecordsReadStopsAtAnyOfItsChecks)
{
    // Ten thousand records per file. The two files written from it hold 20,000, the count the
    // folder read must return when it is not stopped.
    QByteArray many = R"([{"summarizedActivitiesExport":[)";
    for (int i = 0; i < 10'000; ++i) many += i ? R"(,{"activityId":1})" : R"({"activityId":1})";
    many += "]}]";
    const std::string_view text(many.constData(), size_t(many.size()));
    // Few records, each of 100 KB: asked by the bytes read, not by the count.
    QByteArray large = R"([{"summarizedActivitiesExport":[)";
    for (int i = 0; i < 40; ++i) large += (i ? R"(,{"name":")" : R"({"name":")") + QByteArray(100'000, 'n') + R"("})";
    large += "]}]";
    const std::string_view largeText(large.constData(), size_t(large.size()));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    write(dir.filePath("user_0_summarizedActivities.json"), many);
    write(dir.filePath("user_1_summarizedActivities.json"), many);

    // Each case is a read that returns true when it ended as Stopped. checksThatEachStop is
    // expected to find at least two checks in each read at which a stop is honoured.
    const struct {
        const char* read;
        test::StoppableRead stoppedAt;
    } cases[] = {
        {"one file's text", [&](const Stop& stop) { return test::throwsStopped([&] { (void)G::readSummaries(text, G::maxSummaries, stop); }); }},
        {"one file's large activities",
         [&](const Stop& stop) { return test::throwsStopped([&] { (void)G::readSummaries(largeText, G::maxSummaries, stop); }); }},
        {"the folder's files",
         [&](const Stop& stop) {
             const auto read = G::loadSummaries(dir.path(), stop);
             // A read that is not stopped must still return both files in full: 2 × 10,000
             // records.
             if (read) EXPECT_EQ(read->size(), 20'000u);
             return !read;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        EXPECT_GE(test::checksThatEachStop(c.stoppedAt), 2);
    }
}
