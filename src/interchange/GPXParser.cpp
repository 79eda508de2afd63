/*
 * Turns a GPX document into an ImportedActivity along two routes that share one GpxReader. parse
 * first tries PlainXmlScanner on the raw bytes through DirectEvents. When that scanner declines
 * the document, QXmlStreamReader reads it, first with namespace processing and, if that fails,
 * again without it. Either route classifies each element by its local name with tagOf and passes
 * start and end events, with the element's text, to GpxReader, which builds the points and keeps
 * the track name and type. activityOf then moves the collected values into the result.
 */
#include "interchange/GPXParser.h"

#include "interchange/PlainXmlScanner.h"
#include "interchange/ReaderText.h"
#include "interchange/RideImportError.h"

#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace ridgeloom {

namespace {

// The elements the reader looks at, by local name.
enum class Tag { other, trkpt, name, type, ele, time, hr };

// Works on QStringView and std::string_view alike by comparing character by character; matching is
// exact and case-sensitive, so "Trkpt" counts as other.
template <class Name>
Tag tagOf(Name local)
{
    const auto is = [&](std::string_view n) {
        // Lengths are compared first so the loop never indexes past a shorter name.
        if (size_t(local.size()) != n.size()) return false;
        for (size_t i = 0; i < n.size(); ++i)
            if (local[qsizetype(i)] != n[i]) return false;
        return true;
    };
    if (is("trkpt")) return Tag::trkpt;
    if (is("name")) return Tag::name;
    if (is("type")) return Tag::type;
    if (is("ele")) return Tag::ele;
    if (is("time")) return Tag::time;
    if (is("hr")) return Tag::hr;
    return Tag::other;
}

std::string utf8(QStringView text) { return text.toString().toStdString(); }
std::string utf8(std::string_view text) { return std::string(text); }

// The reader's state while one document streams past. Text is the element's characters since the last start
// tag, trimmed.
class GpxReader {
public:
    // `stop` is asked once every PeriodicStop::interval elements.
    explicit GpxReader(const Stop& stop) : stop_(stop) {}

    void startElement(Tag tag, std::optional<double> lat, std::optional<double> lon)
    {
        // Counted on every start element of any tag; this is where a stop request surfaces as
        // Stopped.
        stop_.step();
        if (tag == Tag::trkpt) {
            insideTrackpoint = true;
            // Every per-point value is reset, so an ele, time or hr from the previous point never
            // carries into this one.
            currentLat = lat;
            currentLon = lon;
            currentEle.reset();
            currentTime.reset();
            currentHR.reset();
        } else if (tag == Tag::name) {
            // A name or type inside a track point is ignored. Each one outside a track point
            // replaces the last, so the final one stands.
            if (!insideTrackpoint) insideName = true;
        } else if (tag == Tag::type) {
            if (!insideTrackpoint) insideType = true;
        }
    }

    template <class Text>
    void endElement(Tag tag, Text text)
    {
        switch (tag) {
        case Tag::trkpt:
            // A point needs lat, lon and a parsed time; missing any of them, it is dropped and not
            // counted in trackpointsNotKept.
            if (currentLat && currentLon && currentTime) {
                // Past the cap, points are only counted, so memory stays bounded whatever the
                // file's size.
                if (trackpoints.size() < maxTrackpoints)
                    trackpoints.push_back({*currentLat, *currentLon, currentEle, *currentTime, currentHR});
                else
                    ++trackpointsNotKept;
            }
            insideTrackpoint = false;
            break;
        case Tag::ele:
            if (insideTrackpoint) currentEle = interchange::parseNumber(text);
            break;
        case Tag::time:
            // Text that does not parse as a date leaves the time absent, which drops the point at
            // its end tag.
            if (insideTrackpoint) currentTime = interchange::parseInternetDate(text);
            break;
        case Tag::hr:
            if (insideTrackpoint) currentHR = interchange::parseNumber(text);
            break;
        case Tag::name:
            // The flag ties this end tag to a start tag outside a track point; a name that closes
            // inside a track point finds it false and is ignored.
            if (insideName) {
                trackName = utf8(text);
                insideName = false;
            }
            break;
        case Tag::type:
            if (insideType) {
                trackType = utf8(text);
                insideType = false;
            }
            break;
        case Tag::other:
            break;
        }
    }

    std::vector<ImportedTrackpoint> trackpoints;
    size_t maxTrackpoints = maxStorableTrackpoints();
    size_t trackpointsNotKept = 0;
    std::optional<std::string> trackName;
    std::optional<std::string> trackType;

private:
    PeriodicStop stop_;
    std::optional<double> currentLat, currentLon, currentEle, currentHR;
    std::optional<Date> currentTime;
    bool insideTrackpoint = false;
    bool insideName = false;
    bool insideType = false;
};

struct PassResult {
    GpxReader reader;
    std::optional<std::string> error;
};

// Attribute values are taken as they stand, untrimmed: " 1" is not a number.
std::optional<double> attributeNumber(const QXmlStreamAttributes& attributes, QStringView name)
{
    // Matched on the qualified name, so a prefixed lat attribute does not count; the first match
    // is taken.
    for (const QXmlStreamAttribute& a : attributes)
        if (a.qualifiedName() == name) return interchange::parseNumber(a.value());
    return std::nullopt;
}

PassResult readDocument(QByteArrayView document, bool namespaceProcessing, const Stop& stop)
{
    PassResult result{GpxReader(stop), std::nullopt};
    QXmlStreamReader xml;
    xml.setNamespaceProcessing(namespaceProcessing);
    GpxReader& reader = result.reader;
    QString characters;
    // The bytes go in in slices: the reader decodes what it is given at once, and slices keep that small.
    constexpr qsizetype slice = 64 * 1024;
    qsizetype fed = 0;
    auto feed = [&] {
        // The last slice is whatever remains, so it can be shorter than 64 KiB.
        const qsizetype n = std::min(slice, document.size() - fed);
        xml.addData(QByteArray::fromRawData(document.data() + fed, n));
        fed += n;
    };
    feed();
    for (;;) {
        if (xml.atEnd()) {
            // Running out of input shows up as PrematureEndOfDocumentError; only then, and only
            // while bytes remain, is another slice fed. Any other error, a finished document, or a
            // truncated one with every byte fed ends the loop.
            if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || fed == document.size()) break;
            feed();
            continue;
        }
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            characters.resize(0);
            const Tag tag = tagOf(xml.name());
            if (tag == Tag::trkpt) {
                const QXmlStreamAttributes attributes = xml.attributes();
                reader.startElement(tag, attributeNumber(attributes, u"lat"), attributeNumber(attributes, u"lon"));
            } else {
                reader.startElement(tag, std::nullopt, std::nullopt);
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Text can come in several Characters events, so the pieces are joined.
            characters.append(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            // Element text is trimmed here, unlike attribute values.
            reader.endElement(tagOf(xml.name()), QStringView(characters).trimmed());
            break;
        default:
            break;
        }
    }
    if (xml.hasError()) {
        // The first error found, with its position, becomes the pass's error; values collected
        // before it stay in the reader.
        result.error = QStringLiteral("%1 (line %2, column %3)")
                           .arg(xml.errorString())
                           .arg(xml.lineNumber())
                           .arg(xml.columnNumber())
                           .toStdString();
    }
    return result;
}

std::string_view localName(std::string_view qualified)
{
    const size_t colon = qualified.find(':');
    // Everything after the first colon: "gpxtpx:hr" gives "hr", and "hr" stays "hr".
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The document's events from the scanner that reads it straight from its bytes.
struct DirectEvents {
    explicit DirectEvents(const Stop& stop) : reader(stop) {}
    GpxReader reader;

    void startElement(std::string_view name, std::span<const interchange::XmlAttribute> attributes)
    {
        const Tag tag = tagOf(localName(name));
        std::optional<double> lat, lon;
        if (tag == Tag::trkpt) {
            for (const interchange::XmlAttribute& a : attributes) {
                // Attribute names must match exactly here too, so a prefixed lat is not read.
                if (a.name == "lat") lat = interchange::parseNumber(a.value);
                else if (a.name == "lon") lon = interchange::parseNumber(a.value);
            }
        }
        reader.startElement(tag, lat, lon);
    }

    void endElement(std::string_view name, std::string_view text) { reader.endElement(tagOf(localName(name)), text); }
};

ImportedActivity activityOf(GpxReader& reader)
{
    ImportedActivity activity;
    activity.name = std::move(reader.trackName);
    activity.trackpoints = std::move(reader.trackpoints);
    activity.trackpointsNotKept = reader.trackpointsNotKept;
    // Only a present type is converted; without one, the activity type keeps its default.
    if (reader.trackType) activity.activityType = ActivityType::fromImportName(*reader.trackType);
    return activity;
}

} // namespace

ImportedActivity GPXParser::parse(QByteArrayView document, const Stop& stop)
{
    // An empty result from the direct route means that route does not read this document, not that
    // the document is empty, so the XML reader takes over.
    if (auto direct = parseDirectly(document, stop)) return std::move(*direct);
    return parseWithXmlReader(document, stop);
}

std::optional<ImportedActivity> GPXParser::parseDirectly(QByteArrayView document, const Stop& stop)
{
    DirectEvents events(stop);
    interchange::PlainXmlScanner scanner(std::string_view(document.data(), size_t(document.size())), events);
    if (!scanner.read()) return std::nullopt;
    return activityOf(events.reader);
}

ImportedActivity GPXParser::parseWithXmlReader(QByteArrayView document, const Stop& stop)
{
    PassResult pass = readDocument(document, true, stop);
    if (pass.error) {
        // Files in the wild often use a prefix they never declare. Without namespace processing the reader
        // checks everything else and still gives each element's local name, so such a file reads by the same
        // rules; a file with any other fault fails with the first error found.
        PassResult plain = readDocument(document, false, stop);
        // The error thrown is the first pass's, not the second's, so a malformed file reports the
        // fault as the namespace-aware reader sees it.
        if (plain.error) throw RideImportError::parsingFailed(*pass.error);
        // A second pass that succeeds replaces the failed pass's results entirely.
        pass = std::move(plain);
    }
    return activityOf(pass.reader);
}

std::optional<Date> GPXParser::parseDate(std::string_view text)
{
    return interchange::parseInternetDate(text);
}

} // namespace ridgeloom
