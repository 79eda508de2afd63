#include "interchange/GPXParser.h"
#include "interchange/RideImportError.h"
#include "interchange/FixtureFile.h"
#include "interchange/ReaderAgreement.h"

#include <gtest/gtest.h>

#include <string>

using namespace ridgeloom;

namespace {

double at(const char* text) { return GPXParser::parseDate(text).value().timeIntervalSinceReferenceDate(); }

QByteArray track(const char* points, const char* rootAttributes = "xmlns=\"http://www.topografix.com/GPX/1/1\"")
{
    return QByteArray("<?xml version=\"1.0\"?>\n<gpx ") + rootAttributes + "><trk><trkseg>" + points
           + "</trkseg></trk></gpx>";
}

std::string parseError(const QByteArray& document)
{
    try {
        GPXParser::parse(document);
    } catch (const RideImportError& e) {
        EXPECT_EQ(e.kind(), RideImportError::Kind::parsingFailed);
        return e.what();
    }
    return {};
}

} // namespace

TEST(GPXParser, readsTheSampleFile)
{
    const QByteArray bytes = testsupport::interchangeFixture("sample.gpx");
    ASSERT_FALSE(bytes.isEmpty());
    const ImportedActivity a = GPXParser::parse(bytes);

    EXPECT_EQ(a.name, "Morning Ride");                 // the last name outside a track point
    EXPECT_EQ(a.activityType, ActivityType::other);    // the metadata link's media type is the last `type`
    EXPECT_TRUE(a.laps.empty());
    ASSERT_EQ(a.trackpoints.size(), 4u);

    const ImportedTrackpoint& p1 = a.trackpoints[0];
    EXPECT_EQ(p1.latitude, 47.1);
    EXPECT_EQ(p1.longitude, 8.5);
    EXPECT_EQ(p1.altitude, 410.5);
    EXPECT_EQ(p1.timestamp.timeIntervalSinceReferenceDate(), at("2024-06-01T07:30:15Z") + 0.25);
    EXPECT_EQ(p1.heartRate, 120.0); // gpxtpx:hr

    const ImportedTrackpoint& p2 = a.trackpoints[1];
    EXPECT_FALSE(p2.altitude); // "nan" is not a number; the point keeps its position
    EXPECT_EQ(p2.timestamp.timeIntervalSinceReferenceDate(), at("2024-06-01T07:30:16Z")); // +02:00
    EXPECT_EQ(p2.heartRate, 121.0); // foo:hr

    const ImportedTrackpoint& p3 = a.trackpoints[2];
    EXPECT_FALSE(p3.altitude); // overflow is not a number
    EXPECT_EQ(p3.timestamp.timeIntervalSinceReferenceDate(), at("2024-06-01T07:30:17Z")); // trimmed text
    EXPECT_EQ(p3.heartRate, 122.5); // plain hr

    // Dropped: a time without zone, lat " 47.5", lat "nan", no lat at all.
    const ImportedTrackpoint& p4 = a.trackpoints[3];
    EXPECT_EQ(p4.latitude, -0.5);
    EXPECT_EQ(p4.longitude, -0.001);
    EXPECT_FALSE(p4.altitude);
    EXPECT_FALSE(p4.heartRate);
}

TEST(GPXParser, undeclaredPrefixIsReadByLocalName)
{
    // gpxtpx is used but never declared.
    const QByteArray doc = track("<trkpt lat=\"1\" lon=\"2\"><time>2024-01-01T00:00:00Z</time>"
                                 "<extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>99</gpxtpx:hr>"
                                 "</gpxtpx:TrackPointExtension></extensions></trkpt>");
    const ImportedActivity a = GPXParser::parse(doc);
    ASSERT_EQ(a.trackpoints.size(), 1u);
    EXPECT_EQ(a.trackpoints[0].heartRate, 99.0);

    // A prefixed track point counts too.
    const ImportedActivity b = GPXParser::parse(track("<g:trkpt lat=\"1\" lon=\"2\"><g:time>2024-01-01T00:00:00Z</g:time></g:trkpt>"));
    EXPECT_EQ(b.trackpoints.size(), 1u);
}

TEST(GPXParser, nameAndType)
{
    const struct {
        const char* document;
        std::optional<std::string> name;
        std::optional<ActivityType> type;
    } cases[] = {
        {"<gpx><trk><name>A</name><type>Run</type></trk></gpx>", "A", ActivityType::running},
        {"<gpx><trk><type>VirtualRide</type></trk><trk><name> B \n</name></trk></gpx>", "B", ActivityType::cycling},
        {"<gpx><trk><trkseg><trkpt><name>inside</name><type>run</type></trkpt></trkseg></trk></gpx>", std::nullopt,
         std::nullopt},
        {"<gpx><rte><name>route</name><type>hike</type></rte></gpx>", "route", ActivityType::hiking},
        {"<gpx/>", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const ImportedActivity a = GPXParser::parse(QByteArray(c.document));
        EXPECT_EQ(a.name, c.name) << c.document;
        EXPECT_EQ(a.activityType, c.type) << c.document;
        EXPECT_TRUE(a.trackpoints.empty());
    }
}

TEST(GPXParser, multiByteTextAcrossSlices)
{
    // 80,000 bytes of two-byte characters after an odd number of bytes: one falls across the first boundary
    // of the 64 KiB slices the reader takes.
    const QString longName = QStringLiteral("x") + QString(40000, QChar(0x00E9));
    const QByteArray doc = "<gpx><trk><name>" + longName.toUtf8() + "</name></trk></gpx>";
    const ImportedActivity a = GPXParser::parse(doc);
    EXPECT_EQ(a.name, longName.toStdString());
}

TEST(GPXParser, malformedDocumentsFail)
{
    const char* documents[] = {
        "",
        "<gpx><trk>",
        "<gpx><trk></gpx>",
        "<gpx a=\"1\" a=\"2\"/>",
        "not xml",
        "<gpx><trk></trk></gpx><gpx/>",
        // Namespace faults alone are tolerated, not other faults that come with them.
        "<gpx><x:trk></gpx>",
    };
    for (const char* d : documents) {
        const std::string message = parseError(QByteArray(d));
        EXPECT_EQ(message.rfind("Failed to parse file: ", 0), 0u) << d << " → " << message;
        EXPECT_GT(message.size(), std::string("Failed to parse file: ").size()) << d;
    }
}

TEST(GPXParser, textAndTagsReadAsTheXmlRulesSay)
{
    // Plain documents are read straight from their bytes, the others by the XML reader: both by the same rules.
    const struct {
        QByteArray document;
        std::optional<std::string> name;
    } cases[] = {
        {"<gpx><trk><name>A\r\nB\rC</name></trk></gpx>", "A\nB\nC"},        // line breaks become "\n"
        {"<gpx><trk><name>x<b/>y</name></trk></gpx>", "y"},                 // text since the last start tag
        {"<gpx><trk><name><b>x</b> y </name></trk></gpx>", "x y"},
        {"<?xml version='1.0' encoding='utf-8' standalone='yes'?><gpx><trk><name >N</name ></trk></gpx>", "N"},
        {"<?xml version=\"1.0\"?>\r\n<gpx\r\n  creator=\"c\"><trk><name>\tN\n</name></trk></gpx>\r\n", "N"},
        {"<gpx><trk><name>A &amp; B</name></trk></gpx>", "A & B"},
        {"<gpx><trk><name><![CDATA[<A>]]></name></trk></gpx>", "<A>"},
        {"<gpx><trk><name>A<!-- note -->B</name></trk></gpx>", "AB"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><gpx><trk><name>Z\xFCrich</name></trk></gpx>", "Z\xC3\xBCrich"},
        {"<?xml version=\"1.0\"?><?style x?><gpx><trk><name>P</name></trk></gpx>", "P"},
    };
    for (const auto& c : cases) EXPECT_EQ(GPXParser::parse(c.document).name, c.name) << c.document.toStdString();

    // Track points: self-closing elements, attributes in either quotes, a prefixed point, a repeated time.
    const ImportedActivity a = GPXParser::parse(track(
        "<trkpt lon='2' lat=\"1\"><ele/><time>2024-01-01T00:00:00Z</time></trkpt>"
        "<x:trkpt lat=\"3\" lon=\"4\" xmlns:x=\"urn:x\"><x:time>2024-01-01T00:00:01Z</x:time><x:hr>90</x:hr></x:trkpt>"
        "<trkpt lat=\"5\" lon=\"6\"/>"
        "<trkpt lat=\"7\" lon=\"8\"><time>2024-01-01T00:00:02Z</time><time>x</time></trkpt>"));
    ASSERT_EQ(a.trackpoints.size(), 2u);
    EXPECT_EQ(a.trackpoints[0].latitude, 1.0);
    EXPECT_EQ(a.trackpoints[0].longitude, 2.0);
    EXPECT_FALSE(a.trackpoints[0].altitude);
    EXPECT_EQ(a.trackpoints[1].latitude, 3.0);
    EXPECT_EQ(a.trackpoints[1].heartRate, 90.0);

    const char* malformed[] = {
        "<gpx><trk></trk></gpx>junk",
        "<gpx a='1'b='2'/>",
        "<gpx><a>]]></a></gpx>",
        "<gpx><trk></Trk></gpx>",
        "<gpx a='<'/>",
        "<gpx/><x/>",
        "<gpx>\x01</gpx>",
        "<?xml version=\"2.0\"?><gpx/>",
        "<gpx><:a/></gpx>",
    };
    for (const char* d : malformed) EXPECT_FALSE(parseError(QByteArray(d)).empty()) << d;
}

TEST(GPXParser, entityExpansionIsBounded)
{
    // Nested entities that would expand to gigabytes are refused by the XML reader, not expanded.
    QByteArray doc = "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY a \"aaaaaaaaaa\">";
    for (char e = 'b'; e <= 'j'; ++e) {
        const QByteArray previous = QByteArray("&") + char(e - 1) + ";";
        doc += QByteArray("<!ENTITY ") + e + " \"" + previous.repeated(10) + "\">";
    }
    doc += "]><gpx><trk><name>&j;</name></trk></gpx>";
    try {
        const ImportedActivity a = GPXParser::parse(doc);
        ASSERT_TRUE(a.name);
        EXPECT_LT(a.name->size(), 100000000u);
    } catch (const RideImportError&) {
        SUCCEED();
    }
}

TEST(GPXParser, bothWaysOfReadingAgreeOnGeneratedAndMutatedDocuments)
{
    // Generated documents carrying what real exports carry (a byte order mark, names outside ASCII,
    // references, comments, processing instructions, CDATA, CRLF line ends, prefixed extensions), each read
    // straight from its bytes; then thousands of mutations of them, read either way, must give the same.
    const char* heads[] = {
        "",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
        "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8' standalone='no'?>\r\n<!-- exported -->\r\n",
        "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.xsl\"?>\n",
    };
    const char* names[] = {
        "Morning Ride", "Tour de l\xE2\x80\x99\xC3\x8E""le &amp; Col du Gal\xC3\xA9""bier", "<![CDATA[A < B]]> &#x1F6B2;",
        " \xC2\xA0R\xC3\xBCti<!-- c -->weg\xE3\x80\x80 ", "&lt;&#233;&gt;<?note x?>",
    };
    const char* points[] = {
        "<trkpt lat=\"47.1\" lon=\"8.5\"><ele>400.5</ele><time>2024-06-01T07:00:00Z</time></trkpt>",
        "<trkpt lat='47.2' lon='8.6'>\r\n <ele> 401 </ele>\r\n <time>2024-06-01T07:00:01.5Z</time>\r\n"
        " <extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>120</gpxtpx:hr></gpxtpx:TrackPointExtension>"
        "</extensions></trkpt>",
        "<trkpt lon=\"8.7\" lat=\"4&#55;.3\"><time>2024-06-01T07:00:02Z</time><hr>1&#x32;1</hr><!-- x --></trkpt>",
        "<trkpt lat=\"47.4\" lon=\"8.8\"><time><![CDATA[2024-06-01T07:00:03Z]]></time><ele>4<!---->02</ele></trkpt>",
    };
    std::vector<QByteArray> documents;
    for (size_t i = 0; i < std::size(heads) * std::size(names); ++i) {
        QByteArray doc = heads[i % std::size(heads)];
        doc += "<gpx version=\"1.1\" creator=\"A &amp; B\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
               "xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\">\n<trk><name>";
        doc += names[i % std::size(names)];
        doc += "</name><type>cycling</type><trkseg>\n";
        for (size_t p = 0; p < std::size(points); ++p) doc += points[(i + p) % std::size(points)];
        doc += "</trkseg></trk></gpx>\n<!-- end -->";
        documents.push_back(doc);
    }
    const size_t readDirectly = testsupport::expectAgreementUnderMutation<GPXParser>(documents, 150);
    // Mutations that keep the document well formed are read directly, not only the untouched documents.
    EXPECT_GT(readDirectly, documents.size() * 150 / 5);
}
