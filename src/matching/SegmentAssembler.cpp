#include "matching/SegmentAssembler.h"

#include "matching/NameNormalization.h"

#include <unordered_map>

namespace ridgeloom {

namespace detail {

void assembleRuns(std::span<const KeyedStep> steps, double minSeconds, std::vector<Run>& runs)
{
    runs.clear();
    // Runs of steps that belong together; unnamed steps neither start nor end a run.
    for (uint32_t i = 0; i < steps.size(); ++i) {
        const KeyedStep& s = steps[i];
        if (s.name < 0)
            continue;
        if (!runs.empty() && s.key >= 0 && s.key == runs.back().key) {
            runs.back().end = s.time;
            runs.back().last = i;
        } else {
            runs.push_back(Run{s.name, s.key, s.time, s.time, i, i});
        }
    }
    if (!(minSeconds > 0.0))
        return;

    // Absorption: a run shorter than the minimum joins the run kept before it. Done in place:
    // the kept list never overtakes the run being read.
    size_t kept = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run run = runs[r];
        if (run.end - run.start >= minSeconds || kept == 0) {
            runs[kept++] = run;
        } else {
            runs[kept - 1].end = run.end;
            runs[kept - 1].last = run.last;
        }
    }
    runs.resize(kept);

    // Coalescing: neighbours that belong together become one run (the earlier name and start kept).
    size_t merged = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run run = runs[r];
        if (merged > 0 && run.key >= 0 && run.key == runs[merged - 1].key) {
            runs[merged - 1].end = run.end;
            runs[merged - 1].last = run.last;
        } else {
            runs[merged++] = run;
        }
    }
    runs.resize(merged);
}

} // namespace detail

std::vector<MatchedSegment> SegmentAssembler::assemble(const std::vector<Step>& steps, double minSeconds)
{
    std::vector<detail::KeyedStep> keyed(steps.size());
    std::unordered_map<std::string, int32_t> keyIds;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        detail::KeyedStep& k = keyed[i];
        k.time = s.time;
        k.coord = s.coord;
        if (!s.name)
            continue;
        k.name = static_cast<int32_t>(i); // the step's own raw name
        std::string key = NameNormalization::canonical(*s.name);
        if (!key.empty())
            k.key = keyIds.try_emplace(std::move(key), static_cast<int32_t>(keyIds.size())).first->second;
    }
    std::vector<detail::Run> runs;
    detail::assembleRuns(keyed, minSeconds, runs);
    std::vector<MatchedSegment> out;
    out.reserve(runs.size());
    for (const detail::Run& run : runs)
        out.push_back(detail::segmentOf(keyed, run, [&](int32_t name) { return *steps[name].name; }));
    return out;
}

} // namespace ridgeloom
