#pragma once

#include "platform/diagnostics/DetachedTask.h"
#include "platform/diagnostics/SerialQueue.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ridgeloom {

class UserDefaults;

// The process-wide logger. Each accepted event becomes one line of this launch's session file
// (Logs/Linux/session_<local start time>.log) and is mirrored to the system log. The logger also owns the
// Diagnostics folder beside the platform folders and, once per launch, removes log and diagnostics files
// created more than 7 days ago.
//
// `log` may be called from any thread: it reads the minimum level (the `logLevel` setting) and the clock
// there and leaves formatting and file work to the logger's serial queue. Queued work holds the logger
// only weakly: once the logger is destroyed, work still queued writes nothing.
class PersistentLogger {
public:
    enum class Level {
        debug = 0,
        info = 1,
        warn = 2,
        error = 3,
    };

    // The platforms of the application family, each with a log folder. The desktop writes only `macOS`, which
    // stands for this computer: its folder and its tag are "Linux", and the files an earlier version kept under
    // "macOS" are listed, measured, aged out and deleted with it.
    enum class Platform {
        iOS,
        watchOS,
        macOS,
    };
    static constexpr std::array<Platform, 3> allPlatforms{Platform::iOS, Platform::watchOS, Platform::macOS};

    static constexpr int retentionDays = 7;

    // "DEBUG", "INFO", "WARN", "ERROR".
    static std::string_view text(Level level);
    // Only an exact, case-sensitive level text gives a level.
    static std::optional<Level> level(std::string_view text);
    // "iOS", "watchOS", "Linux": also the name of the platform's log folder.
    static std::string_view text(Platform platform);
    // The folder this computer's logs were kept in before they were named for the system they run on.
    static constexpr std::string_view legacyDesktopFolder = "macOS";

    // What the logger takes from its surroundings. Every field left empty gets the real thing.
    struct Environment {
        // Root of the log folders. Empty: $XDG_DATA_HOME/Ridgeloom/Logs, looked up again on every use.
        QString logsRoot;
        // The current time.
        std::function<QDateTime()> now;
        // When a file was created; nothing when the file system cannot tell.
        std::function<std::optional<QDateTime>(const QString& path)> creationDate;
        // The retention cut-off for a given current time; nothing when it cannot be computed.
        std::function<std::optional<QDateTime>(const QDateTime& now)> retentionCutoff;
        // Where `logLevel` is read. Null: UserDefaults::shared(). Must outlive the logger.
        UserDefaults* defaults = nullptr;
        // Where the logs go instead, in this order, when no session file can be started under the logs root
        // (the first that works is kept for the launch). Empty: $XDG_RUNTIME_DIR/Ridgeloom/Logs, then
        // $XDG_CACHE_HOME/Ridgeloom/Logs.
        QStringList fallbackRoots;
    };

    // Starts a logger: creates the "macOS" folder, starts a session file and queues the clean-up of old files.
    explicit PersistentLogger(Environment environment);
    PersistentLogger();
    // Work still queued is dropped; a line being written when this runs is finished first.
    ~PersistentLogger();

    PersistentLogger(const PersistentLogger&) = delete;
    PersistentLogger& operator=(const PersistentLogger&) = delete;

    // The application's logger, made on first use with the real environment.
    static PersistentLogger& shared();

    // Logs one event (UTF-8 texts). Returns at once; the line is written later, in call order.
    void log(Level level, std::string_view category, std::string_view message);
    void log(Level level, const QString& category, const QString& message);
    void log(Level level, const char* category, const char* message);

    // A place for the failures of tasks left to run by themselves (`setDetachedFailureLog`): each becomes an
    // ERROR line "<what> stopped: <reason>" under the category "Task". The logger must outlive its use.
    DetachedFailureLog detachedFailureLog();

    // The ".log" files of one platform folder, newest first (file name descending); empty when the
    // folder is missing or unreadable. Hidden files and other extensions (also "LOG") are left out.
    QStringList logFiles(Platform platform) const;
    // The ".log" files of all three folders, by file name descending across platforms.
    std::vector<std::pair<Platform, QString>> allLogFiles() const;
    // Sum of the sizes of `allLogFiles`, in bytes.
    int64_t totalLogSize() const;

    // Queues: close the session file, delete the ".log" files of all three platform folders (the
    // Diagnostics folder stays), start a new session. Returns at once.
    void deleteAllLogs();

    // The Diagnostics folder, created (with any missing parents) on every access; failures are ignored.
    QString diagnosticsDirectory() const;
    // The logs root: a fallback root when the usual one could not be written at start.
    QString logsRootDirectory() const;
    bool usesFallbackRoot() const;

    // Blocks until everything queued so far (lines, clean-up, deletion) is done.
    void waitUntilIdle();

    // "yyyy-MM-dd_HHmmss" in local time, as session and payload file names carry it.
    static QString fileTimestamp(const QDateTime& time);

    // The real collaborators used when the environment leaves them empty.
    static std::optional<QDateTime> fileCreationDate(const QString& path);
    static std::optional<QDateTime> defaultRetentionCutoff(const QDateTime& now);

private:
    struct State;

    Level minimumLevel() const;

    std::shared_ptr<State> state_;
    SerialQueue queue_;
};

} // namespace ridgeloom
