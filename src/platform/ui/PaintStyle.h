#pragma once

#include <QProxyStyle>
#include <QStringView>

#include <functional>

class QRectF;

// The application's style: the platform's own, with tall scroll bars drawn without waiting on other threads.
//
// Qt's raster engine hands every fill of 96 or more device lines that is made outside Qt's global thread pool
// to that pool in pieces, and waits until all are done. A vertical scroll bar is a few hundred lines of a few
// pixels each, so waking the pool's threads costs far more than the fill: about half a millisecond per paint of
// a bar on an idle machine, and on a busy one a wait for a free core. This style draws such a bar in bands of
// fewer lines, each into an image of its own height (so nothing the style draws can reach past it), and puts
// the bands in place. The pixels are those of the bar drawn in one piece.
namespace ridgeloom {

class PaintStyle : public QProxyStyle {
public:
    // Device lines at which the engine starts to split a fill, and the most a band holds.
    static constexpr int splitLines = 96;
    static constexpr int bandLines = splitLines - 1;

    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // Makes this the application's style, over the style it had. Call once, after the QApplication is made.
    static void install();
};

// Draws what `draw` paints into a rectangle of `target`'s size, from a pixmap kept in Qt's pixmap cache under
// `key` (with the size and device pixel ratio added). The reason is the one above: an antialiased shape of a few
// dozen lines already makes about a hundred spans, which the engine hands to the pool and waits for, while a
// pixmap is copied on the painting thread. The pixmap is drawn at `target`'s top left; a painter that does more
// than move, or a size that is not whole, gets `draw` straight on it. `key` must name everything the drawing
// depends on besides the size and ratio (colours, fonts, state); what it draws outside the rectangle is cut off.
void paintCached(QPainter& painter, const QRectF& target, QStringView key,
                 const std::function<void(QPainter&, const QRectF&)>& draw);

} // namespace ridgeloom
