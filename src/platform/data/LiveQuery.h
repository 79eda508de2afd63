#pragma once

#include <QObject>

#include <type_traits>

#include "platform/data/ModelContext.h"

namespace ridgeloom::data {

// The non-template half of a live query, so it can carry a signal.
class LiveQueryBase : public QObject {
    Q_OBJECT
public:
    LiveQueryBase(ModelContext& context, const EntityDescriptor& entity, QObject* parent = nullptr);

    // How many times the query has run (its first run included).
    int runCount() const { return runs_; }

signals:
    void resultsChanged();

protected:
    virtual void run() = 0;
    void rerun();
    ModelContext& context_;

private:
    const EntityDescriptor& entity_;
    int runs_ = 0;
};

// A fetch kept current: it runs once now, again once after every save that touched its entity, and after
// every change committed by another process. Its results are the objects (`LiveQuery`) or, for long lists
// whose objects are read only when shown, their identifiers (`LiveIdentifierQuery`).
template <class M, class T>
class BasicLiveQuery : public LiveQueryBase {
public:
    BasicLiveQuery(ModelContext& context, FetchDescriptor<M> descriptor, QObject* parent = nullptr)
        : LiveQueryBase(context, M::entity(), parent), descriptor_(std::move(descriptor))
    {
        rerun();
    }

    const std::vector<T>& results() const { return results_; }
    const std::optional<DataError>& error() const { return error_; }
    void setDescriptor(FetchDescriptor<M> descriptor)
    {
        descriptor_ = std::move(descriptor);
        rerun();
    }

protected:
    void run() override
    {
        auto r = fetchResults();
        if (r) {
            results_ = std::move(*r);
            error_.reset();
        } else {
            results_.clear();
            error_ = r.error();
        }
    }

private:
    Expected<std::vector<T>> fetchResults()
    {
        if constexpr (std::is_same_v<T, PersistentIdentifier>)
            return context_.fetchIdentifiers(descriptor_);
        else
            return context_.fetch(descriptor_);
    }

    FetchDescriptor<M> descriptor_;
    std::vector<T> results_;
    std::optional<DataError> error_;
};

template <class M>
using LiveQuery = BasicLiveQuery<M, std::shared_ptr<M>>;
template <class M>
using LiveIdentifierQuery = BasicLiveQuery<M, PersistentIdentifier>;

} // namespace ridgeloom::data
