// Dates for people follow the locale's own patterns: fields dropped or shortened, never reordered.
#include <QTimeZone>

#include <gtest/gtest.h>

#include "platform/time/DateText.h"
#include "platform/time/Date.h"

using namespace ridgeloom;

namespace {

Date utc(int64_t year, int month, int day, int hour, int minute, int second, double fraction)
{
    return time::dateFromUtc(UtcFields{.year = year, .month = month, .day = day, .hour = hour, .minute = minute,
                                       .second = second, .fraction = fraction});
}

Date sample()
{
    return utc(2026, 12, 13, 15, 4, 5, 0.75);
}

} // namespace

TEST(DateText, FormatsFollowTheLocale)
{
    const QTimeZone utc = QTimeZone::utc();
    struct Case {
        const char* locale;
        const char* abbreviated;
        const char* longDate;
        const char* shortTime;
        const char* seconds;
    };
    const Case cases[] = {
        {"en_US", "Dec 13, 2026", "December 13, 2026", "3:04 PM", "3:04:05 PM"},
        {"de_DE", "13. Dez. 2026", "13. Dezember 2026", "15:04", "15:04:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const QLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(DateText::abbreviatedDate(sample(), locale, utc).toStdString(), c.abbreviated);
        EXPECT_EQ(DateText::longDate(sample(), locale, utc).toStdString(), c.longDate);
        // Qt may use a narrow no-break space before AM/PM; compare with plain spaces.
        EXPECT_EQ(DateText::shortTime(sample(), locale, utc).replace(QChar(0x202F), QLatin1Char(' ')).toStdString(),
                  c.shortTime);
        EXPECT_EQ(
            DateText::timeWithSeconds(sample(), locale, utc).replace(QChar(0x202F), QLatin1Char(' ')).toStdString(),
            c.seconds);
    }
}

TEST(DateText, UsesTheGivenZoneAndNeverRoundsUpASecond)
{
    const QLocale de(QStringLiteral("de_DE"));
    // 23:59:59.9 UTC on Dec 31 is already the next year in Berlin, and the seconds stay 59.
    const Date late = utc(2025, 12, 31, 23, 59, 59, 0.9);
    EXPECT_EQ(DateText::timeWithSeconds(late, de, QTimeZone::utc()), QStringLiteral("23:59:59"));
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    EXPECT_EQ(DateText::abbreviatedDate(late, de, berlin), QStringLiteral("1. Jan. 2026"));
    EXPECT_EQ(DateText::abbreviatedDateTime(late, de, berlin), QStringLiteral("1. Jan. 2026, 00:59"));
}

// File names carry the local minute in Western digits whatever the locale; the seconds are cut off even a
// hair before the next minute, and a date before 1970 counts down the same way.
TEST(DateText, FileStampIsTheLocalMinuteInWesternDigits)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    struct Case {
        Date date;
        QTimeZone zone;
        const char* stamp;
    };
    const Case cases[] = {
        {sample(), QTimeZone::utc(), "202612131504"},
        {sample(), berlin, "202612131604"},
        {utc(2026, 12, 13, 15, 4, 59, 0.999), QTimeZone::utc(), "202612131504"},
        {utc(2025, 12, 31, 23, 59, 59, 0.5), berlin, "202601010059"},
        {utc(2026, 3, 29, 1, 30, 0, 0.0), berlin, "202603290330"}, // the hour the clocks skip
        {utc(1969, 12, 31, 23, 59, 30, 0.25), QTimeZone::utc(), "196912312359"},
    };
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    for (const Case& c : cases)
        EXPECT_EQ(DateText::fileStamp(c.date, c.zone), QString::fromLatin1(c.stamp)) << c.stamp;
    QLocale::setDefault(before);
}
