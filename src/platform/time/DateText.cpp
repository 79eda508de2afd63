/*
 * Formats Date values as localized text through QLocale and QDateTime. Each Date first becomes a
 * QDateTime in the given zone. The date patterns start from the locale's long format with the
 * weekday name removed by dropField, and the abbreviated form also shortens the month name. The
 * times use the locale's short format, or for seconds its long format without the zone-name field.
 */
#include "platform/time/DateText.h"

#include <QDateTime>

#include <cmath>

namespace ridgeloom {

namespace {

bool isSeparator(QChar c)
{
    // White space and the listed comma characters count as separators that go with a dropped
    // field.
    return c.isSpace() || c == QLatin1Char(',') || c == QChar(0xFF0C) || c == QChar(0x3001);
}

// Removes every run of the pattern letter `letter` that is at least `minRun` long (outside quoted literals),
// with the separators that follow it, or those before it when it ends the pattern.
QString dropField(const QString& pattern, QChar letter, int minRun)
{
    QString out;
    bool quoted = false;
    for (int i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        // Quotes toggle literal mode and are copied, so a letter inside a quoted word such as 'de'
        // is never dropped.
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        if (!quoted && c == letter) {
            int j = i;
            while (j < pattern.size() && pattern[j] == letter) ++j;
            // With letter d and minRun 3, "dddd, d MMMM yyyy" loses "dddd, " and keeps the
            // one-letter day: "d MMMM yyyy".
            if (j - i >= minRun) {
                while (j < pattern.size() && isSeparator(pattern[j])) ++j;
                // When the field ends the pattern, the separators before it go instead: "d MMMM
                // yyyy, dddd" gives "d MMMM yyyy".
                if (j == pattern.size())
                    while (!out.isEmpty() && isSeparator(out.back())) out.chop(1);
                i = j;
                continue;
            }
            out += pattern.mid(i, j - i);
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    // Trims white space left at either end once a field is gone.
    return out.trimmed();
}

// Shortens the full month name (MMMM) to the abbreviated one (MMM), outside quoted literals.
QString abbreviateMonth(const QString& pattern)
{
    QString out;
    bool quoted = false;
    for (int i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        // The quote itself then falls through and is copied like any other character.
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('M')) {
            int j = i;
            while (j < pattern.size() && pattern[j] == QLatin1Char('M')) ++j;
            // Runs of four or more become "MMM"; "MM" and "M" stay as they are.
            out += QString(j - i >= 4 ? 3 : j - i, QLatin1Char('M'));
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

QString longDatePattern(const QLocale& locale)
{
    // A run of three or more d is a weekday name; the day number (d or dd) stays.
    return dropField(locale.dateFormat(QLocale::LongFormat), QLatin1Char('d'), 3);
}

} // namespace

QDateTime DateText::localDateTime(Date date, const QTimeZone& zone)
{
    // floor keeps times before 1970 with a fractional millisecond rounding toward the past, as
    // iso8601 does.
    const double ms = std::floor(date.timeIntervalSince1970() * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), zone);
}

QString DateText::fileStamp(Date date, const QTimeZone& zone)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(qint64(std::floor(date.timeIntervalSince1970())), zone);
    // The C locale gives ASCII digits whatever the user's locale: "202406010730".
    return QLocale::c().toString(local, QStringLiteral("yyyyMMddHHmm"));
}

QString DateText::abbreviatedDate(Date date, const QLocale& locale, const QTimeZone& zone)
{
    return locale.toString(localDateTime(date, zone).date(), abbreviateMonth(longDatePattern(locale)));
}

QString DateText::longDate(Date date, const QLocale& locale, const QTimeZone& zone)
{
    return locale.toString(localDateTime(date, zone).date(), longDatePattern(locale));
}

QString DateText::shortTime(Date date, const QLocale& locale, const QTimeZone& zone)
{
    return locale.toString(localDateTime(date, zone).time(), QLocale::ShortFormat);
}

QString DateText::timeWithSeconds(Date date, const QLocale& locale, const QTimeZone& zone)
{
    // 't' is Qt's time-zone field; it is removed together with its separators.
    const QString pattern = dropField(locale.timeFormat(QLocale::LongFormat), QLatin1Char('t'), 1);
    return locale.toString(localDateTime(date, zone).time(), pattern);
}

QString DateText::abbreviatedDateTime(Date date, const QLocale& locale, const QTimeZone& zone)
{
    // The ", " joiner is the same for every locale.
    return abbreviatedDate(date, locale, zone) + QStringLiteral(", ") + shortTime(date, locale, zone);
}

QString DateText::numericDate(const QDate& date, const QLocale& locale)
{
    // Short formats often carry a two-digit year ("dd.MM.yy", "M/d/yy"); the full year is never ambiguous.
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    // Every "yy" becomes "yyyy" only when no four-digit year is present: "dd.MM.yy" gives
    // "dd.MM.yyyy".
    if (!pattern.contains(QLatin1String("yyyy"))) pattern.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return locale.toString(date, pattern);
}

QString DateText::longDateWithWeekday(const QDate& date, const QLocale& locale)
{
    // Unlike longDate, this keeps the locale's weekday name.
    return locale.toString(date, QLocale::LongFormat);
}

QString DateText::numericDateTime(const QDateTime& time, const QLocale& locale)
{
    return numericDate(time.date(), locale) + QLatin1Char(' ') + locale.toString(time.time(), QLocale::ShortFormat);
}

} // namespace ridgeloom
