#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "interchange/GarminImportService.h"
#include "ui/main/MainWindowModel.h"
#include "usecases/ImportRun.h"

class QThreadPool;

namespace ridgeloom {

class ActionDialogs;

// The Import menu: its dialogs, and the import card and alerts that follow the runs. The runs themselves
// (picked activity files, ZIP archives, a Garmin account export, the application's own archives) are the
// ImportRun's; this object starts them, one at a time, writes what they report into the window's import state
// (it is that state's only writer) and raises the alert that ends each one.
class ImportActions : public QObject, private ImportObserver {
    Q_OBJECT
public:
    struct Options {
        QString temporaryRoot;  // where earlier versions unpacked archives; swept at start; QDir::tempPath() when empty
        int parseWorkers = 0;   // threads that read and parse activity files; one per core when 0
        ZipArchive::Limits zip; // the inflation caps of each ZIP archive
        QThreadPool* recordPool = nullptr; // where a Garmin export's activity records are read; the shared pool when null
    };

    // Both sweep the unpack folders that earlier versions of the application left behind.
    ImportActions(MainWindowModel& model, ActionDialogs& dialogs, QObject* parent = nullptr);
    ImportActions(MainWindowModel& model, ActionDialogs& dialogs, Options options, QObject* parent = nullptr);
    // Saves what a run still holding unsaved activities imported.
    ~ImportActions() override;

    // Menu items.
    void importFromStrava();
    void importFromGarmin();
    void importFromZIP();
    void chooseArchivesToImport(); // "Import Ridgeloom Format…": the archive picker, then handleArchivePick
    void showStravaExportHelp();
    void showGarminExportHelp();
    static QStringList stravaFileFilters();
    static QString stravaExportHelpText();
    static QString garminExportHelpText();
    // Why the import items wait while an import runs, and why one asked for then is not started.
    static QString runningImportText();

    // The runs, one at a time: while one goes on, another is not started and the user is told why.
    // Picked activity files: parsed on the pool, imported in their order and saved once; returns at once.
    void importActivityFiles(const QStringList& paths, const QString& source);

    // ZIP archives: sets the import state and starts the run; returns at once.
    void startBulkImport(const QStringList& archives, const QString& source);

    // Garmin: the confirmation's text, and the run over the export's uploaded archives.
    static QString garminConfirmationText(size_t archiveCount, size_t summaryCount);
    void startGarminImport(std::vector<QString> archives, std::vector<GarminActivity> summaries, bool replaceExisting);

    // Archives in "Ridgeloom Format".
    void handleArchivePick(const QStringList& paths);

signals:
    // The end of every run (picked files, ZIP, Garmin or archive), after its alert was raised.
    void runFinished();

private:
    // The menu items' questions, then what follows the answers; each left to run by itself.
    [[nodiscard]] QCoro::Task<> askImportFromStrava();
    [[nodiscard]] QCoro::Task<> askImportFromGarmin();
    [[nodiscard]] QCoro::Task<> askImportFromZIP();
    [[nodiscard]] QCoro::Task<> askArchivesToImport();
    // Reads the activity records, then asks; the quit cancels it through `cancel` (and then nothing is asked).
    [[nodiscard]] QCoro::Task<> confirmGarminImport(std::vector<QString> archives, std::optional<QString> fitnessFolder,
                                                    CancellationToken cancel);
    // Sets the import state of a run that begins and gives it the card's "Cancel"; none, after telling the
    // user why, while another import runs.
    std::optional<CancellationToken> beginRun();
    bool refusedWhileImporting();
    static void endRun(ImportFields& s);
    ImportState& importState() { return model_.importState(); }
    // Lets the runner's `run` go on by itself; one that throws ends with the import's alert and a log line. The
    // quit cancels it through `cancel`, as the card's Cancel does.
    void runGuarded(QCoro::Task<> run, const CancellationToken& cancel);

    // What the runner reports.
    void importOpening(const QString& archiveName) override;
    void importCounted(int count) override;
    void importHandling(int current) override;
    void importFailed(const QString& text) override;
    void importFinished(const ImportSummary& summary) override;

    MainWindowModel& model_;
    ActionDialogs& dialogs_;
    QThreadPool* recordPool_;
    ImportRun runner_;
};

} // namespace ridgeloom
