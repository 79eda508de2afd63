#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "interchange/GarminImportService.h"
#include "interchange/ZipArchive.h"
#include "platform/CancellationToken.h"

namespace ridgeloom {

class PersistentLogger;
namespace data {
class ModelContext;
}

// What one import run did, told at its end.
struct ImportSummary {
    enum class Kind { pickedFiles, bulk, archives };
    Kind kind = Kind::bulk;
    int imported = 0;
    int skipped = 0;        // duplicates of stored activities
    int skippedDeleted = 0; // of those, activities that match only deleted ones (bulk runs)
    QStringList failures;   // "file: reason"
    bool cancelled = false;
    // The store could not save: the run stopped there, and why ("The disk is full."). `imported` counts
    // only what is stored; what could not be saved was taken back out of the context.
    std::optional<QString> stopped;
};

// What a run tells the views as it goes. Called on the thread that runs the import (the GUI thread).
class ImportObserver {
public:
    virtual ~ImportObserver() = default;
    // An archive is being opened and listed; its files are not counted yet.
    virtual void importOpening(const QString& archiveName) = 0;
    // `count` more files (or archived rides) to handle; ends the opening of an archive.
    virtual void importCounted(int count) = 0;
    // The 1-based number of the file (or ride) being handled, of every one counted so far.
    virtual void importHandling(int current) = 0;
    // An archive that cannot be read, as the run meets it; the summary lists it again among the run's failures.
    virtual void importFailed(const QString& text) = 0;
    // The run's end; nothing more is called for it.
    virtual void importFinished(const ImportSummary& summary) = 0;
};

// The import runs of the Import menu, without any window: picked activity files, ZIP archives (any ZIP of
// activity files, a Strava bulk export, a Garmin account export's upload archives) and archives in
// "Ridgeloom Format". Entries and files are read and parsed on a pool of workers, straight from the archive;
// each run is a coroutine on the GUI thread that applies the results in the files' order, a slice at a time,
// and saves in batches. Only that thread touches the store. A cancelled run stops before its next file and
// keeps and saves what it imported.
class ImportRun : public QObject {
    Q_OBJECT
public:
    struct Options {
        int parseWorkers = 0;    // threads that read and parse activity files; one per core when 0
        ZipArchive::Limits zip;  // the inflation caps of each ZIP archive
    };

    // Activity files imported from one ZIP: their source label and, for a Garmin export, the activity records
    // that fill in what a file lacks and whether a file replaces the stored activities it duplicates.
    struct BulkSource {
        QString source;
        std::vector<GarminActivity> summaries;
        bool isGarmin = false;
        bool replaceExisting = false;
    };

    ImportRun(data::ModelContext& context, PersistentLogger& log, ImportObserver& observer, Options options,
                 QObject* parent = nullptr);
    // Saves what a run still holding unsaved activities imported.
    ~ImportRun() override;

    // Removes the "ridgeloom-unzip-<pid>-…" folders under `root` that earlier versions, which unpacked
    // archives to disk, left behind when their process ended, and folders of the older
    // "ridgeloom-unzip-XXXXXX" form. Folders of running processes, this one included, stay.
    static void sweepStaleFolders(const QString& root);

    // Picked files: parsed on the pool, inserted in their order without a duplicate test, saved once.
    [[nodiscard]] QCoro::Task<> importActivityFiles(QStringList paths, QString source, CancellationToken cancel);
    // ZIP archives (a gzip-wrapped activity file among them is read as a file), each against the rides stored
    // when it starts; saved every 50 activities and at the end.
    [[nodiscard]] QCoro::Task<> importZipArchives(QStringList archives, BulkSource source, CancellationToken cancel);
    // "Ridgeloom Format" archives: decoded on a worker, inserted a slice at a time.
    [[nodiscard]] QCoro::Task<> importArchives(QStringList paths, CancellationToken cancel);

    // Saves what the running bulk import inserted since its last batch.
    void savePendingImport();

private:
    struct BulkTotals;
    [[nodiscard]] QCoro::Task<bool> importEntries(std::shared_ptr<const ZipArchive> archive,
                                                  std::vector<ZipArchive::Entry> entries, QStringList looseFiles,
                                                  BulkTotals& run);
    void noteFailure(QStringList& failures, const QString& name, const QString& description);
    // Saves what the run inserted since its last save. On failure the run stops: what it had not saved leaves
    // the context again, `imported` keeps only what is stored, and `stopped` says why.
    bool saveTotals(BulkTotals& run, std::string_view label);

    data::ModelContext& context_;
    PersistentLogger& log_;
    ImportObserver& observer_;
    Options options_;
    bool runPending_ = false; // a bulk run holds inserted activities not saved yet
    QThreadPool parsePool_;   // reads and parses activity files for the running import
};

} // namespace ridgeloom
