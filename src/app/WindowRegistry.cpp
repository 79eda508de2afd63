#include "app/WindowRegistry.h"

#include <QAction>
#include <QKeySequence>

namespace ridgeloom {

QWidget* WindowRegistry::open(const QString& identifier, const std::function<QWidget*()>& make, QSize defaultSize)
{
    QPointer<QWidget>& slot = windows_[identifier];
    if (!slot) {
        slot = make();
        slot->setAttribute(Qt::WA_DeleteOnClose);
        slot->setObjectName(identifier);
        slot->resize(defaultSize);
        // Ctrl+W and Escape close a tool window, as they close any secondary window on the desktop.
        auto* close = new QAction(slot);
        close->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)});
        close->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(close, &QAction::triggered, slot, &QWidget::close);
        slot->addAction(close);
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot;
}

QWidget* WindowRegistry::window(const QString& identifier) const
{
    return windows_.value(identifier);
}

WindowRegistry::~WindowRegistry()
{
    for (auto& w : windows_)
        if (w) delete w.data();
}

} // namespace ridgeloom
