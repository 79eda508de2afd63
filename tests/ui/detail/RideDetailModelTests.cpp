/*
 * These tests check how the detail model turns a stored ride into what the pane shows: which boxes
 * and chart title appear, the split length, the scrubber clock, the divider width, the map region
 * and the actions menu. Each test uses the DetailFixture's store, defaults, logger and clock, and
 * loads a ride through show or setRide. Other tests cover edits that must be saved at once and
 * logged when the save fails. The rest check which signals an edit emits, how saves from elsewhere
 * or from another process are followed, and that only the latest load and its map guard take
 * effect.
 */
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "analysis/RideTrimService.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/RideDetailSettings.h"

namespace ridgeloom::test {
namespace {

using Box = DetailBox;

class RideDetailModelTest : public DetailFixture {};

// Encodes the snapshot's JSON as a stored blob. It dereferences toJSON, so the encoding must
// succeed.
std::optional<Blob> weatherBlob(const WeatherSnapshot& w) { return Blob(*w.toJSON()); }

TEST_F(RideDetailModelTest, BoxesAndChartTitleFollowTheirConditions)
{
    struct Case {
        const char* name;
        std::function<void(PersistedRide&)> setup;
        std::vector<Box> boxes;
        QString chartTitle;
    };
    const Date start(818867045.0);
    const auto hr = [start](PersistedRide& r) {
        r.setHeartRateSamples({heartRate(start.timeIntervalSinceReferenceDate() + 5, 120)});
    };
    const auto power = [start](PersistedRide& r) {
        r.setPowerSamples({{Uuid::random(), start.addingTimeInterval(5), 200}});
    };
    const auto withRoute = [start](int n) { return [start, n](PersistedRide& r) { r.setRoutePoints(route(start, n)); }; };
    // The boxes that every case shows, whatever was recorded.
    const std::vector<Box> always = {Box::header, Box::summary, Box::photos, Box::notes, Box::streetsAndTrails,
                                     Box::exportBox};
    // Builds the expected list in the fixed display order, so the order is checked as well as the
    // set. For example, with({Box::chart}) gives header, chart, summary, photos, notes,
    // streetsAndTrails, exportBox.
    const auto with = [&](std::vector<Box> extra) {
        std::vector<Box> out;
        for (Box b : {Box::header, Box::chart, Box::summary, Box::health, Box::conditions, Box::photos, Box::notes,
                      Box::splits, Box::streetsAndTrails, Box::source, Box::exportBox})
            if (std::find(always.begin(), always.end(), b) != always.end() ||
                std::find(extra.begin(), extra.end(), b) != extra.end())
                out.push_back(b);
        return out;
    };
    // Some cases set a boundary. One coordinate adds conditions but not splits, while 400 points
    // add splits. Max heart rate alone shows no health box. Only start weather, not end weather,
    // brings conditions.
    const std::vector<Case> cases = {
        {"nothing recorded", [](PersistedRide&) {}, with({}), "Elevation"},
        {"heart rate without route", hr, with({Box::chart}), "Heart Rate"},
        {"one coordinate only", withRoute(1), with({Box::conditions}), "Elevation"},
        {"power and heart rate", [&](PersistedRide& r) { hr(r); power(r); }, with({Box::chart}), "Power & Heart Rate"},
        {"power only", power, with({Box::chart}), "Power"},
        {"heart rate and route", [&](PersistedRide& r) { hr(r); withRoute(400)(r); },
         with({Box::chart, Box::conditions, Box::splits}), "Heart Rate & Elevation"},
        {"calories alone show health", [](PersistedRide& r) { r.setCalories(12); }, with({Box::health}), "Elevation"},
        {"max heart rate alone does not", [](PersistedRide& r) { r.setMaxHeartRate(170); }, with({}), "Elevation"},
        {"start elevation alone shows conditions", [](PersistedRide& r) { r.setStartElevation(0.0); },
         with({Box::conditions}), "Elevation"},
        {"start weather shows conditions",
         [](PersistedRide& r) { r.setStartWeatherData(weatherBlob({20.0, 1, 50, 3.0, 90, std::nullopt})); },
         with({Box::conditions}), "Elevation"},
        {"end weather alone does not", [](PersistedRide& r) { r.setEndWeatherData(weatherBlob({20.0, 1, 50, 3.0, 90, std::nullopt})); },
         with({}), "Elevation"},
        {"import source shows the source box", [](PersistedRide& r) { r.setImportSource("Strava"); },
         with({Box::source}), "Elevation"},
    };
    // One model serves every case, so each show must recompute the boxes and the title from
    // scratch.
    auto model = makeModel();
    for (const Case& c : cases) {
        show(*model, addRide(c.setup));
        EXPECT_EQ(model->visibleBoxes(), c.boxes) << c.name;
        EXPECT_EQ(model->chartTitle(), c.chartTitle) << c.name;
    }
}

TEST_F(RideDetailModelTest, EffectiveSplitDistance)
{
    struct Case {
        const char* name;
        std::optional<QString> stored;
        std::optional<QString> unitSystem;
        SplitDistance expected;
    };
    // A stored "km" or "400m" wins. Stored text that names no case falls back to the unit system.
    // Only the exact lowercase "metric" gives kilometers; a capitalised or missing value gives
    // miles.
    const std::vector<Case> cases = {
        {"stored km", QStringLiteral("km"), std::nullopt, SplitDistance::kilometer},
        {"stored text that names no case, metric", QStringLiteral("kilometer"), QStringLiteral("metric"),
         SplitDistance::kilometer},
        {"stored text that names no case, imperial", QStringLiteral("kilometer"), std::nullopt, SplitDistance::mile},
        {"nothing stored, Metric with a capital", std::nullopt, QStringLiteral("Metric"), SplitDistance::mile},
        {"nothing stored, metric", std::nullopt, QStringLiteral("metric"), SplitDistance::kilometer},
        {"stored 400m", QStringLiteral("400m"), QStringLiteral("metric"), SplitDistance::fourHundredMeters},
    };
    for (const Case& c : cases) {
        auto model = makeModel(); // a new pane: nothing chosen yet
        const auto ride = addRide();
        // The split length is stored under a key per ride ID.
        const QString key = RideDetailSettings::splitDistanceKey(ride->rideID());
        // Each case either sets or removes both keys, so values from the previous case cannot leak
        // into it.
        c.stored ? defaults.setString(key, *c.stored) : defaults.remove(key);
        c.unitSystem ? defaults.setString(QStringLiteral("unitSystem"), *c.unitSystem)
                     : defaults.remove(QStringLiteral("unitSystem"));
        show(*model, ride);
        EXPECT_EQ(model->effectiveSplitDistance(), c.expected) << c.name;
    }
}

TEST_F(RideDetailModelTest, ChosenSplitLengthAndSelectionCarryOverToTheNextRide)
{
    auto model = makeModel();
    const auto first = addRide([](PersistedRide& r) { r.setRoutePoints(route(r.date(), 400)); });
    const auto second = addRide([](PersistedRide& r) { r.setRoutePoints(route(r.date(), 400)); });
    show(*model, first);
    // Choices made on the first ride; the test checks which of them survive the switch.
    model->setSelectedSplitDistance(SplitDistance::quarterMile);
    model->setSelectedSplitNumber(2);
    model->setScrubberProgress(0.4);
    model->resizeDivider(1000, 50);
    show(*model, second);
    EXPECT_EQ(model->ride(), second);
    EXPECT_EQ(model->effectiveSplitDistance(), SplitDistance::quarterMile);
    EXPECT_EQ(model->selectedSplitNumber(), 2);
    EXPECT_EQ(model->detailWidth(), 350);
    EXPECT_FALSE(model->scrubberProgress()); // the load resets the scrubber
    // The second ride's splits were cut at the chosen length: 399 gaps of 40 m make 39 quarter miles and a
    // partial one.
    EXPECT_EQ(model->splits().size(), 40u);

    // A ride with a saved length takes it.
    const auto third = addRide([](PersistedRide& r) { r.setRoutePoints(route(r.date(), 10)); });
    // A length saved for this ride's key takes precedence over the selection carried over from the
    // previous ride.
    defaults.setString(RideDetailSettings::splitDistanceKey(third->rideID()), QStringLiteral("1600m"));
    show(*model, third);
    EXPECT_EQ(model->selectedSplitDistance(), SplitDistance::sixteenHundredMeters);
}

TEST_F(RideDetailModelTest, ScrubberClockTime)
{
    auto model = makeModel();
    const auto ride = addRide();
    show(*model, ride);
    // Derived data with retrace waypoints but no active intervals.
    const std::vector<RoutePoint> points = {point(ride->date().timeIntervalSinceReferenceDate(), 0),
                                            point(ride->date().timeIntervalSinceReferenceDate() + 180, 900)};
    // Two waypoints 180 s apart. At progress 0.5 the elapsed time is 90 s, which is the 1.5
    // minutes checked below.
    RideDetailData data;
    data.retraceData = RideRetraceData(points, {}, ride->date());
    model->applyDetailData(data);

    // No clock time is shown until the scrubber exists and has settled.
    EXPECT_FALSE(model->scrubberClockTime()) << "no scrubber";
    model->setScrubberProgress(0.5);
    ASSERT_TRUE(model->scrubberWaypoint());
    EXPECT_DOUBLE_EQ(model->scrubberWaypoint()->elapsedMinutes, 1.5);
    EXPECT_FALSE(model->scrubberClockTime()) << "not settled";
    model->setScrubberSettled(true);
    ASSERT_TRUE(model->scrubberClockTime());
    EXPECT_TRUE(model->scrubberClockTime()->startsWith(QStringLiteral("3:05:35"))) << model->scrubberClockTime()->toStdString();
    EXPECT_TRUE(model->scrubberClockTime()->endsWith(QStringLiteral("PM")));

    // With active intervals the time is found along them: a 10-minute pause after the first minute.
    const Date t0 = ride->date();
    // Active time runs from 0 to 60 s and from 660 to 780 s, which is 180 s in all. Half of it is
    // 90 s: 60 s in the first interval and 30 s into the second, landing at 690 s. That is 600 s
    // later than the 90 s without intervals, so 3:05:35 becomes 3:15:35.
    data.activeIntervals = {{t0, t0.addingTimeInterval(60)}, {t0.addingTimeInterval(660), t0.addingTimeInterval(780)}};
    model->applyDetailData(data);
    EXPECT_EQ(model->scrubberClockTime()->left(7), QStringLiteral("3:15:35"));
}

TEST_F(RideDetailModelTest, ResizeDividerStaysWithinItsBounds)
{
    struct Case {
        double pane;
        std::vector<double> drags; // successive translations of one drag
        double width;
    };
    // Each call adds its translation to the current width. With a start of 300, 700/{50} gives 350
    // and 1000/{10,10,10} gives 330. For 700 the range is 200 to 392. Clamping happens at each
    // step: {500,-10} clamps to 392, then lands on 382. A 450 pane stays at 142 whatever the drag,
    // and a 300 pane gives 0.
    const std::vector<Case> cases = {
        {700, {50}, 350},          {700, {200}, 392},       {700, {-50, -50, -50}, 200},
        {700, {500, -10}, 382},    {450, {0}, 142},         {450, {-100}, 142},
        {1000, {10, 10, 10}, 330}, {300, {0}, 0},
    };
    for (const Case& c : cases) {
        auto model = makeModel();
        for (double d : c.drags) model->resizeDivider(c.pane, d);
        EXPECT_DOUBLE_EQ(model->detailWidth(), c.width) << c.pane << " " << c.drags.front();
    }
}

TEST_F(RideDetailModelTest, InitialMapPosition)
{
    // Stores a map region centred at 47/8 with the given latitude span. A route of five points is
    // added when `withRoute` is set.
    const auto stored = [](const char* type, double span, bool withRoute) {
        return [=](PersistedRide& r) {
            r.setActivityType(std::string(type));
            r.setMapCenterLat(47.0);
            r.setMapCenterLon(8.0);
            r.setMapSpanLat(span);
            r.setMapSpanLon(0.5);
            if (withRoute) r.setRoutePoints(route(r.date(), 5));
        };
    };
    auto model = makeModel();

    // A route-less type keeps a small stored region and opens on it.
    show(*model, addRide(stored("treadmill", 2.0, false)));
    ASSERT_TRUE(model->mapPosition().region);
    EXPECT_EQ(model->mapPosition().region->center.latitude, 47.0);
    EXPECT_EQ(model->mapPosition().region->span.latitudeDelta, 2.0);
    EXPECT_TRUE(model->ride()->mapSpanLat());
    EXPECT_FALSE(store.context().hasChanges());

    // A span of 6 degrees is cleared, saved, and the camera fits the coordinates.
    show(*model, addRide(stored("treadmill", 6.0, true)));
    EXPECT_FALSE(model->ride()->mapCenterLat());
    EXPECT_FALSE(store.context().hasChanges());
    ASSERT_TRUE(model->mapPosition().region);
    EXPECT_NEAR(model->mapPosition().region->center.longitude, 8.0, 1e-9);
    EXPECT_LT(model->mapPosition().region->span.latitudeDelta, 0.01);

    // Without coordinates: the automatic camera.
    show(*model, addRide(stored("treadmill", 6.0, false)));
    EXPECT_TRUE(model->mapPosition().isAutomatic());

    // A ride with a route never keeps a stored region.
    show(*model, addRide(stored("cycling", 0.1, true)));
    EXPECT_FALSE(model->ride()->mapSpanLat());
    ASSERT_TRUE(model->mapPosition().region);
    EXPECT_LT(model->mapPosition().region->span.latitudeDelta, 0.01);

    // An unknown type is not route-less.
    show(*model, addRide(stored("hovercraft", 0.1, false)));
    EXPECT_FALSE(model->ride()->mapSpanLat());
    EXPECT_TRUE(model->mapPosition().isAutomatic());
}

TEST_F(RideDetailModelTest, OpeningLogsTheGhostWriteLine)
{
    const Date start(818867045.0);
    const auto named = addRide([start](PersistedRide& r) {
        r.setSegments({{Uuid::random(), "Main St", start, start.addingTimeInterval(60), 300},
                       {Uuid::random(), "River Trail", start.addingTimeInterval(60), start.addingTimeInterval(120), 400}});
    });
    const auto bare = addRide();
    auto model = makeModel();
    // Each load logs one GhostWrite line. The bare ride logs zero segments with an empty list.
    show(*model, named);
    show(*model, bare);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[INFO] [GhostWrite] [GhostWrite] opened \u2014 ride Dec 13, 2026, 3:04")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("PM, 2 segs: Main St | River Trail\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("PM, 0 segs: \n"))) << log.toStdString();
    EXPECT_TRUE(model->ghostWriteMessage(QStringLiteral("combined")).endsWith(QStringLiteral("PM, 0 segs: ")));
}

TEST_F(RideDetailModelTest, OnlyTheLatestLoadsTimerOpensTheRegionSave)
{
    // The map-ready guards are held instead of firing, and each load adds one to heldGuards for
    // the test to fire by hand.
    holdMapReadyGuards = true;
    auto model = makeModel();
    show(*model, addRide());
    ASSERT_EQ(heldGuards.size(), 1u);
    show(*model, addRide());
    ASSERT_EQ(heldGuards.size(), 2u);
    heldGuards[0](); // the first load's guard ends after the second load began
    // The first guard belongs to a stale load, so firing it neither opens the region save nor
    // signals.
    EXPECT_FALSE(model->mapReadyForSave());
    QSignalSpy ready(model.get(), &RideDetailModel::mapReadyChanged);
    heldGuards[1]();
    EXPECT_TRUE(model->mapReadyForSave());
    // Exactly one change is signalled, and it comes from the latest load's guard.
    EXPECT_EQ(ready.count(), 1);
}

TEST_F(RideDetailModelTest, TheRegionSaveOpensNoSoonerThanTheGuardAfterALoad)
{
    auto model = makeModel();
    QElapsedTimer sinceLoad;
    sinceLoad.start();
    show(*model, addRide());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->mapReadyForSave(); }, 30000));
    EXPECT_GE(sinceLoad.elapsed(), RideDetailModel::mapReadyDelayMs - 10); // a timer may round its due time down
}

TEST_F(RideDetailModelTest, ActionsMenu)
{
    using A = DetailMenuEntry::Action;
    auto model = makeModel();
    // Flattens the menu to action and enabled pairs, so order and enabled state are both compared.
    const auto actions = [&] {
        std::vector<std::pair<A, bool>> out;
        for (const auto& e : model->actionsMenu()) out.emplace_back(e.action, e.enabled);
        return out;
    };
    show(*model, addRide());
    // A ride with no route has regeocode disabled, and has no undo-trim or revert entries.
    EXPECT_EQ(actions(), (std::vector<std::pair<A, bool>>{
                             {A::trim, true}, {A::hint, true}, {A::divider, true}, {A::regeocode, false}}));

    const auto segments = [](Date s, const char* name) {
        return std::vector<TrailSegment>{{Uuid::random(), name, s, s.addingTimeInterval(30), 100}};
    };
    // The segments are saved before the rename, and there is a trim backup from one day before the
    // clock. These add undoTrim, and revertNames with regeocode enabled.
    const auto edited = addRide([&](PersistedRide& r) {
        r.setRoutePoints(route(r.date(), 3));
        r.setSegments(segments(r.date(), "Original Rd"));
        r.setPreRegeocodeSegmentsData(r.segmentsData());
        r.setSegments(segments(r.date(), "Renamed Rd"));
        r.setTrimmedAt(clock.addingTimeInterval(-86400));
        r.setPreTrimBackup(Blob(*RideTrimService::PreTrimBackup::of(r).encode()));
    });
    show(*model, edited);
    EXPECT_EQ(actions(), (std::vector<std::pair<A, bool>>{{A::trim, true},
                                                           {A::hint, true},
                                                           {A::undoTrim, true},
                                                           {A::divider, true},
                                                           {A::regeocode, true},
                                                           {A::revertNames, true}}));
    // Past the undo window the entry goes.
    EXPECT_EQ(model->actionsMenu(clock.addingTimeInterval(RideTrimService::undoWindow)).size(), 5u);

    // Trim without a scrubber asks for one; with one it asks to confirm.
    model->perform(A::trim);
    EXPECT_TRUE(model->showTrimNeedsScrubber());
    EXPECT_FALSE(model->showTrimConfirm());
    model->setScrubberProgress(0.5);
    model->perform(A::trim);
    EXPECT_TRUE(model->showTrimConfirm());
    model->perform(A::regeocode);
    EXPECT_TRUE(model->showRegeocodeSheet());

    // The revert is saved at once.
    model->perform(A::revertNames);
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(model->ride()->segments()->front().name, "Original Rd");
    EXPECT_FALSE(model->ride()->hasPreRegeocodeSegments());
    EXPECT_EQ(model->actionsMenu().back().action, A::regeocode);
}

TEST_F(RideDetailModelTest, FailedRevertSaveIsLoggedWithItsLabel)
{
    auto model = makeModel();
    show(*model, addRide([](PersistedRide& r) {
        r.setSegments({{Uuid::random(), "A", r.date(), r.date().addingTimeInterval(5), 10}});
        r.setPreRegeocodeSegmentsData(r.segmentsData());
    }));
    // The segment lists are blobs, kept in a table of their own.
    execOnFile(store.path(), "CREATE TRIGGER refuse BEFORE DELETE ON PersistedRide_blobs "
                             "BEGIN SELECT RAISE(ABORT, 'updates refused'); END");
    model->perform(DetailMenuEntry::Action::revertNames);
    // The failed save leaves the edit unsaved in the context.
    EXPECT_TRUE(store.context().hasChanges());
    EXPECT_FALSE(model->ride()->hasPreRegeocodeSegments()); // stays applied in memory
    EXPECT_TRUE(logText().contains(
        QStringLiteral("[ERROR] [Persistence] Save failed (Revert to Original Street/Trail Names) \u2014 ")));
}

TEST_F(RideDetailModelTest, ActivityTypeAndNotesAreSavedAtOnce)
{
    auto model = makeModel();
    // An unknown stored type is shown in the picker as it is.
    show(*model, addRide([](PersistedRide& r) { r.setActivityType(std::string("hovercraft")); }));
    EXPECT_EQ(model->activityPickerValue(), QStringLiteral("hovercraft"));
    model->setActivityType(QStringLiteral("hiking"));
    EXPECT_EQ(model->ride()->activityType(), "hiking");
    // Notes made only of white space are stored as they are, not trimmed.
    model->setNotes(QStringLiteral(" "));
    EXPECT_EQ(model->ride()->notes(), " ");
    EXPECT_FALSE(store.context().hasChanges());
    // Empty text clears the notes to no value.
    model->setNotes(QString());
    EXPECT_FALSE(model->ride()->notes());
    EXPECT_EQ(model->notesText(), QString());
    EXPECT_FALSE(store.context().hasChanges());

    const auto untyped = addRide();
    show(*model, untyped);
    // A ride with no type shows mountainBiking in the picker.
    EXPECT_EQ(model->activityPickerValue(), QStringLiteral("mountainBiking"));

    // From here on every update of the ride row fails.
    execOnFile(store.path(), "CREATE TRIGGER refuse BEFORE UPDATE ON PersistedRide "
                             "BEGIN SELECT RAISE(ABORT, 'updates refused'); END");
    model->setNotes(QStringLiteral("kept"));
    EXPECT_EQ(model->notesText(), QStringLiteral("kept"));
    // The text typed stays in the model even though the save failed, and the failure is logged
    // once.
    EXPECT_EQ(logText().count(QStringLiteral("PersistedRideEdit save failed \u2014 ")), 1);
}

// A notes keystroke is saved at once and announced as a notes change only: nothing that feeds the chart, the
// map or the other boxes is signalled.
TEST_F(RideDetailModelTest, ANotesKeystrokeSavesWithoutRedrawingTheChartOrTheMap)
{
    auto model = makeModel();
    const auto ride = addRide([](PersistedRide& r) { r.setRoutePoints(route(r.date(), 3)); });
    show(*model, ride);
    QSignalSpy notes(model.get(), &RideDetailModel::notesChanged);
    std::vector<std::unique_ptr<QSignalSpy>> others;
    // Spies on every other model signal. None of them may fire for a notes keystroke.
    for (auto signal : {&RideDetailModel::rideChanged, &RideDetailModel::derivedDataChanged,
                        &RideDetailModel::splitsChanged, &RideDetailModel::mapPositionChanged,
                        &RideDetailModel::scrubberChanged, &RideDetailModel::selectionChanged,
                        &RideDetailModel::presentationChanged})
        others.push_back(std::make_unique<QSignalSpy>(model.get(), signal));

    for (const QString& text : {QStringLiteral("W"), QStringLiteral("Wi"), QString()}) {
        model->setNotes(text);
        EXPECT_FALSE(store.context().hasChanges());
        EXPECT_EQ(model->notesText(), text);
    }
    EXPECT_EQ(notes.count(), 3);
    for (const auto& spy : others) EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();

    // A save made elsewhere is still announced.
    ride->setCity(std::string("Basel"));
    ASSERT_TRUE(store.context().save());
    // others.front() spies on rideChanged, which fires once for the outside save.
    EXPECT_EQ(others.front()->count(), 1);
}

TEST_F(RideDetailModelTest, FollowsEditsOfTheShownRideMadeElsewhere)
{
    auto model = makeModel();
    const auto ride = addRide([](PersistedRide& r) { r.setRoutePoints(route(r.date(), 3)); });
    show(*model, ride);
    ASSERT_EQ(model->coordinates().size(), 3u);
    QSignalSpy changed(model.get(), &RideDetailModel::rideChanged);
    QSignalSpy derived(model.get(), &RideDetailModel::derivedDataChanged);

    // A stored field saved by someone else: the boxes redraw.
    ride->setCity(std::string("Basel"));
    ASSERT_TRUE(store.context().save());
    EXPECT_EQ(changed.count(), 1);
    // A city change signals rideChanged but does not rederive the data.
    EXPECT_EQ(derived.count(), 0);

    // A new route: the derived data follows.
    ride->setRoutePoints(route(ride->date(), 6));
    ASSERT_TRUE(store.context().save());
    // A new route triggers a new derivation, which finishes asynchronously.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->coordinates().size() == 6u; }));

    // Another process's commit.
    execOnFile(store.path(), "UPDATE PersistedRide SET city = 'Bern'");
    // Picks up the commit made directly to the file, and the shown ride takes on "Bern".
    store.context().checkForRemoteChanges();
    EXPECT_EQ(model->ride()->city(), "Bern");
}

TEST_F(RideDetailModelTest, AFasterLaterLoadWins)
{
    auto model = makeModel();
    // A route of 20000 points makes the first load's derivation slower than the second's.
    const auto big = addRide([](PersistedRide& r) { r.setRoutePoints(route(r.date(), 20000)); });
    const auto small = addRide();
    model->setRide(big);
    // The second setRide comes before the first load finishes.
    model->setRide(small);
    ASSERT_TRUE(model->waitForLoad());
    EXPECT_EQ(model->ride(), small);
    // The first load's derivation comes back (its watcher goes once it has been handed over) and is dropped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->findChildren<QFutureWatcherBase*>().isEmpty(); }, 60000));
    EXPECT_EQ(model->ride(), small);
    // The big ride's result is dropped, so the coordinates stay those of the small ride, which has
    // none.
    EXPECT_TRUE(model->coordinates().empty());
}

} // namespace
} // namespace ridgeloom::test
