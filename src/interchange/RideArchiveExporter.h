#pragma once

#include "platform/CancellationToken.h"
#include "platform/json/Uuid.h"
#include "platform/time/Date.h"
#include "store/PersistedRide.h"
#include "store/TrailSegment.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ridgeloom {

// Writes the application's own archive of activities ("Ridgeloom Format"): one compact JSON document with
// sorted keys, ISO 8601 dates in whole UTC seconds and every series blob as Base64 of its stored bytes.
namespace RideArchiveExporter {

// One ride of an archive. Blobs are Base64 texts; an absent optional is left out of the document.
struct ArchivedRide {
    Uuid rideID;
    Date date;
    double duration = 0.0;
    double distance = 0.0;
    double elevationGain = 0.0;
    double averageHeartRate = 0.0;
    double maxHeartRate = 0.0;
    double calories = 0.0;
    double activeTime = 0.0;
    std::optional<std::string> routeData;
    std::optional<std::string> heartRateData;
    std::optional<Uuid> healthKitUUID;
    std::optional<std::string> activityType;
    std::optional<std::string> importSource;
    std::optional<Date> deletedAt;
    std::optional<std::string> stravaActivityId;
    std::optional<std::string> startWeatherData;
    std::optional<std::string> endWeatherData;
    std::optional<std::string> city;
    std::optional<double> startElevation;
    std::optional<std::string> notes;
    std::optional<std::vector<TrailSegment>> segments;
    std::optional<std::string> appVersion;
    std::optional<double> averageStepCadence;
    std::optional<double> maxStepCadence;
    std::optional<std::string> cadenceData;
};

struct Archive {
    int64_t version = 1;
    Date exportDate;
    std::string appName = "Ridgeloom";
    std::vector<ArchivedRide> rides;
};

// A number (or date) that cannot be written. The message names the ride, so the user can find it.
class EncodingError : public std::exception {
public:
    explicit EncodingError(std::string message) : message_(std::move(message)) {}
    const std::string& localizedDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The archive of `rides`, in the given order, stamped with the current time. Throws EncodingError, naming the
// ride, when a ride's stored data cannot be read.
Archive makeArchive(const std::vector<std::shared_ptr<PersistedRide>>& rides);
ArchivedRide archivedRide(const PersistedRide& ride);

// The document's bytes. Throws EncodingError when a number or date is not finite; then nothing is produced.
std::string encode(const Archive& archive);
// The same for an encoding that may have to end early (the export writing it is cancelled): `stop` is asked
// before each ride, and once it answers true nothing is produced.
std::optional<std::string> encode(const Archive& archive, const Stop& stop);

// Standard Base64 with padding and no line breaks.
std::string base64(std::string_view bytes);

} // namespace RideArchiveExporter
} // namespace ridgeloom
