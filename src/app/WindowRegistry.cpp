#include "app/WindowRegistry.h"

namespace ridgeloom {

QWidget* WindowRegistry::open(const QString& identifier, const std::function<QWidget*()>& make, QSize defaultSize)
{
    QPointer<QWidget>& slot = windows_[identifier];
    if (!slot) {
        slot = make();
        slot->setAttribute(Qt::WA_DeleteOnClose);
        slot->setObjectName(identifier);
        slot->resize(defaultSize);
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
