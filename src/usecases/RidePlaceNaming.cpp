/*
 * Looks up the city for a route, writes it to one activity and saves. The lookup runs first and
 * holds no reference to the activity. The activity is found again by its identifier only after the
 * answer arrives, so a deletion during the wait is noticed. A failed save is logged and returned
 * as the error.
 */
#include "usecases/RidePlaceNaming.h"

#include "diagnostics/PersistentLogger.h"
#include "places/LocationNamingService.h"
#include "store/PersistedRide.h"

namespace ridgeloom::RidePlaceNaming {

[[nodiscard]] QCoro::Task<data::Expected<std::optional<std::string>>> nameCity(data::ModelContext& context,
                                                                               PersistentLogger& logger,
                                                                               data::PersistentIdentifier ride,
                                                                               std::vector<RoutePoint> route,
                                                                               ParkDetectionService::Services& services,
                                                                               std::function<bool()> stillWanted)
{
    const std::optional<std::string> name = co_await LocationNamingService::cityName(std::move(route), services);
    // An empty optional is an ordinary answer, not an error: the caller cannot tell a city that
    // was not found from a request that was withdrawn.
    if (!name || (stillWanted && !stillWanted())) co_return std::optional<std::string>();
    // The activity may have been deleted while the lookup ran.
    const auto target = context.model<PersistedRide>(ride);
    if (!target || !target->isLive()) co_return std::optional<std::string>();
    target->setCity(*name);
    if (const auto saved = context.save(); !saved) {
        logger.log(PersistentLogger::Level::error, std::string_view("Persistence"),
                   "PersistedRideEdit save failed \xE2\x80\x94 " + saved.error().localizedDescription());
        // The city set above is not undone, so it stays as an unsaved change in the context.
        co_return saved.error();
    }
    co_return name;
}

} // namespace ridgeloom::RidePlaceNaming
