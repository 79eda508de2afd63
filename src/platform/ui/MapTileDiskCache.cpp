/*
 * Keeps each tile as one file holding a 20-byte header (mark, expiry, body length) and then the
 * body; encode builds these bytes and decode checks them. readFresh reads a file through the
 * bounded file reader, decodes it and deletes anything malformed. insert writes to a side file,
 * renames it over the target and adds the bytes it wrote to the count. usedBytes_ starts unknown,
 * so the first insert calls trim, which recounts the whole folder and deletes the oldest files
 * when it is over the bound.
 */
#include "platform/ui/MapTileDiskCache.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>
#include <vector>

#include "platform/files/UserFile.h"

namespace ridgeloom {

namespace {

// The header's first eight bytes; decode refuses any file that does not start with them.
constexpr char mark[8] = {'R', 'L', 'T', 'I', 'L', 'E', '0', '1'};
// The largest length the four-byte field at bytes 16–19 can hold.
constexpr qint64 bodyLengthLimit = 0xFFFFFFFFLL;

} // namespace

QByteArray MapTileDiskCache::encode(const Entry& entry)
{
    QByteArray bytes(headerBytes, Qt::Uninitialized);
    std::memcpy(bytes.data(), mark, sizeof mark);
    qToLittleEndian<qint64>(entry.expiresMs, bytes.data() + 8);
    // A body past the field's range is stored with a length that no longer matches the bytes that
    // follow, so decode refuses it.
    qToLittleEndian<quint32>(quint32(std::min<qint64>(entry.body.size(), bodyLengthLimit)), bytes.data() + 16);
    return bytes + entry.body;
}

std::optional<MapTileDiskCache::Entry> MapTileDiskCache::decode(QByteArrayView bytes, qint64 maximumBodyBytes)
{
    if (bytes.size() < headerBytes || std::memcmp(bytes.data(), mark, sizeof mark) != 0) return std::nullopt;
    const qint64 length = qFromLittleEndian<quint32>(bytes.data() + 16);
    // The stored length must equal the bytes after the header: 320 bytes with length 300 pass,
    // while a cut file of 270 bytes with length 300 does not.
    if (length != bytes.size() - headerBytes || length > maximumBodyBytes) return std::nullopt;
    Entry entry;
    entry.expiresMs = qFromLittleEndian<qint64>(bytes.data() + 8);
    entry.body = bytes.sliced(headerBytes).toByteArray();
    return entry;
}

MapTileDiskCache::MapTileDiskCache(QString folder, qint64 maximumBytes)
    : folder_(std::move(folder)), maximumBytes_(std::max<qint64>(maximumBytes, 0))
{
}

QString MapTileDiskCache::path(MapTileKey key) const
{
    return QStringLiteral("%1/%2/%3/%4.tile").arg(folder_).arg(key.z).arg(key.x).arg(key.y);
}

std::optional<QByteArray> MapTileDiskCache::readFresh(MapTileKey key, qint64 maximumBodyBytes, qint64 nowMs)
{
    // The read is bounded to one header plus the largest body allowed.
    const auto read = files::read(path(key), headerBytes + maximumBodyBytes);
    if (!read) {
        const files::Refusal& refusal = read.error();
        // A missing file is just a miss; any other refusal deletes whatever is at the path.
        if (refusal.kind != files::Refusal::Kind::unreadable || refusal.error != ENOENT) remove(key);
        return std::nullopt;
    }
    const auto entry = decode(*read, maximumBodyBytes);
    if (!entry) {
        remove(key);
        return std::nullopt;
    }
    // An expired entry stays on disk until a later insert replaces it or trim removes it.
    if (entry->expiresMs <= nowMs) return std::nullopt;
    return entry->body;
}

void MapTileDiskCache::insert(MapTileKey key, const Entry& entry)
{
    // A negative count means the folder has not yet been counted in this run.
    if (usedBytes_ < 0) trim();
    const QByteArray bytes = encode(entry);
    const QString target = path(key);
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) return;
    // Written beside the entry and moved over it, so that a crash leaves the old entry or the new one.
    const QString part = target + QStringLiteral(".part");
    QFile file(part);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
                         file.flush();
    file.close();
    if (!written || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(part);
        return;
    }
    usedBytes_ += bytes.size();
    if (usedBytes_ > maximumBytes_) trim();
}

void MapTileDiskCache::remove(MapTileKey key) { QFile::remove(path(key)); }

void MapTileDiskCache::trim()
{
    struct Kept {
        qint64 modifiedMs;
        qint64 size;
        QString path;
    };
    std::vector<Kept> kept;
    qint64 total = 0;
    for (QDirIterator it(folder_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        const QFileInfo info = it.fileInfo();
        kept.push_back({info.lastModified().toMSecsSinceEpoch(), info.size(), info.filePath()});
        total += info.size();
    }
    if (total > maximumBytes_) {
        std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.modifiedMs < b.modifiedMs; });
        // Down to nine tenths of the bound, so that the next trim is some way off.
        const qint64 goal = maximumBytes_ - maximumBytes_ / 10;
        for (const Kept& k : kept) {
            if (total <= goal) break;
            // A file that cannot be deleted stays in the total.
            if (QFile::remove(k.path)) total -= k.size;
        }
    }
    // Holds the recount, so later inserts compare against the folder's counted size.
    usedBytes_ = total;
}

} // namespace ridgeloom
