#pragma once

#include <QByteArray>
#include <QFile>
#include <QDir>
#include <QString>

#include <gtest/gtest.h>

namespace ridgeloom::testsupport {

// The bytes of a file under tests/fixtures/interchange; empty when it cannot be read.
inline QByteArray interchangeFixture(const char* name)
{
    QFile f(QStringLiteral(RIDGELOOM_TEST_FIXTURES "/interchange/") + QString::fromUtf8(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Writes `bytes` to `name` under `folder`; the file's path.
inline QString writeFileIn(const QDir& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) << path.toStdString();
    return path;
}

} // namespace ridgeloom::testsupport
