#pragma once

// Holds an XML reader's two ways of reading (straight from the bytes, and through QXmlStreamReader) to the
// same results on a document and on many mutations of it.
#include "interchange/ImportedActivity.h"
#include "interchange/RideImportError.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ridgeloom::testsupport {

inline void expectSameActivity(const ImportedActivity& direct, const ImportedActivity& xml, const QByteArray& doc)
{
    const std::string where = "document: " + doc.toStdString();
    EXPECT_EQ(direct.name, xml.name) << where;
    EXPECT_EQ(direct.activityType, xml.activityType) << where;
    EXPECT_EQ(direct.trackpointsNotKept, xml.trackpointsNotKept) << where;
    ASSERT_EQ(direct.trackpoints.size(), xml.trackpoints.size()) << where;
    for (size_t i = 0; i < xml.trackpoints.size(); ++i) {
        const ImportedTrackpoint &a = direct.trackpoints[i], &b = xml.trackpoints[i];
        EXPECT_EQ(a.latitude, b.latitude) << where;
        EXPECT_EQ(a.longitude, b.longitude) << where;
        EXPECT_EQ(a.altitude, b.altitude) << where;
        EXPECT_EQ(a.timestamp.timeIntervalSinceReferenceDate(), b.timestamp.timeIntervalSinceReferenceDate()) << where;
        EXPECT_EQ(a.heartRate, b.heartRate) << where;
    }
    ASSERT_EQ(direct.laps.size(), xml.laps.size()) << where;
    for (size_t i = 0; i < xml.laps.size(); ++i) {
        const ImportedLapSummary &a = direct.laps[i], &b = xml.laps[i];
        EXPECT_EQ(a.totalTimeSeconds, b.totalTimeSeconds) << where;
        EXPECT_EQ(a.distanceMeters, b.distanceMeters) << where;
        EXPECT_EQ(a.calories, b.calories) << where;
        EXPECT_EQ(a.averageHeartRate, b.averageHeartRate) << where;
        EXPECT_EQ(a.maxHeartRate, b.maxHeartRate) << where;
    }
}

// What the direct reading gave: whether it read the document at all.
template <class Parser>
bool expectAgreement(const QByteArray& doc)
{
    std::optional<ImportedActivity> xml;
    try {
        xml = Parser::parseWithXmlReader(doc);
    } catch (const RideImportError&) {
    }
    const std::optional<ImportedActivity> direct = Parser::parseDirectly(doc);
    if (!direct) return false;
    EXPECT_TRUE(xml) << "read directly but refused by the XML reader: " << doc.toStdString();
    if (xml) expectSameActivity(*direct, *xml, doc);
    return true;
}

// Pieces a mutation puts into a document: the constructs the direct reading handles, their faulty forms, and
// bytes that break markup.
inline const std::vector<QByteArray>& mutationPieces()
{
    static const std::vector<QByteArray> pieces = {
        "\xEF\xBB\xBF", "\xC3\xA9", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8", "\xC2\x85", "\xF0\x9F\x9A\xB2",
        "\xEF\xBF\xBE", "\xEF\xBF\xBD", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xEF\xB7\x90", "\xC2\x80", "&amp;",
        "&lt;", "&gt;", "&quot;", "&apos;", "&#233;", "&#xE9;", "&#x20AC;", "&#160;", "&#x3000;", "&#13;",
        "&#10;", "&#9;", "&#0;", "&#x110000;", "&#xD800;", "&#xFFFE;", "&#;", "&#x;", "&bogus;", "&amp", "&",
        "<!-- note -->", "<!---->", "<!-- a--b -->", "<!-- a- -->", "<!--->x-->", "<?pi data?>", "<?pi?>",
        "<?xml version=\"1.0\"?>", "<?XmL x?>", "<?a:b x?>", "<?xml-stylesheet href='a'?>", "<![CDATA[x]]>",
        "<![CDATA[<a>&amp;\r\n]]>", "<![CDATA[]]>", "]]>", "]]", "\r\n", "\r", "\n", "\t", " ", "<", ">", "'",
        "\"", "=", "/", ":", "x:", "<!DOCTYPE gpx>", "<b/>", "</b>", "<b>", "\x01", "\x7F",
    };
    return pieces;
}

// A mutation of `doc`: a piece put in, a byte taken out, or a stretch repeated, at a place drawn from `random`,
// more often next to markup where it changes how the markup reads.
inline QByteArray mutated(const QByteArray& doc, std::mt19937& random)
{
    QByteArray out = doc;
    const auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(random)); };
    auto at = qsizetype(pick(size_t(out.size()) + 1));
    if (pick(2) == 0) {
        const qsizetype bracket = out.indexOf(pick(2) ? '<' : '>', at);
        if (bracket >= 0) at = bracket + qsizetype(pick(2));
    }
    switch (pick(8)) {
    case 0:
        if (at < out.size()) out.remove(at, 1);
        break;
    case 1: {
        const qsizetype length = qsizetype(pick(20));
        out.insert(at, out.mid(at, length));
        break;
    }
    default: {
        const auto& pieces = mutationPieces();
        out.insert(at, pieces[pick(pieces.size())]);
        if (pick(3) == 0) out.insert(qsizetype(pick(size_t(out.size()) + 1)), pieces[pick(pieces.size())]);
        break;
    }
    }
    return out;
}

// Runs the agreement on every document and on `mutationsEach` mutations of each; gives how many of the
// mutations the direct reading read.
template <class Parser>
size_t expectAgreementUnderMutation(const std::vector<QByteArray>& documents, int mutationsEach)
{
    std::mt19937 random(20261215);
    size_t readDirectly = 0;
    for (const QByteArray& doc : documents) {
        EXPECT_TRUE(expectAgreement<Parser>(doc)) << "not read directly: " << doc.toStdString();
        for (int i = 0; i < mutationsEach; ++i)
            if (expectAgreement<Parser>(mutated(doc, random))) ++readDirectly;
    }
    return readDirectly;
}

} // namespace ridgeloom::testsupport
