#pragma once

#include <QtGlobal>

namespace ridgeloom {

// One raster tile of the map: zoom level and column/row in the usual slippy-map numbering.
struct MapTileKey {
    int z = 0;
    int x = 0;
    int y = 0;
    quint64 packed() const { return (quint64(z) << 56) | (quint64(quint32(x)) << 28) | quint64(quint32(y)); }
    friend bool operator==(const MapTileKey&, const MapTileKey&) = default;
};

} // namespace ridgeloom
