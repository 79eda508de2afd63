#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

#include "app/DesktopIdentity.h"
#include "app/QuitSignals.h"
#include "app/RidgeloomMacApp.h"
#include "app/SingleInstance.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/diagnostics/DetachedTask.h"
#include "platform/ui/PaintStyle.h"
#include "ui/Questions.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    ridgeloom::PaintStyle::install();
    QApplication::setApplicationName(QStringLiteral("Ridgeloom"));
    QApplication::setOrganizationName(QStringLiteral("Ridgeloom"));
    QApplication::setApplicationVersion(QStringLiteral(RIDGELOOM_VERSION));
    ridgeloom::DesktopIdentity::apply();

    // One running copy per data folder: a second launch brings the first forward and leaves.
    const std::string storePath = ridgeloom::defaultStorePath();
    ridgeloom::SingleInstance instance(QFileInfo(QString::fromStdString(storePath)).absolutePath());
    switch (instance.start()) {
    case ridgeloom::SingleInstance::Role::handedOver: return 0;
    case ridgeloom::SingleInstance::Role::unreachable: {
        // Said on the terminal and in a window: a launch from the desktop has no terminal to read.
        const QString text = instance.unreachableText();
        std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Ridgeloom Is Already Running"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        ridgeloom::Questions::execBeforeEventLoop(box);
        return 1;
    }
    case ridgeloom::SingleInstance::Role::primary: break;
    }

    auto& logger = ridgeloom::PersistentLogger::shared();
    // What stops a task left to run by itself is said in the session log.
    ridgeloom::setDetachedFailureLog(logger.detachedFailureLog());
    if (!instance.warning().isEmpty())
        logger.log(ridgeloom::PersistentLogger::Level::warn, QStringLiteral("App"), instance.warning());
    ridgeloom::RidgeloomMacApp ridgeloom(ridgeloom::makeContainer(storePath, logger));
    QObject::connect(&instance, &ridgeloom::SingleInstance::activationRequested, &ridgeloom, [&] {
        ridgeloom.bringMainWindowForward();
        logger.log(ridgeloom::PersistentLogger::Level::info, "App", "Another launch handed over; main window raised");
    });
    const ridgeloom::QuitSignals quitSignals([&ridgeloom] { ridgeloom.quitWithoutAsking(); });
    ridgeloom.showMainWindow();
    // Said once, at start, when nothing of this launch will be kept; shown from the running loop, so that a quit
    // request (SIGTERM, Ctrl+C) closes it with the windows and ends the loop.
    QTimer::singleShot(0, &ridgeloom, [&ridgeloom] { ridgeloom.showStartupWarning(); });
    const int status = app.exec();
    // The runs still going end before the last save, which then keeps what they did.
    ridgeloom.stopRunsBeforeExit();
    // The last save; nothing is shown after the loop (a quit from a signal has no one to click), so what it could
    // not keep is said in the session log and on standard error, and the exit status tells it.
    const int lastSave = ridgeloom.exitStatusAfterLastSave();
    // Lines still queued reach the session file before the process ends.
    logger.waitUntilIdle();
    return status != 0 ? status : lastSave;
}
