#pragma once

class QFont;
class QMessageBox;
class QString;

namespace ridgeloom {

// The width a window needs for the title bar to show `title` whole beside the window's own buttons, with
// `font` as the application font (the title bar draws it bold).
int titleBarWidth(const QString& title, const QFont& font);

// Widens a message box so its title is never cut short in the title bar, no word or path of its texts is
// broken across lines, and no line that fits in a moderate width is either. Call it after the texts are set.
void fitMessageBox(QMessageBox& box);

} // namespace ridgeloom
