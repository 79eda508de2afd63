/*
 * Sends log lines to Qt's logging under one category, with each type mapped to a Qt severity.
 */
#include "platform/diagnostics/SystemLog.h"

#include <QLoggingCategory>
#include <QString>

namespace ridgeloom::SystemLog {

namespace {
Q_LOGGING_CATEGORY(persistentLoggerCategory, "ridgeloom.PersistentLogger")

QString toText(std::string_view line)
{
    // The length is passed explicitly because a string_view need not end in a null.
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}
} // namespace

void write(Type type, std::string_view line)
{
    // Only one break goes: "a\n\n" is logged as "a\n".
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    // The text is only built when the category is enabled for that type.
    switch (type) {
    case Type::debug:
        // noquote prints the QString as it is, without quotes or escapes.
        qCDebug(persistentLoggerCategory).noquote() << toText(line);
        break;
    case Type::info:
        qCInfo(persistentLoggerCategory).noquote() << toText(line);
        break;
    case Type::error:
        qCCritical(persistentLoggerCategory).noquote() << toText(line);
        break;
    }
}

} // namespace ridgeloom::SystemLog
