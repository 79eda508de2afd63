// The legacy vote file of the map-match cache (OSMMatchCache::load): a file that fails adds nothing, one that
// loads adds at most one entry per name object it holds.
#include "FuzzSupport.h"
#include "osm/OSMMatchCache.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("osm-match-cache.json"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            return 0;
    }
    OSMMatchCache cache;
    const auto error = cache.load(path);
    const size_t rows = cache.rows().size();
    if (error && rows != 0) __builtin_trap();
    fuzz::bound(rows * 14, size, 1); // {"canonical":""}
    return 0;
}
