/*
 * Presents one year's live activities, newest first, through a live query, reading their models
 * lazily in pages of 32 and caching what each row turned out to be until the query's results
 * change. The query's resultsChanged handler drops those caches and emits ridesChanged, as does a
 * change of unit system. The static helpers build the delete prompt's text and mark a ride deleted
 * by stamping its deletion date and saving.
 */
#include "ui/main/MacYearRidesView.h"

#include <QLocale>

#include <algorithm>

#include "platform/json/Numbers.h"
#include "platform/time/DateText.h"
#include "diagnostics/PersistentLogger.h"
#include "ui/main/RideHistoryRow.h"

namespace ridgeloom {

namespace {

// Row 0 is the newest activity because the sort is by date descending.
data::FetchDescriptor<PersistedRide> yearDescriptor(int64_t year, const RideHistoryQuery::Calendar& calendar)
{
    using R = PersistedRide::Attr;
    data::FetchDescriptor<PersistedRide> d;
    d.predicate = RideHistoryQuery::liveInYear(year, calendar);
    d.sortBy = {R::date.descending()};
    return d;
}

} // namespace

MacYearRidesView::MacYearRidesView(data::ModelContext& context, int64_t year, UnitSystem unitSystem,
                                   const RideHistoryQuery::Calendar& calendar, QObject* parent)
    : QObject(parent), context_(context), year_(year), unitSystem_(unitSystem),
      query_(context, yearDescriptor(year, calendar))
{
    // Emptying both vectors makes their size differ from the new id list, so the next ride() call
    // rebuilds them with every row unread.
    connect(&query_, &data::LiveQueryBase::resultsChanged, this, [this] {
        loaded_.clear();
        rows_.clear();
        emit ridesChanged();
    });
}

std::shared_ptr<PersistedRide> MacYearRidesView::ride(size_t row)
{
    const auto& ids = rideIDs();
    if (row >= ids.size()) return nullptr;
    // Sizes differ on first use and after a results change; every row then starts unread.
    if (rows_.size() != ids.size()) {
        loaded_.assign(ids.size(), nullptr);
        rows_.assign(ids.size(), Row::unread);
    }
    if (rows_[row] == Row::unread) {
        // The rows of its page that are not read yet, in one statement; a row the store cannot read fails it, and
        // then each is read once by itself. What a row turned out to be holds until the list changes.
        constexpr size_t page = 32;
        // Row 70 reads the page starting at 64, ending at 96, or at 80 when there are only 80 ids.
        const size_t first = row / page * page, end = std::min(first + page, ids.size());
        std::vector<size_t> rows;
        std::vector<data::PersistentIdentifier> wanted;
        for (size_t r = first; r < end; ++r) {
            if (rows_[r] != Row::unread) continue;
            rows.push_back(r);
            wanted.push_back(ids[r]);
        }
        // A failure that is no damage (a lock, an I/O error of the moment) marks nothing: the rows are read again
        // when next asked for.
        const auto read = context_.readModels(wanted);
        if (!read) return nullptr;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Models come back in the order of `wanted`, so rows[i] maps each back to its row; a
            // null model marks the row absent and it is not asked for again.
            loaded_[rows[i]] = std::static_pointer_cast<PersistedRide>(read->models[i]);
            rows_[rows[i]] = loaded_[rows[i]] ? Row::read : Row::absent;
        }
        // Unreadable positions index into `wanted`, so they too go through rows[i].
        for (const size_t i : read->unreadable) rows_[rows[i]] = Row::unreadable;
    }
    return loaded_[row];
}

std::vector<std::shared_ptr<PersistedRide>> MacYearRidesView::rides()
{
    std::vector<std::shared_ptr<PersistedRide>> out;
    out.reserve(count());
    // Rows that yield null (absent, unreadable, or a failed read) are skipped, so the result can
    // be shorter than count().
    for (size_t row = 0; row < count(); ++row)
        if (auto r = ride(row)) out.push_back(std::move(r));
    return out;
}

void MacYearRidesView::setUnitSystem(UnitSystem unitSystem)
{
    // Same system: no signal, so views aren't redrawn for nothing.
    if (unitSystem == unitSystem_) return;
    unitSystem_ = unitSystem;
    emit ridesChanged();
}

DeleteConfirmation MacYearRidesView::deleteConfirmation(const PersistedRide& ride,
                                                        const RideHistoryQuery::Calendar& calendar)
{
    const QDateTime when = DateText::localDateTime(ride.date(), calendar.timeZone);
    const QLocale locale;
    DeleteConfirmation c;
    c.messageText = QStringLiteral("Delete this activity?");
    // Always miles, whatever the unit system.
    c.informativeText = DateText::numericDateTime(when, locale) + QStringLiteral(" \u00B7 ") +
                        QString::fromStdString(numbers::formatFixed(ride.distance() / UnitSystem::metersPerMile, 2)) +
                        QStringLiteral(" mi\n\nIt's removed from your history.");
    c.deleteButton = QStringLiteral("Delete");
    c.cancelButton = QStringLiteral("Cancel");
    return c;
}

MacYearRidesView::Deleted MacYearRidesView::deleteConfirmed(data::ModelContext& context,
                                                            const std::shared_ptr<PersistedRide>& ride, Date now,
                                                            PersistentLogger& log, QString* notSaved)
{
    // The ride is looked up again by its persistent id in `context`, so the copy changed is that
    // context's own; a null ride, or one no longer live, is reported gone without saving.
    const std::shared_ptr<PersistedRide> target = ride ? context.model<PersistedRide>(ride->persistentModelID()) : nullptr;
    if (!target || !target->isLive()) return Deleted::gone;
    target->setDeletedAt(now);
    // A failed save is logged and its reason handed out through notSaved when given, yet the
    // result stays deleted since the model already carries its deletion date.
    if (const auto saved = context.save(); !saved) {
        log.log(PersistentLogger::Level::error, "Persistence",
                "PersistedRideEdit save failed \u2014 " + saved.error().localizedDescription());
        if (notSaved) *notSaved = QString::fromStdString(saved.error().reason());
    }
    return Deleted::deleted;
}

} // namespace ridgeloom
