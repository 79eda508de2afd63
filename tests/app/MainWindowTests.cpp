/*
 * Builds the application over a store in a temporary folder, shows its main window and checks that
 * it is the activity browser, with its title, minimum size and installed menu action, and that its
 * model finishes loading.
 */
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/RidgeloomMacApp.h"
#include "diagnostics/PersistentLogger.h"
#include "ui/main/MacMainView.h"

using namespace ridgeloom;

TEST(MainWindow, TheAppShowsTheActivityBrowser)
{
    QTemporaryDir dir;
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(),
                                      PersistentLogger::shared()));
    app.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    auto* view = qobject_cast<MacMainView*>(app.mainWindow());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Ridgeloom"));
    EXPECT_EQ(view->minimumSize(), QSize(900, 600));
    // The menus the application installs stay on the window.
    EXPECT_NE(view->findChild<QAction*>(QStringLiteral("mapMatchDebugAction")), nullptr);
    // Loading finishes on later event-loop turns, so the check spins the loop until the model
    // reports it or the wait times out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->model().hasLoaded(); }));
}
