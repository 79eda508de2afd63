#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <sys/types.h>

namespace ridgeloom {

// One running copy per data folder. The first launch holds a lock on a file in the folder and listens on a
// local socket; a later launch on the same folder finds the lock held, asks the running copy to come forward,
// waits for its answer and leaves. The lock is the system's own lock on the open file (flock), not a process
// number written down: it ends with the process that held it, however that process ended, so a lock is never
// stale, and a process number that now belongs to another program (whatever its name) holds nothing.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,    // this launch runs the application
        handedOver, // the running copy answered that it came forward: this launch should exit
        unreachable // a running copy holds the lock but did not answer (stopped or hung): exit and say so
    };

    explicit SingleInstance(QString dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // `answerMilliseconds`: how long the running copy is given to answer (it may still be starting).
    Role start(int answerMilliseconds = 5000);
    // What went wrong when the lock could not be used (the application then runs without it).
    const QString& warning() const { return warning_; }
    // After `unreachable`: the process number the running copy wrote into the lock file, 0 when unknown.
    pid_t holder() const { return holder_; }
    // After `unreachable`: what the user is told.
    QString unreachableText() const;

    // The local socket's name for a data folder: a short path in the user's runtime folder.
    static QString serverName(const QString& dataFolder);

signals:
    // Another launch asked this copy to come forward.
    void activationRequested();

private:
    Role tellRunningCopy(int answerMilliseconds);
    bool tryLock();
    void listen();

    QString dataFolder_;
    int lockFd_ = -1;
    pid_t holder_ = 0;
    QLocalServer server_;
    QString warning_;
};

} // namespace ridgeloom
