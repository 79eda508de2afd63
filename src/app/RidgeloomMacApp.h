#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/WindowRegistry.h"
#include "platform/Expected.h"
#include "platform/QuitState.h"
#include "platform/data/ModelContainer.h"

class QMainWindow;
class QMenuBar;
class QMessageBox;
class QTimer;

namespace ridgeloom {

class PersistentLogger;
struct ExportFields;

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

    // "Quit" (the menu, Ctrl+Q, closing the main window): asks first while an export writes its files ("Don't
    // Quit" keeps it going), then saves the changes not saved yet while the window stays open. A save that meets
    // another program's lock is tried again from the event loop for up to `quitSaveWaitMilliseconds`, the status
    // bar saying so with a "Stop Waiting" button; a save that fails, or a wait that is stopped or runs out, asks:
    // "Don't Quit" keeps the changes in this session and everything open; quitting without them loses them. Then
    // every window closes (each keeps its state) and the event loop ends. A second Quit meanwhile is the same one.
    void quit();
    // A quit from a signal or the session's end: stops an export, closes a question the quit has open, and
    // closes every window and ends the event loop without asking anything. The last save after the loop
    // (exitStatusAfterLastSave) tells what it could not keep.
    void quitWithoutAsking();

    // Where a quit stands: the application's quit state (`QuitState`), whose step only `advanceQuit` (and the steps
    // it takes) changes.
    using QuitStep = QuitState::Step;
    QuitStep quitStep() const { return quit_.state.step(); }

    // After the event loop, the process's last step: the last save (waiting for another program's lock as long as
    // the quit left it: its whole bound after a signal, none once the quit has waited or asked). Nothing is shown:
    // when changes are lost, the reason and what was lost go to the session log and to standard error. The
    // process's exit status: 0 when nothing was lost, else 1.
    [[nodiscard]] int exitStatusAfterLastSave();
    // After the event loop, before the last save: cancels every run still going (an import, an export, a batch of
    // detections or of place lookups, the debug window's map matching) and lets each reach its end, so that what it
    // stored stays and its unsaved changes go out with that save. Each run stopped is named in the session log; a
    // task still going after `bound` is named there too and left: the quit waits no longer, and never for a click.
    void stopRunsBeforeExit(std::chrono::milliseconds bound = runsStopBound);
    static constexpr std::chrono::milliseconds runsStopBound{1000};
    // After the event loop: writes changes still waiting for another program's lock, waiting for it up to
    // `milliseconds`. A success when everything is saved (or the user chose to quit without the changes), else
    // the text that names the real reason (another program's lock, a full disk, a store that cannot be written).
    Expected<void, QString> saveBeforeExit(int milliseconds = quitSaveWaitMilliseconds);
    static constexpr int quitSaveWaitMilliseconds = 15000;
    static QString quitSaveFailureText(const data::DataError& error);
    // The question "Quit" asks when its save failed, and its two answers.
    static inline const QString quitQuestionTitle = QStringLiteral("Changes Not Saved");
    static QString quitQuestionText(const data::DataError& error);
    static inline const QString dontQuitTitle = QStringLiteral("Don't Quit");
    static inline const QString quitWithoutSavingTitle = QStringLiteral("Quit Without Saving");
    // The question a quit asks while an export writes its files, and the answer that stops it.
    static inline const QString exportQuestionTitle = QStringLiteral("Export Not Finished");
    // Its text while the export runs: the activities written so far, and those whose file could not be written.
    static QString exportQuestionText(int written, int failed, int total);
    // Its title and text once the export has ended while it was open: how it ended (finished, failed, cancelled,
    // finished with files it could not write or activities left out), what it wrote, and that quitting now loses
    // nothing more of it.
    static QString exportEndedTitle(const ExportFields& ended);
    static QString exportEndedText(const ExportFields& ended);
    static inline const QString exportFinishedText =
        QStringLiteral("The export has finished: none of it is lost if you quit now.");
    static inline const QString stopExportTitle = QStringLiteral("Stop Export and Quit");
    // The answer that stopped the export, once it has ended by itself.
    static inline const QString quitTitle = QStringLiteral("Quit");
    // Under the window while a quit waits for another program's lock, beside the button that stops the wait.
    static inline const QString quitWaitingMessage =
        QStringLiteral("Waiting to save before quitting \u2014 another program is using the activity store.");
    static inline const QString stopWaitingName = QStringLiteral("stopWaiting");
    static inline const QString stopWaitingTitle = QStringLiteral("Stop Waiting");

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
    // Says under the main window what a save waits for or why it failed, or nothing; a quit's wait first.
    void refreshSaveNotice();
    // Reads the tables of an on-disk store through SQLite's quick check, off the GUI thread; a fault is said as
    // a failed read is.
    void checkStore();
    // The log line of a failed read, and the first one of this launch in an alert.
    void reportReadFailure(const QString& description);
    void restoreMainWindowState();
    void saveMainWindowState();
    // What moves a quit on.
    enum class QuitEvent {
        asked,       // Quit, Ctrl+Q, the main window's close
        signalled,   // SIGTERM, SIGINT, SIGHUP
        dontQuit,    // the question's safe answer, or the question closed
        quitAnyway,  // "Stop Export and Quit", "Quit Without Saving"
        stopWaiting, // "Stop Waiting", or the wait's bound ran out
        saveMoved,   // the store's wait for the lock ended or its save failed
        saved,       // a save stored every change pending (the store's wait, a run's save)
    };
    // Every transition of a quit, in one place.
    void advanceQuit(QuitEvent event);
    // The steps a transition takes the quit to.
    void saveBeforeQuitting();
    void ask(QuitStep question, const QString& title, const QString& text, const QString& quitAnywayTitle);
    void endApplication();
    // "Don't Quit": nothing of the quit is left behind.
    void giveUpQuit();
    const ExportFields& exportFields() const;

    // A quit in progress: its state (the step, the signals, the waits, the refusal of saves) and what the steps
    // after it need.
    struct Quit {
        QuitState& state = QuitState::shared();
        std::optional<data::DataError> failure; // why the save failed or waits
        int lastSaveWaitMilliseconds = quitSaveWaitMilliseconds; // the wait left for the save after the loop
    };

    MadeContainer store_;
    QMainWindow* mainWindow_ = nullptr;
    WindowRegistry windows_;
    bool readFailureShown_ = false;
    bool saveWaitNoticeDue_ = false; // a save has waited for the lock longer than a moment
    Quit quit_;
    QPointer<QMessageBox> quitQuestion_;
    QTimer* quitWaitBound_ = nullptr;
};

// The work attached to every (non-spontaneous) showing of the main window, in order: register the
// diagnostics receiver, log "CrashReportingService started", start the compression migration when it has not
// run, and hand the main context to the street-name vote store.
void runMainWindowStartupWork(data::ModelContainer& container);

} // namespace ridgeloom
