#pragma once

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include "platform/time/Date.h"

namespace ridgeloom {

// Dates and times for people, in the user's locale and time zone. Every pattern comes from the locale's own
// formats (QLocale), so the order of fields, the month names and the 12/24-hour clock follow the locale; only
// fields are dropped (the weekday, the time zone) or shortened (the month name). Tests pass a locale and a
// zone; the app takes the defaults.
namespace DateText {

// "Dec 13, 2026" (en_US), "13. Dez. 2026" (de_DE): the date with the month name abbreviated, no weekday.
QString abbreviatedDate(Date date, const QLocale& locale = QLocale(),
                        const QTimeZone& zone = QTimeZone::systemTimeZone());

// "December 13, 2026" (en_US), "13. Dezember 2026" (de_DE): the long date without the weekday.
QString longDate(Date date, const QLocale& locale = QLocale(), const QTimeZone& zone = QTimeZone::systemTimeZone());

// "3:04 PM" (en_US), "15:04" (de_DE): hours and minutes.
QString shortTime(Date date, const QLocale& locale = QLocale(), const QTimeZone& zone = QTimeZone::systemTimeZone());

// "3:04:05 PM" (en_US), "15:04:05" (de_DE): hours, minutes and seconds, no time zone.
QString timeWithSeconds(Date date, const QLocale& locale = QLocale(),
                        const QTimeZone& zone = QTimeZone::systemTimeZone());

// "Dec 13, 2026, 3:04 PM": the abbreviated date followed by the short time.
QString abbreviatedDateTime(Date date, const QLocale& locale = QLocale(),
                            const QTimeZone& zone = QTimeZone::systemTimeZone());

// The local date and time of `date` in `zone` (millisecond precision, for display only).
QDateTime localDateTime(Date date, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace DateText
} // namespace ridgeloom
