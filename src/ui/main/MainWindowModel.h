#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "analysis/UnitSystem.h"
#include "platform/data/ModelContext.h"
#include "store/PersistedRide.h"
#include "store/RideHistoryQuery.h"
#include "usecases/DetectionRun.h"
#include "usecases/GeocodingRun.h"
#include "usecases/ExportRun.h"
#include "usecases/RunState.h"
#include "usecases/TaskHandle.h"

namespace ridgeloom {

class ImportActions;
class MacYearRidesView;
struct DeleteConfirmation;
class PersistentLogger;
class UserDefaults;

using RideSelection = std::unordered_set<data::PersistentIdentifier>;

// The import's fields: its running flag, counters and the texts it shows. ImportActions, which starts the
// import runs and hears what they report, is their only writer.
struct ImportFields {
    std::optional<QString> importError;
    bool isImporting = false;
    double importProgress = 0;
    int importTotal = 0;
    int importCurrent = 0;
    int importCount = 0;
    int importSkipped = 0;        // every activity the finished bulk run skipped as a duplicate
    int importSkippedDeleted = 0; // of those, the ones that match only activities the user deleted
    bool importTestedDuplicates = true; // false for picked files, which are imported without the test
    QStringList importFailures; // "file: reason" for each file the run could not import, told in "Import Complete"
    QString importUnpacking;    // the archive being opened now; its files are not counted yet
    std::optional<TaskHandle> importTask; // the running import's Cancel
    bool importCancelled = false;         // the last run was cancelled; "Import Complete" says so
    std::optional<QString> importStopped; // the last run stopped at a save that failed: why
};
using ImportState = RunState<ImportFields, ImportActions>;

// The alerts that end the long actions, and the one of a change not saved.
enum class AlertKind { importError, importComplete, exportComplete, exportCancelled, detectComplete, changeNotSaved, notDeleted };

// The three progress cards, in the order they are stacked (the last one on top).
enum class ProgressCard { exportCard, importCard, batchDetectCard };

struct CardState {
    ProgressCard card;
    QString label;
    double value = 0; // the bar's value out of `total`
    double total = 1;
    bool hasCancel = false;
};

// What the detail column shows.
enum class DetailMode { placeholder, singleRide, multiSelection };

// The state and rules of the main window, without any widget: the year summaries and the open years, the
// selection, the first load and the refreshes, the alerts and the progress cards with their texts. The window
// only draws what this holds and forwards the user's clicks.
class MainWindowModel : public QObject {
    Q_OBJECT
public:
    struct Options {
        UserDefaults* defaults = nullptr;       // the shared settings when null
        PersistentLogger* logger = nullptr;     // the shared logger when null
        std::optional<QString> appVersion;      // the application's version when absent
        RideHistoryQuery::Calendar calendar;    // the user's calendar and clock
        std::function<Date()> now;              // the time stamped on deletions; the clock when empty
    };

    explicit MainWindowModel(data::ModelContext& context, QObject* parent = nullptr);
    MainWindowModel(data::ModelContext& context, Options options, QObject* parent = nullptr);
    ~MainWindowModel() override;

    data::ModelContext& modelContext() { return context_; }
    PersistentLogger& log() { return *logger_; }
    UserDefaults& defaults() { return *defaults_; }
    const RideHistoryQuery::Calendar& calendar() const { return calendar_; }

    // Settings.
    UnitSystem unitSystem() const;
    const QString& appVersion() const { return appVersion_; }

    // Year summaries and the sections.
    const std::vector<RideHistoryQuery::YearCount>& allYearSummaries() const { return summaries_; }
    int64_t totalActivityCount() const { return totalActivityCount_; }
    bool hasLoaded() const { return hasLoaded_; }
    QUuid listRefreshID() const { return listRefreshID_; }
    bool isExpanded(int64_t year) const { return expandedYears_.count(year) != 0; }
    const std::set<int64_t>& expandedYears() const { return expandedYears_; }
    void setExpanded(int64_t year, bool expanded);
    // The live list of an open year that has a section; null otherwise.
    MacYearRidesView* yearList(int64_t year) const;
    // "No Activities Yet" is shown only after the first load found nothing.
    bool showsEmptyState() const { return hasLoaded_ && summaries_.empty(); }
    int64_t currentYear() const;

    // Selection.
    const RideSelection& selectedRides() const { return selection_; }
    void setSelectedRides(RideSelection selection);
    // The one selected live ride, looked up by its identifier afresh on each call; null unless exactly one
    // identifier is selected and its ride exists without `deletedAt`.
    std::shared_ptr<PersistedRide> selectedRide();
    DetailMode detailMode();

    // Loads.
    // The work of the sidebar's first appearance: once per window, after yielding to the event loop.
    void initialLoad();
    void loadYearSummaries();
    void selectLatestRide();
    void handleRemoteStoreChange();
    // Closes every section, clears the selection, reloads and rebuilds the list; 300 ms later the current
    // year opens and its newest activity is selected (unless the user selected something meanwhile).
    void refreshAfterImport();

    // The row's "Delete Activity…": asks `confirm` with the confirmation's texts, then deleteAnswered on
    // "Delete". Answers whether it was confirmed.
    using DeleteConfirm = std::function<bool(const DeleteConfirmation&)>;
    bool confirmDelete(const std::shared_ptr<PersistedRide>& ride, const DeleteConfirm& confirm);
    // The question's texts for `ride`.
    DeleteConfirmation deleteQuestion(const PersistedRide& ride) const;
    // The person answered "Delete": stamps the ride's `deletedAt` and saves (a failed save is logged and told),
    // takes it out of the selection, then reloads the year counts and the total. When the activity left the history
    // while the question was open (an import replaced it, or it was deleted), nothing is deleted and the
    // "Activity Not Deleted" alert says so. Answers whether it was deleted.
    bool deleteAnswered(const std::shared_ptr<PersistedRide>& ride);

    // The long actions' states, each with its own `changed`. Only each state's run writes it; the window reads
    // them, connects to them, and hands each to its run.
    ImportState& importState() { return importState_; }
    const ImportState& importState() const { return importState_; }
    ExportState& exportState() { return exportState_; }
    const ExportState& exportState() const { return exportState_; }
    DetectionState& detectionState() { return detectionState_; }
    const DetectionState& detectionState() const { return detectionState_; }
    GeocodingState& geocodingState() { return geocodingState_; }
    const GeocodingState& geocodingState() const { return geocodingState_; }
    void cancelBatchDetect();
    // "Cancel" on a progress card: asks the card's action to stop after the activity in hand.
    void cancelCard(ProgressCard card);

    // Alerts: raising one queues it with its message as the fields read now, so that every raise is told,
    // also of one kind while another of it is pending (two runs that end one after the other each show
    // their summary); the first queued one is shown, and dismissing it shows the next.
    void presentAlert(AlertKind kind);
    bool isPresented(AlertKind kind) const;
    std::optional<AlertKind> currentAlert() const;
    // The message of the alert shown now, as it read when it was raised; empty when none is queued.
    QString currentAlertMessage() const;
    // The queued alerts' messages, first first (for tests).
    QStringList queuedAlertMessages() const;
    void dismissCurrentAlert();
    static QString alertTitle(AlertKind kind);
    QString alertMessage(AlertKind kind) const;
    static QString failuresText(const QStringList& failures);

    // Progress cards shown now, bottom first.
    std::vector<CardState> visibleCards() const;

    // Texts.
    QString versionText() const { return QStringLiteral("Version: ") + appVersion_; }
    QString totalText() const { return activitiesText(totalActivityCount_); }
    static QString activitiesText(int64_t count);
    static QString yearText(int64_t year);
    QString multiSelectionTitle() const;
    QString batchDetectButtonText() const;
    bool batchDetectButtonEnabled() const { return !detectionState_.fields().isBatchDetecting; }

signals:
    void summariesChanged();
    void expandedYearsChanged();
    void selectionChanged();
    void listRebuilt();
    void yearListChanged(qint64 year);
    void alertsChanged();
    void startBatchDetectRequested();

private:
    void syncYearLists();
    Date now() const;

    data::ModelContext& context_;
    UserDefaults* defaults_;
    PersistentLogger* logger_;
    QString appVersion_;
    QString changeNotSaved_; // the text of the "Change Not Saved" alert
    QString notDeleted_;     // the text of the "Activity Not Deleted" alert
    RideHistoryQuery::Calendar calendar_;
    std::function<Date()> now_;

    RideSelection selection_;
    std::vector<RideHistoryQuery::YearCount> summaries_;
    // The first load's year counts, read from the saved store on a worker while the window is built.
    std::optional<QFuture<std::optional<std::vector<RideHistoryQuery::YearCount>>>> firstSummaries_;
    int64_t totalActivityCount_ = 0;
    std::set<int64_t> expandedYears_;
    QUuid listRefreshID_ = QUuid::createUuid();
    bool hasLoaded_ = false;
    bool initialLoadScheduled_ = false;
    ImportState importState_;
    ExportState exportState_;
    DetectionState detectionState_;
    GeocodingState geocodingState_;
    struct QueuedAlert {
        AlertKind kind;
        QString message;
    };
    std::deque<QueuedAlert> alerts_;
    std::map<int64_t, std::unique_ptr<MacYearRidesView>> yearLists_;
};

} // namespace ridgeloom
