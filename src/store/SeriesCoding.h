#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/RoutePoint.h"
#include "store/TrailSegment.h"

// The JSON form of a ride's series, shared with the phone and watch applications: one array of objects whose
// keys are the field names, UUIDs upper-case, times as seconds since 2001-01-01.
//
// Writing fails as a whole (nothing is produced) when a number is NaN or infinite.
// Reading is strict: every field must be present, non-null and of its form, or the whole list is refused.
// Unknown keys are ignored.
namespace ridgeloom::series {

std::optional<std::string> encode(std::span<const RoutePoint> points);
std::optional<std::string> encode(std::span<const HeartRateSample> samples);
std::optional<std::string> encode(std::span<const PowerSample> samples);
std::optional<std::string> encode(std::span<const CadenceSample> samples);
std::optional<std::string> encode(std::span<const TrailSegment> segments);

// The same text as `encode`, written into a buffer the calling thread keeps and valid until that thread encodes
// again: spares a series on its way to compression an allocation of its own.
template <class Record>
std::optional<std::string_view> encodeToThreadBuffer(std::span<const Record> records);

template <class Record>
std::optional<std::vector<Record>> decode(std::string_view json);

extern template std::optional<std::string_view> encodeToThreadBuffer(std::span<const RoutePoint>);
extern template std::optional<std::string_view> encodeToThreadBuffer(std::span<const HeartRateSample>);
extern template std::optional<std::string_view> encodeToThreadBuffer(std::span<const PowerSample>);
extern template std::optional<std::string_view> encodeToThreadBuffer(std::span<const CadenceSample>);
extern template std::optional<std::string_view> encodeToThreadBuffer(std::span<const TrailSegment>);

extern template std::optional<std::vector<RoutePoint>> decode<RoutePoint>(std::string_view);
extern template std::optional<std::vector<HeartRateSample>> decode<HeartRateSample>(std::string_view);
extern template std::optional<std::vector<PowerSample>> decode<PowerSample>(std::string_view);
extern template std::optional<std::vector<CadenceSample>> decode<CadenceSample>(std::string_view);
extern template std::optional<std::vector<TrailSegment>> decode<TrailSegment>(std::string_view);

} // namespace ridgeloom::series
