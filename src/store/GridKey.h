#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ridgeloom {

// The index of a 0.001-degree tile along one axis: floor(degrees × 1000) in double precision, with no
// tolerance before the floor (1.001 gives 1000, −0.0004 gives −1). Nothing for a non-finite value or one
// whose scaled value lies outside the signed 64-bit range.
std::optional<int64_t> tileIndex(double degrees);

// The text key of the tile holding a coordinate: floor(latitude × 1000), "_", floor(longitude × 1000),
// both in plain decimal ("250_-11" for 0.25, −0.0105). The empty text for a coordinate without a tile.
std::string gridKey(double latitude, double longitude);

} // namespace ridgeloom
