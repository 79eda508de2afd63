/*
 * Formats a Date as date and time texts in a given time zone, using QLocale's default locale. Each
 * function converts the moment to a QDateTime in the zone through local. It then formats the date
 * or time part with a pattern derived from the locale's own formats.
 */
#include "ui/detail/DetailTexts.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace ridgeloom::DetailTexts {

namespace {

QDateTime local(Date date, const QTimeZone& zone)
{
    // Seconds become whole milliseconds by flooring. A time 0.4 ms before 1970 becomes -1 ms, not
    // 0.
    const auto ms = static_cast<qint64>(std::floor(date.timeIntervalSince1970() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

// The locale's long date pattern without its weekday.
QString longPattern(const QLocale& locale)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // Removes a four-letter weekday field with an optional comma or period and the spaces after
    // it, so "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy". It is static so it is compiled only
    // once.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    pattern.remove(weekday);
    return pattern.trimmed();
}

// The same with the month's short name.
QString abbreviatedPattern(const QLocale& locale)
{
    return longPattern(locale).replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
}

} // namespace

QString abbreviatedDate(Date date, const QTimeZone& zone)
{
    const QLocale locale;
    return locale.toString(local(date, zone).date(), abbreviatedPattern(locale));
}

QString abbreviatedDateTime(Date date, const QTimeZone& zone)
{
    return abbreviatedDate(date, zone) + QStringLiteral(", ") + shortTime(date, zone);
}

QString longDate(Date date, const QTimeZone& zone)
{
    const QLocale locale;
    return locale.toString(local(date, zone).date(), longPattern(locale));
}

QString shortTime(Date date, const QTimeZone& zone)
{
    return QLocale().toString(local(date, zone).time(), QLocale::ShortFormat);
}

QString timeWithSeconds(Date date, const QTimeZone& zone)
{
    const QLocale locale;
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    // When the short format has no seconds, ":ss" goes right after the minutes, so "h:mm AP"
    // becomes "h:mm:ss AP". A pattern without "mm" falls back to 24-hour HH:mm:ss.
    if (!pattern.contains(QLatin1String("ss"))) {
        const qsizetype minutes = pattern.indexOf(QLatin1String("mm"));
        if (minutes >= 0) pattern.insert(minutes + 2, QStringLiteral(":ss"));
        else pattern = QStringLiteral("HH:mm:ss");
    }
    return locale.toString(local(date, zone).time(), pattern);
}

} // namespace ridgeloom::DetailTexts
