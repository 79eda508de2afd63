#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/json/Uuid.h"

namespace ridgeloom {

class OSMCacheStore;
class PersistedRide;

namespace data {
class ModelContext;
}

// The street and trail detection of one activity, started by hand, one at a time per activity. Each activity
// keeps its own state: while its detection runs its status is "Detecting…"; once it ends, the outcome's message
// ("Detected 3 streets & trails."), or no status when the activity was deleted meanwhile.
// Nothing cancels a detection, and it is not tied to this object: one still running when this object goes away
// runs to its end and stores the segments it names; only the state kept here is then gone.
class RideStreetDetection : public QObject {
    Q_OBJECT
public:
    explicit RideStreetDetection(QObject* parent = nullptr);

    // Votes go to `store` (the shared vote store when null).
    void setVoteStore(OSMCacheStore* store) { voteStore_ = store; }

    // Detects the streets and trails of `ride`, stored in `context`, and returns once it has ended. Does nothing
    // while a detection of the same activity runs.
    [[nodiscard]] QCoro::Task<void> detect(std::shared_ptr<PersistedRide> ride, data::ModelContext& context);

    bool isDetecting(const Uuid& rideID) const { return running_.contains(rideID); }
    std::optional<QString> status(const Uuid& rideID) const;

signals:
    // A detection of the activity started: it is detecting, its status "Detecting…".
    void started(const Uuid& rideID);
    // A detection of the activity ended: it is not detecting, its status is the outcome's.
    void finished(const Uuid& rideID);

private:
    OSMCacheStore* voteStore_ = nullptr;
    std::set<Uuid> running_;
    std::map<Uuid, QString> status_;
};

} // namespace ridgeloom
