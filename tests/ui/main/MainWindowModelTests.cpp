/*
 * Checks MainWindowModel against a real store that the MainWindowFixture provides, along with its
 * defaults, calendar and clock. The tests cover the first load and the expanded year and selection
 * it picks, and the counts of each year. They also cover the delete confirmation, the queue of
 * alerts with their texts, and the progress cards. The first load ends only once the event loop
 * runs, so the tests that need it pump the loop with QTest::qWaitFor or use loadedModel(). Other
 * tests set the import, export and detection state directly through test::showFields and then read
 * what the model derives from it.
 */
#include <QThreadPool>

#include <gtest/gtest.h>

#include "ui/main/MacYearRidesView.h"
#include "ui/main/MainWindowTestSupport.h"

using namespace ridgeloom;
using Summary = RideHistoryQuery::YearCount;

namespace {

// Adds nothing to the fixture. Each test gets its own store, defaults and calendar, and the
// helpers addRide, at, options, loadedModel and persistenceLines come from the fixture.
class MainWindowModelTest : public test::MainWindowFixture {};

// Builds a one-element selection from the ride's persistent identifier, in the same form
// selectedRides() returns, so the two compare directly.
RideSelection only(const std::shared_ptr<PersistedRide>& ride) { return {ride->persistentModelID()}; }

} // namespace

// The fixture's current year is 2024, so only 2024 opens. The newest ride of that year is chosen
// even though its date is later than the clock.
TEST_F(MainWindowModelTest, FirstLoadOpensTheCurrentYearAndSelectsItsNewestRide)
{
    addRide(at(2024, 3, 1));
    addRide(at(2024, 5, 20));
    const auto newest = addRide(at(2024, 7, 1)); // after the clock, but in the current year
    addRide(at(2023, 12, 31));
    addRide(at(2021, 2, 2));

    MainWindowModel model(store.context(), options());
    model.initialLoad();
    // initialLoad only schedules the work, so right after the call nothing has loaded. The empty
    // state is also held back until the load is done, so it does not show before the counts are
    // known.
    EXPECT_FALSE(model.hasLoaded()); // the load waits for the event loop
    EXPECT_FALSE(model.showsEmptyState());
    // qWaitFor keeps processing events until the predicate holds or its timeout runs out, so a
    // load that never finishes fails here rather than hanging.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.hasLoaded(); }));

    // The summaries are sorted by year, newest first, and each holds that year's ride count.
    EXPECT_EQ(model.allYearSummaries(), (std::vector<Summary>{{2024, 3}, {2023, 1}, {2021, 1}}));
    EXPECT_EQ(model.totalActivityCount(), 5);
    EXPECT_EQ(model.totalText(), QStringLiteral("5 activities"));
    EXPECT_EQ(model.expandedYears(), (std::set<int64_t>{2024}));
    ASSERT_NE(model.yearList(2024), nullptr);
    EXPECT_EQ(model.yearList(2024)->rides().size(), 3u);
    // Only an expanded year has a year list. 2023 stays collapsed, so it has none.
    EXPECT_EQ(model.yearList(2023), nullptr);
    EXPECT_EQ(model.selectedRides(), only(newest));
    EXPECT_EQ(model.detailMode(), DetailMode::singleRide);
}

// The first load's counts are read on a worker as the window is made; a ride saved after that still counts.
TEST_F(MainWindowModelTest, FirstLoadCountsARideSavedAfterTheWindowWasMade)
{
    addRide(at(2024, 3, 1));
    MainWindowModel model(store.context(), options());
    // waitForDone blocks until the global pool is idle, so the count started by the constructor is
    // done before the 2023 ride is saved. The expected summaries show that the finished load still
    // includes that ride.
    QThreadPool::globalInstance()->waitForDone(); // the worker's count is done before the save
    addRide(at(2023, 5, 1));
    model.initialLoad();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.hasLoaded(); }));
    EXPECT_EQ(model.allYearSummaries(), (std::vector<Summary>{{2024, 1}, {2023, 1}}));
}

TEST_F(MainWindowModelTest, FirstLoadKeepsASelectionTheUserMadeFirst)
{
    addRide(at(2024, 5, 20));
    const auto older = addRide(at(2023, 1, 1));
    MainWindowModel model(store.context(), options());
    model.initialLoad();
    // This selection is made before the load ends. When the load does end, it keeps this selection
    // instead of picking the newest ride.
    model.setSelectedRides(only(older));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.hasLoaded(); }));
    EXPECT_EQ(model.selectedRides(), only(older));
    EXPECT_EQ(model.selectedRide(), older);
}

TEST_F(MainWindowModelTest, FirstLoadWithoutRidesThisYear)
{
    {
        // An empty store: the empty state only after the load.
        auto model = loadedModel();
        EXPECT_TRUE(model->showsEmptyState());
        EXPECT_EQ(model->totalText(), QStringLiteral("0 activities"));
        // Even an empty store expands the current year, 2024, although it has no rides.
        EXPECT_EQ(model->expandedYears(), (std::set<int64_t>{2024}));
        EXPECT_TRUE(model->selectedRides().empty());
    }
    // Rides two and four years back: two sections, none open, nothing selected.
    addRide(at(2022, 4, 1));
    addRide(at(2020, 4, 1));
    // A ride dated after the current year still gets its own summary, and it comes first because
    // the summaries are sorted newest first.
    addRide(at(2025, 4, 1)); // a year after the current one is listed too (the store's query mends that)
    auto model = loadedModel();
    EXPECT_EQ(model->allYearSummaries(), (std::vector<Summary>{{2025, 1}, {2022, 1}, {2020, 1}}));
    EXPECT_TRUE(model->selectedRides().empty());
    EXPECT_EQ(model->yearList(2022), nullptr);
    // With nothing selected, the detail column shows the placeholder.
    EXPECT_EQ(model->detailMode(), DetailMode::placeholder);
}

// The selection holds only identifiers. selectedRide() resolves them on each call and gives null
// for a ride that is soft-deleted or removed from the store.
TEST_F(MainWindowModelTest, SelectedRideIsLookedUpByIdentifierAndMustBeLive)
{
    const auto a = addRide(at(2024, 5, 1));
    const auto b = addRide(at(2024, 5, 2));
    auto model = loadedModel();

    model->setSelectedRides(only(a));
    EXPECT_EQ(model->selectedRide(), a);
    // Once deletedAt is set and saved, the ride no longer counts as live. Its identifier stays
    // selected, but it resolves to null.
    a->setDeletedAt(at(2024, 6, 1));
    ASSERT_TRUE(store.context().save());
    EXPECT_EQ(model->selectedRide(), nullptr);
    EXPECT_EQ(model->detailMode(), DetailMode::placeholder);

    // This removes b from the store entirely, unlike the soft delete above, and it is selected
    // only after the removal.
    store.context().deleteModel(*b);
    ASSERT_TRUE(store.context().save());
    model->setSelectedRides(only(b));
    EXPECT_EQ(model->selectedRide(), nullptr);
    EXPECT_EQ(model->detailMode(), DetailMode::placeholder);

    // Two identifiers give the multi-selection mode even though neither ride is live. The title
    // and the button count the identifiers, so both show 2.
    model->setSelectedRides({a->persistentModelID(), b->persistentModelID()});
    EXPECT_EQ(model->selectedRide(), nullptr);
    EXPECT_EQ(model->detailMode(), DetailMode::multiSelection);
    EXPECT_EQ(model->multiSelectionTitle(), QStringLiteral("2 Activities Selected"));
    EXPECT_EQ(model->batchDetectButtonText(), QStringLiteral("Detect Streets & Trails (2)"));
    EXPECT_TRUE(model->batchDetectButtonEnabled());
    // showFields writes into the detection state. While a batch is running, the batch button is
    // disabled.
    test::showFields(model->detectionState(), [](DetectionFields& s) { s.isBatchDetecting = true; });
    EXPECT_FALSE(model->batchDetectButtonEnabled());
}

TEST_F(MainWindowModelTest, Texts)
{
    // activitiesText does not switch to the singular, so 1 gives "1 activities". The import and
    // export alerts below do switch.
    EXPECT_EQ(MainWindowModel::activitiesText(1), QStringLiteral("1 activities"));
    EXPECT_EQ(MainWindowModel::activitiesText(12345), QStringLiteral("12345 activities"));
    EXPECT_EQ(MainWindowModel::yearText(2024), QStringLiteral("2024"));
    // options() supplies the version 1.4.2. With an empty version string the prefix and its
    // trailing space remain.
    EXPECT_EQ(MainWindowModel(store.context(), options()).versionText(), QStringLiteral("Version: 1.4.2"));
    EXPECT_EQ(MainWindowModel(store.context(), options(QString())).versionText(), QStringLiteral("Version: "));
}

// Only the exact string "metric" selects metric. A different case, an empty string and "imperial"
// all give imperial.
TEST_F(MainWindowModelTest, UnitSystemOfTheYearListsFollowsThePreference)
{
    addRide(at(2024, 5, 1));
    auto model = loadedModel();
    const struct {
        const char* stored;
        UnitSystem expected;
    } cases[] = {{"metric", UnitSystem::metric}, {"Metric", UnitSystem::imperial}, {"", UnitSystem::imperial},
                 {"imperial", UnitSystem::imperial}};
    for (const auto& c : cases) {
        defaults.setString(QStringLiteral("unitSystem"), QString::fromUtf8(c.stored));
        // Collapsing and then expanding builds a new year list, so each case reads a list made
        // after its preference was written.
        model->setExpanded(2024, false);
        model->setExpanded(2024, true);
        ASSERT_NE(model->yearList(2024), nullptr);
        EXPECT_EQ(model->yearList(2024)->unitSystem(), c.expected) << c.stored;
    }
}

// Rides are grouped by calendar year in the calendar's time zone. Midnight on 1 January 2024 in
// Berlin is still 2023 in UTC, yet it falls in 2024, and the last second of 2023 in Berlin stays
// in 2023.
TEST_F(MainWindowModelTest, YearListsHoldLocalCalendarYears)
{
    const QTimeZone berlin("Europe/Berlin");
    calendar.timeZone = berlin;
    const auto firstMoment = addRide(at(2024, 1, 1, 0, 0, 0, berlin));
    const auto lastMoment = addRide(at(2023, 12, 31, 23, 59, 59, berlin));
    auto model = loadedModel();
    // 2023 is not the current year, so it has to be expanded by hand before it has a list.
    model->setExpanded(2023, true);
    ASSERT_NE(model->yearList(2024), nullptr);
    ASSERT_NE(model->yearList(2023), nullptr);
    EXPECT_EQ(model->yearList(2024)->rides(), (std::vector<std::shared_ptr<PersistedRide>>{firstMoment}));
    EXPECT_EQ(model->yearList(2023)->rides(), (std::vector<std::shared_ptr<PersistedRide>>{lastMoment}));
}

TEST_F(MainWindowModelTest, SoftDeleteAsksThenHidesTheRideAndReloadsTheCounts)
{
    // The second argument sets this ride's distance, and 1609.34 shows as "1.00 mi" in the
    // question below.
    const auto ride = addRide(at(2024, 5, 1), 1609.34);
    addRide(at(2024, 4, 1));
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
    auto model = loadedModel();
    model->setSelectedRides(only(ride));

    DeleteConfirmation asked;
    // A handler that returns false makes confirmDelete return false and leave the ride and the
    // context untouched.
    EXPECT_FALSE(model->confirmDelete(ride, [&](const DeleteConfirmation& c) {
        asked = c;
        return false;
    }));
    EXPECT_EQ(asked.messageText, QStringLiteral("Delete this activity?"));
    // Nothing here syncs or recovers deleted activities: the question promises neither.
    EXPECT_TRUE(asked.informativeText.endsWith(QStringLiteral(" \u00B7 1.00 mi\n\nIt's removed from your history.")));
    EXPECT_EQ(asked.deleteButton, QStringLiteral("Delete"));
    EXPECT_EQ(asked.cancelButton, QStringLiteral("Cancel"));
    EXPECT_FALSE(ride->deletedAt());
    EXPECT_FALSE(store.context().hasChanges());

    // Confirming stamps deletedAt with the fixture's clock and saves at once, so no changes are
    // pending. It then reloads the open year list and the counts: 2 rides in 2024 become 1.
    EXPECT_TRUE(model->confirmDelete(ride, [](const DeleteConfirmation&) { return true; }));
    EXPECT_EQ(ride->deletedAt(), at(2024, 6, 15, 18));
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(model->yearList(2024)->rides().size(), 1u);
    EXPECT_EQ(model->allYearSummaries(), (std::vector<Summary>{{2024, 1}}));
    EXPECT_EQ(model->totalActivityCount(), 1);
    // It leaves the selection at once; the detail column falls back to the placeholder.
    EXPECT_TRUE(model->selectedRides().empty());
    EXPECT_EQ(model->detailMode(), DetailMode::placeholder);
    // A save that succeeds writes nothing to the persistence log.
    EXPECT_TRUE(persistenceLines().empty());
}

// The question stayed open while the activity left the history (an import replaced it, or it was deleted): the
// answer deletes nothing, the replacement included, and the person is told so.
TEST_F(MainWindowModelTest, ADeleteAnsweredAfterTheActivityLeftTheHistoryDeletesNothingAndSaysSo)
{
    // In each case the handler changes the store while the question is still open and then answers
    // yes. The model has to check the ride again after the answer, not before the question.
    const auto replacedRide = addRide(at(2024, 5, 1));
    const auto deletedRide = addRide(at(2024, 4, 1));
    const auto other = addRide(at(2024, 3, 1));
    auto model = loadedModel();
    data::FetchDescriptor<PersistedRide> live;
    live.predicate = PersistedRide::live();
    std::shared_ptr<PersistedRide> replacement;
    const struct {
        const char* what;
        std::shared_ptr<PersistedRide> ride;
        std::function<void()> meanwhile;
        int64_t liveAfter;
    } cases[] = {
        {"replaced by an import", replacedRide,
         [&] {
             store.context().deleteModel(*replacedRide);
             replacement = addRide(at(2024, 5, 1));
         },
         3},
        {"deleted meanwhile", deletedRide, [&] { deletedRide->setDeletedAt(at(2024, 6, 1)); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(model->confirmDelete(c.ride, [&](const DeleteConfirmation&) {
            c.meanwhile();
            EXPECT_TRUE(store.context().save());
            return true;
        }));
        EXPECT_EQ(model->currentAlert(), std::optional<AlertKind>(AlertKind::notDeleted));
        EXPECT_TRUE(model->currentAlertMessage().startsWith(QStringLiteral("The activity was not deleted: it left your history")))
            << model->currentAlertMessage().toStdString();
        EXPECT_TRUE(other->isLive());
        // The replacement is made in the first case and checked in both, so neither answer may
        // delete it.
        ASSERT_TRUE(replacement);
        EXPECT_TRUE(replacement->isLive());
        EXPECT_FALSE(store.context().hasChanges());
        // Counting the live rows in the store shows that nothing beyond the handler's own change
        // was deleted.
        EXPECT_EQ(store.context().fetchCount(live).value(), c.liveAfter);
        // The alert is dismissed so that the next case's alert becomes the current one.
        model->dismissCurrentAlert();
    }
    EXPECT_EQ(MainWindowModel::alertTitle(AlertKind::notDeleted), QStringLiteral("Activity Not Deleted"));
}

TEST_F(MainWindowModelTest, AFailedDeleteSaveIsLoggedAndNotUndone)
{
    const auto ride = addRide(at(2024, 5, 1));
    addRide(at(2023, 5, 1));
    // The trigger makes every UPDATE on PersistedRide fail, so saving the new deletedAt fails with
    // this message.
    test::execOnFile(store.path(), "CREATE TRIGGER refuse BEFORE UPDATE ON PersistedRide "
                                   "BEGIN SELECT RAISE(ABORT, 'store is read-only'); END");
    auto model = loadedModel();
    EXPECT_TRUE(model->confirmDelete(ride, [](const DeleteConfirmation&) { return true; }));
    // The failed save is not undone: the ride keeps its deletedAt in memory and the context still
    // has pending changes.
    EXPECT_TRUE(ride->deletedAt().has_value());
    EXPECT_TRUE(store.context().hasChanges());
    const auto lines = persistenceLines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with a start of 0 only matches at the beginning, so this checks that the line starts
    // with the prefix.
    EXPECT_EQ(lines[0].rfind("PersistedRideEdit save failed \u2014 ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("store is read-only"), std::string::npos);
    // The unsaved deletion already counts, and the user is told it is not saved yet.
    EXPECT_EQ(model->allYearSummaries(), (std::vector<Summary>{{2023, 1}}));
    ASSERT_EQ(model->currentAlert(), AlertKind::changeNotSaved);
    EXPECT_TRUE(model->currentAlertMessage().startsWith(
        QStringLiteral("The activity is gone from the list. Its deletion is not saved yet: ")))
        << model->currentAlertMessage().toStdString();
}

TEST_F(MainWindowModelTest, RefreshAfterImportClosesEverythingThenReopensTheCurrentYear)
{
    const auto older = addRide(at(2024, 2, 1));
    auto model = loadedModel();
    // A year can be expanded even when it has no rides.
    model->setExpanded(2023, true);
    model->setSelectedRides(only(older));
    const QUuid before = model->listRefreshID();
    const auto imported = addRide(at(2024, 6, 1));

    // The first part runs at once: every year collapses, the selection clears, the total is
    // recounted to 2 and the list gets a new refresh ID. Reopening the current year and selecting
    // its newest ride, the imported one, happens later, hence the 30-second wait.
    model->refreshAfterImport();
    EXPECT_TRUE(model->expandedYears().empty());
    EXPECT_TRUE(model->selectedRides().empty());
    EXPECT_EQ(model->totalActivityCount(), 2);
    EXPECT_NE(model->listRefreshID(), before);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->selectedRides().empty(); }, 30000));
    EXPECT_EQ(model->expandedYears(), (std::set<int64_t>{2024}));
    EXPECT_EQ(model->selectedRides(), only(imported));
}

TEST_F(MainWindowModelTest, RemoteChangeReloadsOnlyTheSummaries)
{
    const auto ride = addRide(at(2024, 5, 1));
    auto model = loadedModel();
    // The raw SQL sets deletedAt on every row behind the context's back. Only
    // checkForRemoteChanges makes the model see it.
    test::execOnFile(store.path(), "UPDATE PersistedRide SET deletedAt = 0");
    store.context().checkForRemoteChanges();
    // The summaries and the year list go, but the expanded years and the selection stay as they
    // were.
    EXPECT_TRUE(model->allYearSummaries().empty());
    EXPECT_EQ(model->totalActivityCount(), 0);
    EXPECT_TRUE(model->yearList(2024) == nullptr);
    EXPECT_EQ(model->selectedRides(), only(ride));
    EXPECT_EQ(model->expandedYears(), (std::set<int64_t>{2024}));
}

TEST_F(MainWindowModelTest, AlertTexts)
{
    MainWindowModel model(store.context(), options());
    const struct {
        // Unlisted fields default to no deleted skips, duplicates tested and no stop reason.
        int imported, skipped, deleted = 0;
        bool tested = true;
        const char* message;
        const char* stopped = nullptr;
    } imports[] = {{1, 1, 0, true, "Imported 1 activity. Skipped 1 duplicate."},
                   {0, 0, 0, true, "Imported 0 activities. Skipped 0 duplicates."},
                   {12, 2, 0, true, "Imported 12 activities. Skipped 2 duplicates."},
                   // Copies of deleted activities are told apart, with the way back that works.
                   {0, 5, 5, true, "Imported 0 activities. Skipped 0 duplicates. Skipped 5 activities that were deleted: "
                                   "to bring one back, take its file out of the archive and pick only that file in "
                                   "\u201cImport from Strava\u2026\u201d."},
                   {2, 3, 1, true, "Imported 2 activities. Skipped 2 duplicates. Skipped 1 activity that was deleted: "
                                   "to bring one back, take its file out of the archive and pick only that file in "
                                   "\u201cImport from Strava\u2026\u201d."},
                   // Picked files are not tested for duplicates: nothing is said of them.
                   {2, 0, 0, false, "Imported 2 activities."},
                   // A run stopped by a save that failed: what is stored, and why the rest is not.
                   {200, 0, 0, true,
                    "Imported 200 activities. Skipped 0 duplicates.\n\nThe import stopped there: no more activities "
                    "could be saved. The disk is full.",
                    "The disk is full."}};
    for (const auto& c : imports) {
        test::showFields(model.importState(), [&](ImportFields& s) {
            s.importCount = c.imported;
            s.importSkipped = c.skipped;
            s.importSkippedDeleted = c.deleted;
            s.importTestedDuplicates = c.tested;
            s.importStopped = c.stopped ? std::optional(QString::fromUtf8(c.stopped)) : std::nullopt;
        });
        EXPECT_EQ(model.alertMessage(AlertKind::importComplete), QString::fromUtf8(c.message));
    }
    test::showFields(model.exportState(), [](ExportFields& s) { s.exportCount = 1; });
    EXPECT_EQ(model.alertMessage(AlertKind::exportComplete), QStringLiteral("Exported 1 activity."));
    test::showFields(model.exportState(), [](ExportFields& s) { s.exportCount = 2; });
    EXPECT_EQ(model.alertMessage(AlertKind::exportComplete), QStringLiteral("Exported 2 activities."));
    // With no import error set, the message falls back to "Unknown error".
    EXPECT_EQ(model.alertMessage(AlertKind::importError), QStringLiteral("Unknown error"));
    test::showFields(model.importState(), [](ImportFields& s) { s.importError = QStringLiteral("No GPS trackpoints found in the file."); });
    test::showFields(model.detectionState(), [](DetectionFields& s) { s.batchSummary = QStringLiteral("Detected 3 of 4 %d"); });
    EXPECT_EQ(model.alertMessage(AlertKind::importError), QStringLiteral("No GPS trackpoints found in the file."));
    // The batch summary is shown as it stands, so "%d" is not replaced by a number.
    EXPECT_EQ(model.alertMessage(AlertKind::detectComplete), QStringLiteral("Detected 3 of 4 %d"));
    EXPECT_EQ(MainWindowModel::alertTitle(AlertKind::detectComplete), QStringLiteral("Detect Complete"));
}

TEST_F(MainWindowModelTest, AlertsRaisedTogetherAreShownOneAfterTheOther)
{
    MainWindowModel model(store.context(), options());
    EXPECT_FALSE(model.currentAlert());
    test::showFields(model.importState(), [](ImportFields& s) { s.importCount = 1; });
    // The first alert becomes current, and later ones wait in order behind it.
    model.presentAlert(AlertKind::importComplete);
    model.presentAlert(AlertKind::exportComplete);
    // A second one of a kind still pending is queued with its own text, not folded into the first.
    test::showFields(model.importState(), [](ImportFields& s) { s.importCount = 2; });
    // Each alert's text is fixed when it is presented. The first import alert still says 1
    // although importCount is now 2, and the queued one says 2.
    model.presentAlert(AlertKind::importComplete);
    // isPresented is true for an alert that is still waiting in the queue, not only for the
    // current one.
    EXPECT_TRUE(model.isPresented(AlertKind::exportComplete));
    EXPECT_EQ(model.currentAlert(), AlertKind::importComplete);
    EXPECT_EQ(model.currentAlertMessage(), QStringLiteral("Imported 1 activity. Skipped 0 duplicates."));
    model.dismissCurrentAlert();
    EXPECT_EQ(model.currentAlert(), AlertKind::exportComplete);
    model.dismissCurrentAlert();
    EXPECT_EQ(model.currentAlert(), AlertKind::importComplete);
    EXPECT_EQ(model.currentAlertMessage(), QStringLiteral("Imported 2 activities. Skipped 0 duplicates."));
    model.dismissCurrentAlert();
    EXPECT_FALSE(model.isPresented(AlertKind::importComplete));
    EXPECT_FALSE(model.currentAlert());
    // Dismissing with an empty queue does nothing.
    model.dismissCurrentAlert(); // nothing left: harmless
    EXPECT_FALSE(model.currentAlert());
}

TEST_F(MainWindowModelTest, ProgressCards)
{
    MainWindowModel model(store.context(), options());
    EXPECT_TRUE(model.visibleCards().empty());
    test::showFields(model.detectionState(), [](DetectionFields& s) {
        s.isBatchDetecting = true;
        s.batchProgress = QStringLiteral("Detecting 0 of 0");
    });
    auto cards = model.visibleCards();
    ASSERT_EQ(cards.size(), 1u);
    // A batch total of 0 is shown as value 0 out of 1, so the bar never divides by zero.
    EXPECT_EQ(cards[0].value, 0);
    EXPECT_EQ(cards[0].total, 1);
    EXPECT_TRUE(cards[0].hasCancel);

    test::showFields(model.detectionState(), [](DetectionFields& s) {
        s.batchTotal = 5;
        s.batchCurrent = 3;
    });
    test::showFields(model.exportState(), [](ExportFields& s) {
        s.isExporting = true;
        s.exportCurrent = 2;
        s.exportTotal = 5;
        s.exportProgress = 0.4;
    });
    cards = model.visibleCards();
    ASSERT_EQ(cards.size(), 2u);
    // Cards are ordered from bottom to top, so the export card comes first and the batch card
    // last.
    EXPECT_EQ(cards[0].card, ProgressCard::exportCard); // below
    EXPECT_EQ(cards[0].label, QStringLiteral("Exporting GPX: 2 of 5\u2026"));
    // 2 of 5 gives 0.4, the same value as exportProgress here.
    EXPECT_EQ(cards[0].value, 0.4);
    // The bar shows what the text says, also while the activity in hand is being written.
    test::showFields(model.exportState(), [](ExportFields& s) { s.exportCurrent = 3; });
    // With exportCurrent 3 the value is 0.6 while exportProgress stays 0.4, so the bar follows
    // current over total.
    EXPECT_EQ(model.visibleCards()[0].value, 0.6);
    test::showFields(model.exportState(), [](ExportFields& s) { s.exportCurrent = 2; });
    // The card names the export that runs.
    for (const auto& [kind, label] : {std::pair{ExportKind::archive, "Exporting Ridgeloom Format: 2 of 5\u2026"},
                                      std::pair{ExportKind::yearArchives, "Exporting Ridgeloom Format by year: 2 of 5\u2026"}}) {
        test::showFields(model.exportState(), [kind = kind](ExportFields& s) { s.exportKind = kind; });
        EXPECT_EQ(model.visibleCards()[0].label, QString::fromUtf8(label));
    }
    // cards was read before the export kind changed. The export card has no cancel button; the
    // batch card does.
    EXPECT_FALSE(cards[0].hasCancel);
    EXPECT_EQ(cards[1].card, ProgressCard::batchDetectCard); // on top
    // 3 of 5 gives 0.6 for the batch.
    EXPECT_EQ(cards[1].value / cards[1].total, 0.6);

    test::showFields(model.exportState(), [](ExportFields& s) { s.isExporting = false; });
    test::showFields(model.detectionState(), [](DetectionFields& s) { s.isBatchDetecting = false; });
    test::showFields(model.importState(), [](ImportFields& s) {
        s.isImporting = true;
        s.importCurrent = 1;
        s.importTotal = 3;
    });
    cards = model.visibleCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].label, QStringLiteral("Importing 1 of 3\u2026"));

    // The archive import: the first file's six rides are done when the second file adds three more. The bar
    // follows the grown total instead of staying full.
    test::showFields(model.importState(), [](ImportFields& s) {
        s.importCurrent = 6;
        s.importTotal = 6;
        s.importProgress = 1.0;
    });
    test::showFields(model.importState(), [](ImportFields& s) { s.importTotal += 3; });
    cards = model.visibleCards();
    EXPECT_EQ(cards[0].label, QStringLiteral("Importing 6 of 9\u2026"));
    // The value comes from 6 over 9 rather than from importProgress, which still reads 1.0.
    EXPECT_DOUBLE_EQ(cards[0].value / cards[0].total, 6.0 / 9.0);
    // Before anything is counted the card says what it does.
    test::showFields(model.importState(), [](ImportFields& s) {
        s.importCurrent = 0;
        s.importTotal = 0;
    });
    EXPECT_EQ(model.visibleCards()[0].label, QStringLiteral("Preparing import\u2026"));
    test::showFields(model.importState(), [](ImportFields& s) { s.importUnpacking = QStringLiteral("export_12345.zip"); });
    // Once a file name is set for unpacking, it replaces the "Preparing" text while both counts
    // are zero.
    EXPECT_EQ(model.visibleCards()[0].label, QStringLiteral("Unpacking export_12345.zip\u2026"));
}

TEST_F(MainWindowModelTest, CancelAsksTheBatchToStop)
{
    MainWindowModel model(store.context(), options());
    // With no batch task set, cancelling does nothing.
    model.cancelBatchDetect(); // no task: nothing happens
    // The handle copied into batchTask shares its cancelled state with this one, so cancelling
    // through the model shows up here. Cancelling twice is harmless.
    const TaskHandle batch;
    test::showFields(model.detectionState(), [&](DetectionFields& s) {
        s.isBatchDetecting = true;
        s.batchTask = batch;
    });
    model.cancelBatchDetect();
    model.cancelBatchDetect();
    EXPECT_TRUE(batch.isCancelled());
    // Cancelling only asks the batch to stop. isBatchDetecting stays true until the batch itself
    // ends.
    EXPECT_TRUE(model.detectionState().fields().isBatchDetecting); // the card stays until the batch ends
}
