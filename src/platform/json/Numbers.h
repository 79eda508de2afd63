#pragma once

#include <optional>
#include <string>
#include <string_view>

// Locale-independent number text. The application calls setlocale, so nothing here goes through
// printf, strtod or iostreams: only std::to_chars and std::from_chars.
namespace ridgeloom::numbers {

// Appends the shortest text that reads back to the same double ("86400", "86400.5", "1e-07").
// Returns false and appends nothing for NaN or an infinity.
bool appendDouble(std::string& out, double value);
std::optional<std::string> formatDouble(double value);

// Appends a signed integer in decimal, no grouping ("%lld").
void appendInteger(std::string& out, long long value);
std::string formatInteger(long long value);

// Appends a whole number padded with zeros to at least `width` characters, the sign included ("%0<width>lld").
void appendZeroPadded(std::string& out, long long value, int width);

// Appends the value with exactly `decimals` digits after the point (0…17), rounded as printf's "%.<decimals>f"
// rounds in the C locale: the exact binary value is rounded and an exact halfway case goes to the even
// neighbour (0.5 → "0", 1.5 → "2", 36.5 → "36"); a negative value that rounds to zero keeps its sign ("-0").
// NaN and the infinities give "nan", "-nan", "inf" and "-inf".
void appendFixed(std::string& out, double value, int decimals);
std::string formatFixed(double value, int decimals);

// Reads a whole text as a finite double, C locale: an optional sign ("-" or "+"), digits with an optional
// fraction and exponent. "nan", "inf", hexadecimal forms, empty text and values that overflow are refused.
// A value too small to represent reads as zero.
std::optional<double> parseFiniteDouble(std::string_view text);

// The same, after trimming ASCII white space around the text.
std::optional<double> parseFiniteDoubleTrimmed(std::string_view text);

// Reads a whole text as a decimal integer (optional sign), refusing overflow.
std::optional<long long> parseInteger(std::string_view text);

} // namespace ridgeloom::numbers
