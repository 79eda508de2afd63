/*
 * Reads a Training Center XML document into an ImportedActivity in one of two ways: a fast scanner
 * that works straight on the bytes, or QXmlStreamReader when the scanner declines the document.
 * Both ways turn each element into a Tag and feed TcxReader the same start and end events, with
 * the trimmed text since the last start tag. TcxReader keeps a stack of open tags and the pending
 * values of the current Trackpoint and Lap. It emits a point or a lap summary when that element
 * closes. activityOf then moves the results out and maps the Sport attribute to an ActivityType.
 */
#include "interchange/TCXParser.h"

#include "interchange/PlainXmlScanner.h"
#include "interchange/ReaderText.h"
#include "interchange/RideImportError.h"

#include <QString>
#include <QXmlStreamReader>

#include <cstdint>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace ridgeloom {

namespace {

// The element names the reader acts on; every other name is `other`. The open-element stack keeps these
// tags instead of the names themselves: only "is a Trackpoint open" and "what is the parent" are asked of it.
enum class Tag : uint8_t {
    other,
    activity,
    lap,
    trackpoint,
    totalTimeSeconds,
    distanceMeters,
    calories,
    time,
    latitudeDegrees,
    longitudeDegrees,
    altitudeMeters,
    value,
    heartRateBpm,
    averageHeartRateBpm,
    maximumHeartRateBpm,
};

struct TagEntry {
    std::string_view name;
    Tag tag;
};

constexpr TagEntry tagEntries[] = {
    {"Activity", Tag::activity},
    {"Lap", Tag::lap},
    {"Trackpoint", Tag::trackpoint},
    {"TotalTimeSeconds", Tag::totalTimeSeconds},
    {"DistanceMeters", Tag::distanceMeters},
    {"Calories", Tag::calories},
    {"Time", Tag::time},
    {"LatitudeDegrees", Tag::latitudeDegrees},
    {"LongitudeDegrees", Tag::longitudeDegrees},
    {"AltitudeMeters", Tag::altitudeMeters},
    {"Value", Tag::value},
    {"HeartRateBpm", Tag::heartRateBpm},
    {"AverageHeartRateBpm", Tag::averageHeartRateBpm},
    {"MaximumHeartRateBpm", Tag::maximumHeartRateBpm},
};

// Exact, case-sensitive linear match over the fourteen entries; this overload serves the byte
// scanner.
Tag tagOf(std::string_view name)
{
    for (const TagEntry& e : tagEntries)
        if (e.name == name) return e.tag;
    return Tag::other;
}

// The same match for the XML reader's UTF-16 names, comparing each entry as Latin-1 without
// converting the name.
Tag tagOf(QStringView name)
{
    for (const TagEntry& e : tagEntries)
        if (name == QLatin1StringView(e.name.data(), qsizetype(e.name.size()))) return e.tag;
    return Tag::other;
}

class TcxReader {
public:
    // `stop` is asked once every PeriodicStop::interval elements.
    explicit TcxReader(const Stop& stop) : stop_(stop) {}

    // `sport` gives an Activity's Sport attribute; it is asked for no other element.
    template <class Sport>
    void startElement(Tag tag, Sport sport)
    {
        // Counted before anything else, so Stopped can be thrown on any element, including ones
        // that are not recognised.
        stop_.step();
        elementStack.push_back(tag);
        switch (tag) {
        case Tag::trackpoint:
            // A counter rather than a flag, so a Trackpoint nested in another still counts as
            // inside one until the outer one closes.
            ++openTrackpoints;
            // Cleared so that a point missing, say, altitude does not inherit the previous point's
            // value.
            currentLat.reset();
            currentLon.reset();
            currentAlt.reset();
            currentTime.reset();
            currentHR.reset();
            break;
        case Tag::activity:
            activitySport = sport();
            break;
        case Tag::lap:
            // A lap whose numbers are missing or unparsable reports 0.0 for them, not an absent
            // value.
            lapTotalTime = lapDistance = lapCalories = 0.0;
            lapAvgHR.reset();
            lapMaxHR.reset();
            break;
        default:
            break;
        }
    }

    // `text` is the character data since the last start tag, trimmed.
    template <class Text>
    void endElement(Text text)
    {
        if (elementStack.empty()) return; // the XML reader pairs every end with a start
        const Tag tag = elementStack.back();
        // Taken before the counter drops, so the Trackpoint's own end still counts as inside.
        const bool inTrackpoint = openTrackpoints > 0;
        switch (tag) {
        case Tag::lap:
            // Checked before the push, so at most maxImportedLaps summaries are kept and one more
            // aborts the whole parse.
            if (lapSummaries.size() >= maxImportedLaps)
                throw RideImportError::parsingFailed("TCX: more than " + std::to_string(maxImportedLaps) + " laps");
            lapSummaries.push_back({lapTotalTime, lapDistance, lapCalories, lapAvgHR, lapMaxHR});
            break;
        case Tag::trackpoint:
            // A point lacking latitude, longitude or time is dropped without being counted in
            // trackpointsNotKept; only points over maxTrackpoints are counted.
            if (currentLat && currentLon && currentTime) {
                if (trackpoints.size() < maxTrackpoints)
                    trackpoints.push_back({*currentLat, *currentLon, currentAlt, *currentTime, currentHR});
                else
                    ++trackpointsNotKept;
            }
            break;
        case Tag::totalTimeSeconds:
            // Only outside a Trackpoint, so a point's own DistanceMeters or similar field cannot
            // overwrite the lap's totals.
            if (!inTrackpoint) lapTotalTime = interchange::parseNumber(text).value_or(0.0);
            break;
        case Tag::distanceMeters:
            if (!inTrackpoint) lapDistance = interchange::parseNumber(text).value_or(0.0);
            break;
        case Tag::calories:
            if (!inTrackpoint) lapCalories = interchange::parseNumber(text).value_or(0.0);
            break;
        case Tag::time:
            if (inTrackpoint) currentTime = interchange::parseInternetDate(text);
            break;
        case Tag::latitudeDegrees:
            if (inTrackpoint) currentLat = interchange::parseNumber(text);
            break;
        case Tag::longitudeDegrees:
            if (inTrackpoint) currentLon = interchange::parseNumber(text);
            break;
        case Tag::altitudeMeters:
            if (inTrackpoint) currentAlt = interchange::parseNumber(text);
            break;
        case Tag::value:
            if (elementStack.size() >= 2) {
                // The stack still holds Value on top, so its parent is one below it.
                const Tag parent = elementStack[elementStack.size() - 2];
                if (inTrackpoint) {
                    // Inside a point, only HeartRateBpm's Value is read; other Values there are
                    // ignored.
                    if (parent == Tag::heartRateBpm) currentHR = interchange::parseNumber(text);
                } else if (parent == Tag::averageHeartRateBpm) {
                    lapAvgHR = interchange::parseNumber(text);
                } else if (parent == Tag::maximumHeartRateBpm) {
                    lapMaxHR = interchange::parseNumber(text);
                }
            }
            break;
        default:
            break;
        }
        if (tag == Tag::trackpoint) --openTrackpoints;
        // The popped tag is always the one this end closes, which keeps the parent lookups for
        // Value correct.
        elementStack.pop_back();
    }

    std::vector<ImportedTrackpoint> trackpoints;
    // Public so tests or callers can lower the cap; points past it are counted, not stored.
    size_t maxTrackpoints = maxStorableTrackpoints();
    size_t trackpointsNotKept = 0;
    std::vector<ImportedLapSummary> lapSummaries;
    std::optional<std::string> activitySport;

private:
    PeriodicStop stop_;
    std::vector<Tag> elementStack;
    size_t openTrackpoints = 0; // how many "Trackpoint" names the stack holds
    std::optional<double> currentLat, currentLon, currentAlt, currentHR;
    std::optional<Date> currentTime;
    double lapTotalTime = 0.0, lapDistance = 0.0, lapCalories = 0.0;
    std::optional<double> lapAvgHR, lapMaxHR;
};

// The document's events from the scanner that reads it straight from its bytes.
struct DirectEvents {
    explicit DirectEvents(const Stop& stop) : reader(stop) {}
    TcxReader reader;

    void startElement(std::string_view name, std::span<const interchange::XmlAttribute> attributes)
    {
        // The lambda is only run for an Activity; when Sport appears twice, the last one wins.
        reader.startElement(tagOf(name), [&] {
            std::optional<std::string> sport;
            for (const interchange::XmlAttribute& a : attributes)
                if (a.name == "Sport") sport = std::string(a.value);
            return sport;
        });
    }

    // The name is unused; the reader uses the tag it pushed at the start.
    void endElement(std::string_view, std::string_view text) { reader.endElement(text); }
};

ImportedActivity activityOf(TcxReader& reader)
{
    ImportedActivity activity;
    // Moved out, so the reader is left empty; this is meant to be called once per parse.
    activity.trackpoints = std::move(reader.trackpoints);
    activity.trackpointsNotKept = reader.trackpointsNotKept;
    activity.laps = std::move(reader.lapSummaries);
    if (reader.activitySport) {
        // Biking and Running are matched exactly; any other Sport becomes other, and with no Sport
        // the type stays unset.
        if (*reader.activitySport == "Biking")
            activity.activityType = ActivityType::cycling;
        else if (*reader.activitySport == "Running")
            activity.activityType = ActivityType::running;
        else
            activity.activityType = ActivityType::other;
    }
    return activity;
}

} // namespace

ImportedActivity TCXParser::parse(QByteArrayView document, const Stop& stop)
{
    // The fallback re-reads from the start with a fresh reader, discarding the scanner's partial
    // results and restarting the stop count. Exceptions from the scanner path, such as too many
    // laps or Stopped, propagate without a fallback.
    if (auto direct = parseDirectly(document, stop)) return std::move(*direct);
    return parseWithXmlReader(document, stop);
}

std::optional<ImportedActivity> TCXParser::parseDirectly(QByteArrayView document, const Stop& stop)
{
    DirectEvents events(stop);
    interchange::PlainXmlScanner scanner(std::string_view(document.data(), size_t(document.size())), events);
    // nullopt means the scanner declined the document, not that the document is malformed.
    if (!scanner.read()) return std::nullopt;
    return activityOf(events.reader);
}

ImportedActivity TCXParser::parseWithXmlReader(QByteArrayView document, const Stop& stop)
{
    // fromRawData does not copy the bytes, so `document` must outlive `xml`, which it does within
    // this call.
    QXmlStreamReader xml(QByteArray::fromRawData(document.data(), document.size()));
    // With namespace processing off, qualifiedName keeps any prefix, so tagOf sees names exactly
    // as written.
    xml.setNamespaceProcessing(false);
    TcxReader reader(stop);
    QString characters;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            // Text is reset at every start tag, so a parent's end sees only the text after its
            // last child opened.
            characters.resize(0);
            reader.startElement(tagOf(xml.qualifiedName()), [&] {
                std::optional<std::string> sport;
                for (const QXmlStreamAttribute& a : xml.attributes())
                    if (a.qualifiedName() == u"Sport") sport = a.value().toString().toStdString();
                return sport;
            });
            break;
        case QXmlStreamReader::Characters:
            // Appended because the reader may split one text run into several events, for example
            // around entities or CDATA.
            characters.append(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            reader.endElement(QStringView(characters).trimmed());
            break;
        default:
            break;
        }
    }
    // Checked after the loop: any points already gathered are thrown away when the document turns
    // out malformed.
    if (xml.hasError()) {
        throw RideImportError::parsingFailed(QStringLiteral("%1 (line %2, column %3)")
                                                 .arg(xml.errorString())
                                                 .arg(xml.lineNumber())
                                                 .arg(xml.columnNumber())
                                                 .toStdString());
    }
    return activityOf(reader);
}

std::optional<Date> TCXParser::parseDate(std::string_view text)
{
    return interchange::parseInternetDate(text);
}

} // namespace ridgeloom
