#include "platform/data/WalCheckpointer.h"

namespace ridgeloom::data {

namespace {
// How long the checkpoint connection waits for a lock before it tries again at the next request.
constexpr int checkpointLockWaitMilliseconds = 1000;
} // namespace

WalCheckpointer::WalCheckpointer(Database& db, std::string path) : db_(db), path_(std::move(path))
{
    sqlite3_wal_hook(db_.handle(), &WalCheckpointer::onCommit, this);
    thread_ = std::thread([this] { work(); });
}

WalCheckpointer::~WalCheckpointer()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    sqlite3_wal_autocheckpoint(db_.handle(), pagesBeforeCheckpoint);
}

int WalCheckpointer::completedCheckpoints() const
{
    const std::lock_guard lock(mutex_);
    return completed_;
}

// Called by SQLite on the committing thread, after the commit, with the log's length in pages.
int WalCheckpointer::onCommit(void* self, sqlite3* db, const char* name, int pages)
{
    auto* checkpointer = static_cast<WalCheckpointer*>(self);
    if (pages < pagesBeforeCheckpoint) return SQLITE_OK;
    {
        const std::lock_guard lock(checkpointer->mutex_);
        // Saves outrunning the thread (or its checkpoints failing): this commit copies, as SQLite would, so the log
        // stays bounded whatever happens on the thread. One long save while the thread is idle is still its work.
        const bool behind = checkpointer->requested_ || checkpointer->working_;
        if (!checkpointer->unavailable_ && !(behind && pages >= pagesBeforeCommitCheckpoints)) {
            checkpointer->requested_ = true;
            checkpointer->wake_.notify_one();
            return SQLITE_OK;
        }
    }
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

void WalCheckpointer::work()
{
    Database connection;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return requested_ || stopping_; });
            if (stopping_) return;
            requested_ = false;
            working_ = true;
        }
        if (!connection.isOpen()) {
            // A fresh connection takes the store for WAL mode only once it has read it; before that its
            // checkpoint does nothing and still reports success.
            if (connection.open(path_) || connection.exec("SELECT count(*) FROM sqlite_master")) {
                const std::lock_guard lock(mutex_);
                unavailable_ = true;
                working_ = false;
                return;
            }
            connection.setBusyTimeout(checkpointLockWaitMilliseconds);
        }
        // A busy or failed checkpoint leaves the log as it is; the next long commit asks again.
        const int rc = sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        const std::lock_guard lock(mutex_);
        working_ = false;
        if (rc == SQLITE_OK) ++completed_;
    }
}

} // namespace ridgeloom::data
