/*
 * Turns text into finite numbers and RFC 3339 date-times for the XML readers. The QStringView
 * overloads first copy the text to ASCII bytes with withAscii and then run the same byte parsers
 * as the std::string_view overloads, so both forms accept exactly the same inputs.
 * parseInternetDate checks each fixed field with digits and the calendar with daysInMonth, then
 * adds an optional fraction and a zone offset to build a Date counted from the reference date.
 */
#include "interchange/ReaderText.h"

#include "platform/json/Numbers.h"

#include <cstdint>
#include <string>

namespace ridgeloom::interchange {

namespace {

// Hands `f` the text as ASCII bytes; any character beyond ASCII makes the text unusable for
// numbers and dates, so `f` is not called then.
template <class R, class F>
std::optional<R> withAscii(QStringView text, F&& f)
{
    // Texts of up to 64 characters are copied into this stack buffer; a 70-character one gets a
    // heap string of exactly its size instead.
    char small[64];
    std::string large;
    char* out = small;
    if (text.size() > qsizetype(sizeof small)) {
        large.resize(static_cast<size_t>(text.size()));
        out = large.data();
    }
    const char16_t* in = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = in[i];
        if (c > 0x7F) return std::nullopt;
        out[i] = static_cast<char>(c);
    }
    return f(std::string_view(out, static_cast<size_t>(text.size())));
}

bool digits(std::string_view t, size_t at, size_t count, int& value)
{
    // Fails, leaving `value` untouched, when the field would run past the end, so callers may ask
    // for positions beyond a short text without checking its length first.
    if (at + count > t.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = t[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Only February changes with the year: year 400 gets 29 days, year 300 (divisible by 100 but
    // not by 400) gets 28. `month` must already be in 1 to 12.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

std::optional<double> parseNumber(std::string_view text)
{
    return numbers::parseFiniteDouble(text);
}

std::optional<double> parseNumber(QStringView text)
{
    return withAscii<double>(text, [](std::string_view t) { return numbers::parseFiniteDouble(t); });
}

std::optional<Date> parseInternetDate(std::string_view t)
{
    // 0123456789012345678
    // YYYY-MM-DDThh:mm:ss
    int year, month, day, hour, minute, second;
    // The 19 fixed characters are checked before anything past them is read; requiring at least 20
    // characters guarantees that position 19, the fraction or zone character, exists.
    if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-'
        || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2, hour) || t[13] != ':'
        || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;

    size_t i = 19;
    double fraction = 0.0;
    if (t[i] == '.') {
        const size_t start = i + 1;
        size_t end = start;
        while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
        if (end == start) return std::nullopt;
        // "0." followed by the digits: one exact decimal reading, whatever the number of digits.
        std::string text = "0.";
        text.append(t.substr(start, end - start));
        const auto value = numbers::parseFiniteDouble(text);
        if (!value) return std::nullopt;
        fraction = *value;
        i = end;
    }

    int64_t offsetSeconds = 0;
    if (i >= t.size()) return std::nullopt;
    if (t[i] == 'Z' || t[i] == 'z') {
        ++i;
    } else if (t[i] == '+' || t[i] == '-') {
        int offHour, offMinute;
        if (!digits(t, i + 1, 2, offHour) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(t, i + 4, 2, offMinute))
            return std::nullopt;
        if (offHour > 23 || offMinute > 59) return std::nullopt;
        // For example "+01:30" gives 5400 seconds; it is subtracted below, so a local 12:00:00
        // becomes 10:30:00 UTC.
        offsetSeconds = (offHour * 3600 + offMinute * 60) * (t[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    // Any text after the zone, even a single space, rejects the whole value.
    if (i != t.size()) return std::nullopt;

    const int64_t days = time::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    // Whole seconds are moved to the reference date as integers so the fraction keeps its precision.
    const int64_t sinceReference = unixSeconds - static_cast<int64_t>(Date::unixEpochOffset);
    return Date(static_cast<double>(sinceReference) + fraction);
}

std::optional<Date> parseInternetDate(QStringView text)
{
    return withAscii<Date>(text, [](std::string_view t) { return parseInternetDate(t); });
}

} // namespace ridgeloom::interchange
