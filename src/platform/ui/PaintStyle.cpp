#include "platform/ui/PaintStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStringBuilder>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace ridgeloom {

void PaintStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    const auto whole = [&] { QProxyStyle::drawComplexControl(control, option, painter, widget); };
    if (control != CC_ScrollBar || !option || !painter) return whole();
    // Bands are laid on whole device pixels: only a painter that scales evenly and moves by whole pixels.
    const QTransform t = painter->deviceTransform();
    const qreal scale = t.m11();
    const bool plain = t.type() <= QTransform::TxScale && scale > 0 && t.m22() == scale &&
                       t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy());
    const QRect r = option->rect;
    if (!plain || r.height() * scale < splitLines) return whole();

    const int band = std::max(1, int(std::floor(bandLines / scale))); // logical lines
    for (int top = r.top(); top <= r.bottom(); top += band) {
        const int lines = std::min(band, r.bottom() + 1 - top);
        QImage image(int(std::ceil(r.width() * scale)), int(std::ceil(lines * scale)), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHints(painter->renderHints());
            p.setFont(painter->font());
            p.translate(-r.left(), -top);
            QProxyStyle::drawComplexControl(control, option, &p, widget);
        }
        painter->drawImage(QPoint(r.left(), top), image);
    }
}

void PaintStyle::install()
{
    if (dynamic_cast<PaintStyle*>(QApplication::style())) return;
    // The proxy takes over the style the application chose (the platform's, or the one named on the command
    // line); the application owns the proxy from here. A style the factory cannot make again is left as it is.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    if (!base) return;
    QApplication::setStyle(new PaintStyle(base));
}

void paintCached(QPainter& painter, const QRectF& target, QStringView key,
                 const std::function<void(QPainter&, const QRectF&)>& draw)
{
    const QSize size = target.size().toSize();
    if (painter.transform().type() > QTransform::TxTranslate || size.isEmpty() || QSizeF(size) != target.size()) {
        painter.save();
        draw(painter, target);
        painter.restore();
        return;
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString cacheKey = QStringLiteral("ridgeloom-painted:") % key % QLatin1Char(':') % QString::number(size.width()) %
                             QLatin1Char('x') % QString::number(size.height()) % QLatin1Char('@') % QString::number(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(cacheKey, &pixmap)) {
        pixmap = QPixmap((QSizeF(size) * ratio).toSize());
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        {
            QPainter p(&pixmap);
            p.setRenderHints(painter.renderHints());
            p.setFont(painter.font());
            draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
        }
        QPixmapCache::insert(cacheKey, pixmap);
    }
    painter.drawPixmap(target.topLeft(), pixmap);
}

} // namespace ridgeloom
