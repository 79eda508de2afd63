#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/data/Sqlite.h"

namespace ridgeloom::data {

// Copies a store's write-ahead log back into the store file on a thread of its own. SQLite does this inside
// the commit that lets the log pass a thousand pages, with two fsyncs: a save of a few megabytes (a batch of
// imported rides) then held the main thread for tens of milliseconds more, hundreds on a busy disk. Here the
// commit only notes the log's length and a second connection runs a passive checkpoint, which neither waits
// for nor blocks the main connection's reads and writes. When that connection cannot be opened, the commit
// checkpoints as SQLite would.
class WalCheckpointer {
public:
    // The log length that asks for a checkpoint: SQLite's own default.
    static constexpr int pagesBeforeCheckpoint = 1000;
    // The log length at which a commit checkpoints itself after all, unless it alone made the log long.
    static constexpr int pagesBeforeCommitCheckpoints = 4 * pagesBeforeCheckpoint;

    // Takes over checkpointing for `db`, the connection to the store file at `path` in WAL mode.
    WalCheckpointer(Database& db, std::string path);
    // Waits for a running checkpoint and closes its connection; `db` checkpoints as SQLite would again.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Checkpoints finished on the thread since this was made (for tests).
    int completedCheckpoints() const;
    // No checkpoint asked of the thread and none running on it (for tests).
    bool idle() const;

private:
    static int onCommit(void* self, sqlite3* db, const char* name, int pages);
    void work();

    Database& db_;
    const std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool copying_ = false; // the thread is running a checkpoint
    int pagesAtLastCommit_ = 0; // the log's length after the last commit
    bool stopping_ = false;
    bool unavailable_ = false; // the thread's connection could not be opened: checkpoint inside the commit
    int completed_ = 0;
    std::thread thread_;
};

} // namespace ridgeloom::data
