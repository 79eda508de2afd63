/*
 * Keeps at most one live window per identifier. open makes a window through the caller's factory
 * only when its slot is empty, sizes it to at least what its layout needs, centres it over the
 * window it was opened from within that screen's free area and adds close shortcuts; each call
 * then shows, raises and activates the window.
 */
#include "app/WindowRegistry.h"

#include <QAction>
#include <QKeySequence>
#include <QLayout>
#include <QScreen>

#include <algorithm>

namespace ridgeloom {

QWidget* WindowRegistry::open(const QString& identifier, const std::function<QWidget*()>& make, QSize defaultSize,
                              const QWidget* over)
{
    // operator[] adds a null slot for a new identifier; WA_DeleteOnClose deletes a closed window
    // and clears its QPointer, so the next open makes a new one.
    QPointer<QWidget>& slot = windows_[identifier];
    if (!slot) {
        slot = make();
        slot->setAttribute(Qt::WA_DeleteOnClose);
        slot->setObjectName(identifier);
        // Never below what the window's layout needs, so the size it is centred with is the size it shows.
        slot->resize(defaultSize);
        if (QLayout* layout = slot->layout()) layout->activate();
        slot->resize(slot->size().expandedTo(slot->minimumSize()).expandedTo(slot->minimumSizeHint()));
        if (over && over->isVisible()) {
            QRect frame(QPoint(), slot->size());
            frame.moveCenter(over->frameGeometry().center());
            if (const QScreen* screen = over->screen()) {
                const QRect available = screen->availableGeometry();
                // With a 2000-wide frame on a screen whose free area runs from 0 to 1919, right
                // minus width is -81, below left; std::max keeps the upper bound at left, since
                // std::clamp needs lo ≤ hi.
                frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width())));
                frame.moveTop(std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() - frame.height())));
            }
            slot->move(frame.topLeft());
        }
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
    // Windows already closed were deleted by WA_DeleteOnClose and read as null here.
    for (auto& w : windows_)
        if (w) delete w.data();
}

} // namespace ridgeloom
