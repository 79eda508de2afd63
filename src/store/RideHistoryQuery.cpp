#include "store/RideHistoryQuery.h"

#include <QDateTime>

#include <cmath>

#include "platform/time/DateText.h"

namespace ridgeloom::RideHistoryQuery {

namespace {

using R = PersistedRide::Attr;

data::Predicate<PersistedRide> liveInRange(Date start, Date end)
{
    return R::deletedAt.isNull() && R::date >= start && R::date < end;
}

std::optional<std::shared_ptr<PersistedRide>> firstLive(data::ModelContext& context, bool oldest)
{
    data::FetchDescriptor<PersistedRide> d;
    d.predicate = R::deletedAt.isNull();
    d.sortBy = {oldest ? R::date.ascending() : R::date.descending()};
    d.fetchLimit = 1;
    auto r = context.fetch(d);
    if (!r || r->empty()) return std::nullopt;
    return r->front();
}

} // namespace

Date yearStart(int64_t year, const Calendar& calendar)
{
    const QDateTime start(QDate(static_cast<int>(year), 1, 1), QTime(0, 0), calendar.timeZone);
    return Date::fromTimeIntervalSince1970(static_cast<double>(start.toSecsSinceEpoch()));
}

int64_t yearOf(Date date, const Calendar& calendar)
{
    return DateText::localDateTime(date, calendar.timeZone).date().year();
}

std::vector<YearCount> availableYears(data::ModelContext& context, const Calendar& calendar)
{
    const int64_t current = yearOf(calendar.now.value_or(Date::now()), calendar);
    const auto oldest = firstLive(context, true);
    if (!oldest) return {};
    const int64_t first = yearOf((*oldest)->date(), calendar);
    // Start at the newest live ride's year when it lies ahead of the clock, so no ride is ever unlisted.
    int64_t last = current;
    if (const auto newest = firstLive(context, false)) last = std::max(last, yearOf((*newest)->date(), calendar));

    std::vector<YearCount> years;
    for (int64_t y = last; y >= first; --y) {
        data::FetchDescriptor<PersistedRide> d;
        d.predicate = liveInRange(yearStart(y, calendar), yearStart(y + 1, calendar));
        const auto n = context.fetchCount(d);
        if (n && *n > 0) years.push_back({y, *n});
    }
    return years;
}

std::vector<std::shared_ptr<PersistedRide>> rides(int64_t year, data::ModelContext& context, const Calendar& calendar)
{
    data::FetchDescriptor<PersistedRide> d;
    d.predicate = liveInRange(yearStart(year, calendar), yearStart(year + 1, calendar));
    d.sortBy = {R::date.descending()};
    auto r = context.fetch(d);
    if (!r) return {};
    return std::move(*r);
}

} // namespace ridgeloom::RideHistoryQuery
