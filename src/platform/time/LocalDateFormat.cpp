#include "platform/time/LocalDateFormat.h"

namespace ridgeloom::localdate {

QString numericDate(const QDate& date, const QLocale& locale)
{
    // Short formats often carry a two-digit year ("dd.MM.yy", "M/d/yy"); the full year is never ambiguous.
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    if (!pattern.contains(QLatin1String("yyyy"))) pattern.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return locale.toString(date, pattern);
}

QString longDate(const QDate& date, const QLocale& locale) { return locale.toString(date, QLocale::LongFormat); }

QString shortTime(const QTime& time, const QLocale& locale) { return locale.toString(time, QLocale::ShortFormat); }

QString numericDateTime(const QDateTime& time, const QLocale& locale)
{
    return numericDate(time.date(), locale) + QLatin1Char(' ') + shortTime(time.time(), locale);
}

QString longDateTime(const QDateTime& time, const QLocale& locale)
{
    return longDate(time.date(), locale) + QLatin1Char(' ') + shortTime(time.time(), locale);
}

} // namespace ridgeloom::localdate
