#pragma once

#include <QTimeZone>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/data/ModelContext.h"
#include "store/PersistedRide.h"

// The activities by calendar year, for the sidebar and the per-year exports. Only live rides (`PersistedRide::isLive`)
// count. Years are local: 1 January 00:00 in the user's time zone begins a year.
namespace ridgeloom::RideHistoryQuery {

struct YearCount {
    int64_t year = 0;
    int64_t count = 0;
    friend bool operator==(const YearCount&, const YearCount&) = default;
};

// The calendar the queries use: the system time zone and the current time unless a test fixes them.
struct Calendar {
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    std::optional<Date> now;
};

// Years holding live rides with their counts, newest first. Never fails: a store error gives nothing
// (or leaves out the year whose count failed).
std::vector<YearCount> availableYears(data::ModelContext& context, const Calendar& calendar = {});

// The same from the saved store alone, through `db`, a connection of its own to the store file, so a worker can
// count while the window is being built. All counts are read in one read transaction: they are of one state of
// the store. Nothing when the store cannot be read.
std::optional<std::vector<YearCount>> savedAvailableYears(data::Database& db, const Calendar& calendar);

// Which activity, for naming one the store may fail to read (a damaged page of its table).
struct RideIdentity {
    data::PersistentIdentifier id;
    std::optional<Date> date; // of one the store could not read, from the date index, which may still hold it
};

// The activities of a run over many: every one the store could read, in order, and those it could not.
struct ReadRides {
    std::vector<std::shared_ptr<PersistedRide>> rides;
    std::vector<RideIdentity> unreadable; // in order
};

// The live rides of one year, newest first. Fails only when the year's list cannot be read.
data::Expected<ReadRides> rides(int64_t year, data::ModelContext& context, const Calendar& calendar = {});
// Every live ride, newest first. Fails only when the list cannot be read.
data::Expected<ReadRides> allRides(data::ModelContext& context);
// The live rides among `ids`, newest first (equal dates in the order of `ids`); those gone or deleted are left out.
// Those the store could not read follow the same order, those without a date last. Fails only when the store fails
// for another reason than a damaged row (a lock, an I/O error of the moment).
data::Expected<ReadRides> liveRidesAmong(const std::vector<data::PersistentIdentifier>& ids, data::ModelContext& context);

// The live rides of one year, as a query's predicate.
data::Predicate<PersistedRide> liveInYear(int64_t year, const Calendar& calendar);

// 1 January of `year`, 00:00 in the calendar's time zone.
Date yearStart(int64_t year, const Calendar& calendar);
int64_t yearOf(Date date, const Calendar& calendar);

} // namespace ridgeloom::RideHistoryQuery
