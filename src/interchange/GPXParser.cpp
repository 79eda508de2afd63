#include "interchange/GPXParser.h"

#include "interchange/ReaderText.h"
#include "interchange/RideImportError.h"

#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <utility>

namespace ridgeloom {

namespace {

// The reader's state while one document streams past.
class GpxReader {
public:
    void startElement(QStringView name, const QXmlStreamAttributes& attributes)
    {
        characterBuffer.resize(0);
        if (name == u"trkpt") {
            insideTrackpoint = true;
            currentLat = attributeNumber(attributes, u"lat");
            currentLon = attributeNumber(attributes, u"lon");
            currentEle.reset();
            currentTime.reset();
            currentHR.reset();
        } else if (name == u"name") {
            if (!insideTrackpoint) insideName = true;
        } else if (name == u"type") {
            if (!insideTrackpoint) insideType = true;
        }
    }

    void characters(QStringView text) { characterBuffer.append(text); }

    void endElement(QStringView name)
    {
        const QStringView text = QStringView(characterBuffer).trimmed();
        if (name == u"trkpt") {
            if (currentLat && currentLon && currentTime) {
                if (trackpoints.size() < maxTrackpoints)
                    trackpoints.push_back({*currentLat, *currentLon, currentEle, *currentTime, currentHR});
                else
                    ++trackpointsNotKept;
            }
            insideTrackpoint = false;
        } else if (name == u"ele") {
            if (insideTrackpoint) currentEle = interchange::parseNumber(text);
        } else if (name == u"time") {
            if (insideTrackpoint) currentTime = interchange::parseInternetDate(text);
        } else if (name == u"hr") {
            if (insideTrackpoint) currentHR = interchange::parseNumber(text);
        } else if (name == u"name") {
            if (insideName) {
                trackName = text.toString().toStdString();
                insideName = false;
            }
        } else if (name == u"type") {
            if (insideType) {
                trackType = text.toString().toStdString();
                insideType = false;
            }
        }
    }

    std::vector<ImportedTrackpoint> trackpoints;
    size_t maxTrackpoints = maxStorableTrackpoints();
    size_t trackpointsNotKept = 0;
    std::optional<std::string> trackName;
    std::optional<std::string> trackType;

private:
    // Attribute values are taken as they stand, untrimmed: " 1" is not a number.
    static std::optional<double> attributeNumber(const QXmlStreamAttributes& attributes, QStringView name)
    {
        for (const QXmlStreamAttribute& a : attributes)
            if (a.qualifiedName() == name) return interchange::parseNumber(a.value());
        return std::nullopt;
    }

    std::optional<double> currentLat, currentLon, currentEle, currentHR;
    std::optional<Date> currentTime;
    QString characterBuffer;
    bool insideTrackpoint = false;
    bool insideName = false;
    bool insideType = false;
};

struct PassResult {
    GpxReader reader;
    std::optional<std::string> error;
};

PassResult readDocument(QByteArrayView document, bool namespaceProcessing)
{
    PassResult result;
    QXmlStreamReader xml;
    xml.setNamespaceProcessing(namespaceProcessing);
    GpxReader& reader = result.reader;
    // The bytes go in in slices: the reader decodes what it is given at once, and slices keep that small.
    constexpr qsizetype slice = 64 * 1024;
    qsizetype fed = 0;
    auto feed = [&] {
        const qsizetype n = std::min(slice, document.size() - fed);
        xml.addData(QByteArray::fromRawData(document.data() + fed, n));
        fed += n;
    };
    feed();
    for (;;) {
        if (xml.atEnd()) {
            if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || fed == document.size()) break;
            feed();
            continue;
        }
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            reader.startElement(xml.name(), xml.attributes());
            break;
        case QXmlStreamReader::Characters:
            reader.characters(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            reader.endElement(xml.name());
            break;
        default:
            break;
        }
    }
    if (xml.hasError()) {
        result.error = QStringLiteral("%1 (line %2, column %3)")
                           .arg(xml.errorString())
                           .arg(xml.lineNumber())
                           .arg(xml.columnNumber())
                           .toStdString();
    }
    return result;
}

} // namespace

ImportedActivity GPXParser::parse(QByteArrayView document)
{
    PassResult pass = readDocument(document, true);
    if (pass.error) {
        // Files in the wild often use a prefix they never declare. Without namespace processing the reader
        // checks everything else and still gives each element's local name, so such a file reads by the same
        // rules; a file with any other fault fails with the first error found.
        PassResult plain = readDocument(document, false);
        if (plain.error) throw RideImportError::parsingFailed(*pass.error);
        pass = std::move(plain);
    }
    ImportedActivity activity;
    activity.name = std::move(pass.reader.trackName);
    activity.trackpoints = std::move(pass.reader.trackpoints);
    activity.trackpointsNotKept = pass.reader.trackpointsNotKept;
    if (pass.reader.trackType) activity.activityType = ActivityType::fromImportName(*pass.reader.trackType);
    return activity;
}

std::optional<Date> GPXParser::parseDate(std::string_view text)
{
    return interchange::parseInternetDate(text);
}

} // namespace ridgeloom
