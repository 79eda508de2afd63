#include <QApplication>

#include "app/MainWindow.h"
#include "diagnostics/PersistentLogger.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ridgeloom"));
    QApplication::setOrganizationName(QStringLiteral("Ridgeloom"));
    QApplication::setApplicationVersion(QStringLiteral(RIDGELOOM_VERSION));

    ridgeloom::MainWindow window;
    window.show();
    const int status = app.exec();
    // Lines still queued reach the session file before the process ends.
    ridgeloom::PersistentLogger::shared().waitUntilIdle();
    return status;
}
