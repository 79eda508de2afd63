#include "usecases/RideExport.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "interchange/GPXExporter.h"
#include "interchange/ImportFormats.h"
#include "interchange/RideArchiveExporter.h"
#include "platform/time/DateText.h"
#include "store/PersistedRide.h"
#include "store/RideBlobCodec.h"

namespace ridgeloom::RideExport {

QString proposedName(Format format, Date date, const QTimeZone& zone)
{
    const QString stamp = DateText::fileStamp(date, zone);
    return format == Format::gpx ? stamp + QStringLiteral(".gpx") : QStringLiteral("Ridgeloom_") + stamp + QStringLiteral(".json");
}

QString filter(Format format)
{
    using ImportFormats::Kind;
    return format == Format::gpx ? ImportFormats::saveFilter(QStringLiteral("GPX files"), Kind::gpx)
                                 : ImportFormats::saveFilter(QStringLiteral("JSON files"), Kind::archive);
}

QString defaultSuffix(Format format) { return format == Format::gpx ? QStringLiteral("gpx") : QStringLiteral("json"); }

QString unreadableDataText() { return QStringLiteral("The activity's recorded data could not be read."); }

QString diskFullText() { return QStringLiteral("The disk is full."); }

bool isDiskFull(const QString& reason) { return reason == diskFullText(); }

QString stoppedText() { return QStringLiteral("The export was stopped before the file was complete; it was not written."); }

namespace {

template <class T>
std::optional<std::vector<T>> decodedOrEmpty(const std::optional<data::Blob>& blob)
{
    if (!blob || blob->empty()) return std::vector<T>{};
    return decodeSeriesBlob<T>(blob->view());
}

// What a failed call on `file` means to a user. `code` is errno taken right after the call: Qt's own text is
// empty or "Unknown error" for some failures (a full disk met while closing), and says nothing of a full disk
// in words a user reads as such.
QString failureText(const QFileDevice& file, int code)
{
    if (code == ENOSPC || code == EDQUOT) return diskFullText();
    const QString unknown = QStringLiteral("Unknown error");
    QString text = file.errorString();
    if ((text.isEmpty() || text == unknown) && code != 0) text = QString::fromStdString(std::generic_category().message(code));
    if (text.isEmpty() || text == unknown) text = QStringLiteral("The file could not be written.");
    return text;
}

// How much of a document goes to the file between two questions whether to stop.
constexpr qint64 writePiece = qint64(4) << 20;

// Whether `file` writes into `path` itself: QSaveFile's fallback where the folder takes no temporary.
bool writesInPlace(const QFileDevice& file, const QString& path)
{
    struct stat opened {}, target {};
    return ::fstat(file.handle(), &opened) == 0 && ::stat(QFile::encodeName(path).constData(), &target) == 0 &&
           opened.st_dev == target.st_dev && opened.st_ino == target.st_ino;
}

} // namespace

Job makeJob(const PersistedRide& ride, Format format, const QString& path)
{
    Job job;
    job.format = format;
    job.path = path;
    if (format == Format::gpx) {
        GPXExporter::RideInput input;
        input.date = ride.date();
        input.duration = ride.duration();
        input.activeTime = ride.activeTime();
        input.activity = ride.activity();
        // A series the store could not read is unknown, not absent: a track without it would pass for the whole.
        auto route = ride.routeData();
        auto heartRate = ride.heartRateData();
        job.encode = [input = std::move(input), route = std::move(route), heartRate = std::move(heartRate),
                      unreadable = ride.hasUnreadableData()]() mutable -> Expected<QByteArray, QString> {
            auto points = decodedOrEmpty<RoutePoint>(route);
            auto samples = decodedOrEmpty<HeartRateSample>(heartRate);
            if (unreadable || !points || !samples) return unreadableDataText();
            input.routePoints = std::move(*points);
            input.heartRateSamples = std::move(*samples);
            return QByteArray::fromStdString(GPXExporter::exportGPX(input));
        };
    } else {
        RideArchiveExporter::Archive archive;
        archive.exportDate = Date::now();
        try {
            archive.rides.push_back(RideArchiveExporter::archivedRide(ride));
        } catch (const RideArchiveExporter::EncodingError& e) {
            // Its recorded data cannot be read: the export names it and writes nothing.
            job.encode = [reason = QString::fromStdString(e.localizedDescription())]() -> Expected<QByteArray, QString> {
                return reason + QStringLiteral(" Nothing was written.");
            };
            return job;
        }
        job.encode = [archive = std::move(archive)]() -> Expected<QByteArray, QString> {
            try {
                return QByteArray::fromStdString(RideArchiveExporter::encode(archive));
            } catch (const RideArchiveExporter::EncodingError& e) {
                return QString::fromStdString(e.localizedDescription());
            }
        };
    }
    return job;
}

Expected<void, QString> run(const Job& job, const Writer& write)
{
    // Runs on a worker whose future hands an exception to the GUI thread's handler: none leaves here.
    try {
        const auto bytes = job.encode();
        if (!bytes) return bytes.error();
        return write ? write(job.path, *bytes, Stop()) : writeFile(job.path, *bytes);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

Expected<void, QString> writeInto(QFileDevice& file, const QByteArray& bytes, const Stop& stop)
{
    errno = 0;
    for (qsizetype done = 0; done < bytes.size();) {
        if (stop()) return stoppedText();
        const qint64 piece = std::min<qint64>(bytes.size() - done, writePiece);
        if (file.write(bytes.constData() + done, piece) != piece) return failureText(file, errno);
        done += qsizetype(piece);
    }
    if (file.flush()) return {};
    const int code = errno;
    return failureText(file, code);
}

Expected<void, QString> writeFile(const QString& path, const QByteArray& bytes, const Stop& stop)
{
    QSaveFile file(path);
    // A folder that takes no new file (no room for the temporary) may still hold a file the user may replace.
    file.setDirectWriteFallback(true);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        const int code = errno;
        return failureText(file, code);
    }
    // A file written in place is never left cut short on purpose.
    const Stop stopHere = writesInPlace(file, path) ? Stop() : stop;
    if (auto written = writeInto(file, bytes, stopHere); !written) {
        file.cancelWriting();
        return written;
    }
    errno = 0;
    if (!file.commit()) {
        const int code = errno;
        return failureText(file, code);
    }
    return {};
}

} // namespace ridgeloom::RideExport
