/*
 * Wraps one SQLite connection and its prepared statements, and turns SQLite result codes into
 * DataError values that carry a sentence for the user. Database::open opens the file through the
 * write-batching VFS and turns on extended result codes. setBusyTimeout installs waitForLock,
 * which reads busyTimeout_ and the connection handle on every retry. A Statement prepares against
 * a Database and keeps the first failed bind in bindResult_. step and error report that failure
 * ahead of the connection's own error until reset clears it.
 */
#include "platform/data/Sqlite.h"

#include "platform/QuitState.h"
#include "platform/data/WalWriteBatching.h"

#include <algorithm>
#include <iterator>

namespace ridgeloom::data {

std::string DataError::reason() const
{
    // This is checked before masking because -1 & 0xff is 255, which would otherwise fall through
    // to the default case.
    if (code == savesRefused) return "Ridgeloom is quitting without the changes not saved yet.";
    // Extended codes keep the primary code in the low byte, so SQLITE_IOERR_WRITE masked with 0xff
    // gives SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_FULL: return "The disk is full.";
    case SQLITE_READONLY: return "The activity store cannot be written.";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "Another program kept the activity store busy.";
    case SQLITE_IOERR: return "The disk could not be read or written.";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "The activity store is damaged.";
    case SQLITE_NOMEM: return "There was not enough memory.";
    case SQLITE_CANTOPEN: return "The activity store could not be opened.";
    case SQLITE_PERM:
    case SQLITE_AUTH: return "The activity store may not be written.";
    default: break;
    }
    // Codes not listed here fall back to SQLite's own message, ended with a period so that it
    // reads as a sentence.
    if (message.empty()) return "The activity store failed.";
    std::string text = "The activity store answered: " + message;
    if (!text.ends_with('.')) text += '.';
    return text;
}

Database::~Database()
{
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

Expected<void> Database::open(const std::string& path)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // With SQLITE_OPEN_NOMUTEX the connection does no locking of its own, so only one thread at a
    // time may use it.
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, walWriteBatchingVfs());
    if (rc != SQLITE_OK) {
        // A failed open can still hand back a handle. Its message is more specific than
        // sqlite3_errstr, and the handle is closed and nulled so that isOpen is false and the
        // destructor does not close it again.
        DataError e{rc, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)};
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return e;
    }
    sqlite3_extended_result_codes(db_, 1);
    // A quoted name that is no column must fail, never read back as the text of its name.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    return {};
}

Expected<void> Database::exec(std::string_view sql)
{
    const std::string text(sql);
    char* err = nullptr;
    // The text may hold several statements, and execution stops at the first error. err is
    // allocated by SQLite, so it is copied into the DataError before sqlite3_free.
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return {};
    DataError e{rc, err != nullptr ? err : sqlite3_errstr(rc)};
    sqlite3_free(err);
    return e;
}

std::string Database::filePath() const
{
    const char* path = db_ != nullptr ? sqlite3_db_filename(db_, "main") : nullptr;
    return path != nullptr ? std::string(path) : std::string();
}

bool Database::isReadOnly() const { return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1; }

DataError Database::lastError() const
{
    // This reads whatever the most recent call on this connection left behind, so it must run
    // right after the failing call.
    return DataError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

int64_t Database::changes() const { return sqlite3_changes64(db_); }

void Database::setBusyTimeout(int milliseconds)
{
    busyTimeout_ = milliseconds;
    // A timeout of zero or less removes the handler, so a locked store fails with SQLITE_BUSY at
    // once.
    sqlite3_busy_handler(db_, milliseconds > 0 ? &Database::waitForLock : nullptr, this);
}

// SQLite's own wait for a lock (its pauses, through the connection's file layer, up to the timeout), which also
// ends once the quit waits no longer.
int Database::waitForLock(void* database, int tries)
{
    // These are milliseconds: retry number n (tries counts from 0) sleeps pauses[n], and beyond
    // the table the last entry, 100, repeats.
    static constexpr int pauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int count = int(std::size(pauses));
    const auto* self = static_cast<const Database*>(database);
    const QuitState& quit = QuitState::shared();
    if (quit.waitsEnded()) return 0;
    int waited = 0;
    // waited is the total of the earlier pauses. For tries 3 it is 1+2+5 = 8 ms; for tries 14 it
    // is the table's sum of 328 plus 2×100, so 528 ms.
    for (int i = 0; i < std::min(tries, count); ++i) waited += pauses[i];
    if (tries > count) waited += (tries - count) * pauses[count - 1];
    int pause = pauses[std::min(tries, count - 1)];
    // The last pause is cut to fit the timeout. With a 30 ms timeout, tries 4 has waited 18 ms and
    // sleeps 12 ms instead of 15; at tries 5 it has waited 33 ms, so it returns 0 and SQLite fails
    // with SQLITE_BUSY.
    if (waited + pause > self->busyTimeout_) {
        pause = self->busyTimeout_ - waited;
        if (pause <= 0) return 0;
    }
    sqlite3_vfs* vfs = nullptr;
    // The sleep goes through the connection's own VFS when it can be found, otherwise through the
    // default one. xSleep takes microseconds.
    if (sqlite3_file_control(self->db_, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || !vfs)
        vfs = sqlite3_vfs_find(nullptr);
    vfs->xSleep(vfs, pause * 1000);
    // Checking again after the pause means a quit that arrives during the wait stops any further
    // retry.
    return quit.waitsEnded() ? 0 : 1;
}

Statement::Statement(Database& db, std::string_view sql)
{
    // Passing the size means no terminator is needed, and any text after the first statement is
    // ignored.
    const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // On failure stmt_ stays null, so ok() is false and step returns SQLITE_MISUSE.
        // sqlite3_finalize of null does nothing.
        prepared_ = db.lastError();
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::noteBind(int rc)
{
    // Only the first failure is kept, so later binds cannot hide its cause.
    if (bindResult_ == SQLITE_OK) bindResult_ = rc;
}

void Statement::bindNull(int i) { noteBind(sqlite3_bind_null(stmt_, i)); }
void Statement::bind(int i, int64_t v) { noteBind(sqlite3_bind_int64(stmt_, i, v)); }
void Statement::bind(int i, double v) { noteBind(sqlite3_bind_double(stmt_, i, v)); }
void Statement::bind(int i, std::string_view text)
{
    // SQLITE_TRANSIENT copies the text during the call, so the view may end right afterwards.
    noteBind(sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void Statement::bindBlob(int i, std::string_view bytes)
{
    // A zero-length blob must stay a blob (never NULL): an empty value is distinct from an absent one.
    if (bytes.empty()) noteBind(sqlite3_bind_zeroblob(stmt_, i, 0));
    else noteBind(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}
void Statement::bindBlobInPlace(int i, std::string_view bytes)
{
    if (bytes.empty()) noteBind(sqlite3_bind_zeroblob(stmt_, i, 0));
    else noteBind(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_STATIC));
}

int Statement::step()
{
    if (stmt_ == nullptr) return SQLITE_MISUSE;
    // A value that could not be bound (too big, out of memory) would run as NULL: the step fails instead,
    // and the connection's last error names the cause.
    if (bindResult_ != SQLITE_OK) return bindResult_;
    return sqlite3_step(stmt_);
}

DataError Statement::error(const Database& db) const
{
    if (bindResult_ != SQLITE_OK) return DataError{bindResult_, sqlite3_errstr(bindResult_)};
    return db.lastError();
}

void Statement::reset()
{
    bindResult_ = SQLITE_OK;
    if (stmt_ == nullptr) return; // never prepared: nothing to reset
    // reset alone keeps the bound values. Clearing them sets every parameter to NULL, so a reused
    // statement neither runs with stale values nor keeps pointing at in-place bytes.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::columnText(int i) const
{
    // The text is fetched before its byte count so that the count is of the text form. The view
    // lives only until the next step, reset or finalize. A NULL column yields an empty view, just
    // as empty text does, and columnType tells them apart.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p != nullptr ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string_view();
}

std::string_view Statement::columnBlob(int i) const
{
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    // A zero-length blob also comes back as a null pointer, so it too yields an empty view.
    return p != nullptr ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string_view();
}

} // namespace ridgeloom::data
