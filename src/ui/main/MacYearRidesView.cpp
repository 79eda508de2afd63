#include "ui/main/MacYearRidesView.h"

#include <QLocale>

#include "platform/json/Numbers.h"
#include "platform/time/LocalDateFormat.h"
#include "diagnostics/PersistentLogger.h"
#include "ui/main/RideHistoryRow.h"

namespace ridgeloom {

namespace {

data::FetchDescriptor<PersistedRide> yearDescriptor(int64_t year, const RideHistoryQuery::Calendar& calendar)
{
    using R = PersistedRide::Attr;
    data::FetchDescriptor<PersistedRide> d;
    d.predicate = R::deletedAt.isNull() && R::date >= RideHistoryQuery::yearStart(year, calendar) &&
                  R::date < RideHistoryQuery::yearStart(year + 1, calendar);
    d.sortBy = {R::date.descending()};
    return d;
}

} // namespace

MacYearRidesView::MacYearRidesView(data::ModelContext& context, int64_t year, UnitSystem unitSystem,
                                   const RideHistoryQuery::Calendar& calendar, QObject* parent)
    : QObject(parent), context_(context), year_(year), unitSystem_(unitSystem),
      query_(context, yearDescriptor(year, calendar))
{
    connect(&query_, &data::LiveQueryBase::resultsChanged, this, &MacYearRidesView::ridesChanged);
}

void MacYearRidesView::setUnitSystem(UnitSystem unitSystem)
{
    if (unitSystem == unitSystem_) return;
    unitSystem_ = unitSystem;
    emit ridesChanged();
}

DeleteConfirmation MacYearRidesView::deleteConfirmation(const PersistedRide& ride,
                                                        const RideHistoryQuery::Calendar& calendar)
{
    const QDateTime when = RideHistoryRow::localDateTime(ride.date(), calendar.timeZone);
    const QLocale locale;
    DeleteConfirmation c;
    c.messageText = QStringLiteral("Delete this activity?");
    // Always miles, whatever the unit system.
    c.informativeText = localdate::numericDateTime(when, locale) + QStringLiteral(" \u00B7 ") +
                        QString::fromStdString(numbers::formatFixed(ride.distance() / UnitSystem::metersPerMile, 2)) +
                        QStringLiteral(" mi\n\nIt's removed from your history.");
    c.deleteButton = QStringLiteral("Delete");
    c.cancelButton = QStringLiteral("Cancel");
    return c;
}

bool MacYearRidesView::confirmDelete(data::ModelContext& context, const std::shared_ptr<PersistedRide>& ride, Date now,
                                     const Confirm& confirm, PersistentLogger& log,
                                     const RideHistoryQuery::Calendar& calendar)
{
    if (!ride || !confirm(deleteConfirmation(*ride, calendar))) return false;
    std::shared_ptr<PersistedRide> target = context.model<PersistedRide>(ride->persistentModelID());
    if (!target) target = ride;
    target->setDeletedAt(now);
    if (const auto err = context.save())
        log.log(PersistentLogger::Level::error, "Persistence",
                "PersistedRideEdit save failed \u2014 " + err->localizedDescription());
    return true;
}

} // namespace ridgeloom
