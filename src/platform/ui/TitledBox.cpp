/*
 * Builds a titled group: a bold title row above a BoxFrame, whose vertical layout takes the
 * content. The title row holds either the plain-text label or one replacement widget.
 * setTitleWidget swaps between the two and hides the label while a widget is set.
 */
#include "platform/ui/TitledBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ridgeloom {

namespace {

// The rounded, shaded background of the content.
class BoxFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fill and edge come from the text colour at 5% and 12% alpha, so the box tints correctly on
    // both light and dark palettes. The half-pixel inset puts the 1-pixel stroke on pixel centres
    // so it stays sharp.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.05);
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(0.12);
        p.setPen(QPen(edge, 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace

TitledBox::TitledBox(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    titleRow_ = new QHBoxLayout;
    titleRow_->setContentsMargins(4, 0, 4, 0);
    titleLabel_ = new QLabel(title, this);
    // PlainText keeps a title containing markup from being read as rich text.
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setObjectName(QStringLiteral("titledBoxTitle"));
    QFont f = titleLabel_->font();
    f.setBold(true);
    titleLabel_->setFont(f);
    titleLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    titleRow_->addWidget(titleLabel_);
    outer->addLayout(titleRow_);
    frame_ = new BoxFrame(this);
    frame_->setObjectName(QStringLiteral("titledBoxFrame"));
    content_ = new QVBoxLayout(frame_);
    content_->setContentsMargins(10, 8, 10, 8);
    content_->setSpacing(6);
    outer->addWidget(frame_);
}

QString TitledBox::title() const
{
    return titleLabel_->text();
}

void TitledBox::setTitle(const QString& title)
{
    titleLabel_->setText(title);
}

void TitledBox::setTitleWidget(QWidget* widget)
{
    // Setting the same widget again does nothing, which also keeps the current widget from being
    // deleted below.
    if (titleWidget_ == widget) return;
    if (titleWidget_) {
        titleRow_->removeWidget(titleWidget_);
        titleWidget_->hide();
        // deleteLater, not delete, so a widget whose own event led to this swap is not destroyed
        // while it is still handling that event.
        titleWidget_->deleteLater();
    }
    titleWidget_ = widget;
    if (widget) {
        widget->setParent(this);
        // Stretch 1 lets the title widget take the spare width of the row.
        titleRow_->addWidget(widget, 1);
        widget->show();
    }
    titleLabel_->setVisible(!widget);
}

void TitledBox::addWidget(QWidget* widget)
{
    content_->addWidget(widget);
}

} // namespace ridgeloom
