#pragma once

#include <string_view>

namespace ridgeloom {

// Our stand-in for the system's unified log: lines go to Qt's logging under the category
// "ridgeloom.PersistentLogger", where QT_LOGGING_RULES (or a message handler) decides what is shown.
namespace SystemLog {

enum class Type {
    debug,
    info,
    error,
};

// Mirrors one UTF-8 line. A single trailing line break is dropped: Qt's handler ends each message itself.
void write(Type type, std::string_view line);

} // namespace SystemLog
} // namespace ridgeloom
