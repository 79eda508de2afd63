#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ridgeloom::testsupport {

// The bytes of a file under tests/fixtures/interchange; empty when it cannot be read.
inline QByteArray interchangeFixture(const char* name)
{
    QFile f(QStringLiteral(RIDGELOOM_TEST_FIXTURES "/interchange/") + QString::fromUtf8(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

} // namespace ridgeloom::testsupport
