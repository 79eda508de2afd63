/*
 * Keeps the installed failure log behind a mutex, and tells each failure of a detached task to it,
 * or to the system log as an error when none is installed.
 */
#include "platform/diagnostics/DetachedTask.h"

#include <mutex>

#include "platform/RunBoundary.h"
#include "platform/diagnostics/SystemLog.h"

namespace ridgeloom {

namespace {
std::mutex logMutex;
DetachedFailureLog& installedLog()
{
    static DetachedFailureLog log;
    return log;
}
} // namespace

DetachedFailureLog setDetachedFailureLog(DetachedFailureLog log)
{
    const std::lock_guard lock(logMutex);
    std::swap(installedLog(), log);
    return log;
}

void logDetachedFailure(std::string_view what, const std::exception_ptr& error)
{
    const std::string reason = runFailureText(error).toStdString();
    DetachedFailureLog log;
    {
        const std::lock_guard lock(logMutex);
        // A copy is taken under the lock and called outside it, so a slow log does not hold the
        // mutex.
        log = installedLog();
    }
    if (log)
        log(what, reason);
    else
        SystemLog::write(SystemLog::Type::error, std::string(what) + " stopped: " + reason);
}

} // namespace ridgeloom
