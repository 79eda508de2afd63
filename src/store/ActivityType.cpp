/*
 * Holds the per-kind text tables and maps outside codes onto ActivityType values. rows is indexed
 * by the enum value, so its order must follow the enum's, and each accessor reads one column of
 * the row for value_. fromImportName lower-cases a name and looks it up in importNames, while
 * fromFIT switches on numeric codes. Both fall back to other when nothing matches, whereas
 * fromRawValue returns nothing.
 */
#include "store/ActivityType.h"

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <string>

namespace ridgeloom {

namespace {

// The columns are the stored raw value, the shown name, the label of the active-time statistic,
// the symbol name given to SymbolIcons, and the name written on export.
struct Row {
    std::string_view raw, display, activeTime, symbol, exportName;
};

// Row i belongs to enum value i: running is 6 and row 6 is "running". A symbol column entry
// missing from the SymbolIcons table draws that table's placeholder.
constexpr std::array<Row, ActivityType::caseCount> rows{{
    {"cycling", "Cycling", "Riding Time", "bicycle", "ride"},
    {"mountainBiking", "Mountain Biking", "Riding Time", "figure.outdoor.cycle", "mountainbikeride"},
    {"roadCycling", "Road Cycling", "Riding Time", "bicycle", "ride"},
    {"gravelCycling", "Gravel Cycling", "Riding Time", "bicycle", "gravelride"},
    {"indoorCycling", "Indoor Cycling", "Riding Time", "figure.indoor.cycle", "virtualride"},
    {"eBiking", "E-Biking", "Riding Time", "bicycle", "ebikeride"},
    {"running", "Running", "Running Time", "figure.run", "run"},
    {"trailRunning", "Trail Running", "Running Time", "figure.run", "trailrun"},
    {"walking", "Walking", "Walking Time", "figure.walk", "walk"},
    {"hiking", "Hiking", "Hiking Time", "figure.hiking", "hike"},
    {"swimming", "Swimming", "Swimming Time", "figure.pool.swim", "swim"},
    {"aquaJogging", "Aqua Jogging", "Aqua Jogging Time", "figure.water.fitness", "aquajogging"},
    {"treadmill", "Treadmill", "Running Time", "figure.run.treadmill", "treadmill"},
    {"car", "Car", "Drive Time", "car.fill", "car"},
    {"bus", "Bus", "Travel Time", "bus.fill", "bus"},
    {"rv", "RV", "Drive Time", "truck.box.fill", "rv"},
    {"boat", "Boat", "Boating Time", "sailboat", "boat"},
    {"airplane", "Airplane", "Flight Time", "airplane", "airplane"},
    {"cruiseShip", "Cruise Ship", "Cruise Time", "ferry.fill", "cruise"},
    {"other", "Workout", "Workout Time", "figure.mixed.cardio", "workout"},
}};

struct ImportName {
    std::string_view name;
    ActivityType::Value type;
};

// Several spellings map to one kind. The keys are lower-case because lookups compare them with the
// lower-cased input. other has no key, since it is the fallback.
constexpr ImportName importNames[] = {
    {"ride", ActivityType::cycling},          {"cycling", ActivityType::cycling},
    {"biking", ActivityType::cycling},        {"virtualride", ActivityType::cycling},
    {"mountainbikeride", ActivityType::mountainBiking},
    {"gravelride", ActivityType::gravelCycling},
    {"ebikeride", ActivityType::eBiking},
    {"run", ActivityType::running},           {"running", ActivityType::running},
    {"trailrun", ActivityType::trailRunning},
    {"walk", ActivityType::walking},          {"walking", ActivityType::walking},
    {"hike", ActivityType::hiking},           {"hiking", ActivityType::hiking},
    {"swim", ActivityType::swimming},         {"swimming", ActivityType::swimming},
    {"aquajogging", ActivityType::aquaJogging}, {"aqua jogging", ActivityType::aquaJogging},
    {"waterfitness", ActivityType::aquaJogging},
    {"treadmill", ActivityType::treadmill},
    {"car", ActivityType::car},               {"drive", ActivityType::car},
    {"driving", ActivityType::car},
    {"bus", ActivityType::bus},
    {"rv", ActivityType::rv},                 {"motorhome", ActivityType::rv},
    {"camper", ActivityType::rv},
    {"boat", ActivityType::boat},             {"boating", ActivityType::boat},
    {"sailing", ActivityType::boat},
    {"airplane", ActivityType::airplane},     {"flight", ActivityType::airplane},
    {"fly", ActivityType::airplane},
    {"cruise", ActivityType::cruiseShip},     {"cruiseship", ActivityType::cruiseShip},
    {"cruise ship", ActivityType::cruiseShip},
};

// Unicode lower-casing of the whole text (root locale, so no Turkish dotless i surprises).
std::string lowercased(std::string_view text)
{
    // Pure ASCII input is lowered byte by byte without ICU, so "RUNNING" becomes "running" here.
    // Any byte at or above 0x80 sends the whole text through ICU's root-locale toLower instead.
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    std::string out(text);
    if (ascii) {
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    out.clear();
    u.toUTF8String(out);
    return out;
}

} // namespace

std::optional<ActivityType> ActivityType::fromRawValue(std::string_view raw)
{
    // Linear scan in which the index of the matching row is the enum value. Anything else,
    // including a display name such as "Running", gives nullopt.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].raw == raw) return ActivityType(static_cast<Value>(i));
    return std::nullopt;
}

const std::array<ActivityType, ActivityType::caseCount>& ActivityType::allCases()
{
    // Listed in enum order, the same order as rows.
    static constexpr std::array<ActivityType, caseCount> all{
        cycling, mountainBiking, roadCycling, gravelCycling, indoorCycling, eBiking, running,
        trailRunning, walking, hiking, swimming, aquaJogging, treadmill, car,
        bus, rv, boat, airplane, cruiseShip, other};
    return all;
}

ActivityType ActivityType::fromFIT(uint8_t sport, uint8_t subSport)
{
    // Only the codes listed here map to a specific kind. Sport 2 with subSport 8 gives
    // mountainBiking, sport 2 with subSport 0 gives cycling, and sport 3 gives other.
    switch (sport) {
    case 1: return subSport == 3 ? trailRunning : running;
    case 2:
        switch (subSport) {
        case 5:
        case 6: return indoorCycling;
        case 7: return roadCycling;
        case 8:
        case 9: return mountainBiking;
        case 11: return gravelCycling;
        default: return cycling;
        }
    case 5: return swimming;
    case 11: return walking;
    case 17: return hiking;
    case 21: return eBiking;
    default: return other;
    }
}

ActivityType ActivityType::fromImportName(std::string_view name)
{
    // The name is only lower-cased, not trimmed, so " run" gives other while "Run" gives running.
    const std::string lower = lowercased(name);
    for (const auto& entry : importNames)
        if (entry.name == lower) return entry.type;
    return other;
}

// All five accessors index rows by value_ and return views into the static table.
std::string_view ActivityType::rawValue() const { return rows[value_].raw; }
std::string_view ActivityType::displayName() const { return rows[value_].display; }
std::string_view ActivityType::activeTimeLabel() const { return rows[value_].activeTime; }
std::string_view ActivityType::symbolName() const { return rows[value_].symbol; }
std::string_view ActivityType::exportName() const { return rows[value_].exportName; }

} // namespace ridgeloom
