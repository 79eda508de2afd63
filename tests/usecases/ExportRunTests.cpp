#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "diagnostics/PersistentLogger.h"
#include "interchange/GPXParser.h"
#include "interchange/RideArchiveImporter.h"
#include "store/StoreTestSupport.h"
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

} // namespace ridgeloom::test
