#pragma once

#include "interchange/ImportedActivity.h"
#include "platform/CancellationToken.h"
#include "platform/time/Date.h"

#include <QByteArrayView>

#include <optional>
#include <string_view>

namespace ridgeloom {

// Reads a Training Center XML document: track points, one lap summary per `Lap`, and the sport.
// Element names are compared as written, prefix included: the reader knows the schema's unprefixed names
// (a default namespace is fine), and a prefixed `tcx:Trackpoint` is not one of them.
class TCXParser {
public:
    // Throws RideImportError (parsingFailed) with the XML reader's description when the XML is malformed.
    // `stop` is asked every so many elements; once it says stop the parse throws Stopped.
    static ImportedActivity parse(QByteArrayView document, const Stop& stop = {});

    // The two ways `parse` reads, for tests that hold them to the same results: straight from the bytes, which
    // gives nothing for a document outside what that way reads (see PlainXmlScanner), and by the XML reader.
    static std::optional<ImportedActivity> parseDirectly(QByteArrayView document, const Stop& stop = {});
    static ImportedActivity parseWithXmlReader(QByteArrayView document, const Stop& stop = {});

    // RFC 3339 date-time with or without fractional seconds; absent when it does not parse.
    static std::optional<Date> parseDate(std::string_view text);
};

} // namespace ridgeloom
