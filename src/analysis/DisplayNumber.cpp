/*
 * Formats numbers through std::to_chars. Each string-returning function starts from an empty
 * string and delegates to its append form, so callers can also write into a string they already
 * hold.
 */
#include "analysis/DisplayNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ridgeloom::displayNumber {

void appendFixed(std::string& out, double value, int decimals)
{
    // Precisions outside 0 to 17 are clamped, so a negative count acts as 0 and anything above 17
    // acts as 17.
    decimals = std::clamp(decimals, 0, 17);
    // NaN is written by hand so that its sign bit picks "nan" or "-nan". Infinities go on to
    // to_chars, which writes "inf" or "-inf".
    if (std::isnan(value)) {
        out += std::signbit(value) ? "-nan" : "nan";
        return;
    }
    // The largest double has 309 integer digits; add the sign, the point and the decimals.
    char buffer[340];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

std::string fixed(double value, int decimals)
{
    std::string out;
    appendFixed(out, value, decimals);
    return out;
}

void appendInteger(std::string& out, int64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

std::string integer(int64_t value)
{
    std::string out;
    appendInteger(out, value);
    return out;
}

void appendZeroPadded(std::string& out, int64_t value, int width)
{
    char buffer[24];
    const bool negative = value < 0;
    // The magnitude as unsigned, so the most negative value has one too.
    const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    const int digits = static_cast<int>(result.ptr - buffer);
    if (negative) out += '-';
    // The sign counts toward the width. For -42 at width 5 there are two digits and one sign, so
    // pad is 2 and the text is "-0042". A width at or below the length adds no zeros.
    const int pad = width - digits - (negative ? 1 : 0);
    if (pad > 0) out.append(static_cast<size_t>(pad), '0');
    out.append(buffer, result.ptr);
}

} // namespace ridgeloom::displayNumber
