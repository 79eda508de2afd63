/*
 * Turns row taps on segments and splits into a new selection state, and derives the map
 * highlights, callouts, preview marker and tile keys from that state. The tap handlers edit a
 * SegmentSelectionState in place. The pane overloads copy the state out of the model, run the same
 * handler, and write the result back with apply. The derived functions read a
 * SegmentSelectionInputs, usually built by PaneSelection, which holds the ride's segment and
 * heart-rate lists so the spans stay valid. Segment membership is tested by timestamp window and
 * split membership by cumulative distance.
 */
#include "ui/detail/SegmentSelection.h"

#include <algorithm>
#include <cmath>

#include "osm/GridKey.h"
#include "osm/TileNameHistoryService.h"
#include "platform/json/Numbers.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

namespace {

// Joins callout parts with a middle dot and a space on each side.
const QString separator = QStringLiteral(" \u00B7 ");

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

bool inWindow(const RoutePoint& p, const TrailSegment& s)
{
    return p.timestamp >= s.startTime && p.timestamp <= s.endTime;
}

// Checked so windowIndices can bisect; a route with any timestamp out of order is scanned point by
// point instead.
bool sortedByTime(std::span<const RoutePoint> route)
{
    return std::is_sorted(route.begin(), route.end(),
                          [](const RoutePoint& a, const RoutePoint& b) { return a.timestamp < b.timestamp; });
}

// The points within the segment's window. On a route in time order they form one run, found by bisection;
// otherwise every point is tested.
std::vector<size_t> windowIndices(std::span<const RoutePoint> route, const TrailSegment& segment, bool sorted)
{
    std::vector<size_t> out;
    if (sorted) {
        // lower_bound finds the first point not before startTime, and upper_bound, searching from
        // there, finds the first point after endTime, so [first, last) is exactly the inclusive
        // window. When endTime is before startTime, last equals first and the result is empty, as
        // in the linear scan.
        const auto first = std::lower_bound(route.begin(), route.end(), segment.startTime,
                                            [](const RoutePoint& p, Date t) { return p.timestamp < t; });
        const auto last = std::upper_bound(first, route.end(), segment.endTime,
                                           [](Date t, const RoutePoint& p) { return t < p.timestamp; });
        out.reserve(size_t(last - first));
        for (auto it = first; it < last; ++it) out.push_back(size_t(it - route.begin()));
        return out;
    }
    for (size_t i = 0; i < route.size(); ++i)
        if (inWindow(route[i], segment)) out.push_back(i);
    return out;
}

LocationCoordinate2D coordinateOf(const RoutePoint& p) { return {p.coordinate.latitude, p.coordinate.longitude}; }

// Among `indices`, the one whose point's timestamp is nearest `target`; the first of equally near ones.
size_t nearestInTime(std::span<const RoutePoint> route, const std::vector<size_t>& indices, Date target)
{
    // indices must not be empty. The strict comparison keeps the earliest of equal gaps: gaps 3,
    // 2, 2 choose the second index.
    size_t best = indices.front();
    double bestGap = std::abs(route[best].timestamp - target);
    for (size_t i : indices) {
        const double gap = std::abs(route[i].timestamp - target);
        if (gap < bestGap) {
            best = i;
            bestGap = gap;
        }
    }
    return best;
}

// Among `indices`, the one whose point is highest; the first of equally high ones.
size_t highest(std::span<const RoutePoint> route, const std::vector<size_t>& indices)
{
    // indices must not be empty. The strict comparison keeps the first of equal altitudes.
    size_t best = indices.front();
    for (size_t i : indices)
        if (route[i].altitude > route[best].altitude) best = i;
    return best;
}

// The indices of the segments in the list whose identifier is selected, ascending.
std::vector<size_t> selectedPositions(const SegmentSelectionInputs& in)
{
    std::vector<size_t> out;
    const auto& ids = in.selection.selectedSegmentIDs;
    // Positions follow the segment list's order, so selected identifiers that match no segment are
    // simply not found.
    if (ids.empty()) return out;
    for (size_t i = 0; i < in.segments.size(); ++i)
        if (ids.count(in.segments[i].id)) out.push_back(i);
    return out;
}

std::optional<size_t> positionOf(std::span<const TrailSegment> segments, const Uuid& id)
{
    for (size_t i = 0; i < segments.size(); ++i)
        if (segments[i].id == id) return i;
    return std::nullopt;
}

} // namespace

namespace SegmentSelection {

// ---- taps ----

void handleSegmentTap(SegmentSelectionState& state, std::span<const TrailSegment> segments, const Uuid& tapped,
                      bool shiftHeld, bool hideCalloutOnSegmentTap)
{
    // Cleared before every branch, including the early returns.
    state.selectedSplitNumber.reset();
    // A range needs both the anchor and the tapped row in the list; if either is missing, the tap
    // falls through to a plain tap. An anchor at position 4 and a tap at 1 select positions 1
    // through 4, whatever the order of the taps.
    if (shiftHeld && state.selectionAnchorID) {
        const auto a = positionOf(segments, *state.selectionAnchorID);
        const auto t = positionOf(segments, tapped);
        if (a && t) {
            // The anchor is left as it was, so the next Shift tap also measures from it.
            state.selectedSegmentIDs.clear();
            for (size_t i = std::min(*a, *t); i <= std::max(*a, *t); ++i)
                state.selectedSegmentIDs.insert(segments[i].id);
            state.showSegmentCallout = false;
            return;
        }
    }
    // Toggles off only when the tapped row is the sole selection; tapping one member of a larger
    // selection narrows the selection to that row. This branch leaves the callout flag unchanged.
    if (state.selectedSegmentIDs.size() == 1 && state.selectedSegmentIDs.count(tapped)) {
        state.selectedSegmentIDs.clear();
        state.selectionAnchorID.reset();
        return;
    }
    state.selectedSegmentIDs = {tapped};
    state.selectionAnchorID = tapped;
    state.showSegmentCallout = !hideCalloutOnSegmentTap;
}

void handleSplitTap(SegmentSelectionState& state, int splitNumber)
{
    // An empty optional never equals the number, so the first tap selects. Deselecting changes
    // nothing else.
    if (state.selectedSplitNumber == splitNumber) {
        state.selectedSplitNumber.reset();
        return;
    }
    state.selectedSplitNumber = splitNumber;
    state.selectedSegmentIDs.clear();
    state.selectionAnchorID.reset();
    state.showSegmentCallout = true;
}

// ---- derived values ----

std::vector<TrailSegment> selectedSegments(const SegmentSelectionInputs& in)
{
    std::vector<TrailSegment> out;
    for (size_t i : selectedPositions(in)) out.push_back(in.segments[i]);
    return out;
}

std::vector<size_t> selectedSegmentIndices(const SegmentSelectionInputs& in) { return selectedPositions(in); }

std::optional<TrailSegment> singleSelectedSegment(const SegmentSelectionInputs& in)
{
    const auto positions = selectedPositions(in);
    // Needs exactly one matching position; a single selected identifier that matches no segment
    // gives nothing.
    if (positions.size() != 1) return std::nullopt;
    return in.segments[positions.front()];
}

bool isSelectionContiguous(const SegmentSelectionInputs& in)
{
    const auto positions = selectedPositions(in);
    if (positions.empty()) return false;
    // Positions are ascending and distinct, so each must equal the first plus its offset: 2,3,4
    // passes, and 2,4 fails at k = 1.
    for (size_t k = 0; k < positions.size(); ++k)
        if (positions[k] != positions.front() + k) return false;
    return true;
}

bool canCombine(const SegmentSelectionInputs& in, const TrailSegment& segment)
{
    const auto& ids = in.selection.selectedSegmentIDs;
    // The segment itself must be selected. The size test counts selected identifiers, not matched
    // positions.
    return ids.count(segment.id) && ids.size() >= 2 && isSelectionContiguous(in);
}

std::vector<size_t> pointIndices(std::span<const RoutePoint> route, const TrailSegment& segment)
{
    return windowIndices(route, segment, sortedByTime(route));
}

std::vector<std::vector<size_t>> selectedSegmentPointIndices(const SegmentSelectionInputs& in)
{
    std::vector<std::vector<size_t>> out;
    const auto positions = selectedPositions(in);
    if (positions.empty()) return out;
    // Sortedness is checked once and shared by every segment's window lookup.
    const bool sorted = sortedByTime(in.originalRoutePoints);
    out.reserve(positions.size());
    for (size_t i : positions) out.push_back(windowIndices(in.originalRoutePoints, in.segments[i], sorted));
    return out;
}

std::vector<std::vector<LocationCoordinate2D>> segmentHighlightRuns(const SegmentSelectionInputs& in)
{
    std::vector<std::vector<LocationCoordinate2D>> runs;
    // Gives one run per selected segment, even when that run is empty.
    for (const auto& indices : selectedSegmentPointIndices(in)) {
        std::vector<LocationCoordinate2D> run;
        run.reserve(indices.size());
        for (size_t i : indices) run.push_back(coordinateOf(in.originalRoutePoints[i]));
        runs.push_back(std::move(run));
    }
    return runs;
}

std::vector<size_t> highlightedPointIndices(const SegmentSelectionInputs& in)
{
    std::vector<size_t> out;
    // Concatenated in segment order, so overlapping windows repeat indices.
    for (const auto& indices : selectedSegmentPointIndices(in)) out.insert(out.end(), indices.begin(), indices.end());
    return out;
}

std::optional<MileSplit> selectedSplit(const SegmentSelectionInputs& in)
{
    // Returns the first split with the selected number; a number that no longer appears in the
    // list gives nothing.
    if (!in.selection.selectedSplitNumber) return std::nullopt;
    for (const MileSplit& s : in.splits)
        if (s.number == *in.selection.selectedSplitNumber) return s;
    return std::nullopt;
}

std::vector<size_t> selectedSplitPointIndices(const SegmentSelectionInputs& in)
{
    std::vector<size_t> out;
    const auto split = selectedSplit(in);
    if (!split) return out;
    // Indexes the cumulative distances, not the route, so an index can exceed the route's size;
    // the callers filter such indices out. With a split from 1609 to 3218, a point at exactly 1609
    // is in range, so it also belongs to the split that ends there.
    for (size_t i = 0; i < in.originalCumulativeMeters.size(); ++i) {
        const double m = in.originalCumulativeMeters[i];
        if (split->startMeters <= m && m <= split->endMeters) out.push_back(i);
    }
    return out;
}

std::vector<LocationCoordinate2D> splitHighlightRun(const SegmentSelectionInputs& in)
{
    std::vector<LocationCoordinate2D> run;
    for (size_t i : selectedSplitPointIndices(in))
        if (i < in.originalRoutePoints.size()) run.push_back(coordinateOf(in.originalRoutePoints[i]));
    return run;
}

std::vector<std::vector<LocationCoordinate2D>> highlightRuns(const SegmentSelectionInputs& in)
{
    // The split branch wins whenever a number is set, even one that matches no split; the result
    // is then no runs, because the index list is empty.
    if (in.selection.selectedSplitNumber) {
        auto run = splitHighlightRun(in);
        if (run.empty()) return {};
        return {std::move(run)};
    }
    return segmentHighlightRuns(in);
}

bool hasHighlight(const SegmentSelectionState& state)
{
    return !state.selectedSegmentIDs.empty() || state.selectedSplitNumber.has_value();
}

std::optional<MapCallout> segmentCallout(const SegmentSelectionInputs& in)
{
    const auto segment = singleSelectedSegment(in);
    if (!segment) return std::nullopt;
    // With one segment selected, these are exactly its window's points.
    const std::vector<size_t> indices = highlightedPointIndices(in);
    if (indices.empty()) return std::nullopt;

    const HeartRateSample* peak = nullptr;
    // The peak is the first sample with the highest bpm inside the segment's window, both ends
    // included.
    for (const HeartRateSample& s : in.rideHeartRateSamples) {
        if (s.timestamp < segment->startTime || s.timestamp > segment->endTime) continue;
        if (!peak || s.bpm > peak->bpm) peak = &s;
    }
    const std::span<const RoutePoint> route = in.originalRoutePoints;
    // A peak sample picks the window point closest to it in time; with no sample in the window,
    // the highest point is used instead.
    const size_t chosen = peak ? nearestInTime(route, indices, peak->timestamp) : highest(route, indices);
    // The distance falls back to 0 when the cumulative list is shorter than the route.
    const double meters = chosen < in.originalCumulativeMeters.size() ? in.originalCumulativeMeters[chosen] : 0.0;

    QStringList parts{fromStd(in.unitSystem.formatDistance(meters))};
    if (peak) parts << heartRateText(peak->bpm);
    parts << elevationText(route[chosen].altitude, in.unitSystem);
    return MapCallout{coordinateOf(route[chosen]), parts.join(separator)};
}

std::optional<MapCallout> splitCallout(const SegmentSelectionInputs& in)
{
    const auto split = selectedSplit(in);
    if (!split) return std::nullopt;
    std::vector<size_t> indices = selectedSplitPointIndices(in);
    // An index without a route point is left out.
    std::erase_if(indices, [&](size_t i) { return i >= in.originalRoutePoints.size(); });
    if (indices.empty()) return std::nullopt;
    const size_t chosen = highest(in.originalRoutePoints, indices);
    // For a mile split numbered 3, this gives "Mile 3", the separator, then the formatted pace.
    const QString text = shortLabel(in.splitDistance) + QLatin1Char(' ') + QString::number(split->number) +
                         separator + fromStd(UnitSystem::formatPace(split->pace));
    return MapCallout{coordinateOf(in.originalRoutePoints[chosen]), text};
}

std::optional<LocationCoordinate2D> splitPreviewCoordinate(const SegmentSelectionInputs& in)
{
    if (!in.isSplitSheetPresented || !in.sheetTargetSegment) return std::nullopt;
    const TrailSegment& target = *in.sheetTargetSegment;
    const double duration = target.endTime - target.startTime;
    // The negated test also rejects NaN, not only zero or negative windows.
    if (!(duration > 0)) return std::nullopt;
    // The fraction is not clamped here. A window of 600 with fraction 0.25 targets 150 after its
    // start.
    const Date instant = target.startTime + duration * in.splitSliderFraction;
    const std::vector<size_t> candidates = pointIndices(in.originalRoutePoints, target);
    if (candidates.empty()) return std::nullopt;
    return coordinateOf(in.originalRoutePoints[nearestInTime(in.originalRoutePoints, candidates, instant)]);
}

std::vector<std::string> tileKeys(std::span<const RoutePoint> route, const TrailSegment& segment)
{
    std::vector<std::string> keys;
    for (size_t i : pointIndices(route, segment)) {
        // A point without a tile (a coordinate that is not a finite number) names no ground.
        std::string key = gridKey(route[i].coordinate.latitude, route[i].coordinate.longitude);
        if (!key.empty()) keys.push_back(std::move(key));
    }
    return keys;
}

QString shortLabel(SplitDistance distance)
{
    switch (distance) {
    case SplitDistance::mile: return QStringLiteral("Mile");
    case SplitDistance::quarterMile: return QStringLiteral("\u00BC Mi");
    case SplitDistance::fourHundredMeters: return QStringLiteral("400m");
    case SplitDistance::sixteenHundredMeters: return QStringLiteral("1600m");
    case SplitDistance::oneThousandMeters: return QStringLiteral("1000m");
    case SplitDistance::kilometer: return QStringLiteral("Km");
    }
    // Reached only for a value outside the enumerators, and gives an empty label.
    return {};
}

QString elevationText(double meters, UnitSystem units)
{
    // Rounded to whole units; the imperial branch converts to feet with feetPerMeter before
    // rounding.
    if (units.isMetric()) return fromStd(numbers::formatFixed(meters, 0)) + QStringLiteral(" m");
    return fromStd(numbers::formatFixed(meters * UnitSystem::feetPerMeter, 0)) + QStringLiteral(" ft");
}

QString heartRateText(double bpm)
{
    // Zero, negative or NaN bpm shows the placeholder.
    return bpm > 0 ? fromStd(numbers::formatFixed(bpm, 0)) + QStringLiteral(" bpm") : QStringLiteral("-- bpm");
}

// ---- the pane ----

SegmentSelectionState stateOf(const RideDetailModel& model) { return model.selection(); }

void apply(RideDetailModel& model, const SegmentSelectionState& state) { model.setSelection(state); }

void handleSegmentTap(RideDetailModel& model, const Uuid& tapped, bool shiftHeld)
{
    SegmentSelectionState state = stateOf(model);
    // A model without a ride, or a ride without segments, taps against an empty list, so a Shift
    // tap falls through to a plain tap.
    const auto segments = model.ride() ? model.ride()->segments() : SharedList<TrailSegment>{};
    const std::span<const TrailSegment> list = segments ? std::span<const TrailSegment>(*segments)
                                                        : std::span<const TrailSegment>();
    handleSegmentTap(state, list, tapped, shiftHeld, model.hideCalloutOnSegmentTap());
    apply(model, state);
}

void handleSplitTap(RideDetailModel& model, const MileSplit& split)
{
    SegmentSelectionState state = stateOf(model);
    handleSplitTap(state, split.number);
    apply(model, state);
}

void openRenameSheet(RideDetailModel& model, const TrailSegment& segment)
{
    const std::vector<std::string> keys = tileKeys(model.originalRoutePoints(), segment);
    // Asks the history for at most 5 names from the segment's tile keys, passing the segment's
    // current name.
    const std::vector<std::string> names =
        TileNameHistoryService::probableNames(keys, segment.name, 5, model.modelContext());
    std::vector<QString> probable;
    for (const std::string& name : names) probable.push_back(fromStd(name));
    model.presentRenameSheet(segment, std::move(probable));
}

} // namespace SegmentSelection

PaneSelection::PaneSelection(const RideDetailModel& model)
{
    const auto& ride = model.ride();
    if (ride) {
        // The decoded lists are held in members, so the spans set into inputs_ below keep pointing
        // at live data while this object exists.
        segments_ = ride->segments();
        heartRate_ = ride->heartRateSamples();
    }
    inputs_.selection = SegmentSelection::stateOf(model);
    if (segments_) inputs_.segments = *segments_;
    if (heartRate_) inputs_.rideHeartRateSamples = *heartRate_;
    inputs_.originalRoutePoints = model.originalRoutePoints();
    inputs_.originalCumulativeMeters = model.originalCumulativeMeters();
    inputs_.splits = model.splits();
    inputs_.unitSystem = model.unitSystem();
    inputs_.splitDistance = model.effectiveSplitDistance();
    inputs_.isSplitSheetPresented = model.isSplitSheetPresented();
    inputs_.sheetTargetSegment = model.sheetTargetSegment();
    inputs_.splitSliderFraction = model.splitSliderFraction();
}

} // namespace ridgeloom
