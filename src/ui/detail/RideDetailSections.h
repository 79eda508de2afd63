#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "store/WeatherSnapshot.h"

namespace ridgeloom {

class RideDetailModel;

// The colour of a statistic row's symbol and label.
struct StatTint {
    enum class Kind { primary, secondary, yellow, orange, pink, red, named };
    Kind kind = Kind::primary;
    NamedColor color; // for `named`

    friend bool operator==(const StatTint&, const StatTint&) = default;
};

// The texts of one statistic row, already formatted.
struct StatRowValue {
    QString icon;
    QString label;
    QString value;
    StatTint tint;

    friend bool operator==(const StatRowValue&, const StatRowValue&) = default;
};

// The source box: who recorded or where the activity came from.
struct SourceBoxValue {
    QString title;
    StatRowValue row;
};

// The rows of the "Summary", "Health" and "Conditions" boxes and the source box, computed from the pane's
// state and its ride. Rows without a value are left out.
namespace RideDetailSections {

// The activity row's symbol: the type's, or "figure.outdoor.cycle" when the type is none or unknown.
QString activitySymbol(const RideDetailModel& model);
std::vector<StatRowValue> summaryRows(const RideDetailModel& model);
std::vector<StatRowValue> healthRows(const RideDetailModel& model);
std::vector<StatRowValue> conditionsRows(const RideDetailModel& model);
// "72°F  Partly cloudy": the temperature, and the condition after two spaces when there is one.
QString weatherText(const WeatherSnapshot& snapshot, bool metric);
// Nothing without an import source.
std::optional<SourceBoxValue> sourceBox(const RideDetailModel& model);
// "No photos", "1 photo", "3 photos".
QString photoCountText(int64_t count);

} // namespace RideDetailSections
} // namespace ridgeloom
