#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Expected.h"

namespace ridgeloom::data {

// A failure of the store, with the text shown to people.
struct DataError {
    // The code of a save the context refused: the application quits without the changes not saved yet.
    static constexpr int savesRefused = -1;

    int code = 0; // SQLite result code, or 0 (or savesRefused) for errors of our own
    std::string message;

    const std::string& localizedDescription() const { return message; }
    // Another connection holds the lock this one needed: trying again later can succeed.
    bool isLocked() const { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }
    // The store's data cannot be read (a damaged page or record, a file that is no store): trying again cannot
    // help. A lock, a lack of memory or an I/O error of the moment are not damage.
    bool isDamage() const { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }
    // Why, as one sentence for the user: "The disk is full." for a full disk.
    std::string reason() const;
};

// A value or the store's error.
template <class T>
using Expected = ridgeloom::Expected<T, DataError>;

class Statement;

// One SQLite connection. Outside text only ever reaches SQL through Statement::bind.
class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // ":memory:" opens a private in-memory database.
    Expected<void> open(const std::string& path);
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }
    // The file the connection's store lives in, for another connection to open; empty for a store in memory.
    std::string filePath() const;
    // The store's file could be opened for reading only (its mode, a read-only mount): no write will succeed.
    bool isReadOnly() const;

    // Runs SQL text of our own (schema, pragmas, transactions); never outside text.
    Expected<void> exec(std::string_view sql);
    DataError lastError() const;
    int64_t changes() const;
    // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY. Once the
    // application's quit waits no longer (`QuitState::waitsEnded`, a second quit signal), no connection of the
    // process waits for another's lock: a wait under way ends after its current pause (at most 100 ms), and every
    // statement that meets a lock fails at once.
    void setBusyTimeout(int milliseconds);

private:
    static int waitForLock(void* database, int tries);

    sqlite3* db_ = nullptr;
    int busyTimeout_ = 0;
};

class Statement {
public:
    Statement(Database& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Whether the SQL could be prepared, or why not.
    const Expected<void>& prepared() const { return prepared_; }
    bool ok() const { return stmt_ != nullptr; }

    // Parameters are 1-based.
    void bindNull(int i);
    void bind(int i, int64_t v);
    void bind(int i, double v);
    void bind(int i, std::string_view text);
    void bindBlob(int i, std::string_view bytes);
    // As bindBlob, without a copy: the bytes must stay as they are until the statement's next reset.
    void bindBlobInPlace(int i, std::string_view bytes);

    // SQLITE_ROW, SQLITE_DONE or an error code (also that of a failed bind).
    int step();
    // Why the last step failed: a failed bind, else the connection's last error.
    DataError error(const Database& db) const;
    void reset();

    int columnType(int i) const { return sqlite3_column_type(stmt_, i); }
    int64_t columnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
    double columnDouble(int i) const { return sqlite3_column_double(stmt_, i); }
    std::string_view columnText(int i) const;
    std::string_view columnBlob(int i) const;

private:
    void noteBind(int rc);

    sqlite3_stmt* stmt_ = nullptr;
    Expected<void> prepared_;
    int bindResult_ = SQLITE_OK; // the first failed bind since the last reset
};

} // namespace ridgeloom::data
