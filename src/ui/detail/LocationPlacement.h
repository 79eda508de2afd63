#pragma once

#include <QString>

#include <optional>
#include <string>

#include "analysis/RideDetailData.h"
#include "platform/data/PersistentModel.h"

namespace ridgeloom {

class RideDetailModel;

// Placing an activity without a track at one point: from the first added photo with a GPS position, or by
// hand from the location picker. Placing writes a one-point route at the start time, clears the stored
// place name and map region, saves, centres the map on the point and looks the city up in the background.
namespace LocationPlacement {

// The span of the region the map shows around a placed point, in degrees of latitude and longitude.
inline constexpr double placedSpan = 0.05;

enum class Source { photo, picker };

// Places the activity `ride` at (latitude, longitude), whether or not the pane still shows it; the pane's map
// follows only when it does. A photo places only an activity with no stored route; the picker places or moves
// one with at most one route point. The city lookup that follows runs to its end even when the pane goes
// away meanwhile. Returns whether it placed.
bool applyLocation(RideDetailModel& model, const data::PersistentIdentifier& ride, Source source, double latitude,
                   double longitude);
// The same for the activity shown.
bool applyLocation(RideDetailModel& model, Source source, double latitude, double longitude);
bool applyLocation(RideDetailModel& model, bool fromPicker, double latitude, double longitude);

// The label of the button over the map ("Set Location", "Move Pin"), or nothing when it is not shown.
std::optional<QString> setLocationOverlayLabel(const RideDetailModel& model);
// Where the location picker opens: the first coordinate, or latitude 0, longitude 0.
LocationCoordinate2D pickerInitialCoordinate(const RideDetailModel& model);
// The camera region around a placed point.
CoordinateRegion placedRegion(double latitude, double longitude);

} // namespace LocationPlacement
} // namespace ridgeloom
