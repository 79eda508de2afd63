/*
 * Draws the activity chart from a RideChartModel it owns and turns mouse input into scrubber
 * gestures. Showing the widget asks the model for its first preparation. plotChanged rebuilds the
 * whole chart content and reveals the hidden chart, while scrubberProgressChanged only replaces
 * the overlay marks. Because the inner chart ignores the mouse, this widget receives every press,
 * move and release, tells a tap from a drag using tapSlop, and passes pointer positions with
 * plotFrame to the model.
 */
#include "ui/components/RideChartView.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace ridgeloom {

const QColor RideChartView::red{255, 59, 48};
const QColor RideChartView::blue{0, 122, 255};
const QColor RideChartView::green{52, 199, 89};
const QColor RideChartView::gray{142, 142, 147};

namespace {

constexpr double seriesWidth = 1.5;

// A named line of width 1.5 in the given colour.
ChartLineMark seriesLine(const char* series, const std::vector<PlotPoint>& plot, const QColor& color)
{
    return ChartLineMark{QString::fromLatin1(series), plot, {color, seriesWidth, {}}, true};
}

} // namespace

RideChartView::RideChartView(QWidget* parent) : QWidget(parent), chart_(new ChartWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chart_);
    // The chart only draws; this widget is the overlay that takes the pointer over the whole chart.
    chart_->setAttribute(Qt::WA_TransparentForMouseEvents);
    chart_->setVisible(false);
    connect(&model_, &RideChartModel::plotChanged, this, &RideChartView::refreshPlot);
    connect(&model_, &RideChartModel::scrubberProgressChanged, this, &RideChartView::refreshScrubber);
}

RideChartView::~RideChartView()
{
    delete chart_;
}

std::optional<QRectF> RideChartView::plotFrame() const
{
    // No frame before the first plot or while the chart is hidden, so a drag then only unsettles
    // the scrubber.
    if (!model_.dataReady() || chart_->isHidden()) return std::nullopt;
    const QRectF frame = chart_->plotFrame();
    if (frame.isEmpty()) return std::nullopt;
    // The chart's frame is moved by the chart's position into this widget's coordinates, the ones
    // mouse positions use.
    return frame.translated(chart_->pos());
}

ChartContent RideChartView::chartContent(const RideChartModel& model, const QColor& primary)
{
    ChartContent content;
    content.xLow = 0.0;
    content.xHigh = model.xDomainMax();
    content.yLow = model.yMin();
    content.yHigh = model.yMax();

    const QColor leftColor = model.leftLineColor() == ChartLineColor::blue ? blue : primary;
    // All three series are added even when empty.
    content.marks.push_back(seriesLine("L", model.leftPlot(), leftColor));
    content.marks.push_back(seriesLine("H", model.hrPlot(), red));
    content.marks.push_back(seriesLine("C", model.cadencePlot(), green));
    // The average belongs to the heart-rate series: without one it would stand in the left series' range alone.
    if (model.avgHRScaled() > 0 && !model.hrPlot().empty()) {
        QColor averageColor = red;
        averageColor.setAlphaF(0.5);
        content.marks.push_back(ChartRuleMark{ChartRuleMark::Orientation::horizontal, model.avgHRScaled(),
                                              {averageColor, 1.0, {4.0, 4.0}}});
    }

    content.bottom.visible = true;
    content.bottom.gridLines = true;
    if (model.hasLeftData()) {
        content.leading.visible = true;
        content.leading.labelColor = primary;
        // The label lambdas hold the model by reference, so the model must outlive the content
        // handed to the chart.
        content.leading.label = [&model](double v) { return model.leadingLabel(v); };
    }
    if (!model.hrPlot().empty()) {
        content.trailing.visible = true;
        content.trailing.labelColor = red;
        // Trailing ticks are set only with left data, where bpm must be mapped into the left
        // range; otherwise the vertical range is already in bpm.
        if (model.hasLeftData()) content.trailing.values = model.heartRateAxisValues();
        content.trailing.label = [&model](double v) { return model.trailingLabel(v); };
    }
    return content;
}

std::vector<ChartMark> RideChartView::scrubberMarks(const RideChartModel& model)
{
    std::vector<ChartMark> marks;
    if (const auto minute = model.scrubberMinute())
        marks.push_back(ChartRuleMark{ChartRuleMark::Orientation::vertical, *minute, {gray, 1.5, {5.0, 3.0}}});
    return marks;
}

void RideChartView::refreshPlot()
{
    if (!model_.dataReady()) return;
    // The window text colour serves as the primary colour for the elevation line and leading
    // labels.
    chart_->setContent(chartContent(model_, palette().color(QPalette::WindowText)));
    chart_->setOverlayMarks(scrubberMarks(model_));
    chart_->setVisible(true);
}

void RideChartView::refreshScrubber()
{
    if (model_.dataReady()) chart_->setOverlayMarks(scrubberMarks(model_));
}

void RideChartView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_.placeholderShown();
}

void RideChartView::mousePressEvent(QMouseEvent* event)
{
    // Non-left presses, and any press before the plot is ready, go to the base class and start no
    // gesture.
    if (event->button() != Qt::LeftButton || !model_.dataReady()) return QWidget::mousePressEvent(event);
    pressedAt_ = event->position();
    moved_ = false;
    model_.scrubberDragChanged(event->position().x(), plotFrame());
}

void RideChartView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double-click counts as another press, so fast repeated clicks still start a drag or tap.
    mousePressEvent(event);
}

void RideChartView::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressedAt_) return QWidget::mouseMoveEvent(event);
    const QPointF offset = event->position() - *pressedAt_;
    // Once the pointer strays beyond tapSlop on either axis the gesture stays a drag, even if it
    // comes back.
    if (std::abs(offset.x()) > tapSlop || std::abs(offset.y()) > tapSlop) moved_ = true;
    model_.scrubberDragChanged(event->position().x(), plotFrame());
}

void RideChartView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressedAt_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    pressedAt_.reset();
    // A release with no movement beyond tapSlop is a tap and clears the scrubber; otherwise the
    // drag settles.
    if (moved_) model_.scrubberDragEnded();
    else model_.scrubberTapped();
}

} // namespace ridgeloom
