#pragma once

#include <QObject>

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
// every change committed by another process.
template <class M>
class LiveQuery : public LiveQueryBase {
public:
    LiveQuery(ModelContext& context, FetchDescriptor<M> descriptor, QObject* parent = nullptr)
        : LiveQueryBase(context, M::entity(), parent), descriptor_(std::move(descriptor))
    {
        rerun();
    }

    const std::vector<std::shared_ptr<M>>& results() const { return results_; }
    const std::optional<DataError>& error() const { return error_; }
    void setDescriptor(FetchDescriptor<M> descriptor)
    {
        descriptor_ = std::move(descriptor);
        rerun();
    }

protected:
    void run() override
    {
        auto r = context_.fetch(descriptor_);
        if (r) {
            results_ = std::move(*r);
            error_.reset();
        } else {
            results_.clear();
            error_ = r.error();
        }
    }

private:
    FetchDescriptor<M> descriptor_;
    std::vector<std::shared_ptr<M>> results_;
    std::optional<DataError> error_;
};

} // namespace ridgeloom::data
