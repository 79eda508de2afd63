#include <QDateTime>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "store/RideHistoryQuery.h"
#include "support/FailingReads.h"

using namespace ridgeloom;
using namespace ridgeloom::RideHistoryQuery;

namespace {

const bool readsCanFail = test::FailingReads::install();

const QTimeZone newYork("America/New_York");

Date local(int y, int m, int d, int h = 12, int msec = 0)
{
    QDateTime t(QDate(y, m, d), QTime(h, 0), newYork);
    t = t.addMSecs(msec);
    return Date::fromTimeIntervalSince1970(static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0);
}

std::shared_ptr<PersistedRide> add(data::ModelContext& ctx, Date date, bool deleted = false)
{
    auto r = std::make_shared<PersistedRide>();
    r->setDate(date);
    if (deleted) r->setDeletedAt(Date(0));
    EXPECT_TRUE(ctx.insert(r));
    return r;
}

// The years as the window's model context counts them and as a worker counts them from the saved file.
void expectYears(test::StoreFile& store, const Calendar& calendar, const std::vector<YearCount>& expected)
{
    EXPECT_EQ(availableYears(store.context(), calendar), expected);
    data::Database db;
    ASSERT_TRUE(db.open(store.path()));
    EXPECT_EQ(savedAvailableYears(db, calendar), std::optional(expected));
}

} // namespace

TEST(RideHistoryQuery, YearsWithCountsNewestFirst)
{
    ASSERT_TRUE(newYork.isValid());
    const Calendar calendar{newYork, local(2026, 6, 1)};
    test::StoreFile store;
    auto& ctx = store.context();
    expectYears(store, calendar, {});

    add(ctx, local(2019, 3, 1));
    add(ctx, local(2024, 5, 1));
    add(ctx, local(2024, 7, 1));
    add(ctx, local(2023, 7, 1), true);
    ASSERT_TRUE(ctx.save());
    expectYears(store, calendar, {{2024, 2}, {2019, 1}});

    const auto rides2024 = rides(2024, ctx, calendar).value().rides;
    ASSERT_EQ(rides2024.size(), 2u);
    EXPECT_GT(rides2024[0]->date(), rides2024[1]->date());
    EXPECT_TRUE(rides(2023, ctx, calendar).value().rides.empty());
    EXPECT_EQ(allRides(ctx).value().rides.size(), 3u);
}

// A damaged page of the activities table: a year's query answers every ride that reads, newest first, and the
// others by identifier and date (the date index still has them), having read each of those once by itself, and
// tells the store's failure once for the lot: one log line, the first few named, not a line for each.
TEST(RideHistoryQuery, AYearWithRowsTheStoreCannotReadAnswersTheRestAndNamesThoseRows)
{
    const Calendar calendar{QTimeZone::utc(), local(2026, 6, 1)};
    test::StoreFile store;
    std::vector<std::pair<int64_t, Date>> stored; // row id and date, oldest first
    for (int i = 0; i < 70; ++i) {
        auto ride = add(store.context(), Date::fromTimeIntervalSince1970(1717228800.0 + 3600.0 * i)); // 2024
        ride->setNotes(std::string(400, 'n')); // long notes spread the rows over several leaf pages
        stored.emplace_back(0, ride->date());
        ASSERT_TRUE(store.context().save());
        stored.back().first = ride->persistentModelID().id;
    }
    store.close();
    test::damagePage(store.path(), "PersistedRide", "leaf");
    store.open();
    std::vector<std::pair<int64_t, Date>> unreadable, readable; // newest first
    for (auto it = stored.rbegin(); it != stored.rend(); ++it)
        (store.context().existingModel({&PersistedRide::entity(), it->first}) ? readable : unreadable).push_back(*it);
    ASSERT_GT(unreadable.size(), 3u);
    ASSERT_FALSE(readable.empty());

    QSignalSpy failed(&store.context(), &data::ModelContext::readFailed);
    const test::SingleRowReads reads(store.context());
    const auto year = rides(2024, store.context(), calendar);
    ASSERT_TRUE(year);
    const ReadRides& read = *year;
    ASSERT_EQ(read.rides.size(), readable.size());
    for (size_t i = 0; i < readable.size(); ++i) EXPECT_EQ(read.rides[i]->persistentModelID().id, readable[i].first);
    ASSERT_EQ(read.unreadable.size(), unreadable.size());
    for (size_t i = 0; i < unreadable.size(); ++i) {
        EXPECT_EQ(read.unreadable[i].id.id, unreadable[i].first);
        EXPECT_EQ(read.unreadable[i].date, std::optional(unreadable[i].second));
        EXPECT_EQ(reads.of(unreadable[i].first), 1) << unreadable[i].first;
    }
    ASSERT_EQ(failed.count(), 1);
    const QString said = failed.at(0).at(0).toString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("PersistedRide %1, %2, %3 and %4 more could not be read: ")
                                    .arg(unreadable[0].first)
                                    .arg(unreadable[1].first)
                                    .arg(unreadable[2].first)
                                    .arg(unreadable.size() - 3)))
        << said.toStdString();
    // All rides: the same, reported once again.
    const auto all = allRides(store.context());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rides.size(), readable.size());
    EXPECT_EQ(all->unreadable.size(), unreadable.size());
    EXPECT_EQ(failed.count(), 2);
}

// Reads of the store that fail for another reason than damage (a busy file layer, an I/O error of the moment), once
// or for a while: the list fails as a whole with that reason, and no activity is told as unreadable for it. Once the
// failures are over, the list answers every activity.
TEST(RideHistoryQuery, OnlyADamagedRowIsToldAsUnreadable)
{
    ASSERT_TRUE(readsCanFail);
    test::StoreFile store;
    for (int i = 0; i < 70; ++i) {
        auto ride = add(store.context(), Date::fromTimeIntervalSince1970(1717228800.0 + 3600.0 * i));
        ride->setNotes(std::string(400, 'n')); // long notes spread the rows over several leaf pages
    }
    ASSERT_TRUE(store.context().save());
    const struct {
        const char* name;
        int code;
        int reads;
        std::string reason;
    } cases[] = {
        {"an I/O error once", SQLITE_IOERR_READ, 1, "The disk could not be read or written."},
        {"an I/O error that lasts", SQLITE_IOERR_READ, 1'000'000, "The disk could not be read or written."},
        {"a busy file once", SQLITE_BUSY, 1, "Another program kept the activity store busy."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.open(); // nothing of the table in memory: its pages are read from the file
        // The list's identifiers, as allRides asks for them: their pages stay in memory for the read below.
        data::FetchDescriptor<PersistedRide> live;
        live.predicate = PersistedRide::Attr::deletedAt.isNull();
        live.sortBy = {PersistedRide::Attr::date.descending()};
        ASSERT_TRUE(store.context().fetchIdentifiers(live));
        QSignalSpy told(&store.context(), &data::ModelContext::readFailed);
        test::FailingReads::failNextReads(c.reads, c.code);
        const auto read = allRides(store.context());
        const int failedReads = c.reads - test::FailingReads::owed();
        test::FailingReads::stop();
        EXPECT_GT(failedReads, 0);
        if (read) {
            ADD_FAILURE() << read->rides.size() << " read, " << read->unreadable.size() << " told as unreadable";
        } else {
            EXPECT_EQ(read.error().reason(), c.reason);
        }
        EXPECT_EQ(told.count(), 0);
        const auto again = allRides(store.context());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->rides.size(), 70u);
        EXPECT_TRUE(again->unreadable.empty());
    }
}

// With changes waiting to be saved, a damaged store counts and lists as it does without them: the years count every
// live row the store holds, the lists answer every activity that reads, with the changes merged in, and name the
// rest.
TEST(RideHistoryQuery, WithChangesPendingADamagedStoreCountsAndListsEveryRow)
{
    const Calendar calendar{QTimeZone::utc(), local(2026, 6, 1)};
    const Date june2024 = Date::fromTimeIntervalSince1970(1717228800.0);
    test::StoreFile store;
    for (int i = 0; i < 70; ++i) {
        auto ride = add(store.context(), june2024 + 3600.0 * i);
        ride->setNotes(std::string(400, 'n')); // long notes spread the rows over several leaf pages
    }
    ASSERT_TRUE(store.context().save());
    store.close();
    test::damagePage(store.path(), "PersistedRide", "leaf");
    store.open();
    auto& ctx = store.context();
    const auto before = rides(2024, ctx, calendar);
    ASSERT_TRUE(before);
    ASSERT_FALSE(before->unreadable.empty());
    ASSERT_GE(before->rides.size(), 2u);
    EXPECT_EQ(availableYears(ctx, calendar), (std::vector<YearCount>{{2024, 70}}));

    // Waiting: one activity moved to 2023, one deleted, one added.
    before->rides[0]->setDate(june2024 - 365.0 * 86400.0);
    ctx.deleteModel(*before->rides[1]);
    const auto added = add(ctx, june2024 + 100.0 * 86400.0);
    ASSERT_TRUE(ctx.hasChanges());
    EXPECT_EQ(availableYears(ctx, calendar), (std::vector<YearCount>{{2024, 69}, {2023, 1}}));
    const auto year = rides(2024, ctx, calendar);
    ASSERT_TRUE(year);
    EXPECT_EQ(year->rides.size(), before->rides.size() - 1);
    EXPECT_EQ(year->rides.front(), added);
    EXPECT_EQ(year->unreadable.size(), before->unreadable.size());
    const auto all = allRides(ctx);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rides.size(), before->rides.size());
    EXPECT_EQ(all->unreadable.size(), before->unreadable.size());
}

TEST(RideHistoryQuery, YearBoundsAreLocalMidnight)
{
    const Calendar calendar{newYork, local(2026, 6, 1)};
    test::StoreFile store;
    auto& ctx = store.context();
    add(ctx, local(2025, 1, 1, 0));      // exactly midnight: the new year
    add(ctx, local(2025, 1, 1, 0, -1));  // a millisecond earlier: the old one
    ASSERT_TRUE(ctx.save());
    expectYears(store, calendar, {{2025, 1}, {2024, 1}});
    // The same instants in UTC are both in 2025.
    expectYears(store, Calendar{QTimeZone::utc(), local(2026, 6, 1)}, {{2025, 2}});
}

TEST(RideHistoryQuery, DeletedAndFutureRides)
{
    const Calendar calendar{newYork, local(2026, 6, 1)};
    test::StoreFile store;
    auto& ctx = store.context();
    add(ctx, local(2020, 1, 5), true);
    ASSERT_TRUE(ctx.save());
    expectYears(store, calendar, {});

    // A ride dated after this year is still listed, so an imported activity never becomes unreachable.
    add(ctx, local(2028, 2, 2));
    ASSERT_TRUE(ctx.save());
    expectYears(store, calendar, {{2028, 1}});
}
