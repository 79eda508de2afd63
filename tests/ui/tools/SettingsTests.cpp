#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/defaults/UserDefaults.h"
#include "store/StoreTestSupport.h"
#include "support/LayoutCheck.h"
#include "support/ModalDialogs.h"
#include "ui/tools/MacSettingsView.h"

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
    EXPECT_GT(model.tileHistoryRowCount(), 0);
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
    view.setConfirmation([&](const QString&, const QString&) { return ++asked > 0; });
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
    EXPECT_EQ(title, QStringLiteral("Delete All Activities?"));
    QMessageBox sized;
    sized.setWindowTitle(title);
    EXPECT_GE(width, test::titleBarRoom(&sized)); // the title bar shows the whole question
    const auto count = store.context().fetchCount<PersistedRide>();
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 1);
}
