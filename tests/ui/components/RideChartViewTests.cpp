/*
 * Checks RideChartView on screen and the chart content it builds. A view placed in a titled box,
 * like the detail pane's, is given an hour-long ride; synthetic mouse events move the scrubber
 * through the model, whose signals a Host object mirrors, and a grabbed image is scanned for the
 * red heart-rate line and the dashed gray scrubber. Another test writes the scrubber from the host
 * side and reads it back as an overlay rule, and a table checks which lines, rules and axes
 * chartContent builds from a prepared model.
 */
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/ui/TitledBox.h"
#include "ui/components/RideChartView.h"

using namespace ridgeloom;

namespace {

constexpr Date t0(700000000.0);

// An hour of riding: elevation rising and falling, heart rate 100…180, average 140.
RideChartInputs hourRide()
{
    RideChartInputs in;
    in.startDate = t0;
    in.unitSystem = UnitSystem::metric;
    in.averageHR = 140;
    // 361 samples every 10 s: altitude follows half a sine period from 1600 up to about 1800 and
    // back near 1600, and heart rate climbs linearly from 100 to 180.
    for (int s = 0; s <= 3600; s += 10) {
        const double f = s / 3600.0;
        in.routePoints.push_back({Uuid::random(), {40.0, -105.0}, 1600 + 200 * std::sin(f * 3.14159), t0 + double(s)});
        in.samples.push_back({Uuid::random(), t0 + double(s), 100 + 80 * f});
    }
    return in;
}

void sendMouse(QWidget* widget, QEvent::Type type, QPointF at)
{
    // A release reports no button still held; the button itself is always the left one, and
    // sendEvent delivers synchronously, so the model has reacted before this returns.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The chart as the detail pane hosts it: in a titled box, 160 high.
struct ChartInBox {
    TitledBox box;
    RideChartView* chart = new RideChartView;
    explicit ChartInBox(const QString& title) : box(title)
    {
        chart->setFixedHeight(160);
        box.addWidget(chart);
        box.resize(640, 230);
    }
};

// The host's side of the two-way binding, as the detail pane keeps it.
struct Host {
    std::optional<double> progress;
    bool settled = false;
    void bind(RideChartModel& model)
    {
        // The lambdas are connected without a context object, so the Host must stay alive for as
        // long as the model can emit.
        QObject::connect(&model, &RideChartModel::scrubberProgressChanged, [this](std::optional<double> p) { progress = p; });
        QObject::connect(&model, &RideChartModel::scrubberSettledChanged, [this](bool s) { settled = s; });
    }
};

bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 120 && qBlue(c) < 120;
}
// Accepts a mid-level pixel whose three channels are close together, which rules out a white
// background, black text and the red line.
bool isGray(QRgb c)
{
    return qRed(c) > 90 && qRed(c) < 200 && std::abs(qRed(c) - qGreen(c)) < 12 && std::abs(qBlue(c) - qRed(c)) < 16;
}

TEST(RideChartViewTest, DragAcrossTheChartMovesSettlesAndClearsTheScrubber)
{
    ChartInBox host(QStringLiteral("Heart Rate & Elevation"));
    TitledBox& box = host.box;
    RideChartView* chart = host.chart;
    Host pane;
    pane.bind(chart->model());
    chart->model().setInputs(hourRide());
    EXPECT_FALSE(chart->plotFrame()); // the placeholder until the first preparation
    box.show();
    // The frame appears only once the box is shown and the event loop has run the preparation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->plotFrame().has_value(); }));
    const QRectF frame = *chart->plotFrame();
    // The frame is inset by more than 2 px on both sides, so presses at x = 1 and width − 1 fall
    // outside it and test clamping to 0 and 1.
    ASSERT_GT(frame.left(), 2);
    ASSERT_LT(frame.right(), chart->width() - 2);

    // The press starts a drag: progress follows at once and settled turns false.
    sendMouse(chart, QEvent::MouseButtonPress, {1, 80});
    EXPECT_EQ(pane.progress, 0.0);
    EXPECT_FALSE(pane.settled);
    sendMouse(chart, QEvent::MouseMove, {chart->width() - 1.0, 80});
    EXPECT_EQ(pane.progress, 1.0);
    EXPECT_FALSE(pane.settled);
    // About 37 % across, rounded to a whole pixel so the release lands exactly at x; progress must
    // then be (x − left) / width to 1e-12.
    const double x = std::round(frame.left() + frame.width() * 0.37);
    sendMouse(chart, QEvent::MouseMove, {x, 90});
    sendMouse(chart, QEvent::MouseButtonRelease, {x, 90});
    ASSERT_TRUE(pane.progress);
    EXPECT_NEAR(*pane.progress, (x - frame.left()) / frame.width(), 1e-12);
    EXPECT_TRUE(pane.settled);

    // The screenshot: the red heart-rate line, and the dashed gray scrubber where the drag ended.
    QCoreApplication::processEvents();
    // Converted to RGB32 so pixel() returns plain RGB values for the colour tests.
    const QImage image = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/ride-chart.png"));
    const QPoint origin = chart->mapTo(&box, QPoint(0, 0));
    const QRect plot = frame.translated(origin).toAlignedRect();
    // More than 200 red pixels inside the plot frame show that the heart-rate line was drawn.
    int red = 0;
    for (int py = plot.top(); py <= plot.bottom(); ++py)
        for (int px = plot.left(); px <= plot.right(); ++px) red += isRed(image.pixel(px, py));
    EXPECT_GT(red, 200);
    // The rule's column, checked one pixel either side; the first and last rows of the frame are
    // skipped.
    const int column = origin.x() + int(std::floor(x));
    int grayRows = 0, changes = 0;
    bool previous = false;
    for (int py = plot.top() + 1; py < plot.bottom(); ++py) {
        bool gray = false;
        for (int dx = -1; dx <= 1; ++dx) gray = gray || isGray(image.pixel(column + dx, py));
        grayRows += gray;
        // A change is counted at each switch between gray and not gray after the first row; a
        // dashed line switches many times, a solid one would not.
        changes += (py > plot.top() + 1 && gray != previous);
        previous = gray;
    }
    // A dash of 5 on and 3 off is gray in 5 rows of 8, about 62 %, between the two bounds below.
    const int rows = plot.height() - 2;
    EXPECT_GT(grayRows, rows * 4 / 10); // 5 on, 3 off
    EXPECT_LT(grayRows, rows * 9 / 10);
    EXPECT_GT(changes, 10);
    for (int dx : {-12, 12}) { // nothing gray beside it
        int beside = 0;
        for (int py = plot.top() + 1; py < plot.bottom(); ++py) beside += isGray(image.pixel(column + dx, py));
        EXPECT_LT(beside, rows / 5) << dx;
    }

    // A tap clears both.
    sendMouse(chart, QEvent::MouseButtonPress, {x + 40, 60});
    // Released one pixel from the press, the pair counts as a tap rather than a drag and clears
    // both values on the host.
    sendMouse(chart, QEvent::MouseButtonRelease, {x + 41, 61});
    EXPECT_EQ(pane.progress, std::nullopt);
    EXPECT_FALSE(pane.settled);
}

TEST(RideChartViewTest, HostWritesTheScrubber)
{
    ChartInBox host(QStringLiteral("Power & Heart Rate"));
    host.box.show();
    RideChartView* chart = host.chart;
    EXPECT_FALSE(chart->chart()->isVisible()); // the placeholder: nothing drawn, no pointer input
    sendMouse(chart, QEvent::MouseButtonPress, {100, 80});
    EXPECT_EQ(chart->model().scrubberProgress(), std::nullopt);
    sendMouse(chart, QEvent::MouseButtonRelease, {100, 80});

    // The host writes the scrubber too; the chart draws it wherever it came from, and clears it with the host.
    RideChartModel& model = chart->model();
    model.setInputs(hourRide());
    // No explicit placeholderShown call: with the box already shown, setting inputs alone leads to
    // a prepared model.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.dataReady(); }));
    EXPECT_TRUE(chart->chart()->isVisible());
    // Returns the value of the first vertical rule among the overlay marks, or nothing when there
    // is none.
    const auto scrubberRule = [&]() -> std::optional<double> {
        for (const ChartMark& mark : chart->chart()->overlayMarks())
            if (const auto* rule = std::get_if<ChartRuleMark>(&mark))
                if (rule->orientation == ChartRuleMark::Orientation::vertical) return rule->value;
        return std::nullopt;
    };
    EXPECT_EQ(scrubberRule(), std::nullopt);
    model.setScrubberProgress(0.25);
    // Written by the host, a progress of 0.25 becomes a rule at 0.25 × xMax in minutes.
    EXPECT_NEAR(*scrubberRule(), 0.25 * model.xMax(), 1e-9);
    model.setScrubberProgress(std::nullopt);
    EXPECT_EQ(scrubberRule(), std::nullopt);
}

TEST(RideChartViewTest, ChartContentTable)
{
    struct Case {
        const char* name;
        bool power, heartRate;
        double averageHR;
        bool averageLine;
        bool leading, trailing, trailingGiven;
    } cases[] = {
        {"power and heart rate", true, true, 150, true, true, true, true},
        {"elevation and heart rate, no average", false, true, 0, false, true, true, true},
        {"heart rate alone", false, true, 150, true, false, true, false},
        {"power alone", true, false, 0, false, true, false, false},
        // An average of a heart-rate series that cannot be read: no line without the series.
        {"elevation alone with an average", false, false, 140, false, true, false, false},
        {"power alone with an average", true, false, 140, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RideChartInputs in = hourRide();
        if (!c.heartRate) in.samples.clear();
        // Of the heart-rate rows without power, only the one whose name starts with 'h', heart
        // rate alone, loses its route; the elevation row keeps it.
        if (c.heartRate && !c.power) in.routePoints.resize(c.name[0] == 'h' ? 0 : in.routePoints.size());
        if (c.power)
            for (int s = 0; s <= 3600; s += 10) in.powerSamples.push_back({Uuid::random(), t0 + double(s), 200.0 + s % 70});
        in.averageHR = c.averageHR;
        RideChartModel model;
        model.setInputs(in);
        model.preparePlot();
        // Black is passed as the primary colour, so a left line that is not power is expected
        // black.
        const ChartContent content = RideChartView::chartContent(model, Qt::black);
        EXPECT_EQ(content.xHigh, model.xDomainMax());
        // The hour ride reaches 60 minutes, so the domain must exceed 59.
        EXPECT_GT(content.xHigh, 59);
        EXPECT_EQ(content.yLow, model.yMin());
        EXPECT_EQ(content.yHigh, model.yMax());
        ASSERT_GE(content.marks.size(), 3u);
        // In every row the first two marks are the left and heart-rate lines, even when one of
        // them has no data.
        const auto& left = std::get<ChartLineMark>(content.marks[0]);
        EXPECT_EQ(left.stroke.color, c.power ? RideChartView::blue : QColor(Qt::black));
        EXPECT_EQ(std::get<ChartLineMark>(content.marks[1]).stroke.color, RideChartView::red);
        // The fourth mark, a rule, comes only with both an average and a heart-rate series: the
        // two rows with an average but no series get three marks.
        EXPECT_EQ(content.marks.size(), c.averageLine ? 4u : 3u);
        if (c.averageLine) {
            const auto& rule = std::get<ChartRuleMark>(content.marks[3]);
            EXPECT_EQ(rule.value, model.avgHRScaled());
            EXPECT_EQ(rule.stroke.dash, (std::vector<double>{4, 4}));
        }
        EXPECT_EQ(content.leading.visible, c.leading);
        EXPECT_EQ(content.trailing.visible, c.trailing);
        // Trailing tick positions are given only when a left series and heart rate share the
        // chart, and they then equal the model's heartRateAxisValues.
        EXPECT_EQ(content.trailing.values.has_value(), c.trailingGiven);
        if (c.trailingGiven) {
            EXPECT_EQ(*content.trailing.values, model.heartRateAxisValues());
        }
    }
}

} // namespace
