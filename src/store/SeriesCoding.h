#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/json/JsonWriter.h"
#include "store/RoutePoint.h"
#include "store/TrailSegment.h"

// The JSON form of a ride's series, shared with the phone and watch applications: one array of objects whose
// keys are the field names, UUIDs upper-case, times as seconds since 2001-01-01.
//
// Writing fails as a whole (no text, only the failure) when a number is NaN or infinite.
// Reading is strict: every field must be present, non-null and of its form, or the whole list is refused.
// Unknown keys are ignored.
namespace ridgeloom::series {

Expected<std::string, JsonWriter::Failure> encode(std::span<const RoutePoint> points);
Expected<std::string, JsonWriter::Failure> encode(std::span<const HeartRateSample> samples);
Expected<std::string, JsonWriter::Failure> encode(std::span<const PowerSample> samples);
Expected<std::string, JsonWriter::Failure> encode(std::span<const CadenceSample> samples);
Expected<std::string, JsonWriter::Failure> encode(std::span<const TrailSegment> segments);

// The same text as `encode`, written into a buffer the calling thread keeps and valid until that thread encodes
// again: spares a series on its way to compression an allocation of its own. `stop` is asked every so many
// records (PeriodicStop); once it says stop this throws Stopped.
template <class Record>
Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const Record> records, const Stop& stop = {});

template <class Record>
std::optional<std::vector<Record>> decode(std::string_view json);

extern template Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const RoutePoint>, const Stop&);
extern template Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const HeartRateSample>, const Stop&);
extern template Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const PowerSample>, const Stop&);
extern template Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const CadenceSample>, const Stop&);
extern template Expected<std::string_view, JsonWriter::Failure> encodeToThreadBuffer(std::span<const TrailSegment>, const Stop&);

extern template std::optional<std::vector<RoutePoint>> decode<RoutePoint>(std::string_view);
extern template std::optional<std::vector<HeartRateSample>> decode<HeartRateSample>(std::string_view);
extern template std::optional<std::vector<PowerSample>> decode<PowerSample>(std::string_view);
extern template std::optional<std::vector<CadenceSample>> decode<CadenceSample>(std::string_view);
extern template std::optional<std::vector<TrailSegment>> decode<TrailSegment>(std::string_view);

} // namespace ridgeloom::series
