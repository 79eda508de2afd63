#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "places/ParkDetectionService.h"
#include "platform/data/ModelContext.h"
#include "store/RoutePoint.h"

namespace ridgeloom {

class PersistentLogger;

// Naming the city of one activity after it was placed at a point (from a photo or the location picker).
namespace RidePlaceNaming {

// Looks the city at `route` up through `services` and stores it as the city of the activity `ride` in `context`,
// which it then saves. The lookup is bound to no window: it writes to the activity it was started for, whatever
// is shown by the time it answers. Once the city is known, `stillWanted` (when given) says whether the answer
// still counts; a later placement of the same activity has a lookup of its own.
// Answers the city stored, or nothing when none was: no city was found, the answer no longer counts, or the
// activity was deleted meanwhile. A save that fails is logged at error under "Persistence" and answered as its
// error, for the window where the user acted to tell; the city then stays unsaved in the context.
[[nodiscard]] QCoro::Task<data::Expected<std::optional<std::string>>> nameCity(data::ModelContext& context,
                                                                               PersistentLogger& logger,
                                                                               data::PersistentIdentifier ride,
                                                                               std::vector<RoutePoint> route,
                                                                               ParkDetectionService::Services& services,
                                                                               std::function<bool()> stillWanted = {});

} // namespace RidePlaceNaming
} // namespace ridgeloom
