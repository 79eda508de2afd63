#include "ui/detail/DetailHeader.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "platform/ui/Style.h"
#include "platform/ui/SymbolIcons.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

DetailHeader::DetailHeader(RideDetailModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("detailHeader"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    v->addLayout(h);
    date_ = new QLabel(this);
    date_->setObjectName(QStringLiteral("detailDate"));
    QFont f = date_->font();
    f.setPointSizeF(f.pointSizeF() * style::headlineScale);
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

    // Said when the store could not read this activity's series: an empty chart and map would look like an
    // activity without them.
    unreadable_ = new QLabel(unreadableText, this);
    unreadable_->setObjectName(QStringLiteral("detailUnreadable"));
    unreadable_->setWordWrap(true);
    QPalette warning = unreadable_->palette();
    warning.setColor(QPalette::WindowText, QColor(0xc0, 0x39, 0x2b));
    unreadable_->setPalette(warning);
    unreadable_->hide();
    v->addWidget(unreadable_);
}

void DetailHeader::refresh()
{
    date_->setText(model_.headerDateText());
    unreadable_->setVisible(model_.seriesUnreadable());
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
