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

bool WalCheckpointer::idle() const
{
    const std::lock_guard lock(mutex_);
    return !requested_ && !copying_;
}

// Called by SQLite on the committing thread, after the commit, with the log's length in pages.
int WalCheckpointer::onCommit(void* self, sqlite3* db, const char* name, int pages)
{
    auto* checkpointer = static_cast<WalCheckpointer*>(self);
    {
        const std::lock_guard lock(checkpointer->mutex_);
        const int before = checkpointer->pagesAtLastCommit_;
        checkpointer->pagesAtLastCommit_ = pages;
        if (pages < pagesBeforeCheckpoint) return SQLITE_OK;
        // Saves outrunning the thread (a long log grown by many commits, a request still waiting, or checkpoints
        // that fail): this commit copies, as SQLite would, and the saver waits for it, so the log stays bounded
        // whatever happens on the thread. One long save on its own (twenty photos at once) is still the thread's.
        const int added = pages >= before ? pages - before : pages; // a shorter log was started afresh
        const bool oneLongSave = added >= pagesBeforeCheckpoint && !checkpointer->requested_;
        if (!checkpointer->unavailable_ && (pages < pagesBeforeCommitCheckpoints || oneLongSave)) {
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
            copying_ = true;
        }
        if (!connection.isOpen()) {
            // A fresh connection takes the store for WAL mode only once it has read it; before that its
            // checkpoint does nothing and still reports success.
            if (!connection.open(path_) || !connection.exec("SELECT count(*) FROM sqlite_master")) {
                const std::lock_guard lock(mutex_);
                unavailable_ = true;
                copying_ = false;
                return;
            }
            connection.setBusyTimeout(checkpointLockWaitMilliseconds);
        }
        // A busy or failed checkpoint leaves the log as it is; the next long commit asks again.
        const int rc = sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        const std::lock_guard lock(mutex_);
        copying_ = false;
        if (rc == SQLITE_OK) ++completed_;
    }
}

} // namespace ridgeloom::data
