/*
 * Keeps every import format in one constant table and answers lookups from it: by extension
 * without regard to case, by a file name's last suffix, or by kind, and builds file-dialog filter
 * strings from the extensions. GPX and TCX bytes have leading white space stripped before their
 * XML parser, while FIT bytes go to FITParser as they are. The gzip, ZIP and archive entries carry
 * a null reader, so only the three activity formats can be read through `read`.
 */
#include "interchange/ImportFormats.h"

#include <QFileInfo>

#include "interchange/FITParser.h"
#include "interchange/GPXParser.h"
#include "interchange/RideImportService.h"
#include "interchange/TCXParser.h"

#include <algorithm>
#include <array>

namespace ridgeloom::ImportFormats {

namespace {

// The XML readers take the document from its first tag: some writers put blank lines before it.
ImportedActivity readGpx(QByteArrayView data, const Stop& stop)
{
    return GPXParser::parse(RideImportService::stripLeadingWhitespace(data), stop);
}
ImportedActivity readTcx(QByteArrayView data, const Stop& stop)
{
    return TCXParser::parse(RideImportService::stripLeadingWhitespace(data), stop);
}
ImportedActivity readFit(QByteArrayView data, const Stop& stop) { return FITParser::parse(data, stop); }

// The six entries cover the six kinds once each, which of() depends on, since it dereferences its
// search result without checking for the end.
constexpr std::array<Format, 6> formats{{
    {"gpx", Kind::gpx, readGpx},
    {"fit", Kind::fit, readFit},
    {"tcx", Kind::tcx, readTcx},
    {"gz", Kind::gzip, nullptr},
    {"zip", Kind::zip, nullptr},
    {"json", Kind::archive, nullptr},
}};

} // namespace

std::span<const Format> all() { return formats; }

const Format* forExtension(const QString& extension)
{
    // Table extensions are lower case, so lowering the argument once lets "GPX", "Gpx" and "gpx"
    // all find the same entry.
    const QString lower = extension.toLower();
    const auto it = std::find_if(formats.begin(), formats.end(),
                                 [&](const Format& f) { return lower == QLatin1String(f.extension); });
    return it == formats.end() ? nullptr : &*it;
}

const Format& of(Kind kind)
{
    return *std::find_if(formats.begin(), formats.end(), [kind](const Format& f) { return f.kind == kind; });
}

// The suffix is what follows the last dot: "ride.gpx.gz" gives "gz" and the gzip entry; a name
// without a dot gives an empty suffix and null.
const Format* forFileName(const QString& name) { return forExtension(QFileInfo(name).suffix()); }

bool isActivityFile(const QString& name)
{
    const Format* f = forFileName(name);
    // zip and archive entries are excluded, so bulk containers never count as one activity file.
    return f && (f->kind == Kind::gpx || f->kind == Kind::tcx || f->kind == Kind::fit || f->kind == Kind::gzip);
}

QString dialogFilter(const QString& label, std::initializer_list<Kind> kinds)
{
    QStringList lower, upper;
    for (const Kind kind : kinds) {
        const Format& f = of(kind);
        lower << QStringLiteral("*.") + QLatin1String(f.extension);
        // All lower-case patterns come first, then all upper-case ones: {gpx, fit} gives "*.gpx
        // *.fit *.GPX *.FIT".
        upper << QStringLiteral("*.") + QString::fromLatin1(f.extension).toUpper();
    }
    return label + QStringLiteral(" (") + (lower + upper).join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString saveFilter(const QString& label, Kind kind)
{
    return label + QStringLiteral(" (*.") + QLatin1String(of(kind).extension) + QLatin1Char(')');
}

QStringList activityAndExportFilters()
{
    // The second entry lets the user pick a file whose extension matches none of the formats.
    return {dialogFilter(QStringLiteral("Activity files and exports"), {Kind::gpx, Kind::fit, Kind::tcx, Kind::gzip, Kind::zip}),
            QStringLiteral("All files (*)")};
}

QStringList zipFilters() { return {dialogFilter(QStringLiteral("Archives"), {Kind::zip, Kind::gzip})}; }

QStringList archiveFilters() { return {dialogFilter(QStringLiteral("Ridgeloom Format"), {Kind::archive})}; }

} // namespace ridgeloom::ImportFormats
