#pragma once

#include "platform/time/Date.h"
#include "store/ActivityType.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ridgeloom {

// One point of an imported track. A reader creates it only when latitude, longitude and time are known.
struct ImportedTrackpoint {
    double latitude = 0.0;             // degrees
    double longitude = 0.0;            // degrees
    std::optional<double> altitude;    // metres
    Date timestamp;
    std::optional<double> heartRate;   // beats per minute
};

// The totals of one lap as the file states them; a total the file does not give is 0.
struct ImportedLapSummary {
    double totalTimeSeconds = 0.0;
    double distanceMeters = 0.0;
    double calories = 0.0;
    std::optional<double> averageHeartRate;
    std::optional<double> maxHeartRate;
};

// The most laps a reader accepts: far beyond any real activity, and few enough that a file of tiny lap
// messages cannot turn a small input into gigabytes of summaries. A file with more is refused.
inline constexpr size_t maxImportedLaps = 100'000;

// The most track points whose route the store can read back (the encoded route must inflate within the
// store's limit). Readers keep this many and only count the rest, so an oversized file costs no more memory
// than the largest ride that could be stored, and the import can name how many points it had.
size_t maxStorableTrackpoints();

// What each activity-file reader returns.
struct ImportedActivity {
    std::optional<std::string> name; // UTF-8; only GPX gives one
    std::vector<ImportedTrackpoint> trackpoints;
    std::vector<ImportedLapSummary> laps;
    std::optional<ActivityType> activityType;
    size_t trackpointsNotKept = 0; // points read past maxStorableTrackpoints()
};

} // namespace ridgeloom
