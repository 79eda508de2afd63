#include "interchange/TCXParser.h"

#include "interchange/ReaderText.h"
#include "interchange/RideImportError.h"

#include <QString>
#include <QXmlStreamReader>

#include <cstdint>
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

Tag tagOf(QStringView name)
{
    struct Entry {
        QStringView name;
        Tag tag;
    };
    static constexpr Entry entries[] = {
        {u"Activity", Tag::activity},
        {u"Lap", Tag::lap},
        {u"Trackpoint", Tag::trackpoint},
        {u"TotalTimeSeconds", Tag::totalTimeSeconds},
        {u"DistanceMeters", Tag::distanceMeters},
        {u"Calories", Tag::calories},
        {u"Time", Tag::time},
        {u"LatitudeDegrees", Tag::latitudeDegrees},
        {u"LongitudeDegrees", Tag::longitudeDegrees},
        {u"AltitudeMeters", Tag::altitudeMeters},
        {u"Value", Tag::value},
        {u"HeartRateBpm", Tag::heartRateBpm},
        {u"AverageHeartRateBpm", Tag::averageHeartRateBpm},
        {u"MaximumHeartRateBpm", Tag::maximumHeartRateBpm},
    };
    for (const Entry& e : entries)
        if (e.name == name) return e.tag;
    return Tag::other;
}

class TcxReader {
public:
    void startElement(QStringView name, const QXmlStreamReader& xml)
    {
        characterBuffer.resize(0);
        const Tag tag = tagOf(name);
        elementStack.push_back(tag);
        switch (tag) {
        case Tag::trackpoint:
            ++openTrackpoints;
            currentLat.reset();
            currentLon.reset();
            currentAlt.reset();
            currentTime.reset();
            currentHR.reset();
            break;
        case Tag::activity: {
            activitySport.reset();
            for (const QXmlStreamAttribute& a : xml.attributes())
                if (a.qualifiedName() == u"Sport") activitySport = a.value().toString().toStdString();
            break;
        }
        case Tag::lap:
            lapTotalTime = lapDistance = lapCalories = 0.0;
            lapAvgHR.reset();
            lapMaxHR.reset();
            break;
        default:
            break;
        }
    }

    void characters(QStringView text) { characterBuffer.append(text); }

    void endElement()
    {
        if (elementStack.empty()) return; // the XML reader pairs every end with a start
        const QStringView text = QStringView(characterBuffer).trimmed();
        const Tag tag = elementStack.back();
        const bool inTrackpoint = openTrackpoints > 0;
        switch (tag) {
        case Tag::lap:
            if (lapSummaries.size() >= maxImportedLaps)
                throw RideImportError::parsingFailed("TCX: more than " + std::to_string(maxImportedLaps) + " laps");
            lapSummaries.push_back({lapTotalTime, lapDistance, lapCalories, lapAvgHR, lapMaxHR});
            break;
        case Tag::trackpoint:
            if (currentLat && currentLon && currentTime) {
                if (trackpoints.size() < maxTrackpoints)
                    trackpoints.push_back({*currentLat, *currentLon, currentAlt, *currentTime, currentHR});
                else
                    ++trackpointsNotKept;
            }
            break;
        case Tag::totalTimeSeconds:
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
                const Tag parent = elementStack[elementStack.size() - 2];
                if (inTrackpoint) {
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
        elementStack.pop_back();
    }

    std::vector<ImportedTrackpoint> trackpoints;
    size_t maxTrackpoints = maxStorableTrackpoints();
    size_t trackpointsNotKept = 0;
    std::vector<ImportedLapSummary> lapSummaries;
    std::optional<std::string> activitySport;

private:
    std::vector<Tag> elementStack;
    size_t openTrackpoints = 0; // how many "Trackpoint" names the stack holds
    QString characterBuffer;
    std::optional<double> currentLat, currentLon, currentAlt, currentHR;
    std::optional<Date> currentTime;
    double lapTotalTime = 0.0, lapDistance = 0.0, lapCalories = 0.0;
    std::optional<double> lapAvgHR, lapMaxHR;
};

} // namespace

ImportedActivity TCXParser::parse(QByteArrayView document)
{
    QXmlStreamReader xml(QByteArray::fromRawData(document.data(), document.size()));
    xml.setNamespaceProcessing(false);
    TcxReader reader;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            reader.startElement(xml.qualifiedName(), xml);
            break;
        case QXmlStreamReader::Characters:
            reader.characters(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            reader.endElement();
            break;
        default:
            break;
        }
    }
    if (xml.hasError()) {
        throw RideImportError::parsingFailed(QStringLiteral("%1 (line %2, column %3)")
                                                 .arg(xml.errorString())
                                                 .arg(xml.lineNumber())
                                                 .arg(xml.columnNumber())
                                                 .toStdString());
    }

    ImportedActivity activity;
    activity.trackpoints = std::move(reader.trackpoints);
    activity.trackpointsNotKept = reader.trackpointsNotKept;
    activity.laps = std::move(reader.lapSummaries);
    if (reader.activitySport) {
        if (*reader.activitySport == "Biking")
            activity.activityType = ActivityType::cycling;
        else if (*reader.activitySport == "Running")
            activity.activityType = ActivityType::running;
        else
            activity.activityType = ActivityType::other;
    }
    return activity;
}

std::optional<Date> TCXParser::parseDate(std::string_view text)
{
    return interchange::parseInternetDate(text);
}

} // namespace ridgeloom
