#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "platform/CancellationToken.h"
#include "platform/Expected.h"

// Files a person picks or a folder scan finds may be anything a path can name: a pipe that blocks the first
// open until a writer comes, a device that never ends, a folder. These calls look at what the path names
// before opening it, open without blocking, and check the opened descriptor again (the path may have been
// swapped meanwhile), so only a regular file is ever read. Any thread.
namespace ridgeloom::files {

struct Refusal {
    enum class Kind {
        unreadable,     // missing, not permitted, or a read failed (`error` holds errno)
        notRegularFile, // a pipe, a device, a socket, a folder
        tooLarge,       // longer than the caller's limit
        stopped,        // the caller asked the read to stop before it was whole
    };
    Kind kind = Kind::unreadable;
    int error = 0;
    qint64 limit = 0;

    // "Not a regular file", "The file is larger than 16 MB", or the system's text for `error`.
    QString description() const;
};

// The whole file, refused when it is (or grows while read) longer than `limit` bytes. A large file is read a
// piece at a time, `stop` asked before each; when it says stop nothing read is kept.
Expected<QByteArray, Refusal> read(const QString& path, qint64 limit, const Stop& stop = {});

} // namespace ridgeloom::files
