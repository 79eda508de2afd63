#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace ridgeloom {

// A value pair in the chart's domains.
struct ChartPoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

// How a mark is stroked: butt caps, mitre joins with limit 10, dash phase 0. Width and dash lengths are in
// device-independent pixels; `dash` alternates on and off lengths and is empty for a solid stroke.
struct ChartStroke {
    QColor color;
    double width = 1.0;
    std::vector<double> dash;
};

// A line through its points in list order. Lines of the same series are joined into one line (at the place of
// the series' first line); lines of different series are never joined.
struct ChartLineMark {
    QString series;
    std::vector<ChartPoint> points;
    ChartStroke stroke;
    bool smoothed = false; // a centripetal Catmull-Rom spline (alpha 0.5) through the points
};

// A rule across the whole plot: a horizontal line at a y value or a vertical line at an x value.
struct ChartRuleMark {
    enum class Orientation { horizontal, vertical };
    Orientation orientation = Orientation::horizontal;
    double value = 0.0;
    ChartStroke stroke;
};

using ChartMark = std::variant<ChartLineMark, ChartRuleMark>;

// One axis: the bottom (horizontal) one or a vertical one at the leading or trailing side of the plot.
struct ChartAxis {
    bool visible = false;
    // Where the ticks stand; nothing chooses nice values (1, 2 or 5 × 10ⁿ apart) over the domain.
    // Values outside the domain are not shown.
    std::optional<std::vector<double>> values;
    // The text of a tick; without one a tick shows its value with the decimals its spacing needs.
    std::function<QString(double)> label;
    // Invalid: the secondary text colour.
    QColor labelColor;
    // Grid lines across the plot at the ticks: width 0.5, the secondary colour at 40 % opacity.
    bool gridLines = false;
};

// Everything a chart draws. The domains are mapped exactly onto the plot area; marks draw in list order,
// so later marks lie on top.
struct ChartContent {
    double xLow = 0.0;
    double xHigh = 1.0;
    double yLow = 0.0;
    double yHigh = 1.0;
    std::vector<ChartMark> marks;
    ChartAxis bottom;
    ChartAxis leading;
    ChartAxis trailing;
    double horizontalPadding = 8.0;
};

// Tick values chosen over a range: multiples of a step of 1, 2 or 5 × 10ⁿ, and the decimals that step needs.
struct ChartTicks {
    std::vector<double> values;
    int decimals = 0;
};

} // namespace ridgeloom
