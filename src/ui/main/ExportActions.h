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
#include "usecases/ExportRun.h"

namespace ridgeloom {

class ActionDialogs;

// The Export menu's actions: GPX files (one per activity, under "RidgeloomExport/activities" of a chosen folder)
// and archives in Ridgeloom Format (one file for the selection or a year, or one file per year). These pick the
// activities and the place and name the files; ExportRun encodes and writes them off the main thread.
class ExportActions : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::function<QDateTime()> now; // the clock for proposed file names; the system clock when empty
        RideExport::Writer write;       // the writer of the files; RideExport::writeFile when empty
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
    // Why the export items are greyed out while an export runs, at the top of each format's menu.
    static QString exportRunningText();
    static QString archiveFormatHelpText();

    // Ask for the folder or the file, then export `rides` there; what the store could not read of them is told in
    // the summary as left out. Return at once.
    void exportGPXToFolder(RideHistoryQuery::ReadRides rides, const QString& message);
    void exportArchiveToFile(RideHistoryQuery::ReadRides rides, const QString& fileName, const QString& message);


    // Names and texts.
    QString proposedArchiveName(const std::vector<std::shared_ptr<PersistedRide>>& rides) const;

signals:
    // The end of every export task, after its alert was raised or its failure reported.
    void exportFinished();

private:
    // Each menu item asks, then acts on the answer; left to run by itself (it ends when its last question is
    // answered, or with the window that asked).
    void start(QCoro::Task<> action, const char* what);
    [[nodiscard]] QCoro::Task<> askExportSelectedGPX();
    [[nodiscard]] QCoro::Task<> askExportYearGPX();
    [[nodiscard]] QCoro::Task<> askExportAllGPX();
    [[nodiscard]] QCoro::Task<> askExportSelectedArchive();
    [[nodiscard]] QCoro::Task<> askExportYearArchive();
    [[nodiscard]] QCoro::Task<> askExportAllArchivesByYear();
    [[nodiscard]] QCoro::Task<> askFolderForGPX(RideHistoryQuery::ReadRides rides, QString message);
    [[nodiscard]] QCoro::Task<> askFileForArchive(RideHistoryQuery::ReadRides rides, QString fileName, QString message);
    [[nodiscard]] QCoro::Task<std::optional<int64_t>> chooseExportYear();
    data::Expected<RideHistoryQuery::ReadRides> selectedLiveRides();
    // Says that the activities to export could not even be listed; `format` is "GPX" or "Ridgeloom Format".
    void reportUnlisted(const QString& format, const data::DataError& error);
    QString format(Date date, const QString& pattern) const;

    MainWindowModel& model_;
    ActionDialogs& dialogs_;
    Options options_;
    ExportRun run_;
};

} // namespace ridgeloom
