#pragma once

#include "platform/time/Date.h"
#include "store/ActivityType.h"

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

// What each activity-file reader returns.
struct ImportedActivity {
    std::optional<std::string> name; // UTF-8; only GPX gives one
    std::vector<ImportedTrackpoint> trackpoints;
    std::vector<ImportedLapSummary> laps;
    std::optional<ActivityType> activityType;
};

} // namespace ridgeloom
