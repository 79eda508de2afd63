#include "ui/main/MainWindowModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "platform/defaults/UserDefaults.h"
#include "ui/UnitPreference.h"
#include "ui/main/MacYearRidesView.h"

namespace ridgeloom {

MainWindowModel::MainWindowModel(data::ModelContext& context, QObject* parent)
    : MainWindowModel(context, Options{}, parent)
{
}

MainWindowModel::MainWindowModel(data::ModelContext& context, Options options, QObject* parent)
    : QObject(parent), context_(context), defaults_(options.defaults ? options.defaults : &UserDefaults::shared()),
      logger_(options.logger ? options.logger : &PersistentLogger::shared()),
      appVersion_(options.appVersion.value_or(QCoreApplication::applicationVersion())),
      calendar_(std::move(options.calendar)), now_(std::move(options.now))
{
    // Counting a large store's years takes a millisecond or more: a worker does it while the window is built.
    // A save or another connection's change before the first load makes that count stale: it is dropped.
    if (const std::string path = context_.database().filePath(); !path.empty() && !context_.hasChanges()) {
        // The count is handed over before the worker's connection closes: closing takes half a millisecond.
        firstSummaries_ = QtConcurrent::run(
            [path, calendar = calendar_](QPromise<std::optional<std::vector<RideHistoryQuery::YearCount>>>& promise) {
                data::Database db;
                promise.addResult(db.open(path) ? RideHistoryQuery::savedAvailableYears(db, calendar) : std::nullopt);
            });
        connect(&context_, &data::ModelContext::didSave, this, [this] { firstSummaries_.reset(); });
    }
    connect(&context_, &data::ModelContext::remoteChange, this, [this] {
        firstSummaries_.reset();
        handleRemoteStoreChange();
    });
    // The open years' rows are drawn in the unit system: they follow it as it changes.
    connect(defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QString::fromUtf8(UnitSystem::defaultsKey.data(), qsizetype(UnitSystem::defaultsKey.size())))
            syncYearLists();
    });
}

MainWindowModel::~MainWindowModel() = default;

UnitSystem MainWindowModel::unitSystem() const { return unitPreference(*defaults_); }

int64_t MainWindowModel::currentYear() const
{
    return RideHistoryQuery::yearOf(calendar_.now.value_or(Date::now()), calendar_);
}

Date MainWindowModel::now() const { return now_ ? now_() : Date::now(); }

// ---- sections ----

void MainWindowModel::setExpanded(int64_t year, bool expanded)
{
    const bool changed = expanded ? expandedYears_.insert(year).second : expandedYears_.erase(year) != 0;
    if (!changed) return;
    syncYearLists();
    emit expandedYearsChanged();
}

MacYearRidesView* MainWindowModel::yearList(int64_t year) const
{
    const auto it = yearLists_.find(year);
    return it == yearLists_.end() ? nullptr : it->second.get();
}

// A live list exists for each year that is open and has a section, and for no other.
void MainWindowModel::syncYearLists()
{
    const UnitSystem units = unitSystem();
    for (auto it = yearLists_.begin(); it != yearLists_.end();) {
        const int64_t y = it->first;
        const bool shown = isExpanded(y) && std::any_of(summaries_.begin(), summaries_.end(),
                                                        [y](const auto& s) { return s.year == y; });
        if (shown) {
            it->second->setUnitSystem(units);
            ++it;
        } else {
            it = yearLists_.erase(it);
        }
    }
    for (const auto& s : summaries_) {
        if (!isExpanded(s.year) || yearLists_.count(s.year)) continue;
        auto list = std::make_unique<MacYearRidesView>(context_, s.year, units, calendar_);
        const qint64 year = s.year;
        connect(list.get(), &MacYearRidesView::ridesChanged, this, [this, year] { emit yearListChanged(year); });
        yearLists_.emplace(s.year, std::move(list));
    }
}

// ---- selection ----

void MainWindowModel::setSelectedRides(RideSelection selection)
{
    if (selection == selection_) return;
    selection_ = std::move(selection);
    emit selectionChanged();
}

std::shared_ptr<PersistedRide> MainWindowModel::selectedRide()
{
    if (selection_.size() != 1) return nullptr;
    auto ride = context_.model<PersistedRide>(*selection_.begin());
    if (!ride || !ride->isLive()) return nullptr;
    return ride;
}

DetailMode MainWindowModel::detailMode()
{
    if (selectedRide()) return DetailMode::singleRide;
    return selection_.size() < 2 ? DetailMode::placeholder : DetailMode::multiSelection;
}

// ---- loads ----

void MainWindowModel::initialLoad()
{
    if (hasLoaded_ || initialLoadScheduled_) return;
    initialLoadScheduled_ = true;
    // Let other waiting work of the event loop run before the store is queried.
    QTimer::singleShot(0, this, [this] {
        // The newest ride is selected first, so its detail pane is built while a worker may still be counting
        // the years; the open year's list then takes the selection over.
        selectLatestRide();
        loadYearSummaries();
        setExpanded(currentYear(), true);
        // When the store could not read the newest one, the open year's list offers the newest that reads.
        selectLatestRide();
        hasLoaded_ = true;
        emit summariesChanged();
    });
}

void MainWindowModel::loadYearSummaries()
{
    std::optional<std::vector<RideHistoryQuery::YearCount>> counted;
    if (firstSummaries_) {
        // Only the first load takes them, and only while the context has nothing unsaved they could miss. A
        // count still running is waited for, up to its result only; one not started yet runs here.
        if (!context_.hasChanges()) counted = firstSummaries_->result();
        firstSummaries_.reset();
    }
    summaries_ = counted ? std::move(*counted) : RideHistoryQuery::availableYears(context_, calendar_);
    totalActivityCount_ = 0;
    for (const auto& s : summaries_) totalActivityCount_ += s.count;
    syncYearLists();
    emit summariesChanged();
}

void MainWindowModel::selectLatestRide()
{
    if (!selection_.empty()) return;
    const int64_t year = currentYear();
    // The open year's live list already holds the answer; otherwise ask the store for the newest one only.
    if (MacYearRidesView* list = yearList(year)) {
        // The newest one the store can read: of one it cannot read there is nothing to show.
        for (size_t row = 0; row < list->count(); ++row) {
            if (!list->ride(row)) continue;
            setSelectedRides({list->rideIDs()[row]});
            break;
        }
        return;
    }
    using R = PersistedRide::Attr;
    data::FetchDescriptor<PersistedRide> d;
    d.predicate = RideHistoryQuery::liveInYear(year, calendar_);
    d.sortBy = {R::date.descending()};
    d.fetchLimit = 1;
    const auto newest = context_.fetch(d);
    if (!newest || newest->empty()) return;
    setSelectedRides({newest->front()->persistentModelID()});
}

void MainWindowModel::handleRemoteStoreChange() { loadYearSummaries(); }

void MainWindowModel::refreshAfterImport()
{
    expandedYears_.clear();
    syncYearLists();
    emit expandedYearsChanged();
    setSelectedRides({});
    loadYearSummaries();
    listRefreshID_ = QUuid::createUuid();
    emit listRebuilt();
    QTimer::singleShot(300, this, [this] {
        setExpanded(currentYear(), true);
        selectLatestRide();
    });
}

bool MainWindowModel::confirmDelete(const std::shared_ptr<PersistedRide>& ride, const DeleteConfirm& confirm)
{
    if (!ride || !confirm(deleteQuestion(*ride))) return false;
    deleteAnswered(ride);
    return true;
}

DeleteConfirmation MainWindowModel::deleteQuestion(const PersistedRide& ride) const
{
    return MacYearRidesView::deleteConfirmation(ride, calendar_);
}

bool MainWindowModel::deleteAnswered(const std::shared_ptr<PersistedRide>& ride)
{
    QString notSaved;
    if (MacYearRidesView::deleteConfirmed(context_, ride, now(), *logger_, &notSaved) == MacYearRidesView::Deleted::gone) {
        notDeleted_ = QStringLiteral("The activity was not deleted: it left your history while the question was open "
                                     "(an import replaced it, or it was deleted). Nothing else was deleted.");
        logger_->log(PersistentLogger::Level::info, QStringLiteral("App"),
                     QStringLiteral("Deletion not done: the activity left the history while its question was open"));
        loadYearSummaries();
        presentAlert(AlertKind::notDeleted);
        return false;
    }
    // The activity leaves the selection at once, so that nothing counting the selection counts it any more; the
    // year's count and the total drop with it.
    if (RideSelection rest = selection_; rest.erase(ride->persistentModelID()) != 0) setSelectedRides(std::move(rest));
    loadYearSummaries();
    if (!notSaved.isEmpty()) {
        changeNotSaved_ = QStringLiteral("The activity is gone from the list. ") +
                          notSavedYetText(QStringLiteral("Its deletion"), notSaved);
        presentAlert(AlertKind::changeNotSaved);
    }
    return true;
}

// ---- actions ----

void MainWindowModel::cancelBatchDetect()
{
    if (const auto& task = detectionState_.fields().batchTask) task->cancel();
}

void MainWindowModel::cancelCard(ProgressCard card)
{
    const std::optional<TaskHandle>& task = card == ProgressCard::exportCard   ? exportState_.fields().exportTask
                                            : card == ProgressCard::importCard ? importState_.fields().importTask
                                                                               : detectionState_.fields().batchTask;
    if (task) task->cancel();
}

// ---- alerts ----

void MainWindowModel::presentAlert(AlertKind kind)
{
    alerts_.push_back({kind, alertMessage(kind)});
    emit alertsChanged();
}

bool MainWindowModel::isPresented(AlertKind kind) const
{
    return std::any_of(alerts_.begin(), alerts_.end(), [kind](const QueuedAlert& a) { return a.kind == kind; });
}

std::optional<AlertKind> MainWindowModel::currentAlert() const
{
    if (alerts_.empty()) return std::nullopt;
    return alerts_.front().kind;
}

QString MainWindowModel::currentAlertMessage() const { return alerts_.empty() ? QString() : alerts_.front().message; }

QStringList MainWindowModel::queuedAlertMessages() const
{
    QStringList messages;
    for (const QueuedAlert& a : alerts_) messages << a.message;
    return messages;
}

void MainWindowModel::dismissCurrentAlert()
{
    if (alerts_.empty()) return;
    alerts_.pop_front();
    emit alertsChanged();
}

namespace {

// The first `listed` of `items`, each on a line of its own, then "…and 3 more" for the rest.
QString listedLines(const QStringList& items, qsizetype listed)
{
    const qsizetype n = items.size();
    QString text;
    for (qsizetype i = 0; i < std::min(n, listed); ++i) text += QLatin1Char('\n') + items[i];
    if (n > listed) text += QStringLiteral("\n\u2026and ") + QString::number(n - listed) + QStringLiteral(" more");
    return text;
}

} // namespace

QString MainWindowModel::alertTitle(AlertKind kind)
{
    switch (kind) {
    case AlertKind::importError: return QStringLiteral("Import Error");
    case AlertKind::importComplete: return QStringLiteral("Import Complete");
    case AlertKind::exportComplete: return QStringLiteral("Export Complete");
    case AlertKind::exportCancelled: return QStringLiteral("Export Cancelled");
    case AlertKind::detectComplete: return QStringLiteral("Detect Complete");
    case AlertKind::changeNotSaved: return QStringLiteral("Change Not Saved");
    case AlertKind::notDeleted: return QStringLiteral("Activity Not Deleted");
    }
    return {};
}

QString MainWindowModel::alertMessage(AlertKind kind) const
{
    const auto activities = [](int n) {
        return QString::number(n) + QStringLiteral(" activit") + (n == 1 ? QStringLiteral("y") : QStringLiteral("ies"));
    };
    switch (kind) {
    case AlertKind::importError: return importState_.fields().importError.value_or(QStringLiteral("Unknown error"));
    case AlertKind::changeNotSaved: return changeNotSaved_;
    case AlertKind::notDeleted: return notDeleted_;
    case AlertKind::importComplete: {
        const ImportFields& i = importState_.fields();
        QString text = (i.importCancelled ? QStringLiteral("Cancelled. ") : QString()) + QStringLiteral("Imported ") +
                       activities(i.importCount) + QLatin1Char('.');
        if (i.importTestedDuplicates) {
            // Activities the user deleted count as duplicates, so a deleted one is not brought back by an
            // archive; they are told apart, with the way back: a file picked alone is imported without the
            // duplicate test (an archive among the picked files sends the whole pick down the bulk path).
            const int duplicates = i.importSkipped - i.importSkippedDeleted;
            text += QStringLiteral(" Skipped ") + QString::number(duplicates) + QStringLiteral(" duplicate") +
                    (duplicates == 1 ? QString() : QStringLiteral("s")) + QLatin1Char('.');
            if (i.importSkippedDeleted > 0)
                text += QStringLiteral(" Skipped ") + QString::number(i.importSkippedDeleted) +
                        (i.importSkippedDeleted == 1 ? QStringLiteral(" activity that was deleted")
                                                     : QStringLiteral(" activities that were deleted")) +
                        QStringLiteral(": to bring one back, take its file out of the archive and pick only that file in "
                                       "\u201cImport from Strava\u2026\u201d.");
        }
        if (i.importStopped)
            text += QStringLiteral("\n\nThe import stopped there: no more activities could be saved. ") + *i.importStopped;
        return text + failuresText(i.importFailures);
    }
    case AlertKind::exportComplete: {
        const ExportFields& e = exportState_.fields();
        return QStringLiteral("Exported ") + activities(e.exportCount) + QLatin1Char('.') +
               (e.exportError ? QLatin1Char(' ') + *e.exportError : QString());
    }
    case AlertKind::exportCancelled: {
        // Where to find what was written before the Cancel, the folder on a line of its own so that a long path
        // wraps there rather than mid-sentence. The folder may hold the files of an earlier export: the files this
        // one wrote are named, one a line, so that the folder is not taken for a whole export.
        const ExportFields& e = exportState_.fields();
        const QString folder = QDir::toNativeSeparators(e.exportFolder);
        constexpr qsizetype filesListed = 5;
        const qsizetype files = e.exportFiles.size();
        const QString written =
            files == 0 ? QString()
                       : QStringLiteral("\nin ") + QString::number(files) +
                             (files == 1 ? QStringLiteral(" file:") : QStringLiteral(" files:")) +
                             listedLines(e.exportFiles, filesListed) + (files > filesListed ? QStringLiteral(".") : QString()) +
                             QStringLiteral("\nAny other file in that folder is from before.");
        return (e.exportCount > 0 ? QStringLiteral("The export was cancelled. It wrote ") + activities(e.exportCount) +
                                        QStringLiteral(" to:\n") + folder + written +
                                        QStringLiteral("\nNothing more was written.")
                                  : QStringLiteral("The export was cancelled before it wrote anything to:\n") + folder) +
               (e.exportError ? QStringLiteral("\n\n") + *e.exportError : QString());
    }
    case AlertKind::detectComplete: return detectionState_.fields().batchSummary;
    }
    return {};
}

// The files an import could not read, one a line; past the first ten only their number.
QString MainWindowModel::failuresText(const QStringList& failures)
{
    if (failures.isEmpty()) return {};
    constexpr qsizetype listed = 10;
    const qsizetype n = failures.size();
    return QStringLiteral("\n\nCould not import ") + QString::number(n) +
           (n == 1 ? QStringLiteral(" file:") : QStringLiteral(" files:")) + listedLines(failures, listed) +
           (n > listed ? QStringLiteral(" (see the log).") : QString());
}

// ---- cards ----

std::vector<CardState> MainWindowModel::visibleCards() const
{
    const auto of = [](int current, int total, const QString& verb) {
        return verb + QString::number(current) + QStringLiteral(" of ") + QString::number(total) +
               QStringLiteral("\u2026");
    };
    std::vector<CardState> cards;
    const ExportFields& e = exportState_.fields();
    if (e.isExporting) {
        // The card names the export it shows: only one runs at a time, and its menu items wait for it.
        const QString verb = e.exportKind == ExportKind::gpx       ? QStringLiteral("Exporting GPX: ")
                             : e.exportKind == ExportKind::archive ? QStringLiteral("Exporting Ridgeloom Format: ")
                                                                   : QStringLiteral("Exporting Ridgeloom Format by year: ");
        // The bar shows the fraction the text gives.
        const double value = e.exportTotal >= 1 ? std::min(double(e.exportCurrent) / e.exportTotal, 1.0) : e.exportProgress;
        cards.push_back({ProgressCard::exportCard, of(e.exportCurrent, e.exportTotal, verb), value, 1.0,
                         e.exportTask.has_value()});
    }
    const ImportFields& i = importState_.fields();
    if (i.isImporting) {
        // While an archive is unpacked the card says so; the bar follows the total as it grows.
        const QString label = !i.importUnpacking.isEmpty()
                                  ? QStringLiteral("Unpacking ") + i.importUnpacking + QStringLiteral("\u2026")
                              : i.importTotal == 0 && i.importCurrent == 0 ? QStringLiteral("Preparing import\u2026")
                                                                           : of(i.importCurrent, i.importTotal, QStringLiteral("Importing "));
        const double value = i.importTotal >= 1 ? std::min(double(i.importCurrent) / i.importTotal, 1.0) : i.importProgress;
        cards.push_back({ProgressCard::importCard, label, value, 1.0, i.importTask.has_value()});
    }
    const DetectionFields& d = detectionState_.fields();
    if (d.isBatchDetecting)
        cards.push_back({ProgressCard::batchDetectCard, d.batchProgress, double(d.batchCurrent),
                         double(std::max(d.batchTotal, 1)), true});
    return cards;
}

// ---- texts ----

QString MainWindowModel::activitiesText(int64_t count) { return QString::number(count) + QStringLiteral(" activities"); }

QString MainWindowModel::yearText(int64_t year) { return QString::number(year); }

QString MainWindowModel::multiSelectionTitle() const
{
    return QString::number(selection_.size()) + QStringLiteral(" Activities Selected");
}

QString MainWindowModel::batchDetectButtonText() const
{
    return QStringLiteral("Detect Streets & Trails (") + QString::number(selection_.size()) + QLatin1Char(')');
}

} // namespace ridgeloom
