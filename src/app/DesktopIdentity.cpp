#include "app/DesktopIdentity.h"

#include <QGuiApplication>

namespace ridgeloom::DesktopIdentity {

QString id() { return QStringLiteral(RIDGELOOM_APP_ID); }

QIcon icon()
{
    const QIcon builtIn(QStringLiteral(":/app-icon/ridgeloom.svg"));
    return QIcon::fromTheme(id(), builtIn);
}

void apply()
{
    QGuiApplication::setDesktopFileName(id());
    QGuiApplication::setWindowIcon(icon());
}

} // namespace ridgeloom::DesktopIdentity
