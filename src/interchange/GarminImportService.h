#pragma once

#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/time/Date.h"
#include "store/ActivityType.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ridgeloom {

// One activity summary of a Garmin account export, in the units of the rest of the application.
struct GarminActivity {
    int64_t activityId = 0;
    std::optional<std::string> activityType; // Garmin's key, e.g. "mountain_biking"
    Date startTimestamp = Date::fromTimeIntervalSince1970(0);
    double duration = 0.0;      // seconds
    double distance = 0.0;      // metres
    double elevationGain = 0.0; // metres
    double avgHR = 0.0;
    double maxHR = 0.0;
    double calories = 0.0;
    std::optional<std::string> name;
};

// Reads the parts of a Garmin account export that the import needs: the folder of uploaded ZIP archives and
// the activity summaries. It only reads; problems give empty or absent results.
namespace GarminImportService {

struct Folders {
    std::optional<QString> fitness;       // DI_CONNECT/DI-Connect-Fitness
    std::optional<QString> uploadedFiles; // DI_CONNECT/DI-Connect-Uploaded-Files
};

// Each folder only when something exists at its path.
Folders locateFolders(const QString& exportFolder);
// The ZIP archives at the folder's top level (extension "zip" in any case), by file name in code-point order.
std::vector<QString> uploadedArchives(const QString& uploadedFilesFolder);
// The most summaries kept from all files together (centuries of daily activities), and the largest summary
// file read.
inline constexpr size_t maxSummaries = 100'000;
inline constexpr size_t maxSummaryFileSize = 200'000'000;
inline constexpr size_t summaryBytesBetweenChecks = size_t{1} << 20;

// Every activity of every summary file ("summarizedActivities" in the name, extension "json"), files in
// listing order; a file that cannot be read (not a regular file, larger than maxSummaryFileSize), has another
// shape or would take the count past maxSummaries is skipped. `stop` is asked between the files, between the
// pieces of a large one and every so many activities; once it says stop the answer is Stopped, with nothing read.
Expected<std::vector<GarminActivity>, Stopped> loadSummaries(const QString& fitnessFolder, const Stop& stop = {});
// The activities of one summary file's text: an array of objects whose first holds
// "summarizedActivitiesExport", an array of objects. Nothing for another shape or more than `room` activities.
// `stop` is asked every so many activities, and before an activity that starts summaryBytesBetweenChecks bytes or
// more after the last question; once it says stop this throws Stopped.
std::optional<std::vector<GarminActivity>> readSummaries(std::string_view text, size_t room = maxSummaries,
                                                         const Stop& stop = {});
// Garmin's activity-type key (any case) as an activity type; `other` for none or an unknown key.
ActivityType activityType(const std::optional<std::string>& key);

} // namespace GarminImportService
} // namespace ridgeloom
