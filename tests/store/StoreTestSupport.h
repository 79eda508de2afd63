#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/data/ModelContainer.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"

namespace ridgeloom::test {

inline std::vector<const data::EntityDescriptor*> storeSchema()
{
    return {&PersistedRide::entity(), &RidePhoto::entity(), &TileNameHistory::entity(), &OSMTileName::entity()};
}

// A store file in a fresh temporary folder, reopened on demand.
class StoreFile {
public:
    StoreFile() { open(); }
    std::string path() const { return dir_.filePath(QStringLiteral("store.sqlite")).toStdString(); }
    data::ModelContext& context() { return container_->mainContext(); }
    const data::ModelContainer& container() const { return *container_; }
    void open()
    {
        container_.reset();
        auto c = data::ModelContainer::make(storeSchema(), data::ModelConfiguration::onDisk(path()));
        if (!c) ADD_FAILURE() << c.error().message;
        else container_ = std::move(*c);
    }
    // The last connection closes, which writes the log into the file and removes it: the file alone is the store.
    void close() { container_.reset(); }

private:
    QTemporaryDir dir_;
    std::unique_ptr<data::ModelContainer> container_;
};

// The pages the store of `context` takes now, as its own connection sees it.
inline int64_t pageCount(data::ModelContext& context)
{
    data::Statement s(context.database(), "PRAGMA page_count");
    return s.step() == SQLITE_ROW ? s.columnInt(0) : -1;
}

// The disk under the store of `context` takes no more pages, as when it is full: a save that needs another page
// fails with SQLITE_FULL ("The disk is full.") until `makeRoom`. Only this context's connection is held to it.
inline void fillDisk(data::ModelContext& context)
{
    const int64_t pages = pageCount(context);
    ASSERT_GT(pages, 0);
    ASSERT_TRUE(context.database().exec("PRAGMA max_page_count = " + std::to_string(pages)));
}
inline void makeRoom(data::ModelContext& context)
{
    ASSERT_TRUE(context.database().exec("PRAGMA max_page_count = 1073741823"));
}

// Runs SQL on the store file through a connection of its own, as another process would.
inline void execOnFile(const std::string& path, const std::string& sql)
{
    data::Database db;
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.exec("PRAGMA busy_timeout = 5000"));
    const auto done = db.exec(sql);
    ASSERT_TRUE(done) << done.error().message;
}

// Makes every blob read of the rides fail (their table is out of reach) until `mendRideBlobs`.
inline void breakRideBlobs(const std::string& path)
{
    execOnFile(path, "ALTER TABLE PersistedRide_blobs RENAME TO PersistedRide_blobs_hidden");
}
inline void mendRideBlobs(const std::string& path)
{
    execOnFile(path, "ALTER TABLE PersistedRide_blobs_hidden RENAME TO PersistedRide_blobs");
}

// Damages one page of `table`'s b-tree in the closed store file at `path`, as a failing disk would: the first page
// of `pageType` ("leaf": a leaf's first byte is its kind; "overflow": an overflow page's first four bytes are the
// next page of the chain) gets impossible bytes, so every read that meets it fails with "database disk image is
// malformed". The rows and blobs on other pages stay readable.
inline void damagePage(const std::string& path, const std::string& table, const std::string& pageType)
{
    int64_t page = 0, pageSize = 0;
    {
        data::Database db;
        ASSERT_TRUE(db.open(path));
        data::Statement size(db, "PRAGMA page_size");
        ASSERT_EQ(size.step(), SQLITE_ROW);
        pageSize = size.columnInt(0);
        data::Statement s(db, "SELECT min(pageno) FROM dbstat WHERE name = ? AND pagetype = ?");
        s.bind(1, std::string_view(table));
        s.bind(2, std::string_view(pageType));
        ASSERT_EQ(s.step(), SQLITE_ROW);
        page = s.columnInt(0);
    }
    ASSERT_GT(page, 1) << "no " << pageType << " page in " << table;
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek((page - 1) * pageSize));
    ASSERT_EQ(file.write(QByteArray(4, '\xff')), 4);
}

// Counts, by row id, the rows the connection of `context` reads one at a time ("… WHERE id = ?") while it lives.
class SingleRowReads {
public:
    explicit SingleRowReads(data::ModelContext& context) : db_(context.database().handle())
    {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &SingleRowReads::note, this);
    }
    ~SingleRowReads() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    SingleRowReads(const SingleRowReads&) = delete;
    SingleRowReads& operator=(const SingleRowReads&) = delete;

    int of(int64_t id) const
    {
        const auto it = reads_.find(id);
        return it == reads_.end() ? 0 : it->second;
    }

private:
    static int note(unsigned, void* self, void* statement, void*)
    {
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        const std::string text = sql ? sql : "";
        sqlite3_free(sql);
        if (const auto at = text.find("WHERE id = "); at != std::string::npos)
            ++static_cast<SingleRowReads*>(self)->reads_[std::stoll(text.substr(at + 11))];
        return 0;
    }

    sqlite3* db_;
    std::map<int64_t, int> reads_;
};

} // namespace ridgeloom::test
