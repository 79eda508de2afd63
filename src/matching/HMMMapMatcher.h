#pragma once

#include "matching/Geo.h"
#include "matching/RoadGraph.h"
#include "matching/SegmentAssembler.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ridgeloom {

// Finds the most likely sequence of positions on the road graph for a time-ordered list of fixes
// (hidden Markov model, Viterbi) and assembles the matched positions into named segments.
// The graph is shared, not copied: a match grows its shortest-distance memo.
class HMMMapMatcher {
public:
    HMMMapMatcher(RoadGraph& graph, MatcherConfig config) : graph_(graph), config_(config) {}

    std::vector<MatchedSegment> match(const std::vector<GPSPoint>& points);

    // The fixes a match works on: the first, every fix at least `spacing` metres from the last kept
    // one, and the last when its time differs from the last kept one's. Fewer than 3 fixes, or a
    // spacing of 0 or less, keep every fix.
    static std::vector<GPSPoint> downsample(const std::vector<GPSPoint>& points, double spacing);

private:
    RoadGraph& graph_;
    MatcherConfig config_;
};

namespace detail {

// The positions of the fixes kept by HMMMapMatcher::downsample.
void downsampleIndices(std::span<const GPSPoint> points, double spacing, std::vector<uint32_t>& kept);

// Emission log-likelihood of a candidate.
inline double emission(const Candidate& c, double sigmaZ)
{
    const double z = c.distance / sigmaZ;
    return -0.5 * (z * z);
}

// Network distance from candidate k (previous fix) to candidate j: along their shared edge, or the
// shortest of leaving k's edge at either end, the network distances network[u][w] from k's edge end u
// (0: nodeA, 1: nodeB) to j's edge end w (infinity when the bounded search did not reach it), and
// entering j's edge; the straight line between their projections when none was reached.
double routeDistance(const RoadGraph& graph, const Candidate& k, const Candidate& j, const double (&network)[2][2]);

// Scratch space of transitionCosts, kept between calls.
struct TransitionScratch {
    std::vector<int32_t> targets;   // the distinct end nodes of the current candidates' edges
    std::vector<uint32_t> targetOf; // per current candidate, its edge's nodeA and nodeB as indices into targets
    std::vector<double> fromA;      // per target, the network distance from the previous candidate's nodeA
    std::vector<double> fromB;      // and from its nodeB
};

// Transition costs |g - route(k, j)| / beta between two consecutive layers, into
// out[j * previous.size() + k].
void transitionCosts(RoadGraph& graph, const MatcherConfig& config, const GPSPoint& previousPoint,
                     std::span<const Candidate> previous, const GPSPoint& point, std::span<const Candidate> current,
                     double* out, TransitionScratch& scratch);

// The Viterbi recursion over layers added one at a time; scratch space is kept between runs.
class Viterbi {
public:
    void reset();
    void addFirst(const double* emission, uint32_t count);
    // costs[j * previousCount + k], as transitionCosts writes them.
    void add(const double* costs, const double* emission, uint32_t count);
    // The chosen candidate of each layer.
    void backtrack(std::vector<int32_t>& chosen) const;

private:
    std::vector<double> scores_;
    std::vector<int32_t> back_;
    std::vector<uint32_t> offsets_;
    std::vector<uint32_t> counts_;
};

} // namespace detail
} // namespace ridgeloom
