#pragma once

#include <QString>
#include <QTimeZone>

#include "platform/time/Date.h"

namespace ridgeloom {

// The date and time texts of the detail pane, in the user's locale (QLocale's default) and a given zone.
namespace DetailTexts {

// The month abbreviated, no weekday, no time: "Dec 13, 2026" in American English.
QString abbreviatedDate(Date date, const QTimeZone& zone);
// The abbreviated date and the short time: "Dec 13, 2026, 3:04 PM".
QString abbreviatedDateTime(Date date, const QTimeZone& zone);
// The locale's long date without weekday and time: "December 13, 2026".
QString longDate(Date date, const QTimeZone& zone);
// The locale's short time: "3:04 PM".
QString shortTime(Date date, const QTimeZone& zone);
// Hours, minutes and seconds, without the zone: "3:04:05 PM".
QString timeWithSeconds(Date date, const QTimeZone& zone);

} // namespace DetailTexts
} // namespace ridgeloom
