#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/data/PersistentModel.h"
#include "store/PersistedRide.h"
#include "ui/main/MainWindowModel.h"

namespace ridgeloom {

class ActionDialogs;

// The Export menu's actions: GPX files (one per activity, under "RidgeloomExport/activities" of a chosen folder)
// and archives in Ridgeloom Format (one file for the selection or a year, or one file per year). Documents are
// made on the main thread; each file is written atomically on a worker thread and awaited before the next.
class ExportActions : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::function<QDateTime()> now; // the clock for proposed file names; the system clock when empty
    };

    ExportActions(MainWindowModel& model, ActionDialogs& dialogs, QObject* parent = nullptr);
    ExportActions(MainWindowModel& model, ActionDialogs& dialogs, Options options, QObject* parent = nullptr);

    // Menu items.
    void exportSelectedGPX();
    void exportYearGPX();
    void exportAllGPX();
    void exportSelectedArchive();
    void exportYearArchive();
    void exportAllArchivesByYear();
    void showArchiveFormatHelp();
    static QString exportSelectedTitle(size_t count); // "Export Selected (3)"
    static QString archiveFormatHelpText();

    void exportGPXToFolder(std::vector<std::shared_ptr<PersistedRide>> rides, const QString& message);
    void exportArchiveToFile(std::vector<std::shared_ptr<PersistedRide>> rides, const QString& fileName,
                             const QString& message);
    std::optional<int64_t> chooseExportYear();

    // Names and texts.
    QString gpxBaseName(const PersistedRide& ride) const;             // "yyyyMMddHHmm" of the start
    QString proposedArchiveName(const std::vector<std::shared_ptr<PersistedRide>>& rides) const;
    static QString megabytesText(size_t bytes);                       // "2.3"

signals:
    // The end of every export task, after its alert was raised or its failure reported.
    void exportFinished();

public:
    // An archive document encoded on a worker, or why it could not be.
    struct EncodedArchive {
        QByteArray bytes;
        std::optional<QString> error;
    };

private:
    QCoro::Task<> runGPXExport(QString folder, std::vector<data::PersistentIdentifier> rides, TaskHandle handle);
    QCoro::Task<> runArchiveExport(QString path, std::vector<std::shared_ptr<PersistedRide>> rides, TaskHandle handle);
    QCoro::Task<> runYearArchives(QString folder, int total, TaskHandle handle);
    // The rides' document: their records gathered here a slice at a time (the store is read on this thread),
    // each counted in `done`, then encoded on a worker. Nothing when cancelled or when this went away.
    QCoro::Task<std::optional<EncodedArchive>> encodeArchive(std::vector<std::shared_ptr<PersistedRide>> rides,
                                                             TaskHandle handle, int done, int total);
    void finishArchiveExport(int exported, bool cancelled);
    std::optional<std::vector<std::shared_ptr<PersistedRide>>> liveRides();
    std::vector<std::shared_ptr<PersistedRide>> selectedLiveRides();
    void startExport(int total);
    void reportArchiveFailure(const QString& description);
    QString format(Date date, const QString& pattern) const;

    MainWindowModel& model_;
    ActionDialogs& dialogs_;
    Options options_;
};

} // namespace ridgeloom
