#pragma once

#include "interchange/ImportedActivity.h"
#include "platform/CancellationToken.h"
#include "platform/time/Date.h"

#include <QByteArrayView>

#include <optional>
#include <string_view>

namespace ridgeloom {

// Reads a GPX document: track points with elevation, time and heart rate, the track name and type.
// Elements are matched on their local name, so `gpxtpx:hr`, any other prefixed `hr` and a plain `hr` are alike.
class GPXParser {
public:
    // Throws RideImportError (parsingFailed) with the XML reader's description when the XML is malformed.
    // A document that is well formed but breaks the namespace rules (typically a prefix such as `gpxtpx:`
    // used without its declaration) is read all the same, matching elements by the name after the prefix.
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
