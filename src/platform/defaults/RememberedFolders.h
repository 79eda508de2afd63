#pragma once

#include <QString>

namespace ridgeloom {

class UserDefaults;

// The folder each kind of file dialog starts in: the one last used for that kind of action, as long as it is
// still there; otherwise the usual place for that kind (the pictures folder for photos, the home folder for the
// rest), or the home folder where that is missing too.
namespace RememberedFolders {

enum class Use {
    importing,     // activity files and archives brought in
    exporting,     // GPX and archive files written, from the main window or an activity's pane
    photos,        // images added to an activity
    debugArchives, // the folder the map-match debug window scans
};

QString startFolder(Use use, const UserDefaults& defaults);
// Remembers `folder` (a folder, not a file) for `use`.
void remember(Use use, const QString& folder, UserDefaults& defaults);
// Remembers the folder that holds `file`.
void rememberFileFolder(Use use, const QString& file, UserDefaults& defaults);

} // namespace RememberedFolders
} // namespace ridgeloom
