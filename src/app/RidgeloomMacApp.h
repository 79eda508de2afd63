#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/WindowRegistry.h"
#include "platform/Expected.h"
#include "platform/data/ModelContainer.h"

class QMainWindow;
class QMenuBar;

namespace ridgeloom {

class PersistentLogger;

// Which store the application could open. `readOnly` is the local store, whose file can be read but not written.
enum class StoreKind { cloud, local, readOnly, inMemory };

struct MadeContainer {
    std::unique_ptr<data::ModelContainer> container;
    StoreKind kind = StoreKind::local;
};

// Opens the store of the four model types: the synchronised store, else a local one at `localPath`, else an
// in-memory one for this launch. Each fallback, and a local store that opened for reading only, logs its one line
// under "Persistence". Throws only when not even the in-memory store can be made.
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
    QMainWindow* mainWindow() const { return mainWindow_; }
    WindowRegistry& windows() { return windows_; }

    // Shows the main window (which runs the start-up work).
    void showMainWindow();
    // The warning due at start when changes of this launch cannot be kept (a store in memory, a store file that
    // cannot be written): its title and text; nothing when the store is writable.
    std::optional<std::pair<QString, QString>> startupWarning() const;
    // Shows that warning over the main window, without a loop of its own: called from the running event loop, so
    // a quit request (Quit, SIGTERM) closes it with the windows and ends the loop. Logs a line once it is shown.
    void showStartupWarning();
    // Shows the main window un-minimised, in front, with the focus.
    void bringMainWindowForward();
    void openSettings();
    void openWindow(const QString& identifier);

    // "Quit": saves the changes not saved yet (waiting for another program's lock as the last save does) while
    // the window is still open. When that save fails, asks: "Don't Quit" keeps the changes in this session and
    // everything open; quitting without them loses them. Then closes every window (each keeps its state) and
    // ends the event loop. Closing the main window, which ends the application, asks the same.
    void quit();
    // A quit from a signal or the session's end: closes every window and ends the event loop without asking;
    // the last save after the loop (saveBeforeExit) tells what it could not keep.
    void quitWithoutAsking();
    // After the event loop: writes changes still waiting for another program's lock, waiting for it up to
    // `milliseconds`. A success when everything is saved (or the user chose to quit without the changes), else
    // the text of the "Changes Not Saved" box, which names the real reason (another program's lock, a full
    // disk, a store that cannot be written).
    Expected<void, QString> saveBeforeExit(int milliseconds = quitSaveWaitMilliseconds);
    static constexpr int quitSaveWaitMilliseconds = 15000;
    static QString quitSaveFailureText(const data::DataError& error);
    // The question "Quit" asks when its save failed, and its two answers.
    static inline const QString quitQuestionTitle = QStringLiteral("Changes Not Saved");
    static QString quitQuestionText(const data::DataError& error);
    static inline const QString dontQuitTitle = QStringLiteral("Don't Quit");
    static inline const QString quitWithoutSavingTitle = QStringLiteral("Quit Without Saving");

    // The log-level binding handed to the diagnostics view.
    static QString logLevel();
    static void setLogLevel(const QString& level);

    // The label under the main window that says a save waits or failed (in its status bar, shown only then).
    static inline const QString saveNoticeName = QStringLiteral("saveNotice");
    // Shown there while a save waits for another program's lock for longer than a moment.
    static inline const QString saveWaitingMessage =
        QStringLiteral("Waiting to save \u2014 another program is using the activity store.");
    // Shown there in its place when the waiting changes then fail to save for another reason (`reason`: "The disk
    // is full."), until a save writes them.
    static QString saveFailedMessage(const QString& reason);
    static inline const QString readFailedTitle = QStringLiteral("Activities Could Not Be Read");
    // The alert said once per launch when the store fails a read (`reason`: what could not be read, and why), with
    // the way back to a whole store (the store file at `storePath`).
    static QString readFailedText(const QString& reason, const QString& storePath);
    // The way from a damaged store to a new one that holds every activity that can be read, step by step.
    static QString damagedStoreWayBack(const QString& storePath);

private:
    void installMenus(QMenuBar* bar);
    void watchStore();
    // Reads the tables of an on-disk store through SQLite's quick check, off the GUI thread; a fault is said as
    // a failed read is.
    void checkStore();
    // The log line of a failed read, and the first one of this launch in an alert.
    void reportReadFailure(const QString& description);
    void restoreMainWindowState();
    void saveMainWindowState();
    // Saves what is pending before "Quit"; true when the application may end (saved, or the user chose to quit
    // without the changes), false when the user chose to stay.
    bool saveOrAskBeforeQuit();

    MadeContainer store_;
    QMainWindow* mainWindow_ = nullptr;
    WindowRegistry windows_;
    bool readFailureShown_ = false;
    bool askingToQuit_ = false;
    bool quittingWithoutAsking_ = false; // the windows close because the application ends: none asks
    bool quitWithoutChanges_ = false; // the user chose to quit without the changes that could not be saved
};

// The work attached to every (non-spontaneous) showing of the main window, in order: register the
// diagnostics receiver, log "CrashReportingService started", start the compression migration when it has not
// run, and hand the main context to the street-name vote store.
void runMainWindowStartupWork(data::ModelContainer& container);

} // namespace ridgeloom
