#include <QApplication>

#include <clocale>

#include "app/MainWindow.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ridgeloom"));
    QApplication::setOrganizationName(QStringLiteral("Ridgeloom"));
    QApplication::setApplicationVersion(QStringLiteral(RIDGELOOM_VERSION));

    ridgeloom::MainWindow window;
    window.show();
    return app.exec();
}
