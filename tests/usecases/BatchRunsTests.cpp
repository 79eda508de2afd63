#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_set>

#include "diagnostics/PersistentLogger.h"
#include "platform/EventLoopTurn.h"
#include "platform/diagnostics/DetachedTask.h"
#include "store/StoreTestSupport.h"
#include "usecases/DetectionRun.h"
#include "usecases/GeocodingRun.h"

namespace ridgeloom::test {
namespace {

using Outcome = StreetTrailDetector::Outcome;
using std::chrono::milliseconds;

// Pauses that take no time.
[[nodiscard]] QCoro::Task<void> noPause(milliseconds, std::optional<TaskHandle>) { co_await nextEventLoopTurn(); }

// Answers each detection with "detected", recording the order.
class CountingDetector final : public DetectionRun::Detector {
public:
    std::vector<Date> dates;

private:
    [[nodiscard]] QCoro::Task<std::optional<Outcome>> doDetect(std::shared_ptr<PersistedRide> ride, data::ModelContext&,
                                                               CancellationToken) override
    {
        dates.push_back(ride->date());
        co_await nextEventLoopTurn();
        co_return Outcome::detected(2);
    }
};

// Names every route "Lakeside" as a city, no park.
class LakesideNaming final : public GeocodingRun::PlaceNaming {
    [[nodiscard]] QCoro::Task<std::optional<std::string>> doDetectPark(std::vector<RoutePoint>) override
    {
        co_return std::nullopt;
    }
    [[nodiscard]] QCoro::Task<std::optional<std::string>> doCityName(std::vector<RoutePoint>) override
    {
        co_return std::string("Lakeside");
    }
    [[nodiscard]] QCoro::Task<std::optional<std::string>> doBestLocationName(std::vector<RoutePoint>) override
    {
        co_return std::string("Lakeside");
    }
};

// A detector and a place naming that throw after their first wait, as code meeting data it cannot handle would.
class ThrowingDetector final : public DetectionRun::Detector {
    [[nodiscard]] QCoro::Task<std::optional<Outcome>> doDetect(std::shared_ptr<PersistedRide>, data::ModelContext&,
                                                               CancellationToken) override
    {
        co_await nextEventLoopTurn();
        throw std::runtime_error("the route could not be read");
    }
};

class ThrowingNaming final : public GeocodingRun::PlaceNaming {
    [[nodiscard]] QCoro::Task<std::optional<std::string>> doDetectPark(std::vector<RoutePoint>) override
    {
        co_await nextEventLoopTurn();
        throw std::runtime_error("the route could not be read");
    }
    [[nodiscard]] QCoro::Task<std::optional<std::string>> doCityName(std::vector<RoutePoint>) override
    {
        co_return std::nullopt;
    }
    [[nodiscard]] QCoro::Task<std::optional<std::string>> doBestLocationName(std::vector<RoutePoint>) override
    {
        co_await nextEventLoopTurn();
        throw std::runtime_error("the route could not be read");
    }
};

std::shared_ptr<PersistedRide> addRide(data::ModelContext& context, double secondsSince1970)
{
    auto ride = std::make_shared<PersistedRide>();
    ride->setDate(Date::fromTimeIntervalSince1970(secondsSince1970));
    ride->setRoutePoints({{Uuid::random(), {47.0, 8.0}, 400.0, ride->date()}});
    EXPECT_TRUE(context.insert(ride));
    EXPECT_TRUE(context.save());
    return ride;
}

// A geocoding run over two stored rides, every lookup answered "Lakeside".
class TwoRidesToName : public ::testing::Test {
protected:
    TwoRidesToName()
    {
        addRide(store.context(), 1717228800);
        addRide(store.context(), 1717315200);
    }

    QTemporaryDir dir;
    StoreFile store;
    PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}};
    GeocodingState state;
    LakesideNaming naming;
    GeocodingRun run{store.context(), logger, state, GeocodingRun::Options{&naming, noPause}};
};

// One stored ride, and the logger of the runs over it.
class OneStoredRide : public ::testing::Test {
protected:
    QTemporaryDir dir;
    StoreFile store;
    PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}};
    const std::shared_ptr<PersistedRide> ride = addRide(store.context(), 1717228800);
};

} // namespace

TEST(BatchDetectTexts, CountsAndSummary)
{
    DetectionRun::Counts c;
    for (const Outcome& o : {Outcome::detected(4), Outcome::offline(1, 66), Outcome::offline(2, 10),
                             Outcome::failed("Overpass unreachable: Connection refused"), Outcome::nothingMatched(),
                             Outcome::failed("Overpass HTTP 504"), Outcome::notEnoughGPS(), Outcome::notEnoughGPS()})
        DetectionRun::count(o, c);
    // The end names the first failure's reason.
    EXPECT_EQ(DetectionRun::summary(c, false),
              QStringLiteral("1 detected \u00B7 2 from cache \u00B7 3 skipped \u00B7 2 failed. First failure: Overpass "
                             "unreachable: Connection refused"));
    EXPECT_EQ(DetectionRun::summary({}, true),
              QStringLiteral("Cancelled. 0 detected \u00B7 0 from cache \u00B7 0 skipped \u00B7 0 failed."));
    // The activities deleted before their turn are counted after the failures.
    c.deletedMeanwhile = 1493;
    EXPECT_EQ(DetectionRun::summary(c, false),
              QStringLiteral("1 detected \u00B7 2 from cache \u00B7 3 skipped \u00B7 2 failed \u00B7 1493 deleted meanwhile. "
                             "First failure: Overpass unreachable: Connection refused"));
    EXPECT_EQ(DetectionRun::progressText(12, 1500), QStringLiteral("Detecting 12 of 1500\u2026"));
}

// A batch detection over a store file, with a detector that counts what it is given and no pauses.
struct DetectionOnAStore : ::testing::Test {
    QTemporaryDir dir;
    StoreFile store;
    PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}};
    DetectionState state;
    CountingDetector detector;
    DetectionRun run{store.context(), logger, state, DetectionRun::Options{&detector, noPause}};
};

TEST_F(DetectionOnAStore, DetectionRunsWithoutAWindowAndTellsItsState)
{
    const auto older = addRide(store.context(), 1717228800);
    const auto newer = addRide(store.context(), 1717315200);
    std::vector<QString> progress;
    QObject::connect(&state, &DetectionState::changed, [&] { progress.push_back(state.fields().batchProgress); });
    QSignalSpy finished(&run, &DetectionRun::finished);
    run.start({older->persistentModelID(), newer->persistentModelID()});
    ASSERT_TRUE(finished.wait(5000) || finished.count() == 1);

    EXPECT_EQ(detector.dates, (std::vector<Date>{newer->date(), older->date()}));
    EXPECT_EQ(progress, (std::vector<QString>{QStringLiteral("Starting\u2026"), QStringLiteral("Detecting 1 of 2\u2026"),
                                              QStringLiteral("Detecting 2 of 2\u2026"),
                                              QStringLiteral("Detecting 2 of 2\u2026")}));
    EXPECT_FALSE(state.fields().isBatchDetecting);
    EXPECT_FALSE(state.fields().batchTask);
    EXPECT_EQ(state.fields().batchSummary,
              QStringLiteral("2 detected \u00B7 0 from cache \u00B7 0 skipped \u00B7 0 failed."));
}

// Activities deleted from their row are not detected: one deleted before the batch is not counted in it, one deleted
// while the batch runs is passed over at its turn.
TEST_F(DetectionOnAStore, DetectionLeavesOutActivitiesDeletedBeforeAndWhileItRuns)
{
    const auto before = addRide(store.context(), 1717142400);
    const auto during = addRide(store.context(), 1717228800);
    const auto kept = addRide(store.context(), 1717315200);
    before->setDeletedAt(Date::fromTimeIntervalSince1970(1718000000));
    ASSERT_TRUE(store.context().save());
    QObject::connect(&state, &DetectionState::changed, [&] {
        if (state.fields().batchCurrent != 1 || during->deletedAt()) return;
        during->setDeletedAt(Date::fromTimeIntervalSince1970(1718000000));
        EXPECT_TRUE(store.context().save());
    });
    QSignalSpy finished(&run, &DetectionRun::finished);
    run.start({before->persistentModelID(), during->persistentModelID(), kept->persistentModelID()});
    ASSERT_TRUE(finished.count() == 1 || finished.wait(60000));
    EXPECT_EQ(detector.dates, (std::vector<Date>{kept->date()}));
    EXPECT_EQ(state.fields().batchTotal, 2);
    // The one deleted at its turn is accounted for in the summary; the one deleted before was never given.
    EXPECT_EQ(state.fields().batchSummary,
              QStringLiteral("1 detected \u00B7 0 from cache \u00B7 0 skipped \u00B7 0 failed \u00B7 1 deleted meanwhile."));
}

TEST_F(TwoRidesToName, GeocodingRunsWithoutAWindowAndTellsItsState)
{
    std::vector<QString> texts;
    QObject::connect(&state, &GeocodingState::changed, [&] {
        if (texts.empty() || texts.back() != state.fields().geocodeProgress) texts.push_back(state.fields().geocodeProgress);
    });
    QSignalSpy namesChanged(&run, &GeocodingRun::namesChanged);
    QSignalSpy finished(&run, &GeocodingRun::batchFinished);
    run.startBatchGeocode(false);
    ASSERT_TRUE(finished.wait(5000) || finished.count() == 1);

    EXPECT_EQ(namesChanged.count(), 1);
    EXPECT_EQ(texts, (std::vector<QString>{GeocodingRun::startText(false), GeocodingRun::progressText(1, 2),
                                           GeocodingRun::progressText(2, 2), GeocodingRun::doneText(2)}));
    EXPECT_FALSE(state.fields().isGeocoding);
    const auto rides = store.context().fetch<PersistedRide>();
    ASSERT_TRUE(rides);
    ASSERT_EQ(rides->size(), 2u);
    for (const auto& ride : *rides) EXPECT_EQ(ride->city(), std::optional<std::string>("Lakeside"));
}

// "Abort" cancels the run's task and empties the row at once; the aborted run, ending later, writes it no more.
TEST_F(TwoRidesToName, AbortedGeocodingEmptiesItsStateAtOnce)
{
    const auto empty = [&] {
        const GeocodingFields& a = state.fields();
        return !a.isGeocoding && a.geocodeProgress.isEmpty() && a.geocodeCurrent == 0 && a.geocodeTotal == 0 &&
               !a.geocodeTask;
    };
    run.abort(); // nothing runs: harmless
    EXPECT_TRUE(empty());

    QSignalSpy finished(&run, &GeocodingRun::batchFinished);
    run.startBatchGeocode(false);
    ASSERT_TRUE(state.fields().isGeocoding);
    ASSERT_TRUE(state.fields().geocodeTask);
    const TaskHandle task = *state.fields().geocodeTask;
    QSignalSpy changed(&state, &GeocodingState::changed);
    run.abort();
    EXPECT_TRUE(task.isCancelled());
    EXPECT_TRUE(empty());
    ASSERT_TRUE(finished.wait(5000) || finished.count() == 1);
    EXPECT_EQ(changed.count(), 1); // the abort's own
    EXPECT_TRUE(empty());
}

// The rule at every run's boundary: a run that throws ends, with its alert's text and a log line, its state
// reset and its Cancel gone, instead of hanging at its progress.
TEST_F(OneStoredRide, ARunThatThrowsEndsWithItsAlertAndItsStateReset)
{
    {
        DetectionState state;
        ThrowingDetector detector;
        DetectionRun run(store.context(), logger, state, DetectionRun::Options{&detector, noPause});
        QSignalSpy finished(&run, &DetectionRun::finished);
        run.start({ride->persistentModelID()});
        ASSERT_TRUE(finished.wait(5000) || finished.count() == 1);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(state.fields().isBatchDetecting);
        EXPECT_FALSE(state.fields().batchTask);
        EXPECT_EQ(state.fields().batchSummary, QStringLiteral("Detection stopped: the route could not be read"));
        logger.waitUntilIdle();
        QFile log(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains("[Detection] Detection stopped: the route could not be read"));
    }
    {
        GeocodingState state;
        ThrowingNaming naming;
        GeocodingRun run(store.context(), logger, state, GeocodingRun::Options{&naming, noPause});
        QSignalSpy stopped(&run, &GeocodingRun::stopped);
        QSignalSpy finished(&run, &GeocodingRun::batchFinished);
        run.startBatchGeocode(true);
        ASSERT_TRUE(finished.wait(5000) || finished.count() == 1);
        EXPECT_FALSE(state.fields().isGeocoding);
        EXPECT_TRUE(state.fields().geocodeProgress.isEmpty());
        ASSERT_EQ(stopped.count(), 1);
        EXPECT_EQ(stopped.at(0).at(0).toString(), QStringLiteral("Geocoding stopped: the route could not be read"));
        logger.waitUntilIdle();
        QFile log(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains("[Geocode] Geocoding stopped: the route could not be read"));
    }
}

// The lookup for the selected activity runs by itself: an exception that stops it is logged, with what it was.
TEST_F(OneStoredRide, ASelectedActivityLookupThatThrowsIsLogged)
{
    GeocodingState state;
    ThrowingNaming naming;
    GeocodingRun run(store.context(), logger, state, GeocodingRun::Options{&naming, noPause});

    QEventLoop logged;
    std::vector<std::string> lines;
    DetachedFailureLog before = setDetachedFailureLog([&](std::string_view what, std::string_view reason) {
        lines.push_back(std::string(what) + ": " + std::string(reason));
        logged.quit();
    });
    run.regeocode(*ride);
    QTimer::singleShot(5000, &logged, &QEventLoop::quit); // only when the line never comes
    if (lines.empty()) logged.exec();
    setDetachedFailureLog(std::move(before));
    EXPECT_EQ(lines, std::vector<std::string>{"Geocoding of the selected activity: the route could not be read"});
}

} // namespace ridgeloom::test

namespace ridgeloom::test {

// A name whose save fails stops the batch, which says where its stops are said that the name is not saved yet,
// and why. The name stays in the context: after another program's lock the retry stores it once the lock goes;
// a store that stays unwritable until the end never gets it, as a relaunch shows.
TEST(BatchRunsTest, GeocodingStopsAtANameNotSavedYetAndTellsWhatBecomesOfIt)
{
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "another program holds the lock" : "the store cannot be written");
        StoreFile store;
        addRide(store.context(), 1717228800);
        addRide(store.context(), 1717315200);
        QTemporaryDir dir;
        PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}};
        GeocodingState state;
        LakesideNaming naming;
        QString told;
        {
            GeocodingRun run{store.context(), logger, state, GeocodingRun::Options{&naming, noPause}};
            data::Database other;
            if (locked) {
                ASSERT_TRUE(other.open(store.path()));
                ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
            } else {
                ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1"));
            }
            QSignalSpy stopped(&run, &GeocodingRun::stopped);
            QSignalSpy finished(&run, &GeocodingRun::batchFinished);
            run.startBatchGeocode(false);
            ASSERT_TRUE(finished.wait(5000) || finished.count() == 1);
            ASSERT_TRUE(stopped.wait(5000) || stopped.count() == 1);
            told = stopped.front().front().toString();
            EXPECT_FALSE(state.fields().isGeocoding);
            EXPECT_TRUE(store.context().hasChanges());
            if (locked) {
                QSignalSpy saved(&store.context(), &data::ModelContext::didSave);
                ASSERT_TRUE(other.exec("COMMIT"));
                ASSERT_TRUE(saved.wait(30000));
            }
        }
        const QString reason = locked ? QStringLiteral("Another program kept the activity store busy.")
                                      : QStringLiteral("The activity store cannot be written.");
        EXPECT_EQ(told, QStringLiteral("Stopped \u2014 the name found last is not saved yet: ") + reason +
                            QStringLiteral(" It stays in this session and is saved with the next save that works; if "
                                           "none works before Ridgeloom quits, it is lost."));
        EXPECT_EQ(told, GeocodingRun::notSavedText(reason));
        store.open(); // as after a relaunch
        data::FetchDescriptor<PersistedRide> named;
        named.predicate = PersistedRide::Attr::city == std::string("Lakeside");
        EXPECT_EQ(store.context().fetchCount(named).value(), locked ? 1 : 0);
    }
}

} // namespace ridgeloom::test

namespace ridgeloom::test {

// A damaged page of the activities table: batch detection over a selection of every activity and batch geocoding
// of every activity each handle those the store can read, newest first, and name the ones it cannot read in their
// summary ("Left out …", as the exports say it).
TEST(BatchRunsTest, BatchRunsOverActivitiesTheStoreCannotReadDoTheRestAndNameThem)
{
    StoreFile store;
    std::vector<std::pair<data::PersistentIdentifier, Date>> stored; // oldest first
    for (int i = 0; i < 40; ++i) {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date::fromTimeIntervalSince1970(1717228800.0 + 3600.0 * i));
        ride->setRoutePoints({{Uuid::random(), {47.0, 8.0}, 400.0, ride->date()}});
        ride->setNotes(std::string(400, 'n')); // long notes spread the rows over several leaf pages
        ASSERT_TRUE(store.context().insert(ride));
        stored.emplace_back(ride->persistentModelID(), ride->date());
    }
    ASSERT_TRUE(store.context().save());
    store.close();
    damagePage(store.path(), "PersistedRide", "leaf");
    store.open();
    std::vector<Date> readable, unreadable; // newest first
    for (auto it = stored.rbegin(); it != stored.rend(); ++it)
        (store.context().existingModel(it->first) ? readable : unreadable).push_back(it->second);
    ASSERT_GT(unreadable.size(), 3u);
    ASSERT_FALSE(readable.empty());
    QString leftOut = QStringLiteral("Left out ") + QString::number(unreadable.size()) + QStringLiteral(" activities:");
    for (size_t i = 0; i < 3; ++i)
        leftOut += QStringLiteral(" The activity of ") + QString::fromStdString(time::iso8601(unreadable[i])) +
                   QStringLiteral(" could not be read from the activity store.");
    leftOut += QStringLiteral(" The others are named in the log.");
    const int n = int(readable.size());

    {
        QTemporaryDir dir;
        PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}};
        DetectionState state;
        CountingDetector detector;
        DetectionRun run(store.context(), logger, state, DetectionRun::Options{&detector, noPause});
        QSignalSpy finished(&run, &DetectionRun::finished);
        std::unordered_set<data::PersistentIdentifier> all;
        for (const auto& [id, date] : stored) all.insert(id);
        run.start(all);
        ASSERT_TRUE(finished.wait(10000) || finished.count() == 1);
        EXPECT_EQ(detector.dates, readable);
        EXPECT_EQ(state.fields().batchSummary, QString::number(n) +
                                                   QStringLiteral(" detected \u00B7 0 from cache \u00B7 0 skipped "
                                                                  "\u00B7 0 failed. ") +
                                                   leftOut);
    }
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "Re-geocode All" : "Geocode Missing");
        QTemporaryDir dir;
        PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}};
        GeocodingState state;
        LakesideNaming naming;
        GeocodingRun run{store.context(), logger, state, GeocodingRun::Options{&naming, noPause}};
        QSignalSpy told(&run, &GeocodingRun::activitiesLeftOut);
        run.startBatchGeocode(all);
        ASSERT_TRUE(told.wait(10000) || told.count() == 1);
        EXPECT_EQ(told.front().front().toString(), GeocodingRun::doneText(n) + QLatin1Char(' ') + leftOut);
        logger.waitUntilIdle();
        QFile log(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_EQ(log.readAll().count("[Geocode] Left out "), 1);
    }
    int named = 0;
    for (const auto& [id, date] : stored)
        if (const auto ride = store.context().existingModel(id); ride && *ride &&
                                                                 std::static_pointer_cast<PersistedRide>(*ride)->city() ==
                                                                     std::optional<std::string>("Lakeside"))
            ++named;
    EXPECT_EQ(named, n);
}

} // namespace ridgeloom::test
