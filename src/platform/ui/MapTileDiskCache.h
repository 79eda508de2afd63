#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

#include "platform/ui/MapTileKey.h"

namespace ridgeloom {

// The map tiles kept on disk between launches: one file per tile under the cache folder (<z>/<x>/<y>.tile),
// holding the time until which the server let the tile be used and its body as it came. The folder is held
// under its size bound, the files written longest ago going first. The files are read back as untrusted: an
// entry that is not whole, not ours, or longer than a tile may be is deleted, never used. GUI thread only.
class MapTileDiskCache {
public:
    struct Entry {
        qint64 expiresMs = 0; // milliseconds since 1970-01-01 UTC
        QByteArray body;
    };

    // An entry's bytes: a fixed header (its mark, the expiry, the body's length), then the body.
    static QByteArray encode(const Entry& entry);
    // The entry the bytes hold, or nothing when they are not exactly one entry or its body passes `maximumBodyBytes`.
    static std::optional<Entry> decode(QByteArrayView bytes, qint64 maximumBodyBytes);
    static constexpr qint64 headerBytes = 20;

    MapTileDiskCache(QString folder, qint64 maximumBytes);

    // The body kept for the tile while its expiry lies after `nowMs`. A file that does not hold an entry of at
    // most `maximumBodyBytes` (damaged, cut short, not a regular file) is deleted.
    std::optional<QByteArray> readFresh(MapTileKey key, qint64 maximumBodyBytes, qint64 nowMs);
    // Keeps the entry in place of any older one; a failed write leaves no file behind.
    void insert(MapTileKey key, const Entry& entry);
    void remove(MapTileKey key);

private:
    QString path(MapTileKey key) const;
    // Deletes the oldest files until the folder is well under its bound.
    void trim();

    QString folder_;
    qint64 maximumBytes_ = 0;
    qint64 usedBytes_ = -1; // counted on the first write of a run
};

} // namespace ridgeloom
