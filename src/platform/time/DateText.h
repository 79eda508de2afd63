#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include "platform/time/Date.h"

namespace ridgeloom {

// Dates and times for people, in the user's locale and time zone. Every pattern comes from the locale's own
// formats (QLocale), so the order of fields, the month names and the 12/24-hour clock follow the locale; only
// fields are dropped (the weekday, the time zone) or shortened (the month name). Tests pass a locale and a
// zone; the app takes the defaults. Every date shown in a window goes through here; file names and stored
// texts use fixed patterns instead.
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

// The local date and time of `date` in `zone` (millisecond precision, for display and calendar days only):
// the one conversion from `Date` to local time.
QDateTime localDateTime(Date date, const QTimeZone& zone = QTimeZone::systemTimeZone());

// "202612131504": the local date and time to the minute in `zone` as digits only, whatever the locale, for file
// names. The seconds are cut off, never rounded.
QString fileStamp(Date date, const QTimeZone& zone = QTimeZone::systemTimeZone());

// ---- calendar days and local times already converted ----

// The numeric date, always with the full year: "12/6/2026", "06.12.2026".
QString numericDate(const QDate& date, const QLocale& locale = QLocale());
// The long date with the weekday: "Sunday, December 6, 2026", "Sonntag, 6. Dezember 2026".
QString longDateWithWeekday(const QDate& date, const QLocale& locale = QLocale());
// The numeric date and hours and minutes: "12/6/2026 6:30 AM", "06.12.2026 06:30".
QString numericDateTime(const QDateTime& time, const QLocale& locale = QLocale());

} // namespace DateText
} // namespace ridgeloom
