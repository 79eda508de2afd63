#pragma once

#include <QString>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "analysis/RideAnalysis.h"
#include "analysis/UnitSystem.h"
#include "matching/Geo.h"
#include "store/PersistedRide.h"
#include "store/RoutePoint.h"
#include "store/TrailSegment.h"

namespace ridgeloom {

class RideDetailModel;

// A mark of the map with its text.
struct MapCallout {
    LocationCoordinate2D coordinate;
    QString text;
};

// The pane's selection fields that the row taps write.
struct SegmentSelectionState {
    std::set<Uuid> selectedSegmentIDs;
    std::optional<Uuid> selectionAnchorID;
    std::optional<int> selectedSplitNumber;
    bool showSegmentCallout = true;

    friend bool operator==(const SegmentSelectionState&, const SegmentSelectionState&) = default;
};

// What the values derived from the selection read: the selection and views into the pane's state and the
// shown ride. The views must outlive the inputs (PaneSelection keeps the ride's decoded lists alive).
struct SegmentSelectionInputs {
    SegmentSelectionState selection;
    std::span<const TrailSegment> segments;            // the ride's current segment list
    std::span<const RoutePoint> originalRoutePoints;   // recorded timestamps, not pause-compressed
    std::span<const double> originalCumulativeMeters;  // metres along originalRoutePoints
    std::span<const MileSplit> splits;
    std::span<const HeartRateSample> rideHeartRateSamples; // the ride's own series, recorded timestamps
    UnitSystem unitSystem = UnitSystem::imperial;
    SplitDistance splitDistance = SplitDistance::mile; // the pane's effective split length
    // The split sheet, whose slider places the preview marker.
    bool isSplitSheetPresented = false;
    std::optional<TrailSegment> sheetTargetSegment;
    double splitSliderFraction = 0.5;
};

// The selection model of the detail pane: how row taps change the selection of street and trail segments
// and of splits (the two exclude each other), and every value derived from it. Derived values are computed
// afresh on each call. A route point belongs to a segment when its timestamp lies in the segment's window,
// both ends included, and to a split when its distance lies in the split's range, both ends included.
namespace SegmentSelection {

// ---- taps ----
// A single tap on a segment row. With Shift held and an anchor set, the rows from the anchor to the tapped
// one replace the selection (callout off, anchor kept); otherwise a plain tap selects the row alone and makes
// it the anchor (a second tap on the sole selected row deselects it). Either way no split stays selected.
void handleSegmentTap(SegmentSelectionState& state, std::span<const TrailSegment> segments, const Uuid& tapped,
                      bool shiftHeld, bool hideCalloutOnSegmentTap);
// A single tap on a split row: a second tap on the selected split deselects it; another split is selected
// alone, ends the segment selection and turns the callout on.
void handleSplitTap(SegmentSelectionState& state, int splitNumber);

// ---- derived values ----
// The selected segments in activity order, and their positions in the segment list.
std::vector<TrailSegment> selectedSegments(const SegmentSelectionInputs& in);
std::vector<size_t> selectedSegmentIndices(const SegmentSelectionInputs& in);
std::optional<TrailSegment> singleSelectedSegment(const SegmentSelectionInputs& in);
// The selected segments' positions form one run without gaps (false for no selection).
bool isSelectionContiguous(const SegmentSelectionInputs& in);
// Combining is offered on a selected segment of a contiguous selection of two or more identifiers.
bool canCombine(const SegmentSelectionInputs& in, const TrailSegment& segment);

// Indices of the route points within a segment's window, ascending.
std::vector<size_t> pointIndices(std::span<const RoutePoint> route, const TrailSegment& segment);
// Per selected segment in activity order: its route point indices; their coordinates; all indices in order.
std::vector<std::vector<size_t>> selectedSegmentPointIndices(const SegmentSelectionInputs& in);
std::vector<std::vector<LocationCoordinate2D>> segmentHighlightRuns(const SegmentSelectionInputs& in);
std::vector<size_t> highlightedPointIndices(const SegmentSelectionInputs& in);

std::optional<MileSplit> selectedSplit(const SegmentSelectionInputs& in);
std::vector<size_t> selectedSplitPointIndices(const SegmentSelectionInputs& in);
std::vector<LocationCoordinate2D> splitHighlightRun(const SegmentSelectionInputs& in);

// The yellow runs of the map: the selected split's run (none when it is empty) while a split is selected,
// otherwise one run per selected segment (a segment without points gives an empty run).
std::vector<std::vector<LocationCoordinate2D>> highlightRuns(const SegmentSelectionInputs& in);
bool hasHighlight(const SegmentSelectionState& state);

// The callout of a single selected segment: at the point nearest in time to the window's first highest heart
// rate ("distance · 171 bpm · elevation"), or without heart rate at its highest point ("distance · elevation").
std::optional<MapCallout> segmentCallout(const SegmentSelectionInputs& in);
// The callout of the selected split, at its highest point: "Mile 3 · 8:05".
std::optional<MapCallout> splitCallout(const SegmentSelectionInputs& in);
// While the split sheet is open: the target segment's route point nearest in time to the slider's instant.
std::optional<LocationCoordinate2D> splitPreviewCoordinate(const SegmentSelectionInputs& in);

// The tile keys of the route points within a segment's window, one per point, repeats included.
std::vector<std::string> tileKeys(std::span<const RoutePoint> route, const TrailSegment& segment);
// "Mile", "¼ Mi", "400m", "1600m", "1000m", "Km".
QString shortLabel(SplitDistance distance);
// "123 m" or, imperial, "404 ft".
QString elevationText(double meters, UnitSystem units);
// "171 bpm", or "-- bpm" for no beat.
QString heartRateText(double bpm);

// ---- the pane ----
// The pane's selection fields, and setting them back (signalled once when anything changed).
SegmentSelectionState stateOf(const RideDetailModel& model);
void apply(RideDetailModel& model, const SegmentSelectionState& state);
// The row taps on the pane; the Shift key is read by the caller at the moment of the tap.
void handleSegmentTap(RideDetailModel& model, const Uuid& tapped, bool shiftHeld);
void handleSplitTap(RideDetailModel& model, const MileSplit& split);
// The rename entry of a segment row: the suggestions from the tile-name history of the ground the segment
// covers (at most five, without its current name), then the sheet.
void openRenameSheet(RideDetailModel& model, const TrailSegment& segment);

} // namespace SegmentSelection

// The selection inputs of the pane as it is now. Keeps the shown ride's decoded lists alive while in use.
class PaneSelection {
public:
    explicit PaneSelection(const RideDetailModel& model);
    PaneSelection(const PaneSelection&) = delete;
    PaneSelection& operator=(const PaneSelection&) = delete;

    const SegmentSelectionInputs& inputs() const { return inputs_; }
    operator const SegmentSelectionInputs&() const { return inputs_; }

private:
    SharedList<TrailSegment> segments_;
    SharedList<HeartRateSample> heartRate_;
    SegmentSelectionInputs inputs_;
};

} // namespace ridgeloom
