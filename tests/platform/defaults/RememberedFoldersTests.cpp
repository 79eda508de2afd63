/*
 * Checks RememberedFolders against a UserDefaults file in a temporary folder. Each Use keeps its
 * own start folder, stored either from a chosen file's folder or from a folder given directly.
 * Before anything is stored, and whenever the stored folder no longer exists, photo dialogs start
 * in the pictures folder if it exists, else at home, and the other uses start at home.
 */
#include "platform/defaults/RememberedFolders.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/defaults/UserDefaults.h"

namespace ridgeloom {
namespace {

using RememberedFolders::Use;

// Each kind of dialog starts where it was last used, each kind apart, and falls back when that folder is gone.
TEST(RememberedFolders, EachKindStartsInItsLastFolderWhileItIsThere)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("Ridgeloom.conf")));
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The photo fallback depends on whether the pictures folder exists on this machine.
    const QString photoFallback = QDir(pictures).exists() ? pictures : QDir::homePath();
    for (const Use use : {Use::importing, Use::exporting, Use::debugArchives})
        EXPECT_EQ(RememberedFolders::startFolder(use, defaults), QDir::homePath());
    EXPECT_EQ(RememberedFolders::startFolder(Use::photos, defaults), photoFallback);

    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("rides/2024")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("photos")));
    const QString rides = dir.filePath(QStringLiteral("rides/2024"));
    // rememberFileFolder stores the file's folder, not the file.
    RememberedFolders::rememberFileFolder(Use::exporting, rides + QStringLiteral("/Morning Ride.gpx"), defaults);
    RememberedFolders::rememberFileFolder(Use::photos, dir.filePath(QStringLiteral("photos/a.jpg")), defaults);
    RememberedFolders::remember(Use::debugArchives, rides, defaults);
    RememberedFolders::remember(Use::importing, dir.filePath(QStringLiteral("no such folder")), defaults); // kept out
    EXPECT_EQ(RememberedFolders::startFolder(Use::exporting, defaults), rides);
    EXPECT_EQ(RememberedFolders::startFolder(Use::photos, defaults), dir.filePath(QStringLiteral("photos")));
    EXPECT_EQ(RememberedFolders::startFolder(Use::debugArchives, defaults), rides);
    // The missing folder was not stored, so importing still starts at home.
    EXPECT_EQ(RememberedFolders::startFolder(Use::importing, defaults), QDir::homePath());

    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("photos"))).removeRecursively());
    // Once the remembered folder is removed, photo dialogs go back to the fallback.
    EXPECT_EQ(RememberedFolders::startFolder(Use::photos, defaults), photoFallback);
}

} // namespace
} // namespace ridgeloom
