#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <span>

#include "platform/CancellationToken.h"

namespace ridgeloom {

struct ImportedActivity;

// Every kind of file the Import menu takes, in one table: the reader each extension goes to, and the filters
// of the file dialogs that offer them. Extensions are matched without regard to case.
namespace ImportFormats {

enum class Kind {
    gpx,      // an activity file, read by GPXParser
    tcx,      // an activity file, read by TCXParser
    fit,      // an activity file, read by FITParser
    gzip,     // one activity file wrapped in gzip; the extension before ".gz" picks its reader
    zip,      // a ZIP of activity files (a Strava bulk export, a Garmin upload archive)
    archive,  // the application's own "Ridgeloom Format" archive
};

// Reads one activity file's bytes; throws RideImportError (or the reader's own error) for bad input, and Stopped
// once `stop` says stop.
using ActivityReader = ImportedActivity (*)(QByteArrayView data, const Stop& stop);

struct Format {
    const char* extension; // lower case, without the dot
    Kind kind;
    ActivityReader read;   // the reader of an activity file; null for the wrappers and archives
};

std::span<const Format> all();

// The format of a lower- or upper-cased extension (without the dot), or null.
const Format* forExtension(const QString& extension);
// The format of a file by the last extension of its name, or null.
const Format* forFileName(const QString& name);

// The entry of `kind` (every kind has one).
const Format& of(Kind kind);

// An activity file the import pipeline reads whole: a GPX, TCX or FIT file, or one wrapped in gzip.
bool isActivityFile(const QString& name);

// "<label> (*.a *.b *.A *.B)": the dialog filter offering every format of `kinds`, in the order given.
QString dialogFilter(const QString& label, std::initializer_list<Kind> kinds);

// "<label> (*.ext)": a save dialog's filter for the one format `kind`, whose files are written with the
// lower-case extension.
QString saveFilter(const QString& label, Kind kind);

// The dialogs' filter lists.
QStringList activityAndExportFilters(); // picked activity files and bulk exports, and any file
QStringList zipFilters();               // ZIP archives, and gzip-wrapped activity files
QStringList archiveFilters();           // "Ridgeloom Format"

} // namespace ImportFormats
} // namespace ridgeloom
