#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "diagnostics/PersistentLogger.h"
#include "interchange/FixtureFile.h"
#include "interchange/ZipWriter.h"
#include "store/StoreTestSupport.h"
#include "usecases/ImportRun.h"

using namespace ridgeloom;

namespace {

// Every report of a run, as text, in order.
class RecordingObserver : public ImportObserver {
public:
    QStringList events;
    std::optional<ImportSummary> summary;

    void importOpening(const QString& name) override { events << QStringLiteral("opening ") + name; }
    void importCounted(int count) override { events << QStringLiteral("counted ") + QString::number(count); }
    void importHandling(int current) override { events << QStringLiteral("handling ") + QString::number(current); }
    void importFailed(const QString& text) override { events << QStringLiteral("failed ") + text; }
    void importFinished(const ImportSummary& s) override
    {
        events << QStringLiteral("finished");
        summary = s;
    }
};

Date day(int d) { return Date::fromTimeIntervalSince1970(double(QDateTime(QDate(2024, 3, d), QTime(8, 0), QTimeZone::utc()).toSecsSinceEpoch())); }

// A GPX track of half an hour starting at `start`.
QByteArray gpx(Date start)
{
    QByteArray doc = "<gpx version=\"1.1\"><trk><trkseg>";
    for (int i = 0; i <= 30; ++i) {
        const QString time = QDateTime::fromSecsSinceEpoch(qint64(start.timeIntervalSince1970()) + i * 60, QTimeZone::utc())
                                 .toString(Qt::ISODate);
        doc += "<trkpt lat=\"" + QByteArray::number(47.0 + i * 1e-3, 'f', 6) + "\" lon=\"8.5\"><time>" + time.toUtf8() +
               "</time></trkpt>";
    }
    return doc + "</trkseg></trk></gpx>";
}

// The pages the store of `context` takes now, as its own connection sees it.
int64_t pageCount(data::ModelContext& context)
{
    data::Statement s(context.database(), "PRAGMA page_count");
    return s.step() == SQLITE_ROW ? s.columnInt(0) : -1;
}

int64_t storedRides(data::ModelContext& context) { return context.fetchCount(data::FetchDescriptor<PersistedRide>()).value(); }

class ImportRunTest : public ::testing::Test {
protected:
    ImportRunTest() : logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}) {}

    QString write(const QString& name, const QByteArray& bytes) { return testsupport::writeFileIn(QDir(dir.path()), name, bytes); }
    void waitForEnd() { ASSERT_TRUE(QTest::qWaitFor([&] { return observer.summary.has_value(); }, 60000)); }

    // A ZIP of `count` half-hour activities, one a day.
    QString zipOfRides(const QString& name, int count)
    {
        testsupport::ZipWriter zip;
        for (int i = 0; i < count; ++i)
            zip.addFile("ride" + QByteArray::number(i) + ".gpx",
                        gpx(Date::fromTimeIntervalSince1970(day(1).timeIntervalSince1970() + 86400.0 * i)));
        return write(name, zip.finish());
    }

    // A bulk run of `archives` into `context`, to its end.
    static ImportSummary runZip(data::ModelContext& context, PersistentLogger& logger, const QStringList& archives,
                                ImportRun::Options options = {})
    {
        RecordingObserver seen;
        ImportRun runner(context, logger, seen, options);
        ImportRun::BulkSource source;
        source.source = QStringLiteral("ZIP Import");
        CancellationToken cancel;
        runner.importZipArchives(archives, std::move(source), cancel);
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen.summary.has_value(); }, 60000));
        return seen.summary.value_or(ImportSummary{});
    }

    QTemporaryDir dir;
    test::StoreFile store;
    PersistentLogger logger;
    RecordingObserver observer;
};

} // namespace

// A bulk run without any window: the entries are read straight from the archive by the workers, reported in
// order, and an activity matching only a deleted one is counted apart from the duplicates.
TEST_F(ImportRunTest, aZipRunReportsItsStepsAndTellsDeletedActivitiesApart)
{
    auto deleted = std::make_shared<PersistedRide>();
    deleted->setDate(day(9));
    deleted->setDuration(1800);
    deleted->setDeletedAt(day(10));
    ASSERT_TRUE(store.context().insert(deleted));
    ASSERT_TRUE(store.context().save());

    testsupport::ZipWriter zip;
    zip.addFile("a/one.gpx", gpx(day(1)));
    zip.addFile("two.GPX", gpx(day(2)));
    zip.addFile("copy/one.gpx", gpx(day(1)));
    zip.addFile("gone.gpx", gpx(day(9)));
    zip.addFile("notes.txt", "not an activity");
    zip.addFile("../escape.gpx", gpx(day(3)));
    const QString archive = write(QStringLiteral("export.zip"), zip.finish());

    ImportRun runner(store.context(), logger, observer, {});
    ImportRun::BulkSource source;
    source.source = QStringLiteral("ZIP Import");
    CancellationToken cancel;
    runner.importZipArchives({archive}, std::move(source), cancel);
    waitForEnd();

    EXPECT_EQ(observer.events, (QStringList{"opening export.zip", "counted 4", "handling 1", "handling 2", "handling 3",
                                            "handling 4", "finished"}));
    EXPECT_EQ(observer.summary->imported, 3); // duplicates within one archive are all imported
    EXPECT_EQ(observer.summary->skipped, 1);
    EXPECT_EQ(observer.summary->skippedDeleted, 1);
    EXPECT_EQ(observer.summary->failures, QStringList{QStringLiteral("../escape.gpx: its name leads outside the archive")});
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(store.context().fetchCount(data::FetchDescriptor<PersistedRide>()).value(), 4);
}

// Entries an archiver got wrong or that were built to cost more than they hold cost only themselves: a name
// flagged UTF-8 that is not imports like any other (its archive is not refused for it); entries sharing one
// packed stream and one past the inflation ratio are refused, each by its name, and none of them is stored.
TEST_F(ImportRunTest, oddOrCostlyEntriesCostOnlyThemselves)
{
    constexpr uint16_t utf8 = 0x0800;
    testsupport::ZipWriter zip;
    zip.addFile("a.gpx", gpx(day(1)));
    zip.addEntry("Tour \x82t\x82.gpx", testsupport::ZipWriter::file(gpx(day(2))), 0100644u, utf8);
    zip.addEntry("Notizen \x94.txt", testsupport::ZipWriter::file("notes"), 0100644u, utf8);
    zip.addFile("shared.gpx", gpx(day(3)));
    zip.addNameFor(3, "copy/shared-too.gpx");
    zip.addEntry("bomb.gpx", testsupport::ZipWriter::zeros(5'000'000));
    const QString archive = write(QStringLiteral("odd.zip"), zip.finish());

    ImportRun runner(store.context(), logger, observer, {});
    ImportRun::BulkSource source;
    source.source = QStringLiteral("ZIP Import");
    CancellationToken cancel;
    runner.importZipArchives({archive}, std::move(source), cancel);
    waitForEnd();

    EXPECT_EQ(observer.summary->imported, 2);
    EXPECT_EQ(observer.summary->failures,
              (QStringList{QStringLiteral("shared.gpx: its packed data overlap another entry's"),
                           QStringLiteral("shared-too.gpx: its packed data overlap another entry's"),
                           QStringLiteral("bomb.gpx: it inflates to more than 100 times its packed size")}));
    EXPECT_EQ(store.context().fetchCount(data::FetchDescriptor<PersistedRide>()).value(), 2);
}

// Picked files are imported as they are, duplicates too, and saved once.
TEST_F(ImportRunTest, pickedFilesAreImportedWithoutADuplicateTest)
{
    const QString a = write(QStringLiteral("a.gpx"), gpx(day(1)));
    const QString b = write(QStringLiteral("b.gpx"), gpx(day(1)));
    ImportRun runner(store.context(), logger, observer, {});
    CancellationToken cancel;
    runner.importActivityFiles({a, b}, QStringLiteral("Strava"), cancel);
    waitForEnd();
    EXPECT_EQ(observer.events, (QStringList{"counted 2", "handling 1", "handling 2", "finished"}));
    EXPECT_EQ(observer.summary->kind, ImportSummary::Kind::pickedFiles);
    EXPECT_EQ(observer.summary->imported, 2);
    EXPECT_EQ(observer.summary->skipped, 0);
    EXPECT_EQ(store.context().fetchCount(data::FetchDescriptor<PersistedRide>()).value(), 2);
}

// Folders that earlier versions unpacked archives into: one of an ended process goes, one of a running
// process (this one) stays, and so does everything else.
TEST_F(ImportRunTest, staleUnpackFoldersOfEndedRunsAreSwept)
{
    const QString root = dir.filePath(QStringLiteral("tmp"));
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(ended.waitForFinished(5000));
    const qint64 endedPid = ended.processId() > 0 ? ended.processId() : 999'999'999;
    const QString mine = root + QStringLiteral("/ridgeloom-unzip-") + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-keep");
    const QString stale = root + QStringLiteral("/ridgeloom-unzip-") + QString::number(endedPid) + QStringLiteral("-abcdef");
    const QString older = root + QStringLiteral("/ridgeloom-unzip-Xy12ab");
    for (const QString& folder : {mine, stale, older}) {
        QDir().mkpath(folder + QStringLiteral("/sub"));
        write(QDir(dir.path()).relativeFilePath(folder + QStringLiteral("/sub/a.gpx")), "x");
    }
    QFile::setPermissions(stale + QStringLiteral("/sub"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QDir().mkpath(root + QStringLiteral("/other-folder"));
    write(QStringLiteral("tmp/other-folder/keep"), "x");
    ImportRun::sweepStaleFolders(root);
    EXPECT_TRUE(QFileInfo::exists(mine));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/other-folder/keep")));
}

// A disk that fills up during a bulk run: the run stops at the first save that fails and says why, and what
// it counts as imported is exactly what a fresh look at the store finds; nothing it could not save waits in
// memory for some later save.
TEST_F(ImportRunTest, aFullDiskStopsTheBulkRunAndItsCountIsWhatIsStored)
{
    constexpr int rides = 200;
    const QString archive = zipOfRides(QStringLiteral("export.zip"), rides);
    // The room the whole archive takes, measured on a store of its own.
    int64_t needed = 0;
    {
        test::StoreFile scratch;
        const int64_t before = pageCount(scratch.context());
        ASSERT_EQ(runZip(scratch.context(), logger, {archive}).imported, rides);
        needed = pageCount(scratch.context()) - before;
    }
    ASSERT_GT(needed, 4);
    // This store's disk has room for about half of it: the store answers SQLITE_FULL beyond.
    const int64_t limit = pageCount(store.context()) + needed / 2;
    ASSERT_TRUE(store.context().database().exec("PRAGMA max_page_count = " + std::to_string(limit)));

    const ImportSummary summary = runZip(store.context(), logger, {archive});
    ASSERT_TRUE(summary.stopped);
    EXPECT_EQ(*summary.stopped, QStringLiteral("The disk is full."));
    EXPECT_GT(summary.imported, 0);
    EXPECT_LT(summary.imported, rides);
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(storedRides(store.context()), summary.imported);
    store.open(); // as after a relaunch, with room on the disk again
    EXPECT_EQ(storedRides(store.context()), summary.imported);
}

// Picked files saved at the end of their run: a save that fails imports none of them, and says why.
TEST_F(ImportRunTest, pickedFilesWhoseSaveFailsAreNotCountedAsImported)
{
    const QString a = write(QStringLiteral("a.gpx"), gpx(day(1)));
    ASSERT_TRUE(store.context().insert(std::make_shared<PersistedRide>())); // identifiers in hand for the run
    ASSERT_TRUE(store.context().save());
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1")); // the insert still works, the save not
    ImportRun runner(store.context(), logger, observer, {});
    CancellationToken cancel;
    runner.importActivityFiles({a}, QStringLiteral("Strava"), cancel);
    waitForEnd();
    EXPECT_EQ(observer.summary->imported, 0);
    EXPECT_EQ(observer.summary->stopped, QStringLiteral("The activity store cannot be written."));
    EXPECT_FALSE(store.context().hasChanges());
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 0"));
    EXPECT_EQ(storedRides(store.context()), 1);
}

// A store that cannot be written refuses every new activity: each file is a listed failure with the reason,
// and none is counted as imported.
TEST_F(ImportRunTest, anInsertTheStoreRefusesIsAListedFailure)
{
    const QString archive = zipOfRides(QStringLiteral("three.zip"), 3);
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1"));
    const ImportSummary summary = runZip(store.context(), logger, {archive});
    EXPECT_EQ(summary.imported, 0);
    const QString refused = QStringLiteral(": The activity store cannot be written.");
    EXPECT_EQ(summary.failures, (QStringList{QStringLiteral("ride0.gpx") + refused, QStringLiteral("ride1.gpx") + refused,
                                             QStringLiteral("ride2.gpx") + refused}));
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 0"));
    EXPECT_EQ(storedRides(store.context()), 0);
}

// Every entry an archive refuses is counted and listed with its reason, whatever the reason: two over the
// entry cap, a symbolic link, a name leading outside; entries that are no activity files are not.
TEST_F(ImportRunTest, everyRefusedEntryOfAnArchiveIsListed)
{
    testsupport::ZipWriter zip;
    zip.addFile("good.gpx", gpx(day(1)));
    zip.addFile("big1.gpx", gpx(day(2)) + QByteArray(4000, ' '));
    zip.addFile("big2.gpx", gpx(day(3)) + QByteArray(4000, ' '));
    zip.addEntry("link.gpx", {testsupport::rawDeflate("/etc/passwd"), 0, 11}, 0120777u);
    zip.addEntry("link.txt", {testsupport::rawDeflate("/etc/passwd"), 0, 11}, 0120777u);
    zip.addFile("../up.gpx", gpx(day(4)));
    const QString archive = write(QStringLiteral("mixed.zip"), zip.finish());
    ImportRun::Options options;
    options.zip.maxEntrySize = 4000;
    const ImportSummary summary = runZip(store.context(), logger, {archive}, options);
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.failures, (QStringList{QStringLiteral("link.gpx: it is a symbolic link"),
                                             QStringLiteral("../up.gpx: its name leads outside the archive"),
                                             QStringLiteral("big1.gpx: larger than 4000 bytes when unpacked"),
                                             QStringLiteral("big2.gpx: larger than 4000 bytes when unpacked")}));
}
