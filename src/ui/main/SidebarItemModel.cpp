/*
 * Presents the sidebar as a two-level Qt item model, with year sections from MainWindowModel's
 * summaries and ride identifiers from each year's live list under them. `rebuild` resets
 * everything, while `refreshSections` and `refreshYear` reconcile in place through `applyDiff`,
 * which emits begin/end remove and insert calls around each change to the stored vectors. An
 * index's internal id is `headerTag` for a section and the year for a row, so `parent`,
 * `sectionOf` and `yearAt` find the section by year rather than by position. `rideAt` records each
 * ride it fetches in its section's `read` set, and `refreshYear` with `valuesChanged` redraws only
 * those rows.
 */
#include "ui/main/SidebarItemModel.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "ui/main/MacYearRidesView.h"
#include "ui/main/MainWindowModel.h"

namespace ridgeloom {

namespace {

// A section's own index carries this; a row's index carries its year.
constexpr quintptr headerTag = ~quintptr{0};

// The year round-trips through the internal id. `yearAt` and `sectionOf` cast it back to int64_t.
quintptr yearTag(int64_t year) { return quintptr(year); }

// Turns `from` into `to` (keys unique in each) with the fewest removals and insertions that keep the
// order: what is in both and in the same order stays; the rest is removed, then inserted where it
// belongs. Each run of rows is announced before (`begin…`) and after (`end…`) the caller changes its
// copy of `from`: the end callbacks make exactly that change.
template <class T, class BeginRemove, class EndRemove, class BeginInsert, class EndInsert>
void applyDiff(const std::vector<T> from, const std::vector<T>& to, BeginRemove beginRemove, EndRemove endRemove,
               BeginInsert beginInsert, EndInsert endInsert)
{
    // Maps each key of `to` to its position there. This relies on keys being unique.
    std::unordered_map<T, size_t> target;
    for (size_t i = 0; i < to.size(); ++i) target.emplace(to[i], i);
    // The rows to keep: the longest run of `from` whose places in `to` increase.
    std::vector<size_t> place(from.size(), SIZE_MAX);
    // A key missing from `to` keeps SIZE_MAX and is never kept. Example: from [2024, 2022, 2021]
    // and to [2025, 2024, 2021] give places [1, MAX, 2].
    for (size_t i = 0; i < from.size(); ++i)
        if (const auto it = target.find(from[i]); it != target.end()) place[i] = it->second;
    std::vector<bool> keep(from.size(), false);
    {
        // This is a longest-increasing-subsequence search. `tails[k]` is the smallest last place
        // of an increasing run of length k+1, `tailAt[k]` is that run's last index in `from`, and
        // `previous` links each index to the one before it in its run.
        std::vector<size_t> tails, tailAt, previous(from.size(), SIZE_MAX);
        for (size_t i = 0; i < from.size(); ++i) {
            if (place[i] == SIZE_MAX) continue;
            // Places are unique, so lower_bound yields strictly increasing runs. In the example,
            // index 2 (place 2) extends the run ending at index 0 (place 1).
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
        // Walks back from the end of the longest run and marks its members. In the example,
        // indices 2 and 0 are kept and 2022 is removed.
        for (size_t i = tailAt.empty() ? SIZE_MAX : tailAt.back(); i != SIZE_MAX; i = previous[i]) keep[i] = true;
    }
    // Removals, last rows first so the earlier rows keep their numbers.
    for (size_t i = from.size(); i-- > 0;) {
        if (keep[i]) continue;
        // Extends leftwards to cover the whole contiguous run of dropped rows, so each run is
        // removed in one call as the inclusive range [i, last].
        const size_t last = i;
        while (i > 0 && !keep[i - 1]) --i;
        // The end callback erases the range at once. Runs further left keep their numbers because
        // they come before it.
        beginRemove(int(i), int(last));
        endRemove(int(i), int(last));
    }
    // Insertions, first rows first: what stayed is now an ordered part of `to`.
    size_t kept = 0; // rows of `from` that stayed and are passed
    // The kept rows in their old order, which is also their order in `to`.
    std::vector<T> stayed;
    for (size_t i = 0; i < from.size(); ++i)
        if (keep[i]) stayed.push_back(from[i]);
    for (size_t j = 0; j < to.size();) {
        // A kept row is already in place, so it and its position in `to` are both passed.
        if (kept < stayed.size() && stayed[kept] == to[j]) {
            ++kept;
            ++j;
            continue;
        }
        size_t end = j;
        while (end < to.size() && !(kept < stayed.size() && stayed[kept] == to[end])) ++end;
        // Position j is final because every key before j in `to` is already present in the
        // caller's copy.
        beginInsert(int(j), int(end - j));
        endInsert(int(j), int(end - j));
        j = end;
    }
}

} // namespace

// Sections are filled at construction. `model_` is held by reference, so the window model must
// outlive this model.
SidebarItemModel::SidebarItemModel(MainWindowModel& model, QObject* parent) : QAbstractItemModel(parent), model_(model)
{
    rebuild();
}

void SidebarItemModel::rebuild()
{
    beginResetModel();
    sections_.clear();
    // Each section starts with its year's current list and an empty `read` set, because nothing
    // has been drawn yet.
    for (const auto& s : model_.allYearSummaries()) sections_.push_back({s, currentRides(s.year), {}});
    endResetModel();
}

void SidebarItemModel::refreshSections()
{
    // Kept as a reference so the insert callback can copy the summaries at the positions
    // `applyDiff` reports.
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
            // `at` is a position in `years`, which was built from `summaries` in order, so
            // `summaries[i]` is the summary of the year inserted there. New sections start with no
            // rows; the loop below fills them.
            for (int i = at; i < at + count; ++i) added.push_back({summaries[size_t(i)], {}, {}});
            sections_.insert(sections_.begin() + at, added.begin(), added.end());
            endInsertRows();
        });
    // After the diff, the sections line up with the summaries position by position.
    for (size_t i = 0; i < sections_.size(); ++i) {
        // Only a changed count redraws the header, since the count is the header's only value
        // besides its year.
        if (sections_[i].summary.count != summaries[i].count) {
            sections_[i].summary = summaries[i];
            emit dataChanged(index(int(i), 0), index(int(i), 0));
        }
        // Also fills the rows of newly inserted sections. Passing false leaves the `read` sets and
        // drawn values alone.
        refreshYear(sections_[i].summary.year, false);
    }
}

void SidebarItemModel::refreshYear(int64_t year, bool valuesChanged)
{
    const int row = sectionRow(year);
    if (row < 0) return;
    const std::vector<Id> rides = currentRides(year);
    // The header index is taken before the rows change. It names the section by position, and the
    // section does not move here.
    const QModelIndex parent = index(row, 0);
    std::vector<Id>& shown = sections_[size_t(row)].rides;
    // Identical lists skip the diff and emit no row signals.
    if (shown != rides)
        applyDiff(
            shown, rides, [&](int first, int last) { beginRemoveRows(parent, first, last); },
            [&](int first, int last) {
                shown.erase(shown.begin() + first, shown.begin() + last + 1);
                endRemoveRows();
            },
            [&](int at, int count) { beginInsertRows(parent, at, at + count - 1); },
            [&](int at, int count) {
                // Insert positions are positions in `rides`, so the same range of `rides` is
                // copied in.
                shown.insert(shown.begin() + at, rides.begin() + at, rides.begin() + at + count);
                endInsertRows();
            });
    std::unordered_set<Id>& read = sections_[size_t(row)].read;
    // Without `valuesChanged`, `read` is left intact so a later value change can still redraw
    // those rows.
    if (!valuesChanged || read.empty()) return;
    // One dataChanged covers the first through the last read row, including any unread rows
    // between them.
    int first = INT_MAX, last = -1;
    for (size_t r = 0; r < shown.size(); ++r) {
        if (!read.count(shown[r])) continue;
        first = std::min(first, int(r));
        last = int(r);
    }
    // Cleared so the next value change redraws only rows that are read again after this one.
    read.clear();
    if (last >= 0) emit dataChanged(index(first, 0, parent), index(last, 0, parent));
}

void SidebarItemModel::refreshAllYears()
{
    // Collects the years first, then refreshes each section's rows without redrawing values.
    std::vector<int64_t> years;
    for (const auto& s : sections_) years.push_back(s.summary.year);
    for (int64_t year : years) refreshYear(year, false);
}

int SidebarItemModel::sectionRow(int64_t year) const
{
    for (size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i].summary.year == year) return int(i);
    return -1;
}

const SidebarItemModel::Section* SidebarItemModel::sectionOf(const QModelIndex& child) const
{
    if (!child.isValid() || isHeader(child)) return nullptr;
    // A row's section is looked up by the year it carries. A year that is gone yields null.
    const int row = sectionRow(int64_t(child.internalId()));
    return row < 0 ? nullptr : &sections_[size_t(row)];
}

bool SidebarItemModel::isHeader(const QModelIndex& i) const { return i.isValid() && i.internalId() == headerTag; }

int64_t SidebarItemModel::yearAt(const QModelIndex& i) const
{
    if (!i.isValid()) return 0;
    // A header's year comes from its row, and a ride row's year from its internal id.
    if (isHeader(i)) return size_t(i.row()) < sections_.size() ? sections_[size_t(i.row())].summary.year : 0;
    return int64_t(i.internalId());
}

std::optional<SidebarItemModel::Id> SidebarItemModel::idAt(const QModelIndex& i) const
{
    const Section* section = sectionOf(i);
    // A row number past the section's stored rides yields no id.
    if (!section || size_t(i.row()) >= section->rides.size()) return std::nullopt;
    return section->rides[size_t(i.row())];
}

std::shared_ptr<PersistedRide> SidebarItemModel::rideAt(const QModelIndex& i) const
{
    const auto id = idAt(i);
    if (!id) return nullptr;
    // Recording the read through the mutable set marks this row as possibly on screen, so
    // `refreshYear` redraws it when values change.
    sectionOf(i)->read.insert(*id);
    MacYearRidesView* list = model_.yearList(yearAt(i));
    const auto row = size_t(i.row());
    // The list's copy is used only when its row still holds the same id. Otherwise the ride is
    // looked up by id in the model context.
    if (list && row < list->count() && list->rideIDs()[row] == *id) return list->ride(row);
    return model_.modelContext().model<PersistedRide>(*id);
}

bool SidebarItemModel::isUnreadable(const QModelIndex& i) const
{
    const auto id = idAt(i);
    MacYearRidesView* list = id ? model_.yearList(yearAt(i)) : nullptr;
    const auto row = size_t(i.row());
    // Only asks the list about a row whose id still matches. It never reads the ride or touches
    // `read`.
    return list && row < list->count() && list->rideIDs()[row] == *id && list->isUnreadable(row);
}

const RideHistoryQuery::YearCount* SidebarItemModel::summaryAt(const QModelIndex& i) const
{
    if (!isHeader(i) || size_t(i.row()) >= sections_.size()) return nullptr;
    return &sections_[size_t(i.row())].summary;
}

QModelIndex SidebarItemModel::rideIndex(const Id& id) const
{
    for (const Section& s : sections_)
        for (size_t r = 0; r < s.rides.size(); ++r)
            if (s.rides[r] == id) return createIndex(int(r), 0, yearTag(s.summary.year));
    return {};
}

std::optional<RideHistoryRow> SidebarItemModel::row(const QModelIndex& i) const
{
    const auto ride = rideAt(i);
    if (!ride) return std::nullopt;
    // A fresh row is built on each call, in the calendar's time zone and with this row's units.
    return RideHistoryRow::make(*ride, unitsOf(i), model_.calendar().timeZone);
}

UnitSystem SidebarItemModel::unitsOf(const QModelIndex& i) const
{
    // The year's list units win when the list exists. Otherwise the window model's units are used.
    if (auto* list = model_.yearList(yearAt(i))) return list->unitSystem();
    return model_.unitSystem();
}

QModelIndex SidebarItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    // Top-level indices all carry `headerTag`, so a section index holds no section number.
    if (!parent.isValid()) return size_t(row) < sections_.size() ? createIndex(row, 0, headerTag) : QModelIndex();
    if (!isHeader(parent) || size_t(parent.row()) >= sections_.size()) return {};
    const Section& section = sections_[size_t(parent.row())];
    if (size_t(row) >= section.rides.size()) return {};
    return createIndex(row, 0, yearTag(section.summary.year));
}

QModelIndex SidebarItemModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || isHeader(child)) return {};
    const int row = sectionRow(int64_t(child.internalId()));
    // The parent is found by year, so it is right even after sections above it were inserted or
    // removed.
    return row < 0 ? QModelIndex() : createIndex(row, 0, headerTag);
}

int SidebarItemModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return int(sections_.size());
    if (!isHeader(parent) || size_t(parent.row()) >= sections_.size()) return 0;
    return int(sections_[size_t(parent.row())].rides.size());
}

bool SidebarItemModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid()) return !sections_.empty();
    // Uses the summary count, not the stored rows, so a year with activities can be expandable
    // before its rows are filled.
    return isHeader(parent) && size_t(parent.row()) < sections_.size() &&
           sections_[size_t(parent.row())].summary.count > 0;
}

Qt::ItemFlags SidebarItemModel::flags(const QModelIndex& i) const
{
    if (!i.isValid()) return Qt::NoItemFlags;
    if (isHeader(i)) return Qt::ItemIsEnabled;
    // Nothing of an activity that cannot be read can be shown or changed. (Asked without reading the ride: a
    // selection of many rows asks for each, and a row is drawn, so read, before it can be clicked.)
    if (isUnreadable(i)) return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    // Readable rows are the only selectable ones.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant SidebarItemModel::data(const QModelIndex& i, int role) const
{
    if (!i.isValid()) return {};
    // Headers answer only the display and accessible roles, from their summary.
    if (const auto* s = summaryAt(i)) {
        if (role == Qt::DisplayRole) return MainWindowModel::yearText(s->year);
        if (role == Qt::AccessibleTextRole)
            return MainWindowModel::yearText(s->year) + QStringLiteral(", ") + MainWindowModel::activitiesText(s->count);
        return {};
    }
    if (role == Qt::DisplayRole) {
        // Asked on every draw of the row: the date alone.
        if (const auto ride = rideAt(i)) return RideHistoryRow::dateTextOf(*ride, model_.calendar().timeZone);
        // When no ride comes back, an unreadable row shows the fixed title and any other row shows
        // nothing.
        return isUnreadable(i) ? QVariant(unreadableTitle) : QVariant();
    }
    if (role == Qt::AccessibleTextRole) {
        // The spoken summary needs the whole row, so it is built only for this role.
        if (const auto texts = row(i)) return texts->accessibilityText;
        return isUnreadable(i) ? QVariant(unreadableTitle + QStringLiteral(". ") + unreadableDetail) : QVariant();
    }
    return {};
}

std::vector<SidebarItemModel::Id> SidebarItemModel::currentRides(int64_t year) const
{
    // A year without a list has no rows.
    if (auto* list = model_.yearList(year)) return list->rideIDs();
    return {};
}

} // namespace ridgeloom
