#include "platform/geocoding/GeocodingCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/data/Sqlite.h"
#include "platform/diagnostics/SystemLog.h"

namespace ridgeloom::geocoding {

namespace {

constexpr int schemaVersion = 1;
constexpr const char* memoryPath = ":memory:";

constexpr const char* schema = "PRAGMA journal_mode=WAL;"
                               "PRAGMA synchronous=NORMAL;"
                               "CREATE TABLE IF NOT EXISTS answers ("
                               "  key TEXT PRIMARY KEY NOT NULL,"
                               "  answer BLOB NOT NULL,"
                               "  stored REAL NOT NULL);"
                               "CREATE INDEX IF NOT EXISTS answers_by_age ON answers(stored);";

double unixSeconds(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

bool isDamaged(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

void removeCacheFiles(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
}

} // namespace

struct GeocodingCache::State {
    Options options;
    QString path;                       // the file, when one was asked for
    std::unique_ptr<data::Database> db; // null when neither the file nor memory could be opened
    bool persistent = false;
    bool rebuilt = false;               // the file was made anew once this run
    size_t estimatedCount = 0; // at least the real count; exact after each prune

    // After a statement on the file failed with `code`: a damaged file (a good header over damaged pages
    // passes the open) is made anew, once a run; a file that still fails leaves the answers in memory for the
    // rest of the run, said once in the log. Another copy of the app holding the lock is no fault of the file.
    // True when the statement is worth running again.
    bool recover(int code)
    {
        const int primary = code & 0xFF;
        if (!persistent || primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return false;
        const std::string file = QFile::encodeName(path).toStdString();
        const std::string reason = sqlite3_errstr(code);
        db.reset();
        if (isDamaged(code) && !rebuilt) {
            rebuilt = true;
            removeCacheFiles(path);
            if (open(file)) {
                SystemLog::write(SystemLog::Type::error,
                                 "The geocoding cache " + file + " was damaged (" + reason + ") and is made anew.");
                estimatedCount = 0;
                return true;
            }
            db.reset();
        }
        persistent = false;
        SystemLog::write(SystemLog::Type::error, "The geocoding cache " + file + " cannot be used (" + reason +
                                                     "): answers are kept in memory until the app quits.");
        (void)open(memoryPath); // when even memory fails, the cache is closed: `db` says so
        estimatedCount = 0;
        return db != nullptr;
    }

    // Opens the file and makes the table; a failure leaves the cache closed.
    data::Expected<void> open(const std::string& path)
    {
        auto candidate = std::make_unique<data::Database>();
        if (auto opened = candidate->open(path); !opened) return opened;
        sqlite3_busy_timeout(candidate->handle(), 200);
        const auto version = readVersion(*candidate);
        if (!version) return candidate->lastError();
        // Written by another version of the app: start afresh.
        if (*version != 0 && *version != schemaVersion) {
            if (auto dropped = candidate->exec("DROP TABLE IF EXISTS answers;"); !dropped) return dropped;
        }
        if (auto made = candidate->exec(schema); !made) return made;
        if (auto marked = candidate->exec("PRAGMA user_version=" + std::to_string(schemaVersion) + ";"); !marked)
            return marked;
        db = std::move(candidate);
        return {};
    }

    static std::optional<int64_t> readVersion(data::Database& database)
    {
        data::Statement statement(database, "PRAGMA user_version;");
        if (!statement.ok() || statement.step() != SQLITE_ROW) return std::nullopt;
        return statement.columnInt(0);
    }

    size_t exactCount()
    {
        data::Statement statement(*db, "SELECT COUNT(*) FROM answers;");
        if (!statement.ok() || statement.step() != SQLITE_ROW) return 0;
        return static_cast<size_t>(statement.columnInt(0));
    }

    // Drops expired answers and the oldest beyond the bound. Reads every page of the table and its index on
    // the way, so a damaged file is found (and made anew) here, at the start of a run.
    void prune()
    {
        const double oldest = unixSeconds(options.now()) - static_cast<double>(options.maxAge.count());
        for (int attempt = 0; attempt < 3; ++attempt) {
            int code = SQLITE_OK;
            {
                data::Statement expired(*db, "DELETE FROM answers WHERE stored < ?1;");
                expired.bind(1, oldest);
                code = expired.step();
                if (code == SQLITE_DONE) {
                    data::Statement count(*db, "SELECT COUNT(*) FROM answers;");
                    code = count.step();
                    if (code == SQLITE_ROW) code = SQLITE_DONE;
                }
            }
            if (code == SQLITE_DONE || !recover(code)) break;
        }
        estimatedCount = exactCount();
        if (estimatedCount <= options.maxEntries) return;
        // Down to nine tenths of the bound, so that the next pruning is some way off.
        const auto keep = static_cast<int64_t>(options.maxEntries - options.maxEntries / 10);
        data::Statement oldestFirst(
            *db, "DELETE FROM answers WHERE key IN (SELECT key FROM answers ORDER BY stored ASC, key ASC LIMIT ?1);");
        oldestFirst.bind(1, static_cast<int64_t>(estimatedCount) - keep);
        oldestFirst.step();
        estimatedCount = exactCount();
    }
};

GeocodingCache::GeocodingCache(const QString& path) : GeocodingCache(path, Options{}) {}

GeocodingCache::GeocodingCache(const QString& path, Options options) : state_(std::make_unique<State>())
{
    state_->options = std::move(options);
    if (!state_->options.now) state_->options.now = [] { return std::chrono::system_clock::now(); };

    if (path != QLatin1String(memoryPath)) {
        state_->path = path;
        QDir().mkpath(QFileInfo(path).absolutePath());
        const std::string file = QFile::encodeName(path).toStdString();
        auto opened = state_->open(file);
        if (!opened && isDamaged(opened.error().code)) {
            // Only answers are lost: make the file anew.
            removeCacheFiles(path);
            opened = state_->open(file);
        }
        state_->persistent = opened.ok();
    }
    if (!state_->persistent) (void)state_->open(memoryPath); // when even memory fails, the cache is closed: `db` says so
    if (state_->db) state_->prune();
}

GeocodingCache::~GeocodingCache() = default;

QString GeocodingCache::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Ridgeloom/geocoding-cache.sqlite");
}

GeocodingCache& GeocodingCache::shared()
{
    static GeocodingCache cache(defaultPath());
    return cache;
}

std::optional<std::string> GeocodingCache::find(std::string_view key)
{
    for (int attempt = 0; attempt < 3 && state_->db; ++attempt) {
        data::Statement statement(*state_->db, "SELECT answer, stored FROM answers WHERE key = ?1;");
        statement.bind(1, key);
        const int code = statement.step();
        if (code == SQLITE_ROW) {
            const double age = unixSeconds(state_->options.now()) - statement.columnDouble(1);
            if (age > static_cast<double>(state_->options.maxAge.count())) return std::nullopt;
            return std::string(statement.columnBlob(0));
        }
        if (code == SQLITE_DONE || !state_->recover(code)) return std::nullopt;
    }
    return std::nullopt;
}

void GeocodingCache::store(std::string_view key, std::string_view answer)
{
    for (int attempt = 0; attempt < 3 && state_->db; ++attempt) {
        int code = SQLITE_OK;
        {
            data::Statement statement(*state_->db,
                                      "INSERT OR REPLACE INTO answers (key, answer, stored) VALUES (?1, ?2, ?3);");
            statement.bind(1, key);
            statement.bindBlob(2, answer);
            statement.bind(3, unixSeconds(state_->options.now()));
            code = statement.step();
        }
        if (code == SQLITE_DONE) {
            if (++state_->estimatedCount > state_->options.maxEntries) state_->prune();
            return;
        }
        // Another copy of the app writing only costs requests; a file that fails is repaired or left behind.
        if (!state_->recover(code)) return;
    }
}

size_t GeocodingCache::count() const { return state_->db ? state_->exactCount() : 0; }

bool GeocodingCache::isPersistent() const { return state_->persistent; }

} // namespace ridgeloom::geocoding
