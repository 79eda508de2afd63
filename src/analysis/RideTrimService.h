#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Expected.h"
#include "platform/data/Value.h"
#include "platform/json/JsonWriter.h"
#include "platform/time/Date.h"
#include "store/RoutePoint.h"

namespace ridgeloom {

class PersistedRide;

// Cuts the end off a stored ride and keeps what was there for 30 days, so the cut can be undone byte for
// byte. Works on a ride the main context owns; never saves, never throws. The current time is always
// passed in by the caller.
namespace RideTrimService {

// How long after a trim it can still be undone: 30 days.
inline constexpr double undoWindow = 2592000.0;

// The state of a ride just before its latest trim, kept as JSON in `preTrimBackup`.
struct PreTrimBackup {
    std::optional<data::Blob> routeData;
    std::optional<data::Blob> heartRateData;
    std::optional<data::Blob> powerData;
    double duration = 0.0;
    double distance = 0.0;
    double elevationGain = 0.0;
    double activeTime = 0.0;
    double averageHeartRate = 0.0;
    double maxHeartRate = 0.0;
    double averagePower = 0.0;
    double maxPower = 0.0;
    double averageCadence = 0.0;

    // The twelve values of the ride as they are now.
    static PreTrimBackup of(const PersistedRide& ride);

    // One compact JSON object: blobs as padded standard Base64 (left out when absent), the nine numbers
    // always present. A number that is not finite fails it.
    Expected<std::string, JsonWriter::Failure> encode() const;
    // A byte key that is missing or null is absent; every number key must be present and hold a number;
    // Base64 that is not strict, padded standard Base64 makes the whole backup unreadable. Other keys are
    // ignored.
    static std::optional<PreTrimBackup> decode(std::string_view json);

    friend bool operator==(const PreTrimBackup&, const PreTrimBackup&) = default;
};

// The moment a scrubber fraction (clamped to 0…1) stands for: measured on active time for a route of two
// or more points, else across the span of the recorded samples.
Date cutoffDate(const PersistedRide& ride, double fraction);

// Removes the route points, heart-rate and power samples after `cut` (a sample at `cut` stays), recomputes
// the totals and keeps a backup of the state before. When that backup cannot be encoded (a total is not a
// finite number) the ride is trimmed all the same, without a backup, and the trim cannot be undone. A ride
// whose series the store failed to read is left unchanged, the failure is logged and the result is false:
// cutting it would store empty series in place of the unread ones.
bool trim(PersistedRide& ride, Date cut, Date now);

// Whether a trim of the ride now would keep its backup, so it could be undone: every one of the nine totals
// the backup holds is a finite number.
bool trimKeepsBackup(const PersistedRide& ride);

// A backup is present and now − trimmedAt is less than 30 days (a trimmedAt in the future counts as inside).
bool canUndoTrim(const PersistedRide& ride, Date now);

// Puts the backed-up blobs and totals back and clears the trim state. False, changing nothing, when there
// is no readable backup or the window has passed.
bool undoTrim(PersistedRide& ride, Date now);

// Drops the backup 30 days or more after the trim; the ride stays marked as trimmed.
void expireBackupIfNeeded(PersistedRide& ride, Date now);

// Metres along the route, point to point.
double routeDistance(std::span<const RoutePoint> points);

// Elevation gain of the route's altitudes.
double elevationGain(std::span<const RoutePoint> points);

} // namespace RideTrimService
} // namespace ridgeloom
