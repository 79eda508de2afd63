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

// Shows a run's fields in a test that needs a state on screen without its run (a card, an alert's text).
// Declared here and defined only under tests/; nothing under src/ writes a state through it.
struct RunStateTestSeam;

// The fields of one long action (its flags, counters, texts and task handle). Only the `Owner`, the run that
// the fields describe, writes them, through `edit`, which tells the observers once the change is complete;
// everyone else (window models, views) reads `fields` and connects to `changed`.
template <class Fields, class Owner>
class RunState : public RunStateSignals {
public:
    using RunStateSignals::RunStateSignals;

    const Fields& fields() const { return fields_; }

private:
    friend Owner;
    friend struct RunStateTestSeam;

    void edit(const std::function<void(Fields&)>& change)
    {
        change(fields_);
        emit changed();
    }

    Fields fields_;
};

} // namespace ridgeloom
