#include "store/GridKey.h"

#include <cmath>

#include "platform/json/Numbers.h"

namespace ridgeloom {

std::optional<int64_t> tileIndex(double degrees)
{
    const double scaled = std::floor(degrees * 1000.0);
    // 2^63 is exact as a double; anything at or above it (or NaN) has no 64-bit value.
    constexpr double limit = 9223372036854775808.0;
    if (!(scaled >= -limit && scaled < limit)) return std::nullopt;
    return static_cast<int64_t>(scaled);
}

std::string gridKey(double latitude, double longitude)
{
    const auto x = tileIndex(latitude);
    const auto y = tileIndex(longitude);
    if (!x || !y) return {};
    std::string key;
    numbers::appendInteger(key, *x);
    key += '_';
    numbers::appendInteger(key, *y);
    return key;
}

} // namespace ridgeloom
