/*
 * Converts numbers to and from text with std::to_chars and std::from_chars only. Each append
 * function writes into the caller's string, and each format function wraps it in a fresh one.
 * Parsing checks the decimal grammar by hand first and then passes from_chars the text without its
 * sign, so spellings that from_chars accepts on its own, such as "inf" or "nan", never get
 * through.
 */
#include "platform/json/Numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace ridgeloom::numbers {

bool appendDouble(std::string& out, double value)
{
    // Checked before to_chars, which would otherwise write "inf" or "nan"; `out` is left untouched
    // so the caller decides what to write instead.
    if (!std::isfinite(value)) return false;
    // Shortest round-trip text of a double is at most 24 characters ("-1.2345678901234567e-308"),
    // so the result code need not be checked.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
    return true;
}

std::optional<std::string> formatDouble(double value)
{
    std::string s;
    if (!appendDouble(s, value)) return std::nullopt;
    return s;
}

void appendInteger(std::string& out, long long value)
{
    // The longest long long text is 20 characters: a sign and 19 digits.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

std::string formatInteger(long long value)
{
    std::string out;
    appendInteger(out, value);
    return out;
}

void appendZeroPadded(std::string& out, long long value, int width)
{
    char buffer[24];
    const bool negative = value < 0;
    // The magnitude as unsigned, so the most negative value has one too.
    const auto magnitude =
        negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // Digits of the magnitude only; the sign is written separately so the zeros can go between it
    // and the digits.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    const int digits = static_cast<int>(result.ptr - buffer);
    if (negative) out += '-';
    // The sign counts toward the width: -42 with width 5 gives pad 5 - 2 - 1 = 2 and "-0042";
    // 12345 with width 3 gives a negative pad and no zeros.
    const int pad = width - digits - (negative ? 1 : 0);
    if (pad > 0) out.append(static_cast<size_t>(pad), '0');
    out.append(buffer, result.ptr);
}

void appendFixed(std::string& out, double value, int decimals)
{
    // Out-of-range requests are clamped rather than refused: 20 decimals acts as 17 and -3 as 0.
    decimals = std::clamp(decimals, 0, 17);
    if (std::isnan(value)) {
        out += std::signbit(value) ? "-nan" : "nan";
        return;
    }
    // The largest double has 309 integer digits; add the sign, the point and the decimals.
    char buffer[340];
    // Rounds the exact binary value, so 2.675 (stored just below it) with 2 decimals gives "2.67".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

std::string formatFixed(double value, int decimals)
{
    std::string out;
    appendFixed(out, value, decimals);
    return out;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal grammar: [sign] digits [. digits] [e|E [sign] digits], with digits on at least one side
// of the point. Returns the position of the exponent sign's digits, or npos when there is no negative exponent.
bool validDecimal(std::string_view t, bool& negativeExponent)
{
    // Each step advances `i` past one part of the grammar; any character left over at the end
    // fails the whole text.
    size_t i = 0;
    negativeExponent = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t intDigits = 0, fracDigits = 0;
    while (i < t.size() && isDigit(t[i])) ++i, ++intDigits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i])) ++i, ++fracDigits;
    }
    // Refuses texts with no digits around the point, such as "", "-", "." or "e5"; ".5" and "5."
    // both pass.
    if (intDigits + fracDigits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) negativeExponent = t[i++] == '-';
        size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i])) ++i, ++expDigits;
        // An exponent mark needs digits after it: "1e" and "1e-" are refused.
        if (expDigits == 0) return false;
    }
    // Trailing text fails: "1.5x" and "1.5 " are refused.
    return i == t.size();
}

} // namespace

std::optional<double> parseFiniteDouble(std::string_view text)
{
    bool negativeExponent = false;
    if (!validDecimal(text, negativeExponent)) return std::nullopt;
    // front() is reached only after validDecimal, which refuses empty text.
    const bool negative = text.front() == '-';
    // from_chars does not take a leading '+', and the sign is applied at the end so that "-0" and
    // an underflowing negative both come back as -0.0.
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    double value = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports range errors for both directions; the exponent sign tells them apart, so
    // "1e-400" reads as 0 and "1e400" is refused.
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not a number.
        if (!negativeExponent) return std::nullopt;
        value = 0.0;
    } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> parseFiniteDoubleTrimmed(std::string_view text)
{
    // The six C white-space characters, tested directly so the locale plays no part.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // Text of only white space trims to empty and is refused.
    return parseFiniteDouble(text);
}

std::optional<long long> parseInteger(std::string_view text)
{
    // from_chars takes '-' but not '+', so only '+' is removed here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Refuses "" and a lone "+".
    if (text.empty()) return std::nullopt;
    long long value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow shows as result_out_of_range; trailing text such as "12a" leaves ptr short of the
    // end.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace ridgeloom::numbers
