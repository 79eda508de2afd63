#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/data/Sqlite.h"

namespace ridgeloom::test {

// Another connection on a store file holding, while it lives, the lock a writer of a store not in WAL mode takes
// before it changes the file (pending): connections that read already go on, but no new connection can begin to
// read until it is released, and one that tries waits as long as its busy timeout allows, then fails with
// "database is locked".
class PendingLock {
public:
    explicit PendingLock(const std::string& path)
    {
        EXPECT_TRUE(db_.open(path));
        EXPECT_TRUE(db_.exec("SELECT count(*) FROM sqlite_master")); // the connection reads: it holds a shared lock
        EXPECT_EQ(sqlite3_file_control(db_.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file_), SQLITE_OK);
        // The exclusive lock is refused while other connections read, and the pending one it passes through stays.
        EXPECT_EQ(file_->pMethods->xLock(file_, SQLITE_LOCK_SHARED), SQLITE_OK);
        EXPECT_EQ(file_->pMethods->xLock(file_, SQLITE_LOCK_RESERVED), SQLITE_OK);
        EXPECT_EQ(file_->pMethods->xLock(file_, SQLITE_LOCK_EXCLUSIVE), SQLITE_BUSY);
    }
    ~PendingLock() { release(); }
    PendingLock(const PendingLock&) = delete;
    PendingLock& operator=(const PendingLock&) = delete;

    void release()
    {
        if (file_ == nullptr) return;
        EXPECT_EQ(file_->pMethods->xUnlock(file_, SQLITE_LOCK_SHARED), SQLITE_OK);
        file_ = nullptr;
    }

private:
    data::Database db_;
    sqlite3_file* file_ = nullptr;
};

} // namespace ridgeloom::test
