#pragma once

#include "platform/time/Date.h"

#include <QStringView>

#include <optional>
#include <string_view>

// Text values shared by the XML readers: numbers and internet date-times.
namespace ridgeloom::interchange {

// The whole text as a finite number in the C locale: optional sign, digits with an optional fraction and
// exponent, nothing before or after. "nan", "inf", hexadecimal forms and values that overflow are not numbers.
std::optional<double> parseNumber(std::string_view text);
std::optional<double> parseNumber(QStringView text);

// An RFC 3339 date-time: "YYYY-MM-DD", "T", "hh:mm:ss", an optional fraction of any length, and "Z" or a
// numeric offset "+hh:mm"/"-hh:mm" ("T" and "Z" in either case). Anything else, a date that does not exist,
// or a time field out of range (second 60 included) gives no date.
std::optional<Date> parseInternetDate(std::string_view text);
std::optional<Date> parseInternetDate(QStringView text);

} // namespace ridgeloom::interchange
