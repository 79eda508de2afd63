#include "ui/main/ExportActions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "diagnostics/PersistentLogger.h"
#include "interchange/GPXExporter.h"
#include "interchange/RideArchiveExporter.h"
#include "platform/json/Numbers.h"
#include "ui/main/ActionDialogs.h"

namespace ridgeloom {

namespace {

using Level = PersistentLogger::Level;

QString plural(size_t n) { return n == 1 ? QString() : QStringLiteral("s"); }

// Writes `bytes` to `path` through a temporary file that replaces the old one only when complete, so a failed
// write leaves any previous file as it was. Runs on a worker thread. The error's description, or none.
std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> writeOffMainThread(QString path, QByteArray bytes)
{
    co_return co_await QtConcurrent::run(writeAtomically, path, bytes);
}

QByteArray utf8(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

constexpr qint64 sliceMs = 20; // records gathered between two turns of the event loop

QCoro::Task<> nextTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

// Runs on a worker: the document's bytes, or why it cannot be written.
ExportActions::EncodedArchive encodeDocument(std::shared_ptr<const RideArchiveExporter::Archive> archive)
{
    ExportActions::EncodedArchive out;
    try {
        out.bytes = utf8(RideArchiveExporter::encode(*archive));
    } catch (const RideArchiveExporter::EncodingError& e) {
        out.error = QString::fromStdString(e.localizedDescription());
    }
    return out;
}

} // namespace

ExportActions::ExportActions(MainWindowModel& model, ActionDialogs& dialogs, QObject* parent)
    : ExportActions(model, dialogs, Options{}, parent)
{
}

ExportActions::ExportActions(MainWindowModel& model, ActionDialogs& dialogs, Options options, QObject* parent)
    : QObject(parent), model_(model), dialogs_(dialogs), options_(std::move(options))
{
}

QString ExportActions::exportSelectedTitle(size_t count)
{
    return QStringLiteral("Export Selected (") + QString::number(qlonglong(count)) + QLatin1Char(')');
}

QString ExportActions::format(Date date, const QString& pattern) const
{
    const auto seconds = qint64(std::floor(date.timeIntervalSince1970()));
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(seconds, model_.calendar().timeZone), pattern);
}

QString ExportActions::gpxBaseName(const PersistedRide& ride) const
{
    return format(ride.date(), QStringLiteral("yyyyMMddHHmm"));
}

QString ExportActions::proposedArchiveName(const std::vector<std::shared_ptr<PersistedRide>>& rides) const
{
    if (rides.size() == 1)
        return QStringLiteral("Ridgeloom_") + format(rides.front()->date(), QStringLiteral("yyyyMMdd_HHmm")) +
               QStringLiteral(".json");
    const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTime();
    const QString stamp = QLocale::c().toString(now.toTimeZone(model_.calendar().timeZone), QStringLiteral("yyyyMMdd_HHmm"));
    return QStringLiteral("Ridgeloom_") + stamp + QLatin1Char('_') + QString::number(rides.size()) +
           QStringLiteral("activities.json");
}

QString ExportActions::megabytesText(size_t bytes)
{
    return QString::fromStdString(numbers::formatFixed(double(bytes) / 1'000'000.0, 1));
}

// ---- which activities ----

std::optional<std::vector<std::shared_ptr<PersistedRide>>> ExportActions::liveRides()
{
    data::FetchDescriptor<PersistedRide> d;
    d.predicate = PersistedRide::Attr::deletedAt.isNull();
    auto rides = model_.modelContext().fetch(d);
    if (!rides) return std::nullopt;
    return std::move(*rides);
}

std::vector<std::shared_ptr<PersistedRide>> ExportActions::selectedLiveRides()
{
    std::vector<std::shared_ptr<PersistedRide>> out;
    const auto rides = liveRides();
    if (!rides) return out;
    const RideSelection& selected = model_.selectedRides();
    for (const auto& r : *rides)
        if (selected.count(r->persistentModelID())) out.push_back(r);
    return out;
}

std::optional<int64_t> ExportActions::chooseExportYear()
{
    std::vector<std::pair<QString, int64_t>> items;
    for (const auto& s : model_.allYearSummaries())
        items.emplace_back(QString::number(s.year) + QStringLiteral(" (") + QString::number(s.count) +
                               QStringLiteral(" rides)"),
                           s.year);
    return dialogs_.chooseFromList(QStringLiteral("Export Year"), QStringLiteral("Select which year to export:"), items,
                                   QStringLiteral("Export"), QStringLiteral("Cancel"));
}

// ---- GPX ----

void ExportActions::exportSelectedGPX()
{
    if (!liveRides()) return;
    auto rides = selectedLiveRides();
    const size_t n = rides.size();
    exportGPXToFolder(std::move(rides), QStringLiteral("Export ") + QString::number(n) + QStringLiteral(" selected ride") +
                                            plural(n) + QStringLiteral(" as GPX files."));
}

void ExportActions::exportYearGPX()
{
    std::set<int64_t> candidates = model_.expandedYears();
    if (candidates.empty())
        for (const auto& s : model_.allYearSummaries()) candidates.insert(s.year);
    std::optional<int64_t> year;
    if (candidates.size() == 1)
        year = *candidates.begin();
    else
        year = chooseExportYear();
    if (!year) return;
    auto rides = RideHistoryQuery::rides(*year, model_.modelContext(), model_.calendar());
    const size_t n = rides.size();
    exportGPXToFolder(std::move(rides), QStringLiteral("Export all ") + QString::number(n) + QStringLiteral(" ride") +
                                            plural(n) + QStringLiteral(" from ") + QString::number(*year) +
                                            QStringLiteral(" as GPX files."));
}

void ExportActions::exportAllGPX()
{
    auto rides = liveRides();
    if (!rides || rides->empty()) return;
    const size_t n = rides->size();
    exportGPXToFolder(std::move(*rides), QStringLiteral("Export all ") + QString::number(n) + QStringLiteral(" ride") +
                                             plural(n) + QStringLiteral(" as GPX files."));
}

void ExportActions::startExport(int total)
{
    model_.edit([total](ActionState& a) {
        a.isExporting = true;
        a.exportTotal = total;
        a.exportCurrent = 0;
        a.exportProgress = 0;
        a.exportError.reset();
    });
}

void ExportActions::exportGPXToFolder(std::vector<std::shared_ptr<PersistedRide>> rides, const QString& message)
{
    if (rides.empty()) return;
    const auto folder = dialogs_.chooseFolder(message, QStringLiteral("Export Here"), ActionDialogs::FileUse::exporting);
    if (!folder) return;
    startExport(int(rides.size()));
    std::vector<data::PersistentIdentifier> ids;
    for (const auto& r : rides) ids.push_back(r->persistentModelID());
    TaskHandle handle;
    model_.edit([&](ActionState& a) { a.exportTask = handle; });
    runGPXExport(*folder, std::move(ids), handle);
}

QCoro::Task<> ExportActions::runGPXExport(QString folder, std::vector<data::PersistentIdentifier> ids, TaskHandle handle)
{
    QPointer<ExportActions> self(this);
    PersistentLogger& log = model_.log();
    const QString target = folder + QStringLiteral("/RidgeloomExport/activities");
    if (!QDir().mkpath(target))
        log.log(Level::error, QStringLiteral("Export"), QStringLiteral("Could not create ") + target);
    const size_t n = ids.size();
    int exported = 0, failed = 0;
    QString firstFailure;
    for (size_t i = 0; i < n; ++i) {
        if (handle.isCancelled()) break;
        model_.edit([i, n](ActionState& a) {
            a.exportCurrent = int(i) + 1;
            a.exportProgress = double(i) / double(n);
        });
        // The ride may have gone while an earlier file was written.
        const auto ride = model_.modelContext().model<PersistedRide>(ids[i]);
        if (!ride || ride->isDeleted()) continue;
        const QByteArray bytes = utf8(GPXExporter::exportGPX(*ride));
        const QString base = gpxBaseName(*ride);
        QString file = target + QLatin1Char('/') + base + QStringLiteral(".gpx");
        for (int k = 2; QFileInfo::exists(file); ++k)
            file = target + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(k) + QStringLiteral(".gpx");

        // A route the store failed to read is not written as an empty track.
        std::optional<QString> error;
        if (ride->hasUnreadableData()) error = QStringLiteral("the stored route could not be read");
        else error = co_await writeOffMainThread(file, bytes);
        if (!self) co_return;
        if (!error) {
            ++exported;
            continue;
        }
        ++failed;
        const QString text = QFileInfo(file).fileName() + QStringLiteral(": ") + *error;
        if (firstFailure.isEmpty()) firstFailure = text;
        log.log(Level::error, QStringLiteral("Export"), QStringLiteral("Failed to write ") + text);
    }

    model_.edit([&](ActionState& a) {
        a.exportProgress = 1.0;
        a.exportCount = exported;
        a.isExporting = false;
        if (failed > 0)
            a.exportError = QString::number(failed) + QStringLiteral(" could not be written (") + firstFailure +
                            QStringLiteral(").");
    });
    model_.presentAlert(AlertKind::exportComplete);
    log.log(Level::info, QStringLiteral("Export"),
            QStringLiteral("Exported ") + QString::number(exported) +
                QStringLiteral(" ride(s) as GPX to RidgeloomExport/activities"));
    emit exportFinished();
}

// ---- Ridgeloom Format ----

void ExportActions::exportSelectedArchive()
{
    if (!liveRides()) return;
    auto rides = selectedLiveRides();
    const size_t n = rides.size();
    const QString name = rides.empty() ? QString() : proposedArchiveName(rides);
    exportArchiveToFile(std::move(rides), name,
                        QStringLiteral("Save ") + QString::number(n) + QStringLiteral(" selected activit") +
                            (n == 1 ? QStringLiteral("y") : QStringLiteral("ies")) + QStringLiteral(" in Ridgeloom Format."));
}

void ExportActions::exportYearArchive()
{
    const auto year = chooseExportYear();
    if (!year) return;
    auto rides = RideHistoryQuery::rides(*year, model_.modelContext(), model_.calendar());
    const size_t n = rides.size();
    exportArchiveToFile(std::move(rides), QStringLiteral("Ridgeloom_") + QString::number(*year) + QStringLiteral(".json"),
                        QStringLiteral("Save ") + QString::number(n) + QStringLiteral(" ride") + plural(n) +
                            QStringLiteral(" from ") + QString::number(*year) + QStringLiteral(" in Ridgeloom Format."));
}

void ExportActions::exportArchiveToFile(std::vector<std::shared_ptr<PersistedRide>> rides, const QString& fileName,
                                        const QString& message)
{
    if (rides.empty()) return;
    const auto path = dialogs_.chooseSaveFile(fileName, message, {QStringLiteral("JSON (*.json)")});
    if (!path) return;
    startExport(int(rides.size()));
    TaskHandle handle;
    model_.edit([&](ActionState& a) { a.exportTask = handle; });
    runArchiveExport(*path, std::move(rides), handle);
}

void ExportActions::reportArchiveFailure(const QString& description)
{
    model_.edit([](ActionState& a) {
        a.isExporting = false;
        a.exportTask.reset();
    });
    const QString text = QStringLiteral("Ridgeloom Format export failed: ") + description;
    model_.log().log(Level::error, QStringLiteral("Export"), text);
    dialogs_.notify(QStringLiteral("Export Failed"), text);
    emit exportFinished();
}

QCoro::Task<std::optional<ExportActions::EncodedArchive>>
ExportActions::encodeArchive(std::vector<std::shared_ptr<PersistedRide>> rides, TaskHandle handle, int done, int total)
{
    QPointer<ExportActions> self(this);
    auto archive = std::make_shared<RideArchiveExporter::Archive>();
    archive->rides.reserve(rides.size());
    size_t next = 0;
    while (next < rides.size()) {
        co_await nextTurn();
        if (!self || handle.isCancelled()) co_return std::nullopt;
        QElapsedTimer slice;
        slice.start();
        for (; next < rides.size() && slice.elapsed() < sliceMs; ++next) {
            // Resolved again: the ride may have gone for good since the last turn.
            const auto ride = rides[next] ? model_.modelContext().model<PersistedRide>(rides[next]->persistentModelID())
                                          : nullptr;
            if (ride) archive->rides.push_back(RideArchiveExporter::archivedRide(*ride));
        }
        const int current = done + int(next);
        model_.edit([current, total](ActionState& a) {
            a.exportCurrent = current;
            a.exportProgress = total > 0 ? double(current) / total : 0.0;
        });
    }
    archive->exportDate = Date::now();
    rides.clear();
    EncodedArchive encoded = co_await QtConcurrent::run(encodeDocument, archive);
    if (!self || handle.isCancelled()) co_return std::nullopt;
    co_return encoded;
}

void ExportActions::finishArchiveExport(int exported, bool cancelled)
{
    model_.edit([exported, cancelled](ActionState& a) {
        a.exportProgress = 1.0;
        a.isExporting = false;
        a.exportCount = exported;
        a.exportTask.reset();
        if (cancelled) a.exportError = QStringLiteral("Cancelled: nothing more was written.");
    });
    model_.presentAlert(AlertKind::exportComplete);
}

QCoro::Task<> ExportActions::runArchiveExport(QString path, std::vector<std::shared_ptr<PersistedRide>> rides,
                                              TaskHandle handle)
{
    QPointer<ExportActions> self(this);
    const size_t count = rides.size();
    const int total = int(count);
    const std::optional<EncodedArchive> encoded = co_await encodeArchive(std::move(rides), handle, 0, total);
    if (!self) co_return;
    if (!encoded) {
        finishArchiveExport(0, true);
        emit exportFinished();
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
    model_.log().log(Level::info, QStringLiteral("Export"),
                     QStringLiteral("Exported Ridgeloom Format: ") + QString::number(count) + QStringLiteral(" rides, ") +
                         megabytesText(size_t(encoded->bytes.size())) + QStringLiteral(" MB"));
    emit exportFinished();
}

void ExportActions::exportAllArchivesByYear()
{
    const auto folder = dialogs_.chooseFolder(
        QStringLiteral("One Ridgeloom Format JSON file per year will be saved to the selected folder."),
        QStringLiteral("Export Here"), ActionDialogs::FileUse::exporting);
    if (!folder) return;
    int64_t total = 0;
    for (const auto& s : model_.allYearSummaries()) total += s.count;
    startExport(int(total));
    TaskHandle handle;
    model_.edit([&](ActionState& a) { a.exportTask = handle; });
    runYearArchives(*folder, int(total), handle);
}

QCoro::Task<> ExportActions::runYearArchives(QString folder, int total, TaskHandle handle)
{
    QPointer<ExportActions> self(this);
    const auto summaries = model_.allYearSummaries();
    int exported = 0;
    for (const auto& s : summaries) {
        auto rides = RideHistoryQuery::rides(s.year, model_.modelContext(), model_.calendar());
        if (rides.empty()) continue;
        const int count = int(rides.size());
        const std::optional<EncodedArchive> encoded = co_await encodeArchive(std::move(rides), handle, exported, total);
        if (!self) co_return;
        if (!encoded) {
            // The years written so far stay; the one in hand is not written.
            finishArchiveExport(exported, true);
            emit exportFinished();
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
        model_.edit([exported, total](ActionState& a) {
            a.exportCurrent = exported;
            a.exportProgress = total > 0 ? double(exported) / total : 0.0;
        });
    }
    finishArchiveExport(exported, false);
    model_.log().log(Level::info, QStringLiteral("Export"),
                     QStringLiteral("Exported Ridgeloom Format: ") + QString::number(exported) +
                         QStringLiteral(" rides across ") + QString::number(model_.allYearSummaries().size()) +
                         QStringLiteral(" year files"));
    emit exportFinished();
}

QString ExportActions::archiveFormatHelpText()
{
    return QStringList{
        QStringLiteral("Ridgeloom Format is a richer format with additional meta-data."),
        QString(),
        QStringLiteral("Included data:"),
        QStringLiteral("\u2022 GPS route with coordinates, altitude, and timestamps"),
        QStringLiteral("\u2022 Heart rate time-series samples"),
        QStringLiteral("\u2022 Start and end temperature, humidity, wind, air quality"),
        QStringLiteral("\u2022 Calories, active time, and elapsed time"),
        QStringLiteral("\u2022 Distance and elevation gain"),
        QStringLiteral("\u2022 Average and maximum heart rate"),
        QStringLiteral("\u2022 Activity (Running, Biking...)"),
        QStringLiteral("\u2022 Geo-location and notes"),
        QString(),
        QStringLiteral("GPX may not include meta-data captured by Ridgeloom. Use Ridgeloom Format for a richer and more "
                       "comprehensive data backup."),
    }.join(QLatin1Char('\n'));
}

void ExportActions::showArchiveFormatHelp()
{
    dialogs_.showMessage(QStringLiteral("Ridgeloom Format"), archiveFormatHelpText());
}

} // namespace ridgeloom
