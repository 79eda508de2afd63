#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/MapGeometry.h"
#include "ui/tools/MapMatchDebugModel.h"

class QButtonGroup;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QToolButton;

namespace ridgeloom {

// Kept out of this header: the map's tile key and the vote cache's tile key share a name.
class MapCanvas;
class MapTileSource;
class OSMCacheStore;
struct MapContent;

// The "Map-Match Debug" window: a sidebar that picks an export folder, lists its archive files, starts runs
// and cache builds and edits three matcher settings, and a detail area that compares the three namings of the
// last run on a map, each segment in its colour, and in a table. Widgets are built once and updated in place.
class MapMatchDebugView : public QWidget {
    Q_OBJECT
public:
    // Which naming the map and the table show.
    enum class Layer { production, live, cacheOnly };
    static QString layerTitle(Layer layer); // "Ridgeloom", "OSM (live)", "Cache (offline)"

    // One row of the segment table.
    struct SegRow {
        int index = 0;
        QString name;
        int64_t duration = 0; // whole seconds, truncated
        friend bool operator==(const SegRow&, const SegRow&) = default;
    };

    static const std::array<QColor, 10>& palette();
    static QString summaryLine(const MapMatchDebugModel::Result& result);
    static MapRegion initialRegion(const std::vector<LocationCoordinate2D>& coordinates);
    // The route points inside a segment's times (both ends included), in route order.
    static std::vector<LocationCoordinate2D> routeCoordinates(const MatchedSegment& segment,
                                                              const std::vector<GPSPoint>& route);
    static std::vector<SegRow> segRows(const std::vector<MatchedSegment>& segments);
    static const std::vector<MatchedSegment>& segments(const MapMatchDebugModel::Result& result, Layer layer);
    // The grey route under the layer's segments; the selected one drawn wider.
    static MapContent mapContent(const MapMatchDebugModel::Result& result, Layer layer, std::optional<int> selected);

    // Votes come from `store` (the shared vote store when null); map tiles from `tiles` (the shared source when null).
    explicit MapMatchDebugView(OSMCacheStore* store = nullptr, std::shared_ptr<MapTileSource> tiles = nullptr,
                               QWidget* parent = nullptr);
    ~MapMatchDebugView() override;

    MapMatchDebugModel& model() { return *model_; }
    Layer layer() const { return layer_; }
    void setLayer(Layer layer);
    std::optional<int> selectedSegment() const { return selectedSegment_; }
    void setSelectedSegment(std::optional<int> index);

    // Runs the ride with that id, when the list has one.
    void selectRide(const QString& id);
    // Asks for a folder and scans it; nothing when the window closed while it asked.
    [[nodiscard]] QCoro::Task<> chooseExportFolder();

private:
    void buildSidebar(QWidget* sidebar);
    void buildDetail(QWidget* detail);
    void updateRides();
    void updateSelection();
    void updateStatus();
    void updateButtons();
    void updateConfig();
    void updateResult();
    void updateLayer();
    void step(int which, int direction);
    // Replays `ride`, as a run the quit can cancel.
    void startRun(const MapMatchDebugModel::Ride& ride);

    std::unique_ptr<MapMatchDebugModel> model_;
    Layer layer_ = Layer::live;
    std::optional<int> selectedSegment_;
    bool updating_ = false;

    QPushButton* chooseFolder_ = nullptr;
    QLabel* status_ = nullptr;
    QListWidget* rides_ = nullptr;
    std::array<QLabel*, 3> stepperLabels_{};
    std::array<QToolButton*, 3> stepDown_{};
    std::array<QToolButton*, 3> stepUp_{};
    QPushButton* rerun_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* cacheInfo_ = nullptr;
    QPushButton* buildCache_ = nullptr;

    QStackedWidget* detail_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QLabel* placeholderTitle_ = nullptr;
    QLabel* placeholderText_ = nullptr;
    QWidget* resultPane_ = nullptr;
    QButtonGroup* layers_ = nullptr;
    QLabel* summary_ = nullptr;
    MapCanvas* map_ = nullptr;
    QTableWidget* table_ = nullptr;
};

} // namespace ridgeloom
