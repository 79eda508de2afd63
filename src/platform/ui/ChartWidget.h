#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

class QPainter;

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

// A small chart of line and rule marks over QPainter, antialiased and drawn in device-independent pixels so it
// stays crisp at any device pixel ratio. Knows nothing of what it draws.
class ChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChartWidget(QWidget* parent = nullptr);

    void setContent(ChartContent content);
    const ChartContent& content() const { return content_; }
    // Marks drawn on top of the content's marks that change often (a cursor line). The content is drawn
    // once into a cache; changing these repaints only the strips they cover.
    void setOverlayMarks(std::vector<ChartMark> marks);
    const std::vector<ChartMark>& overlayMarks() const { return overlay_; }

    // The plot area in this widget's coordinates; empty until the widget has a size.
    QRectF plotFrame() const { return plotFrame_; }
    // Where a value pair lands in this widget's coordinates.
    QPointF position(ChartPoint point) const;

    // The smallest step of 1, 2 or 5 × 10ⁿ that gives at most `desiredCount` intervals over low…high, and the
    // multiples of it within low…high. Empty for an empty or non-finite range.
    static ChartTicks niceTicks(double low, double high, int desiredCount);
    // A path through the points: straight segments, or a centripetal Catmull-Rom spline (alpha 0.5) as cubic
    // Bézier segments that pass through every point.
    static QPainterPath linePath(std::span<const QPointF> points, bool smoothed);
    // The font of tick labels: the smallest caption size.
    QFont labelFont() const;

signals:
    void plotFrameChanged(QRectF frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct AxisTick {
        double value = 0.0;
        QString text;
    };
    struct AxisLayout {
        std::vector<AxisTick> ticks;
        double labelWidth = 0.0;
    };

    void layOut();
    void paintMarks(QPainter& painter, const std::vector<ChartMark>& marks) const;
    void paintContent(QPainter& painter) const;
    // Where a mark may paint, in widget coordinates.
    QRectF markBounds(const ChartMark& mark) const;
    AxisLayout axisTicks(const ChartAxis& axis, double low, double high, double length, double spacing) const;
    QColor secondaryColor() const;

    ChartContent content_;
    std::vector<ChartMark> overlay_;
    QPixmap contentCache_; // null when it must be drawn again
    QRectF plotFrame_;
    AxisLayout bottomTicks_;
    AxisLayout leadingTicks_;
    AxisLayout trailingTicks_;
};

} // namespace ridgeloom
