/*
 * Tests for the ride detail pane's actions: trim and undo trim through DetailAlerts, the alert
 * texts and buttons, save failures, the splits table with its per-activity length, and the GPX and
 * archive exports. DetailActionsTest builds on DetailFixture, whose store, clock, defaults and
 * model helpers the cases use, and rideWithPause gives the trim cases one shared 120-point ride.
 * Most cases show a ride in a RideDetailModel, move the scrubber, answer or perform an alert, then
 * wait on derivedDataChanged before reading the ride, the store and the model. One case replaces
 * startDerivation to hold each derivation's future and release them in a chosen order.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPromise>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/RideTrimService.h"
#include "interchange/GPXParser.h"
#include "interchange/RideArchiveImporter.h"
#include "platform/time/DateText.h"
#include "platform/ui/Sheet.h"
#include "ui/detail/DetailAlerts.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/ExportBox.h"
#include "ui/detail/SegmentSelection.h"
#include "ui/detail/SplitsBox.h"

namespace ridgeloom::test {
namespace {

using Kind = DetailAlerts::Kind;
using Role = DetailAlerts::Button::Role;

// Adds a ride with a pause in the middle and a helper that waits for re-derivation.
class DetailActionsTest : public DetailFixture {
protected:
    // Twenty minutes of riding in two halves with a 7-minute stop between them, a heart-rate sample per point.
    std::shared_ptr<PersistedRide> rideWithPause()
    {
        // Points come every 10 s, and from index 60 on they are shifted 420 s. The first half
        // therefore runs 0 to 590 s and the second 1020 to 1610 s, 50 m apart per point. Elevation
        // cycles through 100 to 129 and heart rate through 110 to 134.
        return addRide([](PersistedRide& r) {
            std::vector<RoutePoint> points;
            std::vector<HeartRateSample> beats;
            // This local t0 is the ride's date as seconds since the reference date.
            const double t0 = r.date().timeIntervalSinceReferenceDate();
            for (int i = 0; i < 120; ++i) {
                const double t = t0 + 10.0 * i + (i >= 60 ? 420.0 : 0.0);
                points.push_back(point(t, 50.0 * i, 100.0 + (i % 30)));
                beats.push_back(heartRate(t, 110 + i % 25));
            }
            r.setRoutePoints(points);
            r.setHeartRateSamples(beats);
            // Duration runs from the ride's date to the last point: 1610 s.
            r.setDuration(points.back().timestamp - r.date());
            r.setDistance(RideTrimService::routeDistance(points));
            r.setActiveTime(1190);
        });
    }

    // Waits until the pane's display data has been derived again.
    static bool waitForDerived(QSignalSpy& spy)
    {
        // Checks the count first because the signal may already have fired; otherwise waits up to
        // 30 s and returns false on a timeout, which fails the caller's ASSERT.
        return spy.count() > 0 || spy.wait(30000);
    }
};

TEST_F(DetailActionsTest, AlertsTheirTextsButtonsAndWhatOpensThem)
{
    auto model = makeModel();
    show(*model, rideWithPause());
    EXPECT_FALSE(DetailAlerts::presented(*model));

    // Without a scrubber, "Trim Activity" asks for one.
    model->perform(DetailMenuEntry::Action::trim);
    // presented yields the alert the model currently shows, and nothing when none is up.
    auto alert = DetailAlerts::presented(*model);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->kind, Kind::trimNeedsScrubber);
    EXPECT_EQ(alert->title, "Drag the Scrubber First");
    EXPECT_EQ(alert->message, "Drag across the chart to choose the point where you want the activity to end, then "
                              "try again.");
    ASSERT_EQ(alert->buttons.size(), 1u);
    EXPECT_EQ(alert->buttons[0].text, "OK");
    // Answering button 0 dismisses the alert and clears the flag that raised it.
    DetailAlerts::answer(*model, Kind::trimNeedsScrubber, 0);
    EXPECT_FALSE(model->showTrimNeedsScrubber());
    EXPECT_FALSE(DetailAlerts::presented(*model));

    model->perform(DetailMenuEntry::Action::hint);
    alert = DetailAlerts::presented(*model);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Trim Activity");
    EXPECT_EQ(alert->message, "Use the heart rate / elevation scrubber to set the point where the activity will be "
                              "trimmed. Everything after that point is removed; you can undo for 30 days.");
    DetailAlerts::answer(*model, Kind::trimHint, 0);

    // With one: the confirmation, Cancel first and Trim destructive; the kept time is active time only.
    model->setScrubberProgress(0.75);
    // 21:55 is the 1315 s of the comment above, written as minutes and seconds.
    model->perform(DetailMenuEntry::Action::trim);
    alert = DetailAlerts::presented(*model);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Trim This Activity?");
    // 75 % of 1180 s of riding is 885 s; the cut lies after the 430 s stop, 1315 s after the start.
    EXPECT_EQ(alert->message, "Keep only the first 21:55 of this activity. Route, heart rate, and power data after "
                              "that point will be removed.\n\nYou can Undo Trim for 30 days.");
    ASSERT_EQ(alert->buttons.size(), 2u);
    EXPECT_EQ(alert->buttons[0].text, "Cancel");
    EXPECT_EQ(alert->buttons[0].role, Role::cancel);
    EXPECT_EQ(alert->buttons[1].text, "Trim");
    EXPECT_EQ(alert->buttons[1].role, Role::destructive);
    // Cancel keeps all 120 points and the scrubber at 0.75.
    DetailAlerts::answer(*model, Kind::trimConfirm, 0); // Cancel changes nothing
    EXPECT_EQ(model->ride()->routePoints()->size(), 120u);
    EXPECT_EQ(model->scrubberProgress(), 0.75);

    // alert builds an alert's content for a kind without presenting it. Undo is plain here, not
    // destructive.
    const auto undo = DetailAlerts::alert(*model, Kind::undoTrimConfirm);
    EXPECT_EQ(undo.title, "Undo Trim?");
    EXPECT_EQ(undo.message, "Restore the full activity as it was before the last trim.");
    ASSERT_EQ(undo.buttons.size(), 2u);
    EXPECT_EQ(undo.buttons[1].text, "Undo");
    EXPECT_EQ(undo.buttons[1].role, Role::plain);

    // With no scrubber position the confirmation falls back to a generic message.
    model->setScrubberProgress(std::nullopt);
    EXPECT_EQ(DetailAlerts::trimConfirmMessage(*model), "Everything after the scrubber position will be removed.");
}

TEST_F(DetailActionsTest, TheScrubbersClockTimeIsWhereTheCutHappens)
{
    auto model = makeModel();
    const auto ride = rideWithPause();
    show(*model, ride);
    model->setScrubberSettled(true);
    // Half of the 1180 s of riding is 590 s, the last point before the pause, so 0.4999, 0.5 and
    // 0.5001 probe the cut on either side of it; the label must match cutoffDate formatted in UTC
    // each time.
    for (double progress : {0.0, 0.2, 0.4999, 0.5, 0.5001, 0.75, 1.0}) {
        model->setScrubberProgress(progress);
        const Date cut = RideTrimService::cutoffDate(*ride, progress);
        ASSERT_TRUE(model->scrubberClockTime()) << progress;
        EXPECT_EQ(*model->scrubberClockTime(), DateText::timeWithSeconds(cut, QLocale(), QTimeZone::utc()))
            << progress;
    }
}

TEST_F(DetailActionsTest, TrimAndUndoSaveRederiveAndRestoreByteForByte)
{
    auto model = makeModel();
    const auto ride = rideWithPause();
    show(*model, ride);
    // Copies of the stored series, so the undo can be compared byte for byte.
    const auto routeBefore = ride->routeData();
    const auto heartBefore = ride->heartRateData();
    const size_t splitsBefore = model->splits().size();
    // A split selection is set to check that the trim leaves it alone.
    model->setSelectedSplitNumber(2);

    model->setScrubberProgress(0.5);
    model->setScrubberSettled(true);
    // The cut is computed from the untrimmed ride, before the trim.
    const Date cut = RideTrimService::cutoffDate(*ride, 0.5);
    // The spy is attached before answering, so waitForDerived still sees a signal that fires
    // quickly.
    QSignalSpy derived(model.get(), &RideDetailModel::derivedDataChanged);
    model->setShowTrimConfirm(true);
    // Button 1 is Trim.
    DetailAlerts::answer(*model, Kind::trimConfirm, 1);
    ASSERT_TRUE(waitForDerived(derived));

    // Stored: the series end at the cut, the totals follow, and a fresh read of the file agrees.
    EXPECT_FALSE(model->scrubberProgress());
    // The trim clears both the scrubber position and its settled flag.
    EXPECT_FALSE(model->scrubberSettled());
    const auto route = ride->routePoints();
    EXPECT_LE(route->back().timestamp, cut);
    // The cut at 590 s keeps exactly the first half: 60 points and 60 heart-rate samples.
    EXPECT_EQ(route->size(), 60u);
    EXPECT_EQ(ride->heartRateSamples()->size(), 60u);
    EXPECT_DOUBLE_EQ(ride->duration(), cut - ride->date());
    // trimmedAt is stamped with the fixture's clock.
    EXPECT_EQ(ride->trimmedAt(), clock);
    {
        // A second container on the same file proves the trim reached the disk and not only the
        // context.
        auto other = data::ModelContainer::make(storeSchema(), data::ModelConfiguration::onDisk(store.path()));
        ASSERT_TRUE(other);
        data::FetchDescriptor<PersistedRide> d;
        d.predicate = PersistedRide::Attr::rideID == ride->rideID();
        const auto stored = (*other)->mainContext().fetch(d);
        ASSERT_TRUE(stored && stored->size() == 1);
        EXPECT_EQ(stored->front()->routeData(), ride->routeData());
        EXPECT_DOUBLE_EQ(stored->front()->distance(), ride->distance());
    }
    EXPECT_EQ(model->routePoints().size(), 60u);
    // The shorter ride gives fewer splits.
    EXPECT_LT(model->splits().size(), splitsBefore);
    EXPECT_EQ(model->selectedSplitNumber(), 2); // the selection is left alone

    // Undo is offered for 30 days and restores the series byte for byte.
    const auto menuHas = [&](Date at) {
        // Looks for an undo-trim entry in the menu as it would be built at the given date.
        for (const auto& e : model->actionsMenu(at))
            if (e.action == DetailMenuEntry::Action::undoTrim) return true;
        return false;
    };
    // One second short of undoWindow the undo is still offered; at exactly undoWindow it is gone.
    EXPECT_TRUE(menuHas(clock + (RideTrimService::undoWindow - 1)));
    EXPECT_FALSE(menuHas(clock + RideTrimService::undoWindow));
    // Cleared so the next wait is for the undo's derivation.
    derived.clear();
    model->setShowUndoTrimConfirm(true);
    // Button 1 is Undo.
    DetailAlerts::answer(*model, Kind::undoTrimConfirm, 1);
    ASSERT_TRUE(waitForDerived(derived));
    EXPECT_EQ(ride->routeData(), routeBefore);
    EXPECT_EQ(ride->heartRateData(), heartBefore);
    EXPECT_FALSE(ride->trimmedAt());
    EXPECT_EQ(model->routePoints().size(), 120u);
    EXPECT_EQ(model->splits().size(), splitsBefore);
    // After an undo the menu no longer offers one, even at the trim's own time.
    EXPECT_FALSE(menuHas(clock));

    // An undo that is not possible (nothing to undo) does nothing at all.
    derived.clear();
    // The rideChanged spy and the kept scrubber at 0.3 show that an undo with nothing to restore
    // touches nothing.
    QSignalSpy rideSpy(model.get(), &RideDetailModel::rideChanged);
    model->setScrubberProgress(0.3);
    DetailAlerts::performUndoTrim(*model);
    EXPECT_EQ(model->scrubberProgress(), 0.3);
    EXPECT_EQ(rideSpy.count(), 0);
}

// A trim and a quick Undo each derive the pane's data again. The trim's derivation, held back until the
// undo's is done, never reaches the pane: it shows the whole ride, as the ride holds it.
TEST_F(DetailActionsTest, OnlyTheLatestDerivationReachesThePane)
{
    // Each derivation waits until the case runs it and finishes its future.
    struct Held {
        // The derivation work, run only when the case releases it.
        std::function<RideDetailData()> derive;
        // The promise whose future the model watches.
        std::shared_ptr<QPromise<RideDetailData>> promise;
    };
    std::vector<Held> held;
    auto o = options();
    // Instead of running the work, stores it and returns the future of a started promise, so the
    // model sees the derivation as pending.
    o.startDerivation = [&held](std::function<RideDetailData()> derive) {
        auto promise = std::make_shared<QPromise<RideDetailData>>();
        promise->start();
        held.push_back({std::move(derive), promise});
        return promise->future();
    };
    // Runs the work on this thread, delivers its result, finishes the promise, then sends posted
    // events so the watcher's finished is handled before release returns.
    const auto release = [&held](size_t i) {
        held[i].promise->addResult(held[i].derive());
        held[i].promise->finish();
        QCoreApplication::sendPostedEvents(); // the watcher's "finished"
    };
    RideDetailModel model(store.context(), o);
    const auto ride = rideWithPause();
    model.setRide(ride);
    // Setting the ride starts exactly one derivation.
    ASSERT_EQ(held.size(), 1u);
    release(0);
    ASSERT_FALSE(model.isLoading());
    ASSERT_EQ(model.routePoints().size(), 120u);

    model.setScrubberProgress(0.5);
    DetailAlerts::performTrim(model);
    // The trim and the undo each start one derivation. They change the ride itself at once, so it
    // is back to 120 points before any derivation is released.
    ASSERT_EQ(held.size(), 2u);
    DetailAlerts::performUndoTrim(model);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(ride->routePoints()->size(), 120u);

    QSignalSpy derived(&model, &RideDetailModel::derivedDataChanged);
    // The undo's result arrives first and the pane takes it: one signal.
    release(2); // the undo's
    EXPECT_EQ(derived.count(), 1);
    EXPECT_EQ(model.routePoints().size(), 120u);
    // The trim's derivation, released late, is ignored: the count stays one and the pane keeps 120
    // points.
    release(1); // the trim's, late
    EXPECT_EQ(derived.count(), 1);
    EXPECT_EQ(model.routePoints().size(), 120u);
    EXPECT_EQ(model.heartRateSamples().size(), 120u);
    // Nothing is derived again later: the pane already matches the ride.
    model.refreshDerivedData();
    EXPECT_EQ(held.size(), 3u);
}

TEST_F(DetailActionsTest, UndoAfterThirtyDaysIsRefusedAndChangesNothing)
{
    auto model = makeModel();
    const auto ride = rideWithPause();
    show(*model, ride);
    model->setScrubberProgress(0.5);
    DetailAlerts::performTrim(*model);
    const auto trimmed = ride->routeData();
    // Moves the clock one second past the undo window.
    clock = clock + RideTrimService::undoWindow + 1;
    DetailAlerts::performUndoTrim(*model);
    // The route stays as trimmed.
    EXPECT_EQ(ride->routeData(), trimmed);
}

// A total that is not a finite number cannot be backed up: the confirmation says the trim cannot be undone,
// the trim stands, saved, and no undo is offered.
TEST_F(DetailActionsTest, ATrimWithoutABackupStandsAndOffersNoUndo)
{
    auto model = makeModel();
    const auto ride = rideWithPause();
    show(*model, ride);
    model->setScrubberProgress(0.5);
    // 09:50 is 590 s, half of the riding time.
    const QString removed = QStringLiteral("Keep only the first 09:50 of this activity. Route, heart rate, and power "
                                           "data after that point will be removed.\n\n");
    EXPECT_EQ(DetailAlerts::trimConfirmMessage(*model), removed + "You can Undo Trim for 30 days.");
    const QString forGood = removed + "This trim cannot be undone: some of this activity's totals are not valid "
                                      "numbers, so the full activity cannot be kept for Undo Trim.";
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Pointers to the setters, so the loop can break each total in turn and restore it.
    const std::pair<const char*, void (PersistedRide::*)(double)> totals[] = {
        {"averagePower", &PersistedRide::setAveragePower},
        {"averageCadence", &PersistedRide::setAverageCadence},
        {"distance", &PersistedRide::setDistance},
    };
    for (const auto& [name, set] : totals) {
        // Only distance has a real value to restore; power and cadence go back to 0.
        const double before = name == std::string_view("distance") ? ride->distance() : 0.0;
        (ride.get()->*set)(nan);
        // One non-finite total is enough to switch the message to the cannot-be-undone text.
        EXPECT_EQ(DetailAlerts::alert(*model, Kind::trimConfirm).message, forGood) << name;
        (ride.get()->*set)(before);
    }
    // Infinity is saved to the store, so the trim starts from a stored non-finite distance.
    ride->setDistance(inf);
    ASSERT_TRUE(store.context().save());
    model->setShowTrimConfirm(true);
    ASSERT_TRUE(DetailAlerts::presented(*model));
    EXPECT_EQ(DetailAlerts::presented(*model)->message, forGood);
    model->setShowTrimConfirm(false);
    QSignalSpy derived(model.get(), &RideDetailModel::derivedDataChanged);
    DetailAlerts::performTrim(*model);
    ASSERT_TRUE(waitForDerived(derived));
    EXPECT_EQ(ride->routePoints()->size(), 60u);
    // After the trim the distance is finite again.
    EXPECT_TRUE(std::isfinite(ride->distance()));
    EXPECT_EQ(ride->trimmedAt(), clock);
    // No backup is kept, nothing is left unsaved, and no alert stays up.
    EXPECT_FALSE(ride->preTrimBackup());
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_FALSE(DetailAlerts::presented(*model));
    for (const auto& e : model->actionsMenu(clock)) EXPECT_NE(e.action, DetailMenuEntry::Action::undoTrim);
}

// Series the store failed to read are never cut: cutting would store empty series in their place.
TEST_F(DetailActionsTest, ATrimOfSeriesTheStoreCannotReadIsRefusedAloud)
{
    // A ride with a 30-point route.
    addRide([](PersistedRide& r) { r.setRoutePoints(route(r.date(), 30)); });
    store.open(); // a fresh context: nothing of the ride is loaded yet
    // Breaks the stored blobs so the series cannot be read.
    breakRideBlobs(store.path());
    const auto ride = store.context().fetch<PersistedRide>().value().front();
    auto model = makeModel();
    show(*model, ride);
    model->setScrubberProgress(0.5);
    QSignalSpy presentation(model.get(), &RideDetailModel::presentationChanged);
    DetailAlerts::performTrim(*model);
    EXPECT_FALSE(ride->trimmedAt());
    EXPECT_FALSE(ride->preTrimBackup());
    EXPECT_FALSE(store.context().hasChanges());
    // The scrubber stays at 0.5.
    EXPECT_EQ(model->scrubberProgress(), 0.5);
    const auto alert = DetailAlerts::presented(*model);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->kind, Kind::trimRefused);
    EXPECT_EQ(alert->title, "Activity Not Trimmed");
    // The reason is the unread series, not a backup.
    EXPECT_EQ(alert->message, "Some of this activity's route or samples could not be read, so nothing was removed.");
    // The refusal alert changes the presentation at least once.
    EXPECT_GE(presentation.count(), 1);
    // Restores the blobs the case broke.
    mendRideBlobs(store.path());
}

// An edit the store does not keep is told in the pane, with why, until dismissed, as not saved yet: the change
// stays in the context and the next save that goes through keeps it; when none does before the application
// ends, a relaunch finds the store as it was.
TEST_F(DetailActionsTest, AnEditTheStoreDoesNotKeepIsToldAsNotSavedYet)
{
    struct Case {
        const char* name;
        void (*refuse)(data::ModelContext&);
        void (*allow)(data::ModelContext&);
        QString reason;
        bool savedLater; // the disk gets room, or the store becomes writable, before the end
    };
    const auto readOnly = [](data::ModelContext& c) { ASSERT_TRUE(c.database().exec("PRAGMA query_only = 1")); };
    const auto writable = [](data::ModelContext& c) { ASSERT_TRUE(c.database().exec("PRAGMA query_only = 0")); };
    const Case cases[] = {
        {"a full disk gets room", fillDisk, makeRoom, QStringLiteral("The disk is full."), true},
        {"a store that cannot be written stays so", readOnly, writable,
         QStringLiteral("The activity store cannot be written."), false},
    };
    // One ride for every case to fetch.
    rideWithPause();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fetched afresh each case, since the store was reopened at the end of the previous one.
        const auto shown = store.context().fetch<PersistedRide>().value().front();
        const std::string notesBefore = shown->notes().value_or("");
        auto pane = shownPane(shown);
        RideDetailModel* model = &pane->model();
        c.refuse(store.context());
        // The letter differs per case, so the stored notes show which case's save went through.
        const std::string notes(20'000, c.savedLater ? 'k' : 'l'); // more than the pages the ride has
        // The edit's save is refused, and the model presents saveFailed.
        model->setNotes(QString::fromStdString(notes));
        const auto alert = DetailAlerts::presented(*model);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->kind, Kind::saveFailed);
        EXPECT_EQ(alert->title, "Change Not Saved");
        const QString told = QStringLiteral("Your change to this activity is not saved yet: ") + c.reason +
                             QStringLiteral(" It stays in this session and is saved with the next save that works; "
                                            "if none works before Ridgeloom quits, it is lost.");
        EXPECT_EQ(alert->message, told);
        ASSERT_EQ(alert->buttons.size(), 1u);
        // Lets the pane build the alert sheet named detailAlert.
        QApplication::processEvents();
        auto* sheet = pane->findChild<Sheet*>(QStringLiteral("detailAlert"));
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("alertMessage"))->text(), told);
        if (c.savedLater) sheet->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-change-not-saved.png"));
        DetailAlerts::answer(*model, Kind::saveFailed, 0);
        EXPECT_FALSE(DetailAlerts::presented(*model));
        // After dismissal the unsaved change is still in the context.
        EXPECT_TRUE(store.context().hasChanges());

        c.allow(store.context());
        if (c.savedLater) {
            // A different edit saves now, and the pending notes go with it.
            model->setActivityType(QStringLiteral("running")); // the next save, of another change
            EXPECT_FALSE(DetailAlerts::presented(*model));
            EXPECT_FALSE(store.context().hasChanges());
        }
        // The pane is destroyed before the store is reopened.
        pane.reset();
        store.open(); // as after a relaunch
        const auto stored = store.context().fetch<PersistedRide>().value();
        ASSERT_EQ(stored.size(), 1u);
        // Only the saved case finds the new notes; the other finds the notes from before.
        EXPECT_EQ(stored.front()->notes().value_or(""), c.savedLater ? notes : notesBefore);
    }
}

// ---- splits ----

TEST(SplitsTableTest, EntriesLabelsAndElevationTexts)
{
    using S = SplitDistance;
    // The metric list starts with Kilometer and the imperial one with Mile.
    EXPECT_EQ(SplitsTable::entries(true),
              (std::vector<SplitDistance>{S::kilometer, S::fourHundredMeters, S::sixteenHundredMeters, S::quarterMile}));
    EXPECT_EQ(SplitsTable::entries(false), (std::vector<SplitDistance>{S::mile, S::quarterMile, S::fourHundredMeters,
                                                                      S::sixteenHundredMeters, S::oneThousandMeters}));
    const std::pair<S, const char*> labels[] = {{S::mile, "Mile"},         {S::quarterMile, "\u00BC Mile"},
                                                {S::fourHundredMeters, "400m"}, {S::sixteenHundredMeters, "1600m"},
                                                {S::oneThousandMeters, "1000m"}, {S::kilometer, "Kilometer"}};
    for (auto [distance, label] : labels) EXPECT_EQ(SplitsTable::splitDistanceLabel(distance), QString::fromUtf8(label));

    struct Case {
        double meters;
        bool metric;
        const char* text;
        bool gain;
    };
    // Meters round to whole units: 12.4 gives +12 m and -39.6 gives -40 m. -0.3 reads "-0 m" and
    // is not a gain, while 0.0 is. In feet, 12.4 m is about 40.7 ft, so +41 ft, and -1 m is about
    // 3.28 ft, so -3 ft.
    const Case cases[] = {
        {0.0, true, "+0 m", true},     {-0.3, true, "-0 m", false},  {12.4, true, "+12 m", true},
        {-39.6, true, "-40 m", false}, {12.4, false, "+41 ft", true}, {-1.0, false, "-3 ft", false},
        {0.0, false, "+0 ft", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitsTable::elevationText(c.meters, c.metric), c.text) << c.meters;
        EXPECT_EQ(SplitsTable::isGain(c.meters), c.gain) << c.meters;
    }
    const MileSplit splits[] = {{1, 300}, {2, 330}, {3, 420}};
    // The mean of 300, 330 and 420 is 1050 / 3 = 350.
    EXPECT_DOUBLE_EQ(SplitsTable::averagePace(splits), 350);
}

TEST_F(DetailActionsTest, SplitLengthIsRememberedPerActivityAndRecomputesTheSplitsAlone)
{
    auto model = makeModel();
    const auto first = rideWithPause();
    const auto second = addRide([](PersistedRide& r) {
        r.setRoutePoints(route(r.date(), 200));
    });
    show(*model, first);
    // With no unit choice stored, miles are used.
    EXPECT_EQ(model->effectiveSplitDistance(), SplitDistance::mile); // imperial by default
    const size_t miles = model->splits().size();

    model->setSelectedSplitNumber(1);
    QSignalSpy derived(model.get(), &RideDetailModel::derivedDataChanged);
    QSignalSpy splitsSpy(model.get(), &RideDetailModel::splitsChanged);
    QSignalSpy selection(model.get(), &RideDetailModel::selectionChanged);
    // Changing the split length recomputes only the splits: no derivedDataChanged, one
    // splitsChanged, and the selection cleared with one selectionChanged.
    SplitsTable::setSplitDistance(*model, SplitDistance::fourHundredMeters);
    EXPECT_EQ(model->splits(), RideAnalysis::computeSplits(model->routePoints(), false, SplitDistance::fourHundredMeters));
    EXPECT_GT(model->splits().size(), miles);
    EXPECT_FALSE(model->selectedSplitNumber());
    EXPECT_EQ(derived.count(), 0); // the splits alone
    EXPECT_EQ(splitsSpy.count(), 1);
    EXPECT_EQ(selection.count(), 1);
    // The key is "splitDistance_" followed by the ride id; mid(14) skips that 14-character prefix,
    // and the id part must be upper-case.
    const QString key = QStringLiteral("splitDistance_") + QString::fromStdString(first->rideID().uuidString());
    EXPECT_EQ(key.mid(14), key.mid(14).toUpper());
    EXPECT_EQ(defaults.stringValue(key), "400m");

    // Another activity of its own; a fresh pane reads each one's choice back.
    show(*model, second);
    SplitsTable::setSplitDistance(*model, SplitDistance::sixteenHundredMeters);
    // Switching the default to metric: the third ride, with no stored choice, gets Kilometer,
    // while the first two keep their stored lengths.
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
    struct Case {
        std::shared_ptr<PersistedRide> ride;
        SplitDistance expected;
    };
    const auto third = addRide([](PersistedRide& r) { r.setRoutePoints(route(r.date(), 200)); });
    for (const Case& c : {Case{first, SplitDistance::fourHundredMeters}, Case{second, SplitDistance::sixteenHundredMeters},
                          Case{third, SplitDistance::kilometer}}) {
        auto fresh = makeModel();
        show(*fresh, c.ride);
        EXPECT_EQ(fresh->effectiveSplitDistance(), c.expected);
        EXPECT_EQ(fresh->splits(), RideAnalysis::computeSplits(fresh->routePoints(), true, c.expected));
    }
}

// ---- exports ----

TEST_F(DetailActionsTest, ExportsWriteFilesTheReadersTakeBackAndFailWithoutLeavingAPartialFile)
{
    const auto ride = rideWithPause();
    ride->setNotes(std::string("Windy"));
    const QString gpxPath = dir.filePath(QStringLiteral("out/a.gpx"));
    const QString jsonPath = dir.filePath(QStringLiteral("out/a.json"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("out")));

    // The GPX reads back with all 120 points; its timestamps are whole seconds, so the last one
    // equals the rounded route time.
    const auto gpxWritten = RideExport::run(RideExport::makeJob(*ride, RideExport::Format::gpx, gpxPath));
    ASSERT_TRUE(gpxWritten) << gpxWritten.error().toStdString();
    QFile gpx(gpxPath);
    ASSERT_TRUE(gpx.open(QIODevice::ReadOnly));
    const ImportedActivity parsed = GPXParser::parse(gpx.readAll());
    ASSERT_EQ(parsed.trackpoints.size(), 120u);
    const auto route = ride->routePoints();
    EXPECT_EQ(parsed.trackpoints.back().timestamp.timeIntervalSinceReferenceDate(),
              std::round(route->back().timestamp.timeIntervalSinceReferenceDate()));
    // Heart rate travels with the trackpoints.
    EXPECT_TRUE(parsed.trackpoints.front().heartRate);

    const auto archiveWritten = RideExport::run(RideExport::makeJob(*ride, RideExport::Format::archive, jsonPath));
    ASSERT_TRUE(archiveWritten) << archiveWritten.error().toStdString();
    QFile json(jsonPath);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    // The archive decodes to the same ride id and notes, and rebuilding the ride gives the same
    // route bytes.
    const auto archive = RideArchiveImporter::decode(json.readAll().toStdString());
    ASSERT_EQ(archive.rides.size(), 1u);
    EXPECT_EQ(archive.rides[0].rideID, ride->rideID());
    EXPECT_EQ(archive.rides[0].notes, std::optional<std::string>("Windy"));
    const auto back = RideArchiveImporter::makePersistedRide(archive.rides[0]);
    EXPECT_EQ(back->routeData(), ride->routeData());

    // A folder that cannot be written: the reason comes back, no file and no temporary is left behind.
    const QString locked = lockedFolder();
    // A folder that cannot be written: the result carries a non-empty error, and no file or hidden
    // temporary named b.gpx is left.
    const auto refused = RideExport::run(RideExport::makeJob(*ride, RideExport::Format::gpx, locked + "/b.gpx"));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().isEmpty());
    EXPECT_TRUE(QDir(locked).entryList({QStringLiteral("b.gpx*")}, QDir::AllEntries | QDir::Hidden).isEmpty());

    // An archive that cannot be encoded writes nothing, and an existing file keeps its content.
    ride->setDistance(std::numeric_limits<double>::infinity());
    // Reads the existing archive before the failing export.
    const QByteArray kept = [&] { QFile f(jsonPath); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // An infinite distance cannot be encoded, so the export fails and the file keeps the bytes
    // read above.
    const auto unencodable = RideExport::run(RideExport::makeJob(*ride, RideExport::Format::archive, jsonPath));
    ASSERT_FALSE(unencodable);
    EXPECT_FALSE(unencodable.error().isEmpty());
    QFile again(jsonPath);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), kept);
}

} // namespace
} // namespace ridgeloom::test
