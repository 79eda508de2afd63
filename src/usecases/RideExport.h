#pragma once

#include <QByteArray>
#include <QString>
#include <QTimeZone>

#include <functional>

#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/time/Date.h"

class QFileDevice;

namespace ridgeloom {

class PersistedRide;

// The export of one activity, without widgets: the proposed names, the encoding that runs off the GUI thread,
// and the one writer every export goes through. The detail pane's "Export" box and the Export menu's runs
// both use it, so a file is encoded, written and explained the same way whichever asked for it.
namespace RideExport {

enum class Format { gpx, archive };

// "202612131504.gpx" or "Ridgeloom_202612131504.json".
QString proposedName(Format format, Date date, const QTimeZone& zone);
// The save panel's filter and default suffix.
QString filter(Format format);
QString defaultSuffix(Format format);

// Everything an export needs, copied off the ride on the GUI thread so the encoding can run elsewhere.
struct Job {
    Format format = Format::gpx;
    QString path;
    std::function<Expected<QByteArray, QString>()> encode; // the document, or why there is none
};
Job makeJob(const PersistedRide& ride, Format format, const QString& path);

// What puts a document into its file: `writeFile`, or what a test puts in its place.
using Writer = std::function<Expected<void, QString>(const QString& path, const QByteArray& bytes, const Stop& stop)>;

// Encodes and writes the file (see `writeFile`, or through `write` when given): success, or the reason. Runs on
// any thread.
Expected<void, QString> run(const Job& job, const Writer& write = {});

// Writes `bytes` to `path`. Where the folder takes a new file, through a temporary beside it that replaces
// the old file only when complete, so a failed write leaves the previous file as it was; where the folder
// takes no new file but the file itself may be written, in place. The reason on failure, in words a user
// understands. Runs on any thread. `stop` (when given) is asked between the pieces of the write: once it answers
// true the temporary goes, the previous file stays as it was, and the answer is `stoppedText()`. A file written
// in place cannot be taken back, so there the write goes on to its end.
Expected<void, QString> writeFile(const QString& path, const QByteArray& bytes, const Stop& stop = {});
// The bytes into an open file, a piece at a time with `stop` asked before each, flushed; the reason on failure.
// What `writeFile` does between open and commit.
Expected<void, QString> writeInto(QFileDevice& file, const QByteArray& bytes, const Stop& stop = {});

// The reasons every export gives.
QString unreadableDataText(); // a stored series that does not decode
QString diskFullText();
bool isDiskFull(const QString& reason); // the reason is `diskFullText()`: no file after it can be written either
QString stoppedText(); // a write stopped before its end

} // namespace RideExport
} // namespace ridgeloom
