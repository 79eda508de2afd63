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
#include "platform/json/Numbers.h"
#include "platform/time/DateText.h"
#include "usecases/RideExport.h"

namespace ridgeloom {

namespace {

using Level = PersistentLogger::Level;

constexpr qint64 sliceMs = 20; // records gathered between two turns of the event loop

QCoro::Task<std::optional<QString>> writeOffMainThread(QString path, QByteArray bytes)
{
    QFuture<std::optional<QString>> work = QtConcurrent::run(RideExport::writeFile, path, bytes);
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
    runGPXExport(folder, std::move(ids), handle);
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
        QFuture<QString> work = QtConcurrent::run(RideExport::run, job);
        const QString error = co_await work;
        if (!self) co_return;
        if (error.isEmpty()) {
            ++exported;
            continue;
        }
        ++failed;
        const QString text = QFileInfo(file).fileName() + QStringLiteral(": ") + error;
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
    runArchiveExport(path, std::move(rides), handle);
}

void ExportRun::exportArchivesByYear(const QString& folder, std::vector<RideHistoryQuery::YearCount> years)
{
    int64_t total = 0;
    for (const auto& s : years) total += s.count;
    const TaskHandle handle = start(int(total));
    runYearArchives(folder, std::move(years), int(total), handle);
}

void ExportRun::reportArchiveFailure(const QString& description)
{
    state_.edit([](ExportFields& a) {
        a.isExporting = false;
        a.exportTask.reset();
    });
    const QString text = QStringLiteral("Ridgeloom Format export failed: ") + description;
    log_.log(Level::error, QStringLiteral("Export"), text);
    emit failed(text);
    emit finished();
}

QCoro::Task<std::optional<ExportRun::EncodedArchive>>
ExportRun::encodeArchive(std::vector<std::shared_ptr<PersistedRide>> rides, TaskHandle handle, int done, int total)
{
    QPointer<ExportRun> self(this);
    auto archive = std::make_shared<RideArchiveExporter::Archive>();
    archive->rides.reserve(rides.size());
    size_t next = 0;
    while (next < rides.size()) {
        co_await nextEventLoopTurn();
        if (!self || handle.isCancelled()) co_return std::nullopt;
        QElapsedTimer slice;
        slice.start();
        for (; next < rides.size() && slice.elapsed() < sliceMs; ++next) {
            // Resolved again: the ride may have gone for good since the last turn.
            const auto ride = rides[next] ? context_.model<PersistedRide>(rides[next]->persistentModelID()) : nullptr;
            if (ride) archive->rides.push_back(RideArchiveExporter::archivedRide(*ride));
        }
        showProgress(done + int(next), total);
    }
    archive->exportDate = Date::now();
    rides.clear();
    const auto encode = [archive] {
        EncodedArchive out;
        try {
            const std::string text = RideArchiveExporter::encode(*archive);
            out.bytes = QByteArray(text.data(), qsizetype(text.size()));
        } catch (const RideArchiveExporter::EncodingError& e) {
            out.error = QString::fromStdString(e.localizedDescription());
        }
        return out;
    };
    QFuture<EncodedArchive> work = QtConcurrent::run(encode);
    EncodedArchive encoded = co_await work;
    if (!self || handle.isCancelled()) co_return std::nullopt;
    co_return encoded;
}

void ExportRun::finishArchiveExport(int exported, bool cancelled)
{
    state_.edit([exported, cancelled](ExportFields& a) {
        a.exportProgress = 1.0;
        a.isExporting = false;
        a.exportCount = exported;
        a.exportTask.reset();
        if (cancelled) a.exportError = QStringLiteral("Cancelled: nothing more was written.");
    });
    emit completed();
}

QCoro::Task<> ExportRun::runArchiveExport(QString path, std::vector<std::shared_ptr<PersistedRide>> rides,
                                          TaskHandle handle)
{
    QPointer<ExportRun> self(this);
    const size_t count = rides.size();
    const std::optional<EncodedArchive> encoded = co_await encodeArchive(std::move(rides), handle, 0, int(count));
    if (!self) co_return;
    if (!encoded) {
        finishArchiveExport(0, true);
        emit finished();
        co_return;
    }
    if (encoded->error) {
        reportArchiveFailure(*encoded->error);
        co_return;
    }
    const std::optional<QString> error = co_await writeOffMainThread(path, encoded->bytes);
    if (!self) co_return;
    if (error) {
        reportArchiveFailure(*error);
        co_return;
    }
    finishArchiveExport(int(count), false);
    log_.log(Level::info, QStringLiteral("Export"),
             QStringLiteral("Exported Ridgeloom Format: ") + QString::number(count) + QStringLiteral(" rides, ") +
                 megabytesText(size_t(encoded->bytes.size())) + QStringLiteral(" MB"));
    emit finished();
}

QCoro::Task<> ExportRun::runYearArchives(QString folder, std::vector<RideHistoryQuery::YearCount> years, int total,
                                         TaskHandle handle)
{
    QPointer<ExportRun> self(this);
    int exported = 0;
    for (const auto& s : years) {
        auto rides = RideHistoryQuery::rides(s.year, context_, calendar_);
        if (rides.empty()) continue;
        const int count = int(rides.size());
        const std::optional<EncodedArchive> encoded = co_await encodeArchive(std::move(rides), handle, exported, total);
        if (!self) co_return;
        if (!encoded) {
            // The years written so far stay; the one in hand is not written.
            finishArchiveExport(exported, true);
            emit finished();
            co_return;
        }
        if (encoded->error) {
            reportArchiveFailure(*encoded->error);
            co_return;
        }
        const QString file = folder + QStringLiteral("/Ridgeloom_") + QString::number(s.year) + QStringLiteral(".json");
        const std::optional<QString> error = co_await writeOffMainThread(file, encoded->bytes);
        if (!self) co_return;
        if (error) {
            reportArchiveFailure(QFileInfo(file).fileName() + QStringLiteral(": ") + *error);
            co_return;
        }
        exported += count;
        showProgress(exported, total);
    }
    finishArchiveExport(exported, false);
    log_.log(Level::info, QStringLiteral("Export"),
             QStringLiteral("Exported Ridgeloom Format: ") + QString::number(exported) + QStringLiteral(" rides across ") +
                 QString::number(years.size()) + QStringLiteral(" year files"));
    emit finished();
}

} // namespace ridgeloom
