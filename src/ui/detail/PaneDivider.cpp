/*
 * Turns a left-button drag on the divider strip into dragged signals that carry the pointer's
 * horizontal offset from the press point. A press stores that point and a release clears it, so
 * moves with no left press emit nothing.
 */
#include "ui/detail/PaneDivider.h"

#include <QMouseEvent>

#include <cmath>

#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

PaneDivider::PaneDivider(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("paneDivider"));
    setFixedWidth(int(RideDetailModel::dividerWidth));
    setCursor(Qt::SplitHCursor);
}

void PaneDivider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) pressX_ = event->position().x();
}

void PaneDivider::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressX_) return;
    const double translation = event->position().x() - *pressX_;
    // A drag starts after 1 point of movement.
    if (std::abs(translation) >= 1.0) emit dragged(translation);
}

void PaneDivider::mouseReleaseEvent(QMouseEvent*) { pressX_.reset(); }

} // namespace ridgeloom
