#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "store/RideHistoryQuery.h"

using namespace ridgeloom;
using namespace ridgeloom::RideHistoryQuery;

namespace {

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

    const auto rides2024 = rides(2024, ctx, calendar);
    ASSERT_EQ(rides2024.size(), 2u);
    EXPECT_GT(rides2024[0]->date(), rides2024[1]->date());
    EXPECT_TRUE(rides(2023, ctx, calendar).empty());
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
