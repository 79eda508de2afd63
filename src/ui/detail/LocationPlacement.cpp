#include "ui/detail/LocationPlacement.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "places/LocationNamingService.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom::LocationPlacement {

namespace {

// Looks the city of a placed point up and stores it. Not tied to the pane's widgets: it runs to its end
// even when the pane shows another activity meanwhile, and writes to the activity it was started for.
QCoro::Task<void> lookUpCity(QPointer<RideDetailModel> model, data::PersistentIdentifier ride, uint64_t generation,
                             std::vector<RoutePoint> route, ParkDetectionService::Services& services)
{
    const std::optional<std::string> name = co_await LocationNamingService::cityName(std::move(route), services);
    if (!name || !model) co_return;
    storeLookedUpCity(*model, ride, generation, *name);
}

} // namespace

CoordinateRegion placedRegion(double latitude, double longitude)
{
    CoordinateRegion region;
    region.center = {latitude, longitude};
    region.span = {placedSpan, placedSpan};
    return region;
}

bool applyLocation(RideDetailModel& model, Source source, double latitude, double longitude)
{
    const std::shared_ptr<PersistedRide> shown = model.ride();
    if (!shown || !std::isfinite(latitude) || !std::isfinite(longitude)) return false;
    if (source == Source::photo ? shown->routeData().has_value() : model.routePoints().size() > 1) return false;

    RoutePoint point;
    point.id = Uuid::random();
    point.coordinate = {latitude, longitude};
    point.altitude = 0.0;
    point.timestamp = shown->date();
    const std::vector<RoutePoint> route{point};

    model.editRide([&route](PersistedRide& ride) {
        ride.setRoutePoints(route);
        ride.setCity(std::nullopt);
        ride.setMapCenterLat(std::nullopt);
        ride.setMapCenterLon(std::nullopt);
        ride.setMapSpanLat(std::nullopt);
        ride.setMapSpanLon(std::nullopt);
    });
    // The view follows whether or not the save went through.
    model.showPlacedRoute(route);
    model.setMapPosition({placedRegion(latitude, longitude)});

    const data::PersistentIdentifier id = shown->persistentModelID();
    const uint64_t generation = model.beginPlacement(id);
    auto detached = lookUpCity(QPointer<RideDetailModel>(&model), id, generation, route, model.placeServices());
    return true;
}

bool applyLocation(RideDetailModel& model, bool fromPicker, double latitude, double longitude)
{
    return applyLocation(model, fromPicker ? Source::picker : Source::photo, latitude, longitude);
}

bool storeLookedUpCity(RideDetailModel& model, const data::PersistentIdentifier& ride, uint64_t generation,
                       const std::string& name)
{
    // A later placement of the same activity has its own lookup, whose answer counts.
    if (model.placementGeneration(ride) != generation) return false;
    // The activity may have been deleted while the lookup ran.
    const auto target = model.modelContext().model<PersistedRide>(ride);
    if (!target) return false;
    target->setCity(name);
    model.saveRideEdit();
    return true;
}

std::optional<QString> setLocationOverlayLabel(const RideDetailModel& model)
{
    const auto& ride = model.ride();
    if (!ride || model.coordinates().size() >= 2) return std::nullopt;
    const auto activity = ride->activity();
    if (!activity || !RideDetailData::isRouteless(*activity)) return std::nullopt;
    return model.coordinates().empty() ? QStringLiteral("Set Location") : QStringLiteral("Move Pin");
}

LocationCoordinate2D pickerInitialCoordinate(const RideDetailModel& model)
{
    return model.coordinates().empty() ? LocationCoordinate2D{0.0, 0.0} : model.coordinates().front();
}

} // namespace ridgeloom::LocationPlacement
