#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ui/MapGeometry.h"
#include "platform/ui/MapTileSource.h"

namespace ridgeloom {

// A line on the map: straight segments through its coordinates, in order.
struct MapPolyline {
    std::vector<MapCoordinate> coordinates;
    QColor color = Qt::blue;
    double width = 4.0; // logical pixels
};

// A mark anchored at its centre to a coordinate, with an optional caption in a capsule above it.
struct MapAnnotation {
    enum class Kind {
        dot,    // a filled circle with an outline
        symbol, // a symbol of the icon set
    };
    MapCoordinate coordinate;
    Kind kind = Kind::dot;

    // kind == dot
    double diameter = 14.0;
    QColor fill = Qt::red;
    QColor outline = Qt::white;
    double outlineWidth = 2.0;

    // kind == symbol
    QString symbol;                    // a SymbolIcons name
    double symbolSize = 28.0;          // logical pixels
    QColor tint = Qt::red;             // the glyph (or the disc of a "….circle.fill" symbol)
    QColor secondary = Qt::white;      // the glyph on the disc of a "….circle.fill" symbol
    QColor backing;                    // when valid: a filled circle behind the symbol…
    double backingInset = 4.0;         // …inset by this much on every side
    bool shadow = false;               // a soft shadow, radius 2, no offset, black at 33 %

    // Empty: no caption. Otherwise bold white caption text on a black capsule (75 %), 2 px above the mark.
    QString caption;
};

// Everything drawn over the tiles, replaced as a whole at each update: first the polylines in order, then the
// annotations in order (later ones on top).
struct MapContent {
    std::vector<MapPolyline> polylines;
    std::vector<MapAnnotation> annotations;
};

// A slippy map: Web Mercator raster tiles (MapTileSource) under polylines and annotations, with a compass and
// a scale bar at the leading edge and the tile attribution at the bottom trailing corner. Where a tile is still
// on its way it draws a neutral background with a light graticule (or a coarser tile, enlarged); a tile that
// failed (offline, server failing) is hatched and says so until the source tries it again. Everything else
// works without tiles. Each map names its own tiles to the shared source, and drops them when hidden or gone.
//
// Camera: a region (setRegion) or the automatic position (setAutomaticCamera), which fits the content with a
// margin and follows it until the user or a region moves the camera. The user pans by dragging, zooms with the
// wheel (around the pointer), a pinch, and the + and − keys. cameraChangeEnded() reports the visible region
// once each change has ended — after a drag is released, when wheel, pinch or keys pause, and after every
// programmatic change (region, automatic fit, resize) — never on every frame. A click that does not drag
// emits tapped() with the coordinate under the pointer.
//
// Long lines are simplified once per zoom level (to a third of a pixel). Once the zoom has settled, the lines
// are drawn into a layer a little larger than the view, which later frames copy while the zoom stays
// (panning, tiles arriving, markers moving). A new content that repeats a line
// of the previous one keeps that line's caches, so replacing the markers costs no new simplification.
class MapCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr double minimumZoom = 1.0;
    static constexpr double maximumZoom = 19.0;
    // Zoom used when the automatic camera fits a single point.
    static constexpr double singlePointZoom = 15.0;
    // Margin kept around the content by the automatic camera, in logical pixels.
    static constexpr double automaticMargin = 40.0;

    explicit MapCanvas(QWidget* parent = nullptr, std::shared_ptr<MapTileSource> tiles = MapTileSource::shared());
    ~MapCanvas() override;

    // Replaces everything drawn over the tiles.
    void setContent(MapContent content);
    const MapContent& content() const { return content_; }

    // Shows `region` as a whole, centred (the wider of its two spans decides the zoom).
    void setRegion(const MapRegion& region);
    // Fits the content with a margin now and whenever it changes, until the camera is moved.
    void setAutomaticCamera();
    bool isAutomaticCamera() const { return automatic_; }

    // Moves the scale bar and compass down by `pixels`, clear of what a host lays over the map's top edge.
    void setControlsTopInset(double pixels);
    double controlsTopInset() const { return controlsTopInset_; }
    // The scale bar's units: metres and kilometres, or feet and miles (the default). The host says which.
    void setMetricScale(bool metric);
    bool metricScale() const { return metricScale_; }
    // The scale bar's length in pixels and its label at the present zoom.
    std::pair<double, QString> scaleBar() const;

    // The region the widget shows now.
    MapRegion visibleRegion() const;
    double zoom() const { return zoom_; }

    // Widget position of a coordinate, and the coordinate at a widget position.
    QPointF pointFor(MapCoordinate coordinate) const;
    MapCoordinate coordinateAt(QPointF point) const;

    // Zooms by `levels` (positive: in) keeping `anchor` (widget position) fixed; ends like a wheel step.
    void zoomBy(double levels, QPointF anchor);
    // Pans, at the same zoom, so that `coordinate` shows inside `area` (widget positions), at its centre; no
    // change while it already shows there or for an empty area. Ends like a region.
    void panToShow(MapCoordinate coordinate, const QRectF& area);

    MapTileSource& tileSource() const { return *tiles_; }
    // Whether a camera change has yet to be reported by cameraChangeEnded().
    bool isCameraChangePending() const { return endTimer_.isActive(); }

signals:
    void cameraChangeEnded(const ridgeloom::MapRegion& visible);
    void tapped(const ridgeloom::MapCoordinate& coordinate);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Line; // a polyline projected once, with its simplifications per zoom level

    void fitContent();
    void applyRegion(const MapRegion& region);
    double zoomToFit(double dx, double dy, double margin) const;
    void setCamera(QPointF center, double zoom);
    void clampCamera();
    void endChangeSoon(int delayMs);
    QPointF toWidget(QPointF normalized) const;
    QPointF toNormalized(QPointF widget) const;

    void paintBackground(QPainter& p) const;
    void paintTiles(QPainter& p);
    void paintFailedTile(QPainter& p, const QRect& target) const;
    void paintLines(QPainter& p);
    void drawLines(QPainter& p, QPointF shift, const QRectF& area);
    void paintAnnotations(QPainter& p);
    struct Sprite;
    QString spriteKey(const MapAnnotation& annotation) const;
    Sprite makeSprite(const MapAnnotation& annotation) const;
    void paintControls(QPainter& p) const;

    std::shared_ptr<MapTileSource> tiles_;
    MapContent content_;
    std::vector<std::unique_ptr<Line>> lines_;
    quint64 linesGeneration_ = 0; // changes whenever the set of lines does

    // The lines drawn once at a settled zoom, over the view and a margin (world pixels at layerZoom_).
    QImage layer_;
    QRectF layerRect_;
    double layerZoom_ = -1.0;
    qreal layerDpr_ = 0.0;
    quint64 layerGeneration_ = 0;
    double lastLinesZoom_ = -1.0;

    // Annotations drawn once, by everything that decides their look.
    QHash<QString, Sprite> sprites_;
    QPointF center_{0.5, 0.5}; // normalized Web Mercator
    double zoom_ = 2.0;
    bool automatic_ = true;
    double controlsTopInset_ = 0.0;
    bool metricScale_ = false;
    std::optional<MapRegion> requestedRegion_; // re-applied on resize until the camera is moved
    QTimer endTimer_;

    // Pointer state.
    std::optional<QPointF> pressPos_;
    QPointF pressCenter_;
    bool dragging_ = false;
};

} // namespace ridgeloom
