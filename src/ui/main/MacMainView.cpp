/*
 * Builds the main window: a sidebar of activities grouped under year headers, with Import, Geocode
 * and Export menus and a status bar, beside a detail column that stacks an empty page, a
 * single-ride page and a multi-selection page. MainWindowModel holds the state. The view connects
 * to its signals and redraws only the parts each one touches: list items through updateItems,
 * progress cards through updateCards, and alerts through updateAlerts. Selection and year
 * expansion flow both ways between the model and the tree view, and the syncing flags keep changes
 * made by the model from being read back as the user's. Progress cards are frames created on first
 * use over the central widget and centred there by layoutOverlay. Deletion questions run as
 * coroutines detached with runDetached.
 */
#include "ui/main/MacMainView.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <optional>

#include "platform/ui/DialogFit.h"
#include "platform/ui/Style.h"
#include "platform/ui/SymbolIcons.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/main/ActionDialogs.h"
#include "ui/main/MacYearRidesView.h"
#include "ui/main/RideHistoryRow.h"
#include "ui/main/SidebarItemModel.h"
#include "platform/diagnostics/DetachedTask.h"
#include "ui/Questions.h"

namespace ridgeloom {

namespace {

// Scales only a font sized in points; pointSizeF is not positive for a pixel-sized font, which
// keeps its size. Bold is always set to the argument, so the default clears it. Example: 13 pt at
// 0.85 gives 11.05 pt.
QFont scaled(QFont f, double factor, bool bold = false)
{
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * factor);
    f.setBold(bold);
    return f;
}

// Draws the year headers ("2024" … "12 activities") and the three-line activity rows.
class SidebarDelegate : public QStyledItemDelegate {
public:
    // Holds a reference to the item model, which must outlive the delegate; both are parented to
    // the same tree view.
    SidebarDelegate(SidebarItemModel& items, QObject* parent) : QStyledItemDelegate(parent), items_(items) {}

    // The width of 200 is only nominal, because the tree view gives every row its full width. Only
    // the height matters here, and it depends on whether the row is a year header.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Heights depend on the font only: measured once per font.
        if (rowHeight_ == 0 || option.font != measuredFont_) {
            // The cache is keyed on the font, so a font change such as a system setting remeasures
            // both heights on the next call.
            measuredFont_ = option.font;
            const QFontMetrics headline(scaled(option.font, 1.0, true));
            const QFontMetrics sub(scaled(option.font, style::secondaryLineScale));
            // Example: with a font 16 px high, a header row is 16 + 14 = 30 px.
            headerHeight_ = QFontMetrics(option.font).height() + 14;
            // Padding plus three text lines (headline, then two secondary lines) with their gaps.
            // Example: headline 17 and sub 14 give 4+17+8+14+8+14+4+6 = 75 px. The gaps must match
            // the y advances in paint, or the lines overflow the row.
            rowHeight_ = 4 + headline.height() + 8 + sub.height() + 8 + sub.height() + 4 + 6;
        }
        return {200, items_.isHeader(index) ? headerHeight_ : rowHeight_};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Clearing the text lets the style draw the selection and hover background while this
        // delegate draws every text itself.
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        opt.text.clear();
        const QWidget* widget = option.widget;
        // Without a widget in the option, the application style is used.
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = option.palette;
        const QColor primary = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // The secondary colour is the primary at 62 % opacity, so it follows the selection's
        // highlighted text colour too.
        QColor secondary = primary;
        secondary.setAlphaF(0.62);
        // Insets content 6 px on the left and 8 px on the right; every line below measures its
        // room against this rectangle.
        const QRect r = option.rect.adjusted(6, 0, -8, 0);
        // The painter state is saved once, and each of the three return paths restores it.
        p->save();

        // A non-null summary means a year header row: folder icon and year on the left, activity
        // count right-aligned on the same line.
        if (const auto* s = items_.summaryAt(index)) {
            p->setFont(scaled(option.font, 1.0, true));
            p->setPen(primary);
            const int icon = QFontMetrics(p->font()).height();
            // The icon is a square as tall as the bold font's line, centred vertically on the row.
            SymbolIcons::paint(*p, QRectF(r.left(), r.center().y() - icon / 2.0, icon, icon), QStringLiteral("folder"),
                               primary);
            p->drawText(r.adjusted(icon + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, MainWindowModel::yearText(s->year));
            p->setFont(option.font);
            p->setPen(secondary);
            p->drawText(r, Qt::AlignRight | Qt::AlignVCenter, MainWindowModel::activitiesText(s->count));
            p->restore();
            return;
        }
        const QFont headline = scaled(option.font, 1.0, true);
        const QFont caption = scaled(option.font, style::captionScale);
        const QFont sub = scaled(option.font, style::secondaryLineScale);
        int y = r.top() + 4;

        // Each text is one line, centred in its line's height: drawn at its baseline, measured once, and
        // shortened only when it does not fit. (A rectangle's layout would break lines the texts never have.)
        const auto baseline = [](int top, int height, const QFontMetricsF& fm) {
            // Top of the line plus half the spare height plus the ascent. Example: top 100, line
            // height 17, font height 17, ascent 13 gives a baseline at 113.
            return top + (height - fm.height()) / 2 + fm.ascent();
        };
        // An empty result means the row's texts are not available; such a row is drawn only if the
        // model marks it unreadable, otherwise it stays as the background alone.
        const auto texts = items_.row(index);
        if (!texts) {
            // An activity the store could not read: its row says so instead of standing blank.
            if (items_.isUnreadable(index)) {
                const QFontMetrics headlineMetrics(headline), subMetrics(sub);
                const int h1 = headlineMetrics.height();
                p->setFont(headline);
                p->setPen(primary);
                p->drawText(QPointF(r.left(), baseline(y, h1, QFontMetricsF(headline))),
                            headlineMetrics.elidedText(SidebarItemModel::unreadableTitle, Qt::ElideRight, r.width()));
                // The gap of 8 matches the gap sizeHint counted after the headline.
                y += h1 + 8;
                p->setFont(sub);
                p->setPen(secondary);
                p->drawText(QPointF(r.left(), baseline(y, subMetrics.height(), QFontMetricsF(sub))),
                            subMetrics.elidedText(SidebarItemModel::unreadableDetail, Qt::ElideRight, r.width()));
            }
            p->restore();
            return;
        }
        const RideHistoryRow& row = *texts;

        // First line: the date, then the type on the right.
        const int h1 = QFontMetrics(headline).height();
        p->setFont(headline);
        p->setPen(primary);
        p->drawText(QPointF(r.left(), baseline(y, h1, QFontMetricsF(headline))), row.dateText);
        if (row.activity) {
            const QFontMetricsF fm(caption);
            p->setFont(caption);
            p->setPen(secondary);
            const QString& text = row.activity->text;
            // QRect::right() is the last pixel column, so adding 1 before subtracting the text's
            // advance makes the type end flush with the inset edge.
            p->drawText(QPointF(r.right() + 1 - fm.horizontalAdvance(text), baseline(y, h1, fm)), text);
        }
        y += h1 + 8;

        const QFontMetrics subMetrics(sub);
        const QFontMetricsF subMetricsF(sub);
        const int h2 = subMetrics.height();
        // Draws one row of icon-and-text items left to right. It captures y by reference and
        // advances it by the line height plus 8 when done, so consecutive calls stack the lines.
        const auto line = [&](const std::vector<std::pair<RideHistoryRow::Item, QColor>>& items) {
            int x = r.left();
            p->setFont(sub);
            // All items on the line share one baseline, so texts in differently shaped fonts stay
            // aligned.
            const qreal base = baseline(y, h2, subMetricsF);
            for (const auto& [item, colour] : items) {
                // Items that would not leave room for at least an icon are dropped together with
                // all that follow them, rather than squeezed.
                if (r.right() - x <= h2) break;
                // The icon is h2 - 2 pixels square, 1 px down from the line's top, and the text
                // starts 2 px after its slot.
                SymbolIcons::paint(*p, QRectF(x, y + 1, h2 - 2, h2 - 2), item.symbol, colour);
                x += h2 + 2;
                const int room = r.right() - x;
                QString shown = item.text;
                int width = subMetrics.horizontalAdvance(shown);
                // Elision runs only when the text is wider than the room left, and the width is
                // remeasured so the next item starts after what was actually drawn.
                if (width > room) {
                    shown = subMetrics.elidedText(shown, Qt::ElideRight, room);
                    width = subMetrics.horizontalAdvance(shown);
                }
                p->setPen(colour);
                p->drawText(QPointF(x, base), shown);
                // 16 px separate one item's text from the next item's icon.
                x += width + 16;
            }
            y += h2 + 8;
        };
        // Second line: duration and distance always, then the city when the row has one.
        std::vector<std::pair<RideHistoryRow::Item, QColor>> second{{row.duration, secondary}, {row.distance, secondary}};
        if (row.city) second.push_back({*row.city, secondary});
        line(second);
        std::vector<std::pair<RideHistoryRow::Item, QColor>> third{{row.climb, secondary}};
        // The heart-rate colours are fixed unless the row is selected; then they take the
        // highlighted text colour so they stay readable on the selection.
        if (row.averageHeartRate) third.push_back({*row.averageHeartRate, selected ? primary : QColor(232, 62, 140)});
        if (row.maxHeartRate) third.push_back({*row.maxHeartRate, selected ? primary : QColor(214, 40, 40)});
        line(third);
        p->restore();
    }

private:
    SidebarItemModel& items_;
    // Mutable because sizeHint is const but fills this cache; measuredFont_ is the key and the two
    // heights are the values, with 0 meaning not yet measured.
    mutable QFont measuredFont_;
    mutable int headerHeight_ = 0;
    mutable int rowHeight_ = 0;
};

// Plain text format makes texts such as activity names show literally, even when they look like
// markup.
QLabel* makeLabel(const QString& text, QWidget* parent, double scale = 1.0, bool bold = false)
{
    auto* l = new QLabel(text, parent);
    // Without this, QLabel would guess rich text from the content.
    l->setTextFormat(Qt::PlainText);
    l->setFont(scaled(l->font(), scale, bold));
    return l;
}

// An empty-state view: a symbol, a title and a description, centred.
QWidget* emptyStateView(const QString& title, const QString& description, QWidget* parent, QLabel** titleOut = nullptr)
{
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->addStretch();
    auto* t = makeLabel(title, w, 1.5, true);
    t->setAlignment(Qt::AlignCenter);
    auto* d = makeLabel(description, w);
    d->setAlignment(Qt::AlignCenter);
    d->setWordWrap(true);
    // The description uses the palette's placeholder colour, like the status bar labels.
    d->setForegroundRole(QPalette::PlaceholderText);
    v->addWidget(t);
    v->addWidget(d);
    v->addStretch();
    if (titleOut) *titleOut = t;
    return w;
}

} // namespace

// Delegates with default model options.
MacMainView::MacMainView(data::ModelContext& context, QWidget* parent)
    : MacMainView(context, MainWindowModel::Options{}, parent)
{
}

// detailWidth_ lives in the window rather than in the ride pane, so a pane that is destroyed and
// created again opens at the width the user last set.
MacMainView::MacMainView(data::ModelContext& context, MainWindowModel::Options options, QWidget* parent)
    : QMainWindow(parent), model_(std::make_unique<MainWindowModel>(context, std::move(options))),
      detailWidth_(RideDetailModel::defaultDetailWidth)
{
    setWindowTitle(QStringLiteral("Ridgeloom"));
    setMinimumSize(900, 600);
    resize(1100, 720);

    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, central);
    split->setObjectName(QStringLiteral("mainSplit"));
    // Neither column can be dragged to zero width; the sidebar's minimum and maximum widths bound
    // the splitter handle.
    split->setChildrenCollapsible(false);
    auto* sidebar = new QWidget(split);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumWidth(280);
    sidebar->setMaximumWidth(340);
    // buildSidebar must run before the menus are built below, because it creates importMenu_,
    // geocodeMenu_ and exportMenu_, and also emptyState_, which the summariesChanged handler uses.
    buildSidebar(sidebar);
    split->addWidget(sidebar);
    buildDetail();
    split->addWidget(detail_);
    // Only the detail column takes extra width when the window grows; 300 and 800 are the starting
    // widths.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({300, 800});
    centralLayout->addWidget(split);
    setCentralWidget(central);

    // Progress cards are children of the central widget and are centred over all of it, sidebar
    // included.
    overlayHost_ = central;

    MainWindowModel& m = *model_;
    // New summaries refresh the year sections, then the empty state, the status totals and the
    // detail column, which may show a ride that changed.
    connect(&m, &MainWindowModel::summariesChanged, this, [this] {
        updateItems([this] { items_->refreshSections(); });
        emptyState_->setVisible(model_->showsEmptyState());
        updateStatusBar();
        updateDetail();
    });
    // listRebuilt rebuilds the whole item model; updateItems then restores expansion and selection
    // from the model.
    connect(&m, &MainWindowModel::listRebuilt, this, [this] { updateItems([this] { items_->rebuild(); }); });
    connect(&m, &MainWindowModel::expandedYearsChanged, this, [this] {
        updateItems([this] { items_->refreshAllYears(); });
    });
    // Only the given year's rows are refreshed, and the detail follows in case the selected ride
    // was among them.
    connect(&m, &MainWindowModel::yearListChanged, this, [this](qint64 year) {
        updateItems([this, year] { items_->refreshYear(year, true); });
        updateDetail();
    });
    connect(&m, &MainWindowModel::selectionChanged, this, [this] {
        applySelection();
        updateDetail();
    });
    // Each long action redraws only what shows it: the cards, the multi-selection's button, the status bar.
    connect(&m.importState(), &ImportState::changed, this, &MacMainView::updateCards);
    connect(&m.exportState(), &ExportState::changed, this, &MacMainView::updateCards);
    connect(&m.detectionState(), &DetectionState::changed, this, [this] {
        updateCards();
        updateDetail();
    });
    connect(&m.geocodingState(), &GeocodingState::changed, this, &MacMainView::updateStatusBar);
    connect(&m, &MainWindowModel::alertsChanged, this, &MacMainView::updateAlerts);

    // Hidden until the model first reports summaries, so the empty state does not flash before the
    // initial load that showEvent starts.
    emptyState_->setVisible(false);
    updateStatusBar();
    updateDetail();

    // Default dialogs. Calling useActionDialogs again replaces both action objects, and the menu
    // lambdas, which look up importActions_ and exportActions_ each time they are triggered, reach
    // the replacements.
    useActionDialogs(std::make_shared<QtActionDialogs>(this));
    // The menus need importActions_, exportActions_ and dialogs_ to exist before any of their
    // items can be triggered, so they are built after useActionDialogs.
    buildImportMenu();
    buildExportMenu();
    buildGeocodeMenu();
}

MacMainView::~MacMainView() = default;

void MacMainView::useActionDialogs(std::shared_ptr<ActionDialogs> dialogs, ImportActions::Options importOptions,
                                   ExportActions::Options exportOptions)
{
    // The action objects keep references to *dialogs_, so this shared pointer keeps the dialogs
    // alive as long as the actions use them.
    dialogs_ = std::move(dialogs);
    importActions_ = std::make_unique<ImportActions>(*model_, *dialogs_, std::move(importOptions));
    exportActions_ = std::make_unique<ExportActions>(*model_, *dialogs_, std::move(exportOptions));
}

void MacMainView::buildImportMenu()
{
    // importMenu_ was created by buildSidebar's menu button; this only fills it.
    QMenu* m = importMenu_;
    QAction* strava = m->addAction(QStringLiteral("Import from Strava\u2026"));
    connect(strava, &QAction::triggered, this, [this] { importActions_->importFromStrava(); });
    QAction* garmin = m->addAction(QStringLiteral("Import from Garmin\u2026"));
    connect(garmin, &QAction::triggered, this, [this] { importActions_->importFromGarmin(); });
    QAction* zip = m->addAction(QStringLiteral("Import from ZIP\u2026"));
    connect(zip, &QAction::triggered, this, [this] { importActions_->importFromZIP(); });
    m->addSeparator();
    QAction* archive = m->addAction(QStringLiteral("Import Ridgeloom Format\u2026"));
    connect(archive, &QAction::triggered, this, [this] { importActions_->chooseArchivesToImport(); });
    m->addSeparator();
    connect(m->addAction(QStringLiteral("How to Export from Strava")), &QAction::triggered, this,
            [this] { importActions_->showStravaExportHelp(); });
    connect(m->addAction(QStringLiteral("How to Export from Garmin")), &QAction::triggered, this,
            [this] { importActions_->showGarminExportHelp(); });
    // One import at a time: while one runs, whose card shows it, the import items wait and say why when pointed at.
    m->setToolTipsVisible(true);
    // Only the four import items depend on whether an import runs; the two help items stay enabled
    // at all times. The tooltip is cleared when idle so no stale reason shows.
    const auto update = [this, strava, garmin, zip, archive] {
        const bool idle = !model_->importState().fields().isImporting;
        for (QAction* a : {strava, garmin, zip, archive}) {
            a->setEnabled(idle);
            a->setToolTip(idle ? QString() : ImportActions::runningImportText());
        }
    };
    // The menu is the connection's context, so the connection ends when the menu is destroyed.
    connect(&model_->importState(), &ImportState::changed, m, update);
    // Applies the current state once, since no change signal has arrived yet.
    update();
}

// The Geocode menu. "Re-geocode Selected" and the divider before it are there only while one stored activity
// is selected; the three geocoding items are disabled while geocoding runs.
void MacMainView::buildGeocodeMenu()
{
    // Answers "Detect Streets & Trails (N)" by itself.
    batchDetect_ = std::make_unique<BatchDetectAction>(*model_);
    GeocodeActions::Options options;
    // The alert goes through dialogs_ at the time it is raised, so replaced dialogs are used as
    // well.
    options.showAlert = [this](const QString& title, const QString& text) { dialogs_->showMessage(title, text); };
    geocodeActions_ = std::make_unique<GeocodeActions>(*model_, std::move(options));

    QMenu* m = geocodeMenu_;
    QAction* missing = m->addAction(QStringLiteral("Geocode Missing"));
    connect(missing, &QAction::triggered, this, [this] { geocodeActions_->startBatchGeocode(false); });
    QAction* all = m->addAction(QStringLiteral("Re-geocode All"));
    connect(all, &QAction::triggered, this, [this] { geocodeActions_->startBatchGeocode(true); });
    // The divider is kept as an action so it can be hidden together with "Re-geocode Selected".
    QAction* selectedDivider = m->addSeparator();
    QAction* selected = m->addAction(QStringLiteral("Re-geocode Selected"));
    connect(selected, &QAction::triggered, this, [this] { geocodeActions_->regeocodeSelected(); });
    m->addSeparator();
    connect(m->addAction(QStringLiteral("What is Geocode Missing?")), &QAction::triggered, this,
            [this] { geocodeActions_->showGeocodeHelp(); });

    const auto update = [this, missing, all, selectedDivider, selected] {
        if (!geocodeActions_) return; // the window is closing
        const bool enabled = geocodeActions_->itemsEnabled();
        for (QAction* a : {missing, all, selected}) a->setEnabled(enabled);
        const bool offered = geocodeActions_->offersRegeocodeSelected();
        selectedDivider->setVisible(offered);
        selected->setVisible(offered);
    };
    connect(&model_->geocodingState(), &GeocodingState::changed, m, update);
    connect(model_.get(), &MainWindowModel::selectionChanged, m, update);
    // Refreshing just before the menu opens also covers changes that emit neither of the two
    // signals above.
    connect(m, &QMenu::aboutToShow, m, update);
    update();
}

void MacMainView::buildExportMenu()
{
    // While an export runs each format's menu opens with why its items are greyed out.
    const auto addWhy = [](QMenu* menu) {
        QAction* why = menu->addAction(literalText(ExportActions::exportRunningText()));
        why->setObjectName(QStringLiteral("exportUnavailable"));
        why->setEnabled(false);
        return std::pair{why, menu->addSeparator()};
    };
    QMenu* gpx = exportMenu_->addMenu(QStringLiteral("GPX Format"));
    const auto gpxWhy = addWhy(gpx);
    // Left empty here; update sets the text from the number of selected rides.
    QAction* gpxSelected = gpx->addAction(QString());
    connect(gpxSelected, &QAction::triggered, this, [this] { exportActions_->exportSelectedGPX(); });
    QAction* gpxYear = gpx->addAction(QStringLiteral("Export Year\u2026"));
    connect(gpxYear, &QAction::triggered, this, [this] { exportActions_->exportYearGPX(); });
    gpx->addSeparator();
    QAction* gpxAll = gpx->addAction(QStringLiteral("Export All\u2026"));
    connect(gpxAll, &QAction::triggered, this, [this] { exportActions_->exportAllGPX(); });

    QMenu* archive = exportMenu_->addMenu(QStringLiteral("Ridgeloom Format"));
    const auto archiveWhy = addWhy(archive);
    QAction* archiveSelected = archive->addAction(QString());
    connect(archiveSelected, &QAction::triggered, this, [this] { exportActions_->exportSelectedArchive(); });
    QAction* archiveYear = archive->addAction(QStringLiteral("Export Year\u2026"));
    connect(archiveYear, &QAction::triggered, this, [this] { exportActions_->exportYearArchive(); });
    archive->addSeparator();
    QAction* archiveAll = archive->addAction(QStringLiteral("Export All\u2026"));
    connect(archiveAll, &QAction::triggered, this, [this] { exportActions_->exportAllArchivesByYear(); });
    archive->addSeparator();
    connect(archive->addAction(QStringLiteral("What is Ridgeloom Format?")), &QAction::triggered, this,
            [this] { exportActions_->showArchiveFormatHelp(); });

    // One export at a time, as imports: its items wait while one runs, whose card names it.
    const auto update = [this, gpxSelected, archiveSelected, gpxYear, gpxAll, archiveYear, archiveAll, gpxWhy, archiveWhy] {
        // The number of selected rides sets the title of both "selected" items.
        const size_t n = model_->selectedRides().size();
        const bool idle = !model_->exportState().fields().isExporting;
        for (QAction* a : {gpxSelected, archiveSelected}) {
            a->setText(literalText(ExportActions::exportSelectedTitle(n)));
            // The "selected" items need both no running export and at least one selected ride; the
            // year and all items need only the former.
            a->setEnabled(idle && n > 0);
        }
        for (QAction* a : {gpxYear, gpxAll, archiveYear, archiveAll}) a->setEnabled(idle);
        for (QAction* a : {gpxWhy.first, gpxWhy.second, archiveWhy.first, archiveWhy.second}) a->setVisible(!idle);
    };
    // Selection changes are tied to the window's lifetime, export state changes to the Export
    // menu's.
    connect(model_.get(), &MainWindowModel::selectionChanged, this, update);
    connect(&model_->exportState(), &ExportState::changed, exportMenu_, update);
    update();
}

void MacMainView::buildSidebar(QWidget* column)
{
    // Title, action row, list (which takes all spare height through stretch 1) and status bar are
    // stacked with no spacing.
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* title = makeLabel(QStringLiteral("History"), column, 1.2, true);
    title->setContentsMargins(12, 8, 12, 0);
    v->addWidget(title);

    // The action row: Import, Geocode and Export, each a menu the actions fill.
    auto* actions = new QWidget(column);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(12, 8, 12, 8);
    // The button opens its menu on any click and writes the new menu into the given member, so the
    // build*Menu methods can fill it later.
    const auto menuButton = [&](const QString& label, const QString& help, QMenu** menu) {
        auto* b = new QToolButton(actions);
        b->setText(label);
        b->setToolTip(help);
        b->setPopupMode(QToolButton::InstantPopup);
        *menu = new QMenu(b);
        b->setMenu(*menu);
        return b;
    };
    row->addWidget(menuButton(QStringLiteral("Import"), QStringLiteral("Import activities from files or Ridgeloom Format"), &importMenu_));
    row->addStretch();
    row->addWidget(menuButton(QStringLiteral("Geocode"), QStringLiteral("Identify the location (park or city) for activities"), &geocodeMenu_));
    row->addStretch();
    row->addWidget(menuButton(QStringLiteral("Export"), QStringLiteral("Export activities in GPX or Ridgeloom Format"), &exportMenu_));
    v->addWidget(actions);

    list_ = new QTreeView(column);
    list_->setObjectName(QStringLiteral("sidebarList"));
    list_->setHeaderHidden(true);
    // Extended selection allows Shift and Ctrl clicks to select several rides for the
    // multi-selection page and the export items.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Header rows and ride rows have different heights from the delegate, so uniform row heights
    // cannot be assumed.
    list_->setUniformRowHeights(false);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setFrameShape(QFrame::NoFrame);
    // The item model is parented to the tree view and reads the window model directly.
    items_ = new SidebarItemModel(*model_, list_);
    list_->setModel(items_);
    list_->setItemDelegate(new SidebarDelegate(*items_, list_));
    v->addWidget(list_, 1);

    // The empty state lives in the list's viewport, laid out to fill it, so it shows over the
    // empty list area.
    emptyState_ = emptyStateView(QStringLiteral("No Activities Yet"),
                                 QStringLiteral("Activities you import will appear here."),
                                 list_->viewport());
    emptyState_->setObjectName(QStringLiteral("noActivities"));
    (new QVBoxLayout(list_->viewport()))->addWidget(emptyState_);

    // Expansion by the user is passed to the model. syncingExpansion_ drops the signals raised by
    // applyExpansion's own setExpanded calls, and only year headers map to a year.
    connect(list_, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        if (!syncingExpansion_ && items_->isHeader(i)) model_->setExpanded(items_->yearAt(i), true);
    });
    connect(list_, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
        if (!syncingExpansion_ && items_->isHeader(i)) model_->setExpanded(items_->yearAt(i), false);
    });
    // Every change of the view's selection goes through takeSelectionFromList, which ignores the
    // changes made while syncingSelection_ is set.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { takeSelectionFromList(); });
    connect(list_, &QWidget::customContextMenuRequested, this, &MacMainView::showRowMenu);
    // The Delete key asks the row menu's question about the selected activity.
    auto* deleteKey = new QAction(list_);
    // Both Delete and Backspace are bound, since keyboards may offer only one of them.
    deleteKey->setShortcuts({QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)});
    // Widget shortcut context: the keys act only while the list has focus, so they do not fire
    // while typing elsewhere.
    deleteKey->setShortcutContext(Qt::WidgetShortcut);
    list_->addAction(deleteKey);
    // The question sequence runs detached; the label names it in the detached task's reporting.
    connect(deleteKey, &QAction::triggered, this, [this] { runDetached(deleteSelectedRides(), "Delete activities"); });

    // The status bar under the list.
    auto* status = new QWidget(column);
    status->setObjectName(QStringLiteral("statusBar"));
    // The status bar fills its own background so the list does not show through.
    status->setAutoFillBackground(true);
    auto* sv = new QVBoxLayout(status);
    sv->setContentsMargins(0, 0, 0, 4);
    sv->setSpacing(2);
    auto* divider = new QFrame(status);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    sv->addWidget(divider);

    // The geocoding row is shown by updateStatusBar only while geocoding runs or its end message
    // remains.
    geocodingRow_ = new QWidget(status);
    geocodingRow_->setObjectName(QStringLiteral("geocodingRow"));
    auto* gh = new QHBoxLayout(geocodingRow_);
    gh->setContentsMargins(12, 2, 12, 2);
    geocodeText_ = makeLabel({}, geocodingRow_, style::captionScale);
    geocodeText_->setObjectName(QStringLiteral("geocodeText"));
    geocodeBar_ = new QProgressBar(geocodingRow_);
    geocodeBar_->setTextVisible(false);
    // A thin bar without text, under the progress caption.
    geocodeBar_->setMaximumHeight(8);
    geocodeAbort_ = new QPushButton(QStringLiteral("Abort"), geocodingRow_);
    geocodeAbort_->setObjectName(QStringLiteral("abortGeocoding"));
    // Abort is forwarded to the geocode actions, which own the run.
    connect(geocodeAbort_, &QPushButton::clicked, this, [this] { geocodeActions_->abort(); });
    auto* gtext = new QVBoxLayout;
    gtext->addWidget(geocodeText_);
    gtext->addWidget(geocodeBar_);
    gh->addLayout(gtext, 1);
    gh->addWidget(geocodeAbort_);
    sv->addWidget(geocodingRow_);

    auto* versionRow = new QWidget(status);
    auto* vh = new QHBoxLayout(versionRow);
    vh->setContentsMargins(12, 2, 12, 2);
    // Version on the left and total on the right, both at 95 % size in the placeholder colour;
    // updateStatusBar fills them.
    versionLabel_ = makeLabel({}, versionRow, 0.95);
    totalLabel_ = makeLabel({}, versionRow, 0.95);
    versionLabel_->setForegroundRole(QPalette::PlaceholderText);
    totalLabel_->setForegroundRole(QPalette::PlaceholderText);
    vh->addWidget(versionLabel_);
    vh->addStretch();
    vh->addWidget(totalLabel_);
    sv->addWidget(versionRow);
    v->addWidget(status);
}

void MacMainView::buildDetail()
{
    // Created without a parent; adding it to the splitter in the constructor reparents it. The
    // page order matters: updateDetail switches by index, with 0 empty, 1 single ride and 2
    // multi-selection.
    detail_ = new QStackedWidget;
    detail_->setObjectName(QStringLiteral("detailColumn"));
    detail_->addWidget(emptyStateView(QStringLiteral("Select an Activity"),
                                      QStringLiteral("Choose an activity from the sidebar to view details."), detail_));

    // One activity: the detail pane, made when a single ride is selected and kept while the selection moves.
    singlePage_ = new QWidget(detail_);
    auto* sv = new QVBoxLayout(singlePage_);
    sv->setContentsMargins(0, 0, 0, 0);
    detail_->addWidget(singlePage_);

    auto* multi = new QWidget(detail_);
    auto* mv = new QVBoxLayout(multi);
    mv->setSpacing(16);
    mv->addStretch();
    multiTitle_ = makeLabel({}, multi, 1.5, true);
    multiTitle_->setAlignment(Qt::AlignCenter);
    auto* desc = makeLabel(QStringLiteral("Detect streets & trails on all of them, or use Export to save them."), multi);
    desc->setAlignment(Qt::AlignCenter);
    batchButton_ = new QPushButton(multi);
    batchButton_->setObjectName(QStringLiteral("batchDetectButton"));
    batchButton_->setMinimumHeight(36);
    // The button only emits the model's request signal; this view does not run the detection
    // itself.
    connect(batchButton_, &QPushButton::clicked, model_.get(), &MainWindowModel::startBatchDetectRequested);
    mv->addWidget(multiTitle_);
    mv->addWidget(desc);
    mv->addWidget(batchButton_, 0, Qt::AlignHCenter);
    mv->addStretch();
    detail_->addWidget(multi);
}

QWidget* MacMainView::detailColumn() const { return detail_; }

void MacMainView::updateDetail()
{
    // A selected ride shows page 1, creating the pane on first use and reusing it for later single
    // selections.
    const auto ride = model_->selectedRide();
    if (ride) {
        if (!ridePane_) {
            RideDetailModel::Options options;
            options.defaults = &model_->defaults();
            options.logger = &model_->log();
            options.timeZone = model_->calendar().timeZone;
            // The pane starts at the width the user last gave a pane, which the connection below
            // keeps current.
            options.detailWidth = detailWidth_;
            ridePane_ = new MacRideDetailView(model_->modelContext(), std::move(options), nullptr, singlePage_);
            singlePage_->layout()->addWidget(ridePane_);
            RideDetailModel* pane = &ridePane_->model();
            // The width is copied out whenever the pane reports a change, so it survives the
            // pane's destruction.
            connect(pane, &RideDetailModel::detailWidthChanged, this, [this, pane] { detailWidth_ = pane->detailWidth(); });
        }
        ridePane_->setRide(ride);
        detail_->setCurrentIndex(1);
        return;
    }
    // No single selection: the pane ends with its state.
    if (ridePane_) {
        // Hiding takes the pane off the screen at once, while deleteLater defers destroying it to
        // the event loop.
        ridePane_->hide();
        ridePane_->deleteLater();
        ridePane_ = nullptr;
    }
    // Without a single ride, fewer than two selected ids show the empty page; two or more show the
    // multi-selection page, its texts and button taken from the model.
    if (model_->selectedRides().size() < 2) {
        detail_->setCurrentIndex(0);
    } else {
        multiTitle_->setText(model_->multiSelectionTitle());
        batchButton_->setText(literalText(model_->batchDetectButtonText()));
        batchButton_->setEnabled(model_->batchDetectButtonEnabled());
        detail_->setCurrentIndex(2);
    }
}

void MacMainView::updateStatusBar()
{
    const GeocodingFields& a = model_->geocodingState().fields();
    // A run's end message stays for its few seconds after the run, without the bar and the Abort of the run.
    geocodingRow_->setVisible(a.isGeocoding || !a.geocodeProgress.isEmpty());
    geocodeText_->setText(a.geocodeProgress);
    geocodeAbort_->setVisible(a.isGeocoding);
    // The bar shows only with a known total of at least one, so a run still counting has no bar.
    geocodeBar_->setVisible(a.isGeocoding && a.geocodeTotal >= 1);
    // The range is never 0 to 0, which QProgressBar would draw as a busy indicator. Example: a
    // total of 0 gives the range 0 to 1.
    geocodeBar_->setRange(0, std::max(a.geocodeTotal, 1));
    // The value is clamped into that range, so a count past the total draws a full bar.
    geocodeBar_->setValue(std::clamp(a.geocodeCurrent, 0, std::max(a.geocodeTotal, 1)));
    versionLabel_->setText(model_->versionText());
    totalLabel_->setText(model_->totalText());
}

// Returns the card for kind, building its frame, label, bar and Cancel button the first time;
// cards_ keeps it for the window's lifetime, so later calls only return it.
MacMainView::Card& MacMainView::card(ProgressCard kind)
{
    Card& c = cards_[kind];
    // A card that has a frame was built before; its widgets are reused unchanged.
    if (c.frame) return c;
    const bool batch = kind == ProgressCard::batchDetectCard;
    c.frame = new QFrame(overlayHost_);
    c.frame->setObjectName(QStringLiteral("progressCard"));
    // The object name selector limits the rounded background to the frame, not its children.
    c.frame->setStyleSheet(QStringLiteral("#progressCard { background: palette(window); border-radius: 12px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(c.frame);
    // The shadow has zero offset, so it spreads evenly on all sides of the card.
    shadow->setColor(style::shadowColor());
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 0);
    c.frame->setGraphicsEffect(shadow);
    auto* v = new QVBoxLayout(c.frame);
    v->setContentsMargins(24, 24, 24, 24);
    v->setSpacing(batch ? 10 : 8);
    c.label = makeLabel({}, c.frame, 1.0, true);
    c.label->setWordWrap(true);
    v->addWidget(c.label);
    c.bar = new QProgressBar(c.frame);
    c.bar->setTextVisible(false);
    // The bar counts in thousandths; updateCards maps each card's value and total onto 0 to 1000.
    c.bar->setRange(0, 1000);
    v->addWidget(c.bar);
    // Every card has its "Cancel"; it shows while the card's action can be cancelled.
    c.cancel = new QPushButton(QStringLiteral("Cancel"), c.frame);
    c.cancel->setObjectName(batch                                ? QStringLiteral("cancelBatchDetect")
                            : kind == ProgressCard::importCard ? QStringLiteral("cancelImport")
                                                               : QStringLiteral("cancelExport"));
    // The button only asks the model to cancel the card's action; whether the card stays up is
    // decided by the next updateCards.
    connect(c.cancel, &QPushButton::clicked, this, [this, kind] { model_->cancelCard(kind); });
    v->addWidget(c.cancel, 0, Qt::AlignHCenter);
    // The detection card is wider and more spaced than the import and export cards.
    c.frame->setFixedWidth(batch ? 380 : 350);
    // Built hidden; only updateCards shows a card.
    c.frame->hide();
    return c;
}

// Null for a kind whose card was never built; this never builds one.
QWidget* MacMainView::progressCard(ProgressCard kind) const
{
    const auto it = cards_.find(kind);
    return it == cards_.end() ? nullptr : it->second.frame;
}

// The cards are updated in place: a progress step changes a text and a bar, so a click on "Cancel" that
// spans a step still lands on the same button.
void MacMainView::updateCards()
{
    // Kinds in the model's order; this order becomes the stacking order below.
    std::vector<ProgressCard> shown;
    for (const CardState& state : model_->visibleCards()) {
        Card& c = card(state.card);
        // The share of value over total, clamped and mapped to thousandths. Example: value 3 of
        // total 12 gives 0.25, so 250.
        const int value = int(std::clamp(state.value / state.total, 0.0, 1.0) * 1000);
        // The change is judged against what the widgets show before they are set, comparing the
        // button's own visibility to the frame so a hidden card still compares correctly.
        const bool changed = c.label->text() != state.label || c.bar->value() != value ||
                             c.cancel->isVisibleTo(c.frame) != state.hasCancel;
        c.label->setText(state.label);
        c.bar->setValue(value);
        c.cancel->setVisible(state.hasCancel);
        // The card is drawn through its shadow, which paints only the region asked for, while a progress bar asks
        // for its own repaint only once its value has moved a chunk's width since it was last drawn. A step that
        // changes the text alone would draw the bar anew into the shadow's picture but put only the text on the
        // screen, and the bar would stay as it was until a resize. Every change redraws the whole card.
        if (changed) c.frame->update();
        shown.push_back(state.card);
    }
    // Cards the model no longer lists are hidden; a card already in the wanted state is skipped.
    for (auto& [kind, c] : cards_) {
        const bool visible = std::find(shown.begin(), shown.end(), kind) != shown.end();
        if (visible == c.frame->isVisible()) continue;
        if (!visible) {
            // The shadow reaches past the frame: repaint all of it so no outline stays behind.
            const QRect trace = c.frame->geometry().adjusted(-24, -24, 24, 24);
            c.frame->hide();
            overlayHost_->update(trace);
        }
    }
    // Cards are shown and raised only when the list of shown kinds changes, so a plain progress
    // step does not reorder them.
    if (shown != shownCards_) {
        // Bottom first, the last one on top.
        for (ProgressCard kind : shown) {
            cards_[kind].frame->show();
            cards_[kind].frame->raise();
        }
        shownCards_ = shown;
    }
    layoutOverlay();
}

// Centres each visible card on the overlay host. The height comes from heightForWidth, since the
// label wraps at the fixed width, falling back to the size hint. Example: host 1100 × 690 and card
// 350 × 140 give the top-left corner (375, 275).
void MacMainView::layoutOverlay()
{
    for (auto& [kind, c] : cards_) {
        if (!c.frame->isVisible()) continue;
        const int height = c.frame->heightForWidth(c.frame->width());
        const QSize s(c.frame->width(), height > 0 ? height : c.frame->sizeHint().height());
        const QRect target(QPoint((overlayHost_->width() - s.width()) / 2, (overlayHost_->height() - s.height()) / 2), s);
        // Geometry is set only when it differs, so a call for each progress step does not move or
        // resize a card that is already in place.
        if (c.frame->geometry() != target) c.frame->setGeometry(target);
    }
}

void MacMainView::updateAlerts()
{
    // One alert box at a time; later alerts wait in the model.
    if (alertBox_) return; // the next one follows when this one is dismissed
    // Once the window has been closed the application is ending: a run that the quit stopped still tells how it
    // ended (its log has the line), but no box pops up over the closing desktop.
    if (testAttribute(Qt::WA_WState_ExplicitShowHide) && isHidden()) return;
    // No current alert means nothing to show.
    const auto kind = model_->currentAlert();
    if (!kind) return;
    auto* box = new QMessageBox(QMessageBox::NoIcon, MainWindowModel::alertTitle(*kind), model_->currentAlertMessage(),
                                QMessageBox::Ok, this);
    // The box deletes itself on close; the finished handler clears alertBox_ before that, so the
    // pointer is never left dangling.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    fitMessageBox(*box);
    alertBox_ = box;
    // Dismissing the alert in the model lets a later updateAlerts call show the next one, since
    // alertBox_ is free again.
    connect(box, &QDialog::finished, this, [this] {
        alertBox_ = nullptr;
        model_->dismissCurrentAlert();
    });
    Questions::open(*box);
}

// Changes of the items come from the model; the list's own selection signals are not the user's then.
void MacMainView::updateItems(const std::function<void()>& change)
{
    // The change runs with syncingSelection_ set, so selection signals the item model raises
    // during it are ignored. Expansion and selection are then set again from the model's state.
    syncingSelection_ = true;
    change();
    syncingSelection_ = false;
    applyExpansion();
    applySelection();
}

void MacMainView::applyExpansion()
{
    // setExpanded raises expanded or collapsed, and the flag stops those handlers from writing the
    // same state back to the model.
    syncingExpansion_ = true;
    // Only top-level rows are visited; each is given the expansion the model keeps for its year.
    for (int row = 0; row < items_->rowCount(); ++row) {
        const QModelIndex i = items_->index(row, 0);
        list_->setExpanded(i, model_->isExpanded(items_->yearAt(i)));
    }
    syncingExpansion_ = false;
}

void MacMainView::applySelection()
{
    // Ids without a shown row (rideIndex invalid) are skipped in the view but stay selected in the
    // model.
    syncingSelection_ = true;
    QItemSelection selection;
    for (const auto& id : model_->selectedRides()) {
        const QModelIndex i = items_->rideIndex(id);
        if (i.isValid()) selection.select(i, i);
    }
    // ClearAndSelect makes the view's selection exactly the model's, dropping rows the model no
    // longer selects.
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

// The user changed the list's selection. Identifiers of rows not shown (a closed year, a ride gone) stay
// selected only when the user did not touch the list: a click replaces the selection.
void MacMainView::takeSelectionFromList()
{
    // Selection changes the view makes while applying the model's state are not taken back.
    if (syncingSelection_) return;
    RideSelection ids;
    // Only rows that yield an id count, so a selected year header adds nothing.
    for (const QModelIndex& i : list_->selectionModel()->selectedIndexes())
        if (const auto id = items_->idAt(i)) ids.insert(*id);
    // The model receives exactly what the list shows selected, so hidden ids drop out after any
    // user change.
    model_->setSelectedRides(std::move(ids));
}

void MacMainView::showRowMenu(const QPoint& pos)
{
    // The menu opens only over a ride row; headers and empty space give no ride.
    const QModelIndex i = list_->indexAt(pos);
    const auto ride = items_->rideAt(i);
    if (!ride) return;
    QMenu menu(this);
    QAction* del = menu.addAction(QStringLiteral("Delete Activity\u2026"));
    // exec blocks until the menu closes, and only the delete item goes on to the question.
    if (menu.exec(list_->viewport()->mapToGlobal(pos)) != del) return;
    runDetached(deleteFromRowMenu(ride), "Delete activity");
}

// Each selected activity in turn, newest first, with the row menu's question; the first "Cancel" ends it.
QCoro::Task<bool> MacMainView::deleteSelectedRides()
{
    // Ids are resolved to live stored rides; ids that no longer resolve, or whose ride is not
    // live, are dropped before any question is asked.
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (const auto& id : model_->selectedRides()) {
        auto ride = model_->modelContext().model<PersistedRide>(id);
        if (ride && ride->isLive()) rides.push_back(std::move(ride));
    }
    // Newest first by date; stable_sort keeps the selection's order among rides with equal dates.
    std::stable_sort(rides.begin(), rides.end(), [](const auto& a, const auto& b) { return a->date() > b->date(); });
    // The QPointer tells whether the window still exists after each await.
    const QPointer<MacMainView> self(this);
    bool deleted = false;
    for (const auto& ride : rides) {
        // One question at a time. A false result, from Cancel or from a deletion the model
        // refused, stops the loop.
        const bool confirmed = co_await askToDelete(ride);
        // Not answered: the window went with its question, and `this` with it.
        if (!self || !confirmed) break;
        // True once at least one ride was confirmed and deleted.
        deleted = true;
    }
    co_return deleted;
}

QCoro::Task<> MacMainView::deleteFromRowMenu(std::shared_ptr<PersistedRide> ride)
{
    const bool confirmed = co_await askToDelete(ride);
    Q_UNUSED(confirmed); // the answer was acted on; nothing follows it here
}

// The deletion question. Return and Escape both answer "Cancel": a key pressed out of habit deletes nothing. The
// activity is looked up again after the answer: the question may have stayed open while an import replaced it.
QCoro::Task<bool> MacMainView::askToDelete(const std::shared_ptr<PersistedRide>& ride)
{
    // The model supplies every text of the question, its button titles included.
    const DeleteConfirmation c = model_->deleteQuestion(*ride);
    auto* box = new QMessageBox(QMessageBox::Warning, c.messageText, c.messageText, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(c.informativeText);
    // DestructiveRole marks the delete button as destructive for the platform style.
    QPushButton* yes = box->addButton(literalText(c.deleteButton), QMessageBox::DestructiveRole);
    QPushButton* no = box->addButton(literalText(c.cancelButton), QMessageBox::RejectRole);
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    fitMessageBox(*box);
    // The coroutine resumes when the box is answered or goes away; answered is false in the latter
    // case.
    const bool answered = co_await Questions::ask(box);
    // Anything but a click on the delete button, including an unanswered box, deletes nothing.
    if (!answered || box->clickedButton() != yes) co_return false;
    // The result is whatever the model's deleteAnswered returns for this ride.
    co_return model_->deleteAnswered(ride);
}

QStringList MacMainView::visibleTexts() const
{
    // Labels first, then buttons, each counted only if visible within this window and not empty;
    // button texts pass through shownText.
    QStringList out;
    for (const QLabel* l : findChildren<QLabel*>())
        if (l->isVisibleTo(this) && !l->text().isEmpty()) out << l->text();
    for (const QPushButton* b : findChildren<QPushButton*>())
        if (b->isVisibleTo(this) && !b->text().isEmpty()) out << shownText(b->text());
    return out;
}

void MacMainView::showEvent(QShowEvent* event)
{
    // The base class handles the event first, then the model's initial load starts, once the
    // window is on the screen.
    QMainWindow::showEvent(event);
    model_->initialLoad();
}

void MacMainView::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Cards are centred on the central widget, so each resize centres them again.
    layoutOverlay();
}

} // namespace ridgeloom
