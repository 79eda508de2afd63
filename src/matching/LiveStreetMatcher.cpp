/*
 * Keeps a deque of recent fixes, each carrying caches that are filled lazily, and on each re-match
 * rebuilds the downsampled list of fixes that have candidates. It runs the Viterbi recursion over
 * that list and turns the last run of the assembled steps into the current answer. ingest appends
 * a fix, evicts old ones and may call reMatch. reMatch calls nextKept to downsample and
 * withCandidates for each kept fix, then computes transition costs or reuses stored ones. Within a
 * call, fixes are addressed by deque position, but links stored between fixes use sequence
 * numbers, which stay valid while the front is popped.
 */
#include "matching/LiveStreetMatcher.h"

#include <algorithm>

namespace ridgeloom {

LiveStreetMatcher::LiveStreetMatcher(RoadGraph& graph, MatcherConfig config, double windowSeconds,
                                     double reMatchInterval)
    : graph_(graph), config_(config), windowSeconds_(windowSeconds), reMatchInterval_(reMatchInterval)
{
}

// Copies the points oldest first, without the per-fix caches.
std::vector<GPSPoint> LiveStreetMatcher::window() const
{
    std::vector<GPSPoint> out;
    out.reserve(window_.size());
    for (const Fix& f : window_)
        out.push_back(f.point);
    return out;
}

std::optional<LiveStreetMatcher::Current> LiveStreetMatcher::ingest(const GPSPoint& point)
{
    Fix fix;
    fix.point = point;
    // Sequence numbers only grow, so a fix's seq minus the front's seq is its deque position. A
    // scannedTo equal to the fix itself means no later fix has been scanned yet.
    fix.seq = nextSeq_++;
    fix.scannedTo = fix.seq;
    window_.push_back(std::move(fix));

    // Fixes strictly older than the cutoff are dropped, even when no re-match follows. Because
    // fixes arrive in time order, the oldest ones sit at the front.
    const Date cutoff = point.timestamp - windowSeconds_;
    while (!window_.empty() && window_.front().point.timestamp < cutoff)
        window_.pop_front();

    // Within reMatchInterval of GPS time since the last re-match, the previous answer is returned
    // unchanged. lastMatchAt_ is set before reMatch runs, so a re-match that finds too few layers
    // still counts.
    if (lastMatchAt_ && (point.timestamp - *lastMatchAt_) < reMatchInterval_)
        return current_;
    lastMatchAt_ = point.timestamp;
    reMatch();
    return current_;
}

size_t LiveStreetMatcher::nextKept(size_t index)
{
    // Stored links are sequence numbers, and subtracting the front's turns them into positions:
    // front seq 10 and nextKept 15 give position 5.
    const uint64_t front = window_.front().seq;
    Fix& from = window_[index];
    if (from.nextKept != none)
        return static_cast<size_t>(from.nextKept - front);
    const LocationCoordinate2D a = from.point.coordinate;
    // Scanning resumes after the last fix already known to be too near. With front seq 10, index 2
    // and scannedTo 14 it starts at position 5, while a fresh fix starts at index + 1.
    for (size_t j = std::max<size_t>(index + 1, static_cast<size_t>(from.scannedTo - front) + 1); j < window_.size();
         ++j) {
        const LocationCoordinate2D b = window_[j].point.coordinate;
        if (Geo::distance(a.latitude, a.longitude, b.latitude, b.longitude) >= config_.minSampleSpacing) {
            from.nextKept = window_[j].seq;
            return j;
        }
        from.scannedTo = window_[j].seq;
    }
    // No fix is far enough yet: window_.size() ends the caller's loop, and scannedTo lets the next
    // call resume at the newest fix.
    return window_.size();
}

LiveStreetMatcher::Fix& LiveStreetMatcher::withCandidates(size_t index)
{
    Fix& f = window_[index];
    // Candidates and emissions depend only on the fix, so they are searched once per fix, even
    // when none are found.
    if (!f.candidatesKnown) {
        graph_.appendCandidates(f.point.coordinate, config_.searchRadius, std::max(config_.maxCandidates, 0),
                                f.candidates);
        f.emissions.resize(f.candidates.size());
        for (size_t c = 0; c < f.candidates.size(); ++c)
            f.emissions[c] = detail::emission(f.candidates[c], config_.sigmaZ);
        f.candidatesKnown = true;
    }
    return f;
}

void LiveStreetMatcher::reMatch()
{
    // Downsampling, as HMMMapMatcher::downsample does it, with the step from each kept fix memoised.
    const size_t n = window_.size();
    kept_.clear();
    // The negated test also treats a NaN spacing as no downsampling.
    if (!(config_.minSampleSpacing > 0.0) || n < 3) {
        for (uint32_t i = 0; i < n; ++i)
            kept_.push_back(i);
    } else {
        size_t i = 0;
        kept_.push_back(0);
        for (size_t j = nextKept(0); j < n; j = nextKept(j)) {
            kept_.push_back(static_cast<uint32_t>(j));
            i = j;
        }
        if (i != n - 1 && !(window_[i].point.timestamp == window_[n - 1].point.timestamp))
            kept_.push_back(static_cast<uint32_t>(n - 1));
    }
    if (kept_.size() < 2)
        return;

    layers_.clear();
    for (const uint32_t i : kept_) {
        // Fixes without candidates form no layer, and the chain runs over the rest.
        if (!withCandidates(i).candidates.empty())
            layers_.push_back(i);
    }
    if (layers_.size() < 2)
        return;

    {
        const Fix& first = window_[layers_[0]];
        viterbi_.addFirst(first.emissions.data(), static_cast<uint32_t>(first.candidates.size()));
    }
    for (size_t l = 1; l < layers_.size(); ++l) {
        Fix& previous = window_[layers_[l - 1]];
        const Fix& current = window_[layers_[l]];
        // Costs stored on a fix serve exactly one following layer, keyed by that layer's sequence
        // number. When the following layer is a different fix, for example after a new last fix
        // replaces one kept only for ending the window, they are recomputed.
        if (previous.costsTo != current.seq) {
            previous.costs.resize(previous.candidates.size() * current.candidates.size());
            detail::transitionCosts(graph_, config_, previous.point, previous.candidates, current.point,
                                    current.candidates, previous.costs.data(), transitionScratch_);
            previous.costsTo = current.seq;
        }
        viterbi_.add(previous.costs.data(), current.emissions.data(), static_cast<uint32_t>(current.candidates.size()));
    }
    viterbi_.backtrack(chosen_);

    steps_.resize(layers_.size());
    for (size_t l = 0; l < layers_.size(); ++l) {
        const Fix& f = window_[layers_[l]];
        const Candidate& c = f.candidates[static_cast<size_t>(chosen_[l])];
        const int32_t name = graph_.edges()[c.edgeIndex].wayNameIndex;
        steps_[l] = detail::KeyedStep{name, graph_.nameKeyId(name), f.point.timestamp, c.projection};
    }
    // Steps are grouped into runs of one street using minSegmentSeconds. Only the last run feeds
    // the answer.
    detail::assembleRuns(steps_, config_.minSegmentSeconds, runs_);
    if (runs_.empty())
        return; // the answer is never cleared
    const detail::Run& last = runs_.back();
    if (!current_)
        current_.emplace();
    current_->name = graph_.wayNameAt(last.name);
    current_->since = last.start;
}

} // namespace ridgeloom
