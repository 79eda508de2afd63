/*
 * Runs the Import menu. Each item starts a detached ask coroutine that refuses while an import
 * runs, asks through ActionDialogs for files, a folder or a confirmation, checks through a
 * QPointer that it still exists, then starts an ImportRun task. Starting goes through beginRun,
 * which checks again, resets the shared import state and creates the task handle whose token the
 * card's "Cancel" and the run share; runGuarded leaves the task to run detached. The methods from
 * importOpening to importFinished write the card's fields, and importFinished or the guard's
 * handler ends the run with endRun, raises the alert and emits runFinished.
 */
#include "ui/main/ImportActions.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "diagnostics/PersistentLogger.h"
#include "interchange/ImportFormats.h"
#include "platform/RunBoundary.h"
#include "platform/diagnostics/DetachedTask.h"
#include "ui/main/ActionDialogs.h"

namespace ridgeloom {

ImportActions::ImportActions(MainWindowModel& model, ActionDialogs& dialogs, QObject* parent)
    : ImportActions(model, dialogs, Options{}, parent)
{
}

// recordPool_ falls back to Qt's global pool; only the Garmin record reading uses it.
ImportActions::ImportActions(MainWindowModel& model, ActionDialogs& dialogs, Options options, QObject* parent)
    : QObject(parent), model_(model), dialogs_(dialogs),
      recordPool_(options.recordPool ? options.recordPool : QThreadPool::globalInstance()),
      runner_(model.modelContext(), model.log(), *this, ImportRun::Options{options.parseWorkers, options.zip})
{
    // Done once, when the actions are made, under the given temporary root or the system temp
    // folder when none is given.
    ImportRun::sweepStaleFolders(options.temporaryRoot.isEmpty() ? QDir::tempPath() : options.temporaryRoot);
}

ImportActions::~ImportActions() = default;

// ---- menu items ----

void ImportActions::importFromStrava() { runDetached(askImportFromStrava(), "Import from Strava"); }
// Each menu item returns at once; its task runs on without a loop of its own.
void ImportActions::importFromZIP() { runDetached(askImportFromZIP(), "Import from ZIP"); }
void ImportActions::importFromGarmin() { runDetached(askImportFromGarmin(), "Import from Garmin"); }
void ImportActions::chooseArchivesToImport() { runDetached(askArchivesToImport(), "Import Ridgeloom Format"); }

QCoro::Task<> ImportActions::askImportFromStrava()
{
    // Refused before any picker opens, and checked again in beginRun after the answer.
    if (refusedWhileImporting()) co_return;
    const QPointer<ImportActions> self(this);
    const QString message = QStringLiteral("Select Strava GPX files or Strava bulk export ZIP.");
    const QStringList filters = stravaFileFilters();
    const QStringList picked = co_await dialogs_.chooseFiles(message, filters);
    // Gone or cancelled: nothing happens.
    if (!self || picked.isEmpty()) co_return;
    // A ZIP among the picks decides the path: only the ZIPs are imported, in bulk, and the other
    // picked files are not; a GPX and a ZIP picked together import the ZIP alone.
    QStringList zips;
    for (const QString& p : picked)
        if (const ImportFormats::Format* f = ImportFormats::forFileName(p); f && f->kind == ImportFormats::Kind::zip) zips << p;
    if (!zips.isEmpty())
        startBulkImport(zips, QStringLiteral("Strava"));
    else
        importActivityFiles(picked, QStringLiteral("Strava"));
}

// Every kind of file the pipeline reads, in either case, and a way to pick any file.
QStringList ImportActions::stravaFileFilters() { return ImportFormats::activityAndExportFilters(); }

QCoro::Task<> ImportActions::askImportFromZIP()
{
    if (refusedWhileImporting()) co_return;
    const QPointer<ImportActions> self(this);
    const QString message = QStringLiteral("Select ZIP files containing activity files (GPX, TCX, FIT).");
    const QStringList filters = ImportFormats::zipFilters();
    const QStringList picked = co_await dialogs_.chooseFiles(message, filters);
    if (!self || picked.isEmpty()) co_return;
    // Every pick is taken as an archive; the filter limits what can be picked.
    startBulkImport(picked, QStringLiteral("ZIP Import"));
}

QCoro::Task<> ImportActions::askImportFromGarmin()
{
    if (refusedWhileImporting()) co_return;
    const QPointer<ImportActions> self(this);
    const QString message = QStringLiteral("Select the Garmin export folder (the folder containing DI_CONNECT).");
    const QString prompt = QStringLiteral("Select Folder");
    const auto folder = co_await dialogs_.chooseFolder(message, prompt, ActionDialogs::FileUse::importing);
    if (!self || !folder) co_return;
    // The uploaded-files folder is required; the fitness folder is optional and only adds records.
    const auto folders = GarminImportService::locateFolders(*folder);
    if (!folders.uploadedFiles) {
        dialogs_.showMessage(QStringLiteral("Garmin Data Not Found"),
                             QStringLiteral("Could not find DI_CONNECT/DI-Connect-Uploaded-Files in the selected folder. "
                                            "Make sure you selected the top-level Garmin export folder."));
        co_return;
    }
    // An empty list of archives is told in its own alert rather than starting an empty run.
    std::vector<QString> archives = GarminImportService::uploadedArchives(*folders.uploadedFiles);
    if (archives.empty()) {
        dialogs_.showMessage(QStringLiteral("No Activity Files Found"),
                             QStringLiteral("No ZIP files found in DI-Connect-Uploaded-Files."));
        co_return;
    }
    // One token for both: runDetached gets it with the task, and the coroutine hands it to the
    // record reading and checks it after each wait.
    const CancellationToken cancel;
    runDetached(confirmGarminImport(std::move(archives), folders.fitness, cancel), "Garmin import", cancel);
}

// The activity records are read on a worker (an export holds thousands), which asks the run's token between files,
// pieces and records; then the confirmation, unless the quit came meanwhile.
QCoro::Task<> ImportActions::confirmGarminImport(std::vector<QString> archives, std::optional<QString> fitnessFolder,
                                                 CancellationToken cancel)
{
    QPointer<ImportActions> self(this);
    std::vector<GarminActivity> summaries;
    if (fitnessFolder) {
        const Stop stop(cancel);
        QFuture<Expected<std::vector<GarminActivity>, Stopped>> reading =
            QtConcurrent::run(recordPool_, GarminImportService::loadSummaries, *fitnessFolder, stop);
        auto read = co_await reading;
        // The object went while the records were read: end without touching it.
        if (!self) co_return;
        // A stopped read is only logged; nothing is shown.
        if (!read) {
            model_.log().log(PersistentLogger::Level::info, QStringLiteral("Import"),
                             QStringLiteral("Garmin import cancelled while reading the activity records"));
            co_return;
        }
        // A quit that came after the read completed still ends the task before the confirmation.
        if (cancel.isCancelled()) co_return;
        summaries = std::move(*read);
    }
    if (refusedWhileImporting()) co_return; // another import began while the records were read
    const QString title = QStringLiteral("Garmin Import");
    // One archive and no records give "Found 1 ZIP file with activity data." then "Import now?"; 3
    // archives and 120 records give "Found 3 ZIP files…" followed by "Also found 120 activity
    // records…".
    const QString text = garminConfirmationText(archives.size(), summaries.size());
    const QString option = QStringLiteral("Replace existing activities");
    const QString confirm = QStringLiteral("Import");
    const QString refuse = QStringLiteral("Cancel");
    const auto replace = co_await dialogs_.confirmWithOption(title, text, option, confirm, refuse);
    // `replace` holds the check box's state and is none when "Cancel" was chosen; a quit during
    // the confirmation also ends the task.
    if (!self || !replace || cancel.isCancelled()) co_return;
    startGarminImport(std::move(archives), std::move(summaries), *replace);
}

QString ImportActions::garminConfirmationText(size_t archiveCount, size_t summaryCount)
{
    QString text = QStringLiteral("Found ") + QString::number(archiveCount) + QStringLiteral(" ZIP file") +
                   (archiveCount == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" with activity data.");
    if (summaryCount > 0)
        text += QStringLiteral(" Also found ") + QString::number(summaryCount) +
                QStringLiteral(" activity records for metadata (activity type, HR, calories).");
    return text + QStringLiteral("\n\nImport now?");
}

QCoro::Task<> ImportActions::askArchivesToImport()
{
    if (refusedWhileImporting()) co_return;
    const QPointer<ImportActions> self(this);
    const QString message;
    const QStringList filters = ImportFormats::archiveFilters();
    const QStringList picked = co_await dialogs_.chooseFiles(message, filters);
    // Dismissing the picker without a choice does nothing.
    if (self && !picked.isEmpty()) handleArchivePick(picked);
}

QString ImportActions::stravaExportHelpText()
{
    return QStringList{
        QStringLiteral("Single Activity:"),
        QStringLiteral("1. Open an activity on www.strava.com"),
        QStringLiteral("2. Click the \"...\" menu and select \"Export GPX\""),
        QStringLiteral("3. Use \"Import from Strava\u2026\" to import the GPX file"),
        QString(),
        QStringLiteral("Bulk Export (all activities):"),
        QStringLiteral("1. Go to Strava \u2192 Settings \u2192 My Account"),
        QStringLiteral("2. Scroll to \"Download or Delete Your Account\""),
        QStringLiteral("3. Click \"Request Your Archive\""),
        QStringLiteral("4. Strava will email a link to download your data"),
        QStringLiteral("5. Download and save the ZIP file"),
        QStringLiteral("6. Use \"Import from ZIP\" to import the entire archive"),
    }.join(QLatin1Char('\n'));
}

QString ImportActions::garminExportHelpText()
{
    return QStringList{
        QStringLiteral("Single Activity:"),
        QStringLiteral("1. Open an activity on connect.garmin.com"),
        QStringLiteral("2. Click the gear icon and select \"Export to GPX\" or \"Export to TCX\""),
        QStringLiteral("3. Use \"Import from Strava\u2026\" (it takes any GPX, TCX or FIT file) to import the file"),
        QString(),
        QStringLiteral("Bulk Export (all activities):"),
        QStringLiteral("1. Go to www.garmin.com and sign in to your account"),
        QStringLiteral("2. Select \"Data Management\" from your account menu"),
        QStringLiteral("3. Click \"REQUEST DATA EXPORT\""),
        QStringLiteral("4. Garmin will email a download link (may take up to 48 hours)"),
        QStringLiteral("5. Download the ZIP file (the link expires in 3 days)"),
        QStringLiteral("6. Extract the ZIP \u2014 activity files are in DI_CONNECT/DI-Connect-Uploaded-Files"),
        QStringLiteral("7. Use \"Import from ZIP\" to import the ZIP files from that folder"),
    }.join(QLatin1Char('\n'));
}

void ImportActions::showStravaExportHelp()
{
    dialogs_.showMessage(QStringLiteral("How to Export from Strava"), stravaExportHelpText());
}

void ImportActions::showGarminExportHelp()
{
    dialogs_.showMessage(QStringLiteral("How to Export from Garmin"), garminExportHelpText());
}

// ---- runs ----

// One import at a time: two runs at once would each test their files against the activities stored when they
// began, so both would store the activities they share. The menu's import items wait while one runs (its card
// says so); an import asked for all the same (a picker or a confirmation that was already open when the other
// one started) is not started, and the user is told why.
bool ImportActions::refusedWhileImporting()
{
    // Nothing runs, so the import may go ahead.
    if (!importState().fields().isImporting) return false;
    // A refusal is logged as a warning and told in an alert that nothing waits for; the caller
    // must stop when true comes back.
    model_.log().log(PersistentLogger::Level::warn, QStringLiteral("Import"),
                     QStringLiteral("An import was asked for while another one runs; it was not started."));
    dialogs_.showMessage(QStringLiteral("Import Not Started"),
                         runningImportText() + QStringLiteral(" Start this one when it has ended."));
    return true;
}

QString ImportActions::runningImportText()
{
    return QStringLiteral("An import is running. One import runs at a time, so that no activity is stored twice.");
}

// Sets the import state of a run that begins, and gives it the card's "Cancel"; none while one runs.
std::optional<CancellationToken> ImportActions::beginRun()
{
    // Checked again here because the answer to a question can come after another run began.
    if (refusedWhileImporting()) return std::nullopt;
    CancellationToken token;
    // Every counter and the error are cleared, so the card shows nothing from the last run.
    importState().edit([&](ImportFields& s) {
        s.importTotal = 0;
        s.importCurrent = 0;
        s.importProgress = 0;
        s.importError.reset();
        // A new handle for this run; the token is read from it inside the same edit, so the card's
        // "Cancel" and the run share one token.
        s.importTask = TaskHandle{};
        s.isImporting = true;
        s.importCancelled = false;
        token = s.importTask->token();
    });
    return token;
}

// The run has ended: the card goes with it.
void ImportActions::endRun(ImportFields& s)
{
    // Clearing the handle takes "Cancel" away with the card; both importFinished and the guard's
    // handler end a run through here.
    s.isImporting = false;
    s.importTask.reset();
}

void ImportActions::importActivityFiles(const QStringList& paths, const QString& source)
{
    // No files: no run starts, only the window's refresh as after an import.
    if (paths.isEmpty()) {
        model_.refreshAfterImport();
        return;
    }
    const auto cancel = beginRun();
    if (!cancel) return;
    runGuarded(runner_.importActivityFiles(paths, source, *cancel), *cancel); // "Cancel" on the card reaches it
}

void ImportActions::startBulkImport(const QStringList& archives, const QString& source)
{
    const auto cancel = beginRun();
    if (!cancel) return;
    // Only the source is set; the other BulkSource fields keep their defaults.
    ImportRun::BulkSource bulk;
    bulk.source = source;
    runGuarded(runner_.importZipArchives(archives, std::move(bulk), *cancel), *cancel);
}

void ImportActions::startGarminImport(std::vector<QString> archives, std::vector<GarminActivity> summaries,
                                      bool replaceExisting)
{
    const auto cancel = beginRun();
    if (!cancel) return;
    ImportRun::BulkSource bulk;
    bulk.source = QStringLiteral("Garmin");
    bulk.summaries = std::move(summaries);
    bulk.isGarmin = true;
    bulk.replaceExisting = replaceExisting;
    QStringList paths;
    // The run takes a QStringList, so the archives are copied into one.
    for (const QString& a : archives) paths << a;
    runGuarded(runner_.importZipArchives(paths, std::move(bulk), *cancel), *cancel);
}

void ImportActions::runGuarded(QCoro::Task<> run, const CancellationToken& cancel)
{
    // guardRun gets this object and a handler for the reason a run stopped; the handler ends the
    // run as importFinished would, but with the reason as the card's error and the error alert.
    runDetached(guardRun(this, std::move(run),
                         [this](const QString& reason) {
                             const QString text = QStringLiteral("The import stopped: ") + reason;
                             model_.log().log(PersistentLogger::Level::error, QStringLiteral("Import"), text);
                             // endRun and the error are written in one edit, so the card never
                             // shows the run ended without its error.
                             importState().edit([&](ImportFields& s) {
                                 endRun(s);
                                 s.importError = text;
                             });
                             model_.refreshAfterImport();
                             model_.presentAlert(AlertKind::importError);
                             emit runFinished();
                         }),
                "Import", cancel);
}

void ImportActions::handleArchivePick(const QStringList& paths)
{
    const auto cancel = beginRun();
    if (!cancel) return;
    runGuarded(runner_.importArchives(paths, *cancel), *cancel);
}

void ImportActions::importOpening(const QString& archiveName)
{
    // The name of the archive being opened shows until its count comes in.
    importState().edit([&](ImportFields& s) { s.importUnpacking = archiveName; });
}

void ImportActions::importCounted(int count)
{
    importState().edit([count](ImportFields& s) {
        // Totals add up over archives: 40 then 25 gives 65, the total that progress is measured
        // against.
        s.importTotal += count;
        s.importUnpacking.clear();
    });
}

void ImportActions::importHandling(int current)
{
    importState().edit([current](ImportFields& s) {
        s.importCurrent = current;
        // 13 of 65 gives 0.2; with a total still 0 the progress stays 0 rather than dividing by
        // zero.
        s.importProgress = s.importTotal >= 1 ? double(current) / s.importTotal : 0.0;
    });
}

// An archive that cannot be read is not told in a box of its own: the run's summary names it with the run's other
// failures (the first ones, and how many more the log lists), so a run tells them once, however many there are.
void ImportActions::importFailed(const QString&) {}

void ImportActions::importFinished(const ImportSummary& summary)
{
    importState().edit([&](ImportFields& s) {
        // The card ends whatever the outcome; the cancelled flag is kept for the alert.
        endRun(s);
        s.importCancelled = summary.cancelled;
    });
    // The window refreshes on every outcome, before any alert.
    model_.refreshAfterImport();
    const bool picked = summary.kind == ImportSummary::Kind::pickedFiles;
    // A clean run of picked files says nothing: no alert, only runFinished.
    if (picked && summary.failures.isEmpty() && !summary.cancelled && !summary.stopped) {
        emit runFinished();
        return;
    }
    // Failed picked files are always told, with their reasons: alone as an error, beside successes in the summary.
    if (picked && summary.imported == 0 && !summary.cancelled) {
        QStringList told = summary.failures;
        if (summary.stopped) told << QStringLiteral("The activities could not be saved. ") + *summary.stopped;
        importState().edit([&](ImportFields& s) { s.importError = told.join(QLatin1Char('\n')); });
        model_.presentAlert(AlertKind::importError);
        emit runFinished();
        return;
    }
    // Otherwise the summary alert; duplicates count as tested for any run whose kind is not
    // pickedFiles.
    importState().edit([&](ImportFields& s) {
        s.importCount = summary.imported;
        s.importSkipped = summary.skipped;
        s.importSkippedDeleted = summary.skippedDeleted;
        s.importTestedDuplicates = !picked;
        s.importFailures = summary.failures;
        s.importStopped = summary.stopped;
    });
    model_.presentAlert(AlertKind::importComplete);
    emit runFinished();
}

} // namespace ridgeloom
