#include "platform/data/ModelContainer.h"

#include <QDir>
#include <QFileInfo>

#include <set>

namespace ridgeloom::data {

namespace {

constexpr int openingLockWaitMilliseconds = 5000;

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
    if (auto opened = c->db_.open(path); !opened) return opened.error();
    const bool onDisk = configuration.kind == ModelConfiguration::Kind::onDisk;
    // Opening happens before any window shows, so it may wait out another connection's short write; from
    // then on every call waits only briefly and a save that meets a lock is tried again later.
    c->db_.setBusyTimeout(openingLockWaitMilliseconds);
    for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL"})
        if (auto set = c->db_.exec(pragma); !set) return set.error();
    if (onDisk)
        if (auto set = c->db_.exec("PRAGMA journal_mode = WAL"); !set) return set.error();
    if (auto created = c->createSchema(); !created) return created.error();
    // The absolute path: the checkpointing connection opens later, whatever the working folder is then.
    if (onDisk)
        c->checkpointer_ =
            std::make_unique<WalCheckpointer>(c->db_, QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString());
    c->db_.setBusyTimeout(ModelContext::lockWaitMilliseconds);
    c->context_.reset(new ModelContext(c->db_, c->schema_));
    return c;
}

ModelContainer::~ModelContainer() { context_.reset(); }

Expected<void> ModelContainer::quickCheckTables(const std::string& path, const std::vector<const EntityDescriptor*>& schema)
{
    Database db;
    if (auto opened = db.open(path); !opened) return opened.error();
    db.setBusyTimeout(openingLockWaitMilliseconds);
    for (const EntityDescriptor* e : schema) {
        Statement s(db, "PRAGMA quick_check(" + sqlName(e->name) + ")");
        if (!s.ok()) return s.prepared().error();
        int rc;
        while ((rc = s.step()) == SQLITE_ROW)
            if (const std::string_view line = s.columnText(0); line != "ok") return DataError{SQLITE_CORRUPT, std::string(line)};
        if (rc != SQLITE_DONE) return s.error(db);
    }
    return {};
}

Expected<void> ModelContainer::createSchema()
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
            sql += "CREATE TABLE IF NOT EXISTS " + sqlName(blobTableName(*e)) + " (owner INTEGER NOT NULL REFERENCES " +
                   sqlName(e->name) + "(id) ON DELETE CASCADE, property TEXT NOT NULL, data BLOB NOT NULL, "
                                     "PRIMARY KEY (owner, property));";
    }
    if (auto created = db_.exec(sql + "COMMIT;"); !created) {
        (void)db_.exec("ROLLBACK"); // nothing more to undo when it fails: the error told is the creation's
        return created;
    }

    // A store written by an older version lacks newer properties: add their columns (absent values).
    for (const EntityDescriptor* e : schema_) {
        std::set<std::string> existing;
        {
            Statement s(db_, "SELECT name FROM pragma_table_info(?)");
            if (!s.ok()) return s.prepared();
            s.bind(1, std::string_view(e->name));
            int rc;
            while ((rc = s.step()) == SQLITE_ROW) existing.insert(std::string(s.columnText(0)));
            if (rc != SQLITE_DONE) return s.error(db_);
        }
        for (const auto& p : e->properties) {
            if (p.kind == PropertyKind::blob || existing.count(p.name)) continue;
            if (auto added = db_.exec("ALTER TABLE " + sqlName(e->name) + " ADD COLUMN " + columnDefinition(p)); !added)
                return added;
        }
        for (const auto& columns : e->indexes) {
            std::string name = e->name, list;
            for (const auto& c : columns) {
                name += "_" + c;
                list += (list.empty() ? "" : ", ") + sqlName(c);
            }
            if (auto indexed = db_.exec("CREATE INDEX IF NOT EXISTS " + sqlName(name) + " ON " + sqlName(e->name) + " (" + list + ")");
                !indexed)
                return indexed;
        }
        for (size_t i = 0; i < e->properties.size(); ++i) {
            const auto& p = e->properties[i];
            if (p.kind != PropertyKind::reference) continue;
            if (auto indexed = db_.exec("CREATE INDEX IF NOT EXISTS " + sqlName(e->name + "_" + p.name) + " ON " +
                                        sqlName(e->name) + " (" + sqlName(p.name) + ")");
                !indexed)
                return indexed;
        }
    }
    return {};
}

} // namespace ridgeloom::data
