// The store under another connection's lock, with reads that fail, and the statement cache over many
// differently sized lookups: two real connections on a real SQLite file throughout.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "StoreTestSupport.h"
#include "support/FileSizeLimit.h"
#include "support/Numbered.h"

using namespace ridgeloom;
using namespace ridgeloom::data;
using ridgeloom::test::StoreFile;
using R = PersistedRide::Attr;

namespace {

std::shared_ptr<PersistedRide> makeRide(double date, const std::string& city)
{
    auto ride = std::make_shared<PersistedRide>();
    ride->setDate(Date(date));
    ride->setCity(city);
    ride->setRouteData(Blob(city + " route"));
    return ride;
}

// Another connection on the same file, holding the write lock while it lives.
class WriteLock {
public:
    explicit WriteLock(const std::string& path)
    {
        EXPECT_TRUE(db_.open(path));
        const auto begun = db_.exec("BEGIN IMMEDIATE");
        EXPECT_TRUE(begun) << begun.error().message;
    }
    ~WriteLock() { release(); }
    void release()
    {
        if (held_) {
            EXPECT_TRUE(db_.exec("COMMIT"));
        }
        held_ = false;
    }

private:
    Database db_;
    bool held_ = true;
};

// city == "Oslo" || city == "City 1" || … with n terms, as a balanced tree the SQL parser takes at any size.
Predicate<PersistedRide> anyCity(int n, int first = 0)
{
    if (n == 1) return R::city == (first == 0 ? std::string("Oslo") : "City " + std::to_string(first));
    return anyCity(n / 2, first) || anyCity(n - n / 2, first + n / 2);
}

} // namespace

TEST(StoreContention, ALockedStoreLosesNoSaveAndHandsOutNoBadIdentifier)
{
    StoreFile store;
    auto& ctx = store.context();
    ASSERT_TRUE(ctx.insert(makeRide(0, "Before")));
    ASSERT_TRUE(ctx.save());
    const int64_t firstID = ctx.fetch<PersistedRide>().value().front()->persistentModelID().id;

    QSignalSpy waiting(&ctx, &ModelContext::saveWaitingChanged);
    QSignalSpy saved(&ctx, &ModelContext::didSave);
    std::set<int64_t> ids{firstID};
    std::vector<std::shared_ptr<PersistedRide>> inserted;
    std::optional<DataError> refused;
    {
        WriteLock lock(store.path());
        // Identifiers in hand serve inserts while the store is locked; once they run out an insert is
        // refused with the lock's error and the object stays outside the context.
        for (int i = 1; i <= 2000 && !refused; ++i) {
            auto ride = makeRide(i, "City " + std::to_string(i));
            if (auto added = ctx.insert(ride); !added) refused = added.error();
            if (refused) {
                EXPECT_FALSE(ride->persistentModelID().isValid());
                EXPECT_EQ(ride->modelContext(), nullptr);
                break;
            }
            EXPECT_TRUE(ride->persistentModelID().isValid());
            EXPECT_TRUE(ids.insert(ride->persistentModelID().id).second) << "identifier handed out twice";
            inserted.push_back(ride);
        }
        ASSERT_TRUE(refused) << "a locked store reserved identifiers";
        EXPECT_TRUE(refused->isLocked()) << refused->message;
        EXPECT_GE(inserted.size(), 255u);

        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto tried = ctx.save();
            ASSERT_FALSE(tried);
            EXPECT_TRUE(tried.error().isLocked()) << tried.error().message;
        }
        EXPECT_TRUE(ctx.hasChanges());
        EXPECT_TRUE(ctx.isWaitingToSave());
        EXPECT_EQ(waiting.count(), 1);
        // The context stays usable: its fetches see the unsaved rides.
        EXPECT_EQ(ctx.fetchCount<PersistedRide>().value(), static_cast<int64_t>(inserted.size()) + 1);
        EXPECT_TRUE(saved.isEmpty());
    }

    // Once the lock is gone the waiting save goes through from the event loop by itself.
    ASSERT_TRUE(saved.wait(30000));
    EXPECT_FALSE(ctx.hasChanges());
    EXPECT_FALSE(ctx.isWaitingToSave());
    ASSERT_EQ(waiting.count(), 2);
    EXPECT_EQ(waiting.last().at(0).toBool(), false);
    // The refused ride can be inserted now, with an identifier no other ride has.
    auto late = makeRide(9999, "Late");
    ASSERT_TRUE(ctx.insert(late));
    EXPECT_TRUE(ids.insert(late->persistentModelID().id).second);
    ASSERT_TRUE(ctx.save());

    store.open();
    auto rides = store.context().fetch<PersistedRide>();
    ASSERT_TRUE(rides);
    ASSERT_EQ(rides->size(), inserted.size() + 2);
    for (const auto& r : *rides) EXPECT_EQ(r->routeData()->bytes(), r->city().value_or("") + " route");
}

TEST(StoreContention, TwoContextsOnOneFileNeverShareAnIdentifier)
{
    StoreFile a;
    auto second = ModelContainer::make(test::storeSchema(), ModelConfiguration::onDisk(a.path()));
    ASSERT_TRUE(second);
    ModelContext& b = (*second)->mainContext();
    std::set<int64_t> ids;
    int expected = 0;
    // Interleaved batches, each big enough to need fresh blocks of identifiers now and then.
    for (int round = 0; round < 6; ++round) {
        for (ModelContext* ctx : {&a.context(), &b}) {
            for (int i = 0; i < 150; ++i) {
                auto ride = makeRide(round * 1000 + i, test::numbered("R", expected));
                ASSERT_TRUE(ctx->insert(ride));
                ASSERT_TRUE(ids.insert(ride->persistentModelID().id).second) << ride->persistentModelID().id;
                ++expected;
            }
            const auto saved = ctx->save();
            ASSERT_TRUE(saved) << saved.error().message;
        }
    }
    second->reset();
    a.open();
    EXPECT_EQ(a.context().fetchCount<PersistedRide>().value(), expected);
}

TEST(StoreContention, AFailedBlobReadIsReportedNotCachedAndNeverWrittenBack)
{
    StoreFile store;
    {
        ASSERT_TRUE(store.context().insert(makeRide(1, "Oslo")));
        ASSERT_TRUE(store.context().save());
    }
    store.open();
    auto& ctx = store.context();
    QSignalSpy failed(&ctx, &ModelContext::readFailed);
    auto ride = ctx.fetch<PersistedRide>().value().front();

    struct Case {
        const char* name;
        const char* breakIt;
        const char* mendIt;
    };
    const Case cases[] = {
        {"blob table gone", "ALTER TABLE PersistedRide_blobs RENAME TO hidden",
         "ALTER TABLE hidden RENAME TO PersistedRide_blobs"},
        {"blob column gone", "ALTER TABLE PersistedRide_blobs RENAME COLUMN data TO hidden",
         "ALTER TABLE PersistedRide_blobs RENAME COLUMN hidden TO data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failed.clear();
        test::execOnFile(store.path(), c.breakIt);
        for (int read = 0; read < 3; ++read) {
            EXPECT_FALSE(ride->routeData().has_value());
            EXPECT_TRUE(ride->isUnreadable(PersistedRide::P_routeData));
            EXPECT_TRUE(ride->routePoints()->empty());
        }
        ASSERT_EQ(failed.count(), 1); // said once, tried on every read
        EXPECT_NE(failed.front().at(0).toString().indexOf(QStringLiteral("could not be read")), -1);
        EXPECT_FALSE(ride->hasChanges());
        EXPECT_FALSE(ctx.hasChanges());

        test::execOnFile(store.path(), c.mendIt);
        ASSERT_TRUE(ride->routeData().has_value());
        EXPECT_EQ(ride->routeData()->bytes(), "Oslo route");
        EXPECT_FALSE(ride->hasUnreadableData());
        ctx.checkForRemoteChanges(); // forget the loaded bytes before the next case
    }
}

TEST(StoreContention, ARowThatCannotBeReadIsNotTakenForADeletedOne)
{
    StoreFile store;
    ASSERT_TRUE(store.context().insert(makeRide(1, "Oslo")));
    ASSERT_TRUE(store.context().save());
    const auto id = store.context().fetch<PersistedRide>().value().front()->persistentModelID();
    store.open();
    auto& ctx = store.context();
    QSignalSpy failed(&ctx, &ModelContext::readFailed);

    test::execOnFile(store.path(), "ALTER TABLE PersistedRide RENAME COLUMN city TO hidden");
    const auto unreadable = ctx.existingModel(id);
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().message.find("city"), std::string::npos) << unreadable.error().message;
    EXPECT_EQ(ctx.model(id), nullptr);
    EXPECT_EQ(failed.count(), 1);

    test::execOnFile(store.path(), "ALTER TABLE PersistedRide RENAME COLUMN hidden TO city");
    const auto readable = ctx.existingModel(id);
    ASSERT_TRUE(readable);
    ASSERT_TRUE(*readable);
    EXPECT_EQ(std::static_pointer_cast<PersistedRide>(*readable)->city(), "Oslo");
    const auto missing = ctx.existingModel({id.entity, id.id + 1000});
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, nullptr);
}

TEST(StoreContention, AValueTheStoreCannotTakeFailsTheSaveInsteadOfBecomingAbsent)
{
    StoreFile store;
    auto& ctx = store.context();
    sqlite3_limit(ctx.database().handle(), SQLITE_LIMIT_LENGTH, 1000);
    ASSERT_TRUE(ctx.insert(makeRide(1, std::string(2000, 'x'))));
    const auto saved = ctx.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, SQLITE_TOOBIG) << saved.error().message;
    EXPECT_TRUE(ctx.hasChanges());
    sqlite3_limit(ctx.database().handle(), SQLITE_LIMIT_LENGTH, 1000000);
    ASSERT_TRUE(ctx.save());
    store.open();
    EXPECT_EQ(store.context().fetch<PersistedRide>().value().front()->city(), std::string(2000, 'x'));
}

TEST(StoreContention, ALimitedFetchWithUnsavedChangesMatchesTheUnlimitedOne)
{
    StoreFile store;
    auto& ctx = store.context();
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < 40; ++i) {
        rides.push_back(makeRide(i, i % 3 == 0 ? "Paris" : "Lyon"));
        ASSERT_TRUE(ctx.insert(rides.back()));
    }
    ASSERT_TRUE(ctx.save());

    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        // A few unsaved edits, deletions and inserts, then every limit against the unlimited answer.
        for (int change = 0; change < 4; ++change) {
            auto& ride = rides[random() % rides.size()];
            switch (random() % 4) {
            case 0: ride->setDate(Date(double(random() % 100) - 30)); break;
            case 1: ride->setCity(random() % 2 ? "Paris" : "Lyon"); break;
            case 2: ctx.deleteModel(*ride); break;
            default: {
                auto added = makeRide(double(random() % 100) - 30, random() % 2 ? "Paris" : "Lyon");
                ASSERT_TRUE(ctx.insert(added));
                rides.push_back(added);
            }
            }
        }
        FetchDescriptor<PersistedRide> d;
        d.predicate = R::city == std::string("Paris");
        d.sortBy = {R::date.descending()};
        const auto all = ctx.fetch(d).value();
        for (int64_t limit : {0, 1, 2, 5, 17}) {
            d.fetchLimit = limit;
            const auto some = ctx.fetch(d).value();
            ASSERT_EQ(some.size(), std::min<size_t>(all.size(), size_t(limit)));
            for (size_t i = 0; i < some.size(); ++i) ASSERT_EQ(some[i].get(), all[i].get()) << "round " << round;
            EXPECT_EQ(ctx.fetchCount(d).value(), int64_t(some.size()));
        }
        if (round % 10 == 9) {
            ASSERT_TRUE(ctx.save());
        }
    }
}

TEST(StoreContention, TheStatementCacheKeepsToItsBound)
{
    StoreFile store;
    auto& ctx = store.context();
    ASSERT_TRUE(ctx.insert(makeRide(1, "Oslo")));
    ASSERT_TRUE(ctx.save());
    // Every limit is bound, so vary the predicate's shape instead: each count of OR terms is new SQL.
    for (int n = 1; n <= 200; ++n) {
        FetchDescriptor<PersistedRide> d;
        d.predicate = anyCity(n);
        const auto found = ctx.fetchCount(d);
        ASSERT_TRUE(found) << found.error().message;
        ASSERT_EQ(*found, 1);
        ASSERT_LE(ctx.cachedStatementCount(), ModelContext::statementCacheCapacity);
    }
    // Statements pushed out are prepared again when needed.
    EXPECT_EQ(ctx.fetch<PersistedRide>().value().front()->routeData()->bytes(), "Oslo route");
}

// Saves of a few megabytes pass the log's checkpoint length many times over: the checkpoints run on the
// checkpointer's own connection (also while another connection holds the write lock), and everything saved
// reads back whole from the reopened file.
TEST(StoreContention, TheLogIsCheckpointedOffTheSavingThreadAndLosesNothing)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("store.sqlite")).toStdString();
    std::mt19937_64 random(7);
    std::vector<std::string> routes;
    {
        auto container = ModelContainer::make(ridgeloom::test::storeSchema(), ModelConfiguration::onDisk(path));
        ASSERT_TRUE(container);
        ModelContext& ctx = (*container)->mainContext();
        const WalCheckpointer* checkpointer = (*container)->checkpointer();
        ASSERT_NE(checkpointer, nullptr);
        for (int batch = 0; batch < 6; ++batch) {
            for (int i = 0; i < 10; ++i) {
                std::string route(100'000, '\0'); // incompressible, so every byte takes its page
                for (char& c : route) c = char(random());
                routes.push_back(route);
                auto ride = makeRide(1000.0 * double(routes.size()), "Bern");
                ride->setRouteData(Blob(route));
                ASSERT_TRUE(ctx.insert(ride));
            }
            std::optional<WriteLock> lock;
            if (batch == 3) lock.emplace(path); // the checkpoint waits its turn; the save is tried again
            const auto saved = ctx.save();
            if (batch == 3) {
                ASSERT_TRUE(!saved && saved.error().isLocked());
                lock.reset();
                ASSERT_TRUE(ctx.save());
            } else {
                ASSERT_TRUE(saved) << saved.error().message;
            }
        }
        const auto waitForCheckpoints = [&](int count) {
            QElapsedTimer waited;
            waited.start();
            while (checkpointer->completedCheckpoints() < count && waited.elapsed() < 60'000) QThread::msleep(5); // paces the poll
            return checkpointer->completedCheckpoints();
        };
        const int done = waitForCheckpoints(1);
        EXPECT_GE(done, 1);

        // One save longer than a commit ever copies itself (twenty photos at once), made while the thread is idle:
        // the thread still copies it, not the saving thread.
        std::string photo(size_t(WalCheckpointer::pagesBeforeCommitCheckpoints) * 4096 + 1'000'000, '\0');
        for (char& c : photo) c = char(random());
        routes.push_back(photo);
        auto ride = makeRide(1000.0 * double(routes.size()), "Bern");
        ride->setRouteData(Blob(photo));
        ASSERT_TRUE(ctx.insert(ride));
        ASSERT_TRUE(ctx.save());
        EXPECT_GT(waitForCheckpoints(done + 1), done);
    }
    auto reopened = ModelContainer::make(ridgeloom::test::storeSchema(), ModelConfiguration::onDisk(path));
    ASSERT_TRUE(reopened);
    FetchDescriptor<PersistedRide> byDate;
    byDate.sortBy = {R::date.ascending()};
    auto rides = (*reopened)->mainContext().fetch(byDate);
    ASSERT_TRUE(rides);
    ASSERT_EQ(rides->size(), routes.size());
    for (size_t i = 0; i < routes.size(); ++i) EXPECT_EQ((*rides)[i]->routeData()->view(), routes[i]) << i;
}

namespace {

// Write system calls made so far by the calling thread (the checkpointer's copies are not counted).
int64_t writeCallsOfThisThread()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("syscw:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

std::string incompressible(size_t size, std::mt19937_64& random)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

// What another connection reads of the ride blobs: their number and bytes, and whether the file checks whole.
struct SeenByAnother {
    int64_t blobs = 0;
    std::string first;
    std::string integrity;
};
SeenByAnother seenByAnother(const std::string& path)
{
    SeenByAnother seen;
    Database db;
    EXPECT_TRUE(db.open(path));
    Statement count(db, "SELECT count(*) FROM PersistedRide_blobs");
    if (count.step() == SQLITE_ROW) seen.blobs = count.columnInt(0);
    Statement first(db, "SELECT data FROM PersistedRide_blobs ORDER BY owner LIMIT 1");
    if (first.step() == SQLITE_ROW) seen.first = std::string(first.columnBlob(0));
    Statement check(db, "PRAGMA integrity_check");
    if (check.step() == SQLITE_ROW) seen.integrity = std::string(check.columnText(0));
    return seen;
}

} // namespace

// A save of megabytes reaches the log in a few large writes, not two per page, and another connection reads
// all of it the moment the save returns.
TEST(StoreContention, ALargeSaveGoesToTheLogInFewWritesAndIsWholeForAnotherConnection)
{
    StoreFile store;
    std::mt19937_64 random(11);
    const std::string route = incompressible(4'000'000, random); // about a thousand pages
    auto ride = makeRide(1000.0, "Bern");
    ride->setRouteData(Blob(route));
    ASSERT_TRUE(store.context().insert(ride));

    const int64_t before = writeCallsOfThisThread();
    ASSERT_GE(before, 0);
    const auto saved = store.context().save();
    ASSERT_TRUE(saved) << saved.error().code << " " << saved.error().message;
    const int64_t calls = writeCallsOfThisThread() - before;
    EXPECT_LT(calls, 50) << "written to the log page by page";

    const SeenByAnother seen = seenByAnother(store.path());
    EXPECT_EQ(seen.blobs, 1);
    EXPECT_TRUE(seen.first == route);
    EXPECT_EQ(seen.integrity, "ok");
}

// A save that meets a full disk part-way through its frames fails as a whole: what was saved before stays
// readable, nothing of the failed save shows, and the same changes save once there is room again.
TEST(StoreContention, ASaveThatMeetsAFullDiskFailsAndLosesNothingSaved)
{
    StoreFile store;
    std::mt19937_64 random(12);
    const std::string first = incompressible(50'000, random);
    auto saved = makeRide(1000.0, "Bern");
    saved->setRouteData(Blob(first));
    ASSERT_TRUE(store.context().insert(saved));
    ASSERT_TRUE(store.context().save());

    const std::string second = incompressible(4'000'000, random);
    auto ride = makeRide(2000.0, "Thun");
    ride->setRouteData(Blob(second));
    ASSERT_TRUE(store.context().insert(ride));
    {
        const QFileInfo log(QString::fromStdString(store.path() + "-wal"));
        const QFileInfo file(QString::fromStdString(store.path()));
        const ridgeloom::test::FileSizeLimit full(rlim_t(std::max(log.size(), file.size()) + 1'500'000));
        const auto saved = store.context().save();
        ASSERT_FALSE(saved) << "the save reported success on a full disk";
    }
    SeenByAnother seen = seenByAnother(store.path());
    EXPECT_EQ(seen.blobs, 1);
    EXPECT_TRUE(seen.first == first);
    EXPECT_EQ(seen.integrity, "ok");

    ASSERT_TRUE(store.context().save());
    seen = seenByAnother(store.path());
    EXPECT_EQ(seen.blobs, 2);
    EXPECT_EQ(seen.integrity, "ok");
    store.open();
    auto rides = store.context().fetch<PersistedRide>();
    ASSERT_TRUE(rides);
    ASSERT_EQ(rides->size(), 2u);
    std::sort(rides->begin(), rides->end(), [](const auto& a, const auto& b) { return a->date() < b->date(); });
    ASSERT_TRUE((*rides)[1]->routeData());
    EXPECT_TRUE((*rides)[1]->routeData()->view() == second);
}

// A transaction that wrote megabytes to the log and was rolled back leaves nothing behind that could land on
// what another connection commits after it.
TEST(StoreContention, ARolledBackTransactionLeavesNothingToLandOnAnotherConnectionsCommit)
{
    StoreFile store;
    std::mt19937_64 random(13);
    const auto insertBlob = [](Database& db, int64_t id, const std::string& bytes) {
        Statement ride(db, "INSERT INTO PersistedRide (id) VALUES (?)");
        ride.bind(1, id);
        ASSERT_EQ(ride.step(), SQLITE_DONE) << db.lastError().message;
        Statement blob(db, "INSERT INTO PersistedRide_blobs (owner, property, data) VALUES (?, 'routeData', ?)");
        blob.bind(1, id);
        blob.bindBlob(2, bytes);
        ASSERT_EQ(blob.step(), SQLITE_DONE) << db.lastError().message;
    };
    std::optional<Database> first;
    first.emplace();
    Database second;
    ASSERT_TRUE(first->open(store.path()));
    ASSERT_TRUE(second.open(store.path()));
    ASSERT_TRUE(first->exec("BEGIN IMMEDIATE"));
    insertBlob(*first, 1'000'001, incompressible(6'000'000, random)); // past the page cache: written to the log
    ASSERT_TRUE(first->exec("ROLLBACK"));

    const std::string kept = incompressible(6'000'000, random);
    ASSERT_TRUE(second.exec("BEGIN IMMEDIATE"));
    insertBlob(second, 1'000'002, kept);
    ASSERT_TRUE(second.exec("COMMIT"));
    ASSERT_TRUE(first->exec("SELECT count(*) FROM PersistedRide")); // the first connection reads, then goes
    first.reset();

    const SeenByAnother seen = seenByAnother(store.path());
    EXPECT_EQ(seen.blobs, 1);
    EXPECT_TRUE(seen.first == kept);
    EXPECT_EQ(seen.integrity, "ok");
}

// A save waiting for another connection's lock that then fails for another reason (the disk filled meanwhile)
// ends the wait: the context says so with the real error and keeps the changes, which the next save that works
// writes; without one they never reach the file, as when the application quits first.
TEST(StoreContention, AWaitingSaveThatThenFailsOtherwiseEndsTheWaitAndKeepsItsChanges)
{
    for (const bool roomComesBack : {true, false}) {
        SCOPED_TRACE(roomComesBack ? "room comes back" : "the disk stays full");
        StoreFile store;
        auto& ctx = store.context();
        ASSERT_TRUE(ctx.insert(makeRide(0, "Before")));
        ASSERT_TRUE(ctx.save());
        QSignalSpy waiting(&ctx, &ModelContext::saveWaitingChanged);
        QSignalSpy failure(&ctx, &ModelContext::waitingSaveFailureChanged);
        QSignalSpy saved(&ctx, &ModelContext::didSave);
        {
            WriteLock lock(store.path());
            auto ride = makeRide(1, "Edited");
            std::mt19937_64 random(14);
            ride->setRouteData(Blob(incompressible(200'000, random))); // pages the full disk does not have
            ASSERT_TRUE(ctx.insert(ride));
            const auto tried = ctx.save();
            ASSERT_TRUE(!tried && tried.error().isLocked());
            ASSERT_TRUE(ctx.isWaitingToSave());
            EXPECT_FALSE(ctx.waitingSaveFailure());
            test::fillDisk(ctx);
        }
        // The lock is gone; the retry from the event loop meets the full disk.
        ASSERT_TRUE(failure.wait(30000));
        ASSERT_TRUE(ctx.waitingSaveFailure());
        EXPECT_EQ(ctx.waitingSaveFailure()->code & 0xff, SQLITE_FULL) << ctx.waitingSaveFailure()->message;
        EXPECT_EQ(ctx.waitingSaveFailure()->reason(), "The disk is full.");
        EXPECT_FALSE(ctx.isWaitingToSave());
        ASSERT_EQ(waiting.count(), 2);
        EXPECT_FALSE(waiting.last().at(0).toBool());
        EXPECT_TRUE(ctx.hasChanges());
        EXPECT_TRUE(saved.isEmpty());
        EXPECT_EQ(ctx.fetchCount<PersistedRide>().value(), 2); // the context still shows the change

        // A save that fails again tells its failure again.
        ASSERT_FALSE(ctx.save());
        EXPECT_TRUE(ctx.waitingSaveFailure());
        if (roomComesBack) {
            test::makeRoom(ctx);
            ASSERT_TRUE(ctx.save());
            EXPECT_FALSE(ctx.waitingSaveFailure());
            EXPECT_FALSE(ctx.hasChanges());
            EXPECT_EQ(failure.count(), 3); // set, set again, cleared
        }
        store.open(); // as after a relaunch
        FetchDescriptor<PersistedRide> edited;
        edited.predicate = R::city == std::string("Edited");
        EXPECT_EQ(store.context().fetchCount(edited).value(), roomComesBack ? 1 : 0);
    }
}
