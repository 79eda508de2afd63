#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace ridgeloom {

// The app's icon set: every symbol name the views use ("ellipsis.circle", "scissors", "mappin.circle.fill", …)
// maps to a symbolic SVG of the Adwaita icon theme, read through Qt SVG from the theme folder found under the
// XDG data folders (normally /usr/share/icons/Adwaita). Symbolic icons are single-colour shapes, so every
// icon is drawn in the tint it is asked for. A few names are composed: "…circle.fill" draws the glyph in white
// (or a second colour) on a disc of the tint, "…circle" draws it inside a ring.
//
// A name missing from the table (or whose file cannot be read) draws a visible placeholder, a crossed box in
// the tint, and is logged once; the table test walks every name the sources use. GUI thread only: the
// rendered pixmaps are cached per name, size, tint and device pixel ratio.
namespace SymbolIcons {

// Whether `name` is in the table and its SVG file could be found and parsed.
bool contains(const QString& name);

// Every symbol name of the table, sorted.
QStringList names();

// The SVG file a name maps to, or an empty text when the name is unknown or the file is missing.
QString filePath(const QString& name);

// The symbol drawn `size` logical pixels square, in `tint` (the secondary layer of a composed name, the disc,
// takes the tint; its glyph takes `secondary`, white by default). `devicePixelRatio` > 1 gives a sharper pixmap
// of the same logical size.
QPixmap pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio = 1.0,
               const QColor& secondary = Qt::white);

// The same as a QIcon (16, 24, 32 and 48 pixels), for buttons, menus and labels.
QIcon icon(const QString& name, const QColor& tint);

// Draws the symbol into `target` (kept square, centred) on an open painter; used by painted widgets.
void paint(QPainter& painter, const QRectF& target, const QString& name, const QColor& tint,
           const QColor& secondary = Qt::white);

} // namespace SymbolIcons
} // namespace ridgeloom
