#include "store/RideHistoryQuery.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/time/DateText.h"

namespace ridgeloom::RideHistoryQuery {

namespace {

using R = PersistedRide::Attr;

data::Predicate<PersistedRide> liveInRange(Date start, Date end)
{
    return PersistedRide::live() && R::date >= start && R::date < end;
}

data::Expected<ReadRides> readLive(const std::vector<data::PersistentIdentifier>& ids, data::ModelContext& context);

// The date of the oldest or newest live ride: found by the index, read as the lists read it (one the store cannot
// read has its date in the index still).
std::optional<Date> firstLive(data::ModelContext& context, bool oldest)
{
    data::FetchDescriptor<PersistedRide> d;
    d.predicate = PersistedRide::live();
    d.sortBy = {oldest ? R::date.ascending() : R::date.descending()};
    d.fetchLimit = 1;
    const auto ids = context.fetchIdentifiers(d);
    if (!ids || ids->empty()) return std::nullopt;
    const auto read = readLive(*ids, context);
    if (!read) return std::nullopt;
    if (!read->rides.empty()) return read->rides.front()->date();
    if (!read->unreadable.empty()) return read->unreadable.front().date;
    return std::nullopt;
}

// The store as the year count reads it: the date of the oldest or newest live ride, and the live rides in a range.
struct YearSource {
    std::function<std::optional<Date>(bool oldest)> firstLive;
    std::function<std::optional<int64_t>(Date start, Date end)> countLive;
};

std::vector<YearCount> availableYears(const YearSource& source, const Calendar& calendar);

} // namespace

data::Predicate<PersistedRide> liveInYear(int64_t year, const Calendar& calendar)
{
    return liveInRange(yearStart(year, calendar), yearStart(year + 1, calendar));
}

Date yearStart(int64_t year, const Calendar& calendar)
{
    const QDateTime start(QDate(static_cast<int>(year), 1, 1), QTime(0, 0), calendar.timeZone);
    return Date::fromTimeIntervalSince1970(static_cast<double>(start.toSecsSinceEpoch()));
}

int64_t yearOf(Date date, const Calendar& calendar)
{
    return DateText::localDateTime(date, calendar.timeZone).date().year();
}

namespace {

std::vector<YearCount> availableYears(const YearSource& source, const Calendar& calendar)
{
    const int64_t current = yearOf(calendar.now.value_or(Date::now()), calendar);
    const auto oldest = source.firstLive(true);
    if (!oldest) return {};
    const int64_t first = yearOf(*oldest, calendar);
    // Start at the newest live ride's year when it lies ahead of the clock, so no ride is ever unlisted.
    int64_t last = current;
    if (const auto newest = source.firstLive(false)) last = std::max(last, yearOf(*newest, calendar));

    std::vector<YearCount> years;
    for (int64_t y = last; y >= first; --y) {
        const auto n = source.countLive(yearStart(y, calendar), yearStart(y + 1, calendar));
        if (n && *n > 0) years.push_back({y, *n});
    }
    return years;
}

} // namespace

std::vector<YearCount> availableYears(data::ModelContext& context, const Calendar& calendar)
{
    YearSource source;
    source.firstLive = [&context](bool oldest) { return firstLive(context, oldest); };
    source.countLive = [&context](Date start, Date end) -> std::optional<int64_t> {
        data::FetchDescriptor<PersistedRide> d;
        d.predicate = liveInRange(start, end);
        const auto n = context.fetchCount(d);
        if (!n) return std::nullopt;
        return *n;
    };
    return availableYears(source, calendar);
}

std::optional<std::vector<YearCount>> savedAvailableYears(data::Database& db, const Calendar& calendar)
{
    // The same questions the model context asks, in its own columns: a date is seconds since 2001 as a real.
    const std::string& table = PersistedRide::entity().name;
    const std::string live = "FROM \"" + table + "\" WHERE " + PersistedRide::liveCondition;
    data::Statement oldest(db, "SELECT \"date\" " + live + " ORDER BY \"date\" ASC LIMIT 1");
    data::Statement newest(db, "SELECT \"date\" " + live + " ORDER BY \"date\" DESC LIMIT 1");
    data::Statement count(db, "SELECT count(*) " + live + " AND \"date\" >= ? AND \"date\" < ?");
    if (!oldest.ok() || !newest.ok() || !count.ok()) return std::nullopt;
    bool failed = false;
    YearSource source;
    source.firstLive = [&](bool first) -> std::optional<Date> {
        data::Statement& s = first ? oldest : newest;
        const int rc = s.step();
        std::optional<Date> date;
        if (rc == SQLITE_ROW) date = Date(s.columnDouble(0));
        else if (rc != SQLITE_DONE) failed = true;
        s.reset();
        return date;
    };
    source.countLive = [&](Date start, Date end) -> std::optional<int64_t> {
        count.bind(1, start.timeIntervalSinceReferenceDate());
        count.bind(2, end.timeIntervalSinceReferenceDate());
        std::optional<int64_t> n;
        if (count.step() == SQLITE_ROW) n = count.columnInt(0);
        else failed = true;
        count.reset();
        return n;
    };
    // One read transaction for every count, also much cheaper than one per statement; it only reads, so its
    // end cannot fail in a way that changes the counts.
    if (!db.exec("BEGIN")) return std::nullopt;
    auto years = availableYears(source, calendar);
    (void)db.exec("COMMIT");
    if (failed) return std::nullopt;
    return years;
}

namespace {

// The dates of the live rides among `ids`, read from the date index alone: a ride whose row the store cannot read
// may still be found there.
std::unordered_map<int64_t, Date> indexedDates(data::ModelContext& context, const std::vector<data::PersistentIdentifier>& ids)
{
    std::unordered_map<int64_t, Date> dates;
    const data::EntityDescriptor& e = PersistedRide::entity();
    // The index declared with the entity on (deletedAt, date), as the container names it.
    data::Statement s(context.database(), "SELECT id, \"date\" FROM " + data::sqlName(e.name) + " INDEXED BY " +
                                              data::sqlName(e.name + "_deletedAt_date") +
                                              " WHERE " + PersistedRide::liveCondition +
                                              " AND id IN (SELECT value FROM json_each(?))");
    if (!s.ok()) return dates;
    std::string json = "[";
    for (const auto& id : ids) {
        if (json.size() > 1) json += ',';
        json += std::to_string(id.id);
    }
    json += ']';
    s.bind(1, std::string_view(json));
    while (s.step() == SQLITE_ROW) dates.emplace(s.columnInt(0), Date(s.columnDouble(1)));
    return dates;
}

// The live rides among `ids` in their order, and those the store could not read.
data::Expected<ReadRides> readLive(const std::vector<data::PersistentIdentifier>& ids, data::ModelContext& context)
{
    ReadRides out;
    const auto read = context.readModels(ids);
    if (!read) return read.error();
    out.rides.reserve(ids.size() - read->unreadable.size());
    for (const auto& m : read->models) {
        auto ride = std::static_pointer_cast<PersistedRide>(m);
        if (ride && ride->isLive()) out.rides.push_back(std::move(ride));
    }
    if (read->unreadable.empty()) return out;
    std::vector<data::PersistentIdentifier> unreadable;
    for (const size_t at : read->unreadable) unreadable.push_back(ids[at]);
    const auto dates = indexedDates(context, unreadable);
    for (const auto& id : unreadable) {
        const auto date = dates.find(id.id);
        out.unreadable.push_back({id, date == dates.end() ? std::nullopt : std::optional<Date>(date->second)});
    }
    return out;
}

data::Expected<ReadRides> listed(const data::FetchDescriptor<PersistedRide>& d, data::ModelContext& context)
{
    // The identifiers come from the index on (deletedAt, date), which holds them even where the table cannot be
    // read; the rides are then read as far as they can be.
    const auto ids = context.fetchIdentifiers(d);
    if (!ids) return ids.error();
    return readLive(*ids, context);
}

} // namespace

data::Expected<ReadRides> rides(int64_t year, data::ModelContext& context, const Calendar& calendar)
{
    data::FetchDescriptor<PersistedRide> d;
    d.predicate = liveInYear(year, calendar);
    d.sortBy = {R::date.descending()};
    return listed(d, context);
}

data::Expected<ReadRides> allRides(data::ModelContext& context)
{
    data::FetchDescriptor<PersistedRide> d;
    d.predicate = PersistedRide::live();
    d.sortBy = {R::date.descending()};
    return listed(d, context);
}

data::Expected<ReadRides> liveRidesAmong(const std::vector<data::PersistentIdentifier>& ids, data::ModelContext& context)
{
    // The identifiers may name activities deleted since they were picked: those are not live, and not read.
    auto read = readLive(ids, context);
    if (!read) return read;
    ReadRides& out = *read;
    std::stable_sort(out.rides.begin(), out.rides.end(), [](const auto& a, const auto& b) { return a->date() > b->date(); });
    // A date the index no longer has sorts last.
    std::stable_sort(out.unreadable.begin(), out.unreadable.end(),
                     [](const RideIdentity& a, const RideIdentity& b) {
                         return a.date.value_or(Date(-INFINITY)) > b.date.value_or(Date(-INFINITY));
                     });
    return read;
}

} // namespace ridgeloom::RideHistoryQuery
