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
#include "usecases/RideExport.h"

namespace ridgeloom {

namespace {

using Level = PersistentLogger::Level;

constexpr qint64 sliceMs = 20; // records gathered between two turns of the event loop

[[nodiscard]] QCoro::Task<Expected<void, QString>> writeOffMainThread(QString path, QByteArray bytes)
{
    QFuture<Expected<void, QString>> work = QtConcurrent::run(RideExport::writeFile, path, bytes);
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

TaskHandle ExportRun::start(int total)
{
    TaskHandle handle;
    state_.edit([&](ExportFields& a) {
        a.isExporting = true;
        a.exportTotal = total;
        a.exportCurrent = 0;
        a.exportProgress = 0;
        a.exportError.reset();
        a.exportTask = handle;
    });
    return handle;
}

void ExportRun::showProgress(int current, int total)
{
    state_.edit([current, total](ExportFields& a) {
        a.exportCurrent = current;
        a.exportProgress = total > 0 ? double(current) / total : 0.0;
    });
}

// ---- GPX ----

void ExportRun::exportGPX(const std::vector<std::shared_ptr<PersistedRide>>& rides, const QString& folder)
{
    if (rides.empty()) return;
    std::vector<data::PersistentIdentifier> ids;
    for (const auto& r : rides) ids.push_back(r->persistentModelID());
    const TaskHandle handle = start(int(rides.size()));
    runDetached(guardRun(this, runGPXExport(folder, std::move(ids), handle),
                         [this](const QString& reason) {
                             reportFailure(QStringLiteral("GPX export failed: ") + reason);
                         }),
                "GPX export");
}

QCoro::Task<> ExportRun::runGPXExport(QString folder, std::vector<data::PersistentIdentifier> ids, TaskHandle handle)
{
    QPointer<ExportRun> self(this);
    const QString target = folder + QStringLiteral("/RidgeloomExport/activities");
    if (!QDir().mkpath(target))
        log_.log(Level::error, QStringLiteral("Export"), QStringLiteral("Could not create ") + target);
    const size_t n = ids.size();
    int exported = 0, failed = 0;
    QString firstFailure;
    for (size_t i = 0; i < n; ++i) {
        if (handle.isCancelled()) break;
        state_.edit([i, n](ExportFields& a) {
            a.exportCurrent = int(i) + 1;
            a.exportProgress = double(i) / double(n);
        });
        // The ride may have gone while an earlier file was written.
        const auto ride = context_.model<PersistedRide>(ids[i]);
        if (!ride || ride->isDeleted()) continue;
        const QString base = DateText::fileStamp(ride->date(), calendar_.timeZone);
        QString file = target + QLatin1Char('/') + base + QStringLiteral(".gpx");
        for (int k = 2; QFileInfo::exists(file); ++k)
            file = target + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(k) + QStringLiteral(".gpx");

        const RideExport::Job job = RideExport::makeJob(*ride, RideExport::Format::gpx, file);
        QFuture<Expected<void, QString>> work = QtConcurrent::run(RideExport::run, job);
        const Expected<void, QString> written = co_await work;
        if (!self) co_return;
        if (written) {
            ++exported;
            continue;
        }
        ++failed;
        const QString text = QFileInfo(file).fileName() + QStringLiteral(": ") + written.error();
        if (firstFailure.isEmpty()) firstFailure = text;
        log_.log(Level::error, QStringLiteral("Export"), QStringLiteral("Failed to write ") + text);
    }

    state_.edit([&](ExportFields& a) {
        a.exportProgress = 1.0;
        a.exportCount = exported;
        a.isExporting = false;
        a.exportTask.reset();
        if (failed > 0)
            a.exportError = QString::number(failed) + QStringLiteral(" could not be written (") + firstFailure +
                            QStringLiteral(").");
    });
    emit completed();
    log_.log(Level::info, QStringLiteral("Export"),
             QStringLiteral("Exported ") + QString::number(exported) +
                 QStringLiteral(" ride(s) as GPX to RidgeloomExport/activities"));
    emit finished();
}

// ---- Ridgeloom Format ----

void ExportRun::exportArchive(std::vector<std::shared_ptr<PersistedRide>> rides, const QString& path)
{
    if (rides.empty()) return;
    const TaskHandle handle = start(int(rides.size()));
    runDetached(guardRun(this, runArchiveExport(path, std::move(rides), handle),
                         [this](const QString& reason) { reportArchiveFailure(reason); }),
                "Archive export");
}

void ExportRun::exportArchivesByYear(const QString& folder, std::vector<RideHistoryQuery::YearCount> years)
{
    int64_t total = 0;
    for (const auto& s : years) total += s.count;
    const TaskHandle handle = start(int(total));
    runDetached(guardRun(this, runYearArchives(folder, std::move(years), int(total), handle),
                         [this](const QString& reason) { reportArchiveFailure(reason); }),
                "Year archives export");
}

void ExportRun::reportArchiveFailure(const QString& description)
{
    reportFailure(QStringLiteral("Ridgeloom Format export failed: ") + description);
}

void ExportRun::reportFailure(const QString& text)
{
    state_.edit([](ExportFields& a) {
        a.isExporting = false;
        a.exportTask.reset();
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
    size_t next = 0;
    while (next < rides.size()) {
        co_await nextEventLoopTurn();
        if (!self || handle.isCancelled()) co_return std::nullopt;
        QElapsedTimer slice;
        slice.start();
        for (; next < rides.size() && slice.elapsed() < sliceMs; ++next) {
            // Resolved again: the ride may have gone for good since the last turn.
            const auto ride = rides[next] ? context_.model<PersistedRide>(rides[next]->persistentModelID()) : nullptr;
            if (!ride) continue;
            // An activity whose recorded data the store cannot read is left out, named; the rest is written.
            try {
                archive->rides.push_back(RideArchiveExporter::archivedRide(*ride));
            } catch (const RideArchiveExporter::EncodingError& e) {
                leftOut.push_back(QString::fromStdString(e.localizedDescription()));
                log_.log(Level::error, QStringLiteral("Export"),
                         QStringLiteral("Left out of the archive: ") + leftOut.back());
            }
        }
        showProgress(done + int(next), total);
    }
    archive->exportDate = Date::now();
    rides.clear();
    const int kept = int(archive->rides.size());
    const auto encode = [archive]() -> Expected<QByteArray, QString> {
        try {
            const std::string text = RideArchiveExporter::encode(*archive);
            return QByteArray(text.data(), qsizetype(text.size()));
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
    encoded.leftOut = std::move(leftOut);
    co_return ArchiveEncoding(std::move(encoded));
}

namespace {

// "Left out 1 activity: The activity of … cannot be archived: its recorded data could not be read." The first
// few are named; every one is in the log.
QString leftOutText(const QStringList& leftOut)
{
    constexpr int named = 3;
    QString text = QStringLiteral("Left out ") + QString::number(leftOut.size()) +
                   (leftOut.size() == 1 ? QStringLiteral(" activity: ") : QStringLiteral(" activities: ")) +
                   leftOut.mid(0, named).join(QLatin1Char(' '));
    if (leftOut.size() > named) text += QStringLiteral(" The others are named in the log.");
    return text;
}

} // namespace

void ExportRun::finishArchiveExport(int exported, bool cancelled, const QStringList& leftOut, const QString& note)
{
    state_.edit([&](ExportFields& a) {
        a.exportProgress = 1.0;
        a.isExporting = false;
        a.exportCount = exported;
        a.exportTask.reset();
        QStringList notes;
        if (!leftOut.isEmpty()) notes << leftOutText(leftOut);
        if (cancelled) notes << QStringLiteral("Cancelled: nothing more was written.");
        if (!note.isEmpty()) notes << note;
        if (!notes.isEmpty()) a.exportError = notes.join(QLatin1Char(' '));
    });
    emit completed();
}

QCoro::Task<> ExportRun::runArchiveExport(QString path, std::vector<std::shared_ptr<PersistedRide>> rides,
                                          TaskHandle handle)
{
    QPointer<ExportRun> self(this);
    const size_t count = rides.size();
    const std::optional<ArchiveEncoding> encoding = co_await encodeArchive(std::move(rides), handle, 0, int(count));
    if (!self) co_return;
    if (!encoding) {
        finishArchiveExport(0, true);
        emit finished();
        co_return;
    }
    if (!*encoding) {
        reportArchiveFailure(encoding->error());
        co_return;
    }
    const EncodedArchive& encoded = encoding->value();
    if (encoded.rides == 0 && !encoded.leftOut.isEmpty()) {
        // Every activity was left out: no file that holds none of them.
        finishArchiveExport(0, false, encoded.leftOut, QStringLiteral("Nothing was written."));
        emit finished();
        co_return;
    }
    const Expected<void, QString> written = co_await writeOffMainThread(path, encoded.bytes);
    if (!self) co_return;
    if (!written) {
        reportArchiveFailure(written.error());
        co_return;
    }
    finishArchiveExport(encoded.rides, false, encoded.leftOut);
    log_.log(Level::info, QStringLiteral("Export"),
             QStringLiteral("Exported Ridgeloom Format: ") + QString::number(encoded.rides) + QStringLiteral(" rides, ") +
                 megabytesText(size_t(encoded.bytes.size())) + QStringLiteral(" MB"));
    emit finished();
}

QCoro::Task<> ExportRun::runYearArchives(QString folder, std::vector<RideHistoryQuery::YearCount> years, int total,
                                         TaskHandle handle)
{
    QPointer<ExportRun> self(this);
    int exported = 0, handled = 0;
    QStringList leftOut;
    for (const auto& s : years) {
        auto rides = RideHistoryQuery::rides(s.year, context_, calendar_);
        if (rides.empty()) continue;
        const int count = int(rides.size());
        const std::optional<ArchiveEncoding> encoding =
            co_await encodeArchive(std::move(rides), handle, handled, total);
        if (!self) co_return;
        if (!encoding) {
            // The years written so far stay; the one in hand is not written.
            finishArchiveExport(exported, true, leftOut);
            emit finished();
            co_return;
        }
        if (!*encoding) {
            reportArchiveFailure(encoding->error());
            co_return;
        }
        const EncodedArchive& encoded = encoding->value();
        leftOut += encoded.leftOut;
        handled += count;
        // A year whose every activity was left out gets no file.
        if (encoded.rides == 0) continue;
        const QString file = folder + QStringLiteral("/Ridgeloom_") + QString::number(s.year) + QStringLiteral(".json");
        const Expected<void, QString> written = co_await writeOffMainThread(file, encoded.bytes);
        if (!self) co_return;
        if (!written) {
            reportArchiveFailure(QFileInfo(file).fileName() + QStringLiteral(": ") + written.error());
            co_return;
        }
        exported += encoded.rides;
        showProgress(handled, total);
    }
    finishArchiveExport(exported, false, leftOut);
    log_.log(Level::info, QStringLiteral("Export"),
             QStringLiteral("Exported Ridgeloom Format: ") + QString::number(exported) + QStringLiteral(" rides across ") +
                 QString::number(years.size()) + QStringLiteral(" year files"));
    emit finished();
}

} // namespace ridgeloom
