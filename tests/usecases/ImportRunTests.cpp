// The bulk runs of ImportRun: ZIP archives (any ZIP of activity files, a Strava bulk export) and a Garmin
// account export's upload archives.

#include <gtest/gtest.h>

#include <QTimer>

#include <sys/stat.h>

#include <set>

#include "interchange/GarminImportService.h"
#include "interchange/RideImportService.h"
#include "interchange/ZipWriter.h"
#include "platform/diagnostics/DetachedTask.h"
#include "usecases/ImportRunTestSupport.h"

using namespace ridgeloom;
using namespace ridgeloom::test;

namespace {

// A ZIP of `count` half-hour activities, one a day, made in memory.
QByteArray zipOfDays(int count)
{
    testsupport::ZipWriter zip;
    for (int i = 0; i < count; ++i)
        zip.addFile("ride" + QByteArray::number(i) + ".gpx", gpxFile(day(1) + 86400.0 * i));
    return zip.finish();
}

// An entry that declares `size` bytes but holds one byte: read, it would fail as a liar.
testsupport::ZipWriter::Entry declaring(uint32_t size)
{
    testsupport::ZipWriter::Entry entry;
    entry.data = testsupport::rawDeflate("x");
    entry.size = size;
    return entry;
}

} // namespace

// ---- what an archive yields ----

// The entries are read straight from the archive by the workers and reported in order; an activity matching
// only a deleted one is counted apart from the duplicates.
TEST_F(ImportRunTest, aZipRunReportsItsStepsAndTellsDeletedActivitiesApart)
{
    storeRide(day(9), day(10));
    testsupport::ZipWriter zip;
    zip.addFile("a/one.gpx", gpxFile(day(1)));
    zip.addFile("two.GPX", gpxFile(day(2)));
    zip.addFile("copy/one.gpx", gpxFile(day(1)));
    zip.addFile("gone.gpx", gpxFile(day(9)));
    zip.addFile("notes.txt", "not an activity");
    zip.addFile("../escape.gpx", gpxFile(day(3)));
    const QString archive = write(QStringLiteral("export.zip"), zip.finish());

    const ImportSummary summary = importZips({archive});
    EXPECT_EQ(observer.events, (QStringList{"opening export.zip", "counted 4", "handling 1", "handling 2", "handling 3",
                                            "handling 4", "finished"}));
    EXPECT_EQ(summary.imported, 3); // duplicates within one archive are all imported
    EXPECT_EQ(summary.skipped, 1);
    EXPECT_EQ(summary.skippedDeleted, 1);
    EXPECT_EQ(summary.failures, QStringList{QStringLiteral("../escape.gpx: its name leads outside the archive")});
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(storedCount(), 4);
}

// Each archive is opened and counted in its turn, so the count grows; activity files are found at any depth
// and in any case; a symbolic link is never followed, and listed; other files are passed over.
TEST_F(ImportRunTest, twoArchivesGrowTheCountFindNestedUpperCaseFilesAndRefuseLinks)
{
    // Outside the archive: a valid activity a symbolic link inside it points at.
    writeFile(path(QStringLiteral("outside/secret.gpx")), gpxFile(day(20)));
    const QString first = zipOf(QStringLiteral("first.zip"),
                                {{QStringLiteral("a.gpx"), gpxFile(day(1))},
                                 {QStringLiteral("Sub/Deeper/B.GPX"), gpxFile(day(2))},
                                 {QStringLiteral("Sub/c.Fit"), fitFile(day(3))},
                                 {QStringLiteral("notes.txt"), "hello"},
                                 {QStringLiteral("README"), "x"}},
                                {{QStringLiteral("evil.gpx"), path(QStringLiteral("outside/secret.gpx"))}});
    const QString second = zipOf(QStringLiteral("second.zip"), {{QStringLiteral("d.tcx"), tcxFile(day(4))},
                                                                {QStringLiteral("e.gpx.gz"), testsupport::gzipMember(gpxFile(day(5)))}});

    const ImportSummary summary = importZips({first, second});
    EXPECT_EQ(observer.events, (QStringList{"opening first.zip", "counted 3", "handling 1", "handling 2", "handling 3",
                                            "opening second.zip", "counted 2", "handling 4", "handling 5", "finished"}));
    EXPECT_EQ(summary.imported, 5);
    EXPECT_EQ(summary.skipped, 0);
    EXPECT_EQ(summary.failures, QStringList{QStringLiteral("evil.gpx: it is a symbolic link")});
    EXPECT_EQ(storedCount(), 5);
    const auto imports = lines("Import");
    ASSERT_FALSE(imports.empty());
    EXPECT_EQ(imports.back(), "ZIP Import import: 5 imported, 0 skipped, 1 errors");
    const auto all = store.context().fetch<PersistedRide>().value();
    std::set<std::string> sources;
    for (const auto& r : all) sources.insert(r->importSource().value_or(""));
    EXPECT_EQ(sources, (std::set<std::string>{"ZIP Import (GPX)", "ZIP Import (FIT)", "ZIP Import (TCX)"}));
}

// Each archive is tested against the rides stored when it starts: copies within one are all imported, a
// copy in a later archive is a duplicate, and so is a copy of a deleted ride, told apart.
TEST_F(ImportRunTest, duplicatesWithinAnArchiveAreImportedAcrossArchivesAndAgainstDeletedRidesSkipped)
{
    storeRide(day(9), day(10));
    const QString a = zipOf(QStringLiteral("a.zip"), {{QStringLiteral("x.gpx"), gpxFile(day(1))},
                                                      {QStringLiteral("copy/x.gpx"), gpxFile(day(1))},
                                                      {QStringLiteral("gone.gpx"), gpxFile(day(9))}});
    const QString b = zipOf(QStringLiteral("b.zip"), {{QStringLiteral("x.gpx"), gpxFile(day(1))}});
    const ImportSummary summary = importZips({a, b});
    EXPECT_EQ(summary.imported, 2);
    EXPECT_EQ(summary.skipped, 2);
    EXPECT_EQ(summary.skippedDeleted, 1);
    EXPECT_EQ(storedCount(), 3);
}

// The pool parses ahead, yet the store, the counts, the failures and the log come out as a one-worker run gives
// them: the same order, the same duplicates skipped across archives, the same broken files.
TEST_F(ImportRunTest, aParallelImportOfAMixedZipGivesExactlyTheSequentialResult)
{
    std::vector<std::pair<QString, QByteArray>> mixed;
    for (int i = 0; i < 40; ++i) {
        const QString n = QString::number(i).rightJustified(2, QLatin1Char('0'));
        if (i % 7 == 3) mixed.emplace_back(n + QStringLiteral("-broken.gpx"), "<gpx><trk><trkseg><trkpt lat=");
        else if (i % 11 == 5) mixed.emplace_back(n + QStringLiteral("-empty.fit"), QByteArray());
        else if (i % 2 == 0) mixed.emplace_back(n + QStringLiteral(".gpx"), gpxFile(day(1 + i % 20, 6 + i % 3), 40 + i));
        else mixed.emplace_back(n + QStringLiteral(".fit"), fitFile(day(1 + i % 20, 6 + i % 3), 40 + i));
    }
    const QString first = zipOf(QStringLiteral("first.zip"), mixed);
    // The second archive repeats a part of the first: those are skipped as duplicates of stored rides.
    const QString second = zipOf(QStringLiteral("second.zip"), {mixed.begin() + 10, mixed.begin() + 25});

    struct Outcome {
        std::vector<std::pair<double, std::string>> rides; // in the order they were stored
        int imported = 0, skipped = 0;
        QStringList failures;
        std::vector<std::string> log;
        bool operator==(const Outcome&) const = default;
    };
    const auto runWith = [&](int workers) {
        options.parseWorkers = workers;
        run.reset();
        const size_t logged = lines("Import").size();
        const ImportSummary summary = importZips({first, second});
        Outcome out;
        const auto stored = store.context().fetch<PersistedRide>().value();
        for (const auto& r : stored)
            out.rides.emplace_back(r->date().timeIntervalSince1970(), r->importSource().value_or(""));
        out.imported = summary.imported;
        out.skipped = summary.skipped;
        out.failures = summary.failures;
        const auto all = lines("Import");
        out.log.assign(all.begin() + std::ptrdiff_t(logged), all.end());
        // Gone for good, so the next run starts from the same empty store.
        for (const auto& r : stored) store.context().deleteModel(*r);
        EXPECT_TRUE(store.context().save());
        return out;
    };
    const Outcome sequential = runWith(1);
    EXPECT_GT(sequential.imported, 20);
    EXPECT_GT(sequential.skipped, 5);
    EXPECT_GE(sequential.failures.size(), 6);
    for (int workers : {4, 8}) EXPECT_EQ(runWith(workers), sequential) << workers << " workers";
}

// ---- what an archive refuses ----

// Entries an archiver got wrong or that were built to cost more than they hold cost only themselves: a name
// flagged UTF-8 that is not imports like any other (its archive is not refused for it); entries sharing one
// packed stream and one past the inflation ratio are refused, each by its name, and none of them is stored.
TEST_F(ImportRunTest, oddOrCostlyEntriesCostOnlyThemselves)
{
    constexpr uint16_t utf8 = 0x0800;
    testsupport::ZipWriter zip;
    zip.addFile("a.gpx", gpxFile(day(1)));
    zip.addEntry("Tour \x82t\x82.gpx", testsupport::ZipWriter::file(gpxFile(day(2))), 0100644u, utf8);
    zip.addEntry("Notizen \x94.txt", testsupport::ZipWriter::file("notes"), 0100644u, utf8);
    zip.addFile("shared.gpx", gpxFile(day(3)));
    zip.addNameFor(3, "copy/shared-too.gpx");
    zip.addEntry("bomb.gpx", testsupport::ZipWriter::zeros(5'000'000));
    const QString archive = write(QStringLiteral("odd.zip"), zip.finish());

    const ImportSummary summary = importZips({archive});
    EXPECT_EQ(summary.imported, 2);
    EXPECT_EQ(summary.failures, (QStringList{QStringLiteral("shared.gpx: its packed data overlap another entry's"),
                                             QStringLiteral("shared-too.gpx: its packed data overlap another entry's"),
                                             QStringLiteral("bomb.gpx: it inflates to more than 100 times its packed size")}));
    EXPECT_EQ(storedCount(), 2);
}

// Every entry an archive refuses is counted and listed with its reason, whatever the reason: two over the
// entry cap, a symbolic link, a name leading outside; entries that are no activity files are not.
TEST_F(ImportRunTest, everyRefusedEntryOfAnArchiveIsListed)
{
    testsupport::ZipWriter zip;
    zip.addFile("good.gpx", gpxFile(day(1)));
    zip.addFile("big1.gpx", gpxFile(day(2)) + QByteArray(4000, ' '));
    zip.addFile("big2.gpx", gpxFile(day(3)) + QByteArray(4000, ' '));
    zip.addEntry("link.gpx", {testsupport::rawDeflate("/etc/passwd"), 0, 11}, 0120777u);
    zip.addEntry("link.txt", {testsupport::rawDeflate("/etc/passwd"), 0, 11}, 0120777u);
    zip.addFile("../up.gpx", gpxFile(day(4)));
    const QString archive = write(QStringLiteral("mixed.zip"), zip.finish());
    options.zip.maxEntrySize = 4000;
    const ImportSummary summary = importZips({archive});
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.failures, (QStringList{QStringLiteral("link.gpx: it is a symbolic link"),
                                             QStringLiteral("../up.gpx: its name leads outside the archive"),
                                             QStringLiteral("big1.gpx: larger than 4000 bytes when unpacked"),
                                             QStringLiteral("big2.gpx: larger than 4000 bytes when unpacked")}));
}

// An entry larger than any activity file is neither unpacked nor read, and listed with the run's other
// failures in its summary, not told at once; names with wildcard characters are taken literally.
TEST_F(ImportRunTest, anEntryLargerThanAnActivityFileIsNeitherUnpackedNorReadAndWildcardNamesAreLiteral)
{
    const QByteArray huge(qsizetype(RideImportService::maxActivityFileSize) + 1, ' ');
    const QString zip = zipOf(QStringLiteral("bomb.zip"), {{QStringLiteral("huge.gpx"), huge},
                                                           {QStringLiteral("x?.gpx"), gpxFile(day(1))},
                                                           {QStringLiteral("[y]*\\.GPX"), gpxFile(day(2))},
                                                           {QStringLiteral("photo.jpg"), huge}});
    ASSERT_LT(QFileInfo(zip).size(), 2'000'000);
    const ImportSummary summary = importZips({zip});
    EXPECT_EQ(storedCount(), 2);
    const auto imports = lines("Import");
    ASSERT_GE(imports.size(), 2u);
    EXPECT_EQ(imports.front(), "Import failed for huge.gpx: larger than 100 MB when unpacked");
    EXPECT_EQ(imports.back(), "ZIP Import import: 2 imported, 0 skipped, 1 errors");
    EXPECT_TRUE(observer.reports(QStringLiteral("failed ")).isEmpty());
    EXPECT_EQ(summary.failures, QStringList{QStringLiteral("huge.gpx: larger than 100 MB when unpacked")});
}

// The caps are the run's parameters: one entry over the entry cap is left out and told; an archive whose
// activity files declare more than the archive cap is refused before any entry is read.
TEST_F(ImportRunTest, anArchiveOverTheUnpackedLimitIsRefusedBeforeAnythingIsUnpacked)
{
    options.zip = {1'000'000, 20'000'000};
    testsupport::ZipWriter one;
    one.addFile("a.gpx", gpxFile(day(1)));
    one.addEntry("b.fit", declaring(1'000'001));
    // b.fit alone is over the file limit and left out; a.gpx fits, so nothing is refused as a whole.
    EXPECT_EQ(importZips({write(QStringLiteral("a.zip"), one.finish())}).imported, 1);
    EXPECT_EQ(lines("Import").front(), "Import failed for b.fit: larger than 1 MB when unpacked");

    testsupport::ZipWriter many;
    for (int i = 0; i < 30; ++i) many.addEntry("r" + QByteArray::number(i) + ".gpx", declaring(990'000));
    const ImportSummary summary = importZips({write(QStringLiteral("b.zip"), many.finish())});
    EXPECT_EQ(observer.reports(QStringLiteral("failed ")),
              QStringList{QStringLiteral("b.zip: its activity files would take 30 MB unpacked, more than the limit of 20 MB")});
    // Never read: a read entry would have failed as larger than it declares. The archive is named in the summary.
    EXPECT_EQ(summary.failures,
              QStringList{QStringLiteral("b.zip: its activity files would take 30 MB unpacked, more than the limit of 20 MB")});
    EXPECT_EQ(summary.imported, 0);
}

// A file of an archive that cannot be read is listed, with its reason, among the run's failures at its end.
TEST_F(ImportRunTest, filesOfAnArchiveThatFailAreListedInTheSummary)
{
    const QString zip = zipOf(QStringLiteral("mixed.zip"), {{QStringLiteral("good.gpx"), gpxFile(day(3))},
                                                            {QStringLiteral("bad.gpx"), "<gpx><trk/></gpx>"}});
    const ImportSummary summary = importZips({zip});
    EXPECT_EQ(storedCount(), 1);
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.skipped, 0);
    EXPECT_EQ(summary.failures, QStringList{QStringLiteral("bad.gpx: No GPS trackpoints found in the file.")});
    EXPECT_TRUE(observer.reports(QStringLiteral("failed ")).isEmpty());
    const auto imports = lines("Import");
    EXPECT_NE(std::find(imports.begin(), imports.end(), "Import failed for bad.gpx: No GPS trackpoints found in the file."),
              imports.end());
    EXPECT_EQ(imports.back(), "ZIP Import import: 1 imported, 0 skipped, 1 errors");
}

// An archive that cannot be opened is told at once, and the run goes on; a gzip-wrapped activity file picked
// as an archive is imported as a file.
TEST_F(ImportRunTest, aCorruptArchiveIsReportedAndAGzipPickedAsArchiveIsImportedAsAFile)
{
    write(QStringLiteral("broken.zip"), QByteArray("PK\x03\x04 this is not really a zip", 30));
    write(QStringLiteral("ride.gpx.gz"), testsupport::gzipMember(gpxFile(day(6))));
    const ImportSummary summary = importZips({path(QStringLiteral("broken.zip")), path(QStringLiteral("ride.gpx.gz"))});
    EXPECT_EQ(storedCount(), 1);
    EXPECT_EQ(summary.imported, 1);
    const QStringList failed = observer.reports(QStringLiteral("failed "));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].startsWith(QStringLiteral("broken.zip: "))) << failed[0].toStdString();
    const auto imports = lines("Import");
    ASSERT_GE(imports.size(), 2u);
    EXPECT_EQ(imports.front().rfind("Failed to unzip broken.zip: ", 0), 0u);
    EXPECT_EQ(imports.back(), "ZIP Import import: 1 imported, 0 skipped, 1 errors");
}

// A pipe picked as an archive is refused without waiting on it: one error, nothing imported.
TEST_F(ImportRunTest, aPipeNamedLikeAnArchiveCountsOneError)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("a.zip"))).constData(), 0600), 0);
    const ImportSummary summary = importZips({path(QStringLiteral("a.zip"))}, bulk(QStringLiteral("Strava")));
    EXPECT_EQ(storedCount(), 0);
    EXPECT_EQ(summary.imported, 0);
    EXPECT_EQ(observer.reports(QStringLiteral("failed ")), QStringList{QStringLiteral("a.zip: Not a regular file")});
    EXPECT_EQ(lines("Import").back(), "Strava import: 0 imported, 0 skipped, 1 errors");
}

// ---- saving ----

TEST_F(ImportRunTest, savesEveryFiftyRidesAndOnceAtTheEnd)
{
    const QString zip = zipOf(QStringLiteral("many.zip"), manyRides(120, day(1)));
    std::vector<int64_t> storedAtSave;
    // Right after a save nothing is pending, so the count is what the store holds.
    QObject::connect(&store.context(), &data::ModelContext::didSave, [&] { storedAtSave.push_back(storedCount()); });
    importZips({zip});
    EXPECT_EQ(storedAtSave, (std::vector<int64_t>{50, 100, 120}));
}

// A disk that fills up during a bulk run: the run stops at the first save that fails and says why, and what
// it counts as imported is exactly what a fresh look at the store finds; nothing it could not save waits in
// memory for some later save.
TEST_F(ImportRunTest, aFullDiskStopsTheBulkRunAndItsCountIsWhatIsStored)
{
    constexpr int rides = 200;
    const QString archive = write(QStringLiteral("export.zip"), zipOfDays(rides));
    // The room the whole archive takes, measured on a store of its own.
    int64_t needed = 0;
    {
        StoreFile scratch;
        const int64_t before = pageCount(scratch.context());
        RecordingObserver seen;
        ImportRun scratchRun(scratch.context(), logger, seen, {});
        runDetached(scratchRun.importZipArchives({archive}, bulk(), cancel), "Import");
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.summary.has_value(); }, 60000));
        ASSERT_EQ(seen.summary->imported, rides);
        needed = pageCount(scratch.context()) - before;
    }
    ASSERT_GT(needed, 4);
    // This store's disk has room for about half of it: the store answers SQLITE_FULL beyond.
    const int64_t limit = pageCount(store.context()) + needed / 2;
    ASSERT_TRUE(store.context().database().exec("PRAGMA max_page_count = " + std::to_string(limit)));

    const ImportSummary summary = importZips({archive});
    ASSERT_TRUE(summary.stopped);
    EXPECT_EQ(*summary.stopped, QStringLiteral("The disk is full."));
    EXPECT_GT(summary.imported, 0);
    EXPECT_LT(summary.imported, rides);
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(storedCount(), summary.imported);
    run.reset();
    store.open(); // as after a relaunch, with room on the disk again
    EXPECT_EQ(storedCount(), summary.imported);
}

// A store that cannot be written refuses every new activity: each file is a listed failure with the reason,
// and none is counted as imported.
TEST_F(ImportRunTest, anInsertTheStoreRefusesIsAListedFailure)
{
    const QString archive = write(QStringLiteral("three.zip"), zipOfDays(3));
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1"));
    const ImportSummary summary = importZips({archive});
    EXPECT_EQ(summary.imported, 0);
    const QString refused = QStringLiteral(": The activity store cannot be written.");
    EXPECT_EQ(summary.failures, (QStringList{QStringLiteral("ride0.gpx") + refused, QStringLiteral("ride1.gpx") + refused,
                                             QStringLiteral("ride2.gpx") + refused}));
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 0"));
    EXPECT_EQ(storedCount(), 0);
}

// ---- cancelling and ending ----

// A cancelled run stops before its next file; what it imported stays, saved, and the summary says the run
// was cancelled.
TEST_F(ImportRunTest, aCancelledRunKeepsAndSavesWhatWasImported)
{
    const QString zip = zipOf(QStringLiteral("many.zip"), manyRides(120, day(1)));
    observer.onEvent = [&](const QString& event) {
        if (event == QStringLiteral("handling 70")) cancel.cancel();
    };
    const ImportSummary summary = importZips({zip});
    EXPECT_EQ(summary.imported, 70);
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(lines("Import").back(), "ZIP Import import: 70 imported, 0 skipped, 0 errors (cancelled)");
    // Saved: another connection to the file sees every one of them.
    EXPECT_EQ(savedCount(), 70);
}

// Cancelled while the next archive is being opened: nothing of it is read and nothing of it told as a
// failure; the activities of the archive imported before it are kept and saved.
TEST_F(ImportRunTest, cancelWhileAnArchiveIsOpenedKeepsWhatWasImported)
{
    const QString small = zipOf(QStringLiteral("small.zip"), manyRides(60, day(1)));
    testsupport::ZipWriter writer;
    const testsupport::ZipWriter::Entry zeros = testsupport::ZipWriter::zeros(99'000);
    for (int i = 0; i < 10; ++i) writer.addEntry("big/" + QByteArray::number(i) + ".gpx", zeros);
    const QString big = write(QStringLiteral("big.zip"), writer.finish());

    observer.onEvent = [&](const QString& event) {
        if (event == QStringLiteral("opening big.zip")) cancel.cancel();
    };
    const ImportSummary summary = importZips({small, big});
    // The opening ends with nothing counted.
    EXPECT_EQ(observer.events.mid(observer.events.indexOf(QStringLiteral("opening big.zip"))),
              (QStringList{"opening big.zip", "counted 0", "finished"}));
    EXPECT_TRUE(observer.reports(QStringLiteral("failed ")).isEmpty());
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.imported, 60);
    EXPECT_EQ(summary.skipped, 0);
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(savedCount(), 60);
}

// The run going away between two batch saves (the window closing): the rides inserted since the last save are
// saved on the way out.
TEST_F(ImportRunTest, aRunEndedDuringABulkImportLosesNothing)
{
    const QString zip = zipOf(QStringLiteral("many.zip"), manyRides(120, day(1)));
    int importedAtEnd = -1;
    observer.onEvent = [&](const QString& event) {
        if (event != QStringLiteral("handling 72") || importedAtEnd >= 0) return;
        importedAtEnd = 71; // the 72nd is being handled: 71 are in the context, 50 of them saved
        QTimer::singleShot(0, [this] { run.reset(); });
    };
    runDetached(runner().importZipArchives({zip}, bulk(), cancel), "Import");
    ASSERT_TRUE(QTest::qWaitFor([&] { return run == nullptr; }, 60000));
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_GE(savedCount(), importedAtEnd);
    EXPECT_EQ(savedCount(), storedCount());
}

// ---- a Garmin export ----

// An activity record fills in what a file lacks when it starts within 300 seconds (strictly) of the file's
// activity; of two that do, the first listed wins.
TEST_F(ImportRunTest, garminSummariesFillWithinThreeHundredSecondsTheEarlierWins)
{
    const QString zip = zipOf(QStringLiteral("a.zip"), {{QStringLiteral("near.fit"), fitFile(day(1))},
                                                        {QStringLiteral("far.fit"), fitFile(day(2))}});
    const QByteArray json = garminSummaries({{day(1) + 120.0, "running", 150},
                                             {day(1) - 10.0, "hiking", 99},
                                             {day(2) + 300.0, "cycling", 140},
                                             {day(2) - 300.0, "cycling", 140}});
    auto summaries = GarminImportService::readSummaries(std::string_view(json.constData(), size_t(json.size())));
    ASSERT_TRUE(summaries);
    importZips({zip}, garmin(std::move(*summaries), false));

    const auto rides = store.context().fetch<PersistedRide>().value();
    ASSERT_EQ(rides.size(), 2u);
    for (const auto& r : rides) {
        if (r->date() == day(1)) {
            EXPECT_EQ(r->activityType(), "running");
            EXPECT_EQ(r->averageHeartRate(), 150.0);
            EXPECT_EQ(r->calories(), 500.0);
        } else {
            EXPECT_FALSE(r->activityType());
            EXPECT_EQ(r->averageHeartRate(), 0.0);
        }
    }
    EXPECT_EQ(lines("Import").back(), "Garmin import: 2 imported (1 supplemented from JSON), 0 skipped, 0 errors");
}

TEST_F(ImportRunTest, garminReplaceExistingDecidesBetweenSkippingAndReplacing)
{
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        // A stored ride overlapping the file's activity, and one soft-deleted that overlaps as well.
        storeRide(day(1, 8) + 60.0);
        storeRide(day(1, 8) + 120.0, day(2));
        const QString zip = zipOf(QStringLiteral("g") + QString::number(replace) + QStringLiteral(".zip"),
                                  {{QStringLiteral("x.fit"), fitFile(day(1, 8))}, {QStringLiteral("y.fit"), fitFile(day(1, 8))}});
        const ImportSummary summary = importZips({zip}, garmin({}, replace));

        const auto rides = store.context().fetch<PersistedRide>().value();
        if (!replace) {
            EXPECT_EQ(summary.skipped, 2);
            EXPECT_EQ(summary.imported, 0);
            EXPECT_EQ(rides.size(), 2u);
        } else {
            EXPECT_EQ(summary.skipped, 0);
            EXPECT_EQ(summary.imported, 2);
            ASSERT_EQ(rides.size(), 2u); // both stored rides gone for good, both files in
            for (const auto& r : rides) EXPECT_EQ(r->importSource(), "Garmin (FIT)");
        }
        for (const auto& r : rides) store.context().deleteModel(*r);
        ASSERT_TRUE(store.context().save());
    }
}

// A replacing Garmin run whose save fails takes back only what it did: the stored activity it was replacing is
// back, and a change made before it that is not saved yet stays in the context, to be stored by the next save
// that works.
TEST_F(ImportRunTest, aReplacingRunWhoseSaveFailsTakesBackOnlyItsOwnChanges)
{
    const auto replaced = storeRide(day(1, 8) + 60.0);
    const auto edited = storeRide(day(5));
    fillDisk(store.context());
    const std::string notes(20'000, 'n'); // more pages than the full disk has
    edited->setNotes(notes);
    ASSERT_FALSE(store.context().save());

    const QString zip = zipOf(QStringLiteral("g.zip"), {{QStringLiteral("x.fit"), fitFile(day(1, 8))}});
    const ImportSummary summary = importZips({zip}, garmin({}, true));
    ASSERT_TRUE(summary.stopped);
    EXPECT_EQ(*summary.stopped, QStringLiteral("The disk is full."));
    EXPECT_EQ(summary.imported, 0);
    EXPECT_FALSE(replaced->isDeleted());
    EXPECT_TRUE(edited->hasChanges());
    EXPECT_EQ(edited->notes(), std::optional<std::string>(notes));
    EXPECT_EQ(storedCount(), 2);

    const auto rides = ridesAfterRoomAndRelaunch();
    ASSERT_EQ(rides.size(), 2u);
    for (const auto& r : rides) {
        EXPECT_EQ(r->importSource(), std::nullopt);
        if (r->date() == day(5)) {
            EXPECT_EQ(r->notes(), std::optional<std::string>(notes));
        }
    }
}

// A replacing run over two archives: the first imports an activity, another save (a place name found meanwhile)
// stores it, the second archive replaces it, and the run's save then fails. The activity told as imported is
// back, and the next save that works keeps it.
TEST_F(ImportRunTest, anActivityStoredMeanwhileAndThenReplacedComesBackWhenTheRunsSaveFails)
{
    const auto other = storeRide(day(5));
    const std::string notes(20'000, 'n'); // more pages than the full disk has
    const QString first = zipOf(QStringLiteral("first.zip"), {{QStringLiteral("x.fit"), fitFile(day(1, 8))}});
    const QString second = zipOf(QStringLiteral("second.zip"), {{QStringLiteral("y.fit"), fitFile(day(1, 8))}});
    observer.onEvent = [&](const QString& event) {
        if (event != QStringLiteral("opening second.zip")) return;
        other->setCity("Lyon");
        ASSERT_TRUE(store.context().save());
        EXPECT_EQ(savedCount(), 2);
        fillDisk(store.context());
        other->setNotes(notes);
    };
    const ImportSummary summary = importZips({first, second}, garmin({}, true));
    ASSERT_TRUE(summary.stopped);
    EXPECT_EQ(*summary.stopped, QStringLiteral("The disk is full."));
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(storedCount(), 2);

    const auto rides = ridesAfterRoomAndRelaunch();
    ASSERT_EQ(rides.size(), 2u);
    EXPECT_EQ(rides[0]->notes(), std::optional<std::string>(notes));
    EXPECT_EQ(rides[1]->date(), day(1, 8));
    EXPECT_EQ(rides[1]->importSource(), std::optional<std::string>("Garmin (FIT)"));
}

// Several archives that cannot be read are each named with their own reason in the run's summary, as in the log.
TEST_F(ImportRunTest, everyArchiveThatCannotBeReadIsNamedInTheSummary)
{
    write(QStringLiteral("first.zip"), QByteArray("PK\x03\x04 this is not really a zip", 30));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("second.zip"))).constData(), 0600), 0);
    const QString good = write(QStringLiteral("good.zip"), zipOfDays(1));
    const ImportSummary summary =
        importZips({path(QStringLiteral("first.zip")), path(QStringLiteral("second.zip")), good});
    EXPECT_EQ(summary.imported, 1);
    ASSERT_EQ(summary.failures.size(), 2);
    EXPECT_TRUE(summary.failures[0].startsWith(QStringLiteral("first.zip: "))) << summary.failures[0].toStdString();
    EXPECT_EQ(summary.failures[1], QStringLiteral("second.zip: Not a regular file"));
    const auto imports = lines("Import");
    for (const QString& failure : summary.failures)
        EXPECT_NE(std::find(imports.begin(), imports.end(), "Failed to unzip " + failure.toStdString()), imports.end());
}

// A damaged page of the activities table: the stored activities cannot all be read, so no file could be told from
// a copy of one. The run stops before it imports anything and says why, rather than storing duplicates.
TEST_F(ImportRunTest, aStoreWhoseActivitiesCannotBeReadStopsTheRunBeforeItStoresCopies)
{
    for (int i = 0; i < 40; ++i) {
        auto ride = storeRide(day(1) + 86400.0 * i);
        ride->setNotes(std::string(400, 'n')); // long notes spread the rows over several leaf pages
    }
    ASSERT_TRUE(store.context().save());
    store.close();
    damagePage(store.path(), "PersistedRide", "leaf");
    store.open();

    const ImportSummary summary = importZips({write(QStringLiteral("days.zip"), zipOfDays(3))});
    ASSERT_TRUE(summary.stopped);
    EXPECT_EQ(*summary.stopped, QStringLiteral("The activities already stored could not be read to tell copies of "
                                               "them apart. The activity store is damaged."));
    EXPECT_EQ(summary.imported, 0);
    EXPECT_FALSE(store.context().hasChanges());
}
