#pragma once

#include <QIcon>
#include <QString>

namespace ridgeloom {

// How the desktop knows this application: one identifier names its desktop entry, its icon in the theme and its
// AppStream metadata (all installed by `cmake --install`), and the running window reports it, so the launcher and
// the task switcher match the window to its entry.
namespace DesktopIdentity {

// The identifier, e.g. for the entry "<id>.desktop".
QString id();
// The application's icon: the installed one from the icon theme, or the copy built into the binary when the
// theme has none (a run from the build folder), so the window always has it.
QIcon icon();
// Gives the application its desktop file name and every window its icon. Call once, after the application object.
void apply();

} // namespace DesktopIdentity

} // namespace ridgeloom
