#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace ridgeloom {

// One running copy per data folder. The first launch holds a lock file in the folder and listens on a local
// socket; a later launch on the same folder finds the lock held, asks the running copy to come forward and
// leaves. A lock left by a copy that is no longer running (it crashed or was killed) is taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,    // this launch runs the application
        handedOver, // a running copy was asked to come forward: this launch should exit
        unreachable // a copy holds the lock but did not answer: this launch should exit and say so
    };

    explicit SingleInstance(QString dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role start();
    // What went wrong when the lock could not be used (the application then runs without it).
    const QString& warning() const { return warning_; }

    // The local socket's name for a data folder: a short path in the user's runtime folder.
    static QString serverName(const QString& dataFolder);

signals:
    // Another launch asked this copy to come forward.
    void activationRequested();

private:
    Role tellRunningCopy();
    void listen();

    QString dataFolder_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    QString warning_;
};

} // namespace ridgeloom
