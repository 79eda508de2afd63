/*
 * Checks the shared text readers parseNumber and parseInternetDate. Each case is given both as a
 * UTF-8 std::string_view and as a QStringView, and the two forms must accept the same texts.
 */
#include "interchange/ReaderText.h"

#include <gtest/gtest.h>

#include <QString>

using namespace ridgeloom;
using namespace ridgeloom::interchange;

TEST(ReaderText, numbers)
{
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1", 1.0},          {"-1.5", -1.5},        {"+2", 2.0},           {"1e3", 1000.0},     {"1E-2", 0.01},
        {".5", 0.5},         {"5.", 5.0},           {"1e-400", 0.0},       {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"", std::nullopt},  {"nan", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt},
        {"-infinity", std::nullopt}, {"1e999", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt},
        {"1e", std::nullopt}, {"--1", std::nullopt}, {"١", std::nullopt},
    };
    // Only plain decimal text is a number: no surrounding spaces, no comma, hex, NaN or infinity,
    // and no non-ASCII digit. An exponent too large for a double (1e999) is refused, while one too
    // small (1e-400) reads as 0.
    for (const auto& c : cases) {
        EXPECT_EQ(parseNumber(std::string_view(c.text)), c.value) << c.text;
        EXPECT_EQ(parseNumber(QStringView(QString::fromUtf8(c.text))), c.value) << c.text;
    }
    // A long text goes through the same rules.
    EXPECT_EQ(parseNumber(QStringView(QString(200, u'0') + QStringLiteral(".25"))), 0.25);
}

TEST(ReaderText, internetDates)
{
    // The time cases add to these bases: for example 738892800 + 7 × 3600 + 30 × 60 + 15 =
    // 738919815 for 07:30:15.
    constexpr double june1 = 738892800;  // 2024-06-01T00:00:00Z in seconds since 2001
    constexpr double feb29 = 730857600;  // 2024-02-29T00:00:00Z
    const struct {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"2024-06-01T00:00:00Z", june1},
        {"2024-06-01T07:30:15.250Z", june1 + 7 * 3600 + 30 * 60 + 15.25},
        {"2024-06-01T07:30:15.123456789Z", june1 + 7 * 3600 + 30 * 60 + 15 + 0.123456789},
        {"2024-06-01t07:30:15z", june1 + 7 * 3600 + 30 * 60 + 15},
        {"2024-06-01T02:00:00+02:00", june1},
        {"2024-05-31T18:30:00-05:30", june1},
        {"2024-06-01T00:00:00-00:00", june1},
        {"2024-02-29T00:00:00Z", feb29},
        {"1970-01-01T00:00:00Z", -978307200},
        {"2024-06-01T00:00:00", std::nullopt},      // no zone
        {"2024-06-01 00:00:00Z", std::nullopt},
        {"2024-06-01T00:00:00.Z", std::nullopt},
        {"2024-06-01T00:00:00+0200", std::nullopt},
        {"2024-06-01T00:00:00+02", std::nullopt},
        {"2024-06-01T00:00Z", std::nullopt},
        {"2024-06-01", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-04-31T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-00-01T00:00:00Z", std::nullopt},
        {"2024-06-01T24:00:00Z", std::nullopt},
        {"2024-06-01T23:60:00Z", std::nullopt},
        {"2024-06-01T23:59:60Z", std::nullopt},
        {"2024-06-01T00:00:00+24:00", std::nullopt},
        {"2024-06-01T00:00:00Z ", std::nullopt},
        {" 2024-06-01T00:00:00Z", std::nullopt},
        {"+2024-06-01T00:00:00Z", std::nullopt},
        {"2024-6-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    // A date needs a zone. T and Z may be lower case, an offset needs its colon and may be -00:00,
    // a fraction needs at least one digit, and the seconds are required. Fields out of range are
    // refused: hour 24, minute or second 60, a 24-hour offset, and days not in the calendar
    // (2023-02-29, 2024-04-31). Offsets convert to UTC, so 18:30-05:30 on 31 May is midnight on 1
    // June.
    for (const auto& c : cases) {
        const auto d = parseInternetDate(std::string_view(c.text));
        ASSERT_EQ(d.has_value(), c.seconds.has_value()) << c.text;
        if (d) {
            EXPECT_EQ(d->timeIntervalSinceReferenceDate(), *c.seconds) << c.text;
        }
        // The QStringView form is checked only for accepting or refusing the same texts, not for
        // the value.
        const auto q = parseInternetDate(QStringView(QString::fromUtf8(c.text)));
        EXPECT_EQ(q.has_value(), c.seconds.has_value()) << c.text;
    }
    // A no-break space between the time and the zone is refused, the same as any other character
    // out of place.
    EXPECT_FALSE(parseInternetDate(QStringView(u"2024-06-01T00:00:00\u00A0Z")));
}
