// The application's icon and desktop file name, with an icon theme made for the test.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/DesktopIdentity.h"

using namespace ridgeloom;

namespace {

// An icon folder for the test, searched for the hicolor theme as a desktop does (the offscreen platform names
// no theme); the search paths and the theme name are put back afterwards.
class ThemeFolder {
public:
    ThemeFolder() : saved_(QIcon::themeSearchPaths()), savedName_(QIcon::themeName())
    {
        QIcon::setThemeSearchPaths({dir_.path()});
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }
    ~ThemeFolder()
    {
        QIcon::setThemeName(savedName_);
        QIcon::setThemeSearchPaths(saved_);
    }
    ThemeFolder(const ThemeFolder&) = delete;
    ThemeFolder& operator=(const ThemeFolder&) = delete;

    // The hicolor theme with one fixed-size application icon of one colour, as an installed copy would be.
    void installHicolor(const QString& name, QColor colour)
    {
        const QString theme = dir_.filePath(QStringLiteral("hicolor"));
        ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/48x48/apps")));
        QFile index(theme + QStringLiteral("/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
                    "[48x48/apps]\nSize=48\nContext=Applications\nType=Fixed\n");
        index.close();
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(theme + QStringLiteral("/48x48/apps/") + name + QStringLiteral(".png")));
        QIcon::setThemeSearchPaths({dir_.path()}); // the theme is read again
    }

private:
    QStringList saved_;
    QString savedName_;
    QTemporaryDir dir_;
};

QImage drawn(const QIcon& icon) { return icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32); }

} // namespace

TEST(DesktopIdentity, IconComesFromTheBinaryWhenNoThemeHasIt)
{
    const ThemeFolder empty;
    const QIcon icon = DesktopIdentity::icon();
    ASSERT_FALSE(icon.isNull());
    const QImage image = drawn(icon);
    ASSERT_EQ(image.size(), QSize(48, 48));
    // The rounded tile: clear in the corner, opaque sky near the top middle.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    const QColor sky = image.pixelColor(24, 6);
    EXPECT_EQ(sky.alpha(), 255);
    EXPECT_GT(sky.blue(), sky.red());
}

TEST(DesktopIdentity, IconComesFromTheThemeOnceInstalled)
{
    ThemeFolder folder;
    folder.installHicolor(DesktopIdentity::id(), Qt::red);
    const QIcon icon = DesktopIdentity::icon();
    EXPECT_EQ(icon.name(), DesktopIdentity::id());
    EXPECT_EQ(drawn(icon).pixelColor(24, 24), QColor(Qt::red));
}

TEST(DesktopIdentity, EveryWindowGetsTheIconAndTheApplicationItsEntry)
{
    const QIcon savedIcon = QGuiApplication::windowIcon();
    const QString savedName = QGuiApplication::desktopFileName();
    {
        const ThemeFolder empty;
        DesktopIdentity::apply();
    }
    EXPECT_EQ(QGuiApplication::desktopFileName(), DesktopIdentity::id());
    const QWidget window;
    EXPECT_EQ(drawn(window.windowIcon()), drawn(DesktopIdentity::icon()));
    QGuiApplication::setWindowIcon(savedIcon);
    QGuiApplication::setDesktopFileName(savedName);
}
