#pragma once

#include <QProxyStyle>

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

} // namespace ridgeloom
