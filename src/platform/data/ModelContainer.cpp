#include "platform/data/ModelContainer.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <atomic>
#include <set>

namespace ridgeloom::data {

struct ModelContainer::Checkpointing {
    std::string path;
    std::atomic<bool> running{false};
};

namespace {

constexpr int openingLockWaitMilliseconds = 5000;

std::string sqlName(std::string_view name) { return "\"" + std::string(name) + "\""; }

const char* affinity(PropertyKind k)
{
    switch (k) {
    case PropertyKind::integer:
    case PropertyKind::reference: return "INTEGER";
    case PropertyKind::real:
    case PropertyKind::date: return "REAL";
    case PropertyKind::text:
    case PropertyKind::uuid: return "TEXT";
    case PropertyKind::blob: return "BLOB";
    }
    return "";
}

std::string columnDefinition(const PropertyDescriptor& p)
{
    std::string d = sqlName(p.name) + " " + affinity(p.kind);
    if (p.kind == PropertyKind::reference && p.target != nullptr)
        d += " REFERENCES " + sqlName(p.target()->name) + "(id) ON DELETE CASCADE";
    return d;
}

} // namespace

Expected<std::unique_ptr<ModelContainer>> ModelContainer::make(std::vector<const EntityDescriptor*> schema,
                                                               const ModelConfiguration& configuration)
{
    if (configuration.kind == ModelConfiguration::Kind::cloud) return DataError{0, cloudUnavailableMessage};
    std::unique_ptr<ModelContainer> c(new ModelContainer());
    c->configuration_ = configuration;
    c->schema_ = std::move(schema);

    std::string path = ":memory:";
    if (configuration.kind == ModelConfiguration::Kind::onDisk) {
        path = configuration.path;
        const QFileInfo info(QString::fromStdString(path));
        if (!QDir().mkpath(info.absolutePath()))
            return DataError{0, "Could not create the folder " + info.absolutePath().toStdString()};
    }
    if (auto err = c->db_.open(path)) return *err;
    const bool onDisk = configuration.kind == ModelConfiguration::Kind::onDisk;
    // Opening happens before any window shows, so it may wait out another connection's short write; from
    // then on every call waits only briefly and a save that meets a lock is tried again later.
    c->db_.setBusyTimeout(openingLockWaitMilliseconds);
    for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL"})
        if (auto err = c->db_.exec(pragma)) return *err;
    if (onDisk) {
        if (auto err = c->db_.exec("PRAGMA journal_mode = WAL")) return *err;
        // The log is copied into the database file by a worker (walCommitted), not by the committing save.
        if (auto err = c->db_.exec("PRAGMA wal_autocheckpoint = 0")) return *err;
        c->checkpointing_ = std::make_shared<Checkpointing>();
        c->checkpointing_->path = path;
        sqlite3_wal_hook(c->db_.handle(), &ModelContainer::walCommitted, c.get());
    }
    if (auto err = c->createSchema()) return *err;
    c->db_.setBusyTimeout(ModelContext::lockWaitMilliseconds);
    c->context_.reset(new ModelContext(c->db_, c->schema_));
    return c;
}

ModelContainer::~ModelContainer()
{
    context_.reset();
    if (db_.isOpen()) sqlite3_wal_hook(db_.handle(), nullptr, nullptr);
}

// After each commit, with the pages the log holds: a log grown past checkpointPages is copied into the
// database file on a worker, one copy at a time. A passive checkpoint copies what no reader still needs and
// leaves the rest for the next; a failed one (the file gone, a lock) is tried again after a later commit.
// Should saves outrun the worker and the log reach four times that, this commit copies it, as SQLite would.
int ModelContainer::walCommitted(void* container, sqlite3* db, const char*, int pages)
{
    if (pages >= 4 * checkpointPages) {
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    // The worker holds the state, should the container close before the copy is done.
    std::shared_ptr<Checkpointing> state = static_cast<ModelContainer*>(container)->checkpointing_;
    if (pages < checkpointPages || state->running.exchange(true)) return SQLITE_OK;
    QThreadPool::globalInstance()->start([state] {
        sqlite3* own = nullptr;
        // A fresh connection knows the store is in WAL mode only once it has read it.
        if (sqlite3_open_v2(state->path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
            sqlite3_exec(own, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK)
            sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_close_v2(own);
        state->running = false;
    });
    return SQLITE_OK;
}

std::optional<DataError> ModelContainer::createSchema()
{
    std::string sql = "BEGIN;"
                      "CREATE TABLE IF NOT EXISTS _identifiers (entity TEXT PRIMARY KEY, next INTEGER NOT NULL);";
    for (const EntityDescriptor* e : schema_) {
        sql += "CREATE TABLE IF NOT EXISTS " + sqlName(e->name) + " (id INTEGER PRIMARY KEY";
        bool hasBlobs = false;
        for (const auto& p : e->properties) {
            if (p.kind == PropertyKind::blob) {
                hasBlobs = true;
                continue;
            }
            sql += ", " + columnDefinition(p);
        }
        sql += ");";
        if (hasBlobs)
            sql += "CREATE TABLE IF NOT EXISTS " + sqlName(e->name + "_blobs") + " (owner INTEGER NOT NULL REFERENCES " +
                   sqlName(e->name) + "(id) ON DELETE CASCADE, property TEXT NOT NULL, data BLOB NOT NULL, "
                                     "PRIMARY KEY (owner, property));";
    }
    if (auto err = db_.exec(sql + "COMMIT;")) {
        db_.exec("ROLLBACK");
        return err;
    }

    // A store written by an older version lacks newer properties: add their columns (absent values).
    for (const EntityDescriptor* e : schema_) {
        std::set<std::string> existing;
        {
            Statement s(db_, "SELECT name FROM pragma_table_info(?)");
            if (!s.ok()) return s.prepareError();
            s.bind(1, std::string_view(e->name));
            int rc;
            while ((rc = s.step()) == SQLITE_ROW) existing.insert(std::string(s.columnText(0)));
            if (rc != SQLITE_DONE) return s.error(db_);
        }
        for (const auto& p : e->properties) {
            if (p.kind == PropertyKind::blob || existing.count(p.name)) continue;
            if (auto err = db_.exec("ALTER TABLE " + sqlName(e->name) + " ADD COLUMN " + columnDefinition(p))) return err;
        }
        for (const auto& columns : e->indexes) {
            std::string name = e->name, list;
            for (const auto& c : columns) {
                name += "_" + c;
                list += (list.empty() ? "" : ", ") + sqlName(c);
            }
            if (auto err = db_.exec("CREATE INDEX IF NOT EXISTS " + sqlName(name) + " ON " + sqlName(e->name) + " (" + list + ")"))
                return err;
        }
        for (size_t i = 0; i < e->properties.size(); ++i) {
            const auto& p = e->properties[i];
            if (p.kind != PropertyKind::reference) continue;
            if (auto err = db_.exec("CREATE INDEX IF NOT EXISTS " + sqlName(e->name + "_" + p.name) + " ON " +
                                    sqlName(e->name) + " (" + sqlName(p.name) + ")"))
                return err;
        }
    }
    return std::nullopt;
}

} // namespace ridgeloom::data
