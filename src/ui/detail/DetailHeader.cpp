#include "ui/detail/DetailHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "platform/ui/SymbolIcons.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

DetailHeader::DetailHeader(RideDetailModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("detailHeader"));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    date_ = new QLabel(this);
    date_->setObjectName(QStringLiteral("detailDate"));
    QFont f = date_->font();
    f.setPointSizeF(f.pointSizeF() * 1.35);
    f.setWeight(QFont::DemiBold);
    date_->setFont(f);
    h->addWidget(date_);
    h->addStretch(1);

    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("detailActions"));
    button_->setAutoRaise(true);
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    const int size = int(fontMetrics().height() * 1.5);
    button_->setIconSize(QSize(size, size));
    button_->setIcon(SymbolIcons::icon(QStringLiteral("ellipsis.circle"), palette().color(QPalette::WindowText)));
    button_->setToolTip(QStringLiteral("Actions"));
    menu_ = new QMenu(button_);
    button_->setMenu(menu_);
    connect(menu_, &QMenu::aboutToShow, this, &DetailHeader::rebuildMenu);
    h->addWidget(button_);
}

void DetailHeader::refresh()
{
    date_->setText(model_.headerDateText());
}

void DetailHeader::rebuildMenu()
{
    menu_->clear();
    const QColor tint = palette().color(QPalette::WindowText);
    for (const DetailMenuEntry& entry : model_.actionsMenu()) {
        if (entry.action == DetailMenuEntry::Action::divider) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(SymbolIcons::icon(entry.symbol, tint), entry.label);
        action->setEnabled(entry.enabled);
        const auto which = entry.action;
        connect(action, &QAction::triggered, this, [this, which] { model_.perform(which); });
    }
}

} // namespace ridgeloom
