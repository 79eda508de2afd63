// A map tile's entry in the disk cache as read back on a later launch: an entry is taken only when it is
// exactly one entry within the tile cap (it then writes back to the same bytes), and its body decodes as a
// tile from the server does.
#include "platform/ui/MapTileDiskCache.h"
#include "platform/ui/MapTileSource.h"

#include <QImage>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const MapTileSource::Configuration limits;
    const auto entry = MapTileDiskCache::decode(bytes, limits.maximumTileBytes);
    if (!entry) return 0;
    if (entry->body.size() > limits.maximumTileBytes || MapTileDiskCache::encode(*entry) != bytes) __builtin_trap();
    const QImage image = MapTileSource::decodeTile(entry->body, limits.maximumTilePixels);
    if (!image.isNull() && qint64(image.width()) * image.height() > limits.maximumTilePixels) __builtin_trap();
    return 0;
}
