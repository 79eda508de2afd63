// A test main for tests that need Qt's event loop: one application object for the whole run, offscreen,
// with data and settings folders of its own so no test touches the user's.
#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    {
        // Maps draw their tiles from a loopback address nothing answers on, never from the real tile server.
        QSettings settings(home.filePath(QStringLiteral("config/Ridgeloom/Ridgeloom.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("mapTileURLTemplate"), QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Let objects the tests left to deleteLater() go before the application does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return status;
}
