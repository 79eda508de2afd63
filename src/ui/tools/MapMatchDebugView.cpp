/*
 * Builds the map-match debug window around a MapMatchDebugModel that it owns: a sidebar with the
 * folder chooser, status, ride list, three matcher steppers, Re-run, Cancel and the cache build,
 * and a stacked detail that shows either a placeholder or a result pane with a layer picker,
 * summary line, map and segment table. Apart from the chosen layer and the selected segment, the
 * widgets keep no state of their own: each model signal calls an update function that reads the
 * model again. User actions start the model's coroutines through runDetached, which is handed the
 * run or build token so quitting cancels them. updating_ is raised while the view changes its own
 * list or table, so their selection handlers do not take those changes for clicks and start runs.
 */
#include "ui/tools/MapMatchDebugView.h"

#include "platform/defaults/RememberedFolders.h"
#include "platform/defaults/UserDefaults.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/defaults/UserDefaults.h"
#include "platform/diagnostics/DetachedTask.h"
#include "platform/ui/MapCanvas.h"
#include "platform/ui/Style.h"
#include "platform/ui/SymbolIcons.h"
#include "ui/MapScaleUnits.h"
#include "ui/Questions.h"

namespace ridgeloom {

namespace {

// The order of the layer picker's buttons, left to right.
constexpr std::array<MapMatchDebugView::Layer, 3> allLayers = {
    MapMatchDebugView::Layer::production, MapMatchDebugView::Layer::live, MapMatchDebugView::Layer::cacheOnly};

// Indices into stepperLabels_, stepDown_ and stepUp_; step sends any other value to the
// min-segment setter.
enum Stepper { sigmaStepper, betaStepper, minSegmentStepper };

// Scales the font's point size and sets or clears bold.
QFont scaledFont(QFont font, double scale, bool bold = false)
{
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    return font;
}

// Text sizes of the window: caption, the smaller second caption and callout, relative to the body text.
constexpr double caption = style::captionScale;
// Used for the explanatory note under the cache build button.
constexpr double caption2 = 0.78;
constexpr double callout = 0.95;

// Plain text, so ride names and statuses show literally even when they contain markup characters.
// Word wrap is on by default; single-line labels turn it off.
QLabel* label(const QString& text, QWidget* parent, double scale, bool bold = false)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(scaledFont(l->font(), scale, bold));
    l->setWordWrap(true);
    return l;
}

// Secondary text: the palette's placeholder colour; tertiary: the same, lighter.
void dim(QLabel* l, double alpha = 1.0)
{
    QPalette p = l->palette();
    QColor c = p.color(QPalette::PlaceholderText);
    c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// "%.1f" without the locale (ties to even, as printf rounds them).
QString oneDecimal(double value)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (end.ec != std::errc()) return QStringLiteral("?");
    return QString::fromLatin1(buffer, static_cast<qsizetype>(end.ptr - buffer));
}

} // namespace

// The picker's button text; cacheOnly and any value outside the enumerators both reach the final
// return.
QString MapMatchDebugView::layerTitle(Layer layer)
{
    switch (layer) {
    case Layer::production:
        return QStringLiteral("Ridgeloom");
    case Layer::live:
        return QStringLiteral("OSM (live)");
    case Layer::cacheOnly:
        break;
    }
    return QStringLiteral("Cache (offline)");
}

// Segment i is drawn and listed in colour i mod 10, so segments 0 and 10 share the first colour;
// the folder icon uses entry 1.
const std::array<QColor, 10>& MapMatchDebugView::palette()
{
    // red, blue, green, orange, purple, pink, teal, indigo, brown, cyan
    static const std::array<QColor, 10> colours = {
        QColor(255, 59, 48),  QColor(0, 122, 255),  QColor(52, 199, 89), QColor(255, 149, 0),
        QColor(175, 82, 222), QColor(255, 45, 85),  QColor(48, 176, 199), QColor(88, 86, 214),
        QColor(162, 132, 94), QColor(50, 173, 230)};
    return colours;
}

// For 12 stored and 14 live segments, 3400 edges, 0.83 s and source "network" this gives
// "Ridgeloom 12 · OSM-first 14 segs · 3400 edges · 0.8s · OSM: network". The cache part is added
// only when the cache named something, its coverage truncated: 0.876 shows as 87%.
QString MapMatchDebugView::summaryLine(const MapMatchDebugModel::Result& r)
{
    const QString dot = QStringLiteral(" \u00B7 ");
    QString line = QStringLiteral("Ridgeloom ") + QString::number(r.production.size()) + dot +
                   QStringLiteral("OSM-first ") + QString::number(r.live.size()) + QStringLiteral(" segs") + dot +
                   QString::number(r.graphEdges) + QStringLiteral(" edges") + dot + oneDecimal(r.matchSeconds) +
                   QStringLiteral("s") + dot + QStringLiteral("OSM: ") + r.osmSource;
    if (!r.cacheOnly.empty())
        line += dot + QStringLiteral("cache ") + QString::number(r.cacheOnly.size()) + QStringLiteral(" segs @ ") +
                QString::number(static_cast<int64_t>(std::trunc(r.cacheCoverage * 100.0))) +
                QStringLiteral("% coverage");
    return line;
}

// With no coordinates, a fixed default region. Otherwise the centre of the bounding box, with each
// span 1.3 times the extent plus 0.005 degrees so that a single fix still gets a nonzero span:
// latitudes 47.0 to 47.1 give a span of 0.135.
MapRegion MapMatchDebugView::initialRegion(const std::vector<LocationCoordinate2D>& coordinates)
{
    if (coordinates.empty()) return {{37.0, -122.0}, 0.5, 0.5};
    auto [minLat, maxLat] = std::pair(coordinates[0].latitude, coordinates[0].latitude);
    auto [minLon, maxLon] = std::pair(coordinates[0].longitude, coordinates[0].longitude);
    for (const auto& c : coordinates) {
        minLat = std::min(minLat, c.latitude);
        maxLat = std::max(maxLat, c.latitude);
        minLon = std::min(minLon, c.longitude);
        maxLon = std::max(maxLon, c.longitude);
    }
    return {{(minLat + maxLat) / 2.0, (minLon + maxLon) / 2.0}, (maxLat - minLat) * 1.3 + 0.005,
            (maxLon - minLon) * 1.3 + 0.005};
}

// Fixes between the segment's start and end timestamps, both inclusive, so a fix on a shared
// boundary belongs to both neighbours and their lines meet. The whole route is scanned for each
// segment.
std::vector<LocationCoordinate2D> MapMatchDebugView::routeCoordinates(const MatchedSegment& segment,
                                                                      const std::vector<GPSPoint>& route)
{
    std::vector<LocationCoordinate2D> out;
    for (const GPSPoint& p : route)
        if (segment.start <= p.timestamp && p.timestamp <= segment.end) out.push_back(p.coordinate);
    return out;
}

// Row index is zero-based; duration is truncated toward zero, so 59.9 s shows as 59.
std::vector<MapMatchDebugView::SegRow> MapMatchDebugView::segRows(const std::vector<MatchedSegment>& segments)
{
    std::vector<SegRow> rows;
    rows.reserve(segments.size());
    for (size_t i = 0; i < segments.size(); ++i)
        rows.push_back({static_cast<int>(i), QString::fromStdString(segments[i].name),
                        static_cast<int64_t>(std::trunc(segments[i].end - segments[i].start))});
    return rows;
}

// Returns a reference into `result`, valid only while that result lives.
const std::vector<MatchedSegment>& MapMatchDebugView::segments(const MapMatchDebugModel::Result& result, Layer layer)
{
    switch (layer) {
    case Layer::production:
        return result.production;
    case Layer::live:
        return result.live;
    case Layer::cacheOnly:
        break;
    }
    return result.cacheOnly;
}

// The full route is drawn first as a faint grey line under the segments. Segments with fewer than
// two fixes are skipped but keep their index, so each line's colour matches its table row; the
// selected one is drawn 8 wide instead of 4.
MapContent MapMatchDebugView::mapContent(const MapMatchDebugModel::Result& result, Layer layer,
                                         std::optional<int> selected)
{
    const auto toMap = [](const std::vector<LocationCoordinate2D>& coordinates) {
        std::vector<MapCoordinate> out;
        out.reserve(coordinates.size());
        for (const auto& c : coordinates) out.push_back({c.latitude, c.longitude});
        return out;
    };
    MapContent content;
    QColor grey(Qt::gray);
    grey.setAlphaF(0.35f);
    content.polylines.push_back({toMap(result.coordinates()), grey, 2.0});
    const auto& list = segments(result, layer);
    for (size_t i = 0; i < list.size(); ++i) {
        auto coordinates = routeCoordinates(list[i], result.routePoints);
        if (coordinates.size() < 2) continue;
        const bool isSelected = selected && *selected == static_cast<int>(i);
        content.polylines.push_back({toMap(coordinates), palette()[i % palette().size()], isSelected ? 8.0 : 4.0});
    }
    return content;
}

// A null tile source means the shared one. map_ is created after buildDetail because it lives in
// resultPane_.
MapMatchDebugView::MapMatchDebugView(OSMCacheStore* store, std::shared_ptr<MapTileSource> tiles, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<MapMatchDebugModel>(store))
{
    setWindowTitle(QStringLiteral("Map-Match Debug"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    outer->addWidget(split);

    auto* sidebar = new QWidget(split);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumWidth(290);
    buildSidebar(sidebar);

    auto* detail = new QWidget(split);
    buildDetail(detail);
    map_ = new MapCanvas(resultPane_, tiles ? std::move(tiles) : MapTileSource::shared());
    map_->setObjectName(QStringLiteral("map"));
    followUnitSystem(*map_, UserDefaults::shared());
    // Index 1 puts the map between the header and the segment table and gives it all the spare
    // height.
    static_cast<QVBoxLayout*>(resultPane_->layout())->insertWidget(1, map_, 1);

    split->addWidget(sidebar);
    split->addWidget(detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The sidebar keeps its width when the window is resized; the detail takes the rest.
    split->setSizes({300, 800});

    MapMatchDebugModel& m = *model_;
    // A new ride list can change both the rows and whether Build Offline Cache is allowed.
    connect(&m, &MapMatchDebugModel::ridesChanged, this, [this] {
        updateRides();
        updateButtons();
    });
    connect(&m, &MapMatchDebugModel::selectedChanged, this, [this] {
        updateSelection();
        updateButtons();
    });
    // The placeholder headline depends on isLoading, so loading changes refresh the status labels
    // too.
    connect(&m, &MapMatchDebugModel::loadingChanged, this, [this] {
        updateButtons();
        updateStatus();
    });
    connect(&m, &MapMatchDebugModel::statusChanged, this, &MapMatchDebugView::updateStatus);
    connect(&m, &MapMatchDebugModel::cacheInfoChanged, this, [this] { cacheInfo_->setText(model_->cacheInfo()); });
    connect(&m, &MapMatchDebugModel::configChanged, this, &MapMatchDebugView::updateConfig);
    connect(&m, &MapMatchDebugModel::resultChanged, this, &MapMatchDebugView::updateResult);

    // Brings every widget in line with the model's initial state, since the model emits nothing
    // until something changes.
    updateRides();
    updateStatus();
    updateButtons();
    updateConfig();
    updateResult();
}

MapMatchDebugView::~MapMatchDebugView() = default;

void MapMatchDebugView::buildSidebar(QWidget* sidebar)
{
    auto* v = new QVBoxLayout(sidebar);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(10);

    chooseFolder_ = new QPushButton(SymbolIcons::icon(QStringLiteral("folder"), palette().at(1)),
                                    QStringLiteral("Choose Export Folder\u2026"), sidebar);
    chooseFolder_->setObjectName(QStringLiteral("chooseFolder"));
    // The chooser coroutine runs detached; it ends by starting the scan itself.
    connect(chooseFolder_, &QPushButton::clicked, this, [this] { runDetached(chooseExportFolder(), "Choose archive folder"); });
    v->addWidget(chooseFolder_, 0, Qt::AlignLeft);

    status_ = label({}, sidebar, caption);
    status_->setObjectName(QStringLiteral("status"));
    // Room for two lines whatever the list below asks for: a wrapped label is otherwise squeezed.
    status_->setMinimumHeight(status_->fontMetrics().lineSpacing() * 2 + 2);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    dim(status_);
    v->addWidget(status_);
    v->addWidget(divider(sidebar));

    rides_ = new QListWidget(sidebar);
    rides_->setObjectName(QStringLiteral("rides"));
    rides_->setFont(scaledFont(rides_->font(), callout));
    rides_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Any current-row change not made by the view itself starts a run of that ride; the ride's id
    // is stored under Qt::UserRole.
    connect(rides_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (updating_ || !item) return;
        selectRide(item->data(Qt::UserRole).toString());
    });
    v->addWidget(rides_, 1);
    v->addWidget(divider(sidebar));

    auto* controls = new QVBoxLayout;
    controls->setSpacing(6);
    controls->addWidget(label(QStringLiteral("Matcher"), sidebar, caption, true));
    // The three rows are created in Stepper order, so index i here matches the enum; i is captured
    // by value for each row's buttons.
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        stepperLabels_[i] = label({}, sidebar, caption);
        stepperLabels_[i]->setWordWrap(false);
        stepDown_[i] = new QToolButton(sidebar);
        stepDown_[i]->setText(QStringLiteral("\u2212"));
        stepUp_[i] = new QToolButton(sidebar);
        stepUp_[i]->setText(QStringLiteral("+"));
        connect(stepDown_[i], &QToolButton::clicked, this, [this, i] { step(i, -1); });
        connect(stepUp_[i], &QToolButton::clicked, this, [this, i] { step(i, +1); });
        row->addWidget(stepperLabels_[i], 1);
        row->addWidget(stepDown_[i]);
        row->addWidget(stepUp_[i]);
        controls->addLayout(row);
    }
    stepperLabels_[sigmaStepper]->setObjectName(QStringLiteral("sigmaLabel"));
    stepperLabels_[betaStepper]->setObjectName(QStringLiteral("betaLabel"));
    stepperLabels_[minSegmentStepper]->setObjectName(QStringLiteral("minSegmentLabel"));

    auto* runRow = new QHBoxLayout;
    rerun_ = new QPushButton(QStringLiteral("Re-run"), sidebar);
    rerun_->setObjectName(QStringLiteral("rerun"));
    // Re-run is enabled only when a ride is selected and nothing is loading, but the click checks
    // the selection again.
    connect(rerun_, &QPushButton::clicked, this, [this] {
        if (model_->selected()) startRun(*model_->selected());
    });
    cancel_ = new QPushButton(QStringLiteral("Cancel"), sidebar);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Cancel calls the model directly; the model ignores it when nothing is loading.
    connect(cancel_, &QPushButton::clicked, model_.get(), &MapMatchDebugModel::cancel);
    runRow->addWidget(rerun_);
    runRow->addWidget(cancel_);
    runRow->addStretch();
    controls->addLayout(runRow);
    controls->addWidget(divider(sidebar));

    controls->addWidget(label(QStringLiteral("Offline cache"), sidebar, caption, true));
    cacheInfo_ = label(model_->cacheInfo(), sidebar, caption);
    cacheInfo_->setObjectName(QStringLiteral("cacheInfo"));
    dim(cacheInfo_);
    controls->addWidget(cacheInfo_);
    buildCache_ = new QPushButton(QStringLiteral("Build Offline Cache\u2026"), sidebar);
    buildCache_->setObjectName(QStringLiteral("buildCache"));
    connect(buildCache_, &QPushButton::clicked, this,
            [this] {
                // The task is created before its token is read: buildOfflineCache takes a new
                // build token before its first wait, so runDetached gets the token of this build.
                QCoro::Task<void> build = model_->buildOfflineCache();
                // The quit cancels it as Cancel does.
                runDetached(std::move(build), "Offline cache build", model_->buildToken());
            });
    controls->addWidget(buildCache_, 0, Qt::AlignLeft);
    auto* note = label(QStringLiteral("Matches every loaded ride and learns its OSM names, so a familiar route can be "
                                      "named with no network."),
                       sidebar, caption2);
    dim(note, 0.7);
    controls->addWidget(note);
    v->addLayout(controls);
}

void MapMatchDebugView::buildDetail(QWidget* detail)
{
    auto* v = new QVBoxLayout(detail);
    v->setContentsMargins(0, 0, 0, 0);
    detail_ = new QStackedWidget(detail);
    v->addWidget(detail_);

    placeholder_ = new QWidget(detail_);
    placeholder_->setObjectName(QStringLiteral("placeholder"));
    auto* pv = new QVBoxLayout(placeholder_);
    pv->addStretch();
    auto* symbol = new QLabel(placeholder_);
    // The placeholder's map symbol uses the placeholder text colour at the widget's device pixel
    // ratio.
    symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("map"), 48, placeholder_->palette().color(QPalette::PlaceholderText),
                                          devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    placeholderTitle_ = label({}, placeholder_, 1.5, true);
    placeholderTitle_->setAlignment(Qt::AlignCenter);
    placeholderText_ = label({}, placeholder_, 1.0);
    placeholderText_->setAlignment(Qt::AlignCenter);
    dim(placeholderText_);
    pv->addWidget(symbol);
    pv->addWidget(placeholderTitle_);
    pv->addWidget(placeholderText_);
    pv->addStretch();
    detail_->addWidget(placeholder_);

    resultPane_ = new QWidget(detail_);
    resultPane_->setObjectName(QStringLiteral("resultPane"));
    auto* rv = new QVBoxLayout(resultPane_);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(0);

    auto* header = new QWidget(resultPane_);
    auto* hv = new QHBoxLayout(header);
    hv->setContentsMargins(8, 8, 8, 8);
    auto* picker = new QWidget(header);
    picker->setObjectName(QStringLiteral("layerPicker"));
    picker->setMaximumWidth(380);
    auto* pl = new QHBoxLayout(picker);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(0);
    layers_ = new QButtonGroup(picker);
    layers_->setExclusive(true);
    for (size_t i = 0; i < allLayers.size(); ++i) {
        auto* b = new QPushButton(layerTitle(allLayers[i]), picker);
        b->setCheckable(true);
        b->setToolTip(QStringLiteral("Layer"));
        layers_->addButton(b, static_cast<int>(allLayers[i])); // the button's id is its layer
        pl->addWidget(b);
    }
    // A button's id is cast back to its Layer.
    connect(layers_, &QButtonGroup::idClicked, this, [this](int id) { setLayer(static_cast<Layer>(id)); });
    hv->addWidget(picker);
    hv->addStretch();
    summary_ = label({}, header, caption);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setWordWrap(false);
    dim(summary_);
    hv->addWidget(summary_);
    rv->addWidget(header);

    table_ = new QTableWidget(0, 3, resultPane_);
    table_->setObjectName(QStringLiteral("segments"));
    table_->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Dur")});
    table_->setFixedHeight(210);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    table_->setColumnWidth(0, 30);
    table_->setColumnWidth(2, 64);
    // Only the first selected row counts; clearing the selection leaves the selected segment as it
    // was.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (updating_) return;
        const auto rows = table_->selectionModel()->selectedRows();
        if (!rows.isEmpty()) setSelectedSegment(rows.first().row());
    });
    rv->addWidget(table_);
    detail_->addWidget(resultPane_);
    // Live starts checked; updateLayer checks layer_'s button again on every call.
    layers_->button(static_cast<int>(Layer::live))->setChecked(true);
}

// Changing layers keeps the selected index. If the new layer has fewer segments, no table row is
// selected and no line is drawn wide.
void MapMatchDebugView::setLayer(Layer layer)
{
    if (layer == layer_) return;
    layer_ = layer;
    updateLayer();
}

void MapMatchDebugView::setSelectedSegment(std::optional<int> index)
{
    if (index == selectedSegment_) return;
    selectedSegment_ = index;
    updateLayer();
}

// An id no longer listed is ignored. Otherwise the segment selection is cleared before the run,
// since indices belong to the previous result.
void MapMatchDebugView::selectRide(const QString& id)
{
    const auto& rides = model_->rides();
    const auto it = std::find_if(rides.begin(), rides.end(), [&](const auto& r) { return r.id == id; });
    if (it == rides.end()) return;
    setSelectedSegment(std::nullopt);
    startRun(*it);
}

// Each run replaces runToken_ before its first wait, so the token read here is this run's.
void MapMatchDebugView::startRun(const MapMatchDebugModel::Ride& ride)
{
    QCoro::Task<void> run = model_->run(ride);
    // The quit cancels it as Cancel does.
    runDetached(std::move(run), "Map matching", model_->runToken());
}

// The dialog starts in the remembered archive folder. The folder is remembered and scanned only
// after the person accepts a non-empty choice.
QCoro::Task<> MapMatchDebugView::chooseExportFolder()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("Choose"),
                                   RememberedFolders::startFolder(RememberedFolders::Use::debugArchives, UserDefaults::shared()));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Not answered: the window went with its chooser, and `this` with it.
    const bool answered = co_await Questions::ask(dialog);
    if (!answered || dialog->result() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return;
    const QString folder = dialog->selectedFiles().constFirst();
    RememberedFolders::remember(RememberedFolders::Use::debugArchives, folder, UserDefaults::shared());
    runDetached(model_->scan(folder), "Folder scan");
}

// The model clamps the new value: sigmaZ at 8.0 plus one step of 0.5 stays 8.0, and no signal is
// sent.
void MapMatchDebugView::step(int which, int direction)
{
    const MatcherConfig& c = model_->config();
    switch (which) {
    case sigmaStepper:
        model_->setSigmaZ(c.sigmaZ + direction * MapMatchDebugModel::sigmaZStep);
        break;
    case betaStepper:
        model_->setBeta(c.beta + direction * MapMatchDebugModel::betaStep);
        break;
    default:
        model_->setMinSegmentSeconds(c.minSegmentSeconds + direction * MapMatchDebugModel::minSegmentStep);
        break;
    }
}

// Items are added and removed under updating_, so currentItemChanged cannot start a run;
// updateSelection then restores the current row from the model.
void MapMatchDebugView::updateRides()
{
    updating_ = true;
    const auto& rides = model_->rides();
    // Rows are kept and retitled; only the count changes.
    while (rides_->count() > static_cast<int>(rides.size())) delete rides_->takeItem(rides_->count() - 1);
    while (rides_->count() < static_cast<int>(rides.size())) rides_->addItem(QString());
    for (size_t i = 0; i < rides.size(); ++i) {
        QListWidgetItem* item = rides_->item(static_cast<int>(i));
        item->setText(rides[i].name);
        item->setData(Qt::UserRole, rides[i].id);
        item->setToolTip(rides[i].id);
    }
    updating_ = false;
    updateSelection();
}

// If the selected ride is no longer listed, or nothing is selected, the list loses its current row
// too.
void MapMatchDebugView::updateSelection()
{
    updating_ = true;
    const auto& selected = model_->selected();
    int row = -1;
    for (int i = 0; selected && i < rides_->count(); ++i)
        if (rides_->item(i)->data(Qt::UserRole).toString() == selected->id) row = i;
    if (row < 0) {
        rides_->clearSelection();
        rides_->setCurrentRow(-1);
    } else {
        rides_->setCurrentRow(row);
    }
    updating_ = false;
}

// The placeholder repeats the status under the model's headline.
void MapMatchDebugView::updateStatus()
{
    status_->setText(model_->status());
    placeholderTitle_->setText(model_->headline());
    placeholderText_->setText(model_->status());
}

// Re-run and Build Offline Cache are blocked while anything loads; Cancel is allowed only then.
void MapMatchDebugView::updateButtons()
{
    rerun_->setEnabled(model_->selected() && !model_->isLoading());
    buildCache_->setEnabled(!model_->rides().empty() && !model_->isLoading());
    cancel_->setEnabled(model_->isLoading());
}

// Minimum segment is shown truncated to whole seconds; each arrow is disabled once its value
// reaches that end of the range.
void MapMatchDebugView::updateConfig()
{
    const MatcherConfig& c = model_->config();
    stepperLabels_[sigmaStepper]->setText(QStringLiteral("\u03C3 noise: ") + oneDecimal(c.sigmaZ) + QStringLiteral(" m"));
    stepperLabels_[betaStepper]->setText(QStringLiteral("\u03B2 transition: ") + oneDecimal(c.beta));
    stepperLabels_[minSegmentStepper]->setText(QStringLiteral("min segment: ") +
                                               QString::number(static_cast<int64_t>(c.minSegmentSeconds)) +
                                               QStringLiteral(" s"));
    stepDown_[sigmaStepper]->setEnabled(c.sigmaZ > MapMatchDebugModel::sigmaZMinimum);
    stepUp_[sigmaStepper]->setEnabled(c.sigmaZ < MapMatchDebugModel::sigmaZMaximum);
    stepDown_[betaStepper]->setEnabled(c.beta > MapMatchDebugModel::betaMinimum);
    stepUp_[betaStepper]->setEnabled(c.beta < MapMatchDebugModel::betaMaximum);
    stepDown_[minSegmentStepper]->setEnabled(c.minSegmentSeconds > MapMatchDebugModel::minSegmentMinimum);
    stepUp_[minSegmentStepper]->setEnabled(c.minSegmentSeconds < MapMatchDebugModel::minSegmentMaximum);
}

// Without a result only the placeholder is shown; the hidden table and map keep their old content
// until the next result.
void MapMatchDebugView::updateResult()
{
    const auto& result = model_->result();
    if (!result) {
        detail_->setCurrentWidget(placeholder_);
        return;
    }
    summary_->setText(summaryLine(*result));
    // A new result opens the map on its route; layer and segment choices leave the camera alone.
    map_->setRegion(initialRegion(result->coordinates()));
    updateLayer();
    detail_->setCurrentWidget(resultPane_);
}

// Table items are reused and setRowCount trims extra rows; selection is rebuilt under updating_ so
// that reselecting does not feed back into setSelectedSegment.
void MapMatchDebugView::updateLayer()
{
    layers_->button(static_cast<int>(layer_))->setChecked(true);
    const auto& result = model_->result();
    if (!result) return;
    updating_ = true;
    const auto rows = segRows(segments(*result, layer_));
    table_->setRowCount(static_cast<int>(rows.size()));
    for (const SegRow& row : rows) {
        const auto cell = [&](int column, const QString& text) {
            QTableWidgetItem* item = table_->item(row.index, column);
            if (!item) {
                item = new QTableWidgetItem;
                table_->setItem(row.index, column, item);
            }
            item->setText(text);
            return item;
        };
        cell(0, QString::number(row.index + 1))->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cell(1, row.name)->setForeground(palette()[static_cast<size_t>(row.index) % palette().size()]);
        cell(2, QString::number(row.duration) + QStringLiteral("s"))->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    table_->clearSelection();
    // A stored index beyond this layer's rows selects nothing but stays stored for a layer that
    // has it.
    if (selectedSegment_ && *selectedSegment_ < static_cast<int>(rows.size())) table_->selectRow(*selectedSegment_);
    updating_ = false;
    // The map content is rebuilt after the flag drops, using the same layer and selected segment
    // as the table.
    map_->setContent(mapContent(*result, layer_, selectedSegment_));
}

} // namespace ridgeloom
