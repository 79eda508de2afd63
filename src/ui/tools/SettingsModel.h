#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "platform/CancellationToken.h"
#include "platform/data/ModelContext.h"
#include "usecases/RunState.h"

namespace ridgeloom {

class UserDefaults;

// The settings form without widgets: the three preferences (written the moment they change), the
// tile-name history count and its one-time backfill, and "Delete All Activities…".
class SettingsModel : public QObject {
    Q_OBJECT
public:
    // Asks the user; true only for "Delete All".
    using Confirm = std::function<bool(const QString& message, const QString& informative)>;

    SettingsModel(data::ModelContext& context, UserDefaults& defaults, QObject* parent = nullptr);

    QString unitSystemRaw() const;
    void setUnitSystemRaw(const QString& value);
    QString logLevel() const;
    void setLogLevel(const QString& value);
    bool showCadenceOnChart() const;
    void setShowCadenceOnChart(bool value);

    // The rows of the tile-name history; none when they could not be counted (the backfill is then not offered).
    std::optional<int64_t> tileHistoryRowCount() const { return tileHistoryRowCount_; }
    int64_t backfillProcessed() const { return backfillProcessed_; }
    int64_t backfillTotal() const { return backfillTotal_; }
    bool isBackfilling() const { return isBackfilling_; }
    const std::optional<QString>& backfillResultMessage() const { return backfillResultMessage_; }
    QString backfillButtonTitle() const;
    bool backfillButtonEnabled() const { return tileHistoryRowCount_ == int64_t(0); }
    QString progressLabel() const;

    void refreshTileHistoryCount();
    // Starts the backfill over every live activity; returns at once.
    void runBackfill();
    // Stops a running backfill at its next progress report; nothing of it is written.
    void cancelBackfill();
    // A run that stores activities while it goes (the import): Delete All is not offered while it runs, since it
    // would delete what the run stores beside what its question named. `running` reads `state`, whose `changed`
    // is watched; `what` names the run in the texts ("an import"). The state is read, never written.
    void watchStoringRun(const RunStateSignals& state, std::function<bool()> running, QString what);
    // Why Delete All is not offered now ("Not available while an import runs. …"); none when it is offered.
    std::optional<QString> deleteAllUnavailable() const;
    // Asks with `confirm`, naming the live activities it counts, then deletes exactly those (with the rows of
    // activities deleted one by one before) and saves. Not while a watched run runs: then nothing is asked, and a
    // run that starts while the question is open stops the deletion (deleteAllFailure says so), so the activities
    // it stores are never deleted unnamed. Nor are activities stored while the question was open by a run that
    // ended meanwhile: then nothing is deleted, and deleteAllFailure says how many were added. One of those named
    // that was deleted meanwhile is not there to delete. When the activities cannot be counted nothing is asked,
    // nothing deleted, and deleteAllFailure says why.
    // Returns whether anything was deleted. When the save fails nothing is deleted: the activities are back as
    // they were, changes not saved yet stay so, and deleteAllFailure says why. On a damaged store every
    // activity that can be read is deleted; deleteAllFailure says how many cannot be read and stay.
    bool deleteAllActivities(const Confirm& confirm);
    // The same in two steps, for a question that is awaited: what it asks (none when nothing is asked, and then
    // deleteAllFailure may say why), then the deletion of what it named, once the person answered "Delete All".
    struct DeleteAllQuestion {
        QString message, informative;
        std::vector<data::PersistentIdentifier> named; // the live activities counted
        std::vector<data::PersistentIdentifier> rows;  // every row, those deleted one by one before included
    };
    std::optional<DeleteAllQuestion> deleteAllQuestion();
    bool deleteAnswered(const DeleteAllQuestion& question);
    // "The activities were not deleted. The disk is full." after a failed "Delete All Activities…" ("… The
    // activity store is damaged. 7 activities of 40 cannot be read." when the damage failed the save); "Deleted
    // 33 activities. 7 activities could not be read and are still in the store. The activity store is damaged."
    // after one that left unreadable activities.
    const std::optional<QString>& deleteAllFailure() const { return deleteAllFailure_; }
    // The confirmation's informative text for `count` activities.
    static QString deleteAllInformativeText(int64_t count);

signals:
    void changed();
    // After "Delete All Activities…" removed the activities: views holding one let go, the sidebar reloads.
    void activitiesDeleted();

private:
    // Scans `rides`; `unreadable` more could not be read and are told in the result.
    // Reads the history's row count into tileHistoryRowCount_; false, with the reason in the result message,
    // when it cannot be read.
    bool takeTileHistoryCount();
    void performBackfill(std::vector<std::shared_ptr<class PersistedRide>> rides, int64_t unreadable);

    data::ModelContext& context_;
    UserDefaults& defaults_;
    std::optional<int64_t> tileHistoryRowCount_ = int64_t(0);
    int64_t backfillProcessed_ = 0;
    int64_t backfillTotal_ = 0;
    bool isBackfilling_ = false;
    CancellationToken backfillCancel_;
    std::optional<QString> backfillResultMessage_;
    std::optional<QString> deleteAllFailure_;
    struct StoringRun {
        QPointer<const RunStateSignals> state;
        std::function<bool()> running;
        QString what;
    };
    // Says why Delete All deleted nothing (or not everything).
    void tellDeleteAllFailure(const QString& text);
    // The watched run that runs now.
    const StoringRun* storingRunRunning() const;
    std::vector<StoringRun> storingRuns_;
};

} // namespace ridgeloom
