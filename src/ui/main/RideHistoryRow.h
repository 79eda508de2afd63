#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

#include "analysis/UnitSystem.h"
#include "store/PersistedRide.h"

namespace ridgeloom {

// One activity of the sidebar as it is drawn: three lines of texts with their icons' names. Made from the
// ride's plain properties only; its series are never read.
struct RideHistoryRow {
    struct Item {
        QString symbol;
        QString text;
    };

    // First line.
    QString dateText;                   // date only
    std::optional<Item> activity;       // the type's name and symbol, when the ride has a type
    // Second line.
    Item duration;                      // active time when > 0, else the duration
    Item distance;
    std::optional<Item> city;
    // Third line.
    Item climb;                         // "+N m" / "+N ft", also when 0
    std::optional<Item> averageHeartRate; // pink
    std::optional<Item> maxHeartRate;     // red
    // The row's spoken summary.
    QString accessibilityText;

    static RideHistoryRow make(const PersistedRide& ride, UnitSystem unitSystem,
                               const QTimeZone& timeZone = QTimeZone::systemTimeZone());

    // The first line's date alone, as `make` gives it.
    static QString dateTextOf(const PersistedRide& ride, const QTimeZone& timeZone = QTimeZone::systemTimeZone());
    // "+N m" (metric) or "+N ft" (imperial) of a gain in metres.
    static QString climbText(double elevationGain, UnitSystem unitSystem);
};

} // namespace ridgeloom
