#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

#include "app/QuitSignals.h"
#include "app/RidgeloomMacApp.h"
#include "diagnostics/PersistentLogger.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ridgeloom"));
    QApplication::setOrganizationName(QStringLiteral("Ridgeloom"));
    QApplication::setApplicationVersion(QStringLiteral(RIDGELOOM_VERSION));

    auto& logger = ridgeloom::PersistentLogger::shared();
    ridgeloom::RidgeloomMacApp ridgeloom(ridgeloom::makeContainer(ridgeloom::defaultStorePath(), logger));
    const ridgeloom::QuitSignals quitSignals([&ridgeloom] { ridgeloom.quit(); });
    ridgeloom.showMainWindow();
    if (ridgeloom.storeKind() == ridgeloom::StoreKind::inMemory) {
        // Said once, at start: nothing of this launch will be kept.
        QMessageBox::warning(ridgeloom.mainWindow(), QStringLiteral("Activities Will Not Be Saved"),
                             QStringLiteral("Ridgeloom could not open its activity store, so it is using a temporary "
                                            "one. Changes made in this session will be lost when you quit. "
                                            "The log in the Diagnostics window (Settings \u2192 Open Diagnostics "
                                            "Window) has the details."));
    }
    const int status = app.exec();
    // Lines still queued reach the session file before the process ends.
    logger.waitUntilIdle();
    return status;
}
