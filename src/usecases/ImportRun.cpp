#include "usecases/ImportRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/resource.h>
#include <csignal>
#include <cerrno>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>

#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "interchange/ImportFormats.h"
#include "interchange/RideArchiveImporter.h"
#include "interchange/RideImportError.h"
#include "interchange/RideImportService.h"
#include "platform/EventLoopTurn.h"
#include "platform/data/ModelContext.h"
#include "store/PersistedRide.h"

namespace ridgeloom {

namespace {

namespace fs = std::filesystem;
using Level = PersistentLogger::Level;

constexpr int saveBatch = 50;
constexpr double summaryWindow = 300.0; // seconds, strict
constexpr qint64 applySliceMs = 20;      // results applied between two turns of the event loop

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

// The description of anything the import pipeline or a reader throws.
QString errorText(const std::exception& e)
{
    if (const auto* r = dynamic_cast<const RideImportError*>(&e)) return QString::fromStdString(r->errorDescription());
    return QString::fromUtf8(e.what());
}

// One activity file to read: a file on disk, or an entry of a ZIP archive.
struct ActivitySource {
    QString name; // the file's own name, without folders: the reader's choice and the failure lines
    QString path;
    std::shared_ptr<const ZipArchive> archive;
    ZipArchive::Entry entry;
};

// One activity file read and parsed on a worker: the ride, not in any context yet, or why it failed, or that the
// run's cancel ended its read or parse, or the encoding of its series (nothing of it is kept then).
struct ParsedFile {
    std::shared_ptr<PersistedRide> ride;
    std::optional<QString> failure;
    bool archiveOverLimit = false;
    bool stopped = false;
    bool stoppedEncoding = false;
};

// How far the parse workers' scheduling priority sits below this thread's (nice steps; Linux sets them per
// thread). With one worker per core at equal priority, the GUI thread took turns with them for a core: each
// batch save took twice as long, the workers ran out of files to parse behind it, and the window froze for
// 100 ms and more. Lower, they give way the moment this thread has work; they still take every core it
// leaves idle.
constexpr int parseWorkerNicenessStep = 5;

ParsedFile parseActivity(const ActivitySource& item, const std::string& source, const CancellationToken& cancel)
{
    // Once per pool thread (the pool is only for parsing): lowering one's own priority needs no privilege.
    thread_local const bool lowered = [] {
        const pid_t thread = ::gettid();
        return ::setpriority(PRIO_PROCESS, id_t(thread), ::getpriority(PRIO_PROCESS, id_t(thread)) + parseWorkerNicenessStep) == 0;
    }();
    (void)lowered;
    ParsedFile out;
    // A file of 100 MB takes seconds to read and parse: a cancel ends it between two pieces or elements.
    const Stop stop(cancel);
    try {
        QByteArray bytes;
        if (item.archive) {
            auto read = item.archive->read(item.entry, stop);
            if (!read) {
                out.stopped = read.error().cancelled;
                if (!out.stopped) out.failure = read.error().text;
                out.archiveOverLimit = read.error().archiveOverLimit;
                return out;
            }
            bytes = std::move(*read);
        } else {
            bytes = RideImportService::readImportFile(item.path, RideImportService::maxActivityFileSize, stop);
        }
        out.ride = RideImportService::importRide(bytes, item.name.toStdString(), std::string_view(source), stop);
    } catch (const RideImportService::StoppedWhileEncoding&) {
        out.stopped = out.stoppedEncoding = true;
    } catch (const Stopped&) {
        out.stopped = true;
    } catch (const std::exception& e) {
        out.failure = errorText(e);
    }
    return out;
}

// Reads and parses files on a pool ahead of the one being applied; the results come back in the files' order.
// The window is deep enough that the workers keep busy while the GUI thread is held by a batch save (tens of
// milliseconds, more on a loaded machine). Each waiting result is one parsed ride (its blobs already
// compressed), a few hundred kilobytes. Files not started when this goes away are dropped; those started
// finish on their own.
class ParseAhead {
public:
    static constexpr size_t filesPerWorker = 8;
    static constexpr size_t minimumDepth = 16;

    ParseAhead(QThreadPool& pool, std::vector<ActivitySource> items, std::string source, CancellationToken cancel)
        : pool_(pool), items_(std::move(items)), source_(std::move(source)), cancel_(std::move(cancel)),
          depth_(std::max(size_t(std::max(pool.maxThreadCount(), 1)) * filesPerWorker, minimumDepth))
    {
    }
    ParseAhead(const ParseAhead&) = delete;
    ParseAhead& operator=(const ParseAhead&) = delete;
    ~ParseAhead()
    {
        for (QFuture<ParsedFile>& f : ahead_) f.cancel();
    }

    size_t size() const { return items_.size(); }
    const ActivitySource& item(size_t i) const { return items_[i]; }

    // The next file's result, to be awaited.
    QFuture<ParsedFile> next()
    {
        for (; ahead_.size() < depth_ && started_ < items_.size(); ++started_)
            ahead_.push_back(QtConcurrent::run(&pool_, parseActivity, items_[started_], source_, cancel_));
        QFuture<ParsedFile> f = ahead_.front();
        ahead_.pop_front();
        return f;
    }

private:
    QThreadPool& pool_;
    const std::vector<ActivitySource> items_;
    const std::string source_;
    const CancellationToken cancel_;
    const size_t depth_;
    std::deque<QFuture<ParsedFile>> ahead_;
    size_t started_ = 0;
};

// Where a run's cancel found it, after the worker's answer for the file `name`: " while reading <name>" when the
// cancel stopped its read or parse, " while encoding <name>" when it stopped the encoding of its series,
// " before storing <name>" when it was read and encoded whole.
QString cancelledAtText(const ParsedFile& parsed, const QString& name)
{
    if (parsed.stoppedEncoding) return QStringLiteral(" while encoding ") + name;
    return (parsed.stopped ? QStringLiteral(" while reading ") : QStringLiteral(" before storing ")) + name;
}

std::vector<ActivitySource> filesOnDisk(const QStringList& paths)
{
    std::vector<ActivitySource> items;
    for (const QString& p : paths) items.push_back({fileName(p), p, nullptr, {}});
    return items;
}

// A "Ridgeloom Format" file read and decoded on a worker: the archive, or why it could not be read, or how far
// the read had come when the run was cancelled.
using DecodedArchive = Expected<RideArchiveImporter::Archive, RideArchiveImporter::ReadFailure>;

std::shared_ptr<DecodedArchive> decodeArchive(const QString& path, const CancellationToken& cancel)
{
    // A large archive takes seconds to read and decode: a cancel ends it between two pieces or two rides.
    return std::make_shared<DecodedArchive>(RideArchiveImporter::readFile(path, {}, cancel));
}

// A gzip stream starts with 1F 8B, whatever its name.
bool isGzipFile(const QString& path)
{
    if (!QFileInfo(path).isFile()) return false; // a pipe is never opened here: it could block
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(2);
    return head.size() == 2 && uchar(head[0]) == 0x1F && uchar(head[1]) == 0x8B;
}

// Lets the owner remove a folder, even one an archive marked read-only.
void makeRemovable(const QString& root)
{
    std::error_code ec;
    const fs::path base(QFile::encodeName(root).toStdString());
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (it->is_directory(statError) && !it->is_symlink(statError))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, statError);
    }
}

Expected<std::shared_ptr<ZipArchive>, QString> openZip(const QString& path, ZipArchive::Limits limits)
{
    return ZipArchive::open(path, limits);
}

QString reasonOf(const data::DataError& error) { return QString::fromStdString(error.reason()); }

// Takes what a run changed since its last save back out of the context after that save failed, so that no later
// save stores what the run did not count; answers how many of its rides left. What a run deleted to replace it
// comes back with it; rides another save stored meanwhile stay, and so do the changes of others.
int dropUnsaved(data::ModelContext::ChangeSet& changes, std::vector<std::shared_ptr<PersistedRide>>& unsaved)
{
    int dropped = 0;
    for (const auto& ride : unsaved)
        if (ride->hasChanges() && !ride->isDeleted()) ++dropped;
    changes.takeBack();
    unsaved.clear();
    return dropped;
}

} // namespace

// Totals of one bulk run, shared by its archives.
struct ImportRun::BulkTotals {
    explicit BulkTotals(data::ModelContext& context) : changes(context) {}
    QString source;
    const std::vector<GarminActivity>* summaries = nullptr; // Garmin only
    bool replaceExisting = false;
    int imported = 0, skipped = 0, skippedDeleted = 0, errors = 0, supplemented = 0, handled = 0;
    QStringList failures; // "file: reason"
    CancellationToken cancel;
    std::vector<std::shared_ptr<PersistedRide>> unsaved; // inserted since the run's last save
    data::ModelContext::ChangeSet changes; // what the run inserted and deleted since its last save
    std::optional<QString> stopped; // a save failed: why
    QString cancelledAt;            // where the run's cancel ended it, for the log
    bool cancelled() const { return cancel.isCancelled(); }
    bool ended() const { return cancelled() || stopped.has_value(); }
};

ImportRun::ImportRun(data::ModelContext& context, PersistentLogger& log, ImportObserver& observer,
                           Options options, QObject* parent)
    : QObject(parent), context_(context), log_(log), observer_(observer), options_(options)
{
    parsePool_.setMaxThreadCount(options_.parseWorkers > 0 ? options_.parseWorkers : QThread::idealThreadCount());
    // Quitting while a run is between two batch saves keeps what it inserted.
    if (QCoreApplication::instance() != nullptr)
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ImportRun::savePendingImport);
}

ImportRun::~ImportRun() { savePendingImport(); }

void ImportRun::savePendingImport()
{
    if (!runPending_) return;
    runPending_ = false;
    // The process is ending. On failure the activities stay in the context: the last save before the
    // process ends tries them once more, and its box tells the user what was not kept and why.
    if (!saveLogged(context_, "bulk import save on close", log_))
        log_.log(Level::error, QStringLiteral("Import"), QStringLiteral("The running import's last activities were not saved"));
}

bool ImportRun::saveTotals(BulkTotals& run, std::string_view label)
{
    const auto saved = saveLogged(context_, label, log_);
    if (saved) {
        run.unsaved.clear();
        run.changes.clear();
        return true;
    }
    run.imported -= dropUnsaved(run.changes, run.unsaved);
    run.stopped = reasonOf(saved.error());
    log_.log(Level::error, QStringLiteral("Import"),
             QStringLiteral("Import stopped after ") + QString::number(run.imported) +
                 QStringLiteral(" stored activities: ") + *run.stopped);
    return false;
}

void ImportRun::sweepStaleFolders(const QString& root)
{
    const QString prefix = QStringLiteral("ridgeloom-unzip-");
    const QFileInfoList folders =
        QDir(root).entryInfoList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& folder : folders) {
        if (folder.isSymLink()) continue;
        const QString rest = folder.fileName().mid(prefix.size());
        const qsizetype dash = rest.indexOf(QLatin1Char('-'));
        if (dash > 0) {
            bool ok = false;
            const qlonglong pid = rest.left(dash).toLongLong(&ok);
            if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) continue;
            // Still running (or another user's): not ours to remove.
            if (pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        }
        makeRemovable(folder.filePath());
        QDir(folder.filePath()).removeRecursively();
    }
}

// One file the run could not import: logged, and listed in "Import Complete".
void ImportRun::noteFailure(QStringList& failures, const QString& name, const QString& description)
{
    failures << name + QStringLiteral(": ") + description;
    log_.log(Level::error, QStringLiteral("Import"), QStringLiteral("Import failed for ") + name + QStringLiteral(": ") + description);
}

// ---- picked activity files ----

// Parsed on the pool, inserted here in the files' order, saved once at the end.
QCoro::Task<> ImportRun::importActivityFiles(QStringList paths, QString source, CancellationToken cancel)
{
    QPointer<ImportRun> self(this);
    ImportSummary summary;
    summary.kind = ImportSummary::Kind::pickedFiles;
    observer_.importCounted(int(paths.size()));
    ParseAhead parser(parsePool_, filesOnDisk(paths), source.toStdString(), cancel);
    std::vector<std::shared_ptr<PersistedRide>> inserted;
    data::ModelContext::ChangeSet changes(context_);
    QString cancelledAt; // where the run's cancel ended it, for the log
    for (size_t i = 0; i < parser.size(); ++i) {
        if (cancel.isCancelled()) break;
        QFuture<ParsedFile> parsing = parser.next();
        ParsedFile parsed = co_await parsing;
        if (!self) co_return;
        // A file read whole while the cancel came is not stored either: the run stops where the cancel found it.
        if (parsed.stopped || cancel.isCancelled()) {
            cancelledAt = cancelledAtText(parsed, parser.item(i).name);
            break;
        }
        observer_.importHandling(summary.imported + int(summary.failures.size()) + 1);
        if (!parsed.failure) {
            if (const auto added = changes.insert(parsed.ride); !added) parsed.failure = reasonOf(added.error());
        }
        if (parsed.failure) {
            noteFailure(summary.failures, parser.item(i).name, *parsed.failure);
            continue;
        }
        inserted.push_back(parsed.ride);
        ++summary.imported;
        runPending_ = true;
    }
    if (summary.imported > 0) {
        if (const auto saved = context_.save(); !saved) {
            log_.log(Level::error, QStringLiteral("Import"),
                     QStringLiteral("Failed to save imported activities: ") + QString::fromStdString(saved.error().localizedDescription()));
            summary.imported -= dropUnsaved(changes, inserted);
            summary.stopped = reasonOf(saved.error());
        } else {
            log_.log(Level::info, QStringLiteral("Import"),
                     QStringLiteral("Imported ") + QString::number(summary.imported) +
                         (summary.imported == 1 ? QStringLiteral(" activity") : QStringLiteral(" activities")));
        }
    }
    runPending_ = false;
    summary.cancelled = cancel.isCancelled();
    if (summary.cancelled)
        log_.log(Level::info, QStringLiteral("Import"),
                 QStringLiteral("Activity files import: ") + QString::number(summary.imported) + QStringLiteral(" of ") +
                     QString::number(parser.size()) + QStringLiteral(" imported (cancelled") + cancelledAt + QLatin1Char(')'));
    observer_.importFinished(summary);
}

// ---- ZIP archives and the Garmin export ----

// Every archive in turn: open and list it, count its activity files, import them; then the final save and the
// summary. A cancelled run stops before its next file and keeps and saves what it imported.
QCoro::Task<> ImportRun::importZipArchives(QStringList archives, BulkSource bulk, CancellationToken cancel)
{
    QPointer<ImportRun> self(this);
    BulkTotals run(context_);
    run.source = bulk.source;
    run.summaries = bulk.isGarmin ? &bulk.summaries : nullptr;
    run.replaceExisting = bulk.replaceExisting;
    run.cancel = cancel;

    for (const QString& path : archives) {
        if (run.ended()) break;
        const QString name = fileName(path);
        std::shared_ptr<const ZipArchive> archive;
        std::vector<ZipArchive::Entry> entries;
        QStringList looseFiles;
        int count = 0;
        if (isGzipFile(path)) {
            // A gzip-wrapped activity file picked as an archive: the pipeline reads it as a file.
            looseFiles << path;
            count = 1;
        } else {
            observer_.importOpening(name);
            const ZipArchive::Limits limits = options_.zip;
            auto opened = co_await QtConcurrent::run(openZip, path, limits);
            if (!self) co_return;
            // Told at once, and named with its own reason among the run's failures in the summary.
            const auto failArchive = [&](const QString& description) {
                ++run.errors;
                log_.log(Level::error, QStringLiteral("Import"), QStringLiteral("Failed to unzip ") + name + QStringLiteral(": ") + description);
                run.failures << name + QStringLiteral(": ") + description;
                observer_.importFailed(name + QStringLiteral(": ") + description);
            };
            if (!opened) {
                failArchive(opened.error());
                observer_.importCounted(0);
                continue;
            }
            if (run.cancelled()) {
                observer_.importCounted(0);
                break;
            }
            archive = std::move(*opened);
            // Only the activity files. Every one the archive refused, and every one alone over the entry cap,
            // is left out, counted and listed in the summary with its reason.
            std::vector<ZipArchive::Entry> wanted;
            std::vector<ZipArchive::Refusal> refused;
            int64_t total = 0;
            for (const ZipArchive::Refusal& r : archive->refused())
                if (ImportFormats::isActivityFile(r.name)) refused.push_back(r);
            for (const ZipArchive::Entry& entry : archive->entries()) {
                if (!ImportFormats::isActivityFile(entry.name)) continue;
                if (entry.declaredSize > limits.maxEntrySize) {
                    refused.push_back({entry.name, ZipArchive::tooLargeText(limits.maxEntrySize)});
                    continue;
                }
                wanted.push_back(entry);
                total += entry.declaredSize;
            }
            for (const ZipArchive::Refusal& r : refused) {
                ++run.errors;
                noteFailure(run.failures, r.name, r.reason);
            }
            if (total > limits.maxArchiveSize) {
                const auto megabytes = [](int64_t bytes) { return QString::number((bytes + 999'999) / 1'000'000); };
                failArchive(QStringLiteral("its activity files would take ") + megabytes(total) +
                            QStringLiteral(" MB unpacked, more than the limit of ") + megabytes(limits.maxArchiveSize) + QStringLiteral(" MB"));
                observer_.importCounted(0);
                continue;
            }
            entries = std::move(wanted);
            count = int(entries.size());
        }
        co_await nextEventLoopTurn();
        if (!self) co_return;
        observer_.importCounted(count);
        if (!co_await importEntries(std::move(archive), std::move(entries), std::move(looseFiles), run)) co_return;
    }

    co_await nextEventLoopTurn();
    if (!self) co_return;
    if (!run.changes.isEmpty()) (void)saveTotals(run, "bulk import final save"); // a failure ends in `stopped`
    runPending_ = false;
    const QString cancelled = run.cancelled() ? QStringLiteral(" (cancelled") + run.cancelledAt + QLatin1Char(')') : QString();
    if (bulk.isGarmin)
        log_.log(Level::info, QStringLiteral("Import"),
                 QStringLiteral("Garmin import: ") + QString::number(run.imported) + QStringLiteral(" imported (") +
                     QString::number(run.supplemented) + QStringLiteral(" supplemented from JSON), ") +
                     QString::number(run.skipped) + QStringLiteral(" skipped, ") + QString::number(run.errors) +
                     QStringLiteral(" errors") + cancelled);
    else
        log_.log(Level::info, QStringLiteral("Import"),
                 bulk.source + QStringLiteral(" import: ") + QString::number(run.imported) + QStringLiteral(" imported, ") +
                     QString::number(run.skipped) + QStringLiteral(" skipped, ") + QString::number(run.errors) +
                     QStringLiteral(" errors") + cancelled);
    ImportSummary summary;
    summary.kind = ImportSummary::Kind::bulk;
    summary.imported = run.imported;
    summary.skipped = run.skipped;
    summary.skippedDeleted = run.skippedDeleted;
    summary.failures = run.failures;
    summary.cancelled = run.cancelled();
    summary.stopped = run.stopped;
    observer_.importFinished(summary);
}

// The files of one archive against the rides stored when the archive starts. False when the runner went away.
// The pool reads and parses files ahead; this thread takes their results in the files' order, so duplicates,
// errors and batches come out as a one-by-one run would give them. Results already parsed are applied a
// slice of time at a time between turns of the event loop.
QCoro::Task<bool> ImportRun::importEntries(std::shared_ptr<const ZipArchive> archive,
                                              std::vector<ZipArchive::Entry> entries, QStringList looseFiles, BulkTotals& run)
{
    QPointer<ImportRun> self(this);
    // Fetched once per archive: rides inserted from this archive are not in it, soft-deleted ones are (and
    // are kept apart too, to tell a skipped copy of a deleted activity from a duplicate).
    std::vector<std::shared_ptr<PersistedRide>> existing, live;
    if (auto rides = context_.fetch<PersistedRide>()) {
        existing = std::move(*rides);
    } else {
        // Without the stored activities no file can be told from a copy of one: importing on would store
        // duplicates. The run stops here and says why.
        run.stopped = QStringLiteral("The activities already stored could not be read to tell copies of them apart. ") +
                      reasonOf(rides.error());
        log_.log(Level::error, QStringLiteral("Import"),
                 QStringLiteral("Import stopped: the stored activities could not be read: ") +
                     QString::fromStdString(rides.error().localizedDescription()));
        co_return true;
    }
    for (const auto& r : existing)
        if (r->isLive()) live.push_back(r);

    std::vector<ActivitySource> items = filesOnDisk(looseFiles);
    for (ZipArchive::Entry& entry : entries) items.push_back({fileName(entry.name), QString(), archive, std::move(entry)});
    ParseAhead parser(parsePool_, std::move(items), run.source.toStdString(), run.cancel);
    QElapsedTimer slice;
    slice.start();
    for (size_t i = 0; i < parser.size(); ++i) {
        if (slice.elapsed() >= applySliceMs) {
            co_await nextEventLoopTurn();
            if (!self) co_return false;
            slice.restart();
        }
        if (run.cancelled()) co_return true;
        QFuture<ParsedFile> parsing = parser.next();
        if (!parsing.isFinished()) {
            // Waiting for a worker hands the event loop its turn anyway.
            ParsedFile waited = co_await parsing;
            (void)waited;
            if (!self) co_return false;
            slice.restart();
        }
        ParsedFile parsed = parsing.result();
        // A stopped read answers no ride; one read whole while the cancel came is not stored either.
        if (parsed.stopped || run.cancelled()) {
            run.cancelledAt = cancelledAtText(parsed, parser.item(i).name);
            co_return true;
        }
        const int current = ++run.handled;
        observer_.importHandling(current);

        std::shared_ptr<PersistedRide> ride = std::move(parsed.ride);
        if (parsed.failure) {
            ++run.errors;
            noteFailure(run.failures, parser.item(i).name, *parsed.failure);
            continue;
        }

        const bool replacing = RideImportService::isDuplicateImport(ride->date(), ride->duration(), existing);
        if (replacing && !run.replaceExisting) {
            ++run.skipped;
            // A duplicate only of activities the user deleted is told apart: importing its file alone brings it back.
            if (!RideImportService::isDuplicateImport(ride->date(), ride->duration(), live)) ++run.skippedDeleted;
            continue;
        }

        if (run.summaries) {
            const double start = ride->date().timeIntervalSince1970();
            for (const GarminActivity& s : *run.summaries) {
                if (!(std::abs(s.startTimestamp.timeIntervalSince1970() - start) < summaryWindow)) continue;
                if (!ride->activityType() || *ride->activityType() == "other") {
                    ride->setActivityType(std::string(GarminImportService::activityType(s.activityType).rawValue()));
                    ++run.supplemented;
                }
                if (ride->averageHeartRate() == 0 && s.avgHR > 0) ride->setAverageHeartRate(s.avgHR);
                if (ride->maxHeartRate() == 0 && s.maxHR > 0) ride->setMaxHeartRate(s.maxHR);
                if (ride->calories() == 0 && s.calories > 0) ride->setCalories(s.calories);
                if (ride->elevationGain() == 0 && s.elevationGain > 0) ride->setElevationGain(s.elevationGain);
                break;
            }
        }

        if (const auto added = run.changes.insert(ride); !added) {
            // The store could not give the ride an identifier: nothing of it is kept, and what it would
            // have replaced stays.
            log_.log(Level::error, QStringLiteral("Persistence"),
                     QStringLiteral("Import could not add a ride: ") + QString::fromStdString(added.error().message));
            ++run.errors;
            noteFailure(run.failures, parser.item(i).name, reasonOf(added.error()));
            continue;
        }
        runPending_ = true;
        run.unsaved.push_back(ride);
        if (replacing) {
            // Replacing: every stored ride the new one duplicates goes for good, with its photos.
            for (const auto& old : existing)
                if (!old->isDeleted() && RideImportService::overlapsAsDuplicate(ride->date(), ride->duration(), *old))
                    run.changes.deleteModel(*old);
        }
        if (++run.imported % saveBatch == 0) {
            co_await nextEventLoopTurn();
            if (!self) co_return false;
            const bool saved = saveTotals(run, "bulk import batch");
            runPending_ = false;
            if (!saved) co_return true;
            // The save (and the live lists it re-runs) took this turn: the next slice starts on a fresh one.
            co_await nextEventLoopTurn();
            if (!self) co_return false;
            slice.restart();
        }
    }
    co_return true;
}

// ---- archives in Ridgeloom Format ----

QCoro::Task<> ImportRun::importArchives(QStringList paths, CancellationToken cancel)
{
    QPointer<ImportRun> self(this);
    int totalImported = 0, totalSkipped = 0;
    QStringList failures;
    std::optional<QString> stopped;
    QString cancelledAt; // what the run was doing when its cancel ended it, for the log

    for (const QString& path : paths) {
        if (cancel.isCancelled() || stopped) break;
        const QString name = fileName(path);
        // Read and decoded on a worker; this thread only inserts, a slice of rides at a time.
        QFuture<std::shared_ptr<DecodedArchive>> reading = QtConcurrent::run(decodeArchive, path, cancel);
        std::shared_ptr<DecodedArchive> decoded = co_await reading;
        if (!self) co_return;
        if (!*decoded && decoded->error().stopped()) {
            const size_t read = *decoded->error().stoppedAfter;
            cancelledAt = QStringLiteral(" while reading ") + name + QStringLiteral(", ") + QString::number(read) +
                          (read == 1 ? QStringLiteral(" activity") : QStringLiteral(" activities")) + QStringLiteral(" of it read");
            break;
        }
        if (*decoded) {
            const RideArchiveImporter::Archive& archive = decoded->value();
            observer_.importCounted(int(archive.rides.size()));
            auto importer = RideArchiveImporter::Importer::begin(archive, context_);
            std::optional<data::DataError> error;
            if (!importer) error = importer.error();
            while (!error && !importer->done() && !cancel.isCancelled()) {
                co_await nextEventLoopTurn();
                if (!self) co_return;
                QElapsedTimer slice;
                slice.start();
                while (!error && !importer->done() && !cancel.isCancelled() && slice.elapsed() < applySliceMs) {
                    observer_.importHandling(totalImported + totalSkipped + importer->position() + 1);
                    if (auto stepped = importer->step(); !stepped) error = stepped.error();
                }
            }
            if (!error) {
                if (auto saved = importer->finish(); !saved) error = saved.error();
            }
            if (importer) {
                // After a failure these count only what an earlier batch of the archive stored.
                totalImported += importer->counts().imported;
                totalSkipped += importer->counts().skipped;
            }
            if (!error) continue;
            // The store failed: the run stops here and says why; what it counted is stored.
            stopped = reasonOf(*error);
            log_.log(Level::error, QStringLiteral("Import"),
                     QStringLiteral("Archive import stopped at ") + name + QStringLiteral(": ") +
                         QString::fromStdString(error->localizedDescription()));
            break;
        }
        co_await nextEventLoopTurn();
        if (!self) co_return;
        const QString text = name + QStringLiteral(": ") + QString::fromStdString(decoded->error().reason);
        observer_.importFailed(text);
        failures << text;
        log_.log(Level::error, QStringLiteral("Import"), QStringLiteral("Archive import failed for ") + text);
    }

    co_await nextEventLoopTurn();
    if (!self) co_return;
    log_.log(Level::info, QStringLiteral("Import"),
             QStringLiteral("Archive import: ") + QString::number(totalImported) + QStringLiteral(" imported, ") +
                 QString::number(totalSkipped) + QStringLiteral(" skipped") +
                 (cancel.isCancelled() ? QStringLiteral(" (cancelled") + cancelledAt + QLatin1Char(')') : QString()));
    ImportSummary summary;
    summary.kind = ImportSummary::Kind::archives;
    summary.imported = totalImported;
    summary.skipped = totalSkipped;
    summary.failures = failures;
    summary.cancelled = cancel.isCancelled();
    summary.stopped = stopped;
    observer_.importFinished(summary);
}

} // namespace ridgeloom
