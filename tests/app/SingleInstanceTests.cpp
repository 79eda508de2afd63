// Real launches of the application on one data folder.
#include <QDeadlineTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A private home for launches of the real binary: data, settings, cache and runtime folders.
class Home {
public:
    Home()
    {
        for (const char* sub : {"data", "config", "cache", "runtime"}) QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env_.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ridgeloom.*=false;qt.qpa.*=false"));
        env_.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        env_.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
    }

    std::unique_ptr<QProcess> launch() const
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env_);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(RIDGELOOM_BINARY), {});
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    // Lines with `text` in every session log of every launch so far.
    int logLinesWith(const QString& text) const
    {
        const QDir logs(dir_.filePath(QStringLiteral("data/Ridgeloom/Logs/macOS")));
        int n = 0;
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile f(logs.filePath(name));
            if (f.open(QIODevice::ReadOnly)) n += int(f.readAll().count(text.toUtf8()));
        }
        return n;
    }

    // Waits until the launch has shown its window and run its start-up work.
    bool waitUntilRunning(int launchesSoFar) const
    {
        return QTest::qWaitFor([&] { return logLinesWith(QStringLiteral("CrashReportingService started")) >= launchesSoFar; },
                               20000);
    }

private:
    QTemporaryDir dir_;
    QProcessEnvironment env_;
};

void stop(QProcess& p)
{
    p.terminate();
    if (!p.waitForFinished(10000)) p.kill();
    p.waitForFinished(5000);
}

const QString raised = QStringLiteral("Another launch handed over; main window raised");

} // namespace

TEST(SingleInstance, ASecondLaunchRaisesTheRunningCopyAndAStaleLockDoesNotBlock)
{
    Home home;
    auto first = home.launch();
    ASSERT_TRUE(home.waitUntilRunning(1));
    const qint64 firstRunning = QDateTime::currentSecsSinceEpoch();

    auto second = home.launch();
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return home.logLinesWith(raised) == 1; }, 10000));
    EXPECT_EQ(first->state(), QProcess::Running);

    // A copy that is killed leaves its lock file behind; the next launch takes over.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    // Session logs are named by the second a launch starts in: the next launch starts in a later one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > firstRunning; }, 30000));
    auto third = home.launch();
    ASSERT_TRUE(home.waitUntilRunning(2));
    EXPECT_EQ(third->state(), QProcess::Running);

    auto fourth = home.launch();
    ASSERT_TRUE(fourth->waitForFinished(20000));
    EXPECT_EQ(fourth->exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return home.logLinesWith(raised) == 2; }, 10000));
    EXPECT_EQ(third->state(), QProcess::Running);
    stop(*third);
}
