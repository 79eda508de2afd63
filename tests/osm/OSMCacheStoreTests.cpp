/*
 * Tests the store that keeps OSM tile-name votes as database records and loads them into an
 * in-memory match cache. Each test gets a fixture with a temporary folder for the legacy JSON
 * path, a test store file, and a store built on that path. Tests call setContext before hydrate or
 * upsert, because without a context neither call does anything. Hydration moves the legacy file
 * into records and deletes the file only after a successful save. Upsert writes records and leaves
 * the cache alone. Records are read back in a fixed order so that index checks are stable.
 */
#include "osm/OSMCacheStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "diagnostics/PersistentLogger.h"
#include "store/OSMTileName.h"
#include "store/StoreTestSupport.h"

using namespace ridgeloom;

namespace {

using A = OSMTileName::Attr;

class OSMCacheStoreTest : public ::testing::Test {
protected:
    // Opening the file fails the test unless SetUp has already created the Ridgeloom folder.
    void writeLegacy(const QByteArray& bytes)
    {
        QFile f(legacyPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    std::vector<std::shared_ptr<OSMTileName>> records()
    {
        data::FetchDescriptor<OSMTileName> d;
        // The order is tileX, then canonical name. In the first test that gives ELM ST (tile 1),
        // then ASH and OAK (tile 5).
        d.sortBy = {A::tileX.ascending(), A::canonicalName.ascending()};
        auto r = file.context().fetch(d);
        EXPECT_TRUE(r);
        // On a failed fetch the EXPECT has already failed the test. Returning an empty vector lets
        // the caller's size assertion report the failure instead of dereferencing an error.
        return r ? *r : std::vector<std::shared_ptr<OSMTileName>>{};
    }
    // What the application's log holds so far.
    static QString logText()
    {
        // Waits for pending log writes so the file holds the messages hydrate just emitted.
        PersistentLogger::shared().waitUntilIdle();
        // Uses the first of the logger's macOS-platform files. A missing or unopenable file gives
        // an empty string.
        QFile f(PersistentLogger::shared().logFiles(PersistentLogger::Platform::macOS).value(0));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void refuseWrites()
    {
        // The trigger aborts every insert into OSMTileName, so any save that adds records fails.
        test::execOnFile(file.path(), "CREATE TRIGGER refuse BEFORE INSERT ON OSMTileName "
                                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    }

    QTemporaryDir dir;
    QString legacyPath = dir.filePath("Ridgeloom/osm-match-cache.json");
    test::StoreFile file;
    // Members are built in declaration order, so dir exists before legacyPath is formed, and
    // legacyPath is set before the store receives it.
    OSMCacheStore store{legacyPath};

    // The legacy file's parent folder must exist before writeLegacy can open the file.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir.filePath("Ridgeloom"))); }
};

TEST_F(OSMCacheStoreTest, FirstHydrationMigratesTheLegacyFile)
{
    writeLegacy(R"([{"x":1,"y":2,"names":[{"canonical":"ELM ST","votes":3,"display":"Elm Street"}]},
                    {"x":5,"y":6,"names":[{"canonical":"OAK","votes":1,"display":"Oak"},{"canonical":"ASH","votes":2,"display":"Ash"}]}])");
    store.setContext(&file.context());
    store.hydrate();
    EXPECT_FALSE(QFile::exists(legacyPath));
    const auto r = records();
    // One name in tile (1,2) and two in tile (5,6) give three records.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]->canonicalName(), "ELM ST");
    EXPECT_EQ(r[0]->displayName(), "Elm Street");
    EXPECT_EQ(r[0]->votes(), 3);
    // ASH comes second because it sorts before OAK within tile 5.
    EXPECT_EQ(r[1]->canonicalName(), "ASH");
    // No pending changes shows that the migration was saved, not just inserted.
    EXPECT_FALSE(file.context().hasChanges());
    EXPECT_EQ(store.cache().rows().size(), 3u);
    // The cache gets the same votes as the records: ASH in tile (5,6) keeps its 2.
    EXPECT_EQ(store.cache().tiles().at({5, 6}).at("ASH").votes, 2);
}

TEST_F(OSMCacheStoreTest, AnUnreadableLegacyFileStaysAndAddsNothing)
{
    writeLegacy("not json");
    store.setContext(&file.context());
    store.hydrate();
    // A file that isn't JSON stays on disk, so its votes are not lost.
    EXPECT_TRUE(QFile::exists(legacyPath));
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(store.cache().tiles().empty());
    EXPECT_TRUE(logText().contains("Legacy OSM vote file kept, not migrated")) << logText().toStdString();
}

TEST_F(OSMCacheStoreTest, AFailedMigrationSaveKeepsTheFileAndLeavesNothingPending)
{
    writeLegacy(R"([{"x":1,"y":2,"names":[{"canonical":"ELM","votes":3,"display":"Elm"}]}])");
    refuseWrites();
    store.setContext(&file.context());
    store.hydrate();
    // The save was refused, so the legacy file must stay for a later attempt.
    EXPECT_TRUE(QFile::exists(legacyPath));
    // A later save of anything else must not slip the legacy votes in.
    test::execOnFile(file.path(), "DROP TRIGGER refuse");
    ASSERT_TRUE(file.context().save());
    // After the trigger is gone, a plain save adds no records. The refused inserts were discarded,
    // not left pending in the context.
    EXPECT_TRUE(records().empty());
}

// A hydration that cannot read the records says so in the log and is tried again at the next use; a vote added
// to the cache and to the records meanwhile counts once.
TEST_F(OSMCacheStoreTest, AHydrationThatCannotReadTheRecordsIsTriedAgain)
{
    auto& ctx = file.context();
    ASSERT_TRUE(ctx.insert(std::make_shared<OSMTileName>(1, 2, "ELM", "Elm", 2, Date(0))));
    ASSERT_TRUE(ctx.save());
    store.setContext(&ctx);
    // Renaming the table makes the records unreadable while the database stays reachable.
    test::execOnFile(file.path(), "ALTER TABLE OSMTileName RENAME TO Hidden");
    store.hydrate();
    EXPECT_FALSE(store.isHydrated());
    EXPECT_TRUE(store.cache().tiles().empty());
    EXPECT_TRUE(logText().contains("OSM tile-name cache not read, tried again at its next use")) << logText().toStdString();

    test::execOnFile(file.path(), "ALTER TABLE Hidden RENAME TO OSMTileName");
    // One vote goes into the cache and the same vote into the records, making them 2+1=3. The next
    // hydration gives 3, not 4, so the vote counts only once.
    store.cache().importRow({1, 2, "ELM", "Elm", 1});
    ASSERT_TRUE(store.upsert({{1, 2, "ELM", "Elm", 1}}));
    store.hydrate();
    EXPECT_TRUE(store.isHydrated());
    EXPECT_EQ(store.cache().tiles().at({1, 2}).at("ELM").votes, 3);
}

TEST_F(OSMCacheStoreTest, UpsertAddsToTheExistingRecordAndKeepsItsDisplay)
{
    auto& ctx = file.context();
    ASSERT_TRUE(ctx.insert(std::make_shared<OSMTileName>(1, 2, "ELM ST", "Elm St", 4, Date(0))));
    ASSERT_TRUE(ctx.insert(std::make_shared<OSMTileName>(1, 3, "ELM ST", "Elm St", 1, Date(0))));
    ASSERT_TRUE(ctx.save());
    store.setContext(&ctx);
    // ELM ST in tile (1,2) goes from 4 to 6 and keeps its stored display. The two OAK rows for
    // tile (9,9) become one record with 1+2=3 votes and the first display, "Oak". Tile (1,3) is
    // not touched.
    EXPECT_TRUE(store.upsert({{1, 2, "ELM ST", "Elm Street", 2}, {9, 9, "OAK", "Oak", 1}, {9, 9, "OAK", "Oak Ave", 2}}));
    const auto r = records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]->votes(), 6);
    EXPECT_EQ(r[0]->displayName(), "Elm St");
    EXPECT_GT(r[0]->updatedAt(), Date(0));
    EXPECT_EQ(r[1]->votes(), 1);
    // A record the upsert didn't touch keeps its old timestamp.
    EXPECT_EQ(r[1]->updatedAt(), Date(0));
    EXPECT_EQ(r[2]->canonicalName(), "OAK");
    EXPECT_EQ(r[2]->votes(), 3);
    EXPECT_EQ(r[2]->displayName(), "Oak");
    EXPECT_TRUE(store.cache().tiles().empty()); // upsert never touches the cache
}

TEST_F(OSMCacheStoreTest, NoContextOrNoRowsDoNothing)
{
    // Without a context, upsert still reports success and writes nothing.
    EXPECT_TRUE(store.upsert({{1, 2, "ELM", "Elm", 1}}));
    store.hydrate();
    EXPECT_FALSE(store.isHydrated());
    store.setContext(&file.context());
    // An empty row list succeeds and leaves the context unchanged.
    EXPECT_TRUE(store.upsert({}));
    EXPECT_FALSE(file.context().hasChanges());
    EXPECT_TRUE(records().empty());
}

TEST_F(OSMCacheStoreTest, HydrationSumsDuplicatesOnce)
{
    auto& ctx = file.context();
    ASSERT_TRUE(ctx.insert(std::make_shared<OSMTileName>(1, 2, "ELM", "Elm", 2, Date(0))));
    ASSERT_TRUE(ctx.insert(std::make_shared<OSMTileName>(1, 2, "ELM", "Elm Road", 3, Date(0))));
    ASSERT_TRUE(ctx.save());
    store.setContext(&ctx);
    store.hydrate();
    // A second hydration must not add the records again. 2+3 stays 5, and the display comes from
    // the first record, "Elm".
    store.hydrate();
    EXPECT_EQ(store.cache().tiles().at({1, 2}).at("ELM").votes, 5);
    EXPECT_EQ(store.cache().tiles().at({1, 2}).at("ELM").display, "Elm");
}

} // namespace
