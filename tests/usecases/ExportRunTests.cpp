#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "diagnostics/PersistentLogger.h"
#include "interchange/GPXParser.h"
#include "interchange/RideArchiveImporter.h"
#include "store/StoreTestSupport.h"
#include "support/HeldWorker.h"
#include "support/LoggedLines.h"
#include "usecases/ExportRun.h"

namespace ridgeloom::test {
namespace {

// The Export menu's runs with a store, a logger and a state of their own: no window, no dialogs.
class ExportRunTest : public ::testing::Test {
protected:
    ExportRunTest()
        : logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}),
          run(store.context(), logger, state, utc())
    {
        QObject::connect(&state, &ExportState::changed, [this] { shown.push_back(state.fields()); });
    }

    static RideHistoryQuery::Calendar utc()
    {
        RideHistoryQuery::Calendar c;
        c.timeZone = QTimeZone::utc();
        return c;
    }

    std::shared_ptr<PersistedRide> addRide(double secondsSince1970, int points)
    {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date::fromTimeIntervalSince1970(secondsSince1970));
        ride->setDuration(points);
        std::vector<RoutePoint> route;
        for (int i = 0; i < points; ++i)
            route.push_back({Uuid::random(), {47.0 + i * 1e-4, 8.0}, 400.0, Date::fromTimeIntervalSince1970(secondsSince1970 + i)});
        ride->setRoutePoints(route);
        EXPECT_TRUE(store.context().insert(ride));
        EXPECT_TRUE(store.context().save());
        return ride;
    }

    void waitForTheEnd()
    {
        QSignalSpy finished(&run, &ExportRun::finished);
        ASSERT_TRUE(finished.wait(30000) || finished.count() == 1);
    }

    QTemporaryDir dir;
    StoreFile store;
    PersistentLogger logger;
    ExportState state;
    ExportRun run;
    std::vector<ExportFields> shown; // the state at each `changed`
};

} // namespace

TEST_F(ExportRunTest, GPXFilesAreWrittenWithTheirProgressToldToTheStatesObservers)
{
    const auto a = addRide(1717228800, 30); // 1 June 2024 08:00 UTC
    const auto b = addRide(1717315200, 40);
    QSignalSpy completed(&run, &ExportRun::completed);
    run.exportGPX({a, b}, dir.path());
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.front().isExporting);
    EXPECT_EQ(shown.front().exportTotal, 2);
    EXPECT_TRUE(shown.front().exportTask.has_value());
    waitForTheEnd();

    EXPECT_EQ(completed.count(), 1);
    EXPECT_FALSE(state.fields().isExporting);
    EXPECT_EQ(state.fields().exportCount, 2);
    EXPECT_FALSE(state.fields().exportError);
    std::vector<int> steps;
    for (const ExportFields& f : shown) steps.push_back(f.exportCurrent);
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 2}));
    const QString folder = dir.filePath(QStringLiteral("RidgeloomExport/activities"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{"202406010800.gpx", "202406020800.gpx"}));
    QFile gpx(folder + QStringLiteral("/202406020800.gpx"));
    ASSERT_TRUE(gpx.open(QIODevice::ReadOnly));
    EXPECT_EQ(GPXParser::parse(gpx.readAll()).trackpoints.size(), 40u);
}

TEST_F(ExportRunTest, AnArchiveThatCannotBeWrittenIsReportedOnceAndEndsTheRun)
{
    const auto a = addRide(1717228800, 10);
    QSignalSpy failed(&run, &ExportRun::failed);
    QSignalSpy completed(&run, &ExportRun::completed);
    run.exportArchive({a}, dir.filePath(QStringLiteral("missing/folder/a.json")));
    waitForTheEnd();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(QStringLiteral("Ridgeloom Format export failed: ")));
    EXPECT_EQ(completed.count(), 0);
    EXPECT_FALSE(state.fields().isExporting);
    EXPECT_FALSE(state.fields().exportTask);

    run.exportArchive({a}, dir.filePath(QStringLiteral("a.json")));
    waitForTheEnd();
    QFile json(dir.filePath(QStringLiteral("a.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    EXPECT_EQ(RideArchiveImporter::decode(json.readAll().toStdString()).rides.size(), 1u);
    EXPECT_EQ(state.fields().exportCount, 1);
}

// A write that meets a full disk ends the run there: the files after it are not tried, and the failure says the
// disk is full, how much was written before, and what else went wrong. A file that failed for another reason is
// counted apart from those written, and the run goes on past it.
TEST_F(ExportRunTest, AFullDiskEndsTheRunAndTheFilesAfterItAreNotTried)
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (double at : {1717228800.0, 1685606400.0, 1654070400.0, 1622534400.0}) // 1 June 2024 … 2021, 08:00 UTC
        rides.push_back(addRide(at, 20));
    const struct {
        const char* name;
        std::function<bool()> start;
        QString folder;
        QString failed;    // the run's failure, as told
        int failedFiles;   // those that failed before the disk was full
    } cases[] = {
        {"GPX", [&] { return run.exportGPX(rides, dir.filePath(QStringLiteral("gpx"))); },
         dir.filePath(QStringLiteral("gpx/RidgeloomExport/activities")),
         QStringLiteral("GPX export failed: 202206010800.gpx: The disk is full. It wrote 1 of 4 activities before it "
                        "stopped; the others were not written. 1 could not be written (202306010800.gpx: Permission "
                        "denied.)."),
         1},
        {"years", [&] { return run.exportArchivesByYear(dir.filePath(QStringLiteral("years")), {{2024, 1}, {2023, 1}, {2022, 1}, {2021, 1}}); },
         dir.filePath(QStringLiteral("years")),
         QStringLiteral("Ridgeloom Format export failed: Ridgeloom_2023.json: The disk is full. It wrote 1 of 4 "
                        "activities before it stopped; the others were not written."),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.folder));
        // The second write of the GPX run fails for another reason; then the disk is full.
        std::atomic<int> tries = 0;
        const int fullFrom = c.failedFiles + 2;
        run.setWriter([&](const QString& path, const QByteArray& bytes, const Stop& stop) -> Expected<void, QString> {
            const int at = ++tries;
            if (at >= fullFrom) return RideExport::diskFullText();
            if (at == 2) return QStringLiteral("Permission denied.");
            return RideExport::writeFile(path, bytes, stop);
        });
        QSignalSpy failed(&run, &ExportRun::failed);
        QSignalSpy completed(&run, &ExportRun::completed);
        shown.clear();
        ASSERT_TRUE(c.start());
        waitForTheEnd();

        EXPECT_EQ(tries, fullFrom);
        EXPECT_EQ(completed.count(), 0);
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), c.failed);
        const ExportFields& ended = state.fields();
        EXPECT_FALSE(ended.isExporting);
        EXPECT_EQ(ended.exportCount, 1);
        EXPECT_EQ(ended.exportFailedCount, c.failedFiles);
        ASSERT_TRUE(ended.exportFailure);
        EXPECT_TRUE(ended.exportFailure->endsWith(QStringLiteral(": The disk is full."))) << ended.exportFailure->toStdString();
        EXPECT_EQ(QDir(c.folder).entryList(QDir::Files), ended.exportFiles);
        EXPECT_EQ(ended.exportFiles.size(), 1);
        // While it ran, the files that failed were counted apart from those written.
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const ExportFields& f) {
            return f.isExporting && f.exportCount == 1 && f.exportFailedCount == c.failedFiles;
        }));
    }
}

// One page of an activity's route damaged on disk: every export that meets it names it, leaves it out, keeps the
// rest and ends; none hangs at its progress.
TEST_F(ExportRunTest, AnActivityWhoseDataCannotBeReadIsLeftOutNamedAndTheRunEnds)
{
    const std::vector<data::PersistentIdentifier> ids = {addRide(1717228800, 30)->persistentModelID(), // 1 June 2024
                                                         addRide(1717315200, 3000)->persistentModelID(),
                                                         addRide(1717401600, 30)->persistentModelID()};
    store.close();
    damagePage(store.path(), "PersistedRide_blobs", "overflow"); // only the long route has overflow pages
    store.open();
    ExportRun reopened(store.context(), logger, state, utc());
    auto rides = [&](std::vector<size_t> at) {
        std::vector<std::shared_ptr<PersistedRide>> out;
        for (size_t i : at) out.push_back(store.context().model<PersistedRide>(ids[i]));
        return out;
    };
    auto end = [&] {
        QSignalSpy finished(&reopened, &ExportRun::finished);
        ASSERT_TRUE(finished.wait(30000) || finished.count() == 1);
        EXPECT_FALSE(state.fields().isExporting);
        EXPECT_FALSE(state.fields().exportTask);
    };
    auto archivedRides = [](const QString& path) {
        QFile json(path);
        return json.open(QIODevice::ReadOnly) ? RideArchiveImporter::decode(json.readAll().toStdString()).rides.size() : 0;
    };
    const QString named = QStringLiteral("Left out 1 activity: The activity of 2024-06-02T08:00:00Z (rideID ");
    const QString why = QStringLiteral(") cannot be archived: its recorded data could not be read.");

    reopened.exportArchive(rides({0, 1, 2}), dir.filePath(QStringLiteral("three.json")));
    end();
    EXPECT_EQ(state.fields().exportCount, 2);
    ASSERT_TRUE(state.fields().exportError);
    EXPECT_TRUE(state.fields().exportError->startsWith(named)) << state.fields().exportError->toStdString();
    EXPECT_TRUE(state.fields().exportError->endsWith(why)) << state.fields().exportError->toStdString();
    EXPECT_EQ(archivedRides(dir.filePath(QStringLiteral("three.json"))), 2u);

    // Nothing of it can be read: no file that holds none of it.
    reopened.exportArchive(rides({1}), dir.filePath(QStringLiteral("one.json")));
    end();
    EXPECT_EQ(state.fields().exportCount, 0);
    ASSERT_TRUE(state.fields().exportError);
    EXPECT_TRUE(state.fields().exportError->startsWith(named));
    EXPECT_TRUE(state.fields().exportError->endsWith(why + QStringLiteral(" Nothing was written.")));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("one.json"))));

    QDir().mkpath(dir.filePath(QStringLiteral("years")));
    reopened.exportArchivesByYear(dir.filePath(QStringLiteral("years")), {{2024, 3}});
    end();
    EXPECT_EQ(state.fields().exportCount, 2);
    ASSERT_TRUE(state.fields().exportError);
    EXPECT_TRUE(state.fields().exportError->startsWith(named));
    EXPECT_EQ(archivedRides(dir.filePath(QStringLiteral("years/Ridgeloom_2024.json"))), 2u);

    // A GPX file without the route would pass for the whole activity: it is not written, and said.
    reopened.exportGPX(rides({0, 1, 2}), dir.filePath(QStringLiteral("gpx")));
    end();
    EXPECT_EQ(state.fields().exportCount, 2);
    ASSERT_TRUE(state.fields().exportError);
    EXPECT_EQ(*state.fields().exportError,
              QStringLiteral("1 could not be written (202406020800.gpx: The activity's recorded data could not be read.)."));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("gpx/RidgeloomExport/activities"))).entryList(QDir::Files).size(), 2);
}

// Cancelled while a year's file is being written, the year export stops that write: the years before stay written,
// that year's file from an earlier export stays as it was, the years after it are not written, and the log says
// where it stopped. The run's one worker is held so that the Cancel comes once the write is queued, before it
// begins: the run's own checks between years do not see it, only the write's.
TEST_F(ExportRunTest, ACancelWhileAYearIsWrittenStopsThatWriteAndTheYearsAfter)
{
    for (double at : {1717228800.0, 1685606400.0, 1654070400.0}) addRide(at, 20); // June 2024, 2023, 2022 (UTC)
    const QString folder = dir.filePath(QStringLiteral("years"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString earlier = folder + QStringLiteral("/Ridgeloom_2023.json");
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write("from an earlier export"), 22);
    }
    test::HeldWorker worker;
    // 2024 written: the worker is held before 2023 is encoded. 2023 gathered (its encoding is queued on this
    // turn): a second hold queued behind the encoding, and the first let go, so that the worker stops again
    // between the encoding and the write.
    enum class Step { writing2024, gathering2023, encoding2023 } step = Step::writing2024;
    QObject::connect(&state, &ExportState::changed, [&] {
        const int current = state.fields().exportCurrent;
        if (step == Step::writing2024 && current == 1 && QFile::exists(folder + QStringLiteral("/Ridgeloom_2024.json"))) {
            step = Step::gathering2023;
            worker.hold();
        } else if (step == Step::gathering2023 && current == 2) {
            step = Step::encoding2023;
            QTimer::singleShot(0, [&worker] {
                worker.hold();
                worker.release();
            });
        }
    });
    QSignalSpy finished(&run, &ExportRun::finished);
    ASSERT_TRUE(run.exportArchivesByYear(folder, {{2024, 1}, {2023, 1}, {2022, 1}}));
    // The second hold has the worker: the encoding of 2023 is done, and its end, already posted, queues the write.
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.started() == 2; }, 30000));
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(state.fields().exportTask);
    state.fields().exportTask->cancel();
    worker.release();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(30000));

    EXPECT_TRUE(state.fields().exportCancelled);
    EXPECT_EQ(state.fields().exportCount, 1);
    EXPECT_EQ(state.fields().exportFiles, QStringList{QStringLiteral("Ridgeloom_2024.json")});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{"Ridgeloom_2023.json", "Ridgeloom_2024.json"}));
    QFile before(earlier);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    EXPECT_EQ(before.readAll(), "from an earlier export");
    QFile written(folder + QStringLiteral("/Ridgeloom_2024.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(RideArchiveImporter::decode(written.readAll().toStdString()).rides.size(), 1u);
    const std::vector<std::string> lines = loggedLines(logger, "Export");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Ridgeloom Format export cancelled: 1 of 3 files written; stopped at 2023, not written"),
              lines.end())
        << ::testing::PrintToString(lines);
}

} // namespace ridgeloom::test
