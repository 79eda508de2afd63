#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace ridgeloom {

// Single windows by identifier: opening one that is already open brings it forward instead of making another.
class WindowRegistry {
public:
    // Shows the window `identifier`, creating it with `make` (and `defaultSize`) when none is open. A new window
    // opens centred over `over` (the window it was opened from), kept on that window's screen.
    QWidget* open(const QString& identifier, const std::function<QWidget*()>& make, QSize defaultSize,
                  const QWidget* over = nullptr);
    QWidget* window(const QString& identifier) const;
    ~WindowRegistry();

private:
    QHash<QString, QPointer<QWidget>> windows_;
};

} // namespace ridgeloom
