#include "ui/main/ImportActions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTimer>
#include <QCoreApplication>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <csignal>
#include <cerrno>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cmath>
#include <filesystem>
#include <limits>

#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "interchange/RideArchiveImporter.h"
#include "interchange/RideImportError.h"
#include "interchange/RideImportService.h"
#include "ui/main/ActionDialogs.h"
#include "ui/main/MainWindowModel.h"

namespace ridgeloom {

namespace {

namespace fs = std::filesystem;
using Level = PersistentLogger::Level;

constexpr int saveBatch = 50;
constexpr size_t maxArchiveFileSize = 1'000'000'000; // a Ridgeloom Format file, read whole
constexpr size_t maxListingSize = 256'000'000;        // unzip's listing of one archive
constexpr qsizetype namesPerUnzip = 500;              // entry names given to one unzip run
constexpr double summaryWindow = 300.0; // seconds, strict
constexpr qint64 archiveSliceMs = 20;    // rides of an archive inserted between two turns of the event loop
constexpr int cancelCheckMs = 10;        // how often a running unzip looks whether its run was cancelled

// Hands the event loop one turn, so the window redraws between files.
QCoro::Task<> yieldToEventLoop() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

// The description of anything the import pipeline or a reader throws.
QString errorText(const std::exception& e)
{
    if (const auto* r = dynamic_cast<const RideImportError*>(&e)) return QString::fromStdString(r->errorDescription());
    return QString::fromUtf8(e.what());
}

// One activity file read and parsed on a worker: the ride, not in any context yet, or why it failed.
struct ParsedFile {
    std::shared_ptr<PersistedRide> ride;
    std::optional<QString> failure;
};

// How far the parse workers' scheduling priority sits below this thread's (nice steps; Linux sets them per thread). With one
// worker per core at equal priority, the main thread took turns with them for a core: each batch save took
// twice as long, the workers ran out of files to parse behind it, and the window froze for 100 ms and more.
// Lower, they give way the moment this thread has work; they still take every core it leaves idle.
constexpr int parseWorkerNicenessStep = 5;

ParsedFile parseActivityFile(const QString& path, const std::string& source)
{
    // Once per pool thread (the pool is only for parsing): lowering one's own priority needs no privilege.
    thread_local const bool lowered = [] {
        const pid_t thread = ::gettid();
        return ::setpriority(PRIO_PROCESS, id_t(thread), ::getpriority(PRIO_PROCESS, id_t(thread)) + parseWorkerNicenessStep) == 0;
    }();
    (void)lowered;
    ParsedFile out;
    try {
        const QByteArray bytes = RideImportService::readImportFile(path);
        out.ride = RideImportService::importRide(bytes, fileName(path).toStdString(), std::string_view(source));
    } catch (const std::exception& e) {
        out.failure = errorText(e);
    }
    return out;
}

// Reads and parses files on a pool ahead of the one being applied; the results come back in the files' order.
// The window is deep enough that the workers keep busy while this thread is held by a batch save (tens of
// milliseconds, more on a loaded machine): with only a couple of files per worker queued they ran dry there and
// the whole import waited on each save. Each waiting result is one parsed ride (its blobs already compressed),
// a few hundred kilobytes. Files not started when this goes away are dropped; those started finish on their own.
class ParseAhead {
public:
    static constexpr size_t filesPerWorker = 8;
    static constexpr size_t minimumDepth = 16;

    ParseAhead(QThreadPool& pool, const QStringList& files, std::string source)
        : pool_(pool), files_(files), source_(std::move(source)),
          depth_(std::max(size_t(std::max(pool.maxThreadCount(), 1)) * filesPerWorker, minimumDepth))
    {
    }
    ParseAhead(const ParseAhead&) = delete;
    ParseAhead& operator=(const ParseAhead&) = delete;
    ~ParseAhead()
    {
        for (QFuture<ParsedFile>& f : ahead_) f.cancel();
    }

    // The next file's result, to be awaited.
    QFuture<ParsedFile> next()
    {
        for (; ahead_.size() < depth_ && started_ < files_.size(); ++started_)
            ahead_.push_back(QtConcurrent::run(&pool_, parseActivityFile, files_[started_], source_));
        QFuture<ParsedFile> f = ahead_.front();
        ahead_.pop_front();
        return f;
    }

private:
    QThreadPool& pool_;
    const QStringList files_;
    const std::string source_;
    const size_t depth_;
    std::deque<QFuture<ParsedFile>> ahead_;
    qsizetype started_ = 0;
};

// A "Ridgeloom Format" file read and decoded on a worker: the archive, or why it could not be read.
struct DecodedArchive {
    std::optional<RideArchiveImporter::Archive> archive;
    std::optional<QString> failure;
};

std::shared_ptr<DecodedArchive> decodeArchive(const QString& path)
{
    auto out = std::make_shared<DecodedArchive>();
    try {
        const QByteArray bytes = RideImportService::readImportFile(path, maxArchiveFileSize);
        out->archive = RideArchiveImporter::decode(std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const RideImportError& e) {
        out->failure = QString::fromStdString(e.errorDescription());
    } catch (const RideArchiveImporter::DecodingError& e) {
        out->failure = QString::fromStdString(e.localizedDescription());
    }
    return out;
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

// The duplicate test's overlap rule for one stored ride: more than half of the shorter duration.
bool overlaps(Date start, double duration, const PersistedRide& ride)
{
    const double s1 = start.timeIntervalSince1970(), e1 = s1 + duration;
    const double s2 = ride.date().timeIntervalSince1970(), e2 = s2 + ride.duration();
    const double overlap = std::min(e1, e2) - std::max(s1, s2);
    const double shorter = std::min(duration, ride.duration());
    return overlap > 0 && shorter > 0 && overlap / shorter > 0.5;
}

std::vector<std::shared_ptr<PersistedRide>> allStoredRides(data::ModelContext& context)
{
    auto rides = context.fetch<PersistedRide>();
    if (!rides) return {};
    return std::move(*rides);
}

// Lets the owner remove what unzip made, even folders an archive marked read-only.
void makeRemovable(const QString& root)
{
    std::error_code ec;
    const fs::path base(QFile::encodeName(root).toStdString());
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code statError;
        if (fs::is_directory(it->symlink_status(statError)))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, statError);
    }
}

// Removes an unpacked archive's folder, on the worker that calls it; takes the archive over.
void removeUnpackedArchive(ImportActions::UnpackedArchive* archive) { delete archive; }

} // namespace

ImportActions::UnpackedArchive::~UnpackedArchive()
{
    if (folder && folder->isValid()) makeRemovable(folder->path());
}

ImportActions::ImportActions(MainWindowModel& model, ActionDialogs& dialogs, QObject* parent)
    : ImportActions(model, dialogs, Options{}, parent)
{
}

ImportActions::ImportActions(MainWindowModel& model, ActionDialogs& dialogs, Options options, QObject* parent)
    : QObject(parent), model_(model), dialogs_(dialogs), options_(std::move(options))
{
    parsePool_.setMaxThreadCount(options_.parseWorkers > 0 ? options_.parseWorkers : QThread::idealThreadCount());
    sweepStaleFolders(temporaryRoot());
    // Quitting while a run is between two batch saves keeps what it inserted.
    if (QCoreApplication::instance() != nullptr)
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ImportActions::savePendingImport);
}

ImportActions::~ImportActions()
{
    // The awaiting run sees this object gone when unzip's end reaches it, and stops.
    if (runningUnzip_) runningUnzip_->kill();
    savePendingImport();
}

void ImportActions::savePendingImport()
{
    if (!runPending_) return;
    runPending_ = false;
    saveLogged(model_.modelContext(), "bulk import save on close", model_.log());
}

void ImportActions::sweepStaleFolders(const QString& root)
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

bool ImportActions::isActivityFileExtension(const QString& s)
{
    return s == QLatin1String("fit") || s == QLatin1String("gpx") || s == QLatin1String("tcx") || s == QLatin1String("gz");
}

QString ImportActions::temporaryRoot() const
{
    return options_.temporaryRoot.isEmpty() ? QDir::tempPath() : options_.temporaryRoot;
}

// ---- menu items ----

void ImportActions::importFromStrava()
{
    const QStringList picked =
        dialogs_.chooseFiles(QStringLiteral("Select Strava GPX files or Strava bulk export ZIP."), stravaFileFilters());
    if (picked.isEmpty()) return;
    QStringList zips;
    for (const QString& p : picked)
        if (QFileInfo(p).suffix().toLower() == QLatin1String("zip")) zips << p;
    if (!zips.isEmpty())
        startBulkImport(zips, QStringLiteral("Strava"));
    else
        importActivityFiles(picked, QStringLiteral("Strava"));
}

// Every kind of file the pipeline reads, in either case, and a way to pick any file.
QStringList ImportActions::stravaFileFilters()
{
    return {QStringLiteral("Activity files and exports (*.gpx *.fit *.tcx *.gz *.zip *.GPX *.FIT *.TCX *.GZ *.ZIP)"),
            QStringLiteral("All files (*)")};
}

void ImportActions::importFromZIP()
{
    const QStringList picked =
        dialogs_.chooseFiles(QStringLiteral("Select ZIP files containing activity files (GPX, TCX, FIT)."),
                             {QStringLiteral("Archives (*.zip *.gz *.ZIP *.GZ)")});
    if (picked.isEmpty()) return;
    startBulkImport(picked, QStringLiteral("ZIP Import"));
}

void ImportActions::importFromGarmin()
{
    const auto folder = dialogs_.chooseFolder(QStringLiteral("Select the Garmin export folder (the folder containing DI_CONNECT)."),
                                              QStringLiteral("Select Folder"), ActionDialogs::FileUse::importing);
    if (!folder) return;
    const auto folders = GarminImportService::locateFolders(*folder);
    if (!folders.uploadedFiles) {
        dialogs_.showMessage(QStringLiteral("Garmin Data Not Found"),
                             QStringLiteral("Could not find DI_CONNECT/DI-Connect-Uploaded-Files in the selected folder. "
                                            "Make sure you selected the top-level Garmin export folder."));
        return;
    }
    std::vector<QString> archives = GarminImportService::uploadedArchives(*folders.uploadedFiles);
    if (archives.empty()) {
        dialogs_.showMessage(QStringLiteral("No Activity Files Found"),
                             QStringLiteral("No ZIP files found in DI-Connect-Uploaded-Files."));
        return;
    }
    confirmGarminImport(std::move(archives), folders.fitness);
}

// The activity records are read on a worker (an export holds thousands); then the confirmation.
QCoro::Task<> ImportActions::confirmGarminImport(std::vector<QString> archives, std::optional<QString> fitnessFolder)
{
    QPointer<ImportActions> self(this);
    std::vector<GarminActivity> summaries;
    if (fitnessFolder) {
        summaries = co_await QtConcurrent::run(GarminImportService::loadSummaries, *fitnessFolder);
        if (!self) co_return;
    }
    const auto replace = dialogs_.confirmWithOption(QStringLiteral("Garmin Import"),
                                                    garminConfirmationText(archives.size(), summaries.size()),
                                                    QStringLiteral("Replace existing activities"),
                                                    QStringLiteral("Import"), QStringLiteral("Cancel"));
    if (!replace) co_return;
    startGarminImport(std::move(archives), std::move(summaries), *replace);
}

QString ImportActions::garminConfirmationText(size_t archiveCount, size_t summaryCount)
{
    QString text = QStringLiteral("Found ") + QString::number(archiveCount) + QStringLiteral(" ZIP file") +
                   (archiveCount == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" with activity data.");
    if (summaryCount > 0)
        text += QStringLiteral(" Also found ") + QString::number(summaryCount) +
                QStringLiteral(" activity records for metadata (activity type, HR, calories).");
    return text + QStringLiteral("\n\nImport now?");
}

void ImportActions::chooseArchivesToImport()
{
    model_.edit([](ActionState& a) { a.showArchivePicker = true; });
    const QStringList picked = dialogs_.chooseFiles(QString(), {QStringLiteral("Ridgeloom Format (*.json *.JSON)")});
    model_.edit([](ActionState& a) { a.showArchivePicker = false; });
    // Dismissing the picker without a choice does nothing.
    if (!picked.isEmpty()) handleArchivePick(picked);
}

QString ImportActions::stravaExportHelpText()
{
    return QStringList{
        QStringLiteral("Single Activity:"),
        QStringLiteral("1. Open an activity on www.strava.com"),
        QStringLiteral("2. Click the \"...\" menu and select \"Export GPX\""),
        QStringLiteral("3. Use \"Import from Strava\u2026\" to import the GPX file"),
        QString(),
        QStringLiteral("Bulk Export (all activities):"),
        QStringLiteral("1. Go to Strava \u2192 Settings \u2192 My Account"),
        QStringLiteral("2. Scroll to \"Download or Delete Your Account\""),
        QStringLiteral("3. Click \"Request Your Archive\""),
        QStringLiteral("4. Strava will email a link to download your data"),
        QStringLiteral("5. Download and save the ZIP file"),
        QStringLiteral("6. Use \"Import from ZIP\" to import the entire archive"),
    }.join(QLatin1Char('\n'));
}

QString ImportActions::garminExportHelpText()
{
    return QStringList{
        QStringLiteral("Single Activity:"),
        QStringLiteral("1. Open an activity on connect.garmin.com"),
        QStringLiteral("2. Click the gear icon and select \"Export to GPX\" or \"Export to TCX\""),
        QStringLiteral("3. Use \"Import from Strava\u2026\" (it takes any GPX, TCX or FIT file) to import the file"),
        QString(),
        QStringLiteral("Bulk Export (all activities):"),
        QStringLiteral("1. Go to www.garmin.com and sign in to your account"),
        QStringLiteral("2. Select \"Data Management\" from your account menu"),
        QStringLiteral("3. Click \"REQUEST DATA EXPORT\""),
        QStringLiteral("4. Garmin will email a download link (may take up to 48 hours)"),
        QStringLiteral("5. Download the ZIP file (the link expires in 3 days)"),
        QStringLiteral("6. Extract the ZIP \u2014 activity files are in DI_CONNECT/DI-Connect-Uploaded-Files"),
        QStringLiteral("7. Use \"Import from ZIP\" to import the ZIP files from that folder"),
    }.join(QLatin1Char('\n'));
}

void ImportActions::showStravaExportHelp()
{
    dialogs_.showMessage(QStringLiteral("How to Export from Strava"), stravaExportHelpText());
}

void ImportActions::showGarminExportHelp()
{
    dialogs_.showMessage(QStringLiteral("How to Export from Garmin"), garminExportHelpText());
}

// ---- picked activity files ----

void ImportActions::importActivityFiles(const QStringList& paths, const QString& source)
{
    if (paths.isEmpty()) {
        model_.refreshAfterImport();
        return;
    }
    TaskHandle task;
    model_.edit([&](ActionState& a) {
        a.isImporting = true;
        a.importTotal = int(paths.size());
        a.importCurrent = 0;
        a.importProgress = 0;
        a.importTask = task;
        a.importCancelled = false;
    });
    runActivityFiles(paths, source, task); // runs on by itself; "Cancel" on the card reaches it
}

// Parsed on the pool, inserted here in the files' order, saved once at the end (or on the way out).
QCoro::Task<> ImportActions::runActivityFiles(QStringList paths, QString source, TaskHandle task)
{
    QPointer<ImportActions> self(this);
    data::ModelContext& context = model_.modelContext();
    PersistentLogger& log = model_.log();
    int inserted = 0;
    QStringList failures;
    ParseAhead parser(parsePool_, paths, source.toStdString());
    for (const QString& path : paths) {
        if (task.isCancelled()) break;
        QFuture<ParsedFile> parsing = parser.next();
        ParsedFile parsed = co_await parsing;
        if (!self) co_return;
        const int current = inserted + int(failures.size()) + 1;
        model_.edit([current](ActionState& a) {
            a.importCurrent = current;
            a.importProgress = a.importTotal >= 1 ? double(current) / a.importTotal : 0.0;
        });
        if (!parsed.failure) {
            if (const auto error = context.insert(parsed.ride))
                parsed.failure = QString::fromStdString(error->message);
        }
        if (parsed.failure) {
            noteFailure(failures, fileName(path), *parsed.failure);
            continue;
        }
        ++inserted;
        runPending_ = true;
    }
    if (inserted > 0) {
        if (const auto error = context.save())
            log.log(Level::error, QStringLiteral("Import"),
                    QStringLiteral("Failed to save imported activities: ") +
                        QString::fromStdString(error->localizedDescription()));
        else
            log.log(Level::info, QStringLiteral("Import"),
                    QStringLiteral("Imported ") + QString::number(inserted) +
                        (inserted == 1 ? QStringLiteral(" activity") : QStringLiteral(" activities")));
    }
    runPending_ = false;
    model_.edit([&task](ActionState& a) {
        a.isImporting = false;
        a.importTask.reset();
        a.importCancelled = task.isCancelled();
    });
    model_.refreshAfterImport();
    if (failures.isEmpty() && !task.isCancelled()) {
        emit runFinished();
        co_return;
    }
    // Failed files are always told, with their reasons: alone as an error, beside successes in the summary.
    if (inserted == 0 && !task.isCancelled()) {
        model_.edit([&](ActionState& a) { a.importError = failures.join(QLatin1Char('\n')); });
        model_.presentAlert(AlertKind::importError);
    } else {
        model_.edit([&](ActionState& a) {
            a.importCount = inserted;
            a.importSkipped = 0;
            a.importFailures = failures;
        });
        model_.presentAlert(AlertKind::importComplete);
    }
    emit runFinished();
}

// ---- ZIP archives and the Garmin export ----

void ImportActions::startBulkImport(const QStringList& archives, const QString& source)
{
    model_.edit([](ActionState& a) {
        a.isImporting = true;
        a.importTotal = 0;
        a.importCurrent = 0;
        a.importProgress = 0;
    });
    runBulkImport(archives, source); // runs on by itself; "Cancel" on the card reaches it
}

QCoro::Task<> ImportActions::runBulkImport(QStringList archives, QString source)
{
    QPointer<ImportActions> self(this);
    Run run;
    run.source = source;
    beginRun(run);
    co_await runArchives(std::move(archives), run);
    if (!self) co_return;
    model_.log().log(Level::info, QStringLiteral("Import"),
                     source + QStringLiteral(" import: ") + QString::number(run.imported) + QStringLiteral(" imported, ") +
                         QString::number(run.skipped) + QStringLiteral(" skipped, ") + QString::number(run.errors) +
                         QStringLiteral(" errors"));
    emit runFinished();
}

void ImportActions::startGarminImport(std::vector<QString> archives, std::vector<GarminActivity> summaries,
                                      bool replaceExisting)
{
    model_.edit([](ActionState& a) {
        a.isImporting = true;
        a.importTotal = 0;
        a.importCurrent = 0;
        a.importProgress = 0;
    });
    runGarminImport(std::move(archives), std::move(summaries), replaceExisting);
}

QCoro::Task<> ImportActions::runGarminImport(std::vector<QString> archives, std::vector<GarminActivity> summaries,
                                             bool replaceExisting)
{
    QPointer<ImportActions> self(this);
    Run run;
    run.source = QStringLiteral("Garmin");
    run.summaries = &summaries;
    run.replaceExisting = replaceExisting;
    beginRun(run);
    QStringList paths;
    for (const QString& a : archives) paths << a;
    co_await runArchives(std::move(paths), run);
    if (!self) co_return;
    model_.log().log(Level::info, QStringLiteral("Import"),
                     QStringLiteral("Garmin import: ") + QString::number(run.imported) + QStringLiteral(" imported (") +
                         QString::number(run.supplemented) + QStringLiteral(" supplemented from JSON), ") +
                         QString::number(run.skipped) + QStringLiteral(" skipped, ") + QString::number(run.errors) +
                         QStringLiteral(" errors"));
    emit runFinished();
}

// The card's "Cancel" reaches the run through its handle.
void ImportActions::beginRun(Run& run)
{
    model_.edit([&run](ActionState& a) {
        a.importTask = run.task;
        a.importCancelled = false;
    });
}

// Every archive in turn: unpack, count its files, import them; then the final save, the sidebar rebuild and
// "Import Complete". A cancelled run stops before its next file and keeps and saves what it imported.
QCoro::Task<> ImportActions::runArchives(QStringList archives, Run& run)
{
    QPointer<ImportActions> self(this);
    for (const QString& archive : archives) {
        if (run.cancelled()) break;
        QStringList files;
        std::optional<UnpackedArchive> unpacked;
        if (isGzipFile(archive)) {
            // A gzip-wrapped activity file picked as an archive: unzip cannot open it, the pipeline can.
            files << archive;
        } else {
            const QString name = fileName(archive);
            model_.edit([&name](ActionState& a) { a.importUnpacking = name; });
            unpacked = co_await unpackArchive(archive, run.task.token());
            if (!self) co_return;
            // Cancelled while unzip ran: it was ended, and what it unpacked goes with `unpacked`.
            if (run.cancelled()) {
                model_.edit([](ActionState& a) { a.importUnpacking.clear(); });
                break;
            }
            if (unpacked->error) {
                ++run.errors;
                reportUnpackFailure(archive, *unpacked->error);
            }
            const QString tooLarge = QStringLiteral("larger than ") +
                                     QString::number(RideImportService::maxActivityFileSize / 1'000'000) +
                                     QStringLiteral(" MB when unpacked");
            for (const QString& entry : unpacked->refused) {
                ++run.errors;
                model_.log().log(Level::error, QStringLiteral("Import"),
                                 QStringLiteral("Import failed for ") + entry + QStringLiteral(": ") + tooLarge);
            }
            if (!unpacked->refused.isEmpty()) {
                // Shown, not only counted: the user learns which file was left out and why.
                const QString text = fileName(archive) + QStringLiteral(": ") + unpacked->refused.front() +
                                     QStringLiteral(" is ") + tooLarge;
                model_.edit([&](ActionState& a) { a.importError = text; });
                model_.presentAlert(AlertKind::importError);
            }
            if (!unpacked->launched) {
                model_.edit([](ActionState& a) { a.importUnpacking.clear(); });
                continue;
            }
            files = unpacked->files;
        }
        co_await yieldToEventLoop();
        if (!self) co_return;
        model_.edit([&](ActionState& a) {
            a.importTotal += int(files.size());
            a.importUnpacking.clear();
        });
        if (!co_await importFiles(files, run)) co_return;
        if (unpacked) {
            // Its folder goes on a worker: removing thousands of unpacked files held this thread for 100 ms.
            auto* folder = new UnpackedArchive(std::move(*unpacked));
            unpacked.reset();
            QFuture<void> removal = QtConcurrent::run(removeUnpackedArchive, folder);
            co_await removal;
            if (!self) co_return;
        }
    }

    co_await yieldToEventLoop();
    if (!self) co_return;
    if (run.imported >= 1) saveLogged(model_.modelContext(), "bulk import final save", model_.log());
    runPending_ = false;
    model_.edit([&run](ActionState& a) {
        a.isImporting = false;
        a.importTask.reset();
        a.importCancelled = run.cancelled();
    });
    model_.refreshAfterImport();
    model_.edit([&](ActionState& a) {
        a.importCount = run.imported;
        a.importSkipped = run.skipped;
        a.importFailures = run.failures;
    });
    model_.presentAlert(AlertKind::importComplete);
}

// One file the run could not import: logged, and listed in "Import Complete".
void ImportActions::noteFailure(QStringList& failures, const QString& name, const QString& description)
{
    failures << name + QStringLiteral(": ") + description;
    model_.log().log(Level::error, QStringLiteral("Import"),
                     QStringLiteral("Import failed for ") + name + QStringLiteral(": ") + description);
}

// The files of one archive against the rides stored when the archive starts. False when the window went away.
// The pool reads and parses files ahead; this thread takes their results in the files' order, so duplicates,
// errors and batches come out as a one-by-one run would give them.
QCoro::Task<bool> ImportActions::importFiles(const QStringList& files, Run& run)
{
    QPointer<ImportActions> self(this);
    data::ModelContext& context = model_.modelContext();
    // Fetched once per archive: rides inserted from this archive are not in it, soft-deleted ones are.
    const std::vector<std::shared_ptr<PersistedRide>> existing = allStoredRides(context);
    const std::string source = run.source.toStdString();

    ParseAhead parser(parsePool_, files, source);
    for (const QString& path : files) {
        co_await yieldToEventLoop();
        if (!self) co_return false;
        if (run.cancelled()) co_return true;
        QFuture<ParsedFile> parsing = parser.next();
        ParsedFile parsed = co_await parsing;
        if (!self) co_return false;
        const int current = ++run.handled;
        model_.edit([current](ActionState& a) {
            a.importCurrent = current;
            a.importProgress = a.importTotal >= 1 ? double(current) / a.importTotal : 0.0;
        });

        std::shared_ptr<PersistedRide> ride = std::move(parsed.ride);
        if (parsed.failure) {
            ++run.errors;
            noteFailure(run.failures, fileName(path), *parsed.failure);
            continue;
        }

        const bool replacing = RideImportService::isDuplicateImport(ride->date(), ride->duration(), existing);
        if (replacing && !run.replaceExisting) {
            ++run.skipped;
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

        if (const auto error = context.insert(ride)) {
            // The store could not give the ride an identifier: nothing of it is kept, and what it would
            // have replaced stays.
            model_.log().log(Level::error, QStringLiteral("Persistence"),
                             QStringLiteral("Import could not add a ride: ") + QString::fromStdString(error->message));
            ++run.errors;
            continue;
        }
        runPending_ = true;
        if (replacing) {
            // Replacing: every stored ride the new one duplicates goes for good, with its photos.
            for (const auto& old : existing)
                if (!old->isDeleted() && overlaps(ride->date(), ride->duration(), *old)) context.deleteModel(*old);
        }
        if (++run.imported % saveBatch == 0) {
            co_await yieldToEventLoop();
            if (!self) co_return false;
            saveLogged(context, "bulk import batch", model_.log());
            runPending_ = false;
        }
    }
    co_return true;
}

// A failed unpack is logged and shown; the run goes on with the next archive.
void ImportActions::reportUnpackFailure(const QString& archive, const QString& description)
{
    const QString name = fileName(archive);
    model_.log().log(Level::error, QStringLiteral("Import"),
                     QStringLiteral("Failed to unzip ") + name + QStringLiteral(": ") + description);
    model_.edit([&](ActionState& a) { a.importError = name + QStringLiteral(": ") + description; });
    model_.presentAlert(AlertKind::importError);
}

QCoro::Task<ImportActions::UnzipOutcome> ImportActions::runUnzip(QStringList arguments, QString outputFile,
                                                                   CancellationToken cancel)
{
    QPointer<ImportActions> self(this);
    UnzipOutcome outcome;
    QProcess process;
    process.setProgram(options_.unzipProgram);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(outputFile.isEmpty() ? QProcess::nullDevice() : outputFile);
    process.setStandardErrorFile(QProcess::nullDevice());
    // No controlling terminal: unzip cannot stop to ask for a password. And it dies with this process, even
    // one killed outright, instead of running on as an orphan (checked against a parent gone before the call).
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
    });
    process.start();
    // Starting takes a few milliseconds and a program that cannot be run is told apart at once, so this
    // short wait is synchronous (the asynchronous one would sit out its whole time-out on a failed start).
    if (!process.waitForStarted(5000)) {
        outcome.error = process.errorString();
        co_return outcome;
    }
    outcome.launched = true;
    if (process.state() != QProcess::NotRunning) {
        runningUnzip_ = &process;
        // "Cancel" ends unzip where it is instead of waiting for the whole archive.
        QTimer cancelCheck;
        cancelCheck.setInterval(cancelCheckMs);
        QObject::connect(&cancelCheck, &QTimer::timeout, &process, [&process, &cancelCheck, cancel] {
            if (!cancel.isCancelled()) return;
            cancelCheck.stop();
            process.kill();
        });
        cancelCheck.start();
        co_await qCoro(&process, &QProcess::finished);
        if (self) runningUnzip_ = nullptr;
    }
    if (cancel.isCancelled()) {
        outcome.error = QStringLiteral("cancelled");
        co_return outcome;
    }
    // 0: done; 1: done with warnings (entries it refused to write, for example). Anything else failed.
    if (process.exitStatus() != QProcess::NormalExit)
        outcome.error = QStringLiteral("unzip stopped unexpectedly");
    else if (process.exitCode() > 1)
        outcome.error = QStringLiteral("the archive could not be unpacked (unzip exit status ") +
                        QString::number(process.exitCode()) + QLatin1Char(')');
    co_return outcome;
}

QCoro::Task<ImportActions::UnpackedArchive> ImportActions::unpackArchive(QString archive, CancellationToken cancel)
{
    QPointer<ImportActions> self(this);
    UnpackedArchive result;
    result.folder = std::make_unique<QTemporaryDir>(temporaryRoot() + QStringLiteral("/ridgeloom-unzip-") +
                                                    QString::number(::getpid()) + QStringLiteral("-XXXXXX"));
    if (!result.folder->isValid()) {
        result.error = QStringLiteral("Could not create a temporary folder: ") + result.folder->errorString();
        co_return result;
    }
    const QString path = QFileInfo(archive).absoluteFilePath(); // absolute: it never reads as an option
    if (!QFileInfo(path).isFile()) {
        result.error = QStringLiteral("Not a regular file");
        co_return result;
    }

    // The listing first: the declared size of every entry.
    const QString listing = result.folder->filePath(QStringLiteral(".listing"));
    QStringList listArguments{QStringLiteral("-l"), path};
    const UnzipOutcome listed = co_await runUnzip(std::move(listArguments), listing, cancel);
    if (!self) co_return result;
    result.launched = listed.launched;
    if (listed.error) {
        result.error = listed.error;
        co_return result;
    }
    std::vector<ZipEntry> entries;
    try {
        entries = parseZipListing(RideImportService::readImportFile(listing, maxListingSize));
    } catch (const std::exception& e) {
        result.error = QStringLiteral("the archive could not be listed: ") + errorText(e);
        co_return result;
    }
    QFile::remove(listing);

    QStringList wanted;
    int64_t total = 0;
    for (const ZipEntry& entry : entries) {
        if (!isActivityFileExtension(QFileInfo(entry.name).suffix().toLower())) continue;
        if (entry.size > int64_t(RideImportService::maxActivityFileSize)) {
            result.refused << entry.name;
            continue;
        }
        wanted << entry.name;
        total += entry.size;
    }
    const int64_t available = QStorageInfo(result.folder->path()).bytesAvailable();
    const auto megabytes = [](int64_t bytes) { return QString::number((bytes + 999'999) / 1'000'000); };
    if (total > maxUnpackedArchiveSize) {
        result.error = QStringLiteral("its activity files would take ") + megabytes(total) +
                       QStringLiteral(" MB unpacked, more than the limit of ") + megabytes(maxUnpackedArchiveSize) +
                       QStringLiteral(" MB");
        co_return result;
    }
    if (available >= 0 && total > available) {
        result.error = QStringLiteral("its activity files would take ") + megabytes(total) +
                       QStringLiteral(" MB unpacked, more than the ") + megabytes(available) +
                       QStringLiteral(" MB free in the temporary folder");
        co_return result;
    }

    // Only the activity files, a slice of names per run; each name matched literally.
    for (qsizetype from = 0; from < wanted.size(); from += namesPerUnzip) {
        QStringList arguments{QStringLiteral("-o"), path};
        for (const QString& name : wanted.mid(from, namesPerUnzip)) arguments << literalPattern(name);
        arguments << QStringLiteral("-d") << result.folder->path();
        const UnzipOutcome unpacked = co_await runUnzip(std::move(arguments), QString(), cancel);
        if (!self) co_return result;
        if (unpacked.error) {
            result.error = unpacked.error;
            break;
        }
    }
    if (cancel.isCancelled()) co_return result;
    result.files = activityFilesUnder(result.folder->path());
    co_return result;
}

std::vector<ImportActions::ZipEntry> ImportActions::parseZipListing(const QByteArray& listing)
{
    // "   Length  Date       Time    Name": the size, two columns, three spaces, then the name as it stands.
    static const QRegularExpression line(QStringLiteral("^\\s*(\\d+)\\s+\\S+\\s+\\S+   (.+)$"));
    std::vector<ZipEntry> entries;
    bool inTable = false;
    for (const QByteArray& raw : listing.split('\n')) {
        if (raw.startsWith("---------")) {
            if (inTable) break; // the line above the totals
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        const QRegularExpressionMatch m = line.match(QFile::decodeName(raw));
        if (!m.hasMatch()) continue;
        bool ok = false;
        const qlonglong size = m.captured(1).toLongLong(&ok);
        entries.push_back({m.captured(2), ok ? int64_t(size) : std::numeric_limits<int64_t>::max()});
    }
    return entries;
}

QString ImportActions::literalPattern(const QString& name)
{
    // unzip reads names as wildcard patterns: a bracket of one character matches that character alone (a
    // closing bracket outside a set is already literal), and a backslash escapes itself.
    QString out;
    for (const QChar c : name) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            out += QLatin1Char('[') + c + QLatin1Char(']');
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

QStringList ImportActions::activityFilesUnder(const QString& root)
{
    QStringList out;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::path(QFile::encodeName(root).toStdString()), ec);
    if (ec) return out;
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code statError;
        // Regular files only: no symbolic link is followed, no device or pipe is opened.
        if (!fs::is_regular_file(it->symlink_status(statError)) || statError) continue;
        const fs::path relative = it->path().lexically_normal().lexically_relative(base);
        if (relative.empty() || *relative.begin() == "..") continue;
        const QString path = QFile::decodeName(QByteArray::fromStdString(it->path().string()));
        if (isActivityFileExtension(QFileInfo(path).suffix().toLower())) out << path;
    }
    return out;
}

// ---- archives in Ridgeloom Format ----

void ImportActions::handleArchivePickError(const QString& description)
{
    model_.edit([&](ActionState& a) { a.importError = description; });
    model_.presentAlert(AlertKind::importError);
}

void ImportActions::handleArchivePick(const QStringList& paths)
{
    model_.edit([](ActionState& a) {
        a.isImporting = true;
        a.importCurrent = 0;
        a.importTotal = 0;
        a.importProgress = 0;
    });
    importArchives(paths);
}

QCoro::Task<> ImportActions::importArchives(QStringList paths)
{
    QPointer<ImportActions> self(this);
    TaskHandle task;
    model_.edit([&task](ActionState& a) {
        a.importTask = task;
        a.importCancelled = false;
    });
    int totalImported = 0, totalSkipped = 0;
    QStringList failures;

    for (const QString& path : paths) {
        if (task.isCancelled()) break;
        const QString name = fileName(path);
        // Read and decoded on a worker; this thread only inserts, a slice of rides at a time.
        std::shared_ptr<DecodedArchive> decoded = co_await QtConcurrent::run(decodeArchive, path);
        if (!self) co_return;
        std::optional<QString> failure = decoded->failure;
        if (decoded->archive) {
            const RideArchiveImporter::Archive& archive = *decoded->archive;
            model_.edit([count = int(archive.rides.size())](ActionState& a) { a.importTotal += count; });
            auto importer = RideArchiveImporter::Importer::begin(archive, model_.modelContext());
            std::optional<data::DataError> error;
            if (!importer) error = importer.error();
            while (!error && !importer->done() && !task.isCancelled()) {
                co_await yieldToEventLoop();
                if (!self) co_return;
                QElapsedTimer slice;
                slice.start();
                while (!error && !importer->done() && !task.isCancelled() && slice.elapsed() < archiveSliceMs) {
                    const int current = totalImported + totalSkipped + importer->position() + 1;
                    model_.edit([current](ActionState& a) {
                        a.importCurrent = current;
                        a.importProgress = a.importTotal >= 1 ? double(current) / a.importTotal : 0.0;
                    });
                    error = importer->step();
                }
            }
            if (!error) error = importer->finish();
            if (!error) {
                totalImported += importer->counts().imported;
                totalSkipped += importer->counts().skipped;
                continue;
            }
            failure = QString::fromStdString(error->localizedDescription());
        }
        co_await yieldToEventLoop();
        if (!self) co_return;
        const QString description = *failure;
        model_.edit([&](ActionState& a) { a.importError = name + QStringLiteral(": ") + description; });
        model_.presentAlert(AlertKind::importError);
        failures << name + QStringLiteral(": ") + description;
        model_.log().log(Level::error, QStringLiteral("Import"),
                         QStringLiteral("Archive import failed for ") + name + QStringLiteral(": ") + description);
    }

    co_await yieldToEventLoop();
    if (!self) co_return;
    model_.edit([&task](ActionState& a) {
        a.isImporting = false;
        a.importTask.reset();
        a.importCancelled = task.isCancelled();
    });
    model_.refreshAfterImport();
    model_.edit([&](ActionState& a) {
        a.importCount = totalImported;
        a.importSkipped = totalSkipped;
        a.importFailures = failures;
    });
    model_.presentAlert(AlertKind::importComplete);
    model_.log().log(Level::info, QStringLiteral("Import"),
                     QStringLiteral("Archive import: ") + QString::number(totalImported) + QStringLiteral(" imported, ") +
                         QString::number(totalSkipped) + QStringLiteral(" skipped") +
                         (task.isCancelled() ? QStringLiteral(" (cancelled)") : QString()));
    emit runFinished();
}

} // namespace ridgeloom
