#include "platform/ui/Sheet.h"

#include "platform/ui/DialogFit.h"
#include "platform/ui/Style.h"
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ridgeloom {

Sheet::Sheet(QWidget* parent, const QString& title) : QDialog(parent ? parent->window() : nullptr)
{
    setWindowModality(Qt::WindowModal);
    if (!title.isEmpty()) setWindowTitle(title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(16);
    content_ = new QVBoxLayout;
    content_->setSpacing(10);
    outer->addLayout(content_, 1);
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(8);
    buttons_->addStretch(1);
    outer->addLayout(buttons_);
}

QPushButton* Sheet::setDefaultButton(const QString& text)
{
    if (!default_) {
        default_ = new QPushButton(this);
        default_->setObjectName(QStringLiteral("sheetDefaultButton"));
        connect(default_, &QPushButton::clicked, this, &QDialog::accept);
        buttons_->addWidget(default_);
    }
    default_->setText(text);
    default_->setAutoDefault(true);
    default_->setDefault(true);
    return default_;
}

QPushButton* Sheet::setCancelButton(const QString& text)
{
    if (!cancel_) {
        cancel_ = new QPushButton(this);
        cancel_->setObjectName(QStringLiteral("sheetCancelButton"));
        cancel_->setAutoDefault(false);
        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        // Cancel stands before the default button.
        const int at = default_ ? buttons_->indexOf(default_) : buttons_->count();
        buttons_->insertWidget(at, cancel_);
    }
    cancel_->setText(text);
    return cancel_;
}

QPushButton* Sheet::setDestructiveButton(const QString& text)
{
    if (!destructive_) {
        destructive_ = new QPushButton(this);
        destructive_->setObjectName(QStringLiteral("sheetDestructiveButton"));
        destructive_->setAutoDefault(false);
        destructive_->setDefault(false);
        QPalette p = destructive_->palette();
        p.setColor(QPalette::ButtonText, style::destructiveRed());
        destructive_->setPalette(p);
        connect(destructive_, &QPushButton::clicked, this, [this] { done(Destructive); });
        buttons_->insertWidget(0, destructive_);
    }
    destructive_->setText(text);
    return destructive_;
}

void Sheet::setDefaultEnabled(bool enabled)
{
    if (default_) default_->setEnabled(enabled);
}

void Sheet::setVisible(bool visible)
{
    // However little the sheet holds, the title bar shows its whole title.
    if (visible && !windowTitle().isEmpty())
        setMinimumWidth(std::max(minimumWidth(), titleBarWidth(windowTitle(), font())));
    QDialog::setVisible(visible);
}

void Sheet::keyPressEvent(QKeyEvent* event)
{
    // Return goes to the default button only, never to whichever button has the focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (default_ && default_->isEnabled() && default_->isVisible()) default_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace ridgeloom
