/*
 * Tests the chart's pure helpers and its layout. niceTicks turns a range and a count into round
 * tick values with the number of decimals they need; linePath builds a smoothed or straight path
 * through the points; and a shown ChartWidget maps the content's x and y domains onto its plot
 * frame exactly. The last test paints the widget and inspects pixels to check how lines that share
 * a series name are joined and stroked.
 */
#include <QImage>

#include <gtest/gtest.h>

#include "platform/ui/ChartWidget.h"

using namespace ridgeloom;

namespace {

// Ticks fall on round steps inside the range, for example 20 over 0…60 and 500 over -20…1020,
// which drops -20 and 1020. Decimals are those of the step, so 0.05 needs 2; an empty range or an
// infinite bound gives no ticks and 0 decimals.
TEST(ChartWidgetTest, NiceTicksTable)
{
    struct Case {
        double low, high;
        int count;
        std::vector<double> values;
        int decimals;
    } cases[] = {
        {0, 60, 5, {0, 20, 40, 60}, 0},
        {0, 100, 5, {0, 20, 40, 60, 80, 100}, 0},
        {-20, 1020, 4, {0, 500, 1000}, 0},
        {85, 185, 3, {100, 150}, 0},
        {0, 1, 5, {0, 0.2, 0.4, 0.6, 0.8, 1}, 1},
        {0, 0.3, 3, {0, 0.1, 0.2, 0.3}, 1},
        {1580, 1820, 4, {1600, 1700, 1800}, 0},
        {-0.05, 0.05, 2, {-0.05, 0, 0.05}, 2},
        {5, 5, 4, {}, 0},
        {0, std::numeric_limits<double>::infinity(), 4, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + "…" + std::to_string(c.high));
        const ChartTicks ticks = ChartWidget::niceTicks(c.low, c.high, c.count);
        EXPECT_EQ(ticks.values, c.values);
        EXPECT_EQ(ticks.decimals, c.decimals);
    }
}

TEST(ChartWidgetTest, SmoothedLinePassesThroughEveryPoint)
{
    const std::vector<QPointF> points{{0, 50}, {10, 10}, {10.5, 10}, {40, 90}, {41, 90}, {80, 20}};
    // Six points give five cubic segments, so 1 + 3·5 = 16 elements; the end of segment i is
    // element 3i, and that is checked to be point i exactly.
    const QPainterPath path = ChartWidget::linePath(points, true);
    // One cubic segment per pair: a move and 3 elements per segment.
    ASSERT_EQ(path.elementCount(), 1 + 3 * int(points.size() - 1));
    for (size_t i = 0; i < points.size(); ++i) {
        const QPointF at = path.elementAt(i == 0 ? 0 : int(3 * i));
        EXPECT_EQ(at, points[i]) << i;
    }
    // Centripetal: no loop or wild swing where points crowd together.
    const QRectF bounds = path.boundingRect();
    // The points span y 10…90, and the curve must stay strictly inside 0…100, so there is no
    // overshoot at the crowded pairs.
    EXPECT_GT(bounds.top(), 0);
    EXPECT_LT(bounds.bottom(), 100);
    // Unsmoothed, the path holds one move and one line per later point: one element per point.
    EXPECT_EQ(ChartWidget::linePath(points, false).elementCount(), int(points.size()));
}

TEST(ChartWidgetTest, DomainsMapExactlyOntoThePlotFrame)
{
    ChartWidget chart;
    ChartContent content;
    content.xLow = 0;
    content.xHigh = 60;
    content.yLow = -20;
    content.yHigh = 220;
    content.bottom.visible = true;
    content.leading.visible = true;
    content.leading.label = [](double v) { return QString::number(v) + QStringLiteral(" m"); };
    content.marks.push_back(ChartLineMark{QStringLiteral("A"), {{0, -20}, {30, 100}}, {Qt::red, 1.5, {}}, true});
    content.marks.push_back(ChartRuleMark{ChartRuleMark::Orientation::vertical, 30, {Qt::blue, 2, {5, 3}}});
    content.marks.push_back(ChartLineMark{QStringLiteral("A"), {{60, 220}}, {Qt::green, 1.5, {}}, true});
    // At zero size, setContent leaves an empty frame.
    chart.resize(0, 0);
    chart.setContent(content);
    EXPECT_TRUE(chart.plotFrame().isEmpty()); // no size, no plot
    chart.resize(400, 160);
    chart.show();
    const QRectF frame = chart.plotFrame();
    ASSERT_FALSE(frame.isEmpty());
    // The left edge leaves room for the leading labels beyond the padding, and the right edge sits
    // exactly at the padding.
    EXPECT_GT(frame.left(), content.horizontalPadding + 10); // room for "220 m"
    EXPECT_EQ(frame.right(), 400 - content.horizontalPadding);
    EXPECT_LT(frame.bottom(), 150); // room for the minute labels
    // The domain corners map to the frame corners. (30, 100) is the midpoint of 0…60 and -20…220,
    // so it lands on the frame's centre.
    EXPECT_EQ(chart.position({0, -20}), frame.bottomLeft());
    EXPECT_EQ(chart.position({60, 220}), frame.topRight());
    EXPECT_EQ(chart.position({30, 100}), frame.center());

    // Lines of one series are joined in list order and drawn in the first line's stroke: red reaches the
    // top-right corner, nothing is green.
    const QImage image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // (57, 200) lies close to the joined segment from (30, 100) to (60, 220), and the window of ±6
    // px by ±12 px around it catches the red stroke.
    const QPoint corner = chart.position({57, 200}).toPoint();
    bool redNearCorner = false, green = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // Any green pixel would mean the second line of series "A" was drawn in its own
            // stroke.
            green = green || (qGreen(c) > 200 && qRed(c) < 100 && qBlue(c) < 100);
            if (std::abs(x - corner.x()) < 6 && std::abs(y - corner.y()) < 12)
                redNearCorner = redNearCorner || (qRed(c) > 200 && qGreen(c) < 100);
        }
    EXPECT_TRUE(redNearCorner);
    EXPECT_FALSE(green);
}

} // namespace
