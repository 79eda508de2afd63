/*
 * Maps the views' symbol names to SVG glyphs and draws them in a requested tint. A name is found
 * by a linear scan of a fixed table. Its file is either a Qt resource path starting with ":/" or a
 * path under the Adwaita theme's scalable folder. The parsed renderer, or a null for a file that
 * cannot be read, is kept in a static cache keyed by file. render draws the plain, disc or ring
 * shape, or a crossed placeholder when there is no renderer. pixmap wraps render in QPixmapCache
 * entries, and paint reuses those pixmaps whenever the painter only translates.
 */
#include "platform/ui/SymbolIcons.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QStringBuilder>
#include <QSet>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ridgeloom {

namespace {

// warnOnce logs under this category, so missing-symbol warnings can be filtered by its name.
Q_LOGGING_CATEGORY(symbolLog, "ridgeloom.symbols")

enum class Shape {
    plain, // the glyph alone
    disc,  // the glyph in the secondary colour on a disc of the tint
    ring,  // the glyph inside a ring, both in the tint
};

// One table row: the symbol name, its file, and how the glyph is framed. Both strings are Latin-1
// literals that are converted at each use.
struct Entry {
    const char* name;
    const char* file; // below the theme's scalable/ folder, or one of our own glyphs (":/symbols/…")
    Shape shape = Shape::plain;
};

// Adwaita has no sports or vehicle figures: the nearest shapes stand in for most, and glyphs of our own for
// those that would otherwise share one (a bus, a boat and a ship are not a car; swimming is not a person standing).
constexpr Entry table[] = {
    // Activity kinds.
    {"bicycle", "categories/emoji-activities-symbolic.svg"},
    {"figure.outdoor.cycle", "categories/emoji-activities-symbolic.svg"},
    {"figure.indoor.cycle", "categories/emoji-activities-symbolic.svg"},
    {"figure.run", "legacy/preferences-desktop-accessibility-symbolic.svg"},
    {"figure.walk", "legacy/preferences-desktop-accessibility-symbolic.svg"},
    {"figure.walk.motion", "legacy/preferences-desktop-accessibility-symbolic.svg"},
    {"figure.hiking", "legacy/preferences-desktop-accessibility-symbolic.svg"},
    {"figure.pool.swim", ":/symbols/swimming-symbolic.svg"},
    {"figure.water.fitness", "legacy/preferences-desktop-accessibility-symbolic.svg"},
    {"figure.run.treadmill", "legacy/preferences-desktop-accessibility-symbolic.svg"},
    {"figure.mixed.cardio", "legacy/preferences-desktop-accessibility-symbolic.svg"},
    {"car.fill", "categories/emoji-travel-symbolic.svg"},
    {"bus.fill", ":/symbols/bus-symbolic.svg"},
    {"truck.box.fill", "mimetypes/package-x-generic-symbolic.svg"},
    {"sailboat", ":/symbols/sailboat-symbolic.svg"},
    {"airplane", "status/airplane-mode-symbolic.svg"},
    {"ferry.fill", ":/symbols/ship-symbolic.svg"},
    // Weather.
    {"thermometer", "status/weather-severe-alert-symbolic.svg"},
    {"sun.max.fill", "status/weather-clear-symbolic.svg"},
    {"sun.min.fill", "status/daytime-sunset-symbolic.svg"},
    {"cloud.sun.fill", "status/weather-few-clouds-symbolic.svg"},
    {"cloud.fill", "status/weather-overcast-symbolic.svg"},
    {"cloud.fog.fill", "status/weather-fog-symbolic.svg"},
    {"cloud.drizzle.fill", "status/weather-showers-scattered-symbolic.svg"},
    {"cloud.rain.fill", "status/weather-showers-symbolic.svg"},
    {"cloud.heavyrain.fill", "status/weather-showers-symbolic.svg"},
    {"cloud.snow.fill", "status/weather-snow-symbolic.svg"},
    {"cloud.bolt.rain.fill", "status/weather-storm-symbolic.svg"},
    {"wind", "status/weather-windy-symbolic.svg"},
    {"humidity.fill", "status/weather-showers-scattered-symbolic.svg"},
    {"aqi.medium", "status/security-medium-symbolic.svg"},
    // Statistics.
    {"calendar", "mimetypes/x-office-calendar-symbolic.svg"},
    {"clock", "legacy/preferences-system-time-symbolic.svg"},
    {"clock.badge.checkmark", "status/appointment-soon-symbolic.svg"},
    {"timer", "status/alarm-symbolic.svg"},
    {"point.bottomleft.forward.to.point.topright.scurvepath", "actions/go-jump-symbolic.svg"},
    {"point.topleft.down.to.point.bottomright.curvepath", "actions/find-location-symbolic.svg"},
    {"arrow.up.right", "actions/go-up-symbolic.svg"},
    {"speedometer", "status/power-profile-balanced-symbolic.svg"},
    {"gauge.with.dots.needle.100percent", "status/power-profile-performance-symbolic.svg"},
    {"bolt", "devices/thunderbolt-symbolic.svg"},
    {"bolt.fill", "devices/thunderbolt-symbolic.svg"},
    {"arrow.trianglehead.2.clockwise.rotate.90", "actions/view-refresh-symbolic.svg"},
    {"heart", "emotes/emote-love-symbolic.svg"},
    {"heart.fill", "emotes/emote-love-symbolic.svg"},
    {"flame", "categories/emoji-food-symbolic.svg"},
    {"mountain.2", "mimetypes/image-x-generic-symbolic.svg"},
    {"mountain.2.fill", "mimetypes/image-x-generic-symbolic.svg"},
    // Places and the map.
    {"mappin", "actions/mark-location-symbolic.svg"},
    {"mappin.and.ellipse", "actions/mark-location-symbolic.svg"},
    {"mappin.circle.fill", "actions/mark-location-symbolic.svg", Shape::disc},
    {"map", "categories/emoji-flags-symbolic.svg"},
    {"leaf.fill", "categories/emoji-nature-symbolic.svg"},
    {"building.2.fill", "actions/go-home-symbolic.svg"},
    {"magnifyingglass", "actions/system-search-symbolic.svg"},
    // Actions and marks.
    {"ellipsis.circle", "actions/view-more-horizontal-symbolic.svg", Shape::ring},
    {"scissors", "actions/edit-cut-symbolic.svg"},
    {"scissors.circle.fill", "actions/edit-cut-symbolic.svg", Shape::disc},
    {"info.circle", "actions/help-about-symbolic.svg"},
    {"arrow.uturn.backward", "actions/edit-undo-symbolic.svg"},
    {"checkmark", "actions/object-select-symbolic.svg"},
    {"checkmark.circle", "actions/object-select-symbolic.svg", Shape::ring},
    {"checkmark.circle.fill", "actions/object-select-symbolic.svg", Shape::disc},
    {"xmark.circle.fill", "ui/window-close-symbolic.svg", Shape::disc},
    {"trash", "places/user-trash-symbolic.svg"},
    {"plus", "actions/list-add-symbolic.svg"},
    {"photo", "emblems/emblem-photos-symbolic.svg"},
    {"folder", "places/folder-symbolic.svg"},
    {"square.and.arrow.down", "actions/document-save-symbolic.svg"},
    {"square.and.arrow.up", "actions/send-to-symbolic.svg"},
    {"doc.on.doc", "actions/edit-copy-symbolic.svg"},
    {"doc.text", "mimetypes/text-x-generic-symbolic.svg"},
};

// Compares against QLatin1String, so no QString is built for each row. The match is case-sensitive
// and the first matching row wins. A name that is not in the table gives null.
const Entry* find(const QString& name)
{
    for (const Entry& e : table)
        if (name == QLatin1String(e.name)) return &e;
    return nullptr;
}

// The folder is resolved on the first call and then kept for the process. The XDG generic data
// folders are searched for icons/Adwaita first, then the fixed /usr/share path is tried. An empty
// result means no theme folder, and renderer then stores null for every file that is not a
// resource glyph.
QString themeFolder()
{
    static const QString folder = [] {
        QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("icons/Adwaita"),
                                               QStandardPaths::LocateDirectory);
        if (found.isEmpty() && QFileInfo(QStringLiteral("/usr/share/icons/Adwaita")).isDir())
            found = QStringLiteral("/usr/share/icons/Adwaita");
        return found;
    }();
    return folder;
}

// Resource paths begin with ":/". Such files are given to QSvgRenderer as they are and are never
// joined to the theme folder.
bool ownGlyph(const QString& file) { return file.startsWith(QLatin1String(":/")); }

// Parsed once per file; null when the file is missing or not a readable SVG.
QSvgRenderer* renderer(const Entry& entry)
{
    // Keyed by file rather than by name, so names that share a file (the three cycling names, for
    // instance) share one parse. A failed load is stored as a null pointer, so each missing file
    // is tried only once.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    const QString file = QString::fromLatin1(entry.file);
    const auto it = renderers.constFind(file);
    if (it != renderers.constEnd()) return it->get();
    std::shared_ptr<QSvgRenderer> r;
    // For example, "actions/edit-cut-symbolic.svg" with the theme folder /usr/share/icons/Adwaita
    // becomes /usr/share/icons/Adwaita/scalable/actions/edit-cut-symbolic.svg. With no theme
    // folder the path stays empty and no renderer is made.
    const QString path = ownGlyph(file) ? file : themeFolder().isEmpty() ? QString() : QDir(themeFolder()).filePath(QStringLiteral("scalable/") + file);
    if (!path.isEmpty()) {
        r = std::make_shared<QSvgRenderer>(path);
        // isValid is false for a file that is missing or will not parse. Dropping the renderer
        // makes callers see null instead of drawing nothing.
        if (!r->isValid()) r.reset();
    }
    renderers.insert(file, r);
    return r.get();
}

void warnOnce(const QString& name)
{
    // Each name is logged at most once per process. Without this, a missing symbol in a list row
    // would warn on every paint.
    static QSet<QString> warned;
    if (warned.contains(name)) return;
    warned.insert(name);
    qCWarning(symbolLog) << "no icon for symbol" << name;
}

// The glyph alone, filled with one colour, into `target` of the painter.
void paintGlyph(QPainter& painter, QSvgRenderer& svg, const QRectF& target, const QColor& colour)
{
    // The image is made in device pixels: a 16×16 target on a ratio-2 device gives a 32×32 image.
    // expandedTo keeps the image at least 1×1 for a zero-sized target.
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels((target.size() * scale).toSize().expandedTo(QSize(1, 1)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // SourceIn keeps the SVG's alpha and replaces its colours, so the glyph comes out in
        // `colour` alone, whatever colours its file holds.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), colour);
    }
    // Restoring the ratio makes drawImage place the image at the target's logical size, not at its
    // pixel size.
    image.setDevicePixelRatio(scale);
    painter.drawImage(target.topLeft(), image);
}

void paintPlaceholder(QPainter& painter, const QRectF& square, const QColor& tint)
{
    // The stroke is a twelfth of the side, at least one pixel, and the box is inset by that
    // amount. A 24-pixel square gets a 2-pixel pen and a 20-pixel box crossed by both diagonals.
    const qreal w = std::max<qreal>(1.0, square.width() / 12.0);
    const QRectF box = square.adjusted(w, w, -w, -w);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tint, w));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.drawLine(box.topLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomLeft());
    painter.restore();
}

QRectF centredSquare(const QRectF& target)
{
    // The smaller side of the target sets the square's side. A 40×20 target at the origin gives a
    // 20×20 square at (10, 0).
    const qreal side = std::min(target.width(), target.height());
    return {target.center().x() - side / 2, target.center().y() - side / 2, side, side};
}

// The symbol drawn shape by shape into `square`.
void render(QPainter& painter, const QRectF& square, const QString& name, const QColor& tint, const QColor& secondary)
{
    // An unknown name and an unreadable file both end in the placeholder. It is drawn in the tint,
    // so it shows where the symbol should be.
    const Entry* e = find(name);
    QSvgRenderer* svg = e ? renderer(*e) : nullptr;
    if (!svg) {
        warnOnce(name);
        paintPlaceholder(painter, square, tint);
        return;
    }
    switch (e->shape) {
    case Shape::plain:
        paintGlyph(painter, *svg, square, tint);
        break;
    // The disc fills the whole square in the tint. The glyph, in `secondary`, is inset by 22% on
    // each side, so a 24-pixel square gets a glyph about 13.4 pixels across.
    case Shape::disc: {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(square);
        painter.restore();
        const qreal inset = square.width() * 0.22;
        paintGlyph(painter, *svg, square.adjusted(inset, inset, -inset, -inset), secondary);
        break;
    }
    case Shape::ring: {
        // The ring's pen is a fourteenth of the side, at least 1, and the ellipse is inset by half
        // a pen so the stroke stays inside the square. The glyph, also in the tint, is inset by
        // 25% on each side. A 28-pixel square gives a 2-pixel ring around a 14-pixel glyph.
        const qreal pen = std::max<qreal>(1.0, square.width() / 14.0);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tint, pen));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(square.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2));
        painter.restore();
        const qreal inset = square.width() * 0.25;
        paintGlyph(painter, *svg, square.adjusted(inset, inset, -inset, -inset), tint);
        break;
    }
    }
}

} // namespace

// True only when the name is in the table and its file loaded. The first call for a file triggers
// its parse.
bool SymbolIcons::contains(const QString& name)
{
    const Entry* e = find(name);
    return e && renderer(*e);
}

// The names come straight from the table, whether or not their files load. They are sorted in
// QString's default case-sensitive order.
QStringList SymbolIcons::names()
{
    QStringList all;
    for (const Entry& e : table) all << QString::fromLatin1(e.name);
    all.sort();
    return all;
}

// Builds the path the same way renderer does. The renderer check makes a name whose file did not
// parse return empty, just like an unknown name.
QString SymbolIcons::filePath(const QString& name)
{
    const Entry* e = find(name);
    if (!e || !renderer(*e)) return {};
    const QString file = QString::fromLatin1(e->file);
    return ownGlyph(file) ? file : QDir(themeFolder()).filePath(QStringLiteral("scalable/") + file);
}

void SymbolIcons::paint(QPainter& painter, const QRectF& target, const QString& name, const QColor& tint,
                        const QColor& secondary)
{
    const QRectF square = centredSquare(target);
    // A painter that only moves gets the cached pixmap: drawing the disc or ring of a symbol shape by shape makes
    // enough spans for the raster engine to hand them to other threads and wait (see PaintStyle), and the glyph
    // is read from its SVG each time.
    const int side = int(std::lround(square.width()));
    // The cached pixmap is used only when the transform is the identity or a pure translation and
    // the square's side is a positive whole number. A side of 24.0 qualifies. A side of 24.5 does
    // not, because lround gives 25, so it goes through render. Scaled or rotated painters also
    // draw directly, so no cached pixmap is resampled.
    if (painter.transform().type() <= QTransform::TxTranslate && side > 0 && square.width() == side) {
        // The device's ratio is part of the cache key, so a 2× screen gets its own sharper pixmap.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        painter.drawPixmap(square.topLeft(), pixmap(name, side, tint, ratio, secondary));
        return;
    }
    render(painter, square, name, tint, secondary);
}

QPixmap SymbolIcons::pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio,
                            const QColor& secondary)
{
    // Sizes below 1 are raised to 1, so the pixmap is never empty.
    size = std::max(1, size);
    // Built in one go: rows of a list ask for the same few symbols many times per paint.
    const QString key = QStringLiteral("ridgeloom-symbol:") % name % QLatin1Char(':') % QString::number(size) %
                        QLatin1Char(':') % QString::number(tint.rgba()) % QLatin1Char(':') %
                        QString::number(secondary.rgba()) % QLatin1Char(':') % QString::number(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    // Size 24 at ratio 1.5 gives a 36-pixel backing pixmap that reports 24 logical pixels.
    const int pixels = std::max(1, qRound(size * devicePixelRatio));
    QPixmap pm(pixels, pixels);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    {
        // The painter closes at the end of this block, before the pixmap is stored and returned.
        QPainter p(&pm);
        render(p, QRectF(0, 0, size, size), name, tint, secondary);
    }
    // QPixmapCache may evict the entry when it reaches its size limit. The next request then
    // renders the symbol again.
    QPixmapCache::insert(key, pm);
    return pm;
}

QIcon SymbolIcons::icon(const QString& name, const QColor& tint)
{
    QIcon result;
    // Each size is rendered at ratio 1 with the default white secondary, so a disc symbol's glyph
    // is always white in these icons.
    for (const int size : {16, 24, 32, 48}) result.addPixmap(pixmap(name, size, tint));
    return result;
}

} // namespace ridgeloom
