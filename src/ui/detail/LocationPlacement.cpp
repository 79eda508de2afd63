#include "ui/detail/LocationPlacement.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "platform/diagnostics/DetachedTask.h"
#include "ui/detail/RideDetailModel.h"
#include "usecases/RidePlaceNaming.h"

namespace ridgeloom::LocationPlacement {

namespace {

// Looks the city of a placed point up and stores it (RidePlaceNaming). Bound to neither the pane nor the activity
// shown: it runs to its end when the pane shows another activity or is gone, and writes to the activity it was
// started for. While the pane lives, a later placement of the same activity from it wins, and the pane redraws
// with the city or tells that it was not saved.
[[nodiscard]] QCoro::Task<void> lookUpCity(QPointer<RideDetailModel> model, data::ModelContext& context,
                                           PersistentLogger& logger, data::PersistentIdentifier ride,
                                           uint64_t generation, std::vector<RoutePoint> route,
                                           ParkDetectionService::Services& services)
{
    const std::function<bool()> latestPlacement = [model, ride, generation] {
        return !model || model->placementGeneration(ride) == generation;
    };
    const data::Expected<std::optional<std::string>> named =
        co_await RidePlaceNaming::nameCity(context, logger, ride, std::move(route), services, latestPlacement);
    // With no pane left, a failed save is only logged, and the city stays unsaved in the context.
    if (!model || (named && !*named)) co_return;
    model->noteRideEdit(named ? data::Expected<void>() : data::Expected<void>(named.error()));
}

} // namespace

CoordinateRegion placedRegion(double latitude, double longitude)
{
    CoordinateRegion region;
    region.center = {latitude, longitude};
    region.span = {placedSpan, placedSpan};
    return region;
}

bool applyLocation(RideDetailModel& model, const data::PersistentIdentifier& ride, Source source, double latitude,
                   double longitude)
{
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) return false;
    const std::shared_ptr<PersistedRide>& shownRide = model.ride();
    const bool shown = shownRide && shownRide->persistentModelID() == ride;
    // The context's copy of the activity, the shown object when the context has none.
    std::shared_ptr<PersistedRide> target = model.modelContext().model<PersistedRide>(ride);
    if (!target && shown) target = shownRide;
    if (!target || !target->isLive()) return false;
    if (source == Source::photo ? target->routeData().has_value()
                                : (shown ? model.routePoints().size() : target->routePoints()->size()) > 1)
        return false;

    RoutePoint point;
    point.id = Uuid::random();
    point.coordinate = {latitude, longitude};
    point.altitude = 0.0;
    point.timestamp = target->date();
    const std::vector<RoutePoint> route{point};

    target->setRoutePoints(route);
    target->setCity(std::nullopt);
    target->setMapCenterLat(std::nullopt);
    target->setMapCenterLon(std::nullopt);
    target->setMapSpanLat(std::nullopt);
    target->setMapSpanLon(std::nullopt);
    model.saveRideEdit();
    // The view follows whether or not the save went through, when it shows the activity.
    if (shown) {
        model.showPlacedRoute(route);
        model.setMapPosition({placedRegion(latitude, longitude)});
    }

    const uint64_t generation = model.beginPlacement(ride);
    runDetached(lookUpCity(QPointer<RideDetailModel>(&model), model.modelContext(), model.logger(), ride, generation,
                           route, model.placeServices()),
                "City lookup");
    return true;
}

bool applyLocation(RideDetailModel& model, Source source, double latitude, double longitude)
{
    if (!model.ride()) return false;
    return applyLocation(model, model.ride()->persistentModelID(), source, latitude, longitude);
}

bool applyLocation(RideDetailModel& model, bool fromPicker, double latitude, double longitude)
{
    return applyLocation(model, fromPicker ? Source::picker : Source::photo, latitude, longitude);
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
