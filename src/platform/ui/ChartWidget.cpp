#include "platform/ui/ChartWidget.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/json/Numbers.h"
#include "platform/ui/Style.h"

namespace ridgeloom {

namespace {

constexpr double labelGap = 4.0;     // between a label and the plot
constexpr double gridWidth = 0.5;
constexpr double gridOpacity = 0.4;
constexpr double markClipMargin = 4.0; // marks may stroke a little past the plot, never over the labels
// Roughly how far apart automatic ticks stand, in pixels.
constexpr double horizontalTickSpacing = 80.0;
constexpr double verticalTickSpacing = 36.0;

QPen strokePen(const ChartStroke& stroke)
{
    QPen pen(stroke.color, stroke.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10.0);
    if (stroke.dash.size() >= 2 && stroke.width > 0) {
        // Qt measures dashes in pen widths.
        QList<qreal> pattern;
        for (double length : stroke.dash) pattern.append(length / stroke.width);
        if (pattern.size() % 2 != 0) pattern.append(pattern.back());
        pen.setDashPattern(pattern);
        pen.setDashOffset(0.0);
    }
    return pen;
}

double power10(int exponent)
{
    return std::pow(10.0, exponent);
}

} // namespace

ChartWidget::ChartWidget(QWidget* parent) : QWidget(parent) {}

void ChartWidget::setContent(ChartContent content)
{
    content_ = std::move(content);
    layOut();
    contentCache_ = QPixmap();
    update();
}

QFont ChartWidget::labelFont() const
{
    QFont f = font();
    if (f.pointSizeF() > 0) f.setPointSizeF(std::max(7.0, f.pointSizeF() * style::chartLabelScale));
    else f.setPixelSize(std::max(9, f.pixelSize() * 4 / 5));
    return f;
}

QColor ChartWidget::secondaryColor() const
{
    return palette().color(QPalette::PlaceholderText);
}

QPointF ChartWidget::position(ChartPoint point) const
{
    const double xSpan = content_.xHigh - content_.xLow;
    const double ySpan = content_.yHigh - content_.yLow;
    const double fx = xSpan != 0 ? (point.x - content_.xLow) / xSpan : 0.0;
    const double fy = ySpan != 0 ? (point.y - content_.yLow) / ySpan : 0.0;
    return {plotFrame_.left() + fx * plotFrame_.width(), plotFrame_.bottom() - fy * plotFrame_.height()};
}

ChartTicks ChartWidget::niceTicks(double low, double high, int desiredCount)
{
    ChartTicks ticks;
    const double range = high - low;
    if (!std::isfinite(low) || !std::isfinite(high) || !(range > 0)) return ticks;
    const double raw = range / std::max(1, desiredCount);
    int exponent = static_cast<int>(std::floor(std::log10(raw)));
    int multiple = 10;
    for (int m : {1, 2, 5, 10}) {
        if (m * power10(exponent) >= raw * (1 - 1e-9)) {
            multiple = m;
            break;
        }
    }
    if (multiple == 10) {
        multiple = 1;
        ++exponent;
    }
    const double step = multiple * power10(exponent);
    const double first = std::ceil(low / step - 1e-9);
    const double last = std::floor(high / step + 1e-9);
    if (!(last - first < 1000)) return ticks;
    ticks.decimals = std::max(0, -exponent);
    for (double k = first; k <= last; k += 1) {
        // Whole multiples scaled by a power of ten, so 0.1 steps give 0.3 and not 0.30000000000000004.
        const double v = exponent >= 0 ? k * multiple * power10(exponent) : k * multiple / power10(-exponent);
        ticks.values.push_back(v == 0 ? 0.0 : v);
    }
    return ticks;
}

QPainterPath ChartWidget::linePath(std::span<const QPointF> points, bool smoothed)
{
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(points[0]);
    const size_t n = points.size();
    if (!smoothed || n < 3) {
        for (size_t i = 1; i < n; ++i) path.lineTo(points[i]);
        return path;
    }
    // Centripetal Catmull-Rom (alpha 0.5) between points[i] and points[i + 1], with the end points doubled,
    // written as a cubic Bézier segment.
    const auto distanceAlpha = [](QPointF a, QPointF b) {
        return std::pow(std::hypot(b.x() - a.x(), b.y() - a.y()), 0.5);
    };
    for (size_t i = 0; i + 1 < n; ++i) {
        const QPointF p0 = points[i == 0 ? 0 : i - 1];
        const QPointF p1 = points[i];
        const QPointF p2 = points[i + 1];
        const QPointF p3 = points[i + 2 < n ? i + 2 : n - 1];
        const double d1 = distanceAlpha(p0, p1);
        const double d2 = distanceAlpha(p1, p2);
        const double d3 = distanceAlpha(p2, p3);
        if (d2 == 0) {
            path.lineTo(p2);
            continue;
        }
        QPointF c1 = p1;
        QPointF c2 = p2;
        if (d1 > 0) {
            const double a = d1 * d1, b = d2 * d2, c = 2 * a + 3 * d1 * d2 + b, s = 3 * d1 * (d1 + d2);
            c1 = (p2 * a - p0 * b + p1 * c) / s;
        }
        if (d3 > 0) {
            const double a = d3 * d3, b = d2 * d2, c = 2 * a + 3 * d3 * d2 + b, s = 3 * d3 * (d3 + d2);
            c2 = (p1 * a - p3 * b + p2 * c) / s;
        }
        path.cubicTo(c1, c2, p2);
    }
    return path;
}

ChartWidget::AxisLayout ChartWidget::axisTicks(const ChartAxis& axis, double low, double high, double length,
                                               double spacing) const
{
    AxisLayout out;
    if (!axis.visible) return out;
    int decimals = 0;
    std::vector<double> values;
    if (axis.values) {
        const double tolerance = (high - low) * 1e-9;
        for (double v : *axis.values)
            if (std::isfinite(v) && v >= low - tolerance && v <= high + tolerance) values.push_back(v);
    } else {
        ChartTicks ticks = niceTicks(low, high, std::max(1, static_cast<int>(length / spacing)));
        values = std::move(ticks.values);
        decimals = ticks.decimals;
    }
    const QFontMetricsF metrics(labelFont());
    for (double v : values) {
        QString text = axis.label ? axis.label(v) : QString::fromStdString(numbers::formatFixed(v, decimals));
        out.labelWidth = std::max(out.labelWidth, metrics.horizontalAdvance(text));
        out.ticks.push_back({v, std::move(text)});
    }
    return out;
}

void ChartWidget::layOut()
{
    const QFontMetricsF metrics(labelFont());
    const double half = std::ceil(metrics.height() / 2);
    const double top = half;
    const double bottom = height() - (content_.bottom.visible ? std::ceil(metrics.height()) + labelGap : half);
    const double plotHeight = std::max(0.0, bottom - top);
    leadingTicks_ = axisTicks(content_.leading, content_.yLow, content_.yHigh, plotHeight, verticalTickSpacing);
    trailingTicks_ = axisTicks(content_.trailing, content_.yLow, content_.yHigh, plotHeight, verticalTickSpacing);
    double left = content_.horizontalPadding;
    if (content_.leading.visible && !leadingTicks_.ticks.empty()) left += std::ceil(leadingTicks_.labelWidth) + labelGap;
    double right = width() - content_.horizontalPadding;
    if (content_.trailing.visible && !trailingTicks_.ticks.empty())
        right -= std::ceil(trailingTicks_.labelWidth) + labelGap;
    const QRectF frame = (width() > 0 && height() > 0 && right > left && bottom > top)
                             ? QRectF(QPointF(left, top), QPointF(right, bottom))
                             : QRectF();
    bottomTicks_ = axisTicks(content_.bottom, content_.xLow, content_.xHigh, frame.width(), horizontalTickSpacing);
    if (frame != plotFrame_) {
        plotFrame_ = frame;
        emit plotFrameChanged(plotFrame_);
    }
}

void ChartWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut();
    contentCache_ = QPixmap();
}

void ChartWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::PaletteChange) {
        layOut();
        contentCache_ = QPixmap();
        update();
    }
}

void ChartWidget::setOverlayMarks(std::vector<ChartMark> marks)
{
    for (const ChartMark& mark : overlay_) update(markBounds(mark).toAlignedRect());
    overlay_ = std::move(marks);
    for (const ChartMark& mark : overlay_) update(markBounds(mark).toAlignedRect());
}

QRectF ChartWidget::markBounds(const ChartMark& mark) const
{
    const QRectF clip = plotFrame_.adjusted(-markClipMargin, -markClipMargin, markClipMargin, markClipMargin);
    if (const auto* rule = std::get_if<ChartRuleMark>(&mark)) {
        const double reach = rule->stroke.width / 2 + 2;
        if (rule->orientation == ChartRuleMark::Orientation::horizontal) {
            const double y = position({0, rule->value}).y();
            return QRectF(plotFrame_.left(), y - reach, plotFrame_.width(), 2 * reach).intersected(clip);
        }
        const double x = position({rule->value, 0}).x();
        return QRectF(x - reach, plotFrame_.top(), 2 * reach, plotFrame_.height()).intersected(clip);
    }
    return clip; // a line may bend anywhere in the plot
}

void ChartWidget::paintMarks(QPainter& painter, const std::vector<ChartMark>& marks) const
{
    painter.save();
    painter.setClipRect(plotFrame_.adjusted(-markClipMargin, -markClipMargin, markClipMargin, markClipMargin));
    painter.setBrush(Qt::NoBrush);
    std::vector<QString> drawnSeries;
    std::vector<QPointF> pixels;
    for (size_t i = 0; i < marks.size(); ++i) {
        if (const auto* rule = std::get_if<ChartRuleMark>(&marks[i])) {
            painter.setPen(strokePen(rule->stroke));
            if (rule->orientation == ChartRuleMark::Orientation::horizontal) {
                const double y = position({0, rule->value}).y();
                painter.drawLine(QPointF(plotFrame_.left(), y), QPointF(plotFrame_.right(), y));
            } else {
                const double x = position({rule->value, 0}).x();
                painter.drawLine(QPointF(x, plotFrame_.top()), QPointF(x, plotFrame_.bottom()));
            }
            continue;
        }
        // A series is drawn at the place of its first line, with all its lines' points.
        const auto& line = std::get<ChartLineMark>(marks[i]);
        if (std::find(drawnSeries.begin(), drawnSeries.end(), line.series) != drawnSeries.end()) continue;
        drawnSeries.push_back(line.series);
        pixels.clear();
        for (size_t j = i; j < marks.size(); ++j) {
            const auto* same = std::get_if<ChartLineMark>(&marks[j]);
            if (!same || same->series != line.series) continue;
            for (const ChartPoint& p : same->points)
                if (std::isfinite(p.x) && std::isfinite(p.y)) pixels.push_back(position(p));
        }
        painter.setPen(strokePen(line.stroke));
        painter.drawPath(linePath(pixels, line.smoothed));
    }
    painter.restore();
}

void ChartWidget::paintContent(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor secondary = secondaryColor();

    // Grid lines under everything.
    QColor grid = secondary;
    grid.setAlphaF(grid.alphaF() * gridOpacity);
    painter.setPen(QPen(grid, gridWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    if (content_.bottom.gridLines)
        for (const AxisTick& tick : bottomTicks_.ticks) {
            const double x = position({tick.value, 0}).x();
            painter.drawLine(QPointF(x, plotFrame_.top()), QPointF(x, plotFrame_.bottom()));
        }
    for (const auto* side : {&content_.leading, &content_.trailing}) {
        if (!side->gridLines) continue;
        for (const AxisTick& tick : (side == &content_.leading ? leadingTicks_ : trailingTicks_).ticks) {
            const double y = position({0, tick.value}).y();
            painter.drawLine(QPointF(plotFrame_.left(), y), QPointF(plotFrame_.right(), y));
        }
    }

    paintMarks(painter, content_.marks);

    // Labels.
    painter.setFont(labelFont());
    const QFontMetricsF metrics(painter.font());
    const double textHeight = metrics.height();
    const auto labelColor = [&](const ChartAxis& axis) { return axis.labelColor.isValid() ? axis.labelColor : secondary; };
    if (content_.bottom.visible) {
        painter.setPen(labelColor(content_.bottom));
        for (const AxisTick& tick : bottomTicks_.ticks) {
            const double w = metrics.horizontalAdvance(tick.text);
            double x = position({tick.value, 0}).x() - w / 2;
            x = std::clamp(x, 0.0, std::max(0.0, width() - w));
            painter.drawText(QRectF(x, plotFrame_.bottom() + labelGap, w + 1, textHeight), Qt::AlignLeft | Qt::AlignTop,
                             tick.text);
        }
    }
    const auto drawVertical = [&](const ChartAxis& axis, const AxisLayout& layout, bool leading) {
        if (!axis.visible) return;
        painter.setPen(labelColor(axis));
        for (const AxisTick& tick : layout.ticks) {
            const double y = position({0, tick.value}).y() - textHeight / 2;
            const double w = std::ceil(layout.labelWidth) + 1;
            const double x = leading ? plotFrame_.left() - labelGap - w : plotFrame_.right() + labelGap;
            painter.drawText(QRectF(x, y, w, textHeight), (leading ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                             tick.text);
        }
    };
    drawVertical(content_.leading, leadingTicks_, true);
    drawVertical(content_.trailing, trailingTicks_, false);
}

void ChartWidget::paintEvent(QPaintEvent* event)
{
    if (plotFrame_.isEmpty()) return;
    const qreal ratio = devicePixelRatioF();
    if (contentCache_.isNull() || contentCache_.devicePixelRatio() != ratio) {
        // Drawn at the screen's pixel density, so the cache is as sharp as drawing straight to the widget.
        contentCache_ = QPixmap((QSizeF(size()) * ratio).toSize());
        contentCache_.setDevicePixelRatio(ratio);
        contentCache_.fill(Qt::transparent);
        QPainter cache(&contentCache_);
        paintContent(cache);
    }
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawPixmap(QPointF(0, 0), contentCache_);
    painter.setRenderHint(QPainter::Antialiasing);
    paintMarks(painter, overlay_);
}

} // namespace ridgeloom
