#pragma once

#include <QString>

#include <optional>
#include <span>
#include <vector>

#include "analysis/RideDetailData.h"
#include "analysis/RideRetraceData.h"
#include "analysis/UnitSystem.h"
#include "store/RoutePoint.h"
#include "ui/detail/SegmentSelection.h"

namespace ridgeloom {

class RideDetailModel;

// What the detail map draws over its tiles for the pane's state, in drawing order (later on top): the route
// line, the highlight runs, the split preview marker, the selection callout, the location pin of a one-point
// activity, and last the scrubber marker.
struct DetailMapContent {
    bool routeLine = false; // the route through the pane's coordinates
    std::vector<std::vector<LocationCoordinate2D>> highlightRuns; // an empty run draws nothing
    std::optional<LocationCoordinate2D> splitPreview;
    std::optional<MapCallout> callout;
    std::optional<LocationCoordinate2D> locationPin;
    std::optional<QString> locationPinCaption;
    std::optional<MapCallout> scrubberMarker;
};

// The heart rate and power nearest in time to a scrubber position.
struct ScrubberSample {
    std::optional<double> heartRate;
    std::optional<double> power;
    friend bool operator==(const ScrubberSample&, const ScrubberSample&) = default;
};

// The detail map's rules: its content, captions, and what a tap and the end of a camera change do.
namespace DetailMap {

// The samples nearest the time at `progress` of the span from the first power sample (else the first heart
// rate sample, else `rideDate`) to the later of the two series' last samples; nothing for an empty span.
ScrubberSample scrubberSample(double progress, std::span<const HeartRateSample> heartRate,
                              std::span<const PowerSample> power, Date rideDate);
// The pin's caption: the scrubbed heart rate and power while the scrubber is set, else the ride's averages
// above 0 ("142 bpm · 180 W"); nothing when there is no part.
std::optional<QString> locationPinCaption(std::optional<double> scrubberProgress,
                                          std::span<const HeartRateSample> heartRate,
                                          std::span<const PowerSample> power, Date rideDate, double averageHeartRate,
                                          double averagePower);
// The scrubber marker's caption: distance, heart rate when known, and once settled the elevation.
QString scrubberMarkerCaption(const RideRetraceData::Waypoint& waypoint, UnitSystem units, bool settled);

// ---- the pane ----
DetailMapContent mapContent(const RideDetailModel& model);
std::optional<QString> locationPinCaption(const RideDetailModel& model);
// A single tap on the map: hides the selection's callout (the highlight stays) and clears the scrubber.
void handleMapTap(RideDetailModel& model);
// A camera change ended on `visible`: a no-route activity keeps it, once the pane is ready to store it.
void saveMapRegion(RideDetailModel& model, const CoordinateRegion& visible);

} // namespace DetailMap
} // namespace ridgeloom
