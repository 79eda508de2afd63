#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace ridgeloom {

namespace {

const QByteArray activateMessage = QByteArrayLiteral("activate\n");
// A copy that holds the lock may still be starting; it is given this long to answer.
constexpr int answerMilliseconds = 5000;

} // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject* parent) : QObject(parent), dataFolder_(std::move(dataFolder))
{
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) return;
                if (socket->readLine(64) == activateMessage) emit activationRequested();
                socket->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString& dataFolder)
{
    const QString canonical = QFileInfo(dataFolder).absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString name = QStringLiteral("ridgeloom-") + QString::fromLatin1(hash);
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : runtime + QLatin1Char('/') + name;
}

SingleInstance::Role SingleInstance::start()
{
    if (!QDir().mkpath(dataFolder_)) {
        warning_ = QStringLiteral("Could not create the folder ") + dataFolder_;
        return Role::primary;
    }
    lock_ = std::make_unique<QLockFile>(dataFolder_ + QStringLiteral("/Ridgeloom.lock"));
    // A long-running copy never goes stale by age; only a lock whose process is gone does.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        listen();
        return Role::primary;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
        warning_ = QStringLiteral("Could not use the lock file in ") + dataFolder_;
        return Role::primary;
    }
    return tellRunningCopy();
}

void SingleInstance::listen()
{
    const QString name = serverName(dataFolder_);
    // A socket left by a copy that was killed would refuse the name; the lock says no copy uses it now.
    QLocalServer::removeServer(name);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name)) warning_ = QStringLiteral("Could not listen for other launches: ") + server_.errorString();
}

SingleInstance::Role SingleInstance::tellRunningCopy()
{
    const QDeadlineTimer deadline(answerMilliseconds);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName(dataFolder_));
        if (socket.waitForConnected(500)) {
            socket.write(activateMessage);
            if (socket.waitForBytesWritten(1000)) {
                // The running copy closes the connection once it has read the request.
                socket.waitForDisconnected(1000);
                return Role::handedOver;
            }
        }
        // The lock's holder may have just died: then the lock is stale and this launch takes over.
        if (lock_->tryLock(0)) {
            listen();
            return Role::primary;
        }
        QThread::msleep(100);
    }
    return Role::unreachable;
}

} // namespace ridgeloom
