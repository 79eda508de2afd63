#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "analysis/UnitSystem.h"
#include "platform/time/Date.h"
#include "store/TrailSegment.h"

namespace ridgeloom {

// The tag of the pickers' "Other…" entry, which opens the custom-name field.
inline const QString otherNameTag = QStringLiteral("__other__");
// The entry's text; its last character is the single ellipsis character.
inline const QString otherNameEntry = QStringLiteral("Other\u2026");

// The combine sheet without its widgets: the segments to combine under one name, the picker's choice and the
// custom name. Names compare under canonical equivalence, without case folding or trimming.
struct CombineSegmentsSheetModel {
    std::vector<TrailSegment> segments; // activity order
    QString picked;
    QString otherText;

    // "Combine 3 Segments".
    QString title() const;
    // Every segment's name, repeats included, in segment order.
    std::vector<QString> rowNames() const;
    // The names in segment order, each at its first occurrence only.
    std::vector<QString> distinctNames() const;
    // The name covering the most distance (the first such name in segment order on a tie); none for no segments.
    std::optional<QString> dominantName() const;
    // When nothing is picked yet: the dominant name, else the first name, else nothing.
    void applyDefaultPick();
    bool showsCustomField() const { return picked == otherNameTag; }
    QString resolvedName() const;
    bool canConfirm() const { return !resolvedName().isEmpty(); }
};

// The rename sheet without its widgets.
struct RenameSegmentSheetModel {
    TrailSegment segment;
    std::vector<QString> probableNames; // best first
    QString picked;
    QString otherText;

    QString currentName() const { return QString::fromStdString(segment.name); }
    // When nothing is picked yet: the first suggestion, or "Other…" when there is none.
    void applyDefaultPick();
    bool showsCustomField() const { return picked == otherNameTag; }
    QString resolvedName() const;
    // A name that is not empty and not the current one.
    bool canConfirm() const;
};

// The split sheet without its widgets: every text it shows and the instant it confirms follow from the
// segment and the slider's fraction. A segment whose end lies before its start counts as lasting 0 s.
struct SplitSegmentSheetModel {
    TrailSegment segment;
    UnitSystem unitSystem = UnitSystem::imperial;
    double fraction = 0.5;

    // D: the segment's duration in seconds, never below 0.
    double duration() const;
    // s: the split's offset in whole seconds (halves away from zero); NaN for a fraction that is not a number.
    double splitOffset() const;
    // d1: the first half's share of the distance in proportion of time.
    double firstDistance() const;
    double secondDuration() const { return duration() - splitOffset(); }
    double secondDistance() const { return segment.distance - firstDistance(); }
    Date splitInstant() const { return segment.startTime + splitOffset(); }
    // Each half lasts at least a second.
    bool canSplit() const;

    QString name() const { return QString::fromStdString(segment.name); }
    QString durationText() const;
    QString distanceText() const;
    // "Split at 05:00 / 1.5 km".
    QString splitAtText() const;
    QString firstDurationText() const;
    QString firstDistanceText() const;
    QString secondDurationText() const;
    QString secondDistanceText() const;
    static QString secondName() { return QStringLiteral("Unnamed"); }
};

} // namespace ridgeloom
