#include "usecases/RideStreetDetection.h"

#include <QPointer>

#include "osm/StreetTrailDetector.h"
#include "platform/CancellationToken.h"
#include "store/PersistedRide.h"

namespace ridgeloom {

RideStreetDetection::RideStreetDetection(QObject* parent) : QObject(parent) {}

std::optional<QString> RideStreetDetection::status(const Uuid& rideID) const
{
    const auto it = status_.find(rideID);
    if (it == status_.end()) return std::nullopt;
    return it->second;
}

QCoro::Task<void> RideStreetDetection::detect(std::shared_ptr<PersistedRide> ride, data::ModelContext& context)
{
    const Uuid id = ride->rideID();
    if (isDetecting(id)) co_return;
    running_.insert(id);
    status_[id] = QStringLiteral("Detecting\u2026");
    emit started(id);

    const QPointer<RideStreetDetection> self(this);
    // Nothing cancels the detection: it stores its segments even when this object is gone by the time it ends.
    const CancellationToken never;
    OSMCacheStore* store = voteStore_;
    const std::optional<StreetTrailDetector::Outcome> outcome =
        co_await StreetTrailDetector::detect(ride, context, never, store);
    if (!self) co_return; // its state went with this object

    running_.erase(id);
    if (outcome)
        status_[id] = QString::fromStdString(outcome->message());
    else
        status_.erase(id); // the activity was deleted meanwhile
    emit finished(id);
}

} // namespace ridgeloom
