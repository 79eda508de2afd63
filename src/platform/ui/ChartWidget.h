#pragma once

#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <span>

#include "platform/ui/ChartContent.h"

class QPainter;

namespace ridgeloom {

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
