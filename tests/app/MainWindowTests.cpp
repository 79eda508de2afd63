#include <QTest>

#include <gtest/gtest.h>

#include "app/MainWindow.h"

TEST(MainWindow, OpensTitledRidgeloom)
{
    ridgeloom::MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Ridgeloom"));
    EXPECT_TRUE(window.isVisible());
}
