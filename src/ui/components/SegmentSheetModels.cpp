/*
 * Holds the rules behind the three segment sheets: which names to offer, which one to pick by
 * default, the name a confirm resolves to, and, for a split, the offset and the texts for each
 * half. Names are compared by their NFC form, so canonically equivalent spellings count as one
 * name. The split figures all derive from one rounded offset in seconds, so the texts and canSplit
 * agree.
 */
#include "ui/components/SegmentSheetModels.h"

#include <cmath>
#include <map>
#include <set>

namespace ridgeloom {

namespace {

// Canonically equivalent names share one key.
QString nameKey(const QString& name) { return name.normalized(QString::NormalizationForm_C); }

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// The sheets' own rule for typed names: white space and line breaks around them are dropped.
QString resolved(const QString& picked, const QString& otherText)
{
    // A typed name is trimmed, so "  Ridge Loop \n" becomes "Ridge Loop", and a blank field
    // resolves to an empty name.
    return picked == otherNameTag ? otherText.trimmed() : picked;
}

} // namespace

// ---- combine ----

QString CombineSegmentsSheetModel::title() const
{
    // Three segments give "Combine 3 Segments".
    return QStringLiteral("Combine %1 Segments").arg(qlonglong(segments.size()));
}

std::vector<QString> CombineSegmentsSheetModel::rowNames() const
{
    std::vector<QString> names;
    for (const TrailSegment& s : segments) names.push_back(fromStd(s.name));
    return names;
}

std::vector<QString> CombineSegmentsSheetModel::distinctNames() const
{
    std::vector<QString> names;
    std::set<QString> seen;
    for (const TrailSegment& s : segments) {
        const QString name = fromStd(s.name);
        // Keeps the first spelling of each equivalent name and the segments' order.
        if (seen.insert(nameKey(name)).second) names.push_back(name);
    }
    return names;
}

std::optional<QString> CombineSegmentsSheetModel::dominantName() const
{
    std::map<QString, double> totals;
    // Distances are summed per NFC key, so equivalent spellings pool their totals.
    for (const TrailSegment& s : segments) totals[nameKey(fromStd(s.name))] += s.distance;
    std::optional<QString> best;
    double bestTotal = 0.0;
    for (const QString& name : distinctNames()) {
        const double total = totals[nameKey(name)];
        // Strict `>` lets the earliest name win a tie. With segments A 2.0, B 3.0, A 1.5, A totals
        // 3.5 and beats B's 3.0. Without segments there are no names, and the result is empty.
        if (!best || total > bestTotal) {
            best = name;
            bestTotal = total;
        }
    }
    return best;
}

void CombineSegmentsSheetModel::applyDefaultPick()
{
    // An existing pick is kept. The fallback below runs only when dominantName is empty, that is,
    // when there are no segments.
    if (!picked.isEmpty()) return;
    if (const auto dominant = dominantName()) {
        picked = *dominant;
        return;
    }
    const auto names = distinctNames();
    picked = names.empty() ? QString() : names.front();
}

QString CombineSegmentsSheetModel::resolvedName() const { return resolved(picked, otherText); }

// ---- rename ----

void RenameSegmentSheetModel::applyDefaultPick()
{
    if (!picked.isEmpty()) return;
    picked = probableNames.empty() ? otherNameTag : probableNames.front();
}

QString RenameSegmentSheetModel::resolvedName() const { return resolved(picked, otherText); }

bool RenameSegmentSheetModel::canConfirm() const
{
    const QString name = resolvedName();
    // The resolved name must be non-empty and must not be equivalent to the segment's current
    // name.
    return !name.isEmpty() && nameKey(name) != nameKey(currentName());
}

// ---- split ----

double SplitSegmentSheetModel::duration() const
{
    const double d = segment.endTime - segment.startTime;
    // A zero or reversed time span counts as zero seconds.
    return d > 0 ? d : 0.0;
}

double SplitSegmentSheetModel::splitOffset() const
{
    // A fraction of 0.5 of 5 s gives 2.5 s, which rounds to 3 s.
    return std::round(fraction * duration()); // halves away from zero
}

double SplitSegmentSheetModel::firstDistance() const
{
    const double d = duration();
    // Proportional to time: a 10 km segment lasting 100 s, split at 30 s, puts 3 km in the first
    // half. A zero duration gives 0.
    return d > 0 ? segment.distance * splitOffset() / d : 0.0;
}

bool SplitSegmentSheetModel::canSplit() const
{
    const double s = splitOffset();
    const double rest = duration() - s;
    // Each half needs at least 1 s, so segments shorter than 2 s cannot be split. A non-finite
    // fraction fails the isfinite checks.
    return std::isfinite(s) && std::isfinite(rest) && s >= 1 && rest >= 1;
}

QString SplitSegmentSheetModel::durationText() const { return fromStd(UnitSystem::formatDuration(duration())); }
QString SplitSegmentSheetModel::distanceText() const { return fromStd(unitSystem.formatDistance(segment.distance)); }

QString SplitSegmentSheetModel::splitAtText() const
{
    return QStringLiteral("Split at ") + firstDurationText() + QStringLiteral(" / ") + firstDistanceText();
}

QString SplitSegmentSheetModel::firstDurationText() const
{
    return fromStd(UnitSystem::formatDuration(splitOffset()));
}

QString SplitSegmentSheetModel::firstDistanceText() const
{
    return fromStd(unitSystem.formatDistance(firstDistance()));
}

QString SplitSegmentSheetModel::secondDurationText() const
{
    return fromStd(UnitSystem::formatDuration(secondDuration()));
}

QString SplitSegmentSheetModel::secondDistanceText() const
{
    return fromStd(unitSystem.formatDistance(secondDistance()));
}

} // namespace ridgeloom
