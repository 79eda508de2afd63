#include "platform/data/ModelContext.h"

#include <QTimer>

#include <algorithm>
#include <utility>
#include <unordered_set>

#include "platform/QuitState.h"
#include "platform/json/Numbers.h"

namespace ridgeloom::data {

namespace {

// Identifiers are reserved in the store this many at a time, and every save keeps at least this many in hand,
// so inserting rarely has to write to the store itself.
constexpr int64_t identifierBlock = 256;
constexpr int saveRetryMilliseconds = 250;

Value columnValue(Statement& s, int i)
{
    switch (s.columnType(i)) {
    case SQLITE_INTEGER: return s.columnInt(i);
    case SQLITE_FLOAT: return s.columnDouble(i);
    case SQLITE_TEXT: return std::string(s.columnText(i));
    case SQLITE_BLOB: return Blob(s.columnBlob(i));
    default: return Value{};
    }
}

void bindValue(Statement& s, int i, const Value& v)
{
    switch (v.index()) {
    case 1: s.bind(i, std::get<int64_t>(v)); break;
    case 2: s.bind(i, std::get<double>(v)); break;
    case 3: s.bind(i, std::string_view(std::get<std::string>(v))); break;
    case 4: s.bindBlob(i, std::get<Blob>(v).view()); break;
    default: s.bindNull(i);
    }
}

std::string blobTable(const EntityDescriptor& e) { return sqlName(blobTableName(e)); }

bool isBlob(const PropertyDescriptor& p) { return p.kind == PropertyKind::blob; }

} // namespace

ModelContext::ModelContext(Database& db, std::vector<const EntityDescriptor*> schema)
    : db_(db), schema_(std::move(schema))
{
    if (const auto v = dataVersion()) dataVersion_ = *v;
    remoteTimer_ = new QTimer(this);
    remoteTimer_->setInterval(1000);
    connect(remoteTimer_, &QTimer::timeout, this, &ModelContext::checkForRemoteChanges);
    remoteTimer_->start();
    saveRetryTimer_ = new QTimer(this);
    saveRetryTimer_->setSingleShot(true);
    saveRetryTimer_->setInterval(saveRetryMilliseconds);
    connect(saveRetryTimer_, &QTimer::timeout, this, [this] {
        if (pending_.empty()) {
            setWaitingToSave(false);
            return;
        }
        // A retry does not wait for the lock at all: while another program keeps it, the main thread
        // stays free between attempts.
        db_.setBusyTimeout(0);
        // save() takes its own answer in: a lock met again arms the next attempt, and any other failure ends
        // the wait and is kept as waitingSaveFailure, which the window tells in place of the wait.
        (void)save();
        db_.setBusyTimeout(lockWaitMilliseconds);
    });
}

ModelContext::~ModelContext()
{
    // Objects may outlive the context; they keep their values but no longer reach the store.
    for (auto& [id, weak] : registered_)
        if (auto m = weak.lock()) m->context_ = nullptr;
    for (auto& m : pending_) m->context_ = nullptr;
}

Statement& ModelContext::statement(const std::string& sql)
{
    if (auto it = statements_.find(sql); it != statements_.end()) {
        statementOrder_.splice(statementOrder_.begin(), statementOrder_, it->second);
    } else {
        // Only the statements in use right now are referenced by callers, and they were used last.
        if (statements_.size() >= statementCacheCapacity) {
            statements_.erase(statementOrder_.back().first);
            statementOrder_.pop_back();
        }
        statementOrder_.emplace_front(sql, std::make_unique<Statement>(db_, sql));
        statements_.emplace(sql, statementOrder_.begin());
    }
    Statement& s = *statementOrder_.front().second;
    s.reset();
    return s;
}

void ModelContext::reportReadError(const DataError& error, const std::string& what)
{
    emit readFailed(QString::fromStdString(what + " could not be read: " + error.localizedDescription()));
}

std::string ModelContext::selectList(const EntityDescriptor& e) const
{
    std::string s = "id";
    for (const auto& p : e.properties) {
        if (isBlob(p)) continue;
        s += ", ";
        s += sqlName(p.name);
    }
    return s;
}

void ModelContext::assignRow(PersistentModel& m, Statement& row)
{
    const auto& props = m.entityDescriptor().properties;
    int column = 1;
    for (const auto& p : props) {
        if (isBlob(p)) continue;
        p.assign(m, columnValue(row, column++));
    }
}

std::shared_ptr<PersistentModel> ModelContext::adopt(const EntityDescriptor& e, Statement& row)
{
    const PersistentIdentifier id{&e, row.columnInt(0)};
    if (auto it = registered_.find(id); it != registered_.end()) {
        if (auto existing = it->second.lock()) {
            // Our own object wins; a clean one takes the stored values, which another process may have changed.
            if (existing->state_ == PersistentModel::State::clean) assignRow(*existing, row);
            return existing;
        }
    }
    std::shared_ptr<PersistentModel> m = e.make();
    m->identifier_ = id;
    m->context_ = this;
    m->state_ = PersistentModel::State::clean;
    m->loadedBlobs_ = 0;
    assignRow(*m, row);
    registered_[id] = m;
    return m;
}

bool ModelContext::hasPendingChanges(const EntityDescriptor& e) const
{
    return std::any_of(pending_.begin(), pending_.end(), [&](const auto& m) { return &m->entityDescriptor() == &e; });
}

std::string ModelContext::selectSQL(const Query& q, const std::string& columns, int64_t extraRows,
                                    std::vector<Value>& binds) const
{
    const EntityDescriptor& e = *q.entity;
    std::string sql = "SELECT " + columns + " FROM " + sqlName(e.name);
    if (q.predicate) {
        sql += " WHERE ";
        compileSQL(e, *q.predicate, sql, binds);
    }
    sql += " ORDER BY ";
    for (const SortTerm& t : q.sort) {
        sql += sqlName(e.properties.at(static_cast<size_t>(t.property)).name);
        sql += t.ascending ? " ASC, " : " DESC, ";
    }
    // Ties go by identifier in the direction of the last key, so an index on the keys gives the whole order
    // without a sort.
    sql += q.sort.empty() || q.sort.back().ascending ? "id ASC" : "id DESC";
    if (q.limit) {
        sql += " LIMIT ?";
        binds.push_back(std::max<int64_t>(*q.limit, 0) + extraRows);
    }
    return sql;
}

Expected<std::vector<PersistentIdentifier>> ModelContext::fetchIdentifierList(const Query& q)
{
    const EntityDescriptor& e = *q.entity;
    std::vector<PersistentIdentifier> out;
    if (hasPendingChanges(e)) return mergedIdentifiers(q);
    std::vector<Value> binds;
    Statement& s = statement(selectSQL(q, "id", 0, binds));
    if (!s.ok()) return s.prepared().error();
    for (size_t i = 0; i < binds.size(); ++i) bindValue(s, static_cast<int>(i + 1), binds[i]);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back({&e, s.columnInt(0)});
    if (rc != SQLITE_DONE) {
        DataError err = s.error(db_);
        s.reset();
        return err;
    }
    s.reset();
    return out;
}

std::unordered_set<int64_t> ModelContext::changedStoredRows(const EntityDescriptor& e) const
{
    std::unordered_set<int64_t> ids;
    for (const auto& m : pending_)
        if (&m->entityDescriptor() == &e && m->state_ != PersistentModel::State::inserted) ids.insert(m->identifier_.id);
    return ids;
}

bool ModelContext::matchesUnsaved(const Query& q, const PersistentModel& m) const
{
    return &m.entityDescriptor() == q.entity && m.state_ != PersistentModel::State::deleted &&
           (!q.predicate || evaluate(*q.predicate, m));
}

Expected<std::vector<PersistentIdentifier>> ModelContext::mergedIdentifiers(const Query& q)
{
    // The stored rows by their identifiers and sort keys alone, which the index on them holds even where a damaged
    // page of the table cannot be read; the objects with unsaved changes take the place of their rows.
    const EntityDescriptor& e = *q.entity;
    const auto changed = changedStoredRows(e);
    std::string columns = "id";
    for (const SortTerm& t : q.sort) columns += ", " + sqlName(e.properties.at(static_cast<size_t>(t.property)).name);
    std::vector<Value> binds;
    Statement& s = statement(selectSQL(q, columns, static_cast<int64_t>(changed.size()), binds));
    if (!s.ok()) return s.prepared().error();
    for (size_t i = 0; i < binds.size(); ++i) bindValue(s, static_cast<int>(i + 1), binds[i]);
    struct Row {
        int64_t id;
        std::vector<Value> keys;
    };
    std::vector<Row> rows;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        const int64_t id = s.columnInt(0);
        if (changed.count(id)) continue;
        Row row{id, {}};
        for (size_t i = 0; i < q.sort.size(); ++i) row.keys.push_back(columnValue(s, static_cast<int>(i + 1)));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        DataError err = s.error(db_);
        s.reset();
        return err;
    }
    s.reset();
    for (const auto& m : pending_) {
        if (!matchesUnsaved(q, *m)) continue;
        Row row{m->identifier_.id, {}};
        for (const SortTerm& t : q.sort) row.keys.push_back(e.properties.at(static_cast<size_t>(t.property)).get(*m));
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return lessBySortKeys(q.sort, a.keys, a.id, b.keys, b.id); });
    if (q.limit && static_cast<int64_t>(rows.size()) > *q.limit) rows.resize(static_cast<size_t>(std::max<int64_t>(*q.limit, 0)));
    std::vector<PersistentIdentifier> out;
    out.reserve(rows.size());
    for (const Row& row : rows) out.push_back({&e, row.id});
    return out;
}

namespace {

constexpr size_t modelsPage = 32; // rows read by one statement of `models`

} // namespace

Expected<void> ModelContext::readPage(const EntityDescriptor& e, const std::vector<PersistentIdentifier>& ids,
                                      size_t first, size_t end,
                                      std::unordered_map<int64_t, std::shared_ptr<PersistentModel>>& found)
{
    // The same IN over json_each as a predicate's `in`: one statement whatever the page holds.
    Statement& s = statement("SELECT " + selectList(e) + " FROM " + sqlName(e.name) +
                             " WHERE id IN (SELECT value FROM json_each(?))");
    if (!s.ok()) return s.prepared().error();
    std::string json = "[";
    for (size_t at = first; at < end; ++at) {
        if (ids[at].entity != &e || !ids[at].isValid()) continue;
        if (json.size() > 1) json += ',';
        numbers::appendInteger(json, ids[at].id);
    }
    json += ']';
    s.bind(1, std::string_view(json));
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        auto m = adopt(e, s);
        found[m->persistentModelID().id] = std::move(m);
    }
    if (rc != SQLITE_DONE) {
        DataError err = s.error(db_);
        s.reset();
        return err;
    }
    s.reset();
    return {};
}

std::vector<std::shared_ptr<PersistentModel>>
ModelContext::placed(const EntityDescriptor& e, const std::vector<PersistentIdentifier>& ids,
                     const std::unordered_map<int64_t, std::shared_ptr<PersistentModel>>& found) const
{
    std::vector<std::shared_ptr<PersistentModel>> out(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].entity != &e) continue;
        if (const auto it = found.find(ids[i].id); it != found.end()) {
            out[i] = it->second;
        } else if (const auto reg = registered_.find(ids[i]); reg != registered_.end()) {
            // Inserted and not saved yet.
            out[i] = reg->second.lock();
        }
    }
    return out;
}

Expected<std::vector<std::shared_ptr<PersistentModel>>> ModelContext::models(const std::vector<PersistentIdentifier>& ids)
{
    if (ids.empty()) return std::vector<std::shared_ptr<PersistentModel>>();
    const EntityDescriptor& e = *ids.front().entity;
    std::unordered_map<int64_t, std::shared_ptr<PersistentModel>> found;
    for (size_t first = 0; first < ids.size(); first += modelsPage)
        if (auto read = readPage(e, ids, first, std::min(ids.size(), first + modelsPage), found); !read)
            return read.error();
    return placed(e, ids, found);
}

Expected<ModelContext::ReadModels> ModelContext::readModels(const std::vector<PersistentIdentifier>& ids)
{
    ReadModels out;
    if (ids.empty()) return out;
    const EntityDescriptor& e = *ids.front().entity;
    std::unordered_map<int64_t, std::shared_ptr<PersistentModel>> found;
    for (size_t first = 0; first < ids.size(); first += modelsPage) {
        const size_t end = std::min(ids.size(), first + modelsPage);
        const auto page = readPage(e, ids, first, end, found);
        if (page) continue;
        if (!page.error().isDamage()) return page.error(); // told by the caller, as any failed read
        // One row the store cannot read fails the whole statement: the page's rows are read one by one.
        for (size_t at = first; at < end; ++at) {
            if (ids[at].entity != &e || found.count(ids[at].id)) continue;
            auto one = existingModel(ids[at]);
            if (!one) {
                if (!one.error().isDamage()) return one.error();
                out.unreadable.push_back(at);
                if (!out.error) out.error = one.error();
            } else if (*one) {
                found[ids[at].id] = std::move(*one);
            }
        }
    }
    out.models = placed(e, ids, found);
    if (out.error) {
        // One report for the lot: a damaged page fails every row on it, and each report is a line of the log.
        constexpr size_t named = 3;
        std::string what = e.name + " ";
        for (size_t i = 0; i < std::min(named, out.unreadable.size()); ++i)
            what += (i ? ", " : "") + std::to_string(ids[out.unreadable[i]].id);
        if (out.unreadable.size() > named) what += " and " + std::to_string(out.unreadable.size() - named) + " more";
        reportReadError(*out.error, what);
    }
    return out;
}

Expected<std::vector<std::shared_ptr<PersistentModel>>> ModelContext::fetchModels(const Query& q)
{
    const EntityDescriptor& e = *q.entity;
    // Stored objects with unsaved edits or deletions may leave the stored order; the rows the store returns
    // beyond the limit make room for each of them.
    int64_t changedStored = 0;
    for (const auto& m : pending_)
        if (&m->entityDescriptor() == &e && m->state_ != PersistentModel::State::inserted) ++changedStored;
    const bool pending = hasPendingChanges(e);
    std::vector<Value> binds;
    const std::string sql = selectSQL(q, selectList(e), changedStored, binds);
    Statement& s = statement(sql);
    if (!s.ok()) return s.prepared().error();
    for (size_t i = 0; i < binds.size(); ++i) bindValue(s, static_cast<int>(i + 1), binds[i]);

    std::vector<std::shared_ptr<PersistentModel>> out;
    if (q.limit) out.reserve(static_cast<size_t>(std::max<int64_t>(*q.limit, 0) + changedStored));
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(adopt(e, s));
    if (rc != SQLITE_DONE) {
        DataError err = s.error(db_);
        s.reset();
        return err;
    }
    s.reset();
    if (!pending) return out;

    // Merge what is not saved yet: drop deleted objects and edited ones that no longer match, add inserted
    // and edited ones that now match, then order and cut as the store would.
    auto matches = [&](const PersistentModel& m) {
        return !m.isDeleted() && (!q.predicate || evaluate(*q.predicate, m));
    };
    std::unordered_set<const PersistentModel*> seen;
    std::vector<std::shared_ptr<PersistentModel>> merged;
    merged.reserve(out.size());
    for (auto& m : out) {
        seen.insert(m.get());
        // A clean object holds what the store just matched (its blobs may not be read yet): no second test.
        if (m->state_ == PersistentModel::State::clean ? !m->isDeleted() : matches(*m)) merged.push_back(std::move(m));
    }
    for (const auto& m : pending_)
        if (&m->entityDescriptor() == &e && !seen.count(m.get()) && matches(*m)) merged.push_back(m);
    std::stable_sort(merged.begin(), merged.end(), [&](const auto& a, const auto& b) { return lessBySort(q.sort, *a, *b); });
    if (q.limit && static_cast<int64_t>(merged.size()) > *q.limit) merged.resize(static_cast<size_t>(std::max<int64_t>(*q.limit, 0)));
    return merged;
}

Expected<int64_t> ModelContext::storedCount(const Query& q, const std::unordered_set<int64_t>* among)
{
    const EntityDescriptor& e = *q.entity;
    std::string sql = "SELECT count(*) FROM " + sqlName(e.name);
    std::vector<Value> binds;
    if (q.predicate) {
        sql += " WHERE (";
        compileSQL(e, *q.predicate, sql, binds);
        sql += ")";
    }
    if (among) {
        sql += q.predicate ? " AND" : " WHERE";
        sql += " id IN (SELECT value FROM json_each(?))";
        std::string json = "[";
        for (const int64_t id : *among) {
            if (json.size() > 1) json += ',';
            numbers::appendInteger(json, id);
        }
        binds.push_back(json + "]");
    }
    Statement& s = statement(sql);
    if (!s.ok()) return s.prepared().error();
    for (size_t i = 0; i < binds.size(); ++i) bindValue(s, static_cast<int>(i + 1), binds[i]);
    if (s.step() != SQLITE_ROW) {
        DataError err = s.error(db_);
        s.reset();
        return err;
    }
    const int64_t n = s.columnInt(0);
    s.reset();
    return n;
}

Expected<int64_t> ModelContext::count(const Query& q)
{
    auto n = storedCount(q, nullptr);
    if (!n) return n;
    if (hasPendingChanges(*q.entity)) {
        // The store counts its rows (from the index where it holds the filter's columns, so a damaged page of the
        // table does not fail the count); the changed ones it counted give way to their objects as they are now.
        const auto changed = changedStoredRows(*q.entity);
        if (!changed.empty()) {
            const auto stored = storedCount(q, &changed);
            if (!stored) return stored;
            *n -= *stored;
        }
        for (const auto& m : pending_)
            if (matchesUnsaved(q, *m)) ++*n;
    }
    if (q.limit) *n = std::min(*n, std::max<int64_t>(*q.limit, 0));
    return n;
}

Expected<std::shared_ptr<PersistentModel>> ModelContext::existingModel(const PersistentIdentifier& identifier)
{
    if (!identifier.isValid()) return std::shared_ptr<PersistentModel>();
    if (auto it = registered_.find(identifier); it != registered_.end())
        if (auto m = it->second.lock()) return m;
    const EntityDescriptor& e = *identifier.entity;
    Statement& s = statement("SELECT " + selectList(e) + " FROM " + sqlName(e.name) + " WHERE id = ?");
    if (!s.ok()) return s.prepared().error();
    s.bind(1, identifier.id);
    std::shared_ptr<PersistentModel> m;
    const int rc = s.step();
    if (rc == SQLITE_ROW) m = adopt(e, s);
    DataError error = rc == SQLITE_ROW || rc == SQLITE_DONE ? DataError{} : s.error(db_);
    s.reset();
    if (error.code != 0) return error;
    return m;
}

std::shared_ptr<PersistentModel> ModelContext::model(const PersistentIdentifier& identifier)
{
    auto m = existingModel(identifier);
    if (m) return *m;
    reportReadError(m.error(), identifier.entity->name + " " + std::to_string(identifier.id));
    return nullptr;
}

int64_t ModelContext::IdentifierPool::available() const
{
    int64_t n = 0;
    for (const auto& b : blocks) n += b.end - b.first;
    return n;
}

Expected<ModelContext::IdentifierBlock> ModelContext::reserveBlock(const EntityDescriptor& e)
{
    // Identifiers are handed out in blocks recorded in the store, so none is ever given twice, even by
    // another connection or process, or after the rows that had it were deleted. One statement reads and
    // advances the counter, so nothing can come between the two.
    Statement& s = statement("INSERT INTO _identifiers(entity, next) VALUES(?1, (SELECT coalesce(max(id), 0) + 1 FROM " +
                             sqlName(e.name) + ") + ?2) ON CONFLICT(entity) DO UPDATE SET next = max(next, excluded.next - ?2) + ?2 "
                                              "RETURNING next");
    if (!s.ok()) return s.prepared().error();
    s.bind(1, std::string_view(e.name));
    s.bind(2, identifierBlock);
    int rc = s.step();
    int64_t end = rc == SQLITE_ROW ? s.columnInt(0) : 0;
    if (rc == SQLITE_ROW) rc = s.step(); // runs the statement to its end, which writes the row
    if (rc != SQLITE_DONE) {
        DataError error = s.error(db_);
        s.reset();
        return error;
    }
    s.reset();
    if (end <= identifierBlock) return DataError{0, "The store handed out no identifiers for " + e.name};
    return IdentifierBlock{end - identifierBlock, end};
}

Expected<void> ModelContext::insert(const std::shared_ptr<PersistentModel>& m)
{
    if (!m || m->state_ != PersistentModel::State::detached) return {};
    const EntityDescriptor& e = m->entityDescriptor();
    IdentifierPool& pool = identifiers_[&e];
    if (pool.blocks.empty()) {
        auto block = reserveBlock(e);
        if (!block) return block.error();
        pool.blocks.push_back(*block);
    }
    IdentifierBlock& block = pool.blocks.front();
    m->identifier_ = {&e, block.first++};
    if (block.first == block.end) pool.blocks.erase(pool.blocks.begin());
    m->context_ = this;
    m->state_ = PersistentModel::State::inserted;
    m->loadedBlobs_ = ~uint64_t{0};
    registered_[m->identifier_] = m;
    pending_.push_back(m);
    if (recording_) noteChange(*recording_, m, PersistentModel::State::detached);
    return {};
}

void ModelContext::noteWrite(PersistentModel& m, int property)
{
    m.changedProperties_ |= uint64_t{1} << property;
    if (m.state_ != PersistentModel::State::clean) return;
    m.state_ = PersistentModel::State::updated;
    if (auto it = registered_.find(m.identifier_); it != registered_.end())
        if (auto strong = it->second.lock()) pending_.push_back(std::move(strong));
}

void ModelContext::deleteModel(PersistentModel& m)
{
    using S = PersistentModel::State;
    if (m.context_ != this || m.state_ == S::deleted || m.state_ == S::gone || m.state_ == S::detached) return;
    std::shared_ptr<PersistentModel> keep;
    if (auto it = registered_.find(m.identifier_); it != registered_.end()) keep = it->second.lock();
    if (recording_ && keep) noteChange(*recording_, keep, m.state_);

    if (m.state_ == S::inserted) {
        // Never stored: it simply leaves the context.
        m.state_ = S::gone;
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.get() == &m; }),
                       pending_.end());
        registered_.erase(m.identifier_);
    } else {
        if (m.state_ == S::clean && keep) pending_.push_back(keep);
        m.state_ = S::deleted;
    }

    // Objects that refer to this one with a cascading reference go with it.
    for (const EntityDescriptor* other : schema_) {
        for (size_t i = 0; i < other->properties.size(); ++i) {
            const auto& p = other->properties[i];
            if (p.kind != PropertyKind::reference || p.target == nullptr || p.target() != &m.entityDescriptor()) continue;
            auto expr = std::make_shared<const Expr>(Expr{Expr::Op::equal, static_cast<int>(i), Value{m.identifier_.id}, nullptr, nullptr});
            auto dependents = fetchModels(Query{other, expr, {}, std::nullopt});
            if (!dependents) continue;
            for (auto& d : *dependents) deleteModel(*d);
        }
    }
}

void ModelContext::loadBlob(const PersistentModel& m, int property)
{
    const EntityDescriptor& e = m.entityDescriptor();
    const PropertyDescriptor& p = e.properties.at(static_cast<size_t>(property));
    const uint64_t bit = uint64_t{1} << property;
    auto fail = [&](const DataError& error) {
        // The value stays unknown: nothing is cached, and the next read asks the store again.
        p.assign(const_cast<PersistentModel&>(m), Value{});
        const bool known = (m.unreadableBlobs_ & bit) != 0;
        m.unreadableBlobs_ |= bit;
        if (!known) reportReadError(error, e.name + " " + std::to_string(m.identifier_.id) + " " + p.name);
    };
    Statement& s = statement("SELECT data FROM " + blobTable(e) + " WHERE owner = ? AND property = ?");
    if (!s.ok()) return fail(s.prepared().error());
    s.bind(1, m.identifier_.id);
    s.bind(2, std::string_view(p.name));
    Value v;
    // A blob that cannot be read whole (a damaged page, an I/O error) fails the step itself.
    const int rc = s.step();
    if (rc == SQLITE_ROW) v = Blob(s.columnBlob(0));
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        const DataError error = s.error(db_);
        s.reset();
        return fail(error);
    }
    s.reset();
    p.assign(const_cast<PersistentModel&>(m), v);
    m.loadedBlobs_ |= bit;
    m.unreadableBlobs_ &= ~bit;
}

bool ModelContext::reload(PersistentModel& m)
{
    const EntityDescriptor& e = m.entityDescriptor();
    Statement& s = statement("SELECT " + selectList(e) + " FROM " + sqlName(e.name) + " WHERE id = ?");
    s.bind(1, m.identifier_.id);
    const int rc = s.step();
    if (rc == SQLITE_ROW) assignRow(m, s);
    else if (rc != SQLITE_DONE) reportReadError(s.error(db_), e.name + " " + std::to_string(m.identifier_.id));
    s.reset();
    m.loadedBlobs_ = 0;
    m.unreadableBlobs_ = 0;
    // A row that could not be read is kept: only one that is not there any more leaves the context.
    return rc != SQLITE_DONE;
}

Expected<void> ModelContext::writePending()
{
    using S = PersistentModel::State;
    // Parents before children on insert; children before parents on delete.
    auto rank = [&](const PersistentModel& m) {
        return static_cast<size_t>(std::find(schema_.begin(), schema_.end(), &m.entityDescriptor()) - schema_.begin());
    };
    std::vector<PersistentModel*> order;
    for (auto& m : pending_) order.push_back(m.get());
    std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) { return rank(*a) < rank(*b); });

    auto writeBlob = [&](const PersistentModel& m, const PropertyDescriptor& p) -> Expected<void> {
        const EntityDescriptor& e = m.entityDescriptor();
        Statement& del = statement("DELETE FROM " + blobTable(e) + " WHERE owner = ? AND property = ?");
        del.bind(1, m.identifier_.id);
        del.bind(2, std::string_view(p.name));
        if (del.step() != SQLITE_DONE) return del.error(db_);
        const Value v = p.get(m);
        if (isNull(v)) return {};
        Statement& ins = statement("INSERT INTO " + blobTable(e) + " (owner, property, data) VALUES (?, ?, ?)");
        ins.bind(1, m.identifier_.id);
        ins.bind(2, std::string_view(p.name));
        // A photo or a long series is megabytes: SQLite reads it from the model's own bytes, which `v` holds.
        ins.bindBlobInPlace(3, std::get<Blob>(v).view());
        const int rc = ins.step();
        Expected<void> written;
        if (rc != SQLITE_DONE) written = ins.error(db_);
        ins.reset();
        return written;
    };

    for (PersistentModel* m : order) {
        const EntityDescriptor& e = m->entityDescriptor();
        if (m->state_ == S::inserted) {
            std::string cols = "id", marks = "?";
            for (const auto& p : e.properties) {
                if (isBlob(p)) continue;
                cols += ", " + sqlName(p.name);
                marks += ", ?";
            }
            Statement& s = statement("INSERT INTO " + sqlName(e.name) + " (" + cols + ") VALUES (" + marks + ")");
            s.bind(1, m->identifier_.id);
            int i = 2;
            for (const auto& p : e.properties)
                if (!isBlob(p)) bindValue(s, i++, p.get(*m));
            if (s.step() != SQLITE_DONE) return s.error(db_);
            for (const auto& p : e.properties)
                if (isBlob(p) && !isNull(p.get(*m)))
                    if (auto written = writeBlob(*m, p); !written) return written;
        } else if (m->state_ == S::updated) {
            std::string sets;
            std::vector<const PropertyDescriptor*> scalars;
            for (size_t i = 0; i < e.properties.size(); ++i) {
                const auto& p = e.properties[i];
                if ((m->changedProperties_ & (uint64_t{1} << i)) == 0) continue;
                if (isBlob(p)) {
                    if (auto written = writeBlob(*m, p); !written) return written;
                    continue;
                }
                if (!sets.empty()) sets += ", ";
                sets += sqlName(p.name) + " = ?";
                scalars.push_back(&p);
            }
            if (!scalars.empty()) {
                Statement& s = statement("UPDATE " + sqlName(e.name) + " SET " + sets + " WHERE id = ?");
                int i = 1;
                for (const auto* p : scalars) bindValue(s, i++, p->get(*m));
                s.bind(i, m->identifier_.id);
                if (s.step() != SQLITE_DONE) return s.error(db_);
            }
        }
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        PersistentModel* m = *it;
        if (m->state_ != S::deleted) continue;
        // Blobs and cascading children go with the row (foreign keys with ON DELETE CASCADE).
        Statement& s = statement("DELETE FROM " + sqlName(m->entityDescriptor().name) + " WHERE id = ?");
        s.bind(1, m->identifier_.id);
        if (s.step() != SQLITE_DONE) return s.error(db_);
    }
    return {};
}

Expected<void> ModelContext::topUpIdentifiers(
    std::vector<std::pair<const EntityDescriptor*, IdentifierBlock>>& reserved)
{
    for (const EntityDescriptor* e : schema_) {
        const auto it = identifiers_.find(e);
        // Entities this context never inserted need no identifiers in hand.
        if (it == identifiers_.end() || it->second.available() >= identifierBlock) continue;
        auto block = reserveBlock(*e);
        if (!block) return block.error();
        reserved.emplace_back(e, *block);
    }
    return {};
}

void ModelContext::setWaitingSaveFailure(std::optional<DataError> failure)
{
    if (!failure && !waitingSaveFailure_) return;
    waitingSaveFailure_ = std::move(failure);
    emit waitingSaveFailureChanged();
}

void ModelContext::setWaitingToSave(bool waiting)
{
    if (!waiting) saveRetryTimer_->stop();
    if (waiting == waitingToSave_) return;
    waitingToSave_ = waiting;
    emit saveWaitingChanged(waiting);
}

Expected<void> ModelContext::save()
{
    using S = PersistentModel::State;
    if (pending_.empty()) {
        setWaitingToSave(false);
        setWaitingSaveFailure(std::nullopt);
        return {};
    }
    if (refusesSaves()) {
        setWaitingToSave(false);
        return DataError{DataError::savesRefused, "saves refused: quitting without the changes"};
    }
    // Identifiers reserved inside the transaction count only once it commits.
    std::vector<std::pair<const EntityDescriptor*, IdentifierBlock>> reserved;
    auto failed = [&](DataError error, bool inTransaction) -> Expected<void> {
        // A rollback that fails leaves nothing more to undo: the error told is the one that ended the save.
        if (inTransaction) (void)db_.exec("ROLLBACK");
        if (error.isLocked()) {
            setWaitingSaveFailure(std::nullopt);
            setWaitingToSave(true);
            saveRetryTimer_->start();
        } else if (waitingToSave_ || waitingSaveFailure_) {
            // The changes said to be waiting for the lock now fail for another reason: retrying every moment
            // would not help, so the wait ends and the real reason is kept for the window to tell.
            setWaitingToSave(false);
            setWaitingSaveFailure(error);
        }
        return error;
    };
    if (auto begun = db_.exec("BEGIN IMMEDIATE"); !begun) return failed(begun.error(), false);
    if (auto written = writePending(); !written) return failed(written.error(), true);
    if (auto topped = topUpIdentifiers(reserved); !topped) return failed(topped.error(), true);
    if (auto committed = db_.exec("COMMIT"); !committed)
        return failed(committed.error(), !sqlite3_get_autocommit(db_.handle()));
    for (const auto& [entity, block] : reserved) identifiers_[entity].blocks.push_back(block);
    setWaitingToSave(false);
    setWaitingSaveFailure(std::nullopt);
    QStringList touched;
    for (auto& m : pending_) {
        const QString name = QString::fromStdString(m->entityDescriptor().name);
        if (!touched.contains(name)) touched << name;
        m->changedProperties_ = 0;
        if (m->state_ == S::deleted) {
            m->state_ = S::gone;
            m->context_ = nullptr;
            registered_.erase(m->identifier_);
        } else {
            m->state_ = S::clean;
        }
    }
    pending_.clear();
    // Our own commit is no remote change.
    if (const auto v = dataVersion()) dataVersion_ = *v;
    emit didSave(touched);
    return {};
}

Expected<void> ModelContext::saveWaitingForLock(int milliseconds)
{
    db_.setBusyTimeout(milliseconds);
    auto saved = save();
    db_.setBusyTimeout(lockWaitMilliseconds);
    return saved;
}

bool ModelContext::refusesSaves() const { return QuitState::shared().savesRefused(); }

void ModelContext::refuseSaves()
{
    QuitState::shared().refuseSaves();
    setWaitingToSave(false);
}

void ModelContext::rollback()
{
    using S = PersistentModel::State;
    setWaitingToSave(false);
    setWaitingSaveFailure(std::nullopt);
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& m : pending) {
        m->changedProperties_ = 0;
        if (m->state_ == S::inserted) {
            m->state_ = S::gone;
            m->context_ = nullptr;
            registered_.erase(m->identifier_);
        } else {
            m->state_ = S::clean;
            if (!reload(*m)) {
                m->state_ = S::gone;
                m->context_ = nullptr;
                registered_.erase(m->identifier_);
            }
        }
    }
}

Expected<void> ModelContext::ChangeSet::insert(const std::shared_ptr<PersistentModel>& model)
{
    ChangeSet* const outer = std::exchange(context_.recording_, this);
    auto inserted = context_.insert(model);
    context_.recording_ = outer;
    return inserted;
}

void ModelContext::ChangeSet::deleteModel(PersistentModel& model)
{
    ChangeSet* const outer = std::exchange(context_.recording_, this);
    context_.deleteModel(model);
    context_.recording_ = outer;
}

void ModelContext::ChangeSet::takeBack() { context_.takeBack(*this); }

void ModelContext::ChangeSet::clear()
{
    changes_.clear();
    noted_.clear();
}

// Every order of a run's changes to one object, and of what others do between them, in one place. `effect` is
// what the run's changes so far did to the object, `state` the state the step meets the object in. What a save
// stored meanwhile shows in that state (an insert it stored is clean, a deletion it stored is gone for good), so
// it is the run's no more: the run's take-back leaves every object as it would be had the run not made its
// changes.
//
//   effect \ step   | inserting | deleting one inserted | deleting one stored | taking back finds it
//   ----------------+-----------+-----------------------+---------------------+-----------------------------------
//   none            | inserted  | deletedInserted       | deletedStored       | (nothing to undo)
//   inserted        |           | none: never stored    | deletedStored: a    | inserted: it leaves; gone (another
//                   |           |                       | save stored it      | run deleted it): gone for good, so
//                   |           |                       | meanwhile           | that run's take-back leaves it out;
//                   |           |                       |                     | stored meanwhile: it stays
//   deletedStored   |           |                       | deletedStored       | deleted: back, edited while an edit
//                   |           |                       |                     | is pending; gone (the deletion was
//                   |           |                       |                     | stored): it stays gone
//   deletedInserted |           | deletedInserted       | deletedStored       | gone: inserted again, unless gone
//                   |           |                       |                     | for good (the run that inserted it
//                   |           |                       |                     | took it back)
ModelContext::ChangeSet::Effect ModelContext::changeStep(ChangeSet::Effect effect, ChangeStep step,
                                                         const std::shared_ptr<PersistentModel>& model,
                                                         PersistentModel::State state)
{
    using S = PersistentModel::State;
    using E = ChangeSet::Effect;
    PersistentModel& m = *model;
    switch (step) {
    case ChangeStep::inserting: return E::inserted;
    case ChangeStep::deleting:
        if (state == S::inserted) return effect == E::inserted ? E::none : E::deletedInserted;
        return E::deletedStored;
    case ChangeStep::takingBack: break;
    }
    switch (effect) {
    case E::none: break;
    case E::inserted:
        if (state == S::inserted) {
            registered_.erase(m.identifier_);
            m.state_ = S::gone;
        }
        // Gone for good: no take-back of a deletion brings it back.
        if (m.state_ == S::gone) m.context_ = nullptr;
        break;
    case E::deletedStored:
        if (state != S::deleted) break;
        // An edit pending before the deletion, or made after it, is an edit still to save.
        m.state_ = m.changedProperties_ != 0 ? S::updated : S::clean;
        break;
    case E::deletedInserted:
        if (state != S::gone || m.context_ != this) break;
        m.state_ = S::inserted;
        registered_[m.identifier_] = model;
        pending_.push_back(model);
        break;
    }
    return E::none;
}

void ModelContext::noteChange(ChangeSet& changes, const std::shared_ptr<PersistentModel>& model, PersistentModel::State state)
{
    const auto [at, isNew] = changes.noted_.try_emplace(model.get(), changes.changes_.size());
    if (isNew) changes.changes_.push_back({model, ChangeSet::Effect::none});
    ChangeSet::Change& change = changes.changes_[at->second];
    const ChangeStep step = state == PersistentModel::State::detached ? ChangeStep::inserting : ChangeStep::deleting;
    change.effect = changeStep(change.effect, step, model, state);
}

void ModelContext::takeBack(ChangeSet& changes)
{
    using S = PersistentModel::State;
    for (auto it = changes.changes_.rbegin(); it != changes.changes_.rend(); ++it)
        it->effect = changeStep(it->effect, ChangeStep::takingBack, it->model, it->model->state_);
    // What is back as stored, or gone, has nothing left to save.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [](const auto& p) { return p->state_ == S::clean || p->state_ == S::gone; }),
                   pending_.end());
    changes.clear();
    // Nothing left to save: no wait or failure is told any more.
    if (pending_.empty()) {
        setWaitingToSave(false);
        setWaitingSaveFailure(std::nullopt);
    }
}

Expected<int64_t> ModelContext::dataVersion()
{
    Statement& s = statement("PRAGMA data_version");
    if (!s.ok()) return s.prepared().error();
    if (s.step() != SQLITE_ROW) {
        DataError error = s.error(db_);
        s.reset();
        return error;
    }
    const int64_t v = s.columnInt(0);
    s.reset();
    return v;
}

void ModelContext::checkForRemoteChanges()
{
    // A version that cannot be read now is read again on the next poll.
    const auto v = dataVersion();
    if (!v || *v == dataVersion_) return;
    dataVersion_ = *v;
    // Clean objects read their values again on their next fetch and their blobs on their next read.
    for (auto it = registered_.begin(); it != registered_.end();) {
        auto m = it->second.lock();
        if (!m) {
            it = registered_.erase(it);
            continue;
        }
        if (m->state_ == PersistentModel::State::clean) m->loadedBlobs_ = 0;
        ++it;
    }
    emit remoteChange();
}

} // namespace ridgeloom::data
