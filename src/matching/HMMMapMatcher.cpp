/*
 * Matches a GPS track to the road graph with a hidden Markov model. match thins the fixes, gathers
 * candidate edge positions near each kept fix, and scores each candidate's emission and each
 * transition between candidates of neighbouring fixes. It then runs Viterbi forward and backtracks
 * to one candidate per fix. Transition costs compare the straight-line gap between fixes with the
 * route between candidates, which comes from bounded searches from both ends of each previous
 * candidate's edge. The chosen steps are grouped into runs and turned into segments.
 */
#include "matching/HMMMapMatcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ridgeloom {

namespace detail {

void downsampleIndices(std::span<const GPSPoint> points, double spacing, std::vector<uint32_t>& kept)
{
    kept.clear();
    const size_t n = points.size();
    // Distances are measured from the last kept fix, not the previous one: fixes at 0, 2 and 5 m
    // with spacing 4 keep the first and third. A spacing that is zero, negative or NaN, or fewer
    // than 3 fixes, keeps every index.
    if (!(spacing > 0.0) || n < 3) {
        for (uint32_t i = 0; i < n; ++i)
            kept.push_back(i);
        return;
    }
    uint32_t last = 0;
    kept.push_back(0);
    for (uint32_t i = 1; i < n; ++i) {
        const LocationCoordinate2D& a = points[last].coordinate;
        const LocationCoordinate2D& b = points[i].coordinate;
        if (Geo::distance(a.latitude, a.longitude, b.latitude, b.longitude) >= spacing) {
            kept.push_back(i);
            last = i;
        }
    }
    // The final fix is kept even when it is nearer than spacing, unless it has the same timestamp
    // as the last kept one.
    if (last != n - 1 && !(points[last].timestamp == points[n - 1].timestamp))
        kept.push_back(static_cast<uint32_t>(n - 1));
}

// Metres along the road from k to j. On one edge this is the gap in t times the length. Otherwise
// leave[u] is k's distance to its edge's node u (A, then B), enter[w] is node w's distance to j,
// and network[u][w] is the graph distance between them. For a 100 m edge with k.t = 0.3, leave is
// {30, 70}.
double routeDistance(const RoadGraph& graph, const Candidate& k, const Candidate& j, const double (&network)[2][2])
{
    const RoadGraph::Edge& ek = graph.edges()[k.edgeIndex];
    if (k.edgeIndex == j.edgeIndex)
        return std::fabs(k.t - j.t) * ek.length;
    const RoadGraph::Edge& ej = graph.edges()[j.edgeIndex];
    const double leave[2] = {k.t * ek.length, (1.0 - k.t) * ek.length};
    const double enter[2] = {j.t * ej.length, (1.0 - j.t) * ej.length};
    double best = std::numeric_limits<double>::infinity();
    for (int u = 0; u < 2; ++u) {
        for (int w = 0; w < 2; ++w) {
            if (network[u][w] != std::numeric_limits<double>::infinity()) {
                const double total = leave[u] + network[u][w] + enter[w];
                if (total < best)
                    best = total;
            }
        }
    }
    // No pair of nodes is joined within the search bound, so the straight line between the two
    // projections is used as the route.
    if (!std::isfinite(best))
        return Geo::distance(k.projection.latitude, k.projection.longitude, j.projection.latitude,
                             j.projection.longitude);
    return best;
}

// Fills out[j * pc + k], one row per current candidate, with |g - route| / beta, where g is the
// great-circle gap between the fixes: g = 50 m, a 62 m route and beta 3 give a cost of 4. The two
// searches for a previous candidate run only when some current candidate lies on another edge.
void transitionCosts(RoadGraph& graph, const MatcherConfig& config, const GPSPoint& previousPoint,
                     std::span<const Candidate> previous, const GPSPoint& point, std::span<const Candidate> current,
                     double* out, TransitionScratch& scratch)
{
    constexpr double unreached = std::numeric_limits<double>::infinity();
    const double g = Geo::distance(previousPoint.coordinate.latitude, previousPoint.coordinate.longitude,
                                   point.coordinate.latitude, point.coordinate.longitude);
    const size_t pc = previous.size();
    const size_t cc = current.size();

    // The distinct end nodes of the current candidates' edges, each looked up once per previous candidate.
    std::vector<int32_t>& targets = scratch.targets;
    std::vector<uint32_t>& targetOf = scratch.targetOf;
    targets.clear();
    targetOf.resize(2 * cc);
    // A linear scan suits the few end nodes; targetOf[2j] and targetOf[2j+1] index nodeA and nodeB
    // of current candidate j.
    auto targetIndex = [&targets](int32_t node) {
        for (size_t t = 0; t < targets.size(); ++t)
            if (targets[t] == node)
                return static_cast<uint32_t>(t);
        targets.push_back(node);
        return static_cast<uint32_t>(targets.size() - 1);
    };
    for (size_t j = 0; j < cc; ++j) {
        const RoadGraph::Edge& ej = graph.edges()[current[j].edgeIndex];
        targetOf[2 * j] = targetIndex(ej.nodeA);
        targetOf[2 * j + 1] = targetIndex(ej.nodeB);
    }
    std::vector<double>& fromA = scratch.fromA;
    std::vector<double>& fromB = scratch.fromB;
    fromA.resize(targets.size());
    fromB.resize(targets.size());

    for (size_t k = 0; k < pc; ++k) {
        const Candidate& ck = previous[k];
        bool searched = false;
        for (size_t j = 0; j < cc; ++j) {
            const Candidate& cj = current[j];
            if (!searched && cj.edgeIndex != ck.edgeIndex) {
                const RoadGraph::Edge& ek = graph.edges()[ck.edgeIndex];
                const RoadGraph::DistanceMap a = graph.shortestDistances(ek.nodeA, config.maxRouteDistance);
                const RoadGraph::DistanceMap b = graph.shortestDistances(ek.nodeB, config.maxRouteDistance);
                for (size_t t = 0; t < targets.size(); ++t) {
                    const double* d = a.find(targets[t]);
                    // A node beyond maxRouteDistance stays infinite, and routeDistance skips it.
                    fromA[t] = d ? *d : unreached;
                    d = b.find(targets[t]);
                    fromB[t] = d ? *d : unreached;
                }
                searched = true;
            }
            double route;
            if (cj.edgeIndex == ck.edgeIndex) {
                const double none[2][2] = {};
                route = routeDistance(graph, ck, cj, none);
            } else {
                const uint32_t ta = targetOf[2 * j], tb = targetOf[2 * j + 1];
                const double network[2][2] = {{fromA[ta], fromA[tb]}, {fromB[ta], fromB[tb]}};
                route = routeDistance(graph, ck, cj, network);
            }
            out[j * pc + k] = std::fabs(g - route) / config.beta;
        }
    }
}

void Viterbi::reset()
{
    scores_.clear();
    back_.clear();
    offsets_.clear();
    counts_.clear();
}

// Starts a new chain: the first layer's scores are its emissions, and its back pointers are -1.
void Viterbi::addFirst(const double* emission, uint32_t count)
{
    reset();
    offsets_.push_back(0);
    counts_.push_back(count);
    scores_.insert(scores_.end(), emission, emission + count);
    back_.insert(back_.end(), count, -1);
}

// addFirst must come first, because this reads the last layer's offset and count. Each candidate's
// score is the best previous score minus the transition cost, plus its own emission.
void Viterbi::add(const double* costs, const double* emission, uint32_t count)
{
    constexpr double floor = -std::numeric_limits<double>::max() / 4.0;
    const uint32_t previousOffset = offsets_.back();
    const uint32_t pc = counts_.back();
    const auto offset = static_cast<uint32_t>(scores_.size());
    offsets_.push_back(offset);
    counts_.push_back(count);
    scores_.resize(offset + count);
    back_.resize(offset + count);
    // Taken after the resize, which may move the scores.
    const double* previous = scores_.data() + previousOffset;
    for (uint32_t j = 0; j < count; ++j) {
        const double* row = costs + static_cast<size_t>(j) * pc;
        // If no value rises above floor, the first previous candidate is chosen with score floor.
        double best = floor;
        int32_t bestIndex = 0;
        for (uint32_t k = 0; k < pc; ++k) {
            const double value = previous[k] - row[k];
            if (value > best) { // among equal values the first wins
                best = value;
                bestIndex = static_cast<int32_t>(k);
            }
        }
        scores_[offset + j] = best + emission[j];
        back_[offset + j] = bestIndex;
    }
}

// Picks the highest final score, with the first winning ties, then follows back pointers from the
// last layer to the first.
void Viterbi::backtrack(std::vector<int32_t>& chosen) const
{
    const size_t layers = offsets_.size();
    chosen.assign(layers, 0);
    if (layers == 0)
        return;
    const double* last = scores_.data() + offsets_.back();
    int32_t pick = 0;
    for (uint32_t j = 1; j < counts_.back(); ++j) {
        if (last[j] > last[pick])
            pick = static_cast<int32_t>(j);
    }
    for (size_t i = layers; i-- > 0;) {
        chosen[i] = pick;
        if (i > 0)
            pick = back_[offsets_[i] + static_cast<uint32_t>(pick)];
    }
}

} // namespace detail

std::vector<GPSPoint> HMMMapMatcher::downsample(const std::vector<GPSPoint>& points, double spacing)
{
    std::vector<uint32_t> kept;
    detail::downsampleIndices(points, spacing, kept);
    std::vector<GPSPoint> out;
    out.reserve(kept.size());
    for (const uint32_t i : kept)
        out.push_back(points[i]);
    return out;
}

std::vector<MatchedSegment> HMMMapMatcher::match(const std::vector<GPSPoint>& points)
{
    std::vector<uint32_t> kept;
    detail::downsampleIndices(points, config_.minSampleSpacing, kept);
    // Fewer than two kept fixes give no transition to match.
    if (kept.size() < 2)
        return {};

    // Layers: the kept fixes that have candidates, with their candidates in one pool.
    struct Layer {
        uint32_t point = 0;
        uint32_t offset = 0;
        uint32_t count = 0;
    };
    std::vector<Layer> layers;
    layers.reserve(kept.size());
    std::vector<Candidate> pool;
    const int limit = std::max(config_.maxCandidates, 0);
    pool.reserve(kept.size() * static_cast<size_t>(std::min(limit, 16)));
    // A fix for which the graph appends no candidate gets no layer, so a transition may join fixes
    // that are further apart. The reserve counts at most 16 candidates per fix.
    for (const uint32_t i : kept) {
        const auto offset = static_cast<uint32_t>(pool.size());
        const size_t count = graph_.appendCandidates(points[i].coordinate, config_.searchRadius, limit, pool);
        if (count > 0)
            layers.push_back({i, offset, static_cast<uint32_t>(count)});
    }
    if (layers.size() < 2)
        return {};

    std::vector<double> emissions(pool.size());
    for (size_t c = 0; c < pool.size(); ++c)
        emissions[c] = detail::emission(pool[c], config_.sigmaZ);

    detail::Viterbi viterbi;
    viterbi.addFirst(emissions.data() + layers[0].offset, layers[0].count);
    std::vector<double> costs;
    detail::TransitionScratch scratch;
    // costs and scratch are reused between layers; each pair of neighbouring layers needs
    // prev.count × cur.count costs.
    for (size_t i = 1; i < layers.size(); ++i) {
        const Layer& prev = layers[i - 1];
        const Layer& cur = layers[i];
        costs.resize(static_cast<size_t>(prev.count) * cur.count);
        detail::transitionCosts(graph_, config_, points[prev.point], {pool.data() + prev.offset, prev.count},
                                points[cur.point], {pool.data() + cur.offset, cur.count}, costs.data(), scratch);
        viterbi.add(costs.data(), emissions.data() + cur.offset, cur.count);
    }
    std::vector<int32_t> chosen;
    viterbi.backtrack(chosen);

    // Each step carries the chosen edge's way name index and key id, the fix's time and the
    // projected position. assembleRuns groups the steps with minSegmentSeconds.
    std::vector<detail::KeyedStep> steps(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        const Candidate& c = pool[layers[i].offset + static_cast<uint32_t>(chosen[i])];
        const RoadGraph::Edge& e = graph_.edges()[c.edgeIndex];
        steps[i] = detail::KeyedStep{e.wayNameIndex, graph_.nameKeyId(e.wayNameIndex), points[layers[i].point].timestamp,
                                     c.projection};
    }
    std::vector<detail::Run> runs;
    detail::assembleRuns(steps, config_.minSegmentSeconds, runs);
    std::vector<MatchedSegment> segments;
    segments.reserve(runs.size());
    for (const detail::Run& run : runs)
        segments.push_back(detail::segmentOf(steps, run, [this](int32_t n) { return graph_.wayNameAt(n); }));
    return segments;
}

} // namespace ridgeloom
