#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/data/PersistentModel.h"
#include "platform/data/Predicate.h"
#include "platform/data/Sqlite.h"

class QTimer;

namespace ridgeloom::data {

// A value or the store's error.
template <class T>
class Expected {
public:
    Expected(T value) : v_(std::move(value)) {}
    Expected(DataError error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const DataError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, DataError> v_;
};

// The main-thread context of a store. It keeps one object per stored row (while anyone holds it), records
// inserts, edits and deletes until `save()`, and answers fetches that already see those unsaved changes.
// Nothing is saved automatically.
class ModelContext : public QObject {
    Q_OBJECT
public:
    ~ModelContext() override;

    // Adds a new object; it gets its persistent identifier now, and is written by the next save.
    void insert(const std::shared_ptr<PersistentModel>& model);
    // Marks an object for deletion (with the objects that cascade from it). Deleting twice is harmless.
    void deleteModel(PersistentModel& model);

    template <class M>
    Expected<std::vector<std::shared_ptr<M>>> fetch(const FetchDescriptor<M>& descriptor = {});
    template <class M>
    Expected<int64_t> fetchCount(const FetchDescriptor<M>& descriptor = {});

    // The context's object for an identifier, loading it when needed; null when no such row exists.
    std::shared_ptr<PersistentModel> model(const PersistentIdentifier& identifier);
    template <class M>
    std::shared_ptr<M> model(const PersistentIdentifier& identifier)
    {
        if (identifier.entity != &M::entity()) return nullptr;
        return std::static_pointer_cast<M>(model(identifier));
    }

    // Writes every pending change in one transaction. On failure nothing is written and every pending change
    // stays in the context, so a later save can write it.
    std::optional<DataError> save();
    // Drops every pending change: inserted objects leave the context, edited and deleted ones are read again.
    void rollback();
    bool hasChanges() const { return !pending_.empty(); }

    // Compares the store's data version with the last one seen; when another connection or process has
    // committed since, forgets what it had loaded and emits remoteChange(). Runs every second by itself.
    void checkForRemoteChanges();

    // Used by the models.
    void loadBlob(const PersistentModel& model, int property);
    void noteWrite(PersistentModel& model, int property);

    Database& database() { return db_; }
    const std::vector<const EntityDescriptor*>& schema() const { return schema_; }

signals:
    // After each successful save that wrote something, with the names of the entities it touched.
    void didSave(const QStringList& entities);
    // After another connection committed to the store.
    void remoteChange();

private:
    friend class ModelContainer;
    ModelContext(Database& db, std::vector<const EntityDescriptor*> schema);

    Expected<std::vector<std::shared_ptr<PersistentModel>>> fetchModels(const Query& query);
    Expected<int64_t> count(const Query& query);
    bool hasPendingChanges(const EntityDescriptor& entity) const;
    Statement& statement(const std::string& sql);
    std::string selectList(const EntityDescriptor& entity) const;
    std::shared_ptr<PersistentModel> adopt(const EntityDescriptor& entity, Statement& row);
    void assignRow(PersistentModel& model, Statement& row);
    bool reload(PersistentModel& model);
    int64_t reserveIdentifier(const EntityDescriptor& entity);
    std::optional<DataError> writePending();
    int64_t dataVersion();

    template <class M>
    static Query toQuery(const FetchDescriptor<M>& d)
    {
        Query q;
        q.entity = &M::entity();
        if (d.predicate) q.predicate = d.predicate->expr;
        for (const auto& s : d.sortBy) q.sort.push_back(s.term);
        q.limit = d.fetchLimit;
        return q;
    }

    Database& db_;
    std::vector<const EntityDescriptor*> schema_;
    std::unordered_map<PersistentIdentifier, std::weak_ptr<PersistentModel>> registered_;
    // Objects with unsaved changes, in the order they first changed; held strongly until saved.
    std::vector<std::shared_ptr<PersistentModel>> pending_;
    struct IdentifierPool {
        int64_t next = 0, end = 0;
    };
    std::unordered_map<const EntityDescriptor*, IdentifierPool> identifiers_;
    std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
    int64_t dataVersion_ = 0;
    QTimer* remoteTimer_ = nullptr;
};

template <class M>
Expected<std::vector<std::shared_ptr<M>>> ModelContext::fetch(const FetchDescriptor<M>& descriptor)
{
    auto r = fetchModels(toQuery(descriptor));
    if (!r) return r.error();
    std::vector<std::shared_ptr<M>> out;
    out.reserve(r->size());
    for (auto& m : *r) out.push_back(std::static_pointer_cast<M>(std::move(m)));
    return out;
}

template <class M>
Expected<int64_t> ModelContext::fetchCount(const FetchDescriptor<M>& descriptor)
{
    return count(toQuery(descriptor));
}

} // namespace ridgeloom::data
