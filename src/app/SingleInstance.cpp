#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ridgeloom {

namespace {

const QByteArray activateMessage = QByteArrayLiteral("activate\n");
// The running copy's answer once it has come forward: without it a copy that is stopped (its socket still
// takes connections into the system's queue) would look like one that answered.
const QByteArray answerMessage = QByteArrayLiteral("ok\n");

} // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject* parent) : QObject(parent), dataFolder_(std::move(dataFolder))
{
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) return;
                if (socket->readLine(64) == activateMessage) {
                    emit activationRequested();
                    socket->write(answerMessage);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance()
{
    if (lockFd_ >= 0) ::close(lockFd_); // the lock ends with the descriptor
}

QString SingleInstance::serverName(const QString& dataFolder)
{
    const QString canonical = QFileInfo(dataFolder).absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString name = QStringLiteral("ridgeloom-") + QString::fromLatin1(hash);
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : runtime + QLatin1Char('/') + name;
}

QString SingleInstance::unreachableText() const
{
    const QString who = holder_ > 0 ? QStringLiteral("Ridgeloom (process %1)").arg(holder_) : QStringLiteral("Ridgeloom");
    return QStringLiteral("%1 is already running with this data folder but does not answer: it may be stopped or "
                          "busy. This copy was not started, so that the two cannot both change your activities. "
                          "Quit the running copy, or end it if it does not respond, and open Ridgeloom again.")
        .arg(who);
}

bool SingleInstance::tryLock()
{
    if (lockFd_ < 0) {
        const QByteArray path = QFile::encodeName(dataFolder_ + QStringLiteral("/Ridgeloom.lock"));
        lockFd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
        if (lockFd_ < 0) return false;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return false;
    // The holder's process number, for the message another launch may have to show.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(lockFd_, 0) == 0) (void)!::pwrite(lockFd_, pid.constData(), size_t(pid.size()), 0);
    return true;
}

SingleInstance::Role SingleInstance::start(int answerMilliseconds)
{
    if (!QDir().mkpath(dataFolder_)) {
        warning_ = QStringLiteral("Could not create the folder ") + dataFolder_;
        return Role::primary;
    }
    if (tryLock()) {
        listen();
        return Role::primary;
    }
    if (lockFd_ < 0 || errno != EWOULDBLOCK) {
        warning_ = QStringLiteral("Could not use the lock file in ") + dataFolder_;
        return Role::primary;
    }
    return tellRunningCopy(answerMilliseconds);
}

void SingleInstance::listen()
{
    const QString name = serverName(dataFolder_);
    // A socket left by a copy that was killed would refuse the name; the lock says no copy uses it now.
    QLocalServer::removeServer(name);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name)) warning_ = QStringLiteral("Could not listen for other launches: ") + server_.errorString();
}

SingleInstance::Role SingleInstance::tellRunningCopy(int answerMilliseconds)
{
    const QDeadlineTimer deadline(answerMilliseconds);
    do {
        QLocalSocket socket;
        socket.connectToServer(serverName(dataFolder_));
        if (socket.waitForConnected(500)) {
            socket.write(activateMessage);
            if (socket.waitForBytesWritten(1000)) {
                // Only the answer counts: a stopped copy's socket still takes the connection and the request.
                while (!socket.canReadLine() && socket.waitForReadyRead(int(std::min<qint64>(1000, std::max<qint64>(deadline.remainingTime(), 1)))))
                    ;
                if (socket.canReadLine() && socket.readLine(64) == answerMessage) return Role::handedOver;
            }
        }
        // The holder may have just ended: its lock went with it, and this launch runs.
        if (tryLock()) {
            listen();
            return Role::primary;
        }
        if (!deadline.hasExpired()) QThread::msleep(100);
    } while (!deadline.hasExpired());

    QFile file(dataFolder_ + QStringLiteral("/Ridgeloom.lock"));
    if (file.open(QIODevice::ReadOnly)) holder_ = pid_t(file.readLine(32).trimmed().toLongLong());
    return Role::unreachable;
}

} // namespace ridgeloom
