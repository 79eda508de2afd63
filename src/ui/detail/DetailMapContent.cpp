#include "ui/detail/DetailMapContent.h"

#include <QStringList>

#include <cmath>

#include "platform/json/Numbers.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");

QString wattsText(double watts)
{
    return QString::fromStdString(numbers::formatFixed(watts, 0)) + QStringLiteral(" W");
}

// The entry whose timestamp is nearest `target`; the first of equally near ones. Nothing for an empty list.
template <class Sample>
const Sample* nearest(std::span<const Sample> samples, Date target)
{
    const Sample* best = nullptr;
    double bestGap = 0.0;
    for (const Sample& s : samples) {
        const double gap = std::abs(s.timestamp - target);
        if (!best || gap < bestGap) {
            best = &s;
            bestGap = gap;
        }
    }
    return best;
}

} // namespace

namespace DetailMap {

ScrubberSample scrubberSample(double progress, std::span<const HeartRateSample> heartRate,
                              std::span<const PowerSample> power, Date rideDate)
{
    const Date origin = !power.empty() ? power.front().timestamp
                        : !heartRate.empty() ? heartRate.front().timestamp
                                             : rideDate;
    const Date heartRateEnd = heartRate.empty() ? origin : heartRate.back().timestamp;
    const Date powerEnd = power.empty() ? origin : power.back().timestamp;
    const Date end = heartRateEnd > powerEnd ? heartRateEnd : powerEnd;
    const double span = end - origin;
    if (!(span > 0)) return {};
    const Date target = origin + progress * span;
    ScrubberSample sample;
    if (const auto* s = nearest(heartRate, target)) sample.heartRate = s->bpm;
    if (const auto* s = nearest(power, target)) sample.power = s->watts;
    return sample;
}

std::optional<QString> locationPinCaption(std::optional<double> scrubberProgress,
                                          std::span<const HeartRateSample> heartRate,
                                          std::span<const PowerSample> power, Date rideDate, double averageHeartRate,
                                          double averagePower)
{
    QStringList parts;
    if (scrubberProgress) {
        const ScrubberSample sample = scrubberSample(*scrubberProgress, heartRate, power, rideDate);
        if (sample.heartRate) parts << SegmentSelection::heartRateText(*sample.heartRate);
        if (sample.power) parts << wattsText(*sample.power);
    } else {
        if (averageHeartRate > 0) parts << SegmentSelection::heartRateText(averageHeartRate);
        if (averagePower > 0) parts << wattsText(averagePower);
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(separator);
}

QString scrubberMarkerCaption(const RideRetraceData::Waypoint& waypoint, UnitSystem units, bool settled)
{
    QStringList parts{QString::fromStdString(units.formatDistance(waypoint.cumulativeMeters))};
    // The waypoint's heart rate is shown as it is, also when it is 0.
    if (waypoint.heartRate)
        parts << QString::fromStdString(numbers::formatFixed(*waypoint.heartRate, 0)) + QStringLiteral(" bpm");
    if (settled) parts << SegmentSelection::elevationText(waypoint.altitude, units);
    return parts.join(separator);
}

// ---- the pane ----

std::optional<QString> locationPinCaption(const RideDetailModel& model)
{
    const auto& ride = model.ride();
    if (!ride) return std::nullopt;
    return locationPinCaption(model.scrubberProgress(), model.heartRateSamples(), model.powerSamples(), ride->date(),
                              ride->averageHeartRate(), ride->averagePower());
}

DetailMapContent mapContent(const RideDetailModel& model)
{
    DetailMapContent content;
    const auto& coordinates = model.coordinates();
    if (coordinates.size() >= 2) {
        const PaneSelection selection(model);
        content.routeLine = true;
        content.highlightRuns = SegmentSelection::highlightRuns(selection);
        content.splitPreview = SegmentSelection::splitPreviewCoordinate(selection);
        if (model.showSegmentCallout())
            content.callout = model.selectedSplitNumber() ? SegmentSelection::splitCallout(selection)
                                                        : SegmentSelection::segmentCallout(selection);
    } else if (coordinates.size() == 1) {
        content.locationPin = coordinates.front();
        content.locationPinCaption = locationPinCaption(model);
    }
    if (const auto waypoint = model.scrubberWaypoint())
        content.scrubberMarker =
            MapCallout{waypoint->coordinate, scrubberMarkerCaption(*waypoint, model.unitSystem(), model.scrubberSettled())};
    return content;
}

void handleMapTap(RideDetailModel& model)
{
    SegmentSelectionState state = SegmentSelection::stateOf(model);
    if (SegmentSelection::hasHighlight(state) && state.showSegmentCallout) {
        state.showSegmentCallout = false;
        SegmentSelection::apply(model, state);
    }
    if (model.scrubberProgress()) {
        model.setScrubberProgress(std::nullopt);
        model.setScrubberSettled(false);
    }
}

void saveMapRegion(RideDetailModel& model, const CoordinateRegion& visible)
{
    const auto& ride = model.ride();
    if (!ride) return;
    const auto activity = ride->activity();
    if (!activity || !RideDetailData::isRouteless(*activity)) return;
    if (!model.mapReadyForSave()) return;
    model.editRide([&visible](PersistedRide& r) {
        r.setMapCenterLat(visible.center.latitude);
        r.setMapCenterLon(visible.center.longitude);
        r.setMapSpanLat(visible.span.latitudeDelta);
        r.setMapSpanLon(visible.span.longitudeDelta);
    });
}

} // namespace DetailMap
} // namespace ridgeloom
