/*
 * Writes timestamped log lines to the system log and to one file per session, and manages the
 * stored log files. log drops lines below the level set under "logLevel" in the defaults, stamps
 * the time on the caller's thread and queues the write; every queued task holds State weakly, so
 * tasks still queued when the logger goes do nothing. The constructor fills any missing
 * Environment hooks, opens the session file in the usual root or else in the first fallback root
 * that works, then queues a clean-up of files older than the retention cut-off. Listing, sizing
 * and deleting go through the same State.
 */
#include "diagnostics/PersistentLogger.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/diagnostics/SystemLog.h"
#include "platform/json/Numbers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <unistd.h>

namespace ridgeloom {

namespace {

#ifdef RIDGELOOM_BUILD_NUMBER
constexpr const char* buildNumber = RIDGELOOM_BUILD_NUMBER;
#else
constexpr const char* buildNumber = "";
#endif

// The texts are plain ASCII literals, so Latin-1 conversion keeps them exactly.
QString platformName(PersistentLogger::Platform platform)
{
    const std::string_view t = PersistentLogger::text(platform);
    return QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size()));
}

// "yyyy-MM-dd HH:mm:ss.SSS" in local time.
std::string lineTime(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    std::string out;
    // 23 is the exact length of the format: 4+2+2 date digits, 2+2+2 time digits, 3 millisecond
    // digits and 6 separators.
    out.reserve(23);
    numbers::appendZeroPadded(out, d.year(), 4);
    out += '-';
    numbers::appendZeroPadded(out, d.month(), 2);
    out += '-';
    numbers::appendZeroPadded(out, d.day(), 2);
    out += ' ';
    numbers::appendZeroPadded(out, t.hour(), 2);
    out += ':';
    numbers::appendZeroPadded(out, t.minute(), 2);
    out += ':';
    numbers::appendZeroPadded(out, t.second(), 2);
    out += '.';
    numbers::appendZeroPadded(out, t.msec(), 3);
    return out;
}

// "yyyy-MM-dd_HHmmss" in local time.
QString sessionTime(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    std::string out;
    numbers::appendZeroPadded(out, d.year(), 4);
    out += '-';
    numbers::appendZeroPadded(out, d.month(), 2);
    out += '-';
    numbers::appendZeroPadded(out, d.day(), 2);
    out += '_';
    numbers::appendZeroPadded(out, t.hour(), 2);
    numbers::appendZeroPadded(out, t.minute(), 2);
    numbers::appendZeroPadded(out, t.second(), 2);
    // Only digits, '-' and '_' go in, so Latin-1 is exact; fixed widths make these strings sort by
    // name in time order, which the newest-first listing relies on.
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

// Warn and error both become the system log's error type; a value outside the enum also ends
// there.
SystemLog::Type systemLogType(PersistentLogger::Level level)
{
    switch (level) {
    case PersistentLogger::Level::debug:
        return SystemLog::Type::debug;
    case PersistentLogger::Level::info:
        return SystemLog::Type::info;
    case PersistentLogger::Level::warn:
    case PersistentLogger::Level::error:
        break;
    }
    return SystemLog::Type::error;
}

} // namespace

// Everything queued work needs. Queued tasks hold it weakly; the logger holds the only strong reference.
struct PersistentLogger::State {
    Environment env;

    // Touched only on the queue, and during start-up before anything is queued.
    std::unique_ptr<QFile> file;
    // Set even when the file could not be opened; cleanUp never removes this path.
    QString currentLogFile;
    // Set once, at start, when the logs root could not be written.
    QString fallbackRoot;

    // Chosen in order: the fallback root, then the environment's root cleaned of redundant
    // separators, then the user's generic data folder plus "/Ridgeloom/Logs".
    QString logsRoot() const
    {
        if (!fallbackRoot.isEmpty())
            return fallbackRoot;
        if (!env.logsRoot.isEmpty())
            return QDir::cleanPath(env.logsRoot);
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Ridgeloom/Logs");
    }

    // text gives "Linux" for Platform::macOS, so this computer's sessions go in <root>/Linux.
    QString platformFolder(Platform platform) const { return logsRoot() + QLatin1Char('/') + platformName(platform); }

    QString diagnosticsDirectory() const
    {
        const QString path = logsRoot() + QStringLiteral("/Diagnostics");
        // Created on every call, so a caller such as the crash service can write into it at once;
        // a failed mkpath is not reported.
        QDir().mkpath(path);
        return path;
    }

    // The folders whose ".log" files belong to a platform: this computer's own, then the one older versions wrote.
    QStringList platformFolders(Platform platform) const
    {
        // For macOS two folders: its own, then the one named by legacyDesktopFolder under the same
        // root.
        QStringList folders{platformFolder(platform)};
        if (platform == Platform::macOS) {
            const std::string_view legacy = legacyDesktopFolder;
            folders << logsRoot() + QLatin1Char('/') + QString::fromLatin1(legacy.data(), qsizetype(legacy.size()));
        }
        return folders;
    }

    QStringList logFiles(Platform platform) const
    {
        // Paired with the bare name because ordering goes by name alone, whichever folder a file
        // came from.
        std::vector<std::pair<QString, QString>> named; // (name, path)
        for (const QString& folder : platformFolders(platform)) {
            // Without QDir::Hidden, hidden files are skipped; a missing folder lists nothing.
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)) {
                // The extension must be exactly "log": "x.LOG" is not a log file.
                if (QFileInfo(name).suffix() == QLatin1String("log")) named.emplace_back(name, folder + QLatin1Char('/') + name);
            }
        }
        // b < a orders names from last to first, so with fixed-width times the newest session
        // comes first; being stable, one name found in two folders keeps the own folder's copy
        // first.
        std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
        QStringList paths;
        paths.reserve(qsizetype(named.size()));
        for (const auto& entry : named)
            paths.append(entry.second);
        return paths;
    }

    void startSession()
    {
        const QString folder = platformFolder(Platform::macOS);
        const QString path = folder + QStringLiteral("/session_") + sessionTime(env.now()) + QStringLiteral(".log");
        // Two sessions started in the same second share this path, and Truncate leaves only the
        // later one's lines.
        auto handle = std::make_unique<QFile>(path);
        // Replaces a file of the same name. Unbuffered: every write goes straight to the file.
        if (handle->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            file = std::move(handle);
        else
            file.reset(); // the session goes on without a file: lines still reach the system log
        currentLogFile = path;

        QString version = QCoreApplication::applicationVersion();
        if (version.isEmpty())
            version = QStringLiteral("unknown");
        // *buildNumber is zero only when the build number is empty, which shows as "unknown".
        const QString build = *buildNumber ? QString::fromUtf8(buildNumber) : QStringLiteral("unknown");
        const QString banner = QStringLiteral("=== Ridgeloom Log Session Started ===\n    Platform: ")
            + platformName(Platform::macOS) + QStringLiteral(" | Version: ") + version + QStringLiteral(" | Build: ")
            + build + QLatin1Char('\n');
        if (file)
            file->write(banner.toUtf8());
    }

    void writeLine(const QDateTime& time, Level level, const std::string& category, const std::string& message)
    {
        std::string line;
        // 48 covers the brackets, the 23-character time, the platform and level texts and the
        // separators, as in "[<time>] [Linux] [INFO] [App] text".
        line.reserve(48 + category.size() + message.size());
        line += '[';
        line += lineTime(time);
        line += "] [";
        line += text(Platform::macOS);
        line += "] [";
        line += text(level);
        line += "] [";
        line += category;
        line += "] ";
        line += message;
        line += '\n';

        // The system log gets every line, even when the session has no file.
        SystemLog::write(systemLogType(level), line);

        if (file) {
            file->write(line.data(), static_cast<qint64>(line.size()));
            // Each line reaches the disk before the next queued work runs.
            ::fsync(file->handle());
        }
    }

    bool isOlderThan(const QString& path, const QDateTime& cutoff) const
    {
        const std::optional<QDateTime> created = env.creationDate(path);
        // A file whose creation date is unknown or invalid is never old, so it is kept;
        // fileCreationDate gives none where the file system records no birth time.
        return created && created->isValid() && *created < cutoff;
    }

    void cleanUp()
    {
        const std::optional<QDateTime> cutoff = env.retentionCutoff(env.now());
        // Without a cut-off nothing can be judged old: keep everything rather than delete it all.
        if (!cutoff || !cutoff->isValid())
            return;

        // Every platform's files, not only this computer's, are judged by the same cut-off.
        for (const Platform platform : allPlatforms) {
            for (const QString& path : logFiles(platform)) {
                // The open session file is skipped even if its creation date is before the
                // cut-off.
                if (path != currentLogFile && isOlderThan(path, *cutoff))
                    QFile::remove(path);
            }
        }

        const QDir diagnostics(diagnosticsDirectory());
        // Unlike logFiles, every entry here counts, hidden and system files included, whatever the
        // extension.
        const QStringList names =
            diagnostics.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QString& name : names) {
            const QString path = diagnostics.filePath(name);
            if (isOlderThan(path, *cutoff))
                QFile::remove(path);
        }
    }

    void deleteAll()
    {
        // Closing first lets the current session file be removed with the others; the Diagnostics
        // folder is left alone, and startSession then opens a fresh file with a new banner.
        file.reset();
        for (const Platform platform : allPlatforms) {
            for (const QString& path : logFiles(platform))
                QFile::remove(path);
        }
        startSession();
    }
};

std::string_view PersistentLogger::text(Level level)
{
    switch (level) {
    case Level::debug:
        return "DEBUG";
    case Level::info:
        return "INFO";
    case Level::warn:
        return "WARN";
    case Level::error:
        return "ERROR";
    }
    // Reached only for a value outside the enum.
    return "INFO";
}

std::optional<PersistentLogger::Level> PersistentLogger::level(std::string_view text)
{
    // Exact, case-sensitive match: "warn" or "Warn" give nullopt.
    for (const Level candidate : {Level::debug, Level::info, Level::warn, Level::error}) {
        if (text == PersistentLogger::text(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::string_view PersistentLogger::text(Platform platform)
{
    switch (platform) {
    case Platform::iOS:
        return "iOS";
    case Platform::watchOS:
        return "watchOS";
    case Platform::macOS:
        return "Linux";
    }
    return "Linux";
}

QString PersistentLogger::fileTimestamp(const QDateTime& time)
{
    return sessionTime(time);
}

std::optional<QDateTime> PersistentLogger::fileCreationDate(const QString& path)
{
    const QDateTime born = QFileInfo(path).birthTime();
    if (!born.isValid())
        return std::nullopt;
    return born;
}

std::optional<QDateTime> PersistentLogger::defaultRetentionCutoff(const QDateTime& now)
{
    // Calendar days in local time: a day across a daylight-saving change still counts as one day.
    const QDateTime cutoff = now.addDays(-retentionDays);
    // An invalid now, or a shift that leaves the valid range, gives no cut-off, and cleanUp then
    // deletes nothing.
    if (!now.isValid() || !cutoff.isValid())
        return std::nullopt;
    return cutoff;
}

PersistentLogger::PersistentLogger(Environment environment) : state_(std::make_shared<State>())
{
    Environment& env = state_->env;
    env = std::move(environment);
    // Each hook the caller left empty gets the real one: the current clock, the file birth time,
    // the retention rule and the shared defaults.
    if (!env.now)
        env.now = [] { return QDateTime::currentDateTime(); };
    if (!env.creationDate)
        env.creationDate = &PersistentLogger::fileCreationDate;
    if (!env.retentionCutoff)
        env.retentionCutoff = &PersistentLogger::defaultRetentionCutoff;
    if (!env.defaults)
        env.defaults = &UserDefaults::shared();

    // QFile does not create folders, so the platform folder must exist before the session file
    // opens.
    QDir().mkpath(state_->platformFolder(Platform::macOS));
    state_->startSession();
    if (!state_->file) {
        // The usual folder cannot be written (a read-only or full disk, a file in the way): the logs go where
        // they can be read back, and the diagnostics window follows them there.
        QStringList fallbacks = env.fallbackRoots;
        // With no roots given, the runtime folder and then the generic cache folder are tried,
        // each plus "/Ridgeloom/Logs"; a location Qt cannot name is skipped.
        if (fallbacks.isEmpty()) {
            for (const auto location : {QStandardPaths::RuntimeLocation, QStandardPaths::GenericCacheLocation}) {
                const QString base = QStandardPaths::writableLocation(location);
                if (!base.isEmpty()) fallbacks << base + QStringLiteral("/Ridgeloom/Logs");
            }
        }
        for (const QString& root : fallbacks) {
            // Set before mkpath so platformFolder and the session path resolve under this root.
            state_->fallbackRoot = QDir::cleanPath(root);
            QDir().mkpath(state_->platformFolder(Platform::macOS));
            state_->startSession();
            if (state_->file)
                break;
        }
        // No root worked: back to the usual root, with a session that has no file, so lines reach
        // only the system log.
        if (!state_->file) {
            state_->fallbackRoot.clear();
            state_->startSession();
        }
    }
    // Queued, so the clean-up runs off the caller's thread after construction, and does nothing if
    // the logger is gone first.
    queue_.async([weak = std::weak_ptr<State>(state_)] {
        if (const auto state = weak.lock())
            state->cleanUp();
    });
}

PersistentLogger::PersistentLogger() : PersistentLogger(Environment{}) {}

PersistentLogger::~PersistentLogger()
{
    // Queued work holds the state weakly: dropping it here turns whatever is still queued into nothing.
    // The queue's destructor then runs those empty tasks and stops its thread.
    state_.reset();
}

PersistentLogger& PersistentLogger::shared()
{
    // Built on first call; the crash service's shared instance uses this same logger.
    static PersistentLogger instance;
    return instance;
}

PersistentLogger::Level PersistentLogger::minimumLevel() const
{
    // Read on every log call, so a change to the setting takes effect on the next line; a value
    // matching no level text, "debug" in lower case included, means info.
    const QString setting = state_->env.defaults->stringValue(QStringLiteral("logLevel"), QStringLiteral("INFO"));
    for (const Level candidate : {Level::debug, Level::info, Level::warn, Level::error}) {
        const std::string_view t = text(candidate);
        if (setting == QLatin1String(t.data(), static_cast<qsizetype>(t.size())))
            return candidate;
    }
    return Level::info;
}

void PersistentLogger::log(Level level, std::string_view category, std::string_view message)
{
    // Drops a line whose level comes before the setting in the enum's order, before any time is
    // taken or work queued.
    if (level < minimumLevel())
        return;
    // Stamped here, on the caller's thread, so the line shows when log was called, not when the
    // queue wrote it.
    const QDateTime time = state_->env.now();
    // Copied into owned strings because the views may point into buffers that end when this call
    // returns.
    queue_.async([weak = std::weak_ptr<State>(state_), time, level, category = std::string(category),
                  message = std::string(message)] {
        if (const auto state = weak.lock())
            state->writeLine(time, level, category, message);
    });
}

void PersistentLogger::log(Level level, const QString& category, const QString& message)
{
    const QByteArray c = category.toUtf8();
    // UTF-8 bytes; the arrays live until the inner call has copied them.
    const QByteArray m = message.toUtf8();
    log(level, std::string_view(c.constData(), static_cast<size_t>(c.size())),
        std::string_view(m.constData(), static_cast<size_t>(m.size())));
}

void PersistentLogger::log(Level level, const char* category, const char* message)
{
    // A null pointer is written as empty text.
    log(level, std::string_view(category ? category : ""), std::string_view(message ? message : ""));
}

DetachedFailureLog PersistentLogger::detachedFailureLog()
{
    // Captures this, so the callback is valid only while this logger lives; the shared one lives
    // until exit.
    return [this](std::string_view what, std::string_view reason) {
        log(Level::error, std::string_view("Task"), std::string(what) + " stopped: " + std::string(reason));
    };
}

QStringList PersistentLogger::logFiles(Platform platform) const
{
    return state_->logFiles(platform);
}

std::vector<std::pair<PersistentLogger::Platform, QString>> PersistentLogger::allLogFiles() const
{
    std::vector<std::pair<Platform, QString>> files;
    for (const Platform platform : allPlatforms) {
        for (const QString& path : logFiles(platform))
            files.emplace_back(platform, path);
    }
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return QFileInfo(b.second).fileName() < QFileInfo(a.second).fileName();
    });
    return files;
}

int64_t PersistentLogger::totalLogSize() const
{
    int64_t total = 0;
    for (const auto& entry : allLogFiles())
        total += QFileInfo(entry.second).size(); // a file gone meanwhile counts 0
    return total;
}

void PersistentLogger::deleteAllLogs()
{
    // Queued behind any lines already waiting, so those are written first and then deleted with
    // the rest.
    queue_.async([weak = std::weak_ptr<State>(state_)] {
        if (const auto state = weak.lock())
            state->deleteAll();
    });
}

QString PersistentLogger::diagnosticsDirectory() const
{
    return state_->diagnosticsDirectory();
}

// True only when the constructor settled on a fallback root.
bool PersistentLogger::usesFallbackRoot() const { return !state_->fallbackRoot.isEmpty(); }

QString PersistentLogger::logsRootDirectory() const
{
    return state_->logsRoot();
}

void PersistentLogger::waitUntilIdle()
{
    // main calls this after the last save so that lines queued by then reach the session file
    // before the process ends.
    queue_.sync();
}

} // namespace ridgeloom
