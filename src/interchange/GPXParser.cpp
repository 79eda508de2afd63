#include "interchange/GPXParser.h"

#include "interchange/ReaderText.h"
#include "interchange/RideImportError.h"

#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace ridgeloom {

namespace {

// The elements the reader looks at, by local name.
enum class Tag { other, trkpt, name, type, ele, time, hr };

template <class Name>
Tag tagOf(Name local)
{
    const auto is = [&](std::string_view n) {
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
    void startElement(Tag tag, std::optional<double> lat, std::optional<double> lon)
    {
        if (tag == Tag::trkpt) {
            insideTrackpoint = true;
            currentLat = lat;
            currentLon = lon;
            currentEle.reset();
            currentTime.reset();
            currentHR.reset();
        } else if (tag == Tag::name) {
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
            if (currentLat && currentLon && currentTime) {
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
            if (insideTrackpoint) currentTime = interchange::parseInternetDate(text);
            break;
        case Tag::hr:
            if (insideTrackpoint) currentHR = interchange::parseNumber(text);
            break;
        case Tag::name:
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
    for (const QXmlStreamAttribute& a : attributes)
        if (a.qualifiedName() == name) return interchange::parseNumber(a.value());
    return std::nullopt;
}

PassResult readDocument(QByteArrayView document, bool namespaceProcessing)
{
    PassResult result;
    QXmlStreamReader xml;
    xml.setNamespaceProcessing(namespaceProcessing);
    GpxReader& reader = result.reader;
    QString characters;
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
            characters.append(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            reader.endElement(tagOf(xml.name()), QStringView(characters).trimmed());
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

// The common document read directly from its bytes: plain ASCII, at most an XML declaration naming version
// 1.0 and UTF-8, then one element tree of start tags, end tags and text, with no comments, processing
// instructions, document types, CDATA sections or character references. Anything else, or any fault in the
// tags, gives nothing, and the XML reader reads the document instead (and reports its faults). Within that
// subset the results are the XML reader's: elements by local name, line breaks in text as "\n".
class PlainGpxScanner {
public:
    explicit PlainGpxScanner(std::string_view document) : d_(document) {}

    std::optional<GpxReader> read()
    {
        // One pass over the bytes that the compiler can vectorise: no early exit, flags or-ed together.
        uint8_t bad = 0, carriageReturn = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(d_.data());
        for (size_t i = 0; i < d_.size(); ++i) {
            const uint8_t u = bytes[i];
            bad |= uint8_t(u >= 0x80) | uint8_t(u == '&') |
                   (uint8_t(u < 0x20) & uint8_t(u != '\t') & uint8_t(u != '\n') & uint8_t(u != '\r'));
            carriageReturn |= uint8_t(u == '\r');
        }
        if (bad || d_.find("]]>") != std::string_view::npos) return std::nullopt;
        hasCarriageReturn_ = carriageReturn != 0;
        if (!declaration()) return std::nullopt;
        skipSpace();
        if (!element()) return std::nullopt;
        skipSpace();
        if (at_ != d_.size()) return std::nullopt;
        return std::move(reader_);
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool isNameChar(char c) { return nameChars[static_cast<unsigned char>(c)]; }

    static constexpr std::array<bool, 256> nameChars = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-';
        return t;
    }();

    bool more() const { return at_ < d_.size(); }
    bool skipSpace()
    {
        const size_t from = at_;
        while (more() && isSpace(d_[at_])) ++at_;
        return at_ > from;
    }
    bool take(std::string_view s)
    {
        if (d_.substr(at_, s.size()) != s) return false;
        at_ += s.size();
        return true;
    }

    // A name with at most one colon, inside it.
    std::optional<std::string_view> name()
    {
        const size_t from = at_;
        if (!more() || !isNameStart(d_[at_])) return std::nullopt;
        bool colon = false;
        while (more()) {
            const char c = d_[at_];
            if (c == ':') {
                if (colon || at_ + 1 >= d_.size() || !isNameStart(d_[at_ + 1])) return std::nullopt;
                colon = true;
            } else if (!isNameChar(c)) {
                break;
            }
            ++at_;
        }
        return d_.substr(from, at_ - from);
    }

    static std::string_view localName(std::string_view qualified)
    {
        const size_t colon = qualified.find(':');
        return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    }

    // name Eq quoted value
    std::optional<std::pair<std::string_view, std::string_view>> attribute()
    {
        const auto n = name();
        if (!n) return std::nullopt;
        skipSpace();
        if (!take("=")) return std::nullopt;
        skipSpace();
        if (!more() || (d_[at_] != '"' && d_[at_] != '\'')) return std::nullopt;
        const char quote = d_[at_++];
        const size_t end = d_.find(quote, at_);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view value = d_.substr(at_, end - at_);
        if (value.find('<') != std::string_view::npos) return std::nullopt;
        at_ = end + 1;
        return std::pair{*n, value};
    }

    bool declaration()
    {
        if (!take("<?xml")) return true;
        if (!skipSpace()) return false;
        const auto version = attribute();
        if (!version || version->first != "version" || version->second != "1.0") return false;
        bool space = skipSpace();
        if (space && more() && d_[at_] == 'e') {
            const auto encoding = attribute();
            if (!encoding || encoding->first != "encoding" || !isUtf8(encoding->second)) return false;
            space = skipSpace();
        }
        if (space && more() && d_[at_] == 's') {
            const auto standalone = attribute();
            if (!standalone || standalone->first != "standalone" ||
                (standalone->second != "yes" && standalone->second != "no"))
                return false;
            skipSpace();
        }
        return take("?>");
    }

    static bool isUtf8(std::string_view name)
    {
        if (name.size() != 5) return false;
        const std::string_view expected = "utf-8";
        for (size_t i = 0; i < 5; ++i) {
            const char c = name[i];
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != expected[i]) return false;
        }
        return true;
    }

    static std::string_view trimmed(std::string_view t)
    {
        const auto space = [](char c) { return isSpace(c) || c == '\v' || c == '\f'; };
        while (!t.empty() && space(t.front())) t.remove_prefix(1);
        while (!t.empty() && space(t.back())) t.remove_suffix(1);
        return t;
    }

    // Character data up to the next tag, added to the text with its line breaks made "\n".
    bool text()
    {
        const size_t end = d_.find('<', at_);
        if (end == std::string_view::npos) return false;
        const std::string_view run = d_.substr(at_, end - at_);
        if (!hasCarriageReturn_ || run.find('\r') == std::string_view::npos) {
            text_.append(run);
        } else {
            for (size_t i = 0; i < run.size(); ++i) {
                if (run[i] != '\r') {
                    text_.push_back(run[i]);
                } else {
                    text_.push_back('\n');
                    if (i + 1 < run.size() && run[i + 1] == '\n') ++i;
                }
            }
        }
        at_ = end;
        return true;
    }

    // One element and everything inside it; `at_` is on its "<".
    bool element()
    {
        std::vector<std::string_view> open;
        do {
            if (!take("<")) {
                if (!text()) return false;
                continue;
            }
            if (take("/")) {
                const auto n = name();
                skipSpace();
                if (!n || !take(">") || open.empty() || open.back() != *n) return false;
                open.pop_back();
                reader_.endElement(tagOf(localName(*n)), trimmed(text_));
                continue;
            }
            const auto n = name();
            if (!n) return false;
            const Tag tag = tagOf(localName(*n));
            std::optional<double> lat, lon;
            attributes_.clear();
            bool empty = false; // <name/>
            for (;;) {
                const bool space = skipSpace();
                if (take(">")) {
                    open.push_back(*n);
                    break;
                }
                if (take("/>")) {
                    empty = true;
                    break;
                }
                if (!space) return false;
                const auto a = attribute();
                if (!a) return false;
                for (const std::string_view seen : attributes_)
                    if (seen == a->first) return false;
                attributes_.push_back(a->first);
                if (tag == Tag::trkpt && (a->first == "lat" || a->first == "lon")) {
                    if (a->second.find_first_of("\t\n\r") != std::string_view::npos) return false;
                    (a->first == "lat" ? lat : lon) = interchange::parseNumber(a->second);
                }
            }
            text_.clear();
            reader_.startElement(tag, lat, lon);
            if (empty) reader_.endElement(tag, std::string_view());
        } while (!open.empty());
        return true;
    }

    std::string_view d_;
    size_t at_ = 0;
    bool hasCarriageReturn_ = false;
    GpxReader reader_;
    std::string text_;
    std::vector<std::string_view> attributes_;
};

} // namespace

ImportedActivity GPXParser::parse(QByteArrayView document)
{
    PassResult pass;
    if (auto plain = PlainGpxScanner(std::string_view(document.data(), size_t(document.size()))).read())
        pass.reader = std::move(*plain);
    else
        pass = readDocument(document, true);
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
