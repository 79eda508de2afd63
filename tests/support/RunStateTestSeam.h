#pragma once

#include "usecases/RunState.h"

namespace ridgeloom {

// Sets a run's fields without the run, for a test that needs only a state shown (a card, an alert's text, a
// disabled item). A test of what a run writes drives the run instead.
struct RunStateTestSeam {
    template <class Fields, class Owner, class Change>
    static void show(RunState<Fields, Owner>& state, const Change& change)
    {
        state.edit(change);
    }
};

namespace test {

template <class Fields, class Owner, class Change>
void showFields(RunState<Fields, Owner>& state, const Change& change)
{
    RunStateTestSeam::show(state, change);
}

} // namespace test
} // namespace ridgeloom
