#pragma once

#include "interchange/ImportedActivity.h"
#include "platform/files/UserFile.h"
#include "platform/time/Date.h"
#include "store/PersistedRide.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ridgeloom {

// Turns the bytes of one activity file into a new stored ride: unwraps gzip, picks the reader by the file
// extension, sorts the points by time, computes the totals and encodes the route and heart-rate series.
// Nothing here inserts or saves; the caller owns the returned ride.
namespace RideImportService {

// Output buffer of a gzip member whose trailer gives no size, and the most any member may produce.
inline constexpr size_t gzipDefaultOutputSize = 1'000'000;
inline constexpr size_t gzipMaxOutputSize = 100'000'000;

// Thrown in place of Stopped when the stop came while the ride's series were encoded and compressed, the file read
// whole: nothing of it is kept.
class StoppedWhileEncoding : public Stopped {};

// A new ride, not inserted anywhere. `source` makes the label "<source> (<EXT>)"; without it the label is
// "<EXT>". Throws RideImportError, or FITParser::FITParseError unchanged. `stop` is asked between the pieces a
// gzip member unpacks to, every so many elements or records of the parse, between the steps of building the ride
// and as its series are encoded and compressed; once it says stop this throws Stopped (StoppedWhileEncoding in
// that last step).
std::shared_ptr<PersistedRide> importRide(QByteArrayView data, std::string_view fileName,
                                          std::optional<std::string_view> source = std::nullopt, const Stop& stop = {});

// The duplicate test's rule: the ride [start, start + duration] overlaps `ride` by more than half of the
// shorter of the two durations (both durations positive).
bool overlapsAsDuplicate(Date start, double duration, const PersistedRide& ride);
// True when the ride [start, start + duration] is a duplicate of one of `rides` by that rule. The first match
// answers.
bool isDuplicateImport(Date start, double duration, const std::vector<std::shared_ptr<PersistedRide>>& rides);

// The content of one gzip member, decoded in one pass into a buffer of the size its trailer announces
// (1,000,000 bytes when it says 0, at most `maxOutput`). Throws RideImportError (decompressFailed). `stop` is
// asked between pieces of gunzipPiece bytes of output; once it says stop this throws Stopped.
inline constexpr size_t gunzipPiece = size_t{1} << 20;
QByteArray gunzipData(QByteArrayView data, size_t maxOutput = gzipMaxOutputSize, const Stop& stop = {});

// The most bytes read from one activity file on disk: the same bound as a gzip member's content.
inline constexpr size_t maxActivityFileSize = gzipMaxOutputSize;

// The bytes of a file picked for import, read whole. Only a regular file is read: a pipe, device or folder is
// refused without waiting on it. A file larger than `limit` bytes is refused before anything is read, and one
// that grows past it while being read is refused too. Throws RideImportError (unreadableFile). A large file is
// read a piece at a time, `stop` asked before each: once it says stop this throws Stopped.
QByteArray readImportFile(const QString& path, size_t limit = maxActivityFileSize, const Stop& stop = {});
// Why a file picked for import was not read, in the words the import shows.
std::string refusalText(const files::Refusal& refusal);

// `data` without leading tabs, line feeds, carriage returns and spaces; unchanged when it is all blanks.
QByteArrayView stripLeadingWhitespace(QByteArrayView data);

// The ride for these points (sorted here, stably, by time). Throws RideImportError (noTrackpoints) for none, and
// StoppedWhileEncoding when `stop` says stop while its series are encoded and compressed.
std::shared_ptr<PersistedRide> buildRide(std::vector<ImportedTrackpoint> points,
                                         const std::vector<ImportedLapSummary>& laps,
                                         std::optional<ActivityType> activityType, std::string importLabel,
                                         const Stop& stop = {});

// Haversine length of the track on a sphere of 6,371,000 m.
double trackDistance(const std::vector<ImportedTrackpoint>& points);
// Climb with a 2 m dead band; points without altitude are skipped.
double elevationGain(const std::vector<ImportedTrackpoint>& points);
// Time-weighted mean of the laps' average heart rates (laps with a rate and a positive time).
std::optional<double> lapWeightedAverageHeartRate(const std::vector<ImportedLapSummary>& laps);

} // namespace RideImportService
} // namespace ridgeloom
