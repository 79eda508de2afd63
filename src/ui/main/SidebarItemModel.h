#pragma once

#include <QAbstractItemModel>

#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "analysis/UnitSystem.h"
#include "store/PersistedRide.h"
#include "store/RideHistoryQuery.h"
#include "ui/main/RideHistoryRow.h"

namespace ridgeloom {

class MainWindowModel;

// The sidebar's items: one top-level item per year section, and under an open year the rows of its live
// list. It mirrors the window model: the sections follow the summaries, the rows follow each year's list.
// Rows are identifiers; a ride is read when its row is drawn or asked about. Changes are applied in place, as
// the rows removed and inserted, so the view keeps its scroll position and the rows that did not move.
//
// An index names what it shows by identity: a section's index carries no section number, and a row's index
// carries its year, so an index kept across an insertion of a newer year above it still reads the same ride.
class SidebarItemModel : public QAbstractItemModel {
public:
    using Id = data::PersistentIdentifier;

    SidebarItemModel(MainWindowModel& model, QObject* parent);

    // Reads every section and row afresh (a reset).
    void rebuild();
    // Brings the sections up to date with the summaries in place: years that went are removed, new ones
    // inserted, the others keep their rows and have their counts and rows refreshed.
    void refreshSections();
    // Brings one section's rows up to date with its live list; with `valuesChanged` the rows that stayed
    // and were read are redrawn too (the others are read afresh when they are first drawn).
    void refreshYear(int64_t year, bool valuesChanged);
    void refreshAllYears();

    // The position of the year's section; -1 when it has none.
    int sectionRow(int64_t year) const;
    bool isHeader(const QModelIndex& i) const;
    // The year of a section or of a row's section; 0 for an invalid index.
    int64_t yearAt(const QModelIndex& i) const;
    std::optional<Id> idAt(const QModelIndex& i) const;
    // The ride of a row, read through its year's list (which reads the rows around it at once).
    std::shared_ptr<PersistedRide> rideAt(const QModelIndex& i) const;
    const RideHistoryQuery::YearCount* summaryAt(const QModelIndex& i) const;
    QModelIndex rideIndex(const Id& id) const;
    // The row's texts, made when the view asks for them; none for a header or a ride that cannot be read.
    std::optional<RideHistoryRow> row(const QModelIndex& i) const;
    // A row whose activity the store failed to read: it is counted like the others, says so in these texts
    // and cannot be selected. Known once the row was read (drawn or asked about); this does not read it.
    bool isUnreadable(const QModelIndex& i) const;
    static inline const QString unreadableTitle = QStringLiteral("Activity Could Not Be Read");
    static inline const QString unreadableDetail = QStringLiteral("Kept in the store, unchanged.");
    UnitSystem unitsOf(const QModelIndex& i) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    bool hasChildren(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& i) const override;
    QVariant data(const QModelIndex& i, int role) const override;

private:
    struct Section {
        RideHistoryQuery::YearCount summary;
        std::vector<Id> rides;
        // The rides whose rows were read (drawn or asked about): only they can be on screen with old values.
        mutable std::unordered_set<Id> read;
    };

    std::vector<Id> currentRides(int64_t year) const;
    // The section of a row's index (found by the year it carries); null for a header or a year that went.
    const Section* sectionOf(const QModelIndex& child) const;

    MainWindowModel& model_;
    std::vector<Section> sections_;
};

} // namespace ridgeloom
