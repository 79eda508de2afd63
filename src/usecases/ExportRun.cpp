#include "usecases/ExportRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "diagnostics/PersistentLogger.h"
#include "interchange/RideArchiveExporter.h"
#include "platform/EventLoopTurn.h"
#include "platform/RunBoundary.h"
#include "platform/diagnostics/DetachedTask.h"
#include "platform/json/Numbers.h"
#include "platform/time/DateText.h"
#include "usecases/LeftOut.h"
#include "usecases/RideExport.h"

namespace ridgeloom {

namespace {

using Level = PersistentLogger::Level;

constexpr qint64 sliceMs = 20; // records gathered between two turns of the event loop

// The write stops between two of its pieces once the run is cancelled: its file is then not written at all.
[[nodiscard]] QCoro::Task<Expected<void, QString>> writeOffMainThread(QString path, QByteArray bytes, TaskHandle handle,
                                                                     RideExport::Writer writer)
{
    const auto write = [path, bytes, handle, writer]() {
        const Stop stop(handle.token());
        return writer ? writer(path, bytes, stop) : RideExport::writeFile(path, bytes, stop);
    };
    QFuture<Expected<void, QString>> work = QtConcurrent::run(write);
    co_return co_await work;
}

} // namespace

ExportRun::ExportRun(data::ModelContext& context, PersistentLogger& log, ExportState& state,
                     RideHistoryQuery::Calendar calendar, QObject* parent)
    : QObject(parent), context_(context), log_(log), state_(state), calendar_(std::move(calendar))
{
}

QString ExportRun::megabytesText(size_t bytes)
{
    return QString::fromStdString(numbers::formatFixed(double(bytes) / 1'000'000.0, 1));
}

std::optional<TaskHandle> ExportRun::start(ExportKind kind, int total, const QString& folder)
{
    // One export at a time: a second one would take over the card and the Cancel of the one running, and the
    // first of them to end would hide the card while the other still writes.
    if (state_.fields().isExporting) {
        log_.log(Level::warn, QStringLiteral("Export"),
                 QStringLiteral("An export was asked for while another one runs; it was not started."));
        return std::nullopt;
    }
    TaskHandle handle;
    state_.edit([&](ExportFields& a) {
        a.isExporting = true;
        a.exportKind = kind;
        a.exportTotal = total;
        a.exportCurrent = 0;
        a.exportProgress = 0;
        a.exportError.reset();
        a.exportFolder = folder;
        a.exportFiles.clear();
        a.exportCancelled = false;
        a.exportCount = 0;
        a.exportFailedCount = 0;
        a.exportFailure.reset();
        a.exportTask = handle;
    });
    return handle;
}

void ExportRun::showProgress(int current, int total, std::optional<int> written)
{
    state_.edit([current, total, written](ExportFields& a) {
        a.exportCurrent = current;
        if (written) a.exportCount = *written;
        a.exportProgress = total > 0 ? double(current) / total : 0.0;
    });
}


// ---- GPX ----

bool ExportRun::exportGPX(const std::vector<std::shared_ptr<PersistedRide>>& rides, const QString& folder,
                          const QStringList& unreadable)
{
    if (rides.empty() && unreadable.isEmpty()) return false;
    const std::optional<TaskHandle> handle =
        start(ExportKind::gpx, int(rides.size()), folder + QStringLiteral("/RidgeloomExport/activities"));
    if (!handle) return false;
    // Each is read again at its turn; its date names it should that read fail.
    std::vector<RideHistoryQuery::RideIdentity> ids;
    for (const auto& r : rides) ids.push_back({r->persistentModelID(), r->date()});
    runDetached(guardRun(this, runGPXExport(folder, std::move(ids), unreadable, *handle),
                         [this](const QString& reason) {
                             reportFailure(QStringLiteral("GPX export"), reason);
                         }),
                "GPX export", handle->token());
    return true;
}

QCoro::Task<> ExportRun::runGPXExport(QString folder, std::vector<RideHistoryQuery::RideIdentity> ids,
                                      QStringList leftOut, TaskHandle handle)
{
    QPointer<ExportRun> self(this);
    const QString target = folder + QStringLiteral("/RidgeloomExport/activities");
    if (!ids.empty() && !QDir().mkpath(target))
        log_.log(Level::error, QStringLiteral("Export"), QStringLiteral("Could not create ") + target);
    const size_t n = ids.size();
    int exported = 0, failed = 0, deleted = 0;
    QStringList files;
    QString firstFailure;
    std::optional<QString> diskFull; // the file that met it: the run stops there, the files after it not tried
    bool cancelled = false; // stopped short: the files written so far stay, no more are written
    for (size_t i = 0; i < n; ++i) {
        if (handle.isCancelled()) {
            cancelled = true;
            break;
        }
        state_.edit([i, n, exported, failed](ExportFields& a) {
            a.exportCurrent = int(i) + 1;
            a.exportCount = exported;
            a.exportFailedCount = failed;
            a.exportProgress = double(i) / double(n);
        });
        // The ride may have gone while an earlier file was written.
        const auto read = context_.existingModel(ids[i].id);
        if (!read) {
            leftOut << LeftOut::unreadableText(ids[i]);
            continue;
        }
        const auto ride = std::static_pointer_cast<PersistedRide>(*read);
        if (!ride || !ride->isLive()) {
            ++deleted;
            continue;
        }
        const QString base = DateText::fileStamp(ride->date(), calendar_.timeZone);
        QString file = target + QLatin1Char('/') + base + QStringLiteral(".gpx");
        for (int k = 2; QFileInfo::exists(file); ++k)
            file = target + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(k) + QStringLiteral(".gpx");

        const RideExport::Job job = RideExport::makeJob(*ride, RideExport::Format::gpx, file);
        QFuture<Expected<void, QString>> work = QtConcurrent::run(RideExport::run, job, writer_);
        const Expected<void, QString> written = co_await work;
        if (!self) co_return;
        if (written) {
            ++exported;
            files << QFileInfo(file).fileName();
            continue;
        }
        const QString text = QFileInfo(file).fileName() + QStringLiteral(": ") + written.error();
        if (RideExport::isDiskFull(written.error())) {
            diskFull = text;
            break;
        }
        ++failed;
        if (firstFailure.isEmpty()) firstFailure = text;
        log_.log(Level::error, QStringLiteral("Export"), QStringLiteral("Failed to write ") + text);
    }

    QStringList notes;
    if (failed > 0)
        notes << QString::number(failed) + QStringLiteral(" could not be written (") + firstFailure + QStringLiteral(").");
    notes += leftOutNotes(leftOut, deleted);
    logLeftOut(leftOut);
    if (diskFull) {
        reportFailure(QStringLiteral("GPX export"), *diskFull, Done{exported, int(n), failed, files, notes});
        co_return;
    }
    if (cancelled) logCancelled(QStringLiteral("GPX"), exported, int(n), QStringLiteral(" to RidgeloomExport/activities"));
    finish(exported, files, notes, cancelled);
    log_.log(Level::info, QStringLiteral("Export"),
             QStringLiteral("Exported ") + QString::number(exported) +
                 QStringLiteral(" ride(s) as GPX to RidgeloomExport/activities"));
    emit finished();
}

// ---- Ridgeloom Format ----

bool ExportRun::exportArchive(std::vector<std::shared_ptr<PersistedRide>> rides, const QString& path,
                              const QStringList& unreadable)
{
    if (rides.empty() && unreadable.isEmpty()) return false;
    const std::optional<TaskHandle> handle = start(ExportKind::archive, int(rides.size()), QFileInfo(path).absolutePath());
    if (!handle) return false;
    runDetached(guardRun(this, runArchiveExport(path, std::move(rides), unreadable, *handle),
                         [this](const QString& reason) { reportArchiveFailure(reason); }),
                "Archive export", handle->token());
    return true;
}

bool ExportRun::exportArchivesByYear(const QString& folder, std::vector<RideHistoryQuery::YearCount> years)
{
    int64_t total = 0;
    for (const auto& s : years) total += s.count;
    const std::optional<TaskHandle> handle = start(ExportKind::yearArchives, int(total), folder);
    if (!handle) return false;
    runDetached(guardRun(this, runYearArchives(folder, std::move(years), int(total), *handle),
                         [this](const QString& reason) { reportArchiveFailure(reason); }),
                "Year archives export", handle->token());
    return true;
}

void ExportRun::reportArchiveFailure(const QString& description)
{
    reportFailure(QStringLiteral("Ridgeloom Format export"), description);
}

void ExportRun::reportFailure(const QString& what, const QString& reason, const std::optional<Done>& done)
{
    QString text = what + QStringLiteral(" failed: ") + reason;
    if (done) {
        // The system's words for a failed write may end without a full stop.
        if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
        text += done->written == 0 ? QStringLiteral(" Nothing was written.")
                                   : QStringLiteral(" It wrote ") + QString::number(done->written) +
                                         QStringLiteral(" of ") + QString::number(done->total) +
                                         (done->total == 1 ? QStringLiteral(" activity") : QStringLiteral(" activities")) +
                                         QStringLiteral(" before it stopped; the others were not written.");
        if (!done->notes.isEmpty()) text += QLatin1Char(' ') + done->notes.join(QLatin1Char(' '));
    }
    state_.edit([&reason, &done](ExportFields& a) {
        a.isExporting = false;
        a.exportTask.reset();
        a.exportFailure = reason;
        if (!done) return;
        a.exportCount = done->written;
        a.exportFailedCount = done->failed;
        a.exportFiles = done->files;
    });
    log_.log(Level::error, QStringLiteral("Export"), text);
    emit failed(text);
    emit finished();
}

QCoro::Task<std::optional<ExportRun::ArchiveEncoding>>
ExportRun::encodeArchive(std::vector<std::shared_ptr<PersistedRide>> rides, TaskHandle handle, int done, int total)
{
    QPointer<ExportRun> self(this);
    auto archive = std::make_shared<RideArchiveExporter::Archive>();
    archive->rides.reserve(rides.size());
    QStringList leftOut;
    int deleted = 0;
    size_t next = 0;
    while (next < rides.size()) {
        co_await nextEventLoopTurn();
        if (!self || handle.isCancelled()) co_return std::nullopt;
        QElapsedTimer slice;
        slice.start();
        for (; next < rides.size() && slice.elapsed() < sliceMs; ++next) {
            if (!rides[next]) continue;
            // Resolved again: the ride may have been deleted since the last turn.
            const auto ride = context_.model<PersistedRide>(rides[next]->persistentModelID());
            if (!ride || !ride->isLive()) {
                ++deleted;
                continue;
            }
            // An activity whose recorded data the store cannot read is left out, named; the rest is written.
            try {
                archive->rides.push_back(RideArchiveExporter::archivedRide(*ride));
            } catch (const RideArchiveExporter::EncodingError& e) {
                leftOut.push_back(QString::fromStdString(e.localizedDescription()));
            }
        }
        showProgress(done + int(next), total);
    }
    archive->exportDate = Date::now();
    rides.clear();
    const int kept = int(archive->rides.size());
    // Stops between two rides once the run is cancelled, with nothing (the run's cancel is seen below).
    const auto encode = [archive, handle]() -> Expected<QByteArray, QString> {
        try {
            const std::optional<std::string> text = RideArchiveExporter::encode(*archive, handle.token());
            if (!text) return QByteArray();
            return QByteArray(text->data(), qsizetype(text->size()));
        } catch (const RideArchiveExporter::EncodingError& e) {
            return QString::fromStdString(e.localizedDescription());
        }
    };
    QFuture<Expected<QByteArray, QString>> work = QtConcurrent::run(encode);
    Expected<QByteArray, QString> bytes = co_await work;
    if (!self || handle.isCancelled()) co_return std::nullopt;
    if (!bytes) co_return ArchiveEncoding(bytes.error());
    EncodedArchive encoded;
    encoded.bytes = std::move(*bytes);
    encoded.rides = kept;
    encoded.deleted = deleted;
    encoded.leftOut = std::move(leftOut);
    co_return ArchiveEncoding(std::move(encoded));
}

void ExportRun::finish(int exported, const QStringList& files, const QStringList& notes, bool cancelled)
{
    state_.edit([&](ExportFields& a) {
        a.exportProgress = 1.0;
        a.isExporting = false;
        a.exportCount = exported;
        a.exportFiles = files;
        a.exportCancelled = cancelled;
        a.exportTask.reset();
        if (!notes.isEmpty()) a.exportError = notes.join(QLatin1Char(' '));
    });
    emit completed();
}

QStringList ExportRun::leftOutNotes(const QStringList& leftOut, int deleted)
{
    QStringList notes;
    if (!leftOut.isEmpty()) notes << LeftOut::text(leftOut);
    if (deleted > 0) notes << LeftOut::deletedText(deleted);
    return notes;
}

void ExportRun::logCancelled(const QString& format, int written, int files, const QString& where)
{
    log_.log(Level::warn, QStringLiteral("Export"),
             format + QStringLiteral(" export cancelled: ") + QString::number(written) + QStringLiteral(" of ") +
                 QString::number(files) + (files == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
                 QStringLiteral(" written") + where);
}

void ExportRun::finishArchiveExport(int exported, const QStringList& files, int deleted, bool cancelled,
                                    const QStringList& leftOut, const QString& note)
{
    QStringList notes = leftOutNotes(leftOut, deleted);
    if (!note.isEmpty()) notes << note;
    logLeftOut(leftOut);
    finish(exported, files, notes, cancelled);
}

void ExportRun::logLeftOut(const QStringList& leftOut)
{
    // One line for them all: every line of the log reaches the disk on its own.
    if (!leftOut.isEmpty())
        log_.log(Level::error, QStringLiteral("Export"), LeftOut::text(leftOut, leftOut.size()));
}

QCoro::Task<> ExportRun::runArchiveExport(QString path, std::vector<std::shared_ptr<PersistedRide>> rides,
                                          QStringList leftOut, TaskHandle handle)
{
    QPointer<ExportRun> self(this);
    // Cancelled while encoding or writing: the file is not written.
    const auto stopped = [&](int deleted) {
        logCancelled(QStringLiteral("Ridgeloom Format"), 0, 1, QString());
        finishArchiveExport(0, {}, deleted, true, leftOut);
        emit finished();
    };
    const size_t count = rides.size();
    const std::optional<ArchiveEncoding> encoding = co_await encodeArchive(std::move(rides), handle, 0, int(count));
    if (!self) co_return;
    if (!encoding) {
        stopped(0);
        co_return;
    }
    if (!*encoding) {
        reportArchiveFailure(encoding->error());
        co_return;
    }
    const EncodedArchive& encoded = encoding->value();
    leftOut += encoded.leftOut;
    if (encoded.rides == 0 && (!leftOut.isEmpty() || encoded.deleted > 0)) {
        // Every activity was left out: no file that holds none of them.
        finishArchiveExport(0, {}, encoded.deleted, false, leftOut, QStringLiteral("Nothing was written."));
        emit finished();
        co_return;
    }
    const Expected<void, QString> written = co_await writeOffMainThread(path, encoded.bytes, handle, writer_);
    if (!self) co_return;
    if (!written && handle.isCancelled()) {
        stopped(encoded.deleted);
        co_return;
    }
    if (!written) {
        reportArchiveFailure(written.error());
        co_return;
    }
    const QStringList file{QFileInfo(path).fileName()};
    finishArchiveExport(encoded.rides, file, encoded.deleted, false, leftOut);
    log_.log(Level::info, QStringLiteral("Export"),
             QStringLiteral("Exported Ridgeloom Format: ") + QString::number(encoded.rides) + QStringLiteral(" rides, ") +
                 megabytesText(size_t(encoded.bytes.size())) + QStringLiteral(" MB"));
    emit finished();
}

QCoro::Task<> ExportRun::runYearArchives(QString folder, std::vector<RideHistoryQuery::YearCount> years, int total,
                                         TaskHandle handle)
{
    QPointer<ExportRun> self(this);
    int exported = 0, handled = 0, deleted = 0;
    QStringList files, leftOut, unlisted;
    // Cancelled: the years written so far stay; `year` and those after it are not written.
    const auto stopAt = [&](int64_t year) {
        logCancelled(QStringLiteral("Ridgeloom Format"), int(files.size()), int(years.size()),
                     QStringLiteral("; stopped at ") + QString::number(year) + QStringLiteral(", not written"));
        finishArchiveExport(exported, files, deleted, true, leftOut, unlisted.join(QLatin1Char(' ')));
        emit finished();
    };
    for (const auto& s : years) {
        if (handle.isCancelled()) {
            stopAt(s.year);
            co_return;
        }
        // Every activity of the year that can be read is written; those that cannot are named.
        auto read = RideHistoryQuery::rides(s.year, context_, calendar_);
        if (!read) {
            unlisted << QStringLiteral("The activities of ") + QString::number(s.year) +
                            QStringLiteral(" could not be read. ") + QString::fromStdString(read.error().reason());
            log_.log(Level::error, QStringLiteral("Export"),
                     QStringLiteral("The activities of ") + QString::number(s.year) + QStringLiteral(" could not be listed: ") +
                         QString::fromStdString(read.error().localizedDescription()));
            handled += int(s.count);
            continue;
        }
        leftOut += LeftOut::unreadableTexts(read->unreadable);
        const int count = int(read->rides.size() + read->unreadable.size());
        if (read->rides.empty()) {
            handled += count;
            continue;
        }
        const std::optional<ArchiveEncoding> encoding =
            co_await encodeArchive(std::move(read->rides), handle, handled, total);
        if (!self) co_return;
        if (!encoding) {
            stopAt(s.year);
            co_return;
        }
        if (!*encoding) {
            reportArchiveFailure(encoding->error());
            co_return;
        }
        const EncodedArchive& encoded = encoding->value();
        leftOut += encoded.leftOut;
        deleted += encoded.deleted;
        handled += count;
        // A year whose every activity was left out gets no file.
        if (encoded.rides == 0) continue;
        const QString file = folder + QStringLiteral("/Ridgeloom_") + QString::number(s.year) + QStringLiteral(".json");
        const Expected<void, QString> written = co_await writeOffMainThread(file, encoded.bytes, handle, writer_);
        if (!self) co_return;
        if (!written && handle.isCancelled()) {
            stopAt(s.year);
            co_return;
        }
        if (!written) {
            // The years before stay written; this one and those after it are not.
            reportFailure(QStringLiteral("Ridgeloom Format export"),
                          QFileInfo(file).fileName() + QStringLiteral(": ") + written.error(),
                          Done{exported, total, 0, files, leftOutNotes(leftOut, deleted)});
            co_return;
        }
        exported += encoded.rides;
        files << QFileInfo(file).fileName();
        showProgress(handled, total, exported);
    }
    if (exported == 0 && (!leftOut.isEmpty() || !unlisted.isEmpty() || deleted > 0))
        unlisted << QStringLiteral("Nothing was written.");
    finishArchiveExport(exported, files, deleted, false, leftOut, unlisted.join(QLatin1Char(' ')));
    log_.log(Level::info, QStringLiteral("Export"),
             QStringLiteral("Exported Ridgeloom Format: ") + QString::number(exported) + QStringLiteral(" rides across ") +
                 QString::number(years.size()) + QStringLiteral(" year files"));
    emit finished();
}

} // namespace ridgeloom
