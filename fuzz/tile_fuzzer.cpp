// A map tile as a tile server sends it: any bytes decode to nothing or to a picture within the pixel cap, in
// one of the two formats the map draws.
#include "platform/ui/MapTileSource.h"

#include <QImage>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ridgeloom::MapTileSource;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qint64 maximumPixels = MapTileSource::Configuration().maximumTilePixels;
    const QImage image = MapTileSource::decodeTile(bytes, maximumPixels);
    if (image.isNull()) return 0;
    if (qint64(image.width()) * image.height() > maximumPixels) __builtin_trap();
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied) __builtin_trap();
    return 0;
}
