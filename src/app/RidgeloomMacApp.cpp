#include "app/RidgeloomMacApp.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QShowEvent>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <stdexcept>

#include "diagnostics/CrashReportingService.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/defaults/UserDefaults.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RideCompressionMigration.h"
#include "store/RidePhoto.h"
#include "osm/OSMCacheStore.h"
#include "ui/main/MacMainView.h"
#include "ui/tools/MacDiagnosticsView.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/tools/MacSettingsView.h"

namespace ridgeloom {

namespace {

std::vector<const data::EntityDescriptor*> schema()
{
    return {&PersistedRide::entity(), &RidePhoto::entity(), &TileNameHistory::entity(), &OSMTileName::entity()};
}

// Runs the start-up work each time the main window is shown by the program (not when the window system
// merely re-exposes it).
class StartupOnShow : public QObject {
public:
    StartupOnShow(data::ModelContainer& container, QObject* parent) : QObject(parent), container_(container) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !static_cast<QShowEvent*>(event)->spontaneous())
            runMainWindowStartupWork(container_);
        return QObject::eventFilter(watched, event);
    }

private:
    data::ModelContainer& container_;
};

// A window whose view is not built yet: it shows its title.
QWidget* titledWindow(const QString& title)
{
    auto* w = new QWidget();
    w->setWindowTitle(title);
    auto* layout = new QVBoxLayout(w);
    auto* label = new QLabel(title, w);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return w;
}

} // namespace

std::string defaultStorePath()
{
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            QStringLiteral("/Ridgeloom/Ridgeloom.store"))
        .toStdString();
}

MadeContainer makeContainer(const std::string& localPath, PersistentLogger& log)
{
    auto cloud = data::ModelContainer::make(schema(), data::ModelConfiguration::cloud(localPath, "iCloud.Ridgeloom"));
    if (cloud) return {std::move(*cloud), StoreKind::cloud};
    log.log(PersistentLogger::Level::error, "Persistence",
            "CloudKit ModelContainer failed (" + cloud.error().message + "); falling back to local-only store");

    auto local = data::ModelContainer::make(schema(), data::ModelConfiguration::onDisk(localPath));
    if (local) return {std::move(*local), StoreKind::local};
    log.log(PersistentLogger::Level::error, "Persistence",
            "Local ModelContainer failed (" + local.error().message + "); using an in-memory store for this launch");

    auto memory = data::ModelContainer::make(schema(), data::ModelConfiguration::inMemory());
    if (!memory) throw std::runtime_error("No store could be opened: " + memory.error().message);
    return {std::move(*memory), StoreKind::inMemory};
}

void runMainWindowStartupWork(data::ModelContainer& container)
{
    MetricManager::shared().add(&CrashReportingService::shared());
    PersistentLogger::shared().log(PersistentLogger::Level::info, "MetricKit", "CrashReportingService started");
    runCompressionMigrationIfNeeded(container.mainContext());
    OSMCacheStore::shared().setContext(&container.mainContext());
}

RidgeloomMacApp::RidgeloomMacApp(MadeContainer store, QObject* parent) : QObject(parent), store_(std::move(store))
{
    auto* window = new MacMainView(store_.container->mainContext());
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->installEventFilter(new StartupOnShow(*store_.container, this));
    installMenus(window->menuBar());
    mainWindow_ = window;
}

RidgeloomMacApp::~RidgeloomMacApp() { delete mainWindow_; }

void RidgeloomMacApp::showMainWindow() { mainWindow_->show(); }

void RidgeloomMacApp::installMenus(QMenuBar* bar)
{
    QMenu* app = bar->addMenu(QStringLiteral("Ridgeloom"));
    QAction* settings = app->addAction(QStringLiteral("Settings\u2026"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &RidgeloomMacApp::openSettings);

    QMenu* debug = bar->addMenu(QStringLiteral("Debug"));
    QAction* mapMatch = debug->addAction(QStringLiteral("Map-Match Debug\u2026"));
    mapMatch->setObjectName(QStringLiteral("mapMatchDebugAction"));
    mapMatch->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_D));
    mapMatch->setShortcutContext(Qt::ApplicationShortcut);
    connect(mapMatch, &QAction::triggered, this, [this] { openWindow(mapMatchDebugIdentifier); });
}

void RidgeloomMacApp::openSettings()
{
    windows_.open(
        QStringLiteral("settings"),
        [this] {
            auto* settings = new MacSettingsView(store_.container->mainContext(), UserDefaults::shared());
            connect(settings, &MacSettingsView::openDiagnosticsRequested, this, [this] { openWindow(diagnosticsIdentifier); });
            // The shown activity reads the unit system and the cadence setting where it draws them.
            connect(&settings->model(), &SettingsModel::changed, this, [this] {
                if (MacRideDetailView* pane = static_cast<MacMainView*>(mainWindow_)->rideDetail())
                    pane->settingsChanged();
            });
            // Every activity is gone: nothing may stay selected, and the sidebar counts again.
            connect(&settings->model(), &SettingsModel::activitiesDeleted, this, [this] {
                auto& main = static_cast<MacMainView*>(mainWindow_)->model();
                main.setSelectedRides({});
                main.loadYearSummaries();
            });
            return settings;
        },
        QSize(400, 420));
}

void RidgeloomMacApp::openWindow(const QString& identifier)
{
    if (identifier == diagnosticsIdentifier)
        windows_.open(identifier, [] { return new MacDiagnosticsView(); }, QSize(900, 600));
    else if (identifier == mapMatchDebugIdentifier)
        windows_.open(identifier, [] { return titledWindow(QStringLiteral("Map-Match Debug")); }, QSize(1100, 820));
}

QString RidgeloomMacApp::logLevel()
{
    return UserDefaults::shared().stringValue(QStringLiteral("logLevel"), QStringLiteral("INFO"));
}

void RidgeloomMacApp::setLogLevel(const QString& level)
{
    UserDefaults::shared().setString(QStringLiteral("logLevel"), level);
}

} // namespace ridgeloom
