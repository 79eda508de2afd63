#include "app/RidgeloomMacApp.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "diagnostics/CrashReportingService.h"
#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/diagnostics/RunsInProgress.h"
#include "platform/ui/DialogFit.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RideCompressionMigration.h"
#include "store/RidePhoto.h"
#include "osm/OSMCacheStore.h"
#include "ui/Questions.h"
#include "ui/main/MacMainView.h"
#include "ui/tools/MacDiagnosticsView.h"
#include "ui/tools/MacSettingsView.h"
#include "ui/tools/MapMatchDebugView.h"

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

// Runs `action` when the watched window is closed.
class OnClose : public QObject {
public:
    OnClose(std::function<void()> action, QObject* parent) : QObject(parent), action_(std::move(action)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) action_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> action_;
};

// Asks `mayClose` before the watched window closes; a close it refuses is ignored and goes no further.
class CloseGuard : public QObject {
public:
    CloseGuard(std::function<bool()> mayClose, QObject* parent) : QObject(parent), mayClose_(std::move(mayClose)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && !mayClose_()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> mayClose_;
};

const QString mainGeometryKey = QStringLiteral("mainWindowGeometry");
const QString mainSplitKey = QStringLiteral("mainWindowSplitter");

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
    // Expected on this platform, which has no synchronised store: noted, not an error.
    log.log(PersistentLogger::Level::info, "Persistence",
            "CloudKit ModelContainer skipped (" + cloud.error().message + "); using the local-only store");

    auto local = data::ModelContainer::make(schema(), data::ModelConfiguration::onDisk(localPath));
    if (local && (*local)->mainContext().database().isReadOnly()) {
        log.log(PersistentLogger::Level::warn, "Persistence",
                "Local store " + QString::fromStdString(localPath) +
                    " can be read but not written; changes of this launch will not be saved");
        return {std::move(*local), StoreKind::readOnly};
    }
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
    window->installEventFilter(new OnClose([this] { saveMainWindowState(); }, this));
    // Closing the main window ends the application, tool windows and all: it is a Quit, and the window closes
    // once the quit is decided (a filter installed later runs first).
    window->installEventFilter(new CloseGuard(
        [this] {
            if (!quit_.state.decided()) advanceQuit(QuitEvent::asked);
            return quit_.state.decided();
        },
        this));
    quitWaitBound_ = new QTimer(this);
    quitWaitBound_->setSingleShot(true);
    quitWaitBound_->setInterval(quitSaveWaitMilliseconds);
    connect(quitWaitBound_, &QTimer::timeout, this, [this] { advanceQuit(QuitEvent::stopWaiting); });
    installMenus(window->menuBar());
    mainWindow_ = window;
    // A new application: no quit has begun, no signal has come, saves are kept.
    quit_.state.reset();
    watchStore();
    checkStore();
    restoreMainWindowState();
}

// The main window's size, position and sidebar width, as the user left them at the last close.
void RidgeloomMacApp::restoreMainWindowState()
{
    UserDefaults& defaults = UserDefaults::shared();
    const QByteArray geometry = QByteArray::fromBase64(defaults.stringValue(mainGeometryKey).toLatin1());
    if (!geometry.isEmpty()) mainWindow_->restoreGeometry(geometry);
    const QByteArray split = QByteArray::fromBase64(defaults.stringValue(mainSplitKey).toLatin1());
    if (auto* splitter = mainWindow_->findChild<QSplitter*>(QStringLiteral("mainSplit")); splitter && !split.isEmpty())
        splitter->restoreState(split);
}

void RidgeloomMacApp::saveMainWindowState()
{
    UserDefaults& defaults = UserDefaults::shared();
    defaults.setString(mainGeometryKey, QString::fromLatin1(mainWindow_->saveGeometry().toBase64()));
    if (auto* splitter = mainWindow_->findChild<QSplitter*>(QStringLiteral("mainSplit")))
        defaults.setString(mainSplitKey, QString::fromLatin1(splitter->saveState().toBase64()));
}

void RidgeloomMacApp::quit() { advanceQuit(QuitEvent::asked); }

void RidgeloomMacApp::quitWithoutAsking() { advanceQuit(QuitEvent::signalled); }

const ExportFields& RidgeloomMacApp::exportFields() const
{
    return static_cast<MacMainView*>(mainWindow_)->model().exportState().fields();
}

void RidgeloomMacApp::advanceQuit(QuitEvent event)
{
    auto& log = PersistentLogger::shared();
    const auto stopExport = [this] {
        if (const ExportFields& e = exportFields(); e.isExporting && e.exportTask) e.exportTask->cancel();
    };
    switch (quit_.state.step()) {
    case QuitStep::none:
        if (event == QuitEvent::signalled) break;
        if (event != QuitEvent::asked) return; // a late word of a quit already given up
        if (const ExportFields& e = exportFields(); e.isExporting) {
            ask(QuitStep::askingAboutExport, exportQuestionTitle,
                exportQuestionText(e.exportCount, e.exportFailedCount, e.exportTotal), stopExportTitle);
            // The export goes on behind the question, and the question follows it: its count, then how it ended,
            // where the answer that stopped it now only quits.
            connect(&static_cast<MacMainView*>(mainWindow_)->model().exportState(), &ExportState::changed,
                    quitQuestion_, [this, box = quitQuestion_.data()] {
                        const ExportFields& now = exportFields();
                        if (now.isExporting) {
                            box->setText(exportQuestionText(now.exportCount, now.exportFailedCount, now.exportTotal));
                            return;
                        }
                        box->setWindowTitle(exportEndedTitle(now));
                        box->setText(exportEndedText(now));
                        for (QAbstractButton* button : box->buttons())
                            if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->setText(quitTitle);
                        fitMessageBox(*box);
                    });
            return;
        }
        saveBeforeQuitting();
        return;
    case QuitStep::askingAboutExport:
        if (event == QuitEvent::dontQuit) {
            log.log(PersistentLogger::Level::info, QStringLiteral("App"),
                    exportFields().isExporting ? QStringLiteral("Quit cancelled: the export goes on")
                                               : QStringLiteral("Quit cancelled after the export had ended"));
            giveUpQuit();
        } else if (event == QuitEvent::quitAnyway) {
            if (exportFields().isExporting) {
                log.log(PersistentLogger::Level::info, QStringLiteral("App"), QStringLiteral("Export stopped to quit"));
                stopExport();
            } else {
                log.log(PersistentLogger::Level::info, QStringLiteral("App"),
                        QStringLiteral("Quitting after the export had ended"));
            }
            saveBeforeQuitting();
        }
        if (event != QuitEvent::signalled) return; // asked again: the same request
        break;
    case QuitStep::waitingForLock:
        if (event == QuitEvent::stopWaiting) {
            log.log(PersistentLogger::Level::warn, QStringLiteral("Persistence"),
                    QStringLiteral("Quit stopped waiting for another connection's lock"));
            ask(QuitStep::askingAboutChanges, quitQuestionTitle, quitQuestionText(*quit_.failure), quitWithoutSavingTitle);
        } else if (event == QuitEvent::saved) {
            saveBeforeQuitting(); // everything pending was stored: the application ends
        } else if (event == QuitEvent::saveMoved) {
            data::ModelContext& context = store_.container->mainContext();
            if (context.isWaitingToSave()) return;
            if (const auto& failure = context.waitingSaveFailure()) {
                quit_.failure = *failure;
                ask(QuitStep::askingAboutChanges, quitQuestionTitle, quitQuestionText(*failure), quitWithoutSavingTitle);
            } else {
                saveBeforeQuitting(); // saved: the application ends (a change made meanwhile is saved first)
            }
        }
        if (event != QuitEvent::signalled) return; // asked again: the same request, no second wait
        break;
    case QuitStep::askingAboutChanges:
        if (event == QuitEvent::dontQuit) {
            log.log(PersistentLogger::Level::info, QStringLiteral("Persistence"),
                    QStringLiteral("Quit cancelled: the changes stay in this session for the next save"));
            giveUpQuit();
        } else if (event == QuitEvent::quitAnyway) {
            data::ModelContext& context = store_.container->mainContext();
            const size_t lost = context.pendingChangeCount();
            log.log(PersistentLogger::Level::warn, QStringLiteral("Persistence"),
                    QStringLiteral("Quitting without the ") + QString::number(lost) +
                        (lost == 1 ? QStringLiteral(" change that could not be saved")
                                   : QStringLiteral(" changes that could not be saved")));
            // Nothing stores them now: not the store's own wait for the lock, not a run's last save.
            context.refuseSaves();
            endApplication();
        } else if (event == QuitEvent::saved) {
            // The store's wait, or a run's save, stored them while the question was open: it no longer holds.
            log.log(PersistentLogger::Level::info, QStringLiteral("Persistence"),
                    QStringLiteral("The changes were saved while the quit asked; the quit goes on"));
            saveBeforeQuitting();
        }
        if (event != QuitEvent::signalled) return;
        break;
    case QuitStep::ending:
        // Decided: nothing changes it now. A signal on top (the session insists) ends what it still waits for:
        // the runs, and the last save tries once without waiting for a lock.
        if (event != QuitEvent::signalled) return;
        log.log(PersistentLogger::Level::warn, QStringLiteral("App"),
                QStringLiteral("Quit requested by a signal again: the quit waits no longer"));
        quit_.lastSaveWaitMilliseconds = 0;
        RunsInProgress::shared().stopWaiting();
        return;
    }
    // A signal, at any step before the end: nothing is asked, an export stops, and the last save after the loop
    // waits for the lock only when this quit has not waited or asked already.
    log.log(PersistentLogger::Level::info, QStringLiteral("App"), QStringLiteral("Quit requested by a signal"));
    stopExport();
    const QuitStep step = quit_.state.step();
    quit_.lastSaveWaitMilliseconds = step == QuitStep::waitingForLock       ? std::max(0, quitWaitBound_->remainingTime())
                                     : step == QuitStep::askingAboutChanges ? 0
                                                                            : quitSaveWaitMilliseconds;
    endApplication();
}

void RidgeloomMacApp::giveUpQuit()
{
    quit_.failure.reset();
    quit_.lastSaveWaitMilliseconds = quitSaveWaitMilliseconds;
    quit_.state.giveUp();
}

void RidgeloomMacApp::saveBeforeQuitting()
{
    data::ModelContext& context = store_.container->mainContext();
    if (!context.hasChanges()) return endApplication();
    auto& log = PersistentLogger::shared();
    log.log(PersistentLogger::Level::info, QStringLiteral("Persistence"), QStringLiteral("Saving changes before quitting"));
    // One try that does not wait: a lock it meets is waited for from the event loop, the window answering.
    const auto saved = context.saveWaitingForLock(0);
    if (saved) return endApplication();
    quit_.failure = saved.error();
    if (saved.error().isLocked()) {
        log.log(PersistentLogger::Level::warn, QStringLiteral("Persistence"),
                QStringLiteral("Quit waits for another connection's lock"));
        quit_.state.waitForLock();
        if (!quitWaitBound_->isActive()) quitWaitBound_->start();
        refreshSaveNotice();
        return;
    }
    log.log(PersistentLogger::Level::error, QStringLiteral("Persistence"),
            QStringLiteral("Changes could not be saved before quitting: ") +
                QString::fromStdString(saved.error().localizedDescription()));
    ask(QuitStep::askingAboutChanges, quitQuestionTitle, quitQuestionText(saved.error()), quitWithoutSavingTitle);
}

void RidgeloomMacApp::ask(QuitStep question, const QString& title, const QString& text, const QString& quitAnywayTitle)
{
    if (question == QuitStep::askingAboutExport) quit_.state.askAboutExport();
    else quit_.state.askAboutChanges();
    quitWaitBound_->stop();
    refreshSaveNotice();
    // Opened, not run in a loop of its own: the window keeps answering, and a signal closes the question.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, mainWindow_);
    box->setObjectName(QStringLiteral("quitQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* quitAnyway = box->addButton(quitAnywayTitle, QMessageBox::DestructiveRole);
    QPushButton* stay = box->addButton(dontQuitTitle, QMessageBox::RejectRole);
    // Return and Escape keep on, as closing the box does.
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    fitMessageBox(*box);
    connect(box, &QMessageBox::finished, this, [this, box, quitAnyway] {
        advanceQuit(box->clickedButton() == quitAnyway ? QuitEvent::quitAnyway : QuitEvent::dontQuit);
    });
    quitQuestion_ = box;
    Questions::openQuitQuestion(*box); // the one not stopped by the quit; the others wait for its answer
}

void RidgeloomMacApp::endApplication()
{
    // The quit is decided here, and only here: from now on the application ends, and nothing more is asked.
    quit_.state.decide();
    Questions::refuseWaiting();
    quitWaitBound_->stop();
    refreshSaveNotice();
    if (quitQuestion_) quitQuestion_->close(); // its answer comes too late to change anything
    // Closing the windows first lets each one keep its state; the loop then ends even if one refused.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

QString RidgeloomMacApp::exportQuestionText(int written, int failed, int total)
{
    const QString failures = failed > 0 ? QStringLiteral(", %1 failed").arg(failed) : QString();
    return QStringLiteral("Ridgeloom is still exporting (%1 of %2 written%3). If you quit now, the export stops and "
                          "what it has not written yet is missing from the folder.\n\n\u201CDon't Quit\u201D lets it "
                          "finish.")
        .arg(written)
        .arg(total)
        .arg(failures);
}

QString RidgeloomMacApp::exportEndedTitle(const ExportFields& ended)
{
    if (ended.exportFailure) return QStringLiteral("Export Failed");
    if (ended.exportCancelled) return QStringLiteral("Export Cancelled");
    if (ended.exportFailedCount > 0) return QStringLiteral("Export Finished With Failures");
    if (ended.exportError) return QStringLiteral("Export Incomplete");
    return QStringLiteral("Export Finished");
}

QString RidgeloomMacApp::exportEndedText(const ExportFields& ended)
{
    const QString written = QString::number(ended.exportCount) + QStringLiteral(" of ") +
                            QString::number(ended.exportTotal) +
                            (ended.exportTotal == 1 ? QStringLiteral(" activity") : QStringLiteral(" activities"));
    const QString nothingMore = QStringLiteral("\n\nQuitting now loses nothing more of it.");
    if (ended.exportFailure)
        return QStringLiteral("The export failed: ") + *ended.exportFailure + QStringLiteral("\n\nIt wrote ") + written +
               QStringLiteral(" before it stopped; the others are missing from the folder.") + nothingMore;
    if (ended.exportCancelled)
        return QStringLiteral("The export was cancelled. It wrote ") + written +
               QStringLiteral("; the others are missing from the folder.") + nothingMore;
    if (ended.exportError)
        return QStringLiteral("The export has finished, but not everything was written: it wrote ") + written +
               QStringLiteral(". ") + *ended.exportError + nothingMore;
    return exportFinishedText;
}

QString RidgeloomMacApp::quitQuestionText(const data::DataError& error)
{
    const QString text =
        QStringLiteral("Ridgeloom could not save your latest changes. ") + QString::fromStdString(error.reason()) +
        QStringLiteral("\n\nIf you quit now, they are lost. \u201CDon't Quit\u201D keeps them in this session; they "
                       "are saved with the next save that works, or when you quit again.");
    if (!error.isDamage()) return text;
    return text + QStringLiteral("\n\n") + damagedStoreWayBack(QString::fromStdString(defaultStorePath()));
}

QString RidgeloomMacApp::damagedStoreWayBack(const QString& storePath)
{
    const QString file = QFileInfo(storePath).fileName();
    return QStringLiteral("A damaged store cannot take imports or Delete All. To start again with every activity that "
                          "can still be read:\n"
                          "1. Export \u2192 Ridgeloom Format \u2192 Export All\u2026 saves them in archives, one per year.\n"
                          "2. Quit Ridgeloom.\n"
                          "3. Move the store file \u201C") +
           storePath +
           QStringLiteral("\u201D, with the files beside it whose names begin \u201C") + file +
           QStringLiteral("\u201D, to another folder (keep them: they hold what could not be read).\n"
                          "4. Start Ridgeloom again: it begins with an empty store.\n"
                          "5. Import \u2192 Import Ridgeloom Format\u2026 and pick the archives.");
}

std::optional<std::pair<QString, QString>> RidgeloomMacApp::startupWarning() const
{
    const QString title = QStringLiteral("Activities Will Not Be Saved");
    const QString details = QStringLiteral("The log in the Diagnostics window (Settings \u2192 Open Diagnostics "
                                           "Window) has the details.");
    switch (store_.kind) {
    case StoreKind::inMemory:
        return std::pair{title, QStringLiteral("Ridgeloom could not open its activity store, so it is using a temporary "
                                               "one. Changes made in this session will be lost when you quit. ") +
                                    details};
    case StoreKind::readOnly:
        return std::pair{title, QStringLiteral("Ridgeloom can read its activity store but cannot write to it, so "
                                               "changes made in this session will be lost when you quit. Allow "
                                               "writing to the file \u201C") +
                                    QString::fromStdString(store_.container->configuration().path) +
                                    QStringLiteral("\u201D and start Ridgeloom again. ") + details};
    case StoreKind::cloud:
    case StoreKind::local: break;
    }
    return std::nullopt;
}

void RidgeloomMacApp::showStartupWarning()
{
    const auto warning = startupWarning();
    if (!warning) return;
    auto* box = new QMessageBox(QMessageBox::Warning, warning->first, warning->second, QMessageBox::Ok, mainWindow_);
    box->setObjectName(QStringLiteral("startupWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    if (!Questions::open(*box)) return;
    PersistentLogger::shared().log(PersistentLogger::Level::warn, QStringLiteral("App"),
                                   QStringLiteral("Start-up warning shown: ") + warning->first);
}

QString RidgeloomMacApp::quitSaveFailureText(const data::DataError& error)
{
    // The reason in the words every failed save uses; the store's own words are in the log.
    return QStringLiteral("Ridgeloom could not save your latest changes before quitting. ") +
           QString::fromStdString(error.reason());
}

void RidgeloomMacApp::stopRunsBeforeExit(std::chrono::milliseconds bound)
{
    const RunsInProgress::Ending ending = RunsInProgress::shared().stopAll(bound);
    auto& log = PersistentLogger::shared();
    for (const std::string& run : ending.stopped)
        log.log(PersistentLogger::Level::info, QStringLiteral("App"),
                QString::fromStdString(run) + QStringLiteral(" stopped by the quit"));
    for (const std::string& task : ending.left)
        log.log(PersistentLogger::Level::warn, QStringLiteral("App"),
                QString::fromStdString(task) + QStringLiteral(" had not ended ") + QString::number(bound.count()) +
                    QStringLiteral(" ms after the quit; left unfinished"));
}

Expected<void, QString> RidgeloomMacApp::saveBeforeExit(int milliseconds)
{
    data::ModelContext& context = store_.container->mainContext();
    if (!context.hasChanges() || quit_.state.savesRefused()) return {};
    auto& log = PersistentLogger::shared();
    log.log(PersistentLogger::Level::info, QStringLiteral("Persistence"), QStringLiteral("Saving changes before quitting"));
    const auto saved = context.saveWaitingForLock(milliseconds);
    if (saved) return {};
    const QString description = QString::fromStdString(saved.error().localizedDescription());
    log.log(PersistentLogger::Level::error, QStringLiteral("Persistence"),
            QStringLiteral("Changes could not be saved before quitting: ") + description);
    return quitSaveFailureText(saved.error());
}

int RidgeloomMacApp::exitStatusAfterLastSave()
{
    const auto saved = saveBeforeExit(quit_.lastSaveWaitMilliseconds);
    if (saved) return 0;
    // No one is left to answer a box: the session log and the terminal (or the session's journal) say it.
    const size_t lost = store_.container->mainContext().pendingChangeCount();
    const QString text = saved.error() + QStringLiteral(" Lost: ") + QString::number(lost) +
                         (lost == 1 ? QStringLiteral(" change") : QStringLiteral(" changes")) +
                         QStringLiteral(" made in this session.");
    PersistentLogger::shared().log(PersistentLogger::Level::error, QStringLiteral("Persistence"), text);
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    return 1;
}

void RidgeloomMacApp::watchStore()
{
    data::ModelContext& context = store_.container->mainContext();
    connect(&context, &data::ModelContext::readFailed, this, &RidgeloomMacApp::reportReadFailure);
    // A wait of a moment goes unnoticed; a longer one is said under the window until the save goes through.
    // A wait that ends in another failure is said there in its place, with the real reason, until a save works.
    auto* notice = new QTimer(this);
    notice->setSingleShot(true);
    notice->setInterval(1000);
    connect(notice, &QTimer::timeout, this, [this] {
        PersistentLogger::shared().log(PersistentLogger::Level::warn, QStringLiteral("Persistence"),
                                       QStringLiteral("Save waiting for another connection's lock"));
        saveWaitNoticeDue_ = true;
        refreshSaveNotice();
    });
    // A quit waiting for the lock hears when the wait ends, once the save has finished its work.
    const auto moveQuit = [this] {
        QTimer::singleShot(0, this, [this] { advanceQuit(QuitEvent::saveMoved); });
    };
    connect(&context, &data::ModelContext::saveWaitingChanged, this, [this, notice, moveQuit](bool waiting) {
        if (waiting) {
            notice->start();
            return;
        }
        notice->stop();
        saveWaitNoticeDue_ = false;
        refreshSaveNotice();
        moveQuit();
    });
    // A save that stored every pending change moves the quit at once, before any answer to its question can
    // come: the question says they are lost only while they are not stored.
    connect(&context, &data::ModelContext::didSave, this, [this] { advanceQuit(QuitEvent::saved); });
    connect(&context, &data::ModelContext::waitingSaveFailureChanged, this, [this, &context, moveQuit] {
        if (const auto& failure = context.waitingSaveFailure())
            PersistentLogger::shared().log(PersistentLogger::Level::error, QStringLiteral("Persistence"),
                                           QStringLiteral("Save that waited for another connection's lock failed; the "
                                                          "changes stay for the next save \u2014 ") +
                                               QString::fromStdString(failure->localizedDescription()));
        refreshSaveNotice();
        moveQuit();
    });
}

void RidgeloomMacApp::refreshSaveNotice()
{
    const data::ModelContext& context = store_.container->mainContext();
    const bool quitWaits = quit_.state.step() == QuitStep::waitingForLock;
    QString text;
    if (quitWaits)
        text = quitWaitingMessage;
    else if (const auto& failure = context.waitingSaveFailure())
        text = saveFailedMessage(QString::fromStdString(failure->reason()));
    else if (context.isWaitingToSave() && saveWaitNoticeDue_)
        text = saveWaitingMessage;
    QStatusBar* bar = mainWindow_->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (text.isEmpty()) {
        if (bar) bar->hide();
        return;
    }
    bar = mainWindow_->statusBar();
    // A label of its own, not the bar's one-line message: the reason and what becomes of the changes wrap onto
    // a second line in a narrow window instead of being cut off.
    auto* label = bar->findChild<QLabel*>(saveNoticeName);
    auto* stop = bar->findChild<QPushButton*>(stopWaitingName);
    if (!label) {
        label = new QLabel(bar);
        label->setObjectName(saveNoticeName);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setContentsMargins(6, 2, 6, 2);
        bar->addWidget(label, 1);
        stop = new QPushButton(stopWaitingTitle, bar);
        stop->setObjectName(stopWaitingName);
        connect(stop, &QPushButton::clicked, this, [this] { advanceQuit(QuitEvent::stopWaiting); });
        bar->addPermanentWidget(stop);
    }
    label->setText(text);
    stop->setVisible(quitWaits);
    bar->show();
}

QString RidgeloomMacApp::saveFailedMessage(const QString& reason)
{
    return notSavedYetText(QStringLiteral("Your latest changes"), reason, true);
}

QString RidgeloomMacApp::readFailedText(const QString& reason, const QString& storePath)
{
    return QStringLiteral("Ridgeloom could not read part of its activity store, so activities or their details may be "
                          "missing. What can still be read is kept.\n\n") +
           damagedStoreWayBack(storePath) +
           QStringLiteral("\n\nThe log in the Diagnostics window (Settings \u2192 Open Diagnostics Window) has the "
                          "details.\n\n") +
           reason;
}

void RidgeloomMacApp::reportReadFailure(const QString& description)
{
    PersistentLogger::shared().log(PersistentLogger::Level::error, QStringLiteral("Persistence"), description);
    // Once per launch: a damaged page fails every read that meets it.
    if (readFailureShown_) return;
    readFailureShown_ = true;
    auto* box = new QMessageBox(QMessageBox::Warning, readFailedTitle,
                                readFailedText(description, QString::fromStdString(store_.container->configuration().path)),
                                QMessageBox::Ok, mainWindow_);
    box->setObjectName(QStringLiteral("readFailedAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    Questions::open(*box);
}

void RidgeloomMacApp::checkStore()
{
    if (store_.kind == StoreKind::inMemory) return;
    const std::string path = store_.container->configuration().path;
    using Checked = data::Expected<void>;
    auto* watcher = new QFutureWatcher<Checked>(this);
    connect(watcher, &QFutureWatcher<Checked>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const Checked checked = watcher->result();
        if (checked) return;
        // Another connection kept the store from being read for the whole wait: nothing was found, nothing is
        // damaged for all we know, and the reads that meet damage still tell it.
        if (checked.error().isLocked()) {
            PersistentLogger::shared().log(PersistentLogger::Level::warn, QStringLiteral("Persistence"),
                                           QStringLiteral("The activity store's tables were not checked: ") +
                                               QString::fromStdString(checked.error().message));
            return;
        }
        reportReadFailure(QStringLiteral("The activity store's tables failed their check: ") +
                          QString::fromStdString(checked.error().message));
    });
    // A thread of its own: the shared pool also serves the painting of the window being shown, which waits for it.
    static QThreadPool checkPool;
    checkPool.setMaxThreadCount(1);
    watcher->setFuture(
        QtConcurrent::run(&checkPool, data::ModelContainer::quickCheckTables, path, store_.container->schema()));
}

RidgeloomMacApp::~RidgeloomMacApp()
{
    delete mainWindow_;
    quit_.state.reset();
}

void RidgeloomMacApp::showMainWindow() { mainWindow_->show(); }

void RidgeloomMacApp::bringMainWindowForward()
{
    mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void RidgeloomMacApp::installMenus(QMenuBar* bar)
{
    QMenu* app = bar->addMenu(QStringLiteral("Ridgeloom"));
    QAction* settings = app->addAction(QStringLiteral("Settings\u2026"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &RidgeloomMacApp::openSettings);
    app->addSeparator();
    QAction* quit = app->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &RidgeloomMacApp::quit);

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
            // Delete All waits for the import: what an import stores is not among what its question names.
            const ImportState& imports = static_cast<MacMainView*>(mainWindow_)->model().importState();
            settings->model().watchStoringRun(
                imports, [&imports] { return imports.fields().isImporting; }, QStringLiteral("an import"));
            // Every activity is gone: nothing may stay selected, and the sidebar counts again.
            connect(&settings->model(), &SettingsModel::activitiesDeleted, this, [this] {
                auto& main = static_cast<MacMainView*>(mainWindow_)->model();
                main.setSelectedRides({});
                main.loadYearSummaries();
            });
            return settings;
        },
        QSize(400, 420), mainWindow_);
}

void RidgeloomMacApp::openWindow(const QString& identifier)
{
    if (identifier == diagnosticsIdentifier)
        windows_.open(identifier, [] { return new MacDiagnosticsView(); }, QSize(900, 600), mainWindow_);
    else if (identifier == mapMatchDebugIdentifier)
        windows_.open(identifier, [] { return new MapMatchDebugView(); }, QSize(1100, 820), mainWindow_);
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
