#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "ui/main/MacYearRidesView.h"
#include "ui/main/MainWindowTestSupport.h"
#include "ui/main/RideHistoryRow.h"
#include "ui/main/SidebarItemModel.h"

using namespace ridgeloom;

namespace {

// What the model tester reports goes to the log as warnings of its own category; the test collects them.
QStringList testerFindings;
QtMessageHandler previousHandler = nullptr;

void collectTesterFindings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "qt.modeltest") {
        testerFindings << message;
        return;
    }
    if (previousHandler) previousHandler(type, context, message);
}

class SidebarItemModelTest : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        testerFindings.clear();
        previousHandler = qInstallMessageHandler(collectTesterFindings);
    }
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    // The sidebar's items over a loaded window model, wired to it as the main window wires them.
    std::unique_ptr<SidebarItemModel> itemsOver(MainWindowModel& m)
    {
        auto items = std::make_unique<SidebarItemModel>(m, nullptr);
        SidebarItemModel* i = items.get();
        QObject::connect(&m, &MainWindowModel::summariesChanged, i, [i] { i->refreshSections(); });
        QObject::connect(&m, &MainWindowModel::listRebuilt, i, [i] { i->rebuild(); });
        QObject::connect(&m, &MainWindowModel::expandedYearsChanged, i, [i] { i->refreshAllYears(); });
        QObject::connect(&m, &MainWindowModel::yearListChanged, i, [i](qint64 year) { i->refreshYear(year, true); });
        return items;
    }

    QString dateText(const PersistedRide& ride) const { return RideHistoryRow::dateTextOf(ride, QTimeZone::utc()); }
};

} // namespace

// A newer year arrives above open sections: the tester finds nothing wrong with any change, and an index kept
// on a 2024 row and on the 2024 section still names them afterwards.
TEST_F(SidebarItemModelTest, ANewerYearAboveOpenSectionsKeepsEveryIndexOnItsRide)
{
    addRide(at(2024, 6, 2));
    const auto may = addRide(at(2024, 5, 1));
    const auto old = addRide(at(2023, 9, 9));
    auto model = loadedModel();
    model->setExpanded(2023, true);
    auto items = itemsOver(*model);
    QAbstractItemModelTester tester(items.get(), QAbstractItemModelTester::FailureReportingMode::Warning);

    ASSERT_EQ(items->rowCount(), 2);
    const QModelIndex section2024 = items->index(0, 0);
    ASSERT_EQ(items->rowCount(section2024), 2);
    const QPersistentModelIndex mayRow(items->index(1, 0, section2024));
    const QPersistentModelIndex mayYear(section2024);
    const QPersistentModelIndex oldRow(items->index(0, 0, items->index(1, 0)));
    EXPECT_EQ(mayRow.data().toString(), dateText(*may));

    // 2025 is saved and the summaries are read again (as after an import or another process's commit).
    const auto newer = addRide(at(2025, 1, 5));
    model->loadYearSummaries();
    ASSERT_EQ(items->rowCount(), 3);
    EXPECT_EQ(items->index(0, 0).data().toString(), QStringLiteral("2025"));
    // And it opens with its row under it.
    model->setExpanded(2025, true);
    ASSERT_EQ(items->rowCount(items->index(0, 0)), 1);
    EXPECT_EQ(items->idAt(items->index(0, 0, items->index(0, 0))), newer->persistentModelID());

    struct Kept {
        const char* what;
        const QPersistentModelIndex& index;
        std::shared_ptr<PersistedRide> ride;
        int sectionRow;
    };
    const Kept kept[] = {{"the May 2024 row", mayRow, may, 1}, {"the 2023 row", oldRow, old, 2}};
    for (const Kept& k : kept) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(k.index.isValid());
        EXPECT_EQ(items->idAt(k.index), k.ride->persistentModelID());
        EXPECT_EQ(k.index.data().toString(), dateText(*k.ride));
        EXPECT_EQ(items->rideAt(k.index), k.ride);
        EXPECT_EQ(k.index.parent().row(), k.sectionRow);
        EXPECT_EQ(items->rideIndex(k.ride->persistentModelID()), QModelIndex(k.index));
    }
    EXPECT_EQ(mayYear.row(), 1);
    EXPECT_EQ(mayYear.data().toString(), QStringLiteral("2024"));

    // A ride above the kept one in its own year, and the newer year going again.
    addRide(at(2024, 7, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return items->rowCount(QModelIndex(mayYear)) == 3; }));
    EXPECT_EQ(mayRow.row(), 2);
    EXPECT_EQ(items->idAt(mayRow), may->persistentModelID());
    newer->setDeletedAt(at(2025, 1, 6));
    ASSERT_TRUE(store.context().save());
    model->loadYearSummaries();
    ASSERT_EQ(items->rowCount(), 2);
    EXPECT_EQ(mayYear.row(), 0);
    EXPECT_EQ(items->idAt(mayRow), may->persistentModelID());
    EXPECT_EQ(items->idAt(oldRow), old->persistentModelID());

    EXPECT_TRUE(testerFindings.isEmpty()) << testerFindings.join(QLatin1Char('\n')).toStdString();
}

// A damaged page of the activities table: every activity the counts include has a row. A row whose activity the
// store cannot read says so and cannot be selected; the others show their own date, also those read in one
// statement with a damaged one. The selection starts on the newest activity that reads.
TEST_F(SidebarItemModelTest, AnActivityTheStoreCannotReadHasARowThatSaysSo)
{
    std::map<int64_t, QString> dates; // by row id
    {
        std::vector<std::shared_ptr<PersistedRide>> rides;
        for (int i = 0; i < 60; ++i) {
            auto ride = addRide(at(2024, 6, 14) - 86400.0 * i, 10000, false);
            ride->setNotes(std::string(400, 'n')); // long notes spread the rows over several leaf pages
            rides.push_back(std::move(ride));
        }
        ASSERT_TRUE(store.context().save());
        for (const auto& ride : rides) dates[ride->persistentModelID().id] = dateText(*ride);
    }
    store.close();
    test::damagePage(store.path(), "PersistedRide", "leaf");
    store.open();
    std::set<int64_t> unreadable;
    for (const auto& [id, date] : dates)
        if (!store.context().existingModel({&PersistedRide::entity(), id})) unreadable.insert(id);
    ASSERT_FALSE(unreadable.empty());
    ASSERT_LT(unreadable.size(), dates.size());

    auto model = loadedModel();
    auto items = itemsOver(*model);
    QAbstractItemModelTester tester(items.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(items->rowCount(), 1);
    const QModelIndex year = items->index(0, 0);
    ASSERT_TRUE(items->summaryAt(year));
    EXPECT_EQ(items->summaryAt(year)->count, 60);
    EXPECT_EQ(model->totalText(), QStringLiteral("60 activities"));
    ASSERT_EQ(items->rowCount(year), 60);
    size_t saidUnreadable = 0;
    for (int r = 0; r < 60; ++r) {
        const QModelIndex row = items->index(r, 0, year);
        const auto id = items->idAt(row);
        ASSERT_TRUE(id) << r;
        if (unreadable.count(id->id)) {
            ++saidUnreadable;
            EXPECT_TRUE(items->isUnreadable(row)) << r;
            EXPECT_EQ(row.data().toString(), QStringLiteral("Activity Could Not Be Read")) << r;
            EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(),
                      QStringLiteral("Activity Could Not Be Read. Kept in the store, unchanged."));
            EXPECT_FALSE(items->flags(row) & Qt::ItemIsSelectable) << r;
        } else {
            EXPECT_FALSE(items->isUnreadable(row)) << r;
            EXPECT_EQ(row.data().toString(), dates[id->id]) << r;
            EXPECT_FALSE(row.data(Qt::AccessibleTextRole).toString().isEmpty()) << r;
            EXPECT_TRUE(items->flags(row) & Qt::ItemIsSelectable) << r;
        }
    }
    EXPECT_EQ(saidUnreadable, unreadable.size());
    ASSERT_EQ(model->selectedRides().size(), 1u);
    EXPECT_FALSE(unreadable.count(model->selectedRides().begin()->id));
    EXPECT_TRUE(model->selectedRide());
    EXPECT_TRUE(testerFindings.isEmpty()) << testerFindings.join('\n').toStdString();
}

// The same damaged page, read row by row as the sidebar asks: each activity the store cannot read is read once by
// itself and the failures of a page of rows are told once, however often the rows are asked for; a row another
// process deleted meanwhile is not read again either. After the list changes they are read once more.
TEST_F(SidebarItemModelTest, EachActivityTheStoreCannotReadIsReadAndToldOncePerListing)
{
    std::vector<int64_t> ids; // oldest first
    for (int i = 59; i >= 0; --i) {
        auto ride = addRide(at(2024, 6, 14) - 86400.0 * i, 10000, false);
        ride->setNotes(std::string(400, 'n')); // long notes spread the rows over several leaf pages
        ASSERT_TRUE(store.context().save());
        ids.push_back(ride->persistentModelID().id);
    }
    store.close();
    test::damagePage(store.path(), "PersistedRide", "leaf");
    store.open();
    std::set<int64_t> unreadable;
    for (const int64_t id : ids)
        if (!store.context().existingModel({&PersistedRide::entity(), id})) unreadable.insert(id);
    ASSERT_FALSE(unreadable.empty());

    auto model = loadedModel();
    MacYearRidesView* list = model->yearList(2024);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 60u);
    // The pages of 32 rows that hold an activity that cannot be read, and a row of one of them that reads.
    const auto pagesWithUnreadable = [&] {
        std::set<size_t> pages;
        for (size_t row = 0; row < list->count(); ++row)
            if (unreadable.count(list->rideIDs()[row].id)) pages.insert(row / 32);
        return pages;
    };
    const std::set<size_t> damagedPages = pagesWithUnreadable();
    std::optional<size_t> neighbour;
    for (size_t row = 0; row < list->count() && !neighbour; ++row)
        if (damagedPages.count(row / 32) && !unreadable.count(list->rideIDs()[row].id)) neighbour = row;
    ASSERT_TRUE(neighbour);
    // Another process deletes it; this window has not heard of it yet.
    test::execOnFile(store.path(),
                     "DELETE FROM PersistedRide WHERE id = " + std::to_string(list->rideIDs()[*neighbour].id));

    QSignalSpy told(&store.context(), &data::ModelContext::readFailed);
    const test::SingleRowReads reads(store.context());
    for (int pass = 0; pass < 3; ++pass) {
        for (size_t row = 0; row < list->count(); ++row) {
            const auto ride = list->ride(row);
            const bool cannotRead = unreadable.count(list->rideIDs()[row].id) != 0;
            EXPECT_EQ(list->isUnreadable(row), cannotRead) << row;
            EXPECT_EQ(ride == nullptr, cannotRead || row == *neighbour) << row;
        }
        (void)list->ride(*neighbour);
    }
    for (const int64_t id : unreadable) EXPECT_EQ(reads.of(id), 1) << id;
    EXPECT_EQ(size_t(told.count()), damagedPages.size());
    EXPECT_EQ(reads.of(list->rideIDs()[*neighbour].id), 1);

    // A save of the activities lists the year again, without the deleted one: read and told once more.
    addRide(at(2024, 1, 2));
    ASSERT_EQ(list->count(), 60u);
    for (size_t row = 0; row < list->count(); ++row) (void)list->ride(row);
    for (const int64_t id : unreadable) EXPECT_EQ(reads.of(id), 2) << id;
    EXPECT_EQ(size_t(told.count()), damagedPages.size() + pagesWithUnreadable().size());
}
