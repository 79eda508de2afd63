#include "platform/files/UserFile.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ridgeloom::files {

namespace {

Refusal failure(int error) { return Refusal{Refusal::Kind::unreadable, error, 0}; }
Refusal notRegular() { return Refusal{Refusal::Kind::notRegularFile, 0, 0}; }
Refusal tooLarge(qint64 limit) { return Refusal{Refusal::Kind::tooLarge, 0, limit}; }

// How much one read() asks for: a file of hundreds of megabytes takes a while even from the page cache, and
// the caller's stop is asked between the pieces.
constexpr qint64 readPiece = qint64(8) << 20;

QString sizeText(qint64 bytes)
{
    if (bytes % 1'000'000 == 0) return QString::number(bytes / 1'000'000) + QStringLiteral(" MB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// An open descriptor of a regular file, or why not. The path is judged by stat() first, so a pipe or a
// device is never opened at all; the open itself does not block (O_NONBLOCK) should the path change between
// the two, and the descriptor is judged again and must be the very file stat() saw.
Expected<int, Refusal> openRegular(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    if (::stat(name.constData(), &before) != 0) return failure(errno);
    if (!S_ISREG(before.st_mode)) return notRegular();
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failure(errno);
    struct stat after {};
    if (::fstat(fd, &after) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(error);
    }
    if (!S_ISREG(after.st_mode) || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        ::close(fd);
        return notRegular();
    }
    // Reads of a regular file never wait anyway; the flag goes so that they behave as plain reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

QString Refusal::description() const
{
    switch (kind) {
    case Kind::notRegularFile:
        return QStringLiteral("Not a regular file");
    case Kind::tooLarge:
        return QStringLiteral("The file is larger than ") + sizeText(limit);
    case Kind::stopped:
        return QStringLiteral("The read was stopped");
    case Kind::unreadable:
        break;
    }
    return QString::fromStdString(std::generic_category().message(error));
}

Expected<QByteArray, Refusal> read(const QString& path, qint64 limit, const Stop& stop)
{
    const auto fd = openRegular(path);
    if (!fd) return fd.error();
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{*fd};
    struct stat info {};
    if (::fstat(closer.fd, &info) != 0) return failure(errno);
    if (qint64(info.st_size) > limit) return tooLarge(limit);

    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The file grew since it was measured: read on, within the limit.
            if (filled > limit) return tooLarge(limit);
            bytes.resize(qsizetype(std::min(limit + 1, std::max<qint64>(filled * 2, 64 * 1024))));
        }
        if (stop()) return Refusal{Refusal::Kind::stopped, 0, 0};
        const ssize_t n = ::read(closer.fd, bytes.data() + filled, size_t(std::min<qint64>(bytes.size() - filled, readPiece)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (n == 0) break;
        filled += n;
    }
    if (filled > limit) return tooLarge(limit);
    bytes.resize(qsizetype(filled));
    return bytes;
}

} // namespace ridgeloom::files
