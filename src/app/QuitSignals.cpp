#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include "platform/QuitState.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ridgeloom {

namespace {

// The signal handler only writes one byte; the event loop reads it (the self-pipe pattern).
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // The code it interrupts may be about to read errno: a failed write here must not change it.
    const int savedErrno = errno;
    // A second signal: the quit under way waits no longer, for a lock neither, also where no event loop turns
    // (the last save after the loop). The event loop hears it too, and ends the wait for the runs.
    QuitState::shared().signalReceived();
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
    errno = savedErrno;
}

constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent) : QObject(parent), quit_(std::move(quit))
{
    // Non-blocking: a handler never waits on a full pipe (one byte already there is enough).
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
    notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[1], &byte, 1);
        if (quit_) quit_();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : quitSignals) ::sigaction(s, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    for (const int s : quitSignals) std::signal(s, SIG_DFL);
    if (signalPipe[0] >= 0) {
        delete notifier_;
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

} // namespace ridgeloom
