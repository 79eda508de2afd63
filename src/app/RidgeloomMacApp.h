#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "app/WindowRegistry.h"
#include "platform/Expected.h"
#include "platform/data/ModelContainer.h"

class QMainWindow;
class QMenuBar;

namespace ridgeloom {

class PersistentLogger;

// Which store the application could open.
enum class StoreKind { cloud, local, inMemory };

struct MadeContainer {
    std::unique_ptr<data::ModelContainer> container;
    StoreKind kind = StoreKind::local;
};

// Opens the store of the four model types: the synchronised store, else a local one at `localPath`, else an
// in-memory one for this launch. Each fallback logs its one line under "Persistence". Throws only when not
// even the in-memory store can be made.
MadeContainer makeContainer(const std::string& localPath, PersistentLogger& log);
// The local store's file: $XDG_DATA_HOME/Ridgeloom/Ridgeloom.store.
std::string defaultStorePath();

// The application: its store, its windows and the menu commands that open them.
class RidgeloomMacApp : public QObject {
    Q_OBJECT
public:
    static inline const QString diagnosticsIdentifier = QStringLiteral("diagnostics");
    static inline const QString mapMatchDebugIdentifier = QStringLiteral("mapmatch-debug");

    explicit RidgeloomMacApp(MadeContainer store, QObject* parent = nullptr);
    ~RidgeloomMacApp() override;

    data::ModelContainer& modelContainer() { return *store_.container; }
    StoreKind storeKind() const { return store_.kind; }
    QMainWindow* mainWindow() const { return mainWindow_; }
    WindowRegistry& windows() { return windows_; }

    // Shows the main window (which runs the start-up work).
    void showMainWindow();
    // Shows the main window un-minimised, in front, with the focus.
    void bringMainWindowForward();
    void openSettings();
    void openWindow(const QString& identifier);

    // "Quit": closes every window (each keeps its state) and ends the event loop.
    void quit();
    // After the event loop: writes changes still waiting for another program's lock, waiting for it up to
    // `milliseconds`. A success when everything is saved, else what went wrong.
    Expected<void, QString> saveBeforeExit(int milliseconds = quitSaveWaitMilliseconds);
    static constexpr int quitSaveWaitMilliseconds = 15000;

    // The log-level binding handed to the diagnostics view.
    static QString logLevel();
    static void setLogLevel(const QString& level);

    // Shown under the main window while a save waits for another program's lock for longer than a moment.
    static inline const QString saveWaitingMessage =
        QStringLiteral("Waiting to save \u2014 another program is using the activity store.");

private:
    void installMenus(QMenuBar* bar);
    void watchStore();
    void restoreMainWindowState();
    void saveMainWindowState();

    MadeContainer store_;
    QMainWindow* mainWindow_ = nullptr;
    WindowRegistry windows_;
};

// The work attached to every (non-spontaneous) showing of the main window, in order: register the
// diagnostics receiver, log "CrashReportingService started", start the compression migration when it has not
// run, and hand the main context to the street-name vote store.
void runMainWindowStartupWork(data::ModelContainer& container);

} // namespace ridgeloom
