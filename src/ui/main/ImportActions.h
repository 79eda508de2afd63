#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "interchange/GarminImportService.h"
#include "ui/main/MainWindowModel.h"

namespace ridgeloom {

class ActionDialogs;
class MainWindowModel;

// The Import menu's actions: picked activity files, ZIP archives (any ZIP of activity files or a Strava bulk
// export), a Garmin account export and the application's own archives. Files are read and parsed on a pool of
// workers and archives decoded on a worker; the long runs are coroutines on the main thread that apply the
// results in the files' order, a slice at a time, so the window keeps drawing. Only this thread touches the
// store. Every run has "Cancel" on the import card and keeps and saves what it imported before it.
class ImportActions : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString unzipProgram = QStringLiteral("/usr/bin/unzip");
        QString temporaryRoot; // where each archive is unpacked into a fresh folder; QDir::tempPath() when empty
        int parseWorkers = 0;  // threads that read and parse activity files; one per core when 0
    };

    // Both sweep the unpack folders that earlier runs of the application left behind (see sweepStaleFolders).
    ImportActions(MainWindowModel& model, ActionDialogs& dialogs, QObject* parent = nullptr);
    ImportActions(MainWindowModel& model, ActionDialogs& dialogs, Options options, QObject* parent = nullptr);
    // Ends an unzip still running and saves what a run still holding unsaved activities imported.
    ~ImportActions() override;

    // The most an archive's activity files may take unpacked together; the free space of the temporary
    // folder bounds it too.
    static constexpr int64_t maxUnpackedArchiveSize = int64_t{20'000'000'000};

    // Removes the "ridgeloom-unzip-<pid>-…" folders under `root` whose process no longer runs, and folders of
    // the older "ridgeloom-unzip-XXXXXX" form. Folders of running processes, this one included, stay.
    static void sweepStaleFolders(const QString& root);

    // Lower-cased extensions that count as activity files inside an unpacked archive.
    static bool isActivityFileExtension(const QString& lowerCasedSuffix);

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

    // Picked activity files: parsed on the pool, imported in their order and saved once; returns at once.
    void importActivityFiles(const QStringList& paths, const QString& source);

    // ZIP archives: sets the import state and starts the run; returns at once.
    void startBulkImport(const QStringList& archives, const QString& source);
    QCoro::Task<> runBulkImport(QStringList archives, QString source);

    // Garmin: the confirmation's text, and the run over the export's uploaded archives.
    static QString garminConfirmationText(size_t archiveCount, size_t summaryCount);
    void startGarminImport(std::vector<QString> archives, std::vector<GarminActivity> summaries, bool replaceExisting);
    QCoro::Task<> runGarminImport(std::vector<QString> archives, std::vector<GarminActivity> summaries,
                                  bool replaceExisting);

    // Archives in "Ridgeloom Format".
    void handleArchivePick(const QStringList& paths);
    void handleArchivePickError(const QString& description);
    QCoro::Task<> importArchives(QStringList paths);

    // One archive unpacked by unzip into a fresh temporary folder (removed when this is destroyed), with the
    // regular activity files found in it. The archive is listed first and only its activity files are
    // unpacked; `refused` are those not unpacked because each alone is larger than an activity file may be.
    // `error` tells why unzip could not be run, failed, or why the archive was refused as a whole (unpacked
    // size over maxUnpackedArchiveSize or the free space); what it did unpack is still listed.
    struct UnpackedArchive {
        std::unique_ptr<QTemporaryDir> folder;
        QStringList files;
        QStringList refused;
        bool launched = false;
        std::optional<QString> error;
        UnpackedArchive() = default;
        UnpackedArchive(UnpackedArchive&&) = default;
        UnpackedArchive& operator=(UnpackedArchive&&) = default;
        ~UnpackedArchive();
    };
    // A cancelled `cancel` ends the unzip running then; `error` says "cancelled" and nothing is listed.
    QCoro::Task<UnpackedArchive> unpackArchive(QString archive, CancellationToken cancel = {});
    // One line of unzip's listing: the entry's name and its declared unpacked size.
    struct ZipEntry {
        QString name;
        int64_t size = 0;
    };
    static std::vector<ZipEntry> parseZipListing(const QByteArray& listing);
    // `name` as an unzip pattern that matches only itself.
    static QString literalPattern(const QString& name);
    // The regular files under `root` (never through a symbolic link, never outside `root`) whose lower-cased
    // extension is an activity file's.
    static QStringList activityFilesUnder(const QString& root);

signals:
    // The end of every run (picked files, ZIP, Garmin or archive), after its alert was raised.
    void runFinished();

private:
    struct Run {
        QString source;
        const std::vector<GarminActivity>* summaries = nullptr; // Garmin only
        bool replaceExisting = false;
        int imported = 0, skipped = 0, errors = 0, supplemented = 0, handled = 0;
        QStringList failures; // "file: reason"
        TaskHandle task;      // "Cancel" on the import card
        bool cancelled() const { return task.isCancelled(); }
    };
    void beginRun(Run& run);
    void savePendingImport();
    QCoro::Task<> confirmGarminImport(std::vector<QString> archives, std::optional<QString> fitnessFolder);
    QCoro::Task<> runActivityFiles(QStringList paths, QString source, TaskHandle task);
    QCoro::Task<> runArchives(QStringList archives, Run& run);
    QCoro::Task<bool> importFiles(const QStringList& files, Run& run);
    void noteFailure(QStringList& failures, const QString& name, const QString& description);
    void reportUnpackFailure(const QString& archive, const QString& description);
    QString temporaryRoot() const;
    struct UnzipOutcome {
        bool launched = false;
        std::optional<QString> error; // could not start, killed, or exit status over 1
    };
    // Runs unzip with `arguments`, its standard output into `outputFile` (or discarded when empty). Ends it
    // within a few milliseconds of `cancel` being cancelled; the outcome's error is then "cancelled".
    QCoro::Task<UnzipOutcome> runUnzip(QStringList arguments, QString outputFile, CancellationToken cancel);

    MainWindowModel& model_;
    ActionDialogs& dialogs_;
    Options options_;
    QProcess* runningUnzip_ = nullptr; // the unzip being awaited, ended when this goes away
    bool runPending_ = false;          // a ZIP or Garmin run holds inserted activities not saved yet
    QThreadPool parsePool_;            // reads and parses activity files for the running import
};

} // namespace ridgeloom
