#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "diagnostics/PersistentLogger.h"
#include "osm/OSMCacheStore.h"
#include "osm/OsmTestSupport.h"
#include "platform/EventLoopTurn.h"
#include "platform/defaults/UserDefaults.h"
#include "store/StoreTestSupport.h"
#include "support/CoroutineGate.h"
#include "support/FailingReads.h"
#include "support/LayoutCheck.h"
#include "support/ModalDialogs.h"
#include "store/OSMTileName.h"
#include "store/RideHistoryQuery.h"
#include "ui/tools/MacSettingsView.h"
#include "usecases/DetectionRun.h"
#include "usecases/GeocodingRun.h"

#include <QMessageBox>

using namespace ridgeloom;

namespace {

std::shared_ptr<PersistedRide> addRide(data::ModelContext& ctx, int i, bool deleted = false)
{
    auto ride = std::make_shared<PersistedRide>();
    ride->setDate(Date(7e8 + i * 3600));
    ride->setSegments({{Uuid::random(), "Main Street", Date(7e8 + i * 3600), Date(7e8 + i * 3600 + 60), 100}});
    ride->setRoutePoints({{Uuid::random(), {37.7749 + i * 0.01, -122.4194}, 5, Date(7e8 + i * 3600 + 30)}});
    if (deleted) ride->setDeletedAt(Date(1));
    EXPECT_TRUE(ctx.insert(ride));
    return ride;
}

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("settings.conf"))};
    test::StoreFile store;
    // Stores `total` activities, then damages the first leaf page of their table, as a failing disk would.
    void storeDamagedRides(int total)
    {
        for (int i = 0; i < total; ++i) {
            auto ride = addRide(store.context(), i);
            ride->setNotes(std::string(400, 'n')); // long notes spread the rows over several leaf pages
        }
        ASSERT_TRUE(store.context().save());
        store.close();
        test::damagePage(store.path(), "PersistedRide", "leaf");
        store.open();
    }
};

// Before the first connection of the program opens.
const bool readsCanFail = test::FailingReads::install();

// Pauses between activities that take no time.
[[nodiscard]] QCoro::Task<void> noPause(std::chrono::milliseconds, std::optional<TaskHandle>)
{
    co_await nextEventLoopTurn();
}

const SettingsModel::Confirm deleteAll = [](const QString&, const QString&) { return true; };

// Names every place "Lakeside"; the lookup of the activity numbered `held` (from 1) waits for `gate`.
class HeldNaming final : public GeocodingRun::PlaceNaming {
public:
    test::Gate gate;
    int held = 0;

protected:
    [[nodiscard]] QCoro::Task<std::optional<std::string>> doDetectPark(std::vector<RoutePoint>) override
    {
        co_return std::nullopt;
    }
    [[nodiscard]] QCoro::Task<std::optional<std::string>> doCityName(std::vector<RoutePoint>) override
    {
        if (++asked_ == held) co_await gate.opened();
        co_return std::string("Lakeside");
    }
    [[nodiscard]] QCoro::Task<std::optional<std::string>> doBestLocationName(std::vector<RoutePoint>) override
    {
        co_return std::string("Lakeside");
    }

private:
    int asked_ = 0;
};

} // namespace

TEST_F(SettingsTest, PreferencesAreWrittenAtOnce)
{
    SettingsModel model(store.context(), defaults);
    EXPECT_EQ(model.unitSystemRaw(), QStringLiteral("imperial"));
    EXPECT_EQ(model.logLevel(), QStringLiteral("INFO"));
    model.setUnitSystemRaw(QStringLiteral("metric"));
    model.setLogLevel(QStringLiteral("ERROR"));
    model.setShowCadenceOnChart(true);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("unitSystem")), QStringLiteral("metric"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("logLevel")), QStringLiteral("ERROR"));
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("showCadenceOnChart")));
}

TEST_F(SettingsTest, BackfillReportsProgressAndItsResult)
{
    auto& ctx = store.context();
    for (int i = 0; i < 60; ++i) addRide(ctx, i);
    ASSERT_TRUE(ctx.save());
    SettingsModel model(ctx, defaults);
    model.refreshTileHistoryCount();
    EXPECT_EQ(model.backfillButtonTitle(), QStringLiteral("Run Backfill"));
    EXPECT_TRUE(model.backfillButtonEnabled());

    std::vector<QString> labels;
    QObject::connect(&model, &SettingsModel::changed, [&] {
        if (model.isBackfilling()) labels.push_back(model.progressLabel());
    });
    model.runBackfill();
    EXPECT_TRUE(model.isBackfilling());
    QTRY_VERIFY_WITH_TIMEOUT(!model.isBackfilling(), 10000);
    EXPECT_NE(std::find(labels.begin(), labels.end(), QStringLiteral("Processing 25 / 60 activities\u2026")), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), QStringLiteral("Processing 60 / 60 activities\u2026")), labels.end());
    ASSERT_TRUE(model.backfillResultMessage());
    EXPECT_TRUE(model.backfillResultMessage()->startsWith(QStringLiteral("Inserted ")));
    EXPECT_TRUE(model.backfillResultMessage()->endsWith(QStringLiteral(" (tile, name) entries from 60 activities.")));
    EXPECT_GT(model.tileHistoryRowCount().value_or(0), 0);
    EXPECT_EQ(model.backfillButtonTitle(), QStringLiteral("Backfill Already Complete"));
    EXPECT_FALSE(model.backfillButtonEnabled());
}

// Cancel, pressed in the window while the backfill runs, stops it at its next report: nothing is written and a
// later run still finds an empty history.
TEST_F(SettingsTest, CancelledBackfillWritesNothing)
{
    auto& ctx = store.context();
    for (int i = 0; i < 60; ++i) addRide(ctx, i);
    ASSERT_TRUE(ctx.save());
    MacSettingsView view(ctx, defaults);
    SettingsModel& model = view.model();
    model.runBackfill();
    auto* cancel = view.findChild<QPushButton*>(QStringLiteral("cancelBackfill"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->isHidden());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isBackfilling(), 10000);
    EXPECT_EQ(model.backfillResultMessage(), QStringLiteral("Backfill cancelled. Nothing was written."));
    EXPECT_TRUE(cancel->isHidden());
    const auto rows = ctx.fetchCount(data::FetchDescriptor<TileNameHistory>{});
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, 0);
    EXPECT_TRUE(model.backfillButtonEnabled());
}

TEST_F(SettingsTest, BackfillWithoutActivities)
{
    SettingsModel model(store.context(), defaults);
    model.runBackfill();
    EXPECT_EQ(model.backfillResultMessage(), QStringLiteral("No activities to scan."));
    EXPECT_FALSE(model.isBackfilling());
}

TEST_F(SettingsTest, DeleteAllActivities)
{
    auto& ctx = store.context();
    addRide(ctx, 1);
    addRide(ctx, 2, true);
    ASSERT_TRUE(ctx.save());
    SettingsModel model(ctx, defaults);
    QString informative;
    EXPECT_FALSE(model.deleteAllActivities([&](const QString&, const QString& text) {
        informative = text;
        return false;
    }));
    EXPECT_TRUE(informative.startsWith(QStringLiteral("This will permanently delete all 1 activities.")));
    EXPECT_EQ(ctx.fetchCount(data::FetchDescriptor<PersistedRide>{}).value(), 2);

    QSignalSpy deleted(&model, &SettingsModel::activitiesDeleted);
    EXPECT_TRUE(model.deleteAllActivities([](const QString&, const QString&) { return true; }));
    EXPECT_EQ(deleted.count(), 1);
    store.open();
    EXPECT_EQ(store.context().fetchCount(data::FetchDescriptor<PersistedRide>{}).value(), 0);

    SettingsModel empty(store.context(), defaults);
    EXPECT_TRUE(empty.deleteAllActivities([&](const QString&, const QString& text) {
        informative = text;
        return true;
    }));
    EXPECT_TRUE(informative.startsWith(QStringLiteral("This will permanently delete all 0 activities.")));
}

// "Delete All Activities…" deletes what its question named. While the question is open, another run may store
// activities (an import that ended meanwhile, its own question answered over this one), or the person may delete
// one of those named from the sidebar.
TEST_F(SettingsTest, DeleteAllDeletesWhatItsQuestionNamed)
{
    struct Case {
        const char* what;
        int added;              // activities stored while the question is open
        bool oneDeleted;        // one of those named deleted from the sidebar meanwhile
        std::optional<QString> told;
        int64_t rowsLeft;       // in the store file, after
    };
    const Case cases[] = {
        {"nothing changed", 0, false, std::nullopt, 0},
        {"one named deleted meanwhile", 0, true, std::nullopt, 0},
        {"one added", 1, false,
         QStringLiteral("The activities were not deleted: 1 activity was added while the question was open. Delete "
                        "All again to delete them too."),
         5},
        {"ten added, one named deleted", 10, true,
         QStringLiteral("The activities were not deleted: 10 activities were added while the question was open. "
                        "Delete All again to delete them too."),
         14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StoreFile file;
        auto& ctx = file.context();
        // Three live activities, and one the person deleted before.
        std::vector<std::shared_ptr<PersistedRide>> named;
        for (int i = 0; i < 3; ++i) named.push_back(addRide(ctx, i));
        addRide(ctx, 3, true);
        ASSERT_TRUE(ctx.save());
        SettingsModel model(ctx, defaults);
        QSignalSpy deleted(&model, &SettingsModel::activitiesDeleted);
        QString asked;
        const bool done = model.deleteAllActivities([&](const QString&, const QString& informative) {
            asked = informative;
            for (int i = 0; i < c.added; ++i) addRide(ctx, 10 + i);
            if (c.oneDeleted) named[1]->setDeletedAt(Date(7.2e8));
            EXPECT_TRUE(ctx.save());
            return true;
        });
        EXPECT_TRUE(asked.startsWith(QStringLiteral("This will permanently delete all 3 activities.")));
        EXPECT_EQ(done, !c.told);
        EXPECT_EQ(deleted.count(), c.told ? 0 : 1);
        EXPECT_EQ(model.deleteAllFailure(), c.told);
        EXPECT_FALSE(ctx.hasChanges());
        named.clear();
        file.open();
        EXPECT_EQ(file.context().fetchCount<PersistedRide>().value(), c.rowsLeft);
    }
}

// "Delete All Activities…" whose count of the activities fails (a busy file, an I/O error of the moment) asks
// nothing, since its question would name no activity, deletes nothing and says why.
TEST_F(SettingsTest, DeleteAllThatCannotCountAsksNothing)
{
    ASSERT_TRUE(readsCanFail);
    addRide(store.context(), 1);
    addRide(store.context(), 2);
    ASSERT_TRUE(store.context().save());
    const struct {
        const char* name;
        int code;
        QString told;
    } cases[] = {
        {"a busy file", SQLITE_BUSY, QStringLiteral("The activities were not deleted. Another program kept the activity store busy.")},
        {"an I/O error", SQLITE_IOERR_READ, QStringLiteral("The activities were not deleted. The disk could not be read or written.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.open(); // nothing of the store in memory: the count reads the file
        SettingsModel model(store.context(), defaults);
        QSignalSpy deleted(&model, &SettingsModel::activitiesDeleted);
        int asked = 0;
        test::FailingReads::failNextReads(1, c.code); // the count's first read only
        EXPECT_FALSE(model.deleteAllActivities([&](const QString&, const QString&) { return ++asked > 0; }));
        test::FailingReads::stop();
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(deleted.count(), 0);
        EXPECT_EQ(model.deleteAllFailure(), c.told);
        EXPECT_EQ(store.context().fetchCount<PersistedRide>().value(), 2);
    }
}

// A tile-name history that cannot be counted (a busy file, an I/O error of the moment) is not taken as empty, nor
// as complete: the backfill is not offered, not started when asked from a form that still offers it, and the form
// says why; once a count reads, it is offered again.
TEST_F(SettingsTest, ATileHistoryThatCannotBeCountedIsNotTakenAsEmpty)
{
    ASSERT_TRUE(readsCanFail);
    addRide(store.context(), 1);
    ASSERT_TRUE(store.context().save());
    const QString told = QStringLiteral("Could not count the tile-name history. Another program kept the activity store busy.");
    {
        store.open(); // nothing of the store in memory: the count reads the file
        MacSettingsView view(store.context(), defaults);
        SettingsModel& model = view.model();
        test::FailingReads::failNextReads(1, SQLITE_BUSY);
        model.refreshTileHistoryCount();
        test::FailingReads::stop();
        EXPECT_EQ(model.tileHistoryRowCount(), std::nullopt);
        EXPECT_FALSE(model.backfillButtonEnabled());
        EXPECT_EQ(model.backfillResultMessage(), told);
        // The form: the count unknown, the backfill not offered, and the reason beside it.
        auto* button = view.findChild<QPushButton*>(QStringLiteral("runBackfill"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Run Backfill"));
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(view.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/settings-tile-history-not-counted.png")));
        model.refreshTileHistoryCount();
        EXPECT_EQ(model.tileHistoryRowCount(), int64_t(0));
        EXPECT_TRUE(model.backfillButtonEnabled());
        EXPECT_EQ(model.backfillResultMessage(), std::nullopt);
    }
    store.open();
    SettingsModel model(store.context(), defaults);
    test::FailingReads::failNextReads(1, SQLITE_BUSY);
    model.runBackfill();
    test::FailingReads::stop();
    EXPECT_FALSE(model.isBackfilling());
    EXPECT_FALSE(model.backfillButtonEnabled());
    EXPECT_EQ(model.backfillResultMessage(), told);
}

// "Delete All Activities…" whose save fails deletes nothing, also not later, and says so in the form.
TEST_F(SettingsTest, DeleteAllThatCannotBeSavedDeletesNothingAndSaysWhy)
{
    addRide(store.context(), 1);
    addRide(store.context(), 2);
    ASSERT_TRUE(store.context().save());
    MacSettingsView view(store.context(), defaults);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1"));
    QSignalSpy deleted(&view.model(), &SettingsModel::activitiesDeleted);
    int asked = 0;
    view.setConfirmation([&](const QString&, const QString&) -> QCoro::Task<bool> { co_return ++asked > 0; });
    view.findChild<QPushButton*>(QStringLiteral("deleteAllActivities"))->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(deleted.count(), 0);
    const QString told = QStringLiteral("The activities were not deleted. The activity store cannot be written.");
    EXPECT_EQ(view.model().deleteAllFailure(), told);
    auto* label = view.findChild<QLabel*>(QStringLiteral("deleteAllFailure"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), told);
    view.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/settings-delete-all-failed.png"));
    EXPECT_FALSE(store.context().hasChanges());
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 0"));
    EXPECT_EQ(store.context().fetchCount(data::FetchDescriptor<PersistedRide>{}).value(), 2);
}

// "Delete All Activities…" whose save fails takes back only its own deletions: changes made before it that are
// not saved yet (new street names, an activity's type) stay in the context as they were, and the next save that
// works stores them.
TEST_F(SettingsTest, AFailedDeleteAllKeepsTheChangesNotSavedYet)
{
    auto& ctx = store.context();
    auto edited = addRide(ctx, 1);
    addRide(ctx, 2);
    ASSERT_TRUE(ctx.save());
    test::fillDisk(ctx);
    // Street names learnt need room the disk does not have; every save fails from here on.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(ctx.insert(std::make_shared<OSMTileName>(47000 + i, -122000, "ELM ST", std::string(200, 'e'), 1, Date(0))));
    edited->setActivityType(std::string("hiking"));
    const auto edit = ctx.save();
    ASSERT_FALSE(edit);
    ASSERT_EQ(edit.error().reason(), "The disk is full.");

    SettingsModel model(ctx, defaults);
    QSignalSpy deleted(&model, &SettingsModel::activitiesDeleted);
    EXPECT_FALSE(model.deleteAllActivities([](const QString&, const QString&) { return true; }));
    EXPECT_EQ(model.deleteAllFailure(), QStringLiteral("The activities were not deleted. The disk is full."));
    EXPECT_EQ(deleted.count(), 0);
    EXPECT_TRUE(ctx.hasChanges());
    EXPECT_FALSE(edited->isDeleted());
    EXPECT_EQ(edited->activityType(), std::optional<std::string>("hiking"));
    EXPECT_EQ(ctx.fetchCount<PersistedRide>().value(), 2);
    EXPECT_EQ(ctx.fetchCount<OSMTileName>().value(), 200);

    test::makeRoom(ctx);
    ASSERT_TRUE(ctx.save());
    store.open();
    const auto rides = store.context().fetch<PersistedRide>();
    ASSERT_TRUE(rides);
    ASSERT_EQ(rides->size(), 2u);
    EXPECT_EQ(rides->front()->activityType(), std::optional<std::string>("hiking"));
    EXPECT_EQ(store.context().fetchCount<OSMTileName>().value(), 200);
}

// On a store with a damaged page of the activities table, "Delete All Activities…" reads every activity it can
// and tries to delete them; the damaged page fails the deletion of the rows beside it too, so nothing is deleted,
// and the form says so, why, and how many activities cannot be read. The store is as it was.
TEST_F(SettingsTest, DeleteAllOnADamagedStoreSaysWhatItCouldNotDo)
{
    constexpr int total = 40;
    storeDamagedRides(total);
    ASSERT_FALSE(HasFatalFailure());
    int unreadable = 0;
    data::FetchDescriptor<PersistedRide> byIndex; // read from the index alone
    byIndex.sortBy = {PersistedRide::Attr::deletedAt.ascending(), PersistedRide::Attr::date.ascending()};
    const auto ids = store.context().fetchIdentifiers(byIndex);
    ASSERT_TRUE(ids) << ids.error().message;
    ASSERT_EQ(ids->size(), size_t(total));
    for (const auto& id : *ids)
        if (!store.context().existingModel(id)) ++unreadable;
    ASSERT_GT(unreadable, 0);
    ASSERT_LT(unreadable, total);

    MacSettingsView view(store.context(), defaults);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QString informative;
    view.setConfirmation([&](const QString&, const QString& text) -> QCoro::Task<bool> {
        informative = text;
        co_return true;
    });
    QSignalSpy deleted(&view.model(), &SettingsModel::activitiesDeleted);
    view.findChild<QPushButton*>(QStringLiteral("deleteAllActivities"))->click();
    EXPECT_TRUE(informative.startsWith(QStringLiteral("This will permanently delete all 40 activities.")))
        << informative.toStdString();
    EXPECT_EQ(view.model().deleteAllFailure(),
              QStringLiteral("The activities were not deleted. The activity store is damaged. ") +
                  QString::number(unreadable) + (unreadable == 1 ? QStringLiteral(" activity") : QStringLiteral(" activities")) +
                  QStringLiteral(" of 40 cannot be read."));
    EXPECT_EQ(deleted.count(), 0);
    EXPECT_FALSE(store.context().hasChanges());
    view.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/settings-delete-all-damaged.png"));
    store.close();

    data::Database db;
    ASSERT_TRUE(db.open(store.path()));
    data::Statement count(db, "SELECT count(*) FROM \"PersistedRide\" WHERE \"deletedAt\" IS NULL");
    ASSERT_EQ(count.step(), SQLITE_ROW);
    EXPECT_EQ(count.columnInt(0), total);
}

TEST_F(SettingsTest, FormScreenshot)
{
    addRide(store.context(), 1);
    ASSERT_TRUE(store.context().save());
    MacSettingsView view(store.context(), defaults);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/settings-window.png")));
}

// "Delete All Activities…" answered with Return keeps every activity.
TEST_F(SettingsTest, ReturnCancelsDeleteAll)
{
    addRide(store.context(), 1);
    ASSERT_TRUE(store.context().save());
    MacSettingsView view(store.context(), defaults);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QString title;
    int width = 0;
    auto* deleteAll = view.findChild<QPushButton*>(QStringLiteral("deleteAllActivities"));
    ASSERT_NE(deleteAll, nullptr);
    test::pressInNextDialog(Qt::Key_Return, &title, &width);
    deleteAll->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty() && !QApplication::activeModalWidget(); }, 30000));
    EXPECT_EQ(title, QStringLiteral("Delete All Activities?"));
    QMessageBox sized;
    sized.setWindowTitle(title);
    EXPECT_GE(width, test::titleBarRoom(&sized)); // the title bar shows the whole question
    const auto count = store.context().fetchCount<PersistedRide>();
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 1);
}

// The backfill over a damaged page of the activities table scans every activity the store can read and says how
// many it could not.
TEST_F(SettingsTest, BackfillOnADamagedStoreScansWhatReadsAndCountsTheRest)
{
    constexpr int total = 40;
    storeDamagedRides(total);
    ASSERT_FALSE(HasFatalFailure());
    const auto read = RideHistoryQuery::allRides(store.context());
    ASSERT_TRUE(read);
    const int unreadable = int(read->unreadable.size());
    ASSERT_GT(unreadable, 1);
    ASSERT_EQ(int(read->rides.size()) + unreadable, total);

    SettingsModel model(store.context(), defaults);
    model.runBackfill();
    QTRY_VERIFY_WITH_TIMEOUT(!model.isBackfilling(), 10000);
    ASSERT_TRUE(model.backfillResultMessage());
    EXPECT_TRUE(model.backfillResultMessage()->endsWith(
        QStringLiteral(" (tile, name) entries from ") + QString::number(total - unreadable) + QStringLiteral(" activities. ") +
        QString::number(unreadable) + QStringLiteral(" activities could not be read from the activity store and were not scanned.")))
        << model.backfillResultMessage()->toStdString();
    EXPECT_GT(model.tileHistoryRowCount().value_or(0), 0);
}

// Delete All while a batch detection waits for Overpass's answer about its second activity: every activity is
// deleted, and the run's summary counts those deleted before their detection could be written, so that it
// accounts for every activity it was given.
TEST_F(SettingsTest, DeleteAllDuringABatchDetectionIsCountedInItsSummary)
{
    ASSERT_TRUE(qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8()));
    test::LoopbackHttpServer overpass;
    UserDefaults::shared().setString(QStringLiteral("overpassBaseURL"), overpass.baseUrl().toString());
    // Three streets 5 km apart, one activity along each: what one detection learns names nothing of the others.
    std::vector<OSMWay> ways;
    std::unordered_set<data::PersistentIdentifier> selection;
    for (int i = 0; i < 3; ++i) {
        const double y = 5000.0 * i;
        ways.push_back(test::eastWestWay("Street " + std::to_string(i), y, -100, 1000));
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date(7e8 + (3 - i) * 86400.0)); // the first street's activity is the newest, detected first
        ASSERT_TRUE(ride->setRoutePoints(test::eastwardRoute(y, 0, 120, 5.0, ride->date().timeIntervalSinceReferenceDate())));
        ASSERT_TRUE(store.context().insert(ride));
        selection.insert(ride->persistentModelID());
    }
    ASSERT_TRUE(store.context().save());
    // The answer to the second request is held: it trickles out a byte a minute until the test lets it go.
    test::LoopbackHttpServer::Response answer{200, test::overpassAnswer(ways)};
    QByteArray heldTarget;
    int asked = 0;
    overpass.setHandler([&](const test::LoopbackHttpServer::Request& request) {
        test::LoopbackHttpServer::Response response = answer;
        if (++asked == 2) {
            heldTarget = request.target;
            response.trickleMs = 60000;
        }
        return response;
    });

    PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}};
    QTemporaryDir legacy;
    OSMCacheStore votes{legacy.filePath(QStringLiteral("osm-match-cache.json"))};
    votes.setContext(&store.context());
    DetectionRun::MatchingDetector detector{&votes};
    DetectionState state;
    DetectionRun run(store.context(), logger, state, DetectionRun::Options{&detector, noPause});
    QSignalSpy finished(&run, &DetectionRun::finished);
    run.start(selection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heldTarget.isEmpty(); }, 30000));

    SettingsModel settings(store.context(), defaults);
    ASSERT_TRUE(settings.deleteAllActivities(deleteAll));
    EXPECT_EQ(store.context().fetchCount<PersistedRide>().value(), 0);
    overpass.finishTrickling(heldTarget);
    ASSERT_TRUE(finished.wait(30000) || finished.count() == 1);
    EXPECT_EQ(state.fields().batchSummary.toStdString(),
              "1 detected \u00B7 0 from cache \u00B7 0 skipped \u00B7 0 failed \u00B7 2 deleted meanwhile.");
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_EQ(store.context().fetchCount<PersistedRide>().value(), 0);
}

// Delete All while a batch geocoding looks up the place of its second activity: the name found for it is not
// counted as geocoded (there is nothing left to name), and the done text counts the activities deleted meanwhile.
TEST_F(SettingsTest, DeleteAllDuringABatchGeocodingIsCountedInItsDoneText)
{
    for (int i = 0; i < 3; ++i) addRide(store.context(), i);
    ASSERT_TRUE(store.context().save());
    PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}};
    HeldNaming naming;
    naming.held = 2;
    GeocodingState state;
    GeocodingRun run(store.context(), logger, state, GeocodingRun::Options{&naming, noPause});
    QString done;
    QObject::connect(&run, &GeocodingRun::batchFinished, [&] { done = state.fields().geocodeProgress; });
    QSignalSpy finished(&run, &GeocodingRun::batchFinished);
    run.startBatchGeocode(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return naming.gate.waited(); }, 30000));

    SettingsModel settings(store.context(), defaults);
    ASSERT_TRUE(settings.deleteAllActivities(deleteAll));
    naming.gate.open();
    ASSERT_TRUE(finished.wait(30000) || finished.count() == 1);
    EXPECT_EQ(done.toStdString(), "Done \u2014 geocoded 1 ride. 2 deleted meanwhile.");
    EXPECT_FALSE(store.context().hasChanges());
    store.open();
    EXPECT_EQ(store.context().fetchCount<PersistedRide>().value(), 0);
}
