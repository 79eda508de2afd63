#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "osm/OSMCacheStore.h"
#include "platform/defaults/UserDefaults.h"
#include "osm/OsmTestSupport.h"
#include "ui/main/ActionDialogs.h"
#include "ui/main/BatchActionsTestSupport.h"
#include "ui/main/MacMainView.h"

using namespace ridgeloom;
using test::milliseconds;
using Outcome = StreetTrailDetector::Outcome;

namespace {

class BatchDetectTest : public test::MainWindowFixture {
protected:
    BatchDetectTest() : model(store.context(), options()), pauses(model)
    {
        detector.model = &model;
        action = std::make_unique<BatchDetectAction>(model, BatchDetectAction::Options{&detector, pauses.sleeper()});
    }

    // Three rides, selected oldest first; the batch must run them newest first.
    void selectThree()
    {
        for (int day : {1, 3, 2}) ids.push_back(addRide(at(2024, 6, day))->persistentModelID());
        model.setSelectedRides({ids.begin(), ids.end()});
    }

    // Starts the batch the way the window's button does and waits for "Detect Complete".
    void runToTheEnd()
    {
        QSignalSpy finished(action.get(), &BatchDetectAction::batchFinished);
        emit model.startBatchDetectRequested();
        ASSERT_TRUE(finished.wait(30000) || finished.count() == 1);
    }

    using Streets = std::vector<std::pair<const char*, double>>;

    // The Overpass answer of a city of east-west streets, each 1.1 km long, at the given northings in metres.
    static QByteArray cityAnswer(const Streets& streets)
    {
        std::vector<OSMWay> ways;
        for (const auto& [name, y] : streets) ways.push_back(test::eastWestWay(name, y, -100, 1000));
        return test::overpassAnswer(ways);
    }

    // One stored ride along each street, 2 minutes eastwards at 5 m/s, on the given days of June 2024.
    std::vector<std::shared_ptr<PersistedRide>> ridesAlong(const Streets& streets, const std::vector<int>& days)
    {
        std::vector<std::shared_ptr<PersistedRide>> rides;
        for (size_t i = 0; i < streets.size(); ++i) {
            auto ride = addRide(at(2024, 6, days[i]), 600, false);
            EXPECT_TRUE(ride->setRoutePoints(test::eastwardRoute(streets[i].second, 0, 120, 5.0,
                                                                 ride->date().timeIntervalSinceReferenceDate())));
            rides.push_back(ride);
        }
        EXPECT_TRUE(store.context().save());
        return rides;
    }

    // The real detector, teaching a vote store of its own kept in the test's store.
    struct RealDetector {
        explicit RealDetector(data::ModelContext& context) { votes.setContext(&context); }
        QTemporaryDir legacy;
        OSMCacheStore votes{legacy.filePath(QStringLiteral("osm-match-cache.json"))};
        DetectionRun::MatchingDetector detector{&votes};
    };

    MainWindowModel model;
    test::FakePauses pauses;
    test::FakeDetector detector;
    std::unique_ptr<BatchDetectAction> action;
    std::vector<data::PersistentIdentifier> ids;
};

} // namespace

TEST_F(BatchDetectTest, RunsNewestFirstWithAPauseBetweenRidesOnly)
{
    selectThree();
    detector.outcomes = {Outcome::detected(3), Outcome::offline(1, 50), Outcome::notEnoughGPS()};
    emit model.startBatchDetectRequested();
    // The start state is set at once; the detections begin after the click has been handled.
    EXPECT_TRUE(model.detectionState().fields().isBatchDetecting);
    EXPECT_EQ(model.detectionState().fields().batchProgress, QStringLiteral("Starting\u2026"));
    EXPECT_EQ(model.detectionState().fields().batchTotal, 3);
    EXPECT_EQ(model.detectionState().fields().batchCurrent, 0);
    EXPECT_TRUE(model.detectionState().fields().batchTask.has_value());
    EXPECT_TRUE(detector.calls.empty());
    EXPECT_FALSE(model.batchDetectButtonEnabled());

    QSignalSpy finished(action.get(), &BatchDetectAction::batchFinished);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(detector.calls, (std::vector<Date>{at(2024, 6, 3), at(2024, 6, 2), at(2024, 6, 1)}));
    EXPECT_EQ(detector.progressAtCall, (std::vector<QString>{QStringLiteral("Detecting 1 of 3\u2026"),
                                                             QStringLiteral("Detecting 2 of 3\u2026"),
                                                             QStringLiteral("Detecting 3 of 3\u2026")}));
    EXPECT_EQ(pauses.durations(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));
    EXPECT_TRUE(pauses.pauses[0].cancellable);

    const DetectionFields& a = model.detectionState().fields();
    EXPECT_FALSE(a.isBatchDetecting);
    EXPECT_FALSE(a.batchTask.has_value());
    EXPECT_EQ(a.batchCurrent, 3);
    EXPECT_EQ(a.batchProgress, QStringLiteral("Detecting 3 of 3\u2026"));
    EXPECT_EQ(a.batchSummary, QStringLiteral("1 detected \u00B7 1 from cache \u00B7 1 skipped \u00B7 0 failed."));
    ASSERT_EQ(model.currentAlert(), AlertKind::detectComplete);
    EXPECT_EQ(model.alertMessage(AlertKind::detectComplete), a.batchSummary);
    EXPECT_TRUE(model.batchDetectButtonEnabled());
}

TEST_F(BatchDetectTest, CancelAtEachStage)
{
    enum class When { beforeFirst, inFirstPause, inLastDetection, inLastDetectionThatFinishes };
    struct Case {
        When when;
        size_t detections;
        size_t pauses;
        const char16_t* summary;
    };
    const Case cases[] = {
        {When::beforeFirst, 0, 0, u"Cancelled. 0 detected \u00B7 0 from cache \u00B7 0 skipped \u00B7 0 failed."},
        {When::inFirstPause, 1, 1, u"Cancelled. 1 detected \u00B7 0 from cache \u00B7 0 skipped \u00B7 0 failed."},
        // The detection under way sees the cancel; the failure it answers is counted.
        {When::inLastDetection, 3, 2,
         u"Cancelled. 1 detected \u00B7 0 from cache \u00B7 0 skipped \u00B7 2 failed. First failure: Overpass HTTP 500"},
        // So is the outcome of one that ran to its end despite the cancel.
        {When::inLastDetectionThatFinishes, 3, 2,
         u"Cancelled. 1 detected \u00B7 0 from cache \u00B7 1 skipped \u00B7 1 failed. First failure: Overpass HTTP 500"},
    };
    selectThree();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.when));
        model.dismissCurrentAlert();
        detector.calls.clear();
        pauses.pauses.clear();
        detector.outcomes = {Outcome::detected(2), Outcome::failed("Overpass HTTP 500"), Outcome::notEnoughGPS()};
        detector.ignoreToken = c.when == When::inLastDetectionThatFinishes;
        pauses.onPause = [&](size_t i) {
            if (c.when == When::inFirstPause && i == 0) model.cancelBatchDetect();
        };
        detector.during = [&](size_t i) {
            if (i == 2 && c.when != When::beforeFirst && c.when != When::inFirstPause) model.cancelBatchDetect();
        };
        QSignalSpy finished(action.get(), &BatchDetectAction::batchFinished);
        action->startBatchDetect();
        if (c.when == When::beforeFirst) model.cancelBatchDetect();
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_EQ(detector.calls.size(), c.detections);
        EXPECT_EQ(pauses.pauses.size(), c.pauses);
        EXPECT_EQ(model.detectionState().fields().batchSummary, QString::fromUtf16(c.summary));
        EXPECT_FALSE(model.detectionState().fields().isBatchDetecting);
        EXPECT_EQ(model.currentAlert(), AlertKind::detectComplete);
    }
}

TEST_F(BatchDetectTest, ASelectionWithoutStoredRidesDoesNothing)
{
    auto gone = addRide(at(2024, 6, 5));
    const auto goneID = gone->persistentModelID();
    store.context().deleteModel(*gone);
    ASSERT_TRUE(store.context().save());
    for (const RideSelection& selection : {RideSelection{}, RideSelection{goneID}}) {
        model.setSelectedRides(selection);
        QSignalSpy changed(&model.detectionState(), &DetectionState::changed);
        emit model.startBatchDetectRequested();
        QApplication::processEvents();
        EXPECT_EQ(changed.count(), 0);
        EXPECT_FALSE(model.detectionState().fields().isBatchDetecting);
        EXPECT_TRUE(model.detectionState().fields().batchProgress.isEmpty());
        EXPECT_FALSE(model.currentAlert().has_value());
        EXPECT_TRUE(detector.calls.empty());
    }
}

// A ride deleted during the batch is skipped at its turn, and counted in the summary.
TEST_F(BatchDetectTest, ARideDeletedDuringTheBatchIsSkipped)
{
    selectThree();
    detector.outcomes = {Outcome::detected(1), Outcome::detected(1)};
    detector.during = [&](size_t i) {
        if (i != 0) return;
        store.context().deleteModel(*store.context().model<PersistedRide>(ids[2])); // the ride of 2 June
        ASSERT_TRUE(store.context().save());
    };
    runToTheEnd();
    EXPECT_EQ(detector.calls, (std::vector<Date>{at(2024, 6, 3), at(2024, 6, 1)}));
    EXPECT_EQ(model.detectionState().fields().batchSummary,
              QStringLiteral("2 detected \u00B7 0 from cache \u00B7 0 skipped \u00B7 0 failed \u00B7 1 deleted meanwhile."));
}

// The real detector against a loopback Overpass server, started from the window's button.
TEST_F(BatchDetectTest, DetectsThreeStoredRidesOfTheCityFromTheWindow)
{
    ASSERT_TRUE(qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8()));
    test::LoopbackHttpServer overpass;
    UserDefaults::shared().setString(QStringLiteral("overpassBaseURL"), overpass.baseUrl().toString());
    // The city: three parallel streets 400 m apart.
    const Streets streets = {{"Elm Street", 0}, {"Oak Avenue", 400}, {"Birch Lane", 800}};
    overpass.respondWith({200, cityAnswer(streets)});
    const auto rides = ridesAlong(streets, {10, 11, 12});
    RealDetector real(store.context());

    MacMainView view(store.context(), options());
    view.batchDetectAction().setDetector(&real.detector);
    view.batchDetectAction().setSleeper(pauses.sleeper());
    RideSelection selection;
    for (const auto& r : rides) selection.insert(r->persistentModelID());
    view.model().setSelectedRides(selection);
    auto* button = view.findChild<QPushButton*>(QStringLiteral("batchDetectButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(shownText(button->text()), QStringLiteral("Detect Streets & Trails (3)"));

    QSignalSpy finished(&view.batchDetectAction(), &BatchDetectAction::batchFinished);
    button->click();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(overpass.requests().size(), 3u);
    for (size_t i = 0; i < rides.size(); ++i) {
        const auto segments = rides[i]->segments();
        ASSERT_EQ(segments->size(), 1u) << i;
        EXPECT_EQ((*segments)[0].name, streets[i].first);
    }
    EXPECT_FALSE(store.context().hasChanges());
    QApplication::processEvents();
    QMessageBox* alert = view.presentedAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Detect Complete"));
    EXPECT_EQ(alert->text(), QStringLiteral("3 detected \u00B7 0 from cache \u00B7 0 skipped \u00B7 0 failed."));
    alert->close();
}

// The real detector: Cancel pressed while the last of two detections waits for Overpass. That detection sees the
// cancel, fails without writing anything, and its failure is counted.
TEST_F(BatchDetectTest, CancelDuringTheLastOfTwoDetectionsCountsItsOutcome)
{
    ASSERT_TRUE(qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8()));
    test::LoopbackHttpServer overpass;
    UserDefaults::shared().setString(QStringLiteral("overpassBaseURL"), overpass.baseUrl().toString());
    // Two streets far enough apart that what the first detection teaches names nothing of the second.
    const Streets streets = {{"Elm Street", 0}, {"Far Lane", 5000}};
    const QByteArray answer = cityAnswer(streets);
    int asked = 0;
    overpass.setHandler([&](const test::LoopbackHttpServer::Request&) {
        if (++asked == 2) model.cancelBatchDetect();
        return test::LoopbackHttpServer::Response{200, answer};
    });
    const auto rides = ridesAlong(streets, {20, 19}); // newest first, the order the batch runs them in
    RealDetector real(store.context());
    action->setDetector(&real.detector);
    model.setSelectedRides({rides[0]->persistentModelID(), rides[1]->persistentModelID()});

    QSignalSpy finished(action.get(), &BatchDetectAction::batchFinished);
    action->startBatchDetect();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(overpass.requests().size(), 2u);
    ASSERT_EQ(rides[0]->segments()->size(), 1u);
    EXPECT_EQ((*rides[0]->segments())[0].name, "Elm Street");
    EXPECT_TRUE(rides[1]->segments()->empty());
    const QString summary = model.detectionState().fields().batchSummary;
    EXPECT_TRUE(summary.startsWith(
        QStringLiteral("Cancelled. 1 detected \u00B7 0 from cache \u00B7 0 skipped \u00B7 1 failed. First failure: ")))
        << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(QStringLiteral("cancelled"))) << summary.toStdString();
}
