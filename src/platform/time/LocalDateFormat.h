#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

namespace ridgeloom::localdate {

// Dates and times as the user's locale writes them, with the locale's own month and day names. Every date
// shown in a window goes through here; file names and stored texts use fixed patterns instead.

// The numeric date, always with the full year: "12/6/2026", "06.12.2026".
QString numericDate(const QDate& date, const QLocale& locale = QLocale());
// The long date with the weekday: "Sunday, December 6, 2026", "Sonntag, 6. Dezember 2026".
QString longDate(const QDate& date, const QLocale& locale = QLocale());
// Hours and minutes: "6:30 AM", "06:30".
QString shortTime(const QTime& time, const QLocale& locale = QLocale());
// The numeric date and the time: "12/6/2026 6:30 AM", "06.12.2026 06:30".
QString numericDateTime(const QDateTime& time, const QLocale& locale = QLocale());
// The long date and the time: "Sunday, December 6, 2026 6:30 AM", "Sonntag, 6. Dezember 2026 06:30".
QString longDateTime(const QDateTime& time, const QLocale& locale = QLocale());

} // namespace ridgeloom::localdate
