#include "ui/main/MacMainView.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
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

#include <climits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/ui/SymbolIcons.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/main/ActionDialogs.h"
#include "ui/main/MacYearRidesView.h"
#include "ui/main/RideHistoryRow.h"

namespace ridgeloom {

namespace {

constexpr quintptr headerTag = ~quintptr{0};

QFont scaled(QFont f, double factor, bool bold = false)
{
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * factor);
    f.setBold(bold);
    return f;
}

} // namespace

// The sidebar's items: one top-level item per year section, and under an open year the rows of its live
// list. It mirrors the window model: the sections follow the summaries, the rows follow each year's list.
// Rows are identifiers; a ride is read when its row is drawn or asked about. Changes are applied in place, as
// the rows removed and inserted, so the view keeps its scroll position and the rows that did not move.
class SidebarItemModel : public QAbstractItemModel {
public:
    using Id = data::PersistentIdentifier;

    explicit SidebarItemModel(MainWindowModel& model, QObject* parent) : QAbstractItemModel(parent), model_(model)
    {
        rebuild();
    }

    struct Section {
        RideHistoryQuery::YearCount summary;
        std::vector<Id> rides;
        // The rides whose rows were read (drawn or asked about): only they can be on screen with old values.
        mutable std::unordered_set<Id> read;
    };

    void rebuild()
    {
        beginResetModel();
        sections_.clear();
        for (const auto& s : model_.allYearSummaries()) sections_.push_back({s, currentRides(s.year), {}});
        endResetModel();
    }

    // Brings the sections up to date with the summaries in place: years that went are removed, new ones
    // inserted, the others keep their rows and have their counts and rows refreshed.
    void refreshSections()
    {
        const auto& summaries = model_.allYearSummaries();
        std::vector<int64_t> years;
        for (const auto& s : summaries) years.push_back(s.year);
        std::vector<int64_t> shown;
        for (const auto& s : sections_) shown.push_back(s.summary.year);
        applyDiff(
            shown, years, [&](int first, int last) { beginRemoveRows({}, first, last); },
            [&](int first, int last) {
                sections_.erase(sections_.begin() + first, sections_.begin() + last + 1);
                endRemoveRows();
            },
            [&](int at, int count) { beginInsertRows({}, at, at + count - 1); },
            [&](int at, int count) {
                std::vector<Section> added;
                for (int i = at; i < at + count; ++i) added.push_back({summaries[size_t(i)], {}, {}});
                sections_.insert(sections_.begin() + at, added.begin(), added.end());
                endInsertRows();
            });
        for (size_t i = 0; i < sections_.size(); ++i) {
            if (sections_[i].summary.count != summaries[i].count) {
                sections_[i].summary = summaries[i];
                emit dataChanged(index(int(i), 0), index(int(i), 0));
            }
            refreshYear(sections_[i].summary.year, false);
        }
    }

    // Brings one section's rows up to date with its live list; with `valuesChanged` the rows that stayed
    // and were read are redrawn too (the others are read afresh when they are first drawn).
    void refreshYear(int64_t year, bool valuesChanged)
    {
        const int row = sectionRow(year);
        if (row < 0) return;
        const std::vector<Id> rides = currentRides(year);
        const QModelIndex parent = index(row, 0);
        std::vector<Id>& shown = sections_[size_t(row)].rides;
        if (shown != rides)
            applyDiff(
                shown, rides, [&](int first, int last) { beginRemoveRows(parent, first, last); },
                [&](int first, int last) {
                    shown.erase(shown.begin() + first, shown.begin() + last + 1);
                    endRemoveRows();
                },
                [&](int at, int count) { beginInsertRows(parent, at, at + count - 1); },
                [&](int at, int count) {
                    shown.insert(shown.begin() + at, rides.begin() + at, rides.begin() + at + count);
                    endInsertRows();
                });
        std::unordered_set<Id>& read = sections_[size_t(row)].read;
        if (!valuesChanged || read.empty()) return;
        int first = INT_MAX, last = -1;
        for (size_t r = 0; r < shown.size(); ++r) {
            if (!read.count(shown[r])) continue;
            first = std::min(first, int(r));
            last = int(r);
        }
        read.clear();
        if (last >= 0) emit dataChanged(index(first, 0, parent), index(last, 0, parent));
    }

    void refreshAllYears()
    {
        for (const auto& s : std::vector<Section>(sections_)) refreshYear(s.summary.year, false);
    }

    int sectionRow(int64_t year) const
    {
        for (size_t i = 0; i < sections_.size(); ++i)
            if (sections_[i].summary.year == year) return int(i);
        return -1;
    }

    bool isHeader(const QModelIndex& i) const { return i.isValid() && i.internalId() == headerTag; }
    int64_t yearAt(const QModelIndex& i) const
    {
        if (!i.isValid()) return 0;
        return sections_[isHeader(i) ? size_t(i.row()) : size_t(i.internalId())].summary.year;
    }
    std::optional<Id> idAt(const QModelIndex& i) const
    {
        if (!i.isValid() || isHeader(i)) return std::nullopt;
        const auto& rides = sections_[size_t(i.internalId())].rides;
        if (size_t(i.row()) >= rides.size()) return std::nullopt;
        return rides[size_t(i.row())];
    }
    // The ride of a row, read through its year's list (which reads the rows around it at once).
    std::shared_ptr<PersistedRide> rideAt(const QModelIndex& i) const
    {
        const auto id = idAt(i);
        if (!id) return nullptr;
        sections_[size_t(i.internalId())].read.insert(*id);
        MacYearRidesView* list = model_.yearList(yearAt(i));
        const auto row = size_t(i.row());
        if (list && row < list->count() && list->rideIDs()[row] == *id) return list->ride(row);
        return model_.modelContext().model<PersistedRide>(*id);
    }
    const RideHistoryQuery::YearCount* summaryAt(const QModelIndex& i) const
    {
        return isHeader(i) ? &sections_[size_t(i.row())].summary : nullptr;
    }
    QModelIndex rideIndex(const Id& id) const
    {
        for (size_t s = 0; s < sections_.size(); ++s)
            for (size_t r = 0; r < sections_[s].rides.size(); ++r)
                if (sections_[s].rides[r] == id) return createIndex(int(r), 0, quintptr(s));
        return {};
    }
    // The row's texts, made when the view asks for them; none for a header or a ride that cannot be read.
    std::optional<RideHistoryRow> row(const QModelIndex& i) const
    {
        const auto ride = rideAt(i);
        if (!ride) return std::nullopt;
        return RideHistoryRow::make(*ride, unitsOf(i), model_.calendar().timeZone);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        if (column != 0 || row < 0) return {};
        if (!parent.isValid()) return size_t(row) < sections_.size() ? createIndex(row, 0, headerTag) : QModelIndex();
        if (!isHeader(parent) || size_t(row) >= sections_[size_t(parent.row())].rides.size()) return {};
        return createIndex(row, 0, quintptr(parent.row()));
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid() || isHeader(child)) return {};
        return createIndex(int(child.internalId()), 0, headerTag);
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        if (!parent.isValid()) return int(sections_.size());
        return isHeader(parent) ? int(sections_[size_t(parent.row())].rides.size()) : 0;
    }
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    bool hasChildren(const QModelIndex& parent = {}) const override
    {
        if (!parent.isValid()) return !sections_.empty();
        return isHeader(parent) && sections_[size_t(parent.row())].summary.count > 0;
    }
    Qt::ItemFlags flags(const QModelIndex& i) const override
    {
        if (!i.isValid()) return Qt::NoItemFlags;
        if (isHeader(i)) return Qt::ItemIsEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }
    QVariant data(const QModelIndex& i, int role) const override
    {
        if (!i.isValid()) return {};
        if (const auto* s = summaryAt(i)) {
            if (role == Qt::DisplayRole) return MainWindowModel::yearText(s->year);
            if (role == Qt::AccessibleTextRole)
                return MainWindowModel::yearText(s->year) + QStringLiteral(", ") + MainWindowModel::activitiesText(s->count);
            return {};
        }
        if (role == Qt::DisplayRole) {
            // Asked on every draw of the row: the date alone.
            const auto ride = rideAt(i);
            return ride ? QVariant(RideHistoryRow::dateTextOf(*ride, model_.calendar().timeZone)) : QVariant();
        }
        if (role == Qt::AccessibleTextRole) {
            const auto texts = row(i);
            return texts ? QVariant(texts->accessibilityText) : QVariant();
        }
        return {};
    }

    UnitSystem unitsOf(const QModelIndex& i) const
    {
        if (auto* list = model_.yearList(yearAt(i))) return list->unitSystem();
        return model_.unitSystem();
    }

private:
    std::vector<Id> currentRides(int64_t year) const
    {
        if (auto* list = model_.yearList(year)) return list->rideIDs();
        return {};
    }

    // Turns `from` into `to` (keys unique in each) with the fewest removals and insertions that keep the
    // order: what is in both and in the same order stays; the rest is removed, then inserted where it
    // belongs. Each run of rows is announced before (`begin…`) and after (`end…`) the caller changes its
    // copy of `from`: the end callbacks make exactly that change.
    template <class T, class BeginRemove, class EndRemove, class BeginInsert, class EndInsert>
    static void applyDiff(const std::vector<T> from, const std::vector<T>& to, BeginRemove beginRemove,
                          EndRemove endRemove, BeginInsert beginInsert, EndInsert endInsert)
    {
        std::unordered_map<T, size_t> target;
        for (size_t i = 0; i < to.size(); ++i) target.emplace(to[i], i);
        // The rows to keep: the longest run of `from` whose places in `to` increase.
        std::vector<size_t> place(from.size(), SIZE_MAX);
        for (size_t i = 0; i < from.size(); ++i)
            if (const auto it = target.find(from[i]); it != target.end()) place[i] = it->second;
        std::vector<bool> keep(from.size(), false);
        {
            std::vector<size_t> tails, tailAt, previous(from.size(), SIZE_MAX);
            for (size_t i = 0; i < from.size(); ++i) {
                if (place[i] == SIZE_MAX) continue;
                const auto at = size_t(std::lower_bound(tails.begin(), tails.end(), place[i]) - tails.begin());
                if (at > 0) previous[i] = tailAt[at - 1];
                if (at == tails.size()) {
                    tails.push_back(place[i]);
                    tailAt.push_back(i);
                } else {
                    tails[at] = place[i];
                    tailAt[at] = i;
                }
            }
            for (size_t i = tailAt.empty() ? SIZE_MAX : tailAt.back(); i != SIZE_MAX; i = previous[i]) keep[i] = true;
        }
        // Removals, last rows first so the earlier rows keep their numbers.
        for (size_t i = from.size(); i-- > 0;) {
            if (keep[i]) continue;
            const size_t last = i;
            while (i > 0 && !keep[i - 1]) --i;
            beginRemove(int(i), int(last));
            endRemove(int(i), int(last));
        }
        // Insertions, first rows first: what stayed is now an ordered part of `to`.
        size_t kept = 0; // rows of `from` that stayed and are passed
        std::vector<T> stayed;
        for (size_t i = 0; i < from.size(); ++i)
            if (keep[i]) stayed.push_back(from[i]);
        for (size_t j = 0; j < to.size();) {
            if (kept < stayed.size() && stayed[kept] == to[j]) {
                ++kept;
                ++j;
                continue;
            }
            size_t end = j;
            while (end < to.size() && !(kept < stayed.size() && stayed[kept] == to[end])) ++end;
            beginInsert(int(j), int(end - j));
            endInsert(int(j), int(end - j));
            j = end;
        }
    }

    MainWindowModel& model_;
    std::vector<Section> sections_;
};

namespace {

// A symbol from the shared pixmap cache: rows are drawn again on every scroll and use a few icons only.
void drawSymbol(QPainter& p, const QRectF& square, const QString& name, const QColor& tint)
{
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.drawPixmap(square.topLeft(), SymbolIcons::pixmap(name, int(square.width()), tint, ratio));
}

// Draws the year headers ("2024" … "12 activities") and the three-line activity rows.
class SidebarDelegate : public QStyledItemDelegate {
public:
    SidebarDelegate(SidebarItemModel& items, QObject* parent) : QStyledItemDelegate(parent), items_(items) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Heights depend on the font only: measured once per font.
        if (rowHeight_ == 0 || option.font != measuredFont_) {
            measuredFont_ = option.font;
            const QFontMetrics headline(scaled(option.font, 1.0, true));
            const QFontMetrics sub(scaled(option.font, 0.92));
            headerHeight_ = QFontMetrics(option.font).height() + 14;
            rowHeight_ = 4 + headline.height() + 8 + sub.height() + 8 + sub.height() + 4 + 6;
        }
        return {200, items_.isHeader(index) ? headerHeight_ : rowHeight_};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        opt.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = option.palette;
        const QColor primary = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor secondary = primary;
        secondary.setAlphaF(0.62);
        const QRect r = option.rect.adjusted(6, 0, -8, 0);
        p->save();

        if (const auto* s = items_.summaryAt(index)) {
            p->setFont(scaled(option.font, 1.0, true));
            p->setPen(primary);
            const int icon = QFontMetrics(p->font()).height();
            drawSymbol(*p, QRectF(r.left(), r.center().y() - icon / 2.0, icon, icon), QStringLiteral("folder"), primary);
            p->drawText(r.adjusted(icon + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, MainWindowModel::yearText(s->year));
            p->setFont(option.font);
            p->setPen(secondary);
            p->drawText(r, Qt::AlignRight | Qt::AlignVCenter, MainWindowModel::activitiesText(s->count));
            p->restore();
            return;
        }
        const auto texts = items_.row(index);
        if (!texts) {
            p->restore();
            return;
        }
        const RideHistoryRow& row = *texts;
        const QFont headline = scaled(option.font, 1.0, true);
        const QFont caption = scaled(option.font, 0.85);
        const QFont sub = scaled(option.font, 0.92);
        int y = r.top() + 4;

        // First line: the date, then the type on the right.
        const int h1 = QFontMetrics(headline).height();
        p->setFont(headline);
        p->setPen(primary);
        p->drawText(QRect(r.left(), y, r.width(), h1), Qt::AlignLeft | Qt::AlignVCenter, row.dateText);
        if (row.activity) {
            p->setFont(caption);
            p->setPen(secondary);
            p->drawText(QRect(r.left(), y, r.width(), h1), Qt::AlignRight | Qt::AlignVCenter, row.activity->text);
        }
        y += h1 + 8;

        const int h2 = QFontMetrics(sub).height();
        const auto line = [&](const std::vector<std::pair<RideHistoryRow::Item, QColor>>& items) {
            int x = r.left();
            p->setFont(sub);
            const QFontMetrics fm(sub);
            for (const auto& [item, colour] : items) {
                const QString& text = item.text;
                if (r.right() - x <= h2) break;
                drawSymbol(*p, QRectF(x, y + 1, h2 - 2, h2 - 2), item.symbol, colour);
                x += h2 + 2;
                const int room = r.right() - x;
                p->setPen(colour);
                const QString shown = fm.elidedText(text, Qt::ElideRight, room);
                p->drawText(QRect(x, y, room, h2), Qt::AlignLeft | Qt::AlignVCenter, shown);
                x += fm.horizontalAdvance(shown) + 16;
            }
            y += h2 + 8;
        };
        std::vector<std::pair<RideHistoryRow::Item, QColor>> second{{row.duration, secondary}, {row.distance, secondary}};
        if (row.city) second.push_back({*row.city, secondary});
        line(second);
        std::vector<std::pair<RideHistoryRow::Item, QColor>> third{{row.climb, secondary}};
        if (row.averageHeartRate) third.push_back({*row.averageHeartRate, selected ? primary : QColor(232, 62, 140)});
        if (row.maxHeartRate) third.push_back({*row.maxHeartRate, selected ? primary : QColor(214, 40, 40)});
        line(third);
        p->restore();
    }

private:
    SidebarItemModel& items_;
    mutable QFont measuredFont_;
    mutable int headerHeight_ = 0;
    mutable int rowHeight_ = 0;
};

QLabel* makeLabel(const QString& text, QWidget* parent, double scale = 1.0, bool bold = false)
{
    auto* l = new QLabel(text, parent);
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
    d->setForegroundRole(QPalette::PlaceholderText);
    v->addWidget(t);
    v->addWidget(d);
    v->addStretch();
    if (titleOut) *titleOut = t;
    return w;
}

} // namespace

MacMainView::MacMainView(data::ModelContext& context, QWidget* parent)
    : MacMainView(context, MainWindowModel::Options{}, parent)
{
}

MacMainView::MacMainView(data::ModelContext& context, MainWindowModel::Options options, QWidget* parent)
    : QMainWindow(parent), model_(std::make_unique<MainWindowModel>(context, std::move(options)))
{
    setWindowTitle(QStringLiteral("Ridgeloom"));
    setMinimumSize(900, 600);
    resize(1100, 720);

    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, central);
    split->setObjectName(QStringLiteral("mainSplit"));
    split->setChildrenCollapsible(false);
    auto* sidebar = new QWidget(split);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumWidth(280);
    sidebar->setMaximumWidth(340);
    buildSidebar(sidebar);
    split->addWidget(sidebar);
    buildDetail();
    split->addWidget(detail_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({300, 800});
    centralLayout->addWidget(split);
    setCentralWidget(central);

    overlayHost_ = central;

    MainWindowModel& m = *model_;
    connect(&m, &MainWindowModel::summariesChanged, this, [this] {
        updateItems([this] { items_->refreshSections(); });
        emptyState_->setVisible(model_->showsEmptyState());
        updateStatusBar();
        updateDetail();
    });
    connect(&m, &MainWindowModel::listRebuilt, this, [this] { updateItems([this] { items_->rebuild(); }); });
    connect(&m, &MainWindowModel::expandedYearsChanged, this, [this] {
        updateItems([this] { items_->refreshAllYears(); });
    });
    connect(&m, &MainWindowModel::yearListChanged, this, [this](qint64 year) {
        updateItems([this, year] { items_->refreshYear(year, true); });
        updateDetail();
    });
    connect(&m, &MainWindowModel::selectionChanged, this, [this] {
        applySelection();
        updateDetail();
    });
    connect(&m, &MainWindowModel::actionsChanged, this, [this] {
        updateStatusBar();
        updateCards();
        updateDetail();
    });
    connect(&m, &MainWindowModel::alertsChanged, this, &MacMainView::updateAlerts);

    emptyState_->setVisible(false);
    updateStatusBar();
    updateDetail();

    useActionDialogs(std::make_shared<QtActionDialogs>(this));
    buildImportMenu();
    buildExportMenu();
    buildGeocodeMenu();
}

MacMainView::~MacMainView() = default;

void MacMainView::useActionDialogs(std::shared_ptr<ActionDialogs> dialogs, ImportActions::Options importOptions,
                                   ExportActions::Options exportOptions)
{
    dialogs_ = std::move(dialogs);
    importActions_ = std::make_unique<ImportActions>(*model_, *dialogs_, std::move(importOptions));
    exportActions_ = std::make_unique<ExportActions>(*model_, *dialogs_, std::move(exportOptions));
}

void MacMainView::buildImportMenu()
{
    QMenu* m = importMenu_;
    connect(m->addAction(QStringLiteral("Import from Strava\u2026")), &QAction::triggered, this,
            [this] { importActions_->importFromStrava(); });
    connect(m->addAction(QStringLiteral("Import from Garmin\u2026")), &QAction::triggered, this,
            [this] { importActions_->importFromGarmin(); });
    connect(m->addAction(QStringLiteral("Import from ZIP\u2026")), &QAction::triggered, this,
            [this] { importActions_->importFromZIP(); });
    m->addSeparator();
    QAction* archive = m->addAction(QStringLiteral("Import Ridgeloom Format\u2026"));
    connect(archive, &QAction::triggered, this, [this] { importActions_->chooseArchivesToImport(); });
    m->addSeparator();
    connect(m->addAction(QStringLiteral("How to Export from Strava")), &QAction::triggered, this,
            [this] { importActions_->showStravaExportHelp(); });
    connect(m->addAction(QStringLiteral("How to Export from Garmin")), &QAction::triggered, this,
            [this] { importActions_->showGarminExportHelp(); });
    const auto update = [this, archive] { archive->setEnabled(!model_->actions().isImporting); };
    connect(model_.get(), &MainWindowModel::actionsChanged, archive, update);
    update();
}

// The Geocode menu. "Re-geocode Selected" and the divider before it are there only while one stored activity
// is selected; the three geocoding items are disabled while geocoding runs.
void MacMainView::buildGeocodeMenu()
{
    // Answers "Detect Streets & Trails (N)" by itself.
    batchDetect_ = std::make_unique<BatchDetectAction>(*model_);
    GeocodeActions::Options options;
    options.showAlert = [this](const QString& title, const QString& text) { dialogs_->showMessage(title, text); };
    geocodeActions_ = std::make_unique<GeocodeActions>(*model_, std::move(options));

    QMenu* m = geocodeMenu_;
    QAction* missing = m->addAction(QStringLiteral("Geocode Missing"));
    connect(missing, &QAction::triggered, this, [this] { geocodeActions_->startBatchGeocode(false); });
    QAction* all = m->addAction(QStringLiteral("Re-geocode All"));
    connect(all, &QAction::triggered, this, [this] { geocodeActions_->startBatchGeocode(true); });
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
    connect(model_.get(), &MainWindowModel::actionsChanged, m, update);
    connect(model_.get(), &MainWindowModel::selectionChanged, m, update);
    connect(m, &QMenu::aboutToShow, m, update);
    update();
}

void MacMainView::buildExportMenu()
{
    QMenu* gpx = exportMenu_->addMenu(QStringLiteral("GPX Format"));
    QAction* gpxSelected = gpx->addAction(QString());
    connect(gpxSelected, &QAction::triggered, this, [this] { exportActions_->exportSelectedGPX(); });
    connect(gpx->addAction(QStringLiteral("Export Year\u2026")), &QAction::triggered, this,
            [this] { exportActions_->exportYearGPX(); });
    gpx->addSeparator();
    connect(gpx->addAction(QStringLiteral("Export All\u2026")), &QAction::triggered, this,
            [this] { exportActions_->exportAllGPX(); });

    QMenu* archive = exportMenu_->addMenu(QStringLiteral("Ridgeloom Format"));
    QAction* archiveSelected = archive->addAction(QString());
    connect(archiveSelected, &QAction::triggered, this, [this] { exportActions_->exportSelectedArchive(); });
    connect(archive->addAction(QStringLiteral("Export Year\u2026")), &QAction::triggered, this,
            [this] { exportActions_->exportYearArchive(); });
    archive->addSeparator();
    connect(archive->addAction(QStringLiteral("Export All\u2026")), &QAction::triggered, this,
            [this] { exportActions_->exportAllArchivesByYear(); });
    archive->addSeparator();
    connect(archive->addAction(QStringLiteral("What is Ridgeloom Format?")), &QAction::triggered, this,
            [this] { exportActions_->showArchiveFormatHelp(); });

    const auto update = [this, gpxSelected, archiveSelected] {
        const size_t n = model_->selectedRides().size();
        for (QAction* a : {gpxSelected, archiveSelected}) {
            a->setText(literalText(ExportActions::exportSelectedTitle(n)));
            a->setEnabled(n > 0);
        }
    };
    connect(model_.get(), &MainWindowModel::selectionChanged, this, update);
    update();
}

void MacMainView::buildSidebar(QWidget* column)
{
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
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setUniformRowHeights(false);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setFrameShape(QFrame::NoFrame);
    items_ = new SidebarItemModel(*model_, list_);
    list_->setModel(items_);
    list_->setItemDelegate(new SidebarDelegate(*items_, list_));
    v->addWidget(list_, 1);

    emptyState_ = emptyStateView(QStringLiteral("No Activities Yet"),
                                 QStringLiteral("Activities you import will appear here."),
                                 list_->viewport());
    emptyState_->setObjectName(QStringLiteral("noActivities"));
    (new QVBoxLayout(list_->viewport()))->addWidget(emptyState_);

    connect(list_, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        if (!syncingExpansion_ && items_->isHeader(i)) model_->setExpanded(items_->yearAt(i), true);
    });
    connect(list_, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
        if (!syncingExpansion_ && items_->isHeader(i)) model_->setExpanded(items_->yearAt(i), false);
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { takeSelectionFromList(); });
    connect(list_, &QWidget::customContextMenuRequested, this, &MacMainView::showRowMenu);
    // The Delete key asks the row menu's question about the selected activity.
    auto* deleteKey = new QAction(list_);
    deleteKey->setShortcuts({QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)});
    deleteKey->setShortcutContext(Qt::WidgetShortcut);
    list_->addAction(deleteKey);
    connect(deleteKey, &QAction::triggered, this, [this] { deleteSelectedRides(); });

    // The status bar under the list.
    auto* status = new QWidget(column);
    status->setObjectName(QStringLiteral("statusBar"));
    status->setAutoFillBackground(true);
    auto* sv = new QVBoxLayout(status);
    sv->setContentsMargins(0, 0, 0, 4);
    sv->setSpacing(2);
    auto* divider = new QFrame(status);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    sv->addWidget(divider);

    geocodingRow_ = new QWidget(status);
    auto* gh = new QHBoxLayout(geocodingRow_);
    gh->setContentsMargins(12, 2, 12, 2);
    geocodeText_ = makeLabel({}, geocodingRow_, 0.85);
    geocodeBar_ = new QProgressBar(geocodingRow_);
    geocodeBar_->setTextVisible(false);
    geocodeBar_->setMaximumHeight(8);
    auto* abort = new QPushButton(QStringLiteral("Abort"), geocodingRow_);
    abort->setObjectName(QStringLiteral("abortGeocoding"));
    connect(abort, &QPushButton::clicked, this, [this] { model_->abortGeocoding(); });
    auto* gtext = new QVBoxLayout;
    gtext->addWidget(geocodeText_);
    gtext->addWidget(geocodeBar_);
    gh->addLayout(gtext, 1);
    gh->addWidget(abort);
    sv->addWidget(geocodingRow_);

    auto* versionRow = new QWidget(status);
    auto* vh = new QHBoxLayout(versionRow);
    vh->setContentsMargins(12, 2, 12, 2);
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
    const auto ride = model_->selectedRide();
    if (ride) {
        if (!ridePane_) {
            RideDetailModel::Options options;
            options.defaults = &model_->defaults();
            options.logger = &model_->log();
            options.timeZone = model_->calendar().timeZone;
            ridePane_ = new MacRideDetailView(model_->modelContext(), std::move(options), nullptr, singlePage_);
            singlePage_->layout()->addWidget(ridePane_);
        }
        ridePane_->setRide(ride);
        detail_->setCurrentIndex(1);
        return;
    }
    // No single selection: the pane ends with its state.
    if (ridePane_) {
        ridePane_->hide();
        ridePane_->deleteLater();
        ridePane_ = nullptr;
    }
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
    const ActionState& a = model_->actions();
    geocodingRow_->setVisible(a.isGeocoding);
    geocodeText_->setText(a.geocodeProgress);
    geocodeBar_->setVisible(a.geocodeTotal >= 1);
    geocodeBar_->setRange(0, std::max(a.geocodeTotal, 1));
    geocodeBar_->setValue(std::clamp(a.geocodeCurrent, 0, std::max(a.geocodeTotal, 1)));
    versionLabel_->setText(model_->versionText());
    totalLabel_->setText(model_->totalText());
}

MacMainView::Card& MacMainView::card(ProgressCard kind)
{
    Card& c = cards_[kind];
    if (c.frame) return c;
    const bool batch = kind == ProgressCard::batchDetectCard;
    c.frame = new QFrame(overlayHost_);
    c.frame->setObjectName(QStringLiteral("progressCard"));
    c.frame->setStyleSheet(QStringLiteral("#progressCard { background: palette(window); border-radius: 12px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(c.frame);
    shadow->setColor(QColor(0, 0, 0, 84));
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
    c.bar->setRange(0, 1000);
    v->addWidget(c.bar);
    // Every card has its "Cancel"; it shows while the card's action can be cancelled.
    c.cancel = new QPushButton(QStringLiteral("Cancel"), c.frame);
    c.cancel->setObjectName(batch                                ? QStringLiteral("cancelBatchDetect")
                            : kind == ProgressCard::importCard ? QStringLiteral("cancelImport")
                                                               : QStringLiteral("cancelExport"));
    connect(c.cancel, &QPushButton::clicked, this, [this, kind] { model_->cancelCard(kind); });
    v->addWidget(c.cancel, 0, Qt::AlignHCenter);
    c.frame->setFixedWidth(batch ? 380 : 350);
    c.frame->hide();
    return c;
}

QWidget* MacMainView::progressCard(ProgressCard kind) const
{
    const auto it = cards_.find(kind);
    return it == cards_.end() ? nullptr : it->second.frame;
}

// The cards are updated in place: a progress step changes a text and a bar, so a click on "Cancel" that
// spans a step still lands on the same button.
void MacMainView::updateCards()
{
    std::vector<ProgressCard> shown;
    for (const CardState& state : model_->visibleCards()) {
        Card& c = card(state.card);
        c.label->setText(state.label);
        c.bar->setValue(int(std::clamp(state.value / state.total, 0.0, 1.0) * 1000));
        if (c.cancel) c.cancel->setVisible(state.hasCancel);
        shown.push_back(state.card);
    }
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

void MacMainView::layoutOverlay()
{
    for (auto& [kind, c] : cards_) {
        if (!c.frame->isVisible()) continue;
        const int height = c.frame->heightForWidth(c.frame->width());
        const QSize s(c.frame->width(), height > 0 ? height : c.frame->sizeHint().height());
        const QRect target(QPoint((overlayHost_->width() - s.width()) / 2, (overlayHost_->height() - s.height()) / 2), s);
        if (c.frame->geometry() != target) c.frame->setGeometry(target);
    }
}

void MacMainView::updateAlerts()
{
    if (alertBox_) return; // the next one follows when this one is dismissed
    const auto kind = model_->currentAlert();
    if (!kind) return;
    auto* box = new QMessageBox(QMessageBox::NoIcon, MainWindowModel::alertTitle(*kind), model_->alertMessage(*kind),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    fitMessageBox(*box);
    alertBox_ = box;
    connect(box, &QDialog::finished, this, [this] {
        alertBox_ = nullptr;
        model_->dismissCurrentAlert();
    });
    box->open();
}

// Changes of the items come from the model; the list's own selection signals are not the user's then.
void MacMainView::updateItems(const std::function<void()>& change)
{
    syncingSelection_ = true;
    change();
    syncingSelection_ = false;
    applyExpansion();
    applySelection();
}

void MacMainView::applyExpansion()
{
    syncingExpansion_ = true;
    for (int row = 0; row < items_->rowCount(); ++row) {
        const QModelIndex i = items_->index(row, 0);
        list_->setExpanded(i, model_->isExpanded(items_->yearAt(i)));
    }
    syncingExpansion_ = false;
}

void MacMainView::applySelection()
{
    syncingSelection_ = true;
    QItemSelection selection;
    for (const auto& id : model_->selectedRides()) {
        const QModelIndex i = items_->rideIndex(id);
        if (i.isValid()) selection.select(i, i);
    }
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

// The user changed the list's selection. Identifiers of rows not shown (a closed year, a ride gone) stay
// selected only when the user did not touch the list: a click replaces the selection.
void MacMainView::takeSelectionFromList()
{
    if (syncingSelection_) return;
    RideSelection ids;
    for (const QModelIndex& i : list_->selectionModel()->selectedIndexes())
        if (const auto id = items_->idAt(i)) ids.insert(*id);
    model_->setSelectedRides(std::move(ids));
}

void MacMainView::showRowMenu(const QPoint& pos)
{
    const QModelIndex i = list_->indexAt(pos);
    const auto ride = items_->rideAt(i);
    if (!ride) return;
    QMenu menu(this);
    QAction* del = menu.addAction(QStringLiteral("Delete Activity\u2026"));
    if (menu.exec(list_->viewport()->mapToGlobal(pos)) != del) return;
    askToDelete(ride);
}

// Each selected activity in turn, newest first, with the row menu's question; the first "Cancel" ends it.
bool MacMainView::deleteSelectedRides()
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (const auto& id : model_->selectedRides()) {
        auto ride = model_->modelContext().model<PersistedRide>(id);
        if (ride && !ride->isDeleted() && !ride->deletedAt()) rides.push_back(std::move(ride));
    }
    std::stable_sort(rides.begin(), rides.end(), [](const auto& a, const auto& b) { return a->date() > b->date(); });
    bool deleted = false;
    for (const auto& ride : rides) {
        if (!askToDelete(ride)) break;
        deleted = true;
    }
    return deleted;
}

// The deletion question. Return and Escape both answer "Cancel": a key pressed out of habit deletes nothing.
bool MacMainView::askToDelete(const std::shared_ptr<PersistedRide>& ride)
{
    return model_->confirmDelete(ride, [this](const DeleteConfirmation& c) {
        QMessageBox box(QMessageBox::Warning, c.messageText, c.messageText, QMessageBox::NoButton, this);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(c.informativeText);
        QPushButton* yes = box.addButton(literalText(c.deleteButton), QMessageBox::DestructiveRole);
        QPushButton* no = box.addButton(literalText(c.cancelButton), QMessageBox::RejectRole);
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        fitMessageBox(box);
        box.exec();
        return box.clickedButton() == yes;
    });
}

QStringList MacMainView::visibleTexts() const
{
    QStringList out;
    for (const QLabel* l : findChildren<QLabel*>())
        if (l->isVisibleTo(this) && !l->text().isEmpty()) out << l->text();
    for (const QPushButton* b : findChildren<QPushButton*>())
        if (b->isVisibleTo(this) && !b->text().isEmpty()) out << shownText(b->text());
    return out;
}

void MacMainView::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    model_->initialLoad();
}

void MacMainView::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    layoutOverlay();
}

} // namespace ridgeloom
