/*
 * Keeps, for each kind of file dialog, the last folder used under a settings key of its own, and
 * answers where the dialog starts. startFolder reads and checks that key and falls back when the
 * folder is gone; remember and rememberFileFolder write it, but only for paths that are folders
 * now.
 */
#include "platform/defaults/RememberedFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/defaults/UserDefaults.h"

namespace ridgeloom::RememberedFolders {

namespace {

QString key(Use use)
{
    switch (use) {
    case Use::importing: return QStringLiteral("lastImportFolder");
    case Use::exporting: return QStringLiteral("lastExportFolder");
    case Use::photos: return QStringLiteral("lastPhotoFolder");
    case Use::debugArchives: return QStringLiteral("lastDebugArchiveFolder");
    }
    return {};
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

} // namespace

QString startFolder(Use use, const UserDefaults& defaults)
{
    const QString last = defaults.stringValue(key(use));
    if (isFolder(last)) return last;
    if (use == Use::photos) {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (isFolder(pictures)) return pictures;
    }
    return QDir::homePath();
}

void remember(Use use, const QString& folder, UserDefaults& defaults)
{
    // A file or a missing path is ignored and the old value kept; a relative folder is stored as
    // an absolute one, so it does not depend on the working directory at a later start.
    if (isFolder(folder)) defaults.setString(key(use), QFileInfo(folder).absoluteFilePath());
}

void rememberFileFolder(Use use, const QString& file, UserDefaults& defaults)
{
    remember(use, QFileInfo(file).absolutePath(), defaults);
}

} // namespace ridgeloom::RememberedFolders
