#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "app/MainWindow.h"

TEST(MainWindow, OpensTitledRidgeloom)
{
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ridgeloom::MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Ridgeloom"));
    EXPECT_TRUE(window.isVisible());
}
