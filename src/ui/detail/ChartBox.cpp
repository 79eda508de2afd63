#include "ui/detail/ChartBox.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/Style.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

ChartBox::ChartBox(RideDetailModel& model, QWidget* parent) : TitledBox({}, parent), model_(model)
{
    setObjectName(QStringLiteral("chartBox"));
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(row);
    title_->setObjectName(QStringLiteral("chartTitle"));
    h->addWidget(title_);
    h->addStretch(1);
    clock_ = new QLabel(row);
    clock_->setObjectName(QStringLiteral("scrubberClock"));
    clock_->setForegroundRole(QPalette::PlaceholderText);
    clock_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(font().pointSizeF() * style::secondaryLineScale);
    clock_->setFont(digits);
    clock_->hide();
    h->addWidget(clock_);
    setTitleWidget(row);
    // Until the chart is set the box holds its title row only.
    frame()->hide();
}

void ChartBox::setChart(QWidget* chart)
{
    chart_ = chart;
    chart->setFixedHeight(chartHeight);
    addWidget(chart);
    frame()->show();
}

void ChartBox::refreshTitle()
{
    title_->setText(model_.chartTitle());
}

void ChartBox::refreshClock()
{
    const auto clock = model_.scrubberClockTime();
    clock_->setVisible(clock.has_value());
    if (clock) clock_->setText(*clock);
}

} // namespace ridgeloom
