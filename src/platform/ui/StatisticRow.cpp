#include "platform/ui/StatisticRow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "platform/ui/SymbolIcons.h"

namespace ridgeloom {

StatisticRow::StatisticRow(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    iconLabel_ = new QLabel(this);
    iconLabel_->setObjectName(QStringLiteral("statisticIcon"));
    textLabel_ = new QLabel(this);
    textLabel_->setObjectName(QStringLiteral("statisticLabel"));
    textLabel_->setTextFormat(Qt::PlainText);
    valueLabel_ = new QLabel(this);
    valueLabel_->setObjectName(QStringLiteral("statisticValue"));
    valueLabel_->setTextFormat(Qt::PlainText);
    valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    valueLabel_->setForegroundRole(QPalette::PlaceholderText);
    valueLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A value longer than the room beside the label wraps onto more lines instead of widening the row: it
    // takes all the room after the label, its text kept at the trailing edge.
    valueLabel_->setWordWrap(true);
    textLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(iconLabel_, 0, Qt::AlignVCenter);
    row->addWidget(textLabel_, 0, Qt::AlignVCenter);
    row->addWidget(valueLabel_, 1);
    textLabel_->hide();
}

StatisticRow::StatisticRow(const QString& icon, const QString& label, const QString& value, const QColor& tint,
                           QWidget* parent)
    : StatisticRow(parent)
{
    setContent(icon, label, value, tint);
}

void StatisticRow::setContent(const QString& icon, const QString& label, const QString& value, const QColor& tint)
{
    const bool iconChanged = icon != icon_ || tint != tint_;
    icon_ = icon;
    tint_ = tint;
    if (iconChanged || iconLabel_->pixmap().isNull()) refreshIcon();
    if (textLabel_->text() != label) textLabel_->setText(label);
    textLabel_->setVisible(!label.isEmpty());
    QPalette p = textLabel_->palette();
    p.setColor(QPalette::WindowText, effectiveTint());
    textLabel_->setPalette(p);
    setValue(value);
}

void StatisticRow::setValue(const QString& value)
{
    if (valueLabel_->text() != value) valueLabel_->setText(value);
}

QString StatisticRow::label() const
{
    return textLabel_->text();
}

QString StatisticRow::value() const
{
    return valueLabel_->text();
}

QColor StatisticRow::effectiveTint() const
{
    return tint_.isValid() ? tint_ : palette().color(QPalette::WindowText);
}

void StatisticRow::refreshIcon()
{
    const int size = fontMetrics().height();
    iconLabel_->setFixedSize(size + 2, size);
    iconLabel_->setPixmap(SymbolIcons::pixmap(icon_, size, effectiveTint(), devicePixelRatioF()));
}

void StatisticRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        refreshIcon();
        QPalette p = textLabel_->palette();
        p.setColor(QPalette::WindowText, effectiveTint());
        textLabel_->setPalette(p);
    }
}

} // namespace ridgeloom
