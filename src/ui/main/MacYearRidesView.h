#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/UnitSystem.h"
#include "platform/data/LiveQuery.h"
#include "store/PersistedRide.h"
#include "store/RideHistoryQuery.h"

namespace ridgeloom {

class PersistentLogger;

// The texts of the question asked before an activity is deleted.
struct DeleteConfirmation {
    QString messageText;     // "Delete this activity?"
    QString informativeText; // date · distance in miles, and what deleting means
    QString deleteButton;    // "Delete", the first button
    QString cancelButton;    // "Cancel"
};

// One open year of the sidebar: the live list of that year's activities without `deletedAt`, newest first.
// It follows the store by itself (imports, edits, deletions, changes from other processes). It keeps the
// rides' identifiers and reads a ride, with the rows around it, only when its row is asked for, so a long
// year costs about what its visible rows cost. It reads only the rides' plain properties, never their series.
class MacYearRidesView : public QObject {
    Q_OBJECT
public:
    MacYearRidesView(data::ModelContext& context, int64_t year, UnitSystem unitSystem,
                     const RideHistoryQuery::Calendar& calendar = {}, QObject* parent = nullptr);

    int64_t year() const { return year_; }
    UnitSystem unitSystem() const { return unitSystem_; }
    void setUnitSystem(UnitSystem unitSystem);
    // The year's activities, newest first.
    const std::vector<data::PersistentIdentifier>& rideIDs() const { return query_.results(); }
    size_t count() const { return query_.results().size(); }
    // The activity of a row, read with the rows of its page the first time; null past the end, or when it
    // is gone or could not be read. Read again after each change of the list, so it shows stored values.
    std::shared_ptr<PersistedRide> ride(size_t row);
    // The store failed to read the activity of a row (a damaged page of its table): the list still counts
    // it, and its row says so. Known once the row was asked for with ride().
    bool isUnreadable(size_t row) const { return row < rows_.size() && rows_[row] == Row::unreadable; }
    // Every activity of the year, read now.
    std::vector<std::shared_ptr<PersistedRide>> rides();

    static DeleteConfirmation deleteConfirmation(const PersistedRide& ride,
                                                 const RideHistoryQuery::Calendar& calendar = {});

    // What a confirmed deletion did.
    enum class Deleted { deleted, gone };
    // On "Delete": looks the activity up again (an import may have replaced it, or it may have been deleted, while
    // the question was open) and, when it is still live, stamps its `deletedAt` with `now` and saves the context;
    // one that is gone is left as it is (`gone`), and nothing else is deleted. A failed save is logged under
    // "Persistence" and not undone (the next save writes it), and its reason is put in `notSaved` for the user.
    static Deleted deleteConfirmed(data::ModelContext& context, const std::shared_ptr<PersistedRide>& ride, Date now,
                                   PersistentLogger& log, QString* notSaved = nullptr);

signals:
    void ridesChanged();

private:
    data::ModelContext& context_;
    int64_t year_;
    UnitSystem unitSystem_;
    data::LiveIdentifierQuery<PersistedRide> query_;
    // What the read of a row found.
    enum class Row : uint8_t { unread, read, absent, unreadable };
    std::vector<std::shared_ptr<PersistedRide>> loaded_; // by row; empty until read
    std::vector<Row> rows_;                              // by row
};

} // namespace ridgeloom
