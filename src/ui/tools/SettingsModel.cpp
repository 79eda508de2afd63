#include "ui/tools/SettingsModel.h"

#include <QPointer>

#include <algorithm>
#include <unordered_set>

#include <qcoro/qcorotask.h>

#include "diagnostics/SaveLogged.h"
#include "osm/TileNameHistoryService.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/diagnostics/DetachedTask.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RideHistoryQuery.h"

namespace ridgeloom {

namespace {

const QString unitSystemKey = QStringLiteral("unitSystem");
const QString logLevelKey = QStringLiteral("logLevel");
const QString cadenceKey = QStringLiteral("showCadenceOnChart");

// The backfill's body, kept alive in this frame until it ends.
[[nodiscard]] QCoro::Task<> runBody(QPointer<SettingsModel> model, std::function<QCoro::Task<>()> body)
{
    co_await body();
    Q_UNUSED(model);
}

} // namespace

SettingsModel::SettingsModel(data::ModelContext& context, UserDefaults& defaults, QObject* parent)
    : QObject(parent), context_(context), defaults_(defaults)
{
}

QString SettingsModel::unitSystemRaw() const { return defaults_.stringValue(unitSystemKey, QStringLiteral("imperial")); }
void SettingsModel::setUnitSystemRaw(const QString& value)
{
    defaults_.setString(unitSystemKey, value);
    emit changed();
}
QString SettingsModel::logLevel() const { return defaults_.stringValue(logLevelKey, QStringLiteral("INFO")); }
void SettingsModel::setLogLevel(const QString& value)
{
    defaults_.setString(logLevelKey, value);
    emit changed();
}
bool SettingsModel::showCadenceOnChart() const { return defaults_.boolValue(cadenceKey, false); }
void SettingsModel::setShowCadenceOnChart(bool value)
{
    defaults_.setBool(cadenceKey, value);
    emit changed();
}

QString SettingsModel::backfillButtonTitle() const
{
    // A history that could not be counted is not known to be complete: the button stays "Run Backfill", not
    // offered until a count reads, and the text beside it says why.
    return tileHistoryRowCount_.value_or(0) > 0 ? QStringLiteral("Backfill Already Complete") : QStringLiteral("Run Backfill");
}

QString SettingsModel::progressLabel() const
{
    return QStringLiteral("Processing ") + QString::number(backfillProcessed_) + QStringLiteral(" / ") +
           QString::number(backfillTotal_) + QStringLiteral(" activities\u2026");
}

void SettingsModel::refreshTileHistoryCount()
{
    takeTileHistoryCount();
    emit changed();
}

// A count that cannot be read now (another program keeps the store busy, an I/O error of the moment) is not an
// empty history: the backfill is not offered on it, and the form says why.
bool SettingsModel::takeTileHistoryCount()
{
    const auto n = context_.fetchCount(data::FetchDescriptor<TileNameHistory>{});
    if (!n) {
        tileHistoryRowCount_.reset();
        backfillResultMessage_ = QStringLiteral("Could not count the tile-name history. ") +
                                 QString::fromStdString(n.error().reason());
        return false;
    }
    if (tileHistoryRowCount_ == std::nullopt) backfillResultMessage_.reset(); // the reason it was not counted
    tileHistoryRowCount_ = *n;
    return true;
}

void SettingsModel::runBackfill()
{
    // Counted again first: the history may have been filled, or could not be counted, since the form last looked.
    if (!takeTileHistoryCount() || *tileHistoryRowCount_ > 0) {
        emit changed();
        return;
    }
    // Every activity the store can read is scanned; a damaged page of the table leaves its rows out, counted.
    auto read = RideHistoryQuery::allRides(context_);
    if (!read) {
        backfillResultMessage_ = QStringLiteral("Could not fetch activities. ") + QString::fromStdString(read.error().reason());
        emit changed();
        return;
    }
    if (read->rides.empty() && read->unreadable.empty()) {
        backfillResultMessage_ = QStringLiteral("No activities to scan.");
        emit changed();
        return;
    }
    isBackfilling_ = true;
    backfillProcessed_ = 0;
    backfillTotal_ = static_cast<int64_t>(read->rides.size());
    backfillResultMessage_.reset();
    emit changed();
    performBackfill(std::move(read->rides), int64_t(read->unreadable.size()));
}

void SettingsModel::performBackfill(std::vector<std::shared_ptr<PersistedRide>> rides, int64_t unreadable)
{
    QPointer<SettingsModel> self(this);
    const int64_t total = static_cast<int64_t>(rides.size());
    backfillCancel_ = CancellationToken();
    auto body = [self, total, unreadable, rides = std::move(rides), cancel = backfillCancel_]() -> QCoro::Task<> {
        if (!self) co_return;
        // Named, not built inside the co_await: g++ 12 destroys such a temporary twice.
        const auto onProgress = [self](int64_t done, int64_t all) {
            if (!self) return;
            self->backfillProcessed_ = done;
            self->backfillTotal_ = all;
            emit self->changed();
        };
        const int64_t inserted = co_await TileNameHistoryService::backfill(rides, self->context_, onProgress, cancel);
        if (!self) co_return;
        if (cancel.isCancelled()) {
            self->isBackfilling_ = false;
            self->backfillResultMessage_ = QStringLiteral("Backfill cancelled. Nothing was written.");
            emit self->changed();
            co_return;
        }
        self->isBackfilling_ = false;
        self->backfillResultMessage_ = QStringLiteral("Inserted ") + QString::number(inserted) +
                                       QStringLiteral(" (tile, name) entries from ") + QString::number(total) +
                                       QStringLiteral(" activities.");
        if (unreadable > 0)
            *self->backfillResultMessage_ +=
                QLatin1Char(' ') + QString::number(unreadable) +
                (unreadable == 1 ? QStringLiteral(" activity could not be read from the activity store and was not scanned.")
                                 : QStringLiteral(" activities could not be read from the activity store and were not scanned."));
        if (const auto n = self->context_.fetchCount(data::FetchDescriptor<TileNameHistory>{})) self->tileHistoryRowCount_ = *n;
        else self->tileHistoryRowCount_.reset(); // not offered again until a count says the history is empty
        emit self->changed();
    };
    runDetached(runBody(self, std::move(body)), "Tile name backfill", backfillCancel_);
}

void SettingsModel::cancelBackfill()
{
    if (isBackfilling_) backfillCancel_.cancel();
}

QString SettingsModel::deleteAllInformativeText(int64_t count)
{
    return QStringLiteral("This will permanently delete all ") + QString::number(count) +
           QStringLiteral(" activities. This cannot be undone.\n\nUse this before importing a Ridgeloom Format archive "
                          "to avoid duplicates.");
}

void SettingsModel::watchStoringRun(const RunStateSignals& state, std::function<bool()> running, QString what)
{
    storingRuns_.push_back({&state, std::move(running), std::move(what)});
    connect(&state, &RunStateSignals::changed, this, &SettingsModel::changed);
    emit changed();
}

const SettingsModel::StoringRun* SettingsModel::storingRunRunning() const
{
    for (const StoringRun& run : storingRuns_)
        if (run.state && run.running()) return &run;
    return nullptr;
}

std::optional<QString> SettingsModel::deleteAllUnavailable() const
{
    const StoringRun* run = storingRunRunning();
    if (!run) return std::nullopt;
    return QStringLiteral("Not available while ") + run->what +
           QStringLiteral(" runs: the activities it stores would be deleted with the others.");
}

namespace {

QString activityCount(int64_t n)
{
    return QString::number(n) + (n == 1 ? QStringLiteral(" activity") : QStringLiteral(" activities"));
}

QString reasonOf(const data::DataError& error) { return QString::fromStdString(error.reason()); }

data::FetchDescriptor<PersistedRide> liveRides()
{
    data::FetchDescriptor<PersistedRide> live;
    live.predicate = PersistedRide::live();
    return live;
}

} // namespace

void SettingsModel::tellDeleteAllFailure(const QString& text)
{
    deleteAllFailure_ = text;
    emit changed();
}

bool SettingsModel::deleteAllActivities(const Confirm& confirm)
{
    const auto question = deleteAllQuestion();
    if (!question || !confirm(question->message, question->informative)) return false;
    return deleteAnswered(*question);
}

std::optional<SettingsModel::DeleteAllQuestion> SettingsModel::deleteAllQuestion()
{
    if (storingRunRunning()) return std::nullopt;
    const auto fail = [this](const QString& text) {
        tellDeleteAllFailure(text);
        return std::nullopt;
    };
    // What the question names, taken before it opens: the live activities, and every row with them (those the
    // person deleted one by one go for good too). The identifiers come from the index on (deletedAt, date), which
    // holds them even where a damaged page of the table cannot be read. One that could not list them asks nothing.
    data::FetchDescriptor<PersistedRide> every;
    every.sortBy = {PersistedRide::Attr::deletedAt.ascending(), PersistedRide::Attr::date.ascending()};
    auto named = context_.fetchIdentifiers(liveRides());
    if (!named) return fail(QStringLiteral("The activities were not deleted. ") + reasonOf(named.error()));
    auto ids = context_.fetchIdentifiers(every);
    if (!ids) return fail(QStringLiteral("The activities were not deleted. ") + reasonOf(ids.error()));
    DeleteAllQuestion question;
    question.message = QStringLiteral("Delete All Activities?");
    question.informative = deleteAllInformativeText(int64_t(named->size()));
    question.named = std::move(*named);
    question.rows = std::move(*ids);
    return question;
}

bool SettingsModel::deleteAnswered(const DeleteAllQuestion& question)
{
    const auto fail = [this](const QString& text) {
        tellDeleteAllFailure(text);
        return false;
    };
    // A run that stores activities started while the question was open: deleting now would take what it stores
    // too, and an archive's activities it skips as duplicates of those named would be lost with them.
    if (const StoringRun* run = storingRunRunning())
        return fail(QStringLiteral("The activities were not deleted: ") + run->what +
                    QStringLiteral(" started while the question was open."));
    // Activities stored while the question was open (a run that ended meanwhile, its own question answered over
    // this one) were not named: deleting only the others would leave a store the person believes empty, deleting
    // them too would take what was not asked. Nothing goes, and the text says how to take them too.
    const auto liveNow = context_.fetchIdentifiers(liveRides());
    if (!liveNow) return fail(QStringLiteral("The activities were not deleted. ") + reasonOf(liveNow.error()));
    const std::unordered_set<data::PersistentIdentifier> wasNamed(question.named.begin(), question.named.end());
    const auto added = std::count_if(liveNow->begin(), liveNow->end(),
                                     [&wasNamed](const data::PersistentIdentifier& id) { return !wasNamed.contains(id); });
    if (added > 0)
        return fail(QStringLiteral("The activities were not deleted: ") + activityCount(added) +
                    (added == 1 ? QStringLiteral(" was") : QStringLiteral(" were")) +
                    QStringLiteral(" added while the question was open. Delete All again to delete them too."));
    // The deletion is a change set of its own: a failed save takes it back alone, and changes made before it
    // that are not saved yet stay in the context, still to be saved. The activities named are read as far as
    // they can be: every one that reads is deleted, and those that cannot are counted and told. One deleted
    // meanwhile is not there to delete.
    data::ModelContext::ChangeSet deletion(context_);
    const auto read = context_.readModels(question.rows);
    if (!read) return fail(QStringLiteral("The activities were not deleted. ") + reasonOf(read.error()));
    int64_t deleted = 0;
    const auto unreadable = int64_t(read->unreadable.size());
    for (const auto& ride : read->models) {
        if (!ride || ride->isDeleted()) continue;
        deletion.deleteModel(*ride);
        ++deleted;
    }
    if (const auto saved = saveLogged(context_, "delete all rides (Settings)"); !saved) {
        // Not kept: the activities come back now rather than go with some later save. A damaged page fails
        // the deletion of the rows beside it too.
        deletion.takeBack();
        QString text = QStringLiteral("The activities were not deleted. ") + reasonOf(saved.error());
        if (unreadable > 0)
            text += QLatin1Char(' ') + activityCount(unreadable) + QStringLiteral(" of ") + QString::number(deleted + unreadable) +
                    QStringLiteral(" cannot be read.");
        return fail(text);
    }
    if (unreadable > 0) {
        deleteAllFailure_ = QStringLiteral("Deleted ") + activityCount(deleted) + QStringLiteral(". ") + activityCount(unreadable) +
                            (unreadable == 1 ? QStringLiteral(" could not be read and is") : QStringLiteral(" could not be read and are")) +
                            QStringLiteral(" still in the store. ") + reasonOf(*read->error);
        emit changed();
    } else if (deleteAllFailure_) {
        deleteAllFailure_.reset();
        emit changed();
    }
    emit activitiesDeleted();
    return true;
}

} // namespace ridgeloom
