#include <algorithm>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <random>

#include "StoreTestSupport.h"
#include "platform/data/LiveQuery.h"
#include "platform/data/WalCheckpointer.h"

using namespace ridgeloom;
using namespace ridgeloom::data;
using ridgeloom::test::StoreFile;
using R = PersistedRide::Attr;

namespace {

std::shared_ptr<PersistedRide> insertRide(ModelContext& context, double date, const std::string& city = "")
{
    auto ride = std::make_shared<PersistedRide>();
    ride->setDate(Date(date));
    if (!city.empty()) ride->setCity(city);
    EXPECT_TRUE(context.insert(ride));
    return ride;
}

int64_t countRides(ModelContext& context, std::optional<Predicate<PersistedRide>> p = std::nullopt)
{
    FetchDescriptor<PersistedRide> d;
    d.predicate = p;
    auto n = context.fetchCount(d);
    EXPECT_TRUE(n) << (n ? "" : n.error().message);
    return n ? *n : -1;
}

} // namespace

TEST(ModelContainer, CloudConfigurationFailsHonestly)
{
    auto c = ModelContainer::make(test::storeSchema(), ModelConfiguration::cloud("/tmp/x.sqlite", "iCloud.x"));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().localizedDescription(), "no cloud sync on this platform");
    EXPECT_TRUE(ModelContainer::make(test::storeSchema(), ModelConfiguration::inMemory()));
}

// The write-ahead log is copied into the store file by a worker after the saves, not by them; a run of saves
// that the worker keeps pace with keeps it bounded, and everything saved is there after a reopen. (How far the
// log grows while a copy is still running depends on how the machine shares its cores, so each save here waits
// for the worker to be done before the next one.)
TEST(ModelContainer, TheLogIsCopiedIntoTheStoreInTheBackgroundAndStaysBounded)
{
    StoreFile store;
    const auto sizeOf = [](const std::string& path) { return QFileInfo(QString::fromStdString(path)).size(); };
    const auto waitForStoreSize = [&](qint64 size) {
        for (int waited = 0; sizeOf(store.path()) < size && waited < 60'000; waited += 10) QThread::msleep(10); // paces the poll
        return sizeOf(store.path());
    };
    std::mt19937 random(7);
    std::string blob(400'000, '\0'); // incompressible
    int saved = 0;
    const auto save = [&](int count) {
        for (int i = 0; i < count; ++i, ++saved) {
            for (char& c : blob) c = char(random());
            auto ride = insertRide(store.context(), 1000.0 * saved);
            ride->setRouteData(Blob(blob));
            ASSERT_TRUE(store.context().save());
        }
    };
    // A log past WalCheckpointer::pagesBeforeCheckpoint, yet short of what a commit copies itself: only the
    // checkpoint thread copies it.
    save(12);
    EXPECT_GE(waitForStoreSize(3'500'000), 3'500'000);

    // 36 MB more, each save once the worker is idle: the log stays bounded, and the copies reach the store file.
    const WalCheckpointer* checkpointer = store.container().checkpointer();
    ASSERT_NE(checkpointer, nullptr);
    const auto waitForIdleWorker = [&] {
        for (int waited = 0; !checkpointer->idle() && waited < 60'000; waited += 1) QThread::msleep(1); // paces the poll
        return checkpointer->idle();
    };
    qint64 largestLog = 0;
    for (int i = 0; i < 90; ++i) {
        save(1);
        largestLog = std::max(largestLog, sizeOf(store.path() + "-wal"));
        ASSERT_TRUE(waitForIdleWorker());
    }
    EXPECT_LT(largestLog, 28'000'000);
    EXPECT_GE(waitForStoreSize(30'000'000), 30'000'000);
    store.open();
    EXPECT_EQ(countRides(store.context()), saved);
    auto rides = store.context().fetch(FetchDescriptor<PersistedRide>{});
    ASSERT_TRUE(rides);
    for (const auto& r : *rides) {
        if (r->date() == Date(1000.0 * (saved - 1))) {
            EXPECT_EQ(r->routeData()->bytes(), blob);
        }
    }
}

TEST(ModelContext, EveryPropertySurvivesSaveAndReopen)
{
    StoreFile store;
    const Uuid rideID = *Uuid::fromString("11111111-2222-3333-4444-555555555555");
    {
        auto ride = std::make_shared<PersistedRide>(rideID, Date(86400.5), 3600.25, 42195.0, 310.0, 141.5, 181.0, 900.0,
                                                    3500.0, Blob(std::string("[]")), Blob(std::string()),
                                                    Uuid::random(), "cycling", "gpx", Date(-12.5), "987654321",
                                                    Blob(std::string("{\"w\":1}")), std::nullopt, "O'Connell\"; DROP TABLE x",
                                                    -12.75);
        ride->setNotes("notes \xE2\x80\x94 utf8");
        ride->setAveragePower(201.5);
        ride->setMaxStepCadence(190.0);
        ride->setMapSpanLon(0.125);
        ride->setTrimmedAt(Date(1e9));
        ride->setPreTrimBackup(Blob(std::string("\0\1\2", 3)));
        ride->setAppVersion("2.3");
        ASSERT_TRUE(store.context().insert(ride));
        auto photo = std::make_shared<RidePhoto>(Blob(std::string("jpeg")), std::nullopt, "cap", Date(5), 1.5, -2.5, 3);
        ASSERT_TRUE(store.context().insert(photo));
        photo->setRide(ride);
        ASSERT_TRUE(store.context().insert(std::make_shared<OSMTileName>(37774, -122419, "MAIN ST", "Main St", int64_t{1} << 62, Date(7))));
        ASSERT_TRUE(store.context().insert(std::make_shared<TileNameHistory>("37774_-122419", "Main St", Date(8))));
        ASSERT_TRUE(store.context().save());
    }
    store.open();
    auto rides = store.context().fetch(FetchDescriptor<PersistedRide>{});
    ASSERT_TRUE(rides);
    ASSERT_EQ(rides->size(), 1u);
    const auto& r = *rides->front();
    EXPECT_EQ(r.rideID(), rideID);
    EXPECT_EQ(r.date(), Date(86400.5));
    EXPECT_EQ(r.duration(), 3600.25);
    EXPECT_EQ(r.averageHeartRate(), 141.5);
    EXPECT_EQ(r.routeData()->bytes(), "[]");
    ASSERT_TRUE(r.heartRateData().has_value()); // empty, not absent
    EXPECT_TRUE(r.heartRateData()->empty());
    EXPECT_FALSE(r.powerData().has_value());
    EXPECT_EQ(r.activityType(), "cycling");
    EXPECT_EQ(r.deletedAt(), Date(-12.5));
    EXPECT_EQ(r.city(), "O'Connell\"; DROP TABLE x");
    EXPECT_EQ(r.startElevation(), -12.75);
    EXPECT_EQ(r.notes(), "notes \xE2\x80\x94 utf8");
    EXPECT_EQ(r.averagePower(), 201.5);
    EXPECT_EQ(r.maxStepCadence(), 190.0);
    EXPECT_EQ(r.mapSpanLon(), 0.125);
    EXPECT_FALSE(r.mapCenterLat().has_value());
    EXPECT_EQ(r.trimmedAt(), Date(1e9));
    EXPECT_EQ(r.preTrimBackup()->bytes(), std::string("\0\1\2", 3));
    EXPECT_EQ(r.startWeatherData()->bytes(), "{\"w\":1}");
    EXPECT_FALSE(r.endWeatherData().has_value());
    EXPECT_EQ(r.appVersion(), "2.3");

    const auto photos = r.photos();
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0]->caption(), "cap");
    EXPECT_EQ(photos[0]->imageData()->bytes(), "jpeg");
    EXPECT_FALSE(photos[0]->thumbnailData().has_value());
    EXPECT_EQ(photos[0]->longitude(), -2.5);
    EXPECT_EQ(photos[0]->ride().get(), rides->front().get()); // the inverse leads back to the same object

    auto votes = store.context().fetch(FetchDescriptor<OSMTileName>{});
    ASSERT_EQ(votes->size(), 1u);
    EXPECT_EQ(votes->front()->votes(), int64_t{1} << 62);
    EXPECT_EQ(votes->front()->tileY(), -122419);
    auto history = store.context().fetch(FetchDescriptor<TileNameHistory>{});
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front()->count(), 1);
    EXPECT_EQ(history->front()->lastSeen(), Date(8));
}

TEST(ModelContext, IdentityIsStableAndNeverReused)
{
    StoreFile store;
    auto& ctx = store.context();
    auto a = insertRide(ctx, 1);
    const PersistentIdentifier id = a->persistentModelID();
    ASSERT_TRUE(id.isValid());
    ASSERT_TRUE(ctx.save());
    EXPECT_EQ(a->persistentModelID(), id);
    EXPECT_EQ(ctx.model<PersistedRide>(id).get(), a.get());
    auto fetched = ctx.fetch(FetchDescriptor<PersistedRide>{});
    EXPECT_EQ(fetched->front().get(), a.get());

    ctx.deleteModel(*a);
    ctx.deleteModel(*a); // harmless
    ASSERT_TRUE(ctx.save());
    EXPECT_EQ(ctx.model(id), nullptr);
    store.open();
    auto b = insertRide(store.context(), 2);
    EXPECT_GT(b->persistentModelID().id, id.id);
}

TEST(ModelContext, FetchSeesUnsavedChanges)
{
    StoreFile store;
    auto& ctx = store.context();
    auto kept = insertRide(ctx, 10, "Paris");
    auto edited = insertRide(ctx, 20, "Paris");
    auto removed = insertRide(ctx, 30, "Paris");
    ASSERT_TRUE(ctx.save());

    edited->setCity("Lyon");
    ctx.deleteModel(*removed);
    auto added = insertRide(ctx, 5, "Paris");

    FetchDescriptor<PersistedRide> d;
    d.predicate = R::city == std::string("Paris");
    d.sortBy = {R::date.ascending()};
    auto r = ctx.fetch(d);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].get(), added.get());
    EXPECT_EQ((*r)[1].get(), kept.get());
    EXPECT_EQ(countRides(ctx, R::city == std::string("Paris")), 2);
    EXPECT_EQ(countRides(ctx, R::city == std::string("Lyon")), 1);
    EXPECT_EQ(countRides(ctx, !(R::date < Date(15))), 1); // the edited one; the deleted one is hidden
    d.fetchLimit = 1;
    EXPECT_EQ(ctx.fetch(d)->front().get(), added.get());

    ctx.rollback();
    EXPECT_FALSE(ctx.hasChanges());
    EXPECT_EQ(edited->city(), "Paris");
    EXPECT_FALSE(removed->isDeleted());
    EXPECT_EQ(countRides(ctx), 3);
}

// A run's change set is taken back alone: what it inserted leaves, what it deleted is back as it was (an edit
// pending before is pending again, an object inserted before and deleted by the run is inserted again, a photo
// its deletion took comes back with its ride), and every change made before or beside it stays and is stored by
// the next save. What another save stored meanwhile stays stored.
TEST(ModelContext, AChangeSetIsTakenBackAloneAndTheOtherChangesStayPending)
{
    StoreFile store;
    auto& ctx = store.context();
    auto plain = insertRide(ctx, 10, "Paris");
    auto edited = insertRide(ctx, 20, "Paris");
    auto kept = insertRide(ctx, 30, "Paris");
    auto photo = std::make_shared<RidePhoto>(Blob(std::string("img")), std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(ctx.insert(photo));
    photo->setRide(plain);
    ASSERT_TRUE(ctx.save());

    // Pending before the run: an edit and an insertion.
    edited->setCity("Lyon");
    auto unsaved = insertRide(ctx, 40, "Nice");

    ModelContext::ChangeSet run(ctx);
    for (const auto& ride : {plain, edited, unsaved}) run.deleteModel(*ride);
    auto added = std::make_shared<PersistedRide>();
    added->setDate(Date(50));
    ASSERT_TRUE(run.insert(added));
    EXPECT_EQ(countRides(ctx), 2); // kept and added
    EXPECT_EQ(ctx.fetchCount(FetchDescriptor<RidePhoto>{}).value(), 0);
    auto beside = insertRide(ctx, 60); // beside the run, not of it

    run.takeBack();
    EXPECT_TRUE(run.isEmpty());
    EXPECT_FALSE(plain->isDeleted());
    EXPECT_FALSE(plain->hasChanges());
    EXPECT_FALSE(edited->isDeleted());
    EXPECT_TRUE(edited->hasChanges());
    EXPECT_EQ(edited->city(), "Lyon");
    EXPECT_FALSE(unsaved->isDeleted());
    EXPECT_TRUE(unsaved->hasChanges());
    EXPECT_EQ(added->modelContext(), nullptr);
    EXPECT_TRUE(beside->hasChanges());
    EXPECT_EQ(ctx.fetchCount(FetchDescriptor<RidePhoto>{}).value(), 1);
    EXPECT_EQ(countRides(ctx), 5); // plain, edited (Lyon), kept, unsaved, beside

    // A change set stored by another save is no longer taken back; its later changes are.
    ModelContext::ChangeSet late(ctx);
    auto storedMeanwhile = std::make_shared<PersistedRide>();
    storedMeanwhile->setDate(Date(70));
    ASSERT_TRUE(late.insert(storedMeanwhile));
    ASSERT_TRUE(ctx.save());
    late.deleteModel(*kept);
    late.takeBack();
    EXPECT_FALSE(kept->isDeleted());
    EXPECT_FALSE(storedMeanwhile->hasChanges());
    EXPECT_EQ(storedMeanwhile->modelContext(), &ctx);
    EXPECT_FALSE(ctx.hasChanges());

    store.open();
    auto& again = store.context();
    EXPECT_EQ(countRides(again), 6);
    EXPECT_EQ(countRides(again, R::city == std::string("Lyon")), 1);
    EXPECT_EQ(countRides(again, R::city == std::string("Nice")), 1);
    EXPECT_EQ(countRides(again, R::date == Date(50)), 0);
    EXPECT_EQ(again.fetchCount(FetchDescriptor<RidePhoto>{}).value(), 1);
}

// Every order of two runs' changes to one activity, with the saves and take-backs between them: a run's take-back
// leaves the activity as it would be had that run not made its changes, and the next save that works stores what
// that says. (A run takes back after its save failed; here the take-back comes at once.)
TEST(ModelContext, ARunsTakeBackLeavesEachObjectAsWithoutTheRunWhateverHappenedMeanwhile)
{
    enum class Start { stored, edited, insertedBefore, insertedByA };
    enum class Step { aDeletes, bDeletes, edit, save, aTakesBack, bTakesBack };
    using enum Step;
    struct Case {
        const char* name;
        Start start;
        std::vector<Step> steps;
        bool stored;         // after the next save that works
        std::string city{}; // then, when stored
    };
    const std::vector<Case> cases = {
        {"inserted, taken back", Start::insertedByA, {aTakesBack}, false},
        {"inserted, stored by another save", Start::insertedByA, {save, aTakesBack}, true},
        {"inserted and deleted by the run", Start::insertedByA, {aDeletes, aTakesBack}, false},
        {"inserted, stored by another save, deleted by the run", Start::insertedByA, {save, aDeletes, aTakesBack}, true},
        {"inserted, stored, deleted, stored", Start::insertedByA, {save, aDeletes, save, aTakesBack}, false},
        {"inserted by A, deleted by B, A then B take back", Start::insertedByA, {bDeletes, aTakesBack, bTakesBack}, false},
        {"inserted by A, deleted by B, B then A take back", Start::insertedByA, {bDeletes, bTakesBack, aTakesBack}, false},
        {"inserted by A, deleted by B, B takes back", Start::insertedByA, {bDeletes, bTakesBack}, true},
        {"inserted by A, deleted by B, a save, B takes back", Start::insertedByA, {bDeletes, save, bTakesBack}, true},
        {"inserted by A, stored, deleted by B, A takes back", Start::insertedByA, {save, bDeletes, aTakesBack}, false},
        {"stored, deleted", Start::stored, {aDeletes, aTakesBack}, true, "Paris"},
        {"stored, deleted, the deletion stored", Start::stored, {aDeletes, save, aTakesBack}, false},
        {"stored, deleted, edited", Start::stored, {aDeletes, edit, aTakesBack}, true, "Lyon"},
        {"edited before, deleted", Start::edited, {aDeletes, aTakesBack}, true, "Lyon"},
        {"edited before, deleted by A and B, B takes back", Start::edited, {aDeletes, bDeletes, bTakesBack}, false},
        {"inserted before, deleted", Start::insertedBefore, {aDeletes, aTakesBack}, true, "Paris"},
        {"inserted before, deleted, a save", Start::insertedBefore, {aDeletes, save, aTakesBack}, true, "Paris"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFile store;
        auto& ctx = store.context();
        insertRide(ctx, 1, "Nice"); // another activity, there all along
        ASSERT_TRUE(ctx.save());
        ModelContext::ChangeSet a(ctx), b(ctx);
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date(10));
        ride->setCity("Paris");
        if (c.start == Start::insertedByA) {
            ASSERT_TRUE(a.insert(ride));
        } else {
            ASSERT_TRUE(ctx.insert(ride));
            if (c.start != Start::insertedBefore) {
                ASSERT_TRUE(ctx.save());
            }
            if (c.start == Start::edited) ride->setCity("Lyon");
        }
        for (const Step step : c.steps) {
            switch (step) {
            case aDeletes: a.deleteModel(*ride); break;
            case bDeletes: b.deleteModel(*ride); break;
            case edit: ride->setCity("Lyon"); break;
            case save: ASSERT_TRUE(ctx.save()); break;
            case aTakesBack: a.takeBack(); break;
            case bTakesBack: b.takeBack(); break;
            }
        }
        EXPECT_EQ(countRides(ctx, R::date == Date(10)), c.stored ? 1 : 0); // as the context tells it
        ASSERT_TRUE(ctx.save());
        store.open();
        const auto kept = store.context().fetch(FetchDescriptor<PersistedRide>{}).value();
        EXPECT_EQ(kept.size(), c.stored ? 2u : 1u);
        if (c.stored && kept.size() == 2) {
            EXPECT_EQ(kept.back()->city(), std::optional<std::string>(c.city.empty() ? "Paris" : c.city));
        }
    }
}

// Identifiers come in the order of the objects a fetch answers, unsaved changes included; `models` reads them
// back in that order, across pages, with null for what is gone.
TEST(ModelContext, IdentifiersFollowTheFetchAndReadBackInOrder)
{
    StoreFile store;
    auto& ctx = store.context();
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < 70; ++i) rides.push_back(insertRide(ctx, 100 - i, i % 2 ? "Odd" : "Even"));
    ASSERT_TRUE(ctx.save());
    const auto idsOf = [](const std::vector<std::shared_ptr<PersistedRide>>& objects) {
        std::vector<PersistentIdentifier> ids;
        for (const auto& o : objects) ids.push_back(o->persistentModelID());
        return ids;
    };
    const auto same = [&](FetchDescriptor<PersistedRide> d) {
        const auto objects = ctx.fetch(d);
        const auto ids = ctx.fetchIdentifiers(d);
        ASSERT_TRUE(objects && ids);
        EXPECT_EQ(*ids, idsOf(*objects));
    };
    FetchDescriptor<PersistedRide> d;
    d.predicate = R::city == std::string("Even");
    d.sortBy = {R::date.ascending()};
    same(d);
    d.fetchLimit = 5;
    same(d);
    // Unsaved: an edit that leaves the filter, a deletion, an insertion.
    rides[0]->setCity("Odd");
    ctx.deleteModel(*rides[2]);
    const auto added = insertRide(ctx, 0, "Even");
    same(d);
    d.fetchLimit.reset();
    same(d);
    ASSERT_EQ(ctx.fetchIdentifiers(d)->front(), added->persistentModelID());

    // Read back: 70 stored rows (three pages), one unsaved, one deleted and saved.
    ASSERT_TRUE(ctx.save());
    auto wanted = idsOf(rides);
    std::reverse(wanted.begin(), wanted.end());
    wanted.push_back(added->persistentModelID());
    const auto read = ctx.models<PersistedRide>(wanted);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), wanted.size());
    for (size_t i = 0; i < 70; ++i)
        EXPECT_EQ((*read)[i].get(), i == 67 ? nullptr : rides[69 - i].get()) << i;
    EXPECT_EQ(read->back().get(), added.get());
    const auto unsaved = insertRide(ctx, 1);
    EXPECT_EQ(ctx.models<PersistedRide>({unsaved->persistentModelID()})->front().get(), unsaved.get());
    EXPECT_FALSE(ctx.models<OSMTileName>({unsaved->persistentModelID()}));
}

// Rides of the same date come by identifier in the direction of the sort, from the store and from unsaved
// changes alike, so a list does not reorder when a save lands.
TEST(ModelContext, TiesFollowTheSortDirectionSavedOrNot)
{
    StoreFile store;
    auto& ctx = store.context();
    std::vector<std::shared_ptr<PersistedRide>> tied;
    for (int i = 0; i < 4; ++i) tied.push_back(insertRide(ctx, 50));
    insertRide(ctx, 40);
    ASSERT_TRUE(ctx.save());
    std::vector<int64_t> ids;
    for (const auto& r : tied) ids.push_back(r->persistentModelID().id);
    ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending);
        FetchDescriptor<PersistedRide> d;
        d.predicate = R::date == Date(50);
        d.sortBy = {ascending ? R::date.ascending() : R::date.descending()};
        std::vector<int64_t> expected = ids;
        if (!ascending) std::reverse(expected.begin(), expected.end());
        const auto order = [&] {
            const auto found = ctx.fetchIdentifiers(d);
            std::vector<int64_t> got;
            for (const auto& id : *found) got.push_back(id.id);
            return got;
        };
        EXPECT_EQ(order(), expected); // read by the store
        insertRide(ctx, 40);          // an unsaved ride: the fetch merges in memory
        EXPECT_EQ(order(), expected);
        ctx.rollback();
    }
}

TEST(ModelContext, FailedSaveKeepsTheChanges)
{
    StoreFile store;
    auto& ctx = store.context();
    test::execOnFile(store.path(), "CREATE TRIGGER refuse BEFORE INSERT ON PersistedRide "
                                   "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    auto ride = insertRide(ctx, 1, "Oslo");
    const auto saved = ctx.save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().localizedDescription().find("disk full"), std::string::npos);
    EXPECT_TRUE(ctx.hasChanges());
    EXPECT_EQ(countRides(ctx), 1);

    test::execOnFile(store.path(), "DROP TRIGGER refuse");
    ASSERT_TRUE(ctx.save());
    store.open();
    EXPECT_EQ(countRides(store.context(), R::city == std::string("Oslo")), 1);
}

TEST(ModelContext, BlobsLoadOnFirstRead)
{
    StoreFile store;
    {
        auto ride = insertRide(store.context(), 1);
        ride->setRouteData(Blob(std::string("[1]")));
        ASSERT_TRUE(store.context().save());
    }
    store.open();
    auto rides = store.context().fetch(FetchDescriptor<PersistedRide>{});
    ASSERT_EQ(rides->size(), 1u);
    // Removing the bytes behind the context's back shows that the list query did not read them.
    test::execOnFile(store.path(), "DELETE FROM PersistedRide_blobs");
    EXPECT_FALSE(rides->front()->routeData().has_value());
}

// A blob's presence is asked of the store without reading it, and unsaved inserts answer from memory.
TEST(ModelContext, BlobPresenceIsTestedWithoutReadingTheBlob)
{
    using R = PersistedRide::Attr;
    StoreFile store;
    insertRide(store.context(), 1)->setRouteData(Blob(std::string("[1]")));
    insertRide(store.context(), 2);
    ASSERT_TRUE(store.context().save());
    store.open();
    insertRide(store.context(), 3)->setRouteData(Blob(std::string("[3]")));
    EXPECT_EQ(countRides(store.context(), R::routeData.isNotNull()), 2);
    EXPECT_EQ(countRides(store.context(), R::routeData.isNull()), 1);
    FetchDescriptor<PersistedRide> d;
    d.predicate = R::routeData.isNotNull() && R::date < Date(2.5);
    const auto rides = store.context().fetch(d);
    ASSERT_TRUE(rides);
    ASSERT_EQ(rides->size(), 1u);
    test::execOnFile(store.path(), "DELETE FROM PersistedRide_blobs");
    EXPECT_FALSE(rides->front()->routeData().has_value());
}

TEST(ModelContext, DeletingARideDeletesItsPhotos)
{
    StoreFile store;
    auto& ctx = store.context();
    auto ride = insertRide(ctx, 1);
    auto twin = std::make_shared<PersistedRide>();
    twin->setRideID(ride->rideID()); // duplicate rideIDs are accepted
    ASSERT_TRUE(ctx.insert(twin));
    for (int i = 0; i < 2; ++i) {
        auto photo = std::make_shared<RidePhoto>(Blob(std::string("img")), std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, i);
        ASSERT_TRUE(ctx.insert(photo));
        photo->setRide(ride);
    }
    ASSERT_TRUE(ctx.save());
    EXPECT_EQ(ctx.fetchCount(FetchDescriptor<RidePhoto>{}).value(), 2);
    EXPECT_EQ(countRides(ctx), 2);

    ctx.deleteModel(*ride);
    EXPECT_EQ(ctx.fetchCount(FetchDescriptor<RidePhoto>{}).value(), 0);
    ASSERT_TRUE(ctx.save());
    store.open();
    EXPECT_EQ(store.context().fetchCount(FetchDescriptor<RidePhoto>{}).value(), 0);
    EXPECT_EQ(countRides(store.context()), 1);
    data::Database db;
    ASSERT_TRUE(db.open(store.path()));
    data::Statement s(db, "SELECT count(*) FROM RidePhoto_blobs");
    ASSERT_EQ(s.step(), SQLITE_ROW);
    EXPECT_EQ(s.columnInt(0), 0);
}

TEST(ModelContext, OutsideTextIsOnlyEverAValue)
{
    StoreFile store;
    auto& ctx = store.context();
    const std::string hostile = "O'Connell\"; DROP TABLE x";
    insertRide(ctx, 1, hostile);
    insertRide(ctx, 2, "O'Connell");
    ASSERT_TRUE(ctx.save());
    FetchDescriptor<PersistedRide> d;
    d.predicate = R::city == hostile;
    auto r = ctx.fetch(d);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front()->city(), hostile);
}

TEST(LiveQuery, RerunsOnceAfterASaveThatTouchedItsEntity)
{
    StoreFile store;
    auto& ctx = store.context();
    FetchDescriptor<PersistedRide> d;
    d.sortBy = {R::date.descending()};
    LiveQuery<PersistedRide> query(ctx, d);
    EXPECT_EQ(query.runCount(), 1);
    for (int i = 0; i < 3; ++i) insertRide(ctx, i);
    EXPECT_EQ(query.runCount(), 1);
    ASSERT_TRUE(ctx.save());
    EXPECT_EQ(query.runCount(), 2);
    EXPECT_EQ(query.results().size(), 3u);

    ASSERT_TRUE(ctx.insert(std::make_shared<OSMTileName>()));
    ASSERT_TRUE(ctx.save());
    EXPECT_EQ(query.runCount(), 2);
}

namespace {

// Runs `sql` on the store's file with the sqlite3 program, as another process would; answers what went wrong.
std::optional<std::string> commitFromAnotherProcess(const QString& sqlite, const StoreFile& store, const char* sql)
{
    QProcess other;
    other.start(sqlite, {QString::fromStdString(store.path()), QStringLiteral("PRAGMA busy_timeout=5000; ") + QString::fromUtf8(sql)});
    if (!other.waitForFinished(10000)) return "the sqlite3 program did not finish";
    if (other.exitCode() != 0) return other.readAllStandardError().toStdString();
    return std::nullopt;
}

} // namespace

TEST(ModelContext, AnotherProcessCommittingRaisesRemoteChange)
{
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite.isEmpty()) GTEST_SKIP() << "the sqlite3 program is not installed";
    StoreFile store;
    auto& ctx = store.context();
    insertRide(ctx, 1, "Before");
    ASSERT_TRUE(ctx.save());
    LiveQuery<PersistedRide> query(ctx, FetchDescriptor<PersistedRide>{});
    QSignalSpy spy(&ctx, &ModelContext::remoteChange);

    const auto failure = commitFromAnotherProcess(sqlite, store, "UPDATE PersistedRide SET city = 'After';");
    ASSERT_FALSE(failure) << *failure;

    EXPECT_TRUE(spy.wait(30000)); // the context polls once a second
    EXPECT_EQ(query.results().front()->city(), "After");
}

// A list kept as identifiers reads its objects when asked: they carry what another process stored.
TEST(ModelContext, ObjectsReadByIdentifierAfterARemoteChangeCarryTheStoredValues)
{
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite.isEmpty()) GTEST_SKIP() << "the sqlite3 program is not installed";
    StoreFile store;
    auto& ctx = store.context();
    const auto ride = insertRide(ctx, 1, "Before");
    ASSERT_TRUE(ctx.save());
    LiveIdentifierQuery<PersistedRide> query(ctx, FetchDescriptor<PersistedRide>{});
    ASSERT_EQ(query.results(), std::vector<PersistentIdentifier>{ride->persistentModelID()});
    QSignalSpy spy(&query, &LiveQueryBase::resultsChanged);

    const auto failure = commitFromAnotherProcess(sqlite, store, "UPDATE PersistedRide SET city = 'After';");
    ASSERT_FALSE(failure) << *failure;

    EXPECT_TRUE(spy.wait(30000));
    EXPECT_EQ(ride->city(), "Before"); // nothing read yet
    const auto read = ctx.models<PersistedRide>(query.results());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->front().get(), ride.get());
    EXPECT_EQ(ride->city(), "After");
}
