// The map-match debug window's archive reader (ExportDecoder::decodeBytes), route unpacking included: an
// error or a track whose points each took bytes of the file, or of a route that inflated within its limit.
// The first byte picks between the whole reader and the route unpacking alone.
#include "FuzzSupport.h"
#include "ui/tools/ExportDecoder.h"

#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    if (size < 1) return 0;
    const std::string_view bytes = fuzz::text(data + 1, size - 1);
    if (data[0] & 1) {
        constexpr size_t limit = 1 << 20;
        if (const auto route = ExportDecoder::unpackRouteData(bytes, limit); route && route->size() > std::max(limit, bytes.size()))
            __builtin_trap();
        return 0;
    }
    const ExportDecoder::Result result = ExportDecoder::decodeBytes(bytes);
    if (const auto* loaded = std::get_if<ExportDecoder::Loaded>(&result)) {
        // A point takes a dozen bytes of JSON at least; a compressed route may hold 1032 times its size.
        fuzz::bound(loaded->points.size() * 12, size, 1032 * 4 / 3 + 1);
        fuzz::bound(loaded->productionSegments.size() * 2, size, 1);
    }
    return 0;
}
