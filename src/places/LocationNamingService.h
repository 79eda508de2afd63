#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "places/LocationCandidate.h"
#include "places/ParkDetectionService.h"
#include "store/RoutePoint.h"

namespace ridgeloom {

// Names the place of an activity from its route: its city by reverse geocoding, or a park found by
// ParkDetectionService. Stores and logs nothing; failed lookups give answers without a name. Main thread only.
namespace LocationNamingService {

using Services = ParkDetectionService::Services;

inline constexpr std::chrono::milliseconds cityLookupPause{200};

// The city at the route's mean position: the first placemark's locality, else its sub-administrative area.
// A present but empty text is the answer. Nothing, with no request, for an empty route.
[[nodiscard]] QCoro::Task<std::optional<std::string>> cityName(std::vector<RoutePoint> route,
                                                               Services& services = Services::standard());
// A park when the route (5 points or more) lies in one, else the city.
[[nodiscard]] QCoro::Task<std::optional<std::string>> bestLocationName(std::vector<RoutePoint> route,
                                                                       Services& services = Services::standard());
// Every plausible name, each once: parks best first, then the cities at the first, last, middle and mean
// positions. A 200 ms pause follows every city lookup.
[[nodiscard]] QCoro::Task<std::vector<LocationCandidate>> locationCandidates(std::vector<RoutePoint> route,
                                                                             Services& services = Services::standard());
// First, last, middle and mean positions (first and mean for a one-point route; nothing for none).
std::vector<CodableCoordinate> samplePoints(const std::vector<RoutePoint>& route);

} // namespace LocationNamingService
} // namespace ridgeloom
