// The runs of ImportRun over picked activity files and over archives in "Ridgeloom Format", and the sweep of
// the folders earlier versions unpacked archives into.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include <sys/stat.h>

#include "usecases/ImportRunTestSupport.h"

using namespace ridgeloom;
using namespace ridgeloom::test;

// ---- picked files ----

// Picked files are imported as they are, duplicates too, and saved once.
TEST_F(ImportRunTest, pickedFilesAreImportedWithoutADuplicateTest)
{
    const QString a = write(QStringLiteral("a.gpx"), gpxFile(day(1)));
    const QString b = write(QStringLiteral("b.gpx"), gpxFile(day(1)));
    const ImportSummary summary = importFiles({a, b});
    EXPECT_EQ(observer.events, (QStringList{"counted 2", "handling 1", "handling 2", "finished"}));
    EXPECT_EQ(summary.kind, ImportSummary::Kind::pickedFiles);
    EXPECT_EQ(summary.imported, 2);
    EXPECT_EQ(summary.skipped, 0);
    EXPECT_EQ(storedCount(), 2);
}

// Picked files are saved once, at the end of their run; every file that fails is listed with its reason,
// a gzip-wrapped one read like the file it holds.
TEST_F(ImportRunTest, pickedFilesAreSavedOnceAndEveryFailedFileIsListed)
{
    const QString a = write(QStringLiteral("a.gpx"), gpxFile(day(1)));
    const QString b = write(QStringLiteral("b.gpx.gz"), testsupport::gzipMember(gpxFile(day(2))));
    const QString bad = write(QStringLiteral("bad.gpx"), "<gpx><trk/></gpx>");
    QSignalSpy saves(&store.context(), &data::ModelContext::didSave);
    ImportSummary summary = importFiles({a, bad, b});
    EXPECT_EQ(observer.events, (QStringList{"counted 3", "handling 1", "handling 2", "handling 3", "finished"}));
    EXPECT_EQ(storedCount(), 2);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(summary.imported, 2);
    EXPECT_EQ(summary.failures, QStringList{QStringLiteral("bad.gpx: No GPS trackpoints found in the file.")});
    EXPECT_EQ(lines("Import"), (std::vector<std::string>{"Import failed for bad.gpx: No GPS trackpoints found in the file.",
                                                         "Imported 2 activities"}));

    // Nothing imported: nothing saved.
    summary = importFiles({bad, write(QStringLiteral("empty.fit"), QByteArray())});
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(summary.imported, 0);
    ASSERT_EQ(summary.failures.size(), 2);
    EXPECT_EQ(summary.failures[0], "bad.gpx: No GPS trackpoints found in the file.");
    EXPECT_TRUE(summary.failures[1].startsWith(QStringLiteral("empty.fit: "))) << summary.failures[1].toStdString();

    // A pipe picked by name is refused at once, not waited on; a gzip over the cap says what it is.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.gpx"))).constData(), 0600), 0);
    EXPECT_EQ(importFiles({path(QStringLiteral("fifo.gpx"))}).failures, QStringList{QStringLiteral("fifo.gpx: Not a regular file")});
    const QString big = write(QStringLiteral("big.gpx.gz"), testsupport::gzipMember(QByteArray(100'000'001, ' ')));
    EXPECT_EQ(importFiles({big}).failures,
              QStringList{QStringLiteral("big.gpx.gz: Failed to decompress file: larger than 100 MB when unpacked")});
    EXPECT_EQ(storedCount(), 2);
}

// Cancelled, a run of picked files keeps and saves the activities before it.
TEST_F(ImportRunTest, cancellingPickedFilesSavesTheActivitiesBeforeIt)
{
    QStringList picked;
    for (const auto& [name, bytes] : manyRides(30, day(1))) picked << write(name, bytes);
    observer.onEvent = [&](const QString& event) {
        if (event == QStringLiteral("handling 10")) cancel.cancel();
    };
    const ImportSummary summary = importFiles(picked);
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(storedCount(), 10);
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.imported, 10);
    EXPECT_EQ(lines("Import").back(), "Activity files import: 10 of 30 imported (cancelled)");
    // Picked files are not tested for duplicates: the summary is of that kind.
    EXPECT_EQ(summary.kind, ImportSummary::Kind::pickedFiles);
}

// Picked files saved at the end of their run: a save that fails imports none of them, and says why.
TEST_F(ImportRunTest, pickedFilesWhoseSaveFailsAreNotCountedAsImported)
{
    const QString a = write(QStringLiteral("a.gpx"), gpxFile(day(1)));
    ASSERT_TRUE(store.context().insert(std::make_shared<PersistedRide>())); // identifiers in hand for the run
    ASSERT_TRUE(store.context().save());
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1")); // the insert still works, the save not
    const ImportSummary summary = importFiles({a});
    EXPECT_EQ(summary.imported, 0);
    EXPECT_EQ(summary.stopped, QStringLiteral("The activity store cannot be written."));
    EXPECT_FALSE(store.context().hasChanges());
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 0"));
    EXPECT_EQ(storedCount(), 1);
}

// ---- archives in Ridgeloom Format ----

// New rides are imported and stored ones skipped; an archive that cannot be read is told at once and listed,
// and the run goes on with the next.
TEST_F(ImportRunTest, archivesImportNewRidesSkipStoredOnesAndReportBadFiles)
{
    const auto first = hourlyRides(10, day(1));
    const auto second = hourlyRides(10, day(2));
    const QString one = write(QStringLiteral("one.json"), archiveOf(first));
    const QString two = write(QStringLiteral("two.json"), archiveOf(second));
    const QString bad = write(QStringLiteral("bad.json"), "{\"not\":\"an archive\"}");
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.context().insert(first[size_t(i)]));
    ASSERT_TRUE(store.context().save());

    const ImportSummary summary = importArchives({one, bad, two});
    QStringList currents;
    for (const QString& handled : observer.reports(QStringLiteral("handling ")))
        if (currents.isEmpty() || currents.back() != handled) currents << handled;
    QStringList expected;
    for (int i = 1; i <= 20; ++i) expected << QString::number(i);
    EXPECT_EQ(currents, expected);
    EXPECT_EQ(observer.reports(QStringLiteral("counted ")), (QStringList{"10", "10"}));
    EXPECT_EQ(summary.imported, 16);
    EXPECT_EQ(summary.skipped, 4);
    const QStringList failed = observer.reports(QStringLiteral("failed "));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].startsWith(QStringLiteral("bad.json: "))) << failed[0].toStdString();
    EXPECT_EQ(summary.failures, failed);
    const auto imports = lines("Import");
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0].rfind("Archive import failed for bad.json: ", 0), 0u);
    EXPECT_EQ(imports[1], "Archive import: 16 imported, 4 skipped");
    EXPECT_EQ(storedCount(), 20);
}

// A store that takes nothing stops a run of archives at its first one, and the summary says why.
TEST_F(ImportRunTest, anArchiveRunStopsWhereTheStoreTakesNothingMore)
{
    const auto rides = hourlyRides(10, day(1));
    const QString one = write(QStringLiteral("one.json"), archiveOf({rides.begin(), rides.begin() + 5}));
    const QString two = write(QStringLiteral("two.json"), archiveOf({rides.begin() + 5, rides.end()}));
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1"));
    const ImportSummary summary = importArchives({one, two});
    EXPECT_EQ(observer.reports(QStringLiteral("counted ")), QStringList{"5"}); // the second archive is not read
    EXPECT_EQ(summary.imported, 0);
    EXPECT_EQ(summary.skipped, 0);
    EXPECT_EQ(summary.stopped, QStringLiteral("The activity store cannot be written."));
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 0"));
    EXPECT_EQ(storedCount(), 0);
}

// An archive is read on a worker and inserted in slices, so a cancel lands inside one archive: the rides
// before it stay, saved, and the next archive is not started.
TEST_F(ImportRunTest, cancellingAnArchiveImportKeepsAndSavesTheRidesBeforeIt)
{
    const auto rides = hourlyRides(120, day(1));
    const QString year = write(QStringLiteral("year.json"), archiveOf(rides));
    const QString next = write(QStringLiteral("next.json"), archiveOf({rides.begin(), rides.begin() + 3}));
    observer.onEvent = [&](const QString& event) {
        if (event == QStringLiteral("handling 60")) cancel.cancel();
    };
    const ImportSummary summary = importArchives({year, next});
    EXPECT_EQ(summary.imported, 60);
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(observer.reports(QStringLiteral("counted ")), QStringList{"120"});
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(savedCount(), 60);
}

// ---- folders left behind ----

// Folders that earlier versions unpacked archives into: one of an ended process goes, one of a running
// process (this one) stays, and so does everything else.
TEST_F(ImportRunTest, staleUnpackFoldersOfEndedRunsAreSwept)
{
    const QString root = path(QStringLiteral("tmp"));
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(ended.waitForFinished(60000)); // a bound for a hung start only
    const qint64 endedPid = ended.processId() > 0 ? ended.processId() : 999'999'999;
    const QString mine = root + QStringLiteral("/ridgeloom-unzip-") + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-keep");
    const QString stale = root + QStringLiteral("/ridgeloom-unzip-") + QString::number(endedPid) + QStringLiteral("-abcdef");
    const QString older = root + QStringLiteral("/ridgeloom-unzip-Xy12ab");
    for (const QString& folder : {mine, stale, older}) writeFile(folder + QStringLiteral("/sub/a.gpx"), "x");
    QFile::setPermissions(stale + QStringLiteral("/sub"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    writeFile(root + QStringLiteral("/other-folder/keep"), "x");
    ImportRun::sweepStaleFolders(root);
    EXPECT_TRUE(QFileInfo::exists(mine));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/other-folder/keep")));
}
