#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/RidgeloomMacApp.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/defaults/UserDefaults.h"
#include "store/PersistedRide.h"
#include "ui/components/RideChartView.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/main/MacMainView.h"
#include "ui/tools/MacDiagnosticsView.h"
#include "ui/tools/MacSettingsView.h"

using namespace ridgeloom;

namespace {

std::vector<std::string> persistenceLines(PersistentLogger& logger, const char* category = "[Persistence] ")
{
    logger.waitUntilIdle();
    QFile f(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    std::vector<std::string> out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int at = line.indexOf(category);
        if (at >= 0) out.push_back(line.mid(at + static_cast<int>(strlen(category))).toStdString());
    }
    return out;
}

} // namespace

TEST(MakeContainer, FallsBackFromCloudToLocalToMemory)
{
    QTemporaryDir dir;
    {
        PersistentLogger logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs1"))});
        auto made = makeContainer(dir.filePath(QStringLiteral("store/Ridgeloom.store")).toStdString(), logger);
        EXPECT_EQ(made.kind, StoreKind::local);
        EXPECT_EQ(persistenceLines(logger), (std::vector<std::string>{
                                                "CloudKit ModelContainer failed (no cloud sync on this platform); "
                                                "falling back to local-only store"}));
    }
    {
        // A regular file where the store's folder should be: the local store cannot be opened either.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PersistentLogger logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs2"))});
        auto made = makeContainer(dir.filePath(QStringLiteral("blocker/Ridgeloom.store")).toStdString(), logger);
        EXPECT_EQ(made.kind, StoreKind::inMemory);
        const auto lines = persistenceLines(logger);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("CloudKit ModelContainer failed (", 0), 0u);
        EXPECT_EQ(lines[1].rfind("Local ModelContainer failed (", 0), 0u);
        EXPECT_NE(lines[1].find("); using an in-memory store for this launch"), std::string::npos);
        EXPECT_FALSE(made.container->mainContext().save());
    }
}

TEST(RidgeloomMacApp, StartupWorkRunsOnEveryShowing)
{
    QTemporaryDir dir;
    auto& logger = PersistentLogger::shared();
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), logger));
    const auto before = persistenceLines(logger, "[MetricKit] ").size();
    app.showMainWindow();
    app.mainWindow()->hide();
    app.showMainWindow();
    const auto lines = persistenceLines(logger, "[MetricKit] ");
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines.back(), "CrashReportingService started");
    QCoreApplication::processEvents(); // the queued migration runs and marks itself done
    EXPECT_TRUE(UserDefaults::shared().boolValue(QStringLiteral("rideCompressionMigrationV1Done")));
}

TEST(RidgeloomMacApp, MapMatchDebugShortcutOpensOneWindow)
{
    QTemporaryDir dir;
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared()));
    app.showMainWindow();
    QApplication::setActiveWindow(app.mainWindow());
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.mainWindow()));
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(app.mainWindow(), Qt::Key_D, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QCoreApplication::processEvents();
        QApplication::setActiveWindow(app.mainWindow());
    }
    QWidget* debug = app.windows().window(RidgeloomMacApp::mapMatchDebugIdentifier);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->size(), QSize(1100, 820));
    EXPECT_EQ(debug->windowTitle(), QStringLiteral("Map-Match Debug"));
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Map-Match Debug")) ++open;
    EXPECT_EQ(open, 1);

    app.openWindow(RidgeloomMacApp::diagnosticsIdentifier);
    EXPECT_EQ(app.windows().window(RidgeloomMacApp::diagnosticsIdentifier)->size(), QSize(900, 600));
}

TEST(RidgeloomMacApp, LogLevelBinding)
{
    UserDefaults::shared().remove(QStringLiteral("logLevel"));
    EXPECT_EQ(RidgeloomMacApp::logLevel(), QStringLiteral("INFO"));
    RidgeloomMacApp::setLogLevel(QStringLiteral("DEBUG"));
    EXPECT_EQ(RidgeloomMacApp::logLevel(), QStringLiteral("DEBUG"));
    UserDefaults::shared().remove(QStringLiteral("logLevel"));
}

TEST(RidgeloomMacApp, SettingsOpensDiagnosticsAndDeleteAllResetsTheSidebar)
{
    QTemporaryDir dir;
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared()));
    auto& ctx = app.modelContainer().mainContext();
    auto ride = std::make_shared<PersistedRide>();
    ctx.insert(ride);
    ASSERT_FALSE(ctx.save());
    auto& main = static_cast<MacMainView*>(app.mainWindow())->model();
    main.loadYearSummaries();
    main.setSelectedRides({ride->persistentModelID()});
    ASSERT_EQ(main.totalActivityCount(), 1);

    app.openSettings();
    auto* settings = qobject_cast<MacSettingsView*>(app.windows().window(QStringLiteral("settings")));
    ASSERT_NE(settings, nullptr);
    emit settings->openDiagnosticsRequested();
    EXPECT_NE(qobject_cast<MacDiagnosticsView*>(app.windows().window(RidgeloomMacApp::diagnosticsIdentifier)), nullptr);

    ASSERT_TRUE(settings->model().deleteAllActivities([](const QString&, const QString&) { return true; }));
    EXPECT_TRUE(main.selectedRides().empty());
    EXPECT_EQ(main.totalActivityCount(), 0);
}

TEST(RidgeloomMacApp, ChangedSettingsReachTheShownActivity)
{
    QTemporaryDir dir;
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared()));
    auto& ctx = app.modelContainer().mainContext();
    auto ride = std::make_shared<PersistedRide>();
    ctx.insert(ride);
    ASSERT_FALSE(ctx.save());
    auto* window = static_cast<MacMainView*>(app.mainWindow());
    window->model().loadYearSummaries();
    window->model().setSelectedRides({ride->persistentModelID()});
    QApplication::processEvents();
    MacRideDetailView* pane = window->rideDetail();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->model().waitForLoad());

    app.openSettings();
    auto* settings = qobject_cast<MacSettingsView*>(app.windows().window(QStringLiteral("settings")));
    ASSERT_NE(settings, nullptr);
    const bool cadence = settings->model().showCadenceOnChart();
    settings->model().setShowCadenceOnChart(!cadence);
    EXPECT_EQ(pane->chart()->model().inputs().showCadence, !cadence);
    settings->model().setShowCadenceOnChart(cadence);
    EXPECT_EQ(pane->chart()->model().inputs().showCadence, cadence);
}
