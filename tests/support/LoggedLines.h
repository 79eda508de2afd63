#pragma once

#include <QFile>

#include <string>
#include <vector>

#include "diagnostics/PersistentLogger.h"

namespace ridgeloom::test {

// The messages the logger wrote under `category`, once every line it was handed is on disk.
inline std::vector<std::string> loggedLines(PersistentLogger& logger, const std::string& category)
{
    logger.waitUntilIdle();
    std::vector<std::string> out;
    QFile f(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QByteArray tag = QByteArray::fromStdString("[" + category + "] ");
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int at = line.indexOf(tag);
        if (at >= 0) out.push_back(line.mid(at + tag.size()).toStdString());
    }
    return out;
}

} // namespace ridgeloom::test
