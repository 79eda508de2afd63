#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "store/SeriesCoding.h"

// A series blob is the JSON array of the series, kept plain or, from 128 bytes of JSON on, as the marker byte
// 0x00 followed by a raw DEFLATE stream (no zlib header or trailer). Readers decide by the first byte.
namespace ridgeloom {

inline constexpr size_t blobCompressionThreshold = 128;
// The DEFLATE level blobs are written at. Readers take any raw DEFLATE stream, so it may change freely.
// Chosen by measurement (bench_blob_codec's level table on a 1-hour and a 10-hour ride, bench_import): the lowest
// level is the only one with which the import service reaches 100 activities a second on one core (about 110-118
// against 94-96 at level 4, where three quarters of an import is compression). Its blobs are about 6 % larger
// than level 4's and 10 % larger than level 6's; levels 2 and 3 are barely faster than 4 and larger.
inline constexpr int blobCompressionLevel = 1;
// Inflation stops here: a blob that would expand past it is unreadable rather than a way to exhaust memory.
inline constexpr size_t blobInflateLimit = size_t{512} * 1024 * 1024;

// What a stored blob may inflate to when it is read: 64 times its own size (1 MiB whatever its size), never past
// blobInflateLimit. Each record of a series carries a random identifier no compressor can shrink, so real series
// stay far below it; a blob built to expand reads as a missing series instead of taking the memory.
inline constexpr size_t blobReadRatio = 64;
inline constexpr size_t blobReadAllowance = size_t{1} << 20;
size_t blobReadLimit(size_t blobSize);

// The blob to store for encoded JSON. Never fails: short input, input that already starts with the marker,
// and input that cannot be compressed come back unchanged.
std::string compressBlob(std::string_view json);

// JSON up to this size is compressed in one call of libdeflate, which cannot be stopped part way: about a tenth of
// a second. Only an activity of days recorded every second (some 180,000 points) encodes to more.
inline constexpr size_t blobCompressionPiece = size_t{32} << 20;

// The same, for a worker that must end soon once `stop` says stop (asked before the work and between pieces; it then
// throws Stopped). JSON of up to `piece` bytes gives compressBlob's blob. Longer JSON is deflated `piece` bytes at a
// time into one raw DEFLATE stream by zlib at the same level, which can pause between pieces where libdeflate
// cannot: the same kind of blob, read the same way, with other bytes than libdeflate's.
std::string compressBlob(std::string_view json, const Stop& stop, size_t piece = blobCompressionPiece);

// Why a compressed blob did not inflate.
enum class InflateFailure {
    unreadable, // shorter than 2 bytes, or not a complete raw DEFLATE stream
    tooLarge,   // it would inflate past the limit
};

// Inflates a compressed blob, marker included (its first byte is skipped whatever it is): the inflated bytes,
// or why there are none.
Expected<std::string, InflateFailure> inflateBlob(std::string_view blob, size_t limit);

// The same without the reason: nothing when the blob does not inflate within `limit` (by default
// blobReadLimit of its size).
std::optional<std::string> decompressBlob(std::string_view blob, size_t limit);
std::optional<std::string> decompressBlob(std::string_view blob);

// The JSON text of a stored blob: nothing for no blob, an empty blob or an unreadable compressed one (one
// that inflates past blobReadLimit included).
std::optional<std::string> blobJSON(const std::optional<std::string_view>& blob);

// A stored blob decoded as a series: nothing when the blob is missing, unreadable (as blobJSON) or not a
// valid array.
template <class Record>
std::optional<std::vector<Record>> decodeSeriesBlob(std::string_view blob);

// Encodes and compresses a series, or tells why it cannot be encoded (a non-finite number).
template <class Record>
Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<Record>& records);

extern template Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<RoutePoint>&);
extern template Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<HeartRateSample>&);
extern template Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<PowerSample>&);
extern template Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<CadenceSample>&);
extern template Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<TrailSegment>&);
extern template std::optional<std::vector<RoutePoint>> decodeSeriesBlob<RoutePoint>(std::string_view);
extern template std::optional<std::vector<HeartRateSample>> decodeSeriesBlob<HeartRateSample>(std::string_view);
extern template std::optional<std::vector<PowerSample>> decodeSeriesBlob<PowerSample>(std::string_view);
extern template std::optional<std::vector<CadenceSample>> decodeSeriesBlob<CadenceSample>(std::string_view);
extern template std::optional<std::vector<TrailSegment>> decodeSeriesBlob<TrailSegment>(std::string_view);

} // namespace ridgeloom
