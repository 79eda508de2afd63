#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/Expected.h"
#include "platform/data/ModelContext.h"
#include "store/PersistedRide.h"
#include "store/RideHistoryQuery.h"
#include "usecases/RideExport.h"
#include "usecases/RunState.h"
#include "usecases/TaskHandle.h"

namespace ridgeloom {

class PersistentLogger;

// Which of the Export menu's runs is running: its card names it.
enum class ExportKind {
    gpx,          // GPX files, one per activity
    archive,      // one file in Ridgeloom Format
    yearArchives, // one file in Ridgeloom Format per year
};

// The fields of the Export menu's runs: what the export card and "Export Complete" show. One export runs at a
// time, so these describe the one running or the last one.
struct ExportFields {
    int exportCount = 0;                // the activities written so far, each in a whole file; all of them once ended
    int exportFailedCount = 0;          // the activities whose file could not be written so far
    bool isExporting = false;
    ExportKind exportKind = ExportKind::gpx;
    double exportProgress = 0;
    int exportTotal = 0;
    int exportCurrent = 0;
    std::optional<TaskHandle> exportTask;
    std::optional<QString> exportError; // files an export could not write, told in "Export Complete"
    QString exportFolder;               // the folder the run writes its files into
    QStringList exportFiles;            // the names of the files the run wrote there, in the order written
    bool exportCancelled = false;       // the run was cancelled before it had written everything
    std::optional<QString> exportFailure; // why the run stopped before its end ("<file>: <reason>"), a full disk too
};
class ExportRun;
using ExportState = RunState<ExportFields, ExportRun>;

// The Export menu's runs, without a window: GPX files (one per activity, under "RidgeloomExport/activities"
// of a folder) and archives in Ridgeloom Format (one file for a list of activities, or one file per year).
// Each activity's document is encoded on a worker thread and written there through the one writer, awaited
// before the next; the store is read on this thread a slice at a time. Progress goes to `state`. A file that
// meets a full disk ends the run there: no file after it is tried.
class ExportRun : public QObject {
    Q_OBJECT
public:
    ExportRun(data::ModelContext& context, PersistentLogger& log, ExportState& state,
              RideHistoryQuery::Calendar calendar, QObject* parent = nullptr);

    // Each sets the start state and starts its task; returns at once, answering whether it started. One export
    // runs at a time: while one runs another is refused (logged), so that each keeps the card and the Cancel that
    // show it. `unreadable` names the activities of the export the store could not read
    // (LeftOut::unreadableTexts): the summary counts and names them as left out. The years' runs read each year
    // themselves and write every activity of it that can be read. An activity deleted while the run goes is not
    // written; the summary counts those. A cancelled run says so in its summary and logs how many of its files
    // it had written; each file it wrote is whole.
    bool exportGPX(const std::vector<std::shared_ptr<PersistedRide>>& rides, const QString& folder,
                   const QStringList& unreadable = {});
    bool exportArchive(std::vector<std::shared_ptr<PersistedRide>> rides, const QString& path,
                       const QStringList& unreadable = {});
    bool exportArchivesByYear(const QString& folder, std::vector<RideHistoryQuery::YearCount> years);

    static QString megabytesText(size_t bytes); // "2.3"

    // The writer of every file (RideExport::writeFile when empty); a test puts one that fails in its place.
    void setWriter(RideExport::Writer write) { writer_ = std::move(write); }

signals:
    // The run ended (or was cancelled) with its counts in the state; its summary is due.
    void completed();
    // The run stopped with this text ("Ridgeloom Format export failed: …", "GPX export failed: …"), already logged.
    void failed(const QString& text);
    // The end of every run, after `completed` or `failed`.
    void finished();

private:
    // An archive document encoded on a worker.
    struct EncodedArchive {
        QByteArray bytes;
        int rides = 0;       // the activities in the document
        int deleted = 0;     // the activities deleted while the run went, not in the document
        QStringList leftOut; // one sentence for each activity left out: its recorded data could not be read
    };
    // The document, or why it could not be encoded.
    using ArchiveEncoding = Expected<EncodedArchive, QString>;

    // The start state of a run of `kind` writing into `folder`, or nothing while another export runs.
    std::optional<TaskHandle> start(ExportKind kind, int total, const QString& folder);
    [[nodiscard]] QCoro::Task<> runGPXExport(QString folder, std::vector<RideHistoryQuery::RideIdentity> rides,
                                             QStringList leftOut, TaskHandle handle);
    [[nodiscard]] QCoro::Task<> runArchiveExport(QString path, std::vector<std::shared_ptr<PersistedRide>> rides,
                                                 QStringList leftOut, TaskHandle handle);
    [[nodiscard]] QCoro::Task<> runYearArchives(QString folder, std::vector<RideHistoryQuery::YearCount> years,
                                                int total, TaskHandle handle);
    // The rides' document: their records gathered here a slice at a time (the store is read on this thread),
    // each counted in `done`, then encoded on a worker. Nothing when cancelled or when this went away.
    [[nodiscard]] QCoro::Task<std::optional<ArchiveEncoding>>
    encodeArchive(std::vector<std::shared_ptr<PersistedRide>> rides, TaskHandle handle, int done, int total);
    // `written`: the activities written so far, when it changed.
    void showProgress(int current, int total, std::optional<int> written = std::nullopt);
    // Ends the run with `exported` in the summary, followed by `notes`, and says it is done. `files` names the
    // files it wrote.
    void finish(int exported, const QStringList& files, const QStringList& notes, bool cancelled);
    void finishArchiveExport(int exported, const QStringList& files, int deleted, bool cancelled,
                             const QStringList& leftOut = {}, const QString& note = {});
    // What a run tells after its count of those it did not write: left out (unreadable), deleted meanwhile.
    static QStringList leftOutNotes(const QStringList& leftOut, int deleted);
    // One log line for a cancelled run: how many of its files it had written.
    void logCancelled(const QString& format, int written, int files, const QString& where);
    // One log line naming every activity a run left out.
    void logLeftOut(const QStringList& leftOut);
    void reportArchiveFailure(const QString& description);
    // Ends the run that failed: "<what> failed: <reason>" in the log and the alert, its state reset, its Cancel
    // gone. `done` (when given) follows the reason there: what the run had written before it stopped.
    struct Done {
        int written = 0; // activities
        int total = 0;
        int failed = 0;
        QStringList files;
        QStringList notes; // what it tells of those it did not write besides
    };
    void reportFailure(const QString& what, const QString& reason, const std::optional<Done>& done = std::nullopt);

    data::ModelContext& context_;
    PersistentLogger& log_;
    ExportState& state_;
    RideHistoryQuery::Calendar calendar_;
    RideExport::Writer writer_;
};

} // namespace ridgeloom
