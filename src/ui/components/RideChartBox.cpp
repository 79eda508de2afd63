#include "ui/components/RideChartBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/components/RideChartView.h"

namespace ridgeloom {

RideChartBox::RideChartBox(QWidget* parent)
    : QFrame(parent), title_(new QLabel(this)), clockTime_(new QLabel(this)), chart_(new RideChartView(this))
{
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(title_);
    titleRow->addStretch(1);
    titleRow->addWidget(clockTime_);
    column->addLayout(titleRow);
    column->addWidget(chart_);

    // The clock time: a little smaller than the title, in the secondary colour, selectable. The default
    // font's digits are of equal width, so the text does not shift while the time changes.
    QFont callout = clockTime_->font();
    if (callout.pointSizeF() > 0) callout.setPointSizeF(callout.pointSizeF() * 0.92);
    clockTime_->setFont(callout);
    clockTime_->setForegroundRole(QPalette::PlaceholderText);
    clockTime_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    clockTime_->setVisible(false);

    chart_->setFixedHeight(chartHeight);
}

void RideChartBox::setTitle(const QString& title)
{
    title_->setText(title);
}

void RideChartBox::setClockTime(const std::optional<QString>& clockTime)
{
    clockTime_->setText(clockTime.value_or(QString()));
    clockTime_->setVisible(clockTime.has_value());
}

} // namespace ridgeloom
