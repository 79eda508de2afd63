#pragma once

#include <QObject>

#include <functional>

namespace ridgeloom {

// The signal half of a run's state: one `changed` per edit, so a view redraws only what shows that run.
class RunStateSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();
};

// The fields of one long action (its flags, counters, texts and task handle), written only through `edit`,
// which tells the observers once the change is complete. A run writes its own state; the views read it.
template <class Fields>
class RunState : public RunStateSignals {
public:
    using RunStateSignals::RunStateSignals;

    const Fields& fields() const { return fields_; }
    void edit(const std::function<void(Fields&)>& change)
    {
        change(fields_);
        emit changed();
    }

private:
    Fields fields_;
};

} // namespace ridgeloom
