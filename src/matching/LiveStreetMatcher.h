#pragma once

#include "matching/Geo.h"
#include "matching/HMMMapMatcher.h"
#include "matching/RoadGraph.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace ridgeloom {

// Tells, fix by fix, which street the track is on and since when: keeps the fixes of the last
// windowSeconds and re-matches them at most once per reMatchInterval of GPS time. All times come
// from the fixes. Not for concurrent use (it also writes the graph's memo).
//
// Each re-match gives exactly the result of a fresh HMMMapMatcher over the window; what depends only
// on the fixes (candidates, downsampling steps, transition costs) is kept per fix while the fix stays
// in the window.
class LiveStreetMatcher {
public:
    struct Current {
        std::string name; // raw way name of the last matched stretch
        Date since;       // time of that stretch's first fix within the window
    };

    LiveStreetMatcher(RoadGraph& graph, MatcherConfig config, double windowSeconds, double reMatchInterval);

    // Takes one fix (in time order) into account and returns the latest answer, which stays until
    // a re-match replaces it.
    std::optional<Current> ingest(const GPSPoint& point);

    const std::optional<Current>& current() const { return current_; }
    std::optional<Date> lastMatchAt() const { return lastMatchAt_; }
    std::vector<GPSPoint> window() const;

private:
    static constexpr uint64_t none = UINT64_MAX;

    struct Fix {
        GPSPoint point;
        uint64_t seq = 0;
        bool candidatesKnown = false;
        std::vector<Candidate> candidates;
        std::vector<double> emissions;
        uint64_t nextKept = none;  // first later fix at least minSampleSpacing away
        uint64_t scannedTo = 0;    // later fixes up to this one are nearer than minSampleSpacing
        uint64_t costsTo = none;   // the fix whose layer follows this one's in costs
        std::vector<double> costs; // transition costs to that layer
    };

    void reMatch();
    size_t nextKept(size_t index);
    Fix& withCandidates(size_t index);

    RoadGraph& graph_;
    MatcherConfig config_;
    double windowSeconds_;
    double reMatchInterval_;
    std::deque<Fix> window_;
    uint64_t nextSeq_ = 0;
    std::optional<Date> lastMatchAt_;
    std::optional<Current> current_;

    // Scratch space of a re-match.
    std::vector<uint32_t> kept_;
    std::vector<uint32_t> layers_;
    std::vector<int32_t> chosen_;
    std::vector<detail::KeyedStep> steps_;
    std::vector<detail::Run> runs_;
    detail::Viterbi viterbi_;
    detail::TransitionScratch transitionScratch_;
};

} // namespace ridgeloom
