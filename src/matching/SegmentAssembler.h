#pragma once

#include "matching/Geo.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ridgeloom {

namespace SegmentAssembler {

// One named position of a track; an absent name marks a position on no named way.
struct Step {
    std::optional<std::string> name;
    Date time;
    LocationCoordinate2D coord;
};

// Groups consecutive steps whose names belong to one street (equal, non-empty canonical keys)
// into runs; when minSeconds > 0, absorbs runs shorter than that into the run before them (the
// first run always stays) and merges the neighbours this brings together. One segment per run.
std::vector<MatchedSegment> assemble(const std::vector<Step>& steps, double minSeconds);

} // namespace SegmentAssembler

namespace detail {

// A step whose name and canonical key are already resolved to integers: name < 0 means no name
// (the step is passed over); key < 0 means an empty key (the step belongs with nothing).
struct KeyedStep {
    int32_t name = -1;
    int32_t key = -1;
    Date time;
    LocationCoordinate2D coord;
};

// A stretch of steps: the name and key of its first step, its times, and the indices of its first
// and last step. Its coordinates are those of the named steps between them, both included.
struct Run {
    int32_t name = -1;
    int32_t key = -1;
    Date start;
    Date end;
    uint32_t first = 0;
    uint32_t last = 0;
};

// The runs that SegmentAssembler::assemble turns into segments, in time order (runs is overwritten).
void assembleRuns(std::span<const KeyedStep> steps, double minSeconds, std::vector<Run>& runs);

// The segment of one run, named by nameOf(run.name).
template <typename NameOf>
MatchedSegment segmentOf(std::span<const KeyedStep> steps, const Run& run, NameOf&& nameOf)
{
    MatchedSegment s;
    s.name = nameOf(run.name);
    s.start = run.start;
    s.end = run.end;
    s.coordinates.reserve(run.last - run.first + 1);
    for (uint32_t i = run.first; i <= run.last; ++i) {
        if (steps[i].name >= 0)
            s.coordinates.push_back(steps[i].coord);
    }
    return s;
}

} // namespace detail
} // namespace ridgeloom
