// The application's style draws tall scroll bars in short bands: the same pixels, and no band tall enough for
// the raster engine to hand its fills to other threads. Shapes drawn through the pixmap cache look the same.
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/ui/PaintStyle.h"

using namespace ridgeloom;

namespace {

// Fusion, noting the height in device lines of what each scroll-bar drawing paints on.
class DeviceSpy : public QProxyStyle {
public:
    DeviceSpy() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    mutable std::vector<int> lines;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        if (control == CC_ScrollBar) lines.push_back(painter->device()->height()); // an image's height is in pixels
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
};

// The bar drawn by `style` into an image at the given device pixel ratio, optionally under a clip.
QImage drawn(QScrollBar& bar, QStyle* style, qreal ratio, const QRect& clip = {})
{
    bar.setStyle(style);
    QImage image(bar.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    if (!clip.isNull()) p.setClipRect(clip);
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = option.sliderValue = bar.value();
    option.pageStep = bar.pageStep();
    option.singleStep = bar.singleStep();
    option.subControls = QStyle::SC_All;
    if (bar.orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    style->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, &bar);
    return image;
}

} // namespace

TEST(PaintStyle, DrawsTallScrollBarsInShortBandsWithTheSamePixels)
{
    QScrollBar bar(Qt::Vertical);
    bar.resize(14, 632);
    bar.setRange(0, 636);
    bar.setPageStep(8);
    bar.setValue(300);
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    auto* spy = new DeviceSpy;
    PaintStyle banded(spy);

    struct Case {
        qreal ratio;
        QRect clip;
    };
    for (const Case& c : {Case{1.0, {}}, Case{2.0, {}}, Case{1.0, QRect(0, 100, 14, 300)}}) {
        SCOPED_TRACE(c.ratio);
        spy->lines.clear();
        // Under a clip only the pixels inside it count: Fusion sets a clip of its own for one part of the bar,
        // which a painter's clip does not hold (a window's paint region does).
        const QRect inside = c.clip.isNull() ? QRect(QPoint(), bar.size() * c.ratio)
                                             : QRect(c.clip.topLeft() * c.ratio, c.clip.size() * c.ratio);
        EXPECT_EQ(drawn(bar, &banded, c.ratio, c.clip).copy(inside), drawn(bar, fusion, c.ratio, c.clip).copy(inside));
        // Every band is shorter than the line count at which the engine splits a fill over threads, and the
        // bands together cover the bar.
        ASSERT_GE(spy->lines.size(), 2u);
        int covered = 0;
        for (const int n : spy->lines) {
            EXPECT_LE(n, PaintStyle::bandLines);
            covered += n;
        }
        EXPECT_EQ(covered, int(bar.height() * c.ratio));
    }

    // A short bar, as a horizontal one is, is drawn in one piece.
    QScrollBar flat(Qt::Horizontal);
    flat.resize(300, 14);
    spy->lines.clear();
    EXPECT_EQ(drawn(flat, &banded, 1.0), drawn(flat, fusion, 1.0));
    EXPECT_EQ(spy->lines, std::vector<int>{14});
    bar.setStyle(nullptr);
    flat.setStyle(nullptr);
    delete fusion;
}

// Shapes drawn through the pixmap cache: drawn once per key, size and ratio, and looking as if drawn straight.
TEST(PaintStyle, CachedShapesAreDrawnOnceAndLookAsIfDrawnStraight)
{
    int draws = 0;
    QPainter* drewOn = nullptr;
    const auto shape = [&](QPainter& p, const QRectF& box) {
        ++draws;
        drewOn = &p;
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(20, 90, 200), 1.5);
        pen.setDashPattern({2.0, 2.0});
        p.setPen(pen);
        p.setBrush(QColor(200, 40, 40, 120));
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 10, 10); // inside the box: the pixmap ends there
        p.drawEllipse(box.center(), box.width() / 4, box.height() / 4);
    };
    const QString key = QStringLiteral("test-shape:%1").arg(QUuid::createUuid().toString());
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const auto canvas = [ratio] {
            QImage image(QSize(240, 140) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(250, 248, 240));
            return image;
        };
        QImage straight = canvas();
        {
            QPainter p(&straight);
            p.translate(10, 10);
            shape(p, QRectF(20, 6, 110, 110));
        }
        const int before = draws;
        QImage cached = canvas();
        {
            QPainter p(&cached);
            p.translate(10, 10);
            paintCached(p, QRectF(20, 6, 110, 110), key, shape);
            paintCached(p, QRectF(20, 6, 110, 110), key, shape); // from the cache, over itself
            EXPECT_NE(drewOn, &p) << "drawn into a pixmap, not on the painter";
        }
        EXPECT_EQ(draws, before + 1) << "once for both paints";
        // Twice over itself doubles what is translucent, so compare one paint of the cache with the straight one.
        QImage once = canvas();
        {
            QPainter p(&once);
            p.translate(10, 10);
            paintCached(p, QRectF(20, 6, 110, 110), key, shape);
        }
        EXPECT_EQ(draws, before + 1);
        int worst = 0;
        for (int y = 0; y < once.height(); ++y)
            for (int x = 0; x < once.width(); ++x) {
                const QRgb a = once.pixel(x, y), b = straight.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        EXPECT_LE(worst, 2) << "composing the cached pixmap rounds at most a step or two";
        EXPECT_NE(cached, once);
    }

    // A painter that turns or scales, or a size that is not whole, gets the drawing straight.
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.rotate(10);
    const int before = draws;
    paintCached(p, QRectF(20, 20, 80, 80), key, shape);
    EXPECT_EQ(draws, before + 1);
    EXPECT_EQ(drewOn, &p);
    p.resetTransform();
    paintCached(p, QRectF(20, 20, 80.5, 80), key, shape);
    EXPECT_EQ(draws, before + 2);
    EXPECT_EQ(drewOn, &p);
}
