#pragma once

#include <QObject>
#include <QStringList>

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "platform/Expected.h"
#include "platform/data/PersistentModel.h"
#include "platform/data/Predicate.h"
#include "platform/data/Sqlite.h"

class QTimer;

namespace ridgeloom::data {

// The main-thread context of a store. It keeps one object per stored row (while anyone holds it), records
// inserts, edits and deletes until `save()`, and answers fetches that already see those unsaved changes.
// Nothing is saved automatically.
class ModelContext : public QObject {
    Q_OBJECT
public:
    ~ModelContext() override;

    // How long one call waits for another connection's write lock before it gives up: short, so that the
    // main thread never stalls on a lock; a save that met the lock is tried again from the event loop.
    static constexpr int lockWaitMilliseconds = 100;
    // How many prepared statements the context keeps (the least recently used go first).
    static constexpr size_t statementCacheCapacity = 64;

    // Adds a new object; it gets its persistent identifier now, and is written by the next save. Fails only
    // when no identifier can be reserved (the store is locked by another connection or cannot be written):
    // the object then stays outside the context and the caller gets the error.
    [[nodiscard]] Expected<void> insert(const std::shared_ptr<PersistentModel>& model);
    // Marks an object for deletion (with the objects that cascade from it). Deleting twice is harmless.
    void deleteModel(PersistentModel& model);

    template <class M>
    Expected<std::vector<std::shared_ptr<M>>> fetch(const FetchDescriptor<M>& descriptor = {});
    template <class M>
    Expected<int64_t> fetchCount(const FetchDescriptor<M>& descriptor = {});
    // The identifiers of what `fetch` would answer, in its order, without reading the objects.
    template <class M>
    Expected<std::vector<PersistentIdentifier>> fetchIdentifiers(const FetchDescriptor<M>& descriptor = {});
    // The objects of `identifiers` (all of one entity), in their order, read a page of rows per statement;
    // null where no such object exists. Clean objects take the stored values, as in a fetch.
    Expected<std::vector<std::shared_ptr<PersistentModel>>> models(const std::vector<PersistentIdentifier>& identifiers);
    template <class M>
    Expected<std::vector<std::shared_ptr<M>>> models(const std::vector<PersistentIdentifier>& identifiers)
    {
        for (const auto& id : identifiers)
            if (id.entity != &M::entity()) return DataError{0, "an identifier of another entity"};
        auto r = models(identifiers);
        if (!r) return r.error();
        std::vector<std::shared_ptr<M>> out;
        out.reserve(r->size());
        for (auto& m : *r) out.push_back(std::static_pointer_cast<M>(std::move(m)));
        return out;
    }

    // What `readModels` answers.
    struct ReadModels {
        // By identifier, as `models` answers them; null also where the row could not be read.
        std::vector<std::shared_ptr<PersistentModel>> models;
        std::vector<size_t> unreadable; // the positions of the rows the store could not read, ascending
        std::optional<DataError> error; // the damage the first of them met
    };
    // As `models`, for a list that may meet rows the store cannot read (a damaged page of their table): a page
    // whose statement meets damage is read again one row at a time, so every row that reads is answered and each
    // that does not is read once more only. Their failures are reported together in one `readFailed` that counts
    // them and names the first few, not in a report each. Only damage makes a row unreadable: any other failure
    // (a lock, memory, an I/O error of the moment) fails the read as a whole with that error, for the caller to tell.
    Expected<ReadModels> readModels(const std::vector<PersistentIdentifier>& identifiers);

    // The context's object for an identifier, loading it when needed; null when no such row exists or the
    // row could not be read (the read error is logged; `existingModel` hands it to the caller).
    std::shared_ptr<PersistentModel> model(const PersistentIdentifier& identifier);
    // As `model`, telling a row that is not there (null) from one that could not be read (the error).
    Expected<std::shared_ptr<PersistentModel>> existingModel(const PersistentIdentifier& identifier);
    template <class M>
    std::shared_ptr<M> model(const PersistentIdentifier& identifier)
    {
        if (identifier.entity != &M::entity()) return nullptr;
        return std::static_pointer_cast<M>(model(identifier));
    }

    // Writes every pending change in one transaction. On failure nothing is written and every pending change
    // stays in the context, so a later save can write it. A save that failed because another connection
    // held the store's lock is tried again from the event loop while it meets the lock (see isWaitingToSave);
    // one that then fails for another reason ends the wait (see waitingSaveFailure).
    [[nodiscard]] Expected<void> save();
    // Saves what is pending, waiting up to `milliseconds` for another connection's lock. For the last save
    // before the process ends, when no event loop is left to try again.
    [[nodiscard]] Expected<void> saveWaitingForLock(int milliseconds);
    // A save met another connection's lock and its changes wait for the next attempt.
    bool isWaitingToSave() const { return waitingToSave_; }
    // A save that was waiting for the lock then failed for another reason (a full disk): that error, until a
    // save writes the changes, they are rolled back, or a save meets the lock again. No attempt is made by
    // itself meanwhile; the changes stay for the next save.
    const std::optional<DataError>& waitingSaveFailure() const { return waitingSaveFailure_; }
    // From now on no save writes anything: each fails with DataError::savesRefused and keeps its changes in the
    // context, and a save waiting for another connection's lock waits no more. For a quit that the person chose
    // to make without the changes not saved yet: neither the store's own wait nor a run's last save may then
    // store them. The refusal is the quit's (`QuitState::savesRefused`), so it holds for every context of the
    // process until the quit state is reset.
    void refuseSaves();
    bool refusesSaves() const;
    // Drops every pending change: inserted objects leave the context, edited and deleted ones are read again.
    // A run whose save failed takes back its own changes instead (ChangeSet), so the changes of others stay.
    void rollback();

    // The changes one run makes (the objects it inserts and deletes, with those their deletion cascades to),
    // kept apart from the changes pending before it or made beside it meanwhile, so that a run whose save fails
    // takes back its own changes alone. A save that works stores them with every other pending change; they
    // are then no longer the run's to take back.
    class ChangeSet {
    public:
        explicit ChangeSet(ModelContext& context) : context_(context) {}
        ChangeSet(const ChangeSet&) = delete;
        ChangeSet& operator=(const ChangeSet&) = delete;

        // As the context's insert and deleteModel, noting what each changes.
        [[nodiscard]] Expected<void> insert(const std::shared_ptr<PersistentModel>& model);
        void deleteModel(PersistentModel& model);
        // Takes back what is still pending of these changes: objects inserted here leave the context, objects
        // deleted here are back as they were before (an edit pending then is still pending). Whatever another save
        // or take-back did meanwhile, each object is left as it would be had the run not made its changes: an
        // insert another save stored stays stored, even when the run deleted it afterwards; an object one run
        // inserted and another deleted does not come back once the first took it back. Every other pending
        // change stays, with the failure told of it; nothing is read from the store. Then forgets them.
        void takeBack();
        // Forgets the changes, after a save that stored them.
        void clear();
        bool isEmpty() const { return changes_.empty(); }

    private:
        friend class ModelContext;
        // What the run's changes did to one object that a take-back still has to undo. Every order of
        // changes, saves and take-backs goes through ModelContext::changeStep.
        enum class Effect {
            none,            // nothing: the run inserted it and deleted it again before any save
            inserted,        // the run inserted it
            deletedStored,   // the run deleted it while it was stored (an edit of it may be pending)
            deletedInserted, // the run deleted it while another had inserted it and it was not stored yet
        };
        struct Change {
            std::shared_ptr<PersistentModel> model;
            Effect effect = Effect::none;
        };

        ModelContext& context_;
        std::vector<Change> changes_;
        std::unordered_map<const PersistentModel*, size_t> noted_; // positions in changes_
    };
    bool hasChanges() const { return !pending_.empty(); }
    // How many objects have changes not saved yet (inserted, edited or deleted).
    size_t pendingChangeCount() const { return pending_.size(); }

    // Compares the store's data version with the last one seen; when another connection or process has
    // committed since, forgets what it had loaded and emits remoteChange(). Runs every second by itself.
    void checkForRemoteChanges();

    // Used by the models. A failed read is logged, leaves the property absent and unloaded (the next read
    // tries again) and marks it unreadable until a read succeeds.
    void loadBlob(const PersistentModel& model, int property);
    void noteWrite(PersistentModel& model, int property);

    Database& database() { return db_; }
    size_t cachedStatementCount() const { return statements_.size(); }
    const std::vector<const EntityDescriptor*>& schema() const { return schema_; }

signals:
    // After each successful save that wrote something, with the names of the entities it touched.
    void didSave(const QStringList& entities);
    // After another connection committed to the store.
    void remoteChange();
    // When a save starts or stops waiting for another connection's lock.
    void saveWaitingChanged(bool waiting);
    // When waitingSaveFailure() is set, changes its error, or is cleared.
    void waitingSaveFailureChanged();
    // A stored value could not be read (after it was logged under "Persistence").
    void readFailed(const QString& description);

private:
    friend class ModelContainer;
    ModelContext(Database& db, std::vector<const EntityDescriptor*> schema);

    Expected<std::vector<std::shared_ptr<PersistentModel>>> fetchModels(const Query& query);
    // Reads the rows of identifiers[first, end) (those of `entity`) into `found`, by row id, in one statement.
    Expected<void> readPage(const EntityDescriptor& entity, const std::vector<PersistentIdentifier>& identifiers,
                            size_t first, size_t end,
                            std::unordered_map<int64_t, std::shared_ptr<PersistentModel>>& found);
    // The objects of `identifiers` in their order from what was read, and those inserted and not saved yet.
    std::vector<std::shared_ptr<PersistentModel>>
    placed(const EntityDescriptor& entity, const std::vector<PersistentIdentifier>& identifiers,
           const std::unordered_map<int64_t, std::shared_ptr<PersistentModel>>& found) const;
    Expected<std::vector<PersistentIdentifier>> fetchIdentifierList(const Query& query);
    // SELECT `columns` with the query's filter, order and limit (raised by `extraRows`).
    std::string selectSQL(const Query& query, const std::string& columns, int64_t extraRows, std::vector<Value>& binds) const;
    Expected<int64_t> count(const Query& query);
    // The stored rows `query` matches (among `among` when given), counted by the store, without its limit.
    Expected<int64_t> storedCount(const Query& query, const std::unordered_set<int64_t>* among);
    // The identifiers `query` answers with unsaved changes of its entity: the store's order of its rows, merged
    // with the objects changed since.
    Expected<std::vector<PersistentIdentifier>> mergedIdentifiers(const Query& query);
    // The stored rows of `entity` whose objects have unsaved edits or deletions.
    std::unordered_set<int64_t> changedStoredRows(const EntityDescriptor& entity) const;
    // An object with unsaved changes answers `query` as it is now.
    bool matchesUnsaved(const Query& query, const PersistentModel& model) const;
    bool hasPendingChanges(const EntityDescriptor& entity) const;
    Statement& statement(const std::string& sql);
    std::string selectList(const EntityDescriptor& entity) const;
    std::shared_ptr<PersistentModel> adopt(const EntityDescriptor& entity, Statement& row);
    void assignRow(PersistentModel& model, Statement& row);
    bool reload(PersistentModel& model);
    struct IdentifierBlock {
        int64_t first = 0, end = 0;
    };
    Expected<IdentifierBlock> reserveBlock(const EntityDescriptor& entity);
    Expected<void> writePending();
    Expected<void> topUpIdentifiers(std::vector<std::pair<const EntityDescriptor*, IdentifierBlock>>& reserved);
    void takeBack(ChangeSet& changes);
    // Notes the run's insert or deletion of `model`, which met it in `state`.
    void noteChange(ChangeSet& changes, const std::shared_ptr<PersistentModel>& model, PersistentModel::State state);
    enum class ChangeStep { inserting, deleting, takingBack };
    // The one table of a run's changes to one object: the effect after `step`, which met the object in `state`;
    // a take-back also puts the object back.
    ChangeSet::Effect changeStep(ChangeSet::Effect effect, ChangeStep step, const std::shared_ptr<PersistentModel>& model,
                                 PersistentModel::State state);
    void setWaitingToSave(bool waiting);
    void setWaitingSaveFailure(std::optional<DataError> failure);
    void reportReadError(const DataError& error, const std::string& what);
    Expected<int64_t> dataVersion();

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
    // Identifiers recorded in the store as this context's, not handed out yet, in ascending blocks.
    struct IdentifierPool {
        std::vector<IdentifierBlock> blocks;
        int64_t available() const;
    };
    std::unordered_map<const EntityDescriptor*, IdentifierPool> identifiers_;
    // Prepared statements by SQL text, most recently used first.
    using StatementList = std::list<std::pair<std::string, std::unique_ptr<Statement>>>;
    StatementList statementOrder_;
    std::unordered_map<std::string, StatementList::iterator> statements_;
    int64_t dataVersion_ = 0;
    QTimer* remoteTimer_ = nullptr;
    QTimer* saveRetryTimer_ = nullptr;
    bool waitingToSave_ = false;
    std::optional<DataError> waitingSaveFailure_;
    // The run's change set that the insert or delete under way belongs to, if any.
    ChangeSet* recording_ = nullptr;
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
Expected<std::vector<PersistentIdentifier>> ModelContext::fetchIdentifiers(const FetchDescriptor<M>& descriptor)
{
    return fetchIdentifierList(toQuery(descriptor));
}

template <class M>
Expected<int64_t> ModelContext::fetchCount(const FetchDescriptor<M>& descriptor)
{
    return count(toQuery(descriptor));
}

} // namespace ridgeloom::data
