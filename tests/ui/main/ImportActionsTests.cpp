#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

#include "MainWindowTestSupport.h"
#include "ImportTestSupport.h"
#include "interchange/ZipWriter.h"
#include "interchange/RideArchiveExporter.h"
#include "interchange/RideImportService.h"
#include "ui/main/ImportActions.h"

using namespace ridgeloom;
using namespace ridgeloom::test;

namespace {

class ImportActionsTest : public MainWindowFixture {
protected:
    ImportActionsTest()
    {
        QDir().mkpath(tempRoot());
        model = loadedModel();
        ImportActions::Options o;
        o.temporaryRoot = tempRoot();
        actions = std::make_unique<ImportActions>(*model, dialogs, o);
        QObject::connect(model.get(), &MainWindowModel::importChanged, [this] {
            const ImportState& a = model->importState();
            if (progress.empty() || progress.back() != std::pair(a.importCurrent, a.importTotal))
                progress.emplace_back(a.importCurrent, a.importTotal);
        });
    }

    QString tempRoot() const { return dir.filePath(QStringLiteral("tmp")); }
    QString path(const QString& name) const { return dir.filePath(name); }

    // Writes `files` (name → bytes) under a fresh folder and zips it.
    QString zipOf(const QString& name, const std::vector<std::pair<QString, QByteArray>>& files)
    {
        const QString staging = path(QStringLiteral("staging-") + QString(name).replace(QLatin1Char('/'), QLatin1Char('_')));
        for (const auto& [file, bytes] : files) writeFile(staging + QLatin1Char('/') + file, bytes);
        QDir().mkpath(staging);
        const QString zip = path(name);
        QDir().mkpath(QFileInfo(zip).absolutePath());
        makeZip(staging, zip);
        return zip;
    }

    void waitForRun(QSignalSpy& finished, int runs = 1)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() >= runs; }, 60000));
    }

    int64_t storedCount(bool liveOnly = false)
    {
        data::FetchDescriptor<PersistedRide> d;
        if (liveOnly) d.predicate = PersistedRide::Attr::deletedAt.isNull();
        return store.context().fetchCount(d).value();
    }

    std::vector<std::string> lines(const char* category)
    {
        logger.waitUntilIdle();
        std::vector<std::string> out;
        QFile f(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
        if (!f.open(QIODevice::ReadOnly)) return out;
        const QByteArray tag = QByteArray("[") + category + "] ";
        for (const QByteArray& line : f.readAll().split('\n'))
            if (const int at = line.indexOf(tag); at >= 0) out.push_back(line.mid(at + tag.size()).toStdString());
        return out;
    }

    bool tempRootIsEmpty() const
    {
        return QDir(tempRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
    }

    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindowModel> model;
    std::unique_ptr<ImportActions> actions;
    std::vector<std::pair<int, int>> progress;
};

Date day(int d, int hour = 8)
{
    const QDateTime t(QDate(2024, 3, d), QTime(hour, 0), QTimeZone::utc());
    return Date::fromTimeIntervalSince1970(double(t.toSecsSinceEpoch()));
}

} // namespace

TEST_F(ImportActionsTest, twoArchivesGrowTheTotalFindNestedUpperCaseFilesAndSkipLinksAndOtherFiles)
{
    // Outside the archive: a valid activity a symbolic link inside it points at.
    writeFile(path(QStringLiteral("outside/secret.gpx")), gpxFile(day(20)));
    const QString first = zipOf(QStringLiteral("first.zip"), {{QStringLiteral("a.gpx"), gpxFile(day(1))},
                                                              {QStringLiteral("Sub/Deeper/B.GPX"), gpxFile(day(2))},
                                                              {QStringLiteral("Sub/c.Fit"), fitFile(day(3))},
                                                              {QStringLiteral("notes.txt"), "hello"},
                                                              {QStringLiteral("README"), "x"}});
    QFile::link(path(QStringLiteral("outside/secret.gpx")), path(QStringLiteral("staging-first.zip/evil.gpx")));
    QFile::remove(first);
    makeZip(path(QStringLiteral("staging-first.zip")), first);
    const QString second = zipOf(QStringLiteral("second.zip"), {{QStringLiteral("d.tcx"), tcxFile(day(4))},
                                                                {QStringLiteral("e.gpx.gz"), testsupport::gzipMember(gpxFile(day(5)))}});

    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    // What the import card shows at each step.
    std::vector<std::pair<QString, int>> shown;
    QObject::connect(model.get(), &MainWindowModel::importChanged, [&] {
        for (const CardState& c : model->visibleCards()) {
            if (c.card != ProgressCard::importCard) continue;
            const std::pair<QString, int> now{c.label, int(std::lround(c.value / c.total * 100))};
            if (shown.empty() || shown.back() != now) shown.push_back(now);
        }
    });
    dialogs.files.push_back({first, second});
    actions->importFromZIP();
    EXPECT_TRUE(model->importState().isImporting);
    waitForRun(finished);

    const std::vector<std::pair<int, int>> expected{{0, 0}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 5}, {4, 5}, {5, 5}};
    EXPECT_EQ(progress, expected);
    // Unpacking is named, never "Importing 0 of 0…"; the bar is recalculated when the second archive grows the
    // total (3 of 5 is 60 %, not full).
    const std::vector<std::pair<QString, int>> cards{
        {QStringLiteral("Preparing import\u2026"), 0},     {QStringLiteral("Unpacking first.zip\u2026"), 0},
        {QStringLiteral("Importing 0 of 3\u2026"), 0},
        {QStringLiteral("Importing 1 of 3\u2026"), 33},    {QStringLiteral("Importing 2 of 3\u2026"), 67},
        {QStringLiteral("Importing 3 of 3\u2026"), 100},   {QStringLiteral("Unpacking second.zip\u2026"), 100},
        {QStringLiteral("Importing 3 of 5\u2026"), 60},    {QStringLiteral("Importing 4 of 5\u2026"), 80},
        {QStringLiteral("Importing 5 of 5\u2026"), 100}};
    EXPECT_EQ(shown, cards);
    EXPECT_EQ(storedCount(), 5);
    EXPECT_FALSE(model->importState().isImporting);
    EXPECT_EQ(model->importState().importCount, 5);
    EXPECT_EQ(model->importState().importSkipped, 0);
    EXPECT_EQ(model->currentAlert(), AlertKind::importComplete);
    EXPECT_TRUE(tempRootIsEmpty());
    const auto imports = lines("Import");
    ASSERT_FALSE(imports.empty());
    // The link is never followed, and told.
    EXPECT_EQ(imports.back(), "ZIP Import import: 5 imported, 0 skipped, 1 errors");
    EXPECT_EQ(model->importState().importFailures, QStringList{QStringLiteral("evil.gpx: it is a symbolic link")});
    const auto all = store.context().fetch<PersistedRide>().value();
    std::set<std::string> sources;
    for (const auto& r : all) sources.insert(r->importSource().value_or(""));
    EXPECT_EQ(sources, (std::set<std::string>{"ZIP Import (GPX)", "ZIP Import (FIT)", "ZIP Import (TCX)"}));
}

TEST_F(ImportActionsTest, duplicatesWithinAnArchiveAreImportedAcrossArchivesAndAgainstDeletedRidesSkipped)
{
    auto deleted = addRide(day(9), 10000, false);
    deleted->setDuration(1800);
    deleted->setDeletedAt(day(10));
    ASSERT_TRUE(store.context().save());

    const QString a = zipOf(QStringLiteral("a.zip"), {{QStringLiteral("x.gpx"), gpxFile(day(1))},
                                                      {QStringLiteral("copy/x.gpx"), gpxFile(day(1))},
                                                      {QStringLiteral("gone.gpx"), gpxFile(day(9))}});
    const QString b = zipOf(QStringLiteral("b.zip"), {{QStringLiteral("x.gpx"), gpxFile(day(1))}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({a, b}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    EXPECT_EQ(model->importState().importCount, 2);
    EXPECT_EQ(model->importState().importSkipped, 2);
    EXPECT_EQ(storedCount(), 3);
    // The skipped copy of the deleted activity is told apart from the duplicate, with the way back.
    const QString advice = QStringLiteral("Imported 2 activities. Skipped 1 duplicate. Skipped 1 activity that was deleted: "
                                          "to bring one back, take its file out of the archive and pick only that file "
                                          "in \u201cImport from Strava\u2026\u201d.");
    EXPECT_EQ(model->alertMessage(AlertKind::importComplete), advice);
}

// The advice for a deleted activity, followed as written, brings it back; picking the archive again in the
// same menu item (which the advice does not say) does not.
TEST_F(ImportActionsTest, theDeletedActivityAdviceFollowedAsWrittenBringsItBack)
{
    const QString a = zipOf(QStringLiteral("a.zip"), {{QStringLiteral("kept.gpx"), gpxFile(day(1))},
                                                      {QStringLiteral("gone.gpx"), gpxFile(day(9))}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({a}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    ASSERT_EQ(storedCount(true), 2);
    data::FetchDescriptor<PersistedRide> gone;
    gone.predicate = PersistedRide::Attr::date == day(9);
    auto deleted = store.context().fetch(gone).value();
    ASSERT_EQ(deleted.size(), 1u);
    deleted.front()->setDeletedAt(day(10));
    ASSERT_TRUE(store.context().save());

    dialogs.files.push_back({a});
    actions->importFromStrava();
    waitForRun(finished, 2);
    EXPECT_EQ(storedCount(true), 1);
    EXPECT_TRUE(model->alertMessage(AlertKind::importComplete).contains(QStringLiteral("take its file out of the archive")));

    // As the alert says: the file out of the archive, picked alone.
    writeFile(path(QStringLiteral("out/gone.gpx")), gpxFile(day(9)));
    dialogs.files.push_back({path(QStringLiteral("out/gone.gpx"))});
    actions->importFromStrava();
    waitForRun(finished, 3);
    EXPECT_EQ(storedCount(true), 2);
}

// Two bulk runs that overlap each end with their own "Import Complete", queued one after the other.
TEST_F(ImportActionsTest, twoOverlappingBulkRunsEachShowTheirSummary)
{
    const QString two = zipOf(QStringLiteral("two.zip"), {{QStringLiteral("a.gpx"), gpxFile(day(1))},
                                                          {QStringLiteral("b.gpx"), gpxFile(day(2))}});
    const QString three = zipOf(QStringLiteral("three.zip"), {{QStringLiteral("c.gpx"), gpxFile(day(3))},
                                                              {QStringLiteral("d.gpx"), gpxFile(day(4))},
                                                              {QStringLiteral("e.gpx"), gpxFile(day(5))}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    // The card (and its Cancel) stays until the last run ends.
    std::vector<bool> cardAfterEachRun;
    QObject::connect(actions.get(), &ImportActions::runFinished, actions.get(), [&] {
        cardAfterEachRun.push_back(model->importState().isImporting && model->importState().importTask.has_value());
    });
    // Both start before either can end: each waits for its archive to be opened on a worker.
    actions->startBulkImport({two}, QStringLiteral("ZIP Import"));
    actions->startBulkImport({three}, QStringLiteral("ZIP Import"));
    EXPECT_EQ(finished.count(), 0);
    waitForRun(finished, 2);
    EXPECT_EQ(cardAfterEachRun, (std::vector<bool>{true, false}));
    EXPECT_EQ(storedCount(), 5);
    QStringList summaries = model->queuedAlertMessages();
    summaries.sort();
    EXPECT_EQ(summaries, (QStringList{QStringLiteral("Imported 2 activities. Skipped 0 duplicates."),
                                      QStringLiteral("Imported 3 activities. Skipped 0 duplicates.")}));
}

// The one card's Cancel reaches every run it stands for.
TEST_F(ImportActionsTest, cancelOnTheCardOfTwoOverlappingRunsStopsBoth)
{
    const QString two = zipOf(QStringLiteral("two.zip"), {{QStringLiteral("a.gpx"), gpxFile(day(1))},
                                                          {QStringLiteral("b.gpx"), gpxFile(day(2))}});
    const QString one = zipOf(QStringLiteral("one.zip"), {{QStringLiteral("c.gpx"), gpxFile(day(3))}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({two}, QStringLiteral("ZIP Import"));
    actions->startBulkImport({one}, QStringLiteral("ZIP Import"));
    ASSERT_TRUE(model->importState().importTask.has_value());
    model->importState().importTask->cancel();
    waitForRun(finished, 2);
    EXPECT_EQ(storedCount(), 0);
    EXPECT_FALSE(model->importState().isImporting);
    EXPECT_TRUE(model->importState().importCancelled);
}

// Of two archives in one run that cannot be opened, each is named in an alert of its own.
TEST_F(ImportActionsTest, everyArchiveOfARunThatCannotBeOpenedIsNamed)
{
    writeFile(path(QStringLiteral("first.zip")), "not a zip at all");
    writeFile(path(QStringLiteral("second.zip")), QByteArray("PK\x03\x04 broken", 12));
    const QString good = zipOf(QStringLiteral("good.zip"), {{QStringLiteral("a.gpx"), gpxFile(day(1))}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({path(QStringLiteral("first.zip")), good, path(QStringLiteral("second.zip"))},
                             QStringLiteral("ZIP Import"));
    waitForRun(finished);
    const QStringList told = model->queuedAlertMessages();
    ASSERT_EQ(told.size(), 3);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("first.zip: "))) << told[0].toStdString();
    EXPECT_TRUE(told[1].startsWith(QStringLiteral("second.zip: "))) << told[1].toStdString();
    EXPECT_EQ(told[2], QStringLiteral("Imported 1 activity. Skipped 0 duplicates."));
}

TEST_F(ImportActionsTest, savesEveryFiftyRidesAndOnceAtTheEnd)
{
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < 120; ++i)
        files.emplace_back(QStringLiteral("r") + QString::number(i) + QStringLiteral(".gpx"),
                           gpxFile(day(1) + (i - 2000) * 7200.0, 20));
    const QString zip = zipOf(QStringLiteral("many.zip"), files);
    std::vector<int64_t> storedAtSave;
    // Right after a save nothing is pending, so the count is what the store holds.
    QObject::connect(&store.context(), &data::ModelContext::didSave, [&] { storedAtSave.push_back(storedCount()); });
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    EXPECT_EQ(storedAtSave, (std::vector<int64_t>{50, 100, 120}));
}

namespace {

// A ZIP of `count` one-hour rides two hours apart.
std::vector<std::pair<QString, QByteArray>> manyRides(int count)
{
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < count; ++i)
        files.emplace_back(QStringLiteral("r") + QString::number(i) + QStringLiteral(".gpx"),
                           gpxFile(day(1) + (i - 2000) * 7200.0, 20));
    return files;
}

} // namespace

// The pool parses ahead, yet the store, the counts, the failures and the log come out as a one-worker run gives
// them: the same order, the same duplicates skipped across archives, the same broken files.
TEST_F(ImportActionsTest, aParallelImportOfAMixedZipGivesExactlyTheSequentialResult)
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
        ImportActions::Options o;
        o.temporaryRoot = tempRoot();
        o.parseWorkers = workers;
        ImportActions pooled(*model, dialogs, o);
        QSignalSpy finished(&pooled, &ImportActions::runFinished);
        const size_t logged = lines("Import").size();
        pooled.startBulkImport({first, second}, QStringLiteral("ZIP Import"));
        waitForRun(finished);
        Outcome out;
        const auto stored = store.context().fetch<PersistedRide>().value();
        for (const auto& r : stored)
            out.rides.emplace_back(r->date().timeIntervalSince1970(), r->importSource().value_or(""));
        out.imported = model->importState().importCount;
        out.skipped = model->importState().importSkipped;
        out.failures = model->importState().importFailures;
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

// "Cancel" on the import card stops before the next file; what was imported stays, saved, and the summary
// says the run was cancelled.
TEST_F(ImportActionsTest, cancelOnTheImportCardKeepsAndSavesWhatWasImported)
{
    const QString zip = zipOf(QStringLiteral("many.zip"), manyRides(120));
    bool cancelShown = false;
    QObject::connect(model.get(), &MainWindowModel::importChanged, [&] {
        if (model->importState().importCurrent != 70) return;
        for (const CardState& c : model->visibleCards())
            if (c.card == ProgressCard::importCard) cancelShown = c.hasCancel;
        model->cancelCard(ProgressCard::importCard);
    });
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(model->importState().importCount, 70);
    EXPECT_FALSE(model->importState().importTask.has_value());
    EXPECT_TRUE(model->alertMessage(AlertKind::importComplete).startsWith(QStringLiteral("Cancelled. Imported 70 activities.")));
    // Saved: another connection to the file sees every one of them.
    auto other = data::ModelContainer::make(storeSchema(), data::ModelConfiguration::onDisk(store.path()));
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)->mainContext().fetchCount(data::FetchDescriptor<PersistedRide>()).value(), 70);
}

// Picked files too: "Cancel" keeps and saves the activities before it.
TEST_F(ImportActionsTest, cancellingPickedFilesSavesTheActivitiesBeforeIt)
{
    QStringList picked;
    for (const auto& [name, bytes] : manyRides(30)) {
        writeFile(path(name), bytes);
        picked << path(name);
    }
    QObject::connect(model.get(), &MainWindowModel::importChanged, [&] {
        if (model->importState().importCurrent == 10) model->cancelCard(ProgressCard::importCard);
    });
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->importActivityFiles(picked, QStringLiteral("Strava"));
    waitForRun(finished);
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(storedCount(), 10);
    // Picked files are not tested for duplicates, so the summary says nothing of them.
    EXPECT_EQ(model->alertMessage(AlertKind::importComplete), QStringLiteral("Cancelled. Imported 10 activities."));
}

// "Cancel" while the next archive is being opened: nothing of it is read, and the activities of the archive
// imported before it are kept and saved.
TEST_F(ImportActionsTest, cancelWhileAnArchiveIsOpenedKeepsWhatWasImported)
{
    const QString small = zipOf(QStringLiteral("small.zip"), manyRides(60));
    testsupport::ZipWriter writer;
    const testsupport::ZipWriter::Entry zeros = testsupport::ZipWriter::zeros(99'000);
    for (int i = 0; i < 10; ++i) writer.addEntry("big/" + QByteArray::number(i) + ".gpx", zeros);
    const QString big = path(QStringLiteral("big.zip"));
    writeFile(big, writer.finish());

    QObject::connect(model.get(), &MainWindowModel::importChanged, [&] {
        if (model->importState().importUnpacking == QStringLiteral("big.zip")) model->cancelCard(ProgressCard::importCard);
    });
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({small, big}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    EXPECT_TRUE(tempRootIsEmpty());
    EXPECT_TRUE(model->importState().importUnpacking.isEmpty());
    EXPECT_FALSE(model->isPresented(AlertKind::importError));
    EXPECT_EQ(model->alertMessage(AlertKind::importComplete),
              QStringLiteral("Cancelled. Imported 60 activities. Skipped 0 duplicates."));
    EXPECT_FALSE(store.context().hasChanges());
    auto other = data::ModelContainer::make(storeSchema(), data::ModelConfiguration::onDisk(store.path()));
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)->mainContext().fetchCount(data::FetchDescriptor<PersistedRide>()).value(), 60);
}

// Closing the window between two batch saves: the rides inserted since the last save are saved on the way out.
TEST_F(ImportActionsTest, closingDuringABulkImportLosesNothing)
{
    const QString zip = zipOf(QStringLiteral("many.zip"), manyRides(120));
    int importedAtClose = -1;
    QObject::connect(model.get(), &MainWindowModel::importChanged, [&] {
        if (model->importState().importCurrent != 72 || importedAtClose >= 0) return;
        importedAtClose = 71; // the 72nd is being handled: 71 are in the context, 50 of them saved
        QTimer::singleShot(0, [this] { actions.reset(); });
    });
    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return actions == nullptr; }, 60000));
    EXPECT_FALSE(store.context().hasChanges());
    auto other = data::ModelContainer::make(storeSchema(), data::ModelConfiguration::onDisk(store.path()));
    ASSERT_TRUE(other);
    EXPECT_GE((*other)->mainContext().fetchCount(data::FetchDescriptor<PersistedRide>()).value(), importedAtClose);
    EXPECT_EQ((*other)->mainContext().fetchCount(data::FetchDescriptor<PersistedRide>()).value(), storedCount());
}

TEST_F(ImportActionsTest, aCorruptArchiveIsReportedAndAGzipPickedAsArchiveIsImportedAsAFile)
{
    writeFile(path(QStringLiteral("broken.zip")), QByteArray("PK\x03\x04 this is not really a zip", 30));
    writeFile(path(QStringLiteral("ride.gpx.gz")), testsupport::gzipMember(gpxFile(day(6))));
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({path(QStringLiteral("broken.zip")), path(QStringLiteral("ride.gpx.gz"))},
                             QStringLiteral("ZIP Import"));
    waitForRun(finished);

    EXPECT_EQ(storedCount(), 1);
    EXPECT_TRUE(model->isPresented(AlertKind::importError));
    EXPECT_TRUE(model->isPresented(AlertKind::importComplete));
    EXPECT_TRUE(model->alertMessage(AlertKind::importError).startsWith(QStringLiteral("broken.zip: ")));
    const auto imports = lines("Import");
    ASSERT_GE(imports.size(), 2u);
    EXPECT_EQ(imports.front().rfind("Failed to unzip broken.zip: ", 0), 0u);
    EXPECT_EQ(imports.back(), "ZIP Import import: 1 imported, 0 skipped, 1 errors");
    EXPECT_TRUE(tempRootIsEmpty());
}

// A pipe picked as an archive is refused without waiting on it: one error, nothing imported.
TEST_F(ImportActionsTest, aPipeNamedLikeAnArchiveCountsOneError)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("a.zip"))).constData(), 0600), 0);
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({path(QStringLiteral("a.zip"))}, QStringLiteral("Strava"));
    waitForRun(finished);
    EXPECT_EQ(storedCount(), 0);
    EXPECT_EQ(model->alertMessage(AlertKind::importError), QStringLiteral("a.zip: Not a regular file"));
    EXPECT_EQ(lines("Import").back(), "Strava import: 0 imported, 0 skipped, 1 errors");
    EXPECT_TRUE(tempRootIsEmpty());
}

TEST_F(ImportActionsTest, stravaPickWithAZipImportsOnlyTheZip)
{
    writeFile(path(QStringLiteral("loose.gpx")), gpxFile(day(7)));
    const QString zip = zipOf(QStringLiteral("export.zip"), {{QStringLiteral("activities/1.gpx"), gpxFile(day(8))}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    dialogs.files.push_back({path(QStringLiteral("loose.gpx")), zip});
    actions->importFromStrava();
    waitForRun(finished);
    const auto rides = store.context().fetch<PersistedRide>().value();
    ASSERT_EQ(rides.size(), 1u);
    EXPECT_EQ(rides[0]->date(), day(8));
    EXPECT_EQ(rides[0]->importSource(), "Strava (GPX)");
}

// Failed files are always told with their reasons: beside the successes in "Import Complete", alone as the
// "Import Error".
TEST_F(ImportActionsTest, directImportSavesOnceAndTellsEveryFailedFile)
{
    writeFile(path(QStringLiteral("a.gpx")), gpxFile(day(1)));
    writeFile(path(QStringLiteral("b.gpx.gz")), testsupport::gzipMember(gpxFile(day(2))));
    writeFile(path(QStringLiteral("bad.gpx")), "<gpx><trk/></gpx>");
    QSignalSpy saves(&store.context(), &data::ModelContext::didSave);
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    dialogs.files.push_back({path(QStringLiteral("a.gpx")), path(QStringLiteral("bad.gpx")), path(QStringLiteral("b.gpx.gz"))});
    actions->importFromStrava();
    EXPECT_TRUE(model->importState().isImporting);
    waitForRun(finished);
    EXPECT_EQ(progress.back(), std::pair(3, 3));
    EXPECT_EQ(storedCount(), 2);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(model->currentAlert(), AlertKind::importComplete);
    EXPECT_EQ(model->alertMessage(AlertKind::importComplete),
              "Imported 2 activities.\n\nCould not import 1 file:\n"
              "bad.gpx: No GPS trackpoints found in the file.");
    model->dismissCurrentAlert();
    auto imports = lines("Import");
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0], "Import failed for bad.gpx: No GPS trackpoints found in the file.");
    EXPECT_EQ(imports[1], "Imported 2 activities");

    writeFile(path(QStringLiteral("empty.fit")), QByteArray());
    actions->importActivityFiles({path(QStringLiteral("bad.gpx")), path(QStringLiteral("empty.fit"))},
                                 QStringLiteral("Strava"));
    waitForRun(finished, 2);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(model->currentAlert(), AlertKind::importError);
    const QStringList told = model->alertMessage(AlertKind::importError).split(QLatin1Char('\n'));
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told[0], "bad.gpx: No GPS trackpoints found in the file.");
    EXPECT_TRUE(told[1].startsWith(QStringLiteral("empty.fit: "))) << told[1].toStdString();

    // A pipe picked by name is refused at once, not waited on; a gzip over the cap says what it is.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.gpx"))).constData(), 0600), 0);
    actions->importActivityFiles({path(QStringLiteral("fifo.gpx"))}, QStringLiteral("Strava"));
    waitForRun(finished, 3);
    EXPECT_EQ(model->alertMessage(AlertKind::importError), "fifo.gpx: Not a regular file");
    writeFile(path(QStringLiteral("big.gpx.gz")), testsupport::gzipMember(QByteArray(100'000'001, ' ')));
    actions->importActivityFiles({path(QStringLiteral("big.gpx.gz"))}, QStringLiteral("Strava"));
    waitForRun(finished, 4);
    EXPECT_EQ(model->alertMessage(AlertKind::importError),
              "big.gpx.gz: Failed to decompress file: larger than 100 MB when unpacked");
    EXPECT_EQ(storedCount(), 2);
}

TEST_F(ImportActionsTest, filesOfAnArchiveThatFailAreListedInImportComplete)
{
    const QString zip = zipOf(QStringLiteral("mixed.zip"), {{QStringLiteral("good.gpx"), gpxFile(day(3))},
                                                            {QStringLiteral("bad.gpx"), "<gpx><trk/></gpx>"}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    EXPECT_EQ(storedCount(), 1);
    EXPECT_EQ(model->currentAlert(), AlertKind::importComplete);
    EXPECT_EQ(model->alertMessage(AlertKind::importComplete),
              "Imported 1 activity. Skipped 0 duplicates.\n\nCould not import 1 file:\n"
              "bad.gpx: No GPS trackpoints found in the file.");
    const auto imports = lines("Import");
    EXPECT_NE(std::find(imports.begin(), imports.end(), "Import failed for bad.gpx: No GPS trackpoints found in the file."),
              imports.end());
    EXPECT_EQ(imports.back(), "ZIP Import import: 1 imported, 0 skipped, 1 errors");

    // Past ten failures only their number is told.
    QStringList many;
    for (int i = 0; i < 12; ++i) many << QStringLiteral("f%1.gpx: broken").arg(i);
    const QString text = MainWindowModel::failuresText(many);
    EXPECT_TRUE(text.startsWith(QStringLiteral("\n\nCould not import 12 files:\nf0.gpx: broken\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("f9.gpx: broken\n\u2026and 2 more (see the log).")));
}

// ---- Garmin ----

namespace {

QByteArray summaries(const std::vector<std::tuple<Date, const char*, double>>& items)
{
    QString json = QStringLiteral("[{\"summarizedActivitiesExport\":[");
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& [start, type, hr] = items[i];
        if (i) json += QLatin1Char(',');
        json += QStringLiteral("{\"beginTimestamp\":") + QString::number(qint64(start.timeIntervalSince1970() * 1000)) +
                QStringLiteral(",\"activityType\":\"") + QString::fromLatin1(type) + QStringLiteral("\",\"avgHr\":") +
                QString::number(hr) + QStringLiteral(",\"calories\":500}");
    }
    return (json + QStringLiteral("]}]")).toUtf8();
}

} // namespace

TEST_F(ImportActionsTest, garminChecksTheFolderAndAsksBeforeImporting)
{
    QDir().mkpath(path(QStringLiteral("g1/DI_CONNECT/DI-Connect-Fitness")));
    dialogs.folders.push_back(path(QStringLiteral("g1")));
    actions->importFromGarmin();
    ASSERT_EQ(dialogs.asked.back().kind, QStringLiteral("message"));
    EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("Garmin Data Not Found"));

    QDir().mkpath(path(QStringLiteral("g1/DI_CONNECT/DI-Connect-Uploaded-Files")));
    dialogs.folders.push_back(path(QStringLiteral("g1")));
    actions->importFromGarmin();
    EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("No Activity Files Found"));

    EXPECT_EQ(ImportActions::garminConfirmationText(1, 0), QStringLiteral("Found 1 ZIP file with activity data.\n\nImport now?"));
    EXPECT_EQ(ImportActions::garminConfirmationText(2, 3),
              QStringLiteral("Found 2 ZIP files with activity data. Also found 3 activity records for metadata "
                             "(activity type, HR, calories).\n\nImport now?"));

    // Cancelling the confirmation starts nothing.
    zipOf(QStringLiteral("g1/DI_CONNECT/DI-Connect-Uploaded-Files/a.zip"), {{QStringLiteral("x.fit"), fitFile(day(1))}});
    dialogs.folders.push_back(path(QStringLiteral("g1")));
    actions->importFromGarmin();
    // The activity records are read on a worker first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.asked.back().kind == QStringLiteral("confirm"); }));
    EXPECT_EQ(dialogs.asked.back().text,
              QStringLiteral("Found 1 ZIP file with activity data.\n\nImport now? [Replace existing activities]"));
    EXPECT_FALSE(model->importState().isImporting);
}

TEST_F(ImportActionsTest, garminSummariesFillWithinThreeHundredSecondsTheEarlierWins)
{
    const QString uploads = QStringLiteral("g/DI_CONNECT/DI-Connect-Uploaded-Files/");
    zipOf(uploads + QStringLiteral("a.zip"), {{QStringLiteral("near.fit"), fitFile(day(1))},
                                              {QStringLiteral("far.fit"), fitFile(day(2))}});
    writeFile(path(QStringLiteral("g/DI_CONNECT/DI-Connect-Fitness/u_summarizedActivities.json")),
              summaries({{day(1) + 120.0, "running", 150},
                         {day(1) - 10.0, "hiking", 99},
                         {day(2) + 300.0, "cycling", 140},
                         {day(2) - 300.0, "cycling", 140}}));
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    dialogs.folders.push_back(path(QStringLiteral("g")));
    dialogs.confirmations.push_back(false);
    actions->importFromGarmin();
    waitForRun(finished);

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

TEST_F(ImportActionsTest, garminReplaceExistingDecidesBetweenSkippingAndReplacing)
{
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        // A stored ride overlapping the file's activity, and one soft-deleted that overlaps as well.
        auto stored = addRide(day(1, 8) + 60.0, 5000);
        stored->setDuration(1800);
        auto deleted = addRide(day(1, 8) + 120.0, 5000, false);
        deleted->setDeletedAt(day(2));
        ASSERT_TRUE(store.context().save());
        const QString folder = QStringLiteral("g") + QString::number(replace);
        zipOf(folder + QStringLiteral("/DI_CONNECT/DI-Connect-Uploaded-Files/a.zip"),
              {{QStringLiteral("x.fit"), fitFile(day(1, 8))}, {QStringLiteral("y.fit"), fitFile(day(1, 8))}});
        QSignalSpy finished(actions.get(), &ImportActions::runFinished);
        dialogs.folders.push_back(path(folder));
        dialogs.confirmations.push_back(replace);
        actions->importFromGarmin();
        waitForRun(finished);

        const auto rides = store.context().fetch<PersistedRide>().value();
        if (!replace) {
            EXPECT_EQ(model->importState().importSkipped, 2);
            EXPECT_EQ(model->importState().importCount, 0);
            EXPECT_EQ(rides.size(), 2u);
        } else {
            EXPECT_EQ(model->importState().importSkipped, 0);
            EXPECT_EQ(model->importState().importCount, 2);
            ASSERT_EQ(rides.size(), 2u); // both stored rides gone for good, both files in
            for (const auto& r : rides) EXPECT_EQ(r->importSource(), "Garmin (FIT)");
        }
        for (const auto& r : rides) store.context().deleteModel(*r);
        ASSERT_TRUE(store.context().save());
    }
}

// ---- archives ----

namespace {

std::string archiveOf(const std::vector<std::shared_ptr<PersistedRide>>& rides)
{
    return RideArchiveExporter::encode(RideArchiveExporter::makeArchive(rides));
}

} // namespace

// A store that takes nothing stops a run of archives at its first one, and "Import Complete" says why.
TEST_F(ImportActionsTest, anArchiveRunStopsWhereTheStoreTakesNothingMore)
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < 10; ++i) {
        auto r = std::make_shared<PersistedRide>();
        r->setDate(day(1) + i * 3600.0);
        r->setDuration(600);
        rides.push_back(r);
    }
    writeFile(path(QStringLiteral("one.json")), QByteArray::fromStdString(archiveOf({rides.begin(), rides.begin() + 5})));
    writeFile(path(QStringLiteral("two.json")), QByteArray::fromStdString(archiveOf({rides.begin() + 5, rides.end()})));
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1"));
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->handleArchivePick({path(QStringLiteral("one.json")), path(QStringLiteral("two.json"))});
    waitForRun(finished);
    EXPECT_EQ(model->importState().importTotal, 5); // the second archive is not read
    EXPECT_EQ(model->queuedAlertMessages(),
              QStringList{QStringLiteral("Imported 0 activities. Skipped 0 duplicates.\n\nThe import stopped there: no "
                                         "more activities could be saved. The activity store cannot be written.")});
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 0"));
    EXPECT_EQ(storedCount(), 0);
}

TEST_F(ImportActionsTest, archivesImportNewRidesSkipStoredOnesAndReportBadFiles)
{
    std::vector<std::shared_ptr<PersistedRide>> first, second;
    for (int i = 0; i < 10; ++i) {
        auto a = std::make_shared<PersistedRide>();
        a->setDate(day(1) + i * 3600.0);
        a->setDuration(600);
        first.push_back(a);
        auto b = std::make_shared<PersistedRide>();
        b->setDate(day(2) + i * 3600.0);
        b->setDuration(600);
        second.push_back(b);
    }
    writeFile(path(QStringLiteral("one.json")), QByteArray::fromStdString(archiveOf(first)));
    writeFile(path(QStringLiteral("two.json")), QByteArray::fromStdString(archiveOf(second)));
    writeFile(path(QStringLiteral("bad.json")), "{\"not\":\"an archive\"}");
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.context().insert(first[size_t(i)]));
    ASSERT_TRUE(store.context().save());

    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    dialogs.files.push_back({path(QStringLiteral("one.json")), path(QStringLiteral("bad.json")), path(QStringLiteral("two.json"))});
    actions->chooseArchivesToImport();
    waitForRun(finished);

    std::vector<int> currents;
    for (const auto& [current, total] : progress)
        if (current > 0 && (currents.empty() || currents.back() != current)) currents.push_back(current);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[size_t(i)] = i + 1;
    EXPECT_EQ(currents, expected);
    EXPECT_EQ(model->importState().importTotal, 20);
    EXPECT_EQ(model->importState().importCount, 16);
    EXPECT_EQ(model->importState().importSkipped, 4);
    EXPECT_EQ(model->currentAlert(), AlertKind::importError);
    EXPECT_TRUE(model->alertMessage(AlertKind::importError).startsWith(QStringLiteral("bad.json: ")));
    EXPECT_TRUE(model->isPresented(AlertKind::importComplete));
    const auto imports = lines("Import");
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0].rfind("Archive import failed for bad.json: ", 0), 0u);
    EXPECT_EQ(imports[1], "Archive import: 16 imported, 4 skipped");
    EXPECT_EQ(storedCount(), 20);
}

// ---- archives built to cost far more than their size ----

// An archive is read on a worker and inserted in slices, so "Cancel" lands inside one archive: the rides
// before it stay, saved, and the next archive is not started.
TEST_F(ImportActionsTest, cancellingAnArchiveImportKeepsAndSavesTheRidesBeforeIt)
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < 120; ++i) {
        auto r = std::make_shared<PersistedRide>();
        r->setDate(day(1) + i * 3600.0);
        r->setDuration(600);
        rides.push_back(r);
    }
    writeFile(path(QStringLiteral("year.json")), QByteArray::fromStdString(archiveOf(rides)));
    writeFile(path(QStringLiteral("next.json")), QByteArray::fromStdString(archiveOf({rides.begin(), rides.begin() + 3})));
    bool cancelShown = false;
    QObject::connect(model.get(), &MainWindowModel::importChanged, [&] {
        if (model->importState().importCurrent != 60 || cancelShown) return;
        for (const CardState& c : model->visibleCards())
            if (c.card == ProgressCard::importCard) cancelShown = c.hasCancel;
        model->cancelCard(ProgressCard::importCard);
    });
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->handleArchivePick({path(QStringLiteral("year.json")), path(QStringLiteral("next.json"))});
    waitForRun(finished);
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(model->importState().importCount, 60);
    EXPECT_EQ(model->importState().importTotal, 120);
    EXPECT_TRUE(model->alertMessage(AlertKind::importComplete).startsWith(QStringLiteral("Cancelled. Imported 60 activities.")));
    EXPECT_FALSE(store.context().hasChanges());
    auto other = data::ModelContainer::make(storeSchema(), data::ModelConfiguration::onDisk(store.path()));
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)->mainContext().fetchCount(data::FetchDescriptor<PersistedRide>()).value(), 60);
}

TEST_F(ImportActionsTest, anEntryLargerThanAnActivityFileIsNeitherUnpackedNorReadAndWildcardNamesAreLiteral)
{
    const QByteArray huge(qsizetype(RideImportService::maxActivityFileSize) + 1, ' ');
    const QString zip = zipOf(QStringLiteral("bomb.zip"), {{QStringLiteral("huge.gpx"), huge},
                                                           {QStringLiteral("x?.gpx"), gpxFile(day(1))},
                                                           {QStringLiteral("[y]*\\.GPX"), gpxFile(day(2))},
                                                           {QStringLiteral("photo.jpg"), huge}});
    ASSERT_LT(QFileInfo(zip).size(), 2'000'000);
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    waitForRun(finished);

    EXPECT_EQ(storedCount(), 2);
    const auto imports = lines("Import");
    ASSERT_GE(imports.size(), 2u);
    EXPECT_EQ(imports.front(), "Import failed for huge.gpx: larger than 100 MB when unpacked");
    EXPECT_EQ(imports.back(), "ZIP Import import: 2 imported, 0 skipped, 1 errors");
    // Listed with the run's other failures in its summary.
    EXPECT_FALSE(model->isPresented(AlertKind::importError));
    EXPECT_EQ(model->importState().importFailures, QStringList{QStringLiteral("huge.gpx: larger than 100 MB when unpacked")});
    EXPECT_TRUE(tempRootIsEmpty());
}

namespace {

// An entry that declares `size` bytes but holds one byte: read, it would fail as a liar.
testsupport::ZipWriter::Entry declaring(uint32_t size)
{
    testsupport::ZipWriter::Entry entry;
    entry.data = testsupport::rawDeflate("x");
    entry.size = size;
    return entry;
}

} // namespace

// The caps are the run's parameters: one entry over the entry cap is left out and told; an archive whose
// activity files declare more than the archive cap is refused before any entry is read.
TEST_F(ImportActionsTest, anArchiveOverTheUnpackedLimitIsRefusedBeforeAnythingIsUnpacked)
{
    ImportActions::Options o;
    o.temporaryRoot = tempRoot();
    o.zip = {1'000'000, 20'000'000};
    testsupport::ZipWriter one;
    one.addFile("a.gpx", gpxFile(day(1)));
    one.addEntry("b.fit", declaring(1'000'001));
    writeFile(path(QStringLiteral("a.zip")), one.finish());
    ImportActions limited(*model, dialogs, o);
    QSignalSpy finished(&limited, &ImportActions::runFinished);
    limited.startBulkImport({path(QStringLiteral("a.zip"))}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    // b.fit alone is over the file limit and left out; a.gpx fits, so nothing is refused as a whole.
    EXPECT_EQ(lines("Import").front(), "Import failed for b.fit: larger than 1 MB when unpacked");
    EXPECT_EQ(model->importState().importCount, 1);

    testsupport::ZipWriter many;
    for (int i = 0; i < 30; ++i) many.addEntry("r" + QByteArray::number(i) + ".gpx", declaring(990'000));
    writeFile(path(QStringLiteral("b.zip")), many.finish());
    ImportActions refusing(*model, dialogs, o);
    QSignalSpy refused(&refusing, &ImportActions::runFinished);
    refusing.startBulkImport({path(QStringLiteral("b.zip"))}, QStringLiteral("ZIP Import"));
    waitForRun(refused);
    EXPECT_EQ(model->alertMessage(AlertKind::importError),
              QStringLiteral("b.zip: its activity files would take 30 MB unpacked, more than the limit of 20 MB"));
    // Never read: a read entry would have failed as larger than it declares.
    EXPECT_TRUE(model->importState().importFailures.isEmpty());
    EXPECT_EQ(model->importState().importCount, 0);
    EXPECT_TRUE(tempRootIsEmpty());
}
