#pragma once

#include <cstdint>
#include <string>

// Numbers in the texts shown to the user. The application calls setlocale, so nothing here goes through
// printf or iostreams: every text is made with std::to_chars and reads the same under any locale
// (a full stop as the decimal separator, no digit grouping).
namespace ridgeloom::displayNumber {

// The value with exactly `decimals` digits after the point, rounded as printf's "%.<decimals>f" rounds in
// the C locale: the exact binary value is rounded, and an exact halfway case goes to the even neighbour
// (0.5 gives "0", 1.5 gives "2", 36.5 gives "36"). A negative value that rounds to zero keeps its sign
// ("-0"). NaN and the infinities give "nan", "-nan", "inf" and "-inf".
std::string fixed(double value, int decimals);
void appendFixed(std::string& out, double value, int decimals);

// A whole number in decimal, no grouping: "%d".
std::string integer(int64_t value);
void appendInteger(std::string& out, int64_t value);

// A whole number padded with zeros to at least `width` characters, the sign included: "%0<width>d".
void appendZeroPadded(std::string& out, int64_t value, int width);

} // namespace ridgeloom::displayNumber
