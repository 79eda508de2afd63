// The Overpass answers (the way list and the area names) and the area cache file: the points kept are
// bounded by the bytes that wrote them.
#include "FuzzSupport.h"
#include "osm/OverpassClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    const std::string_view text = fuzz::text(data, size);
    const auto parsed = OverpassClient::parseResponse(text, 200);
    if (parsed) {
        size_t points = 0;
        for (const OSMWay& w : *parsed) points += w.coords.size();
        fuzz::bound(points * 15, size, 1); // {"lat":0,"lon":0}
    }
    if (const auto names = OverpassClient::parseAreaNames(text, 3)) {
        if (names->size() != 3) __builtin_trap(); // one list per point asked about
        size_t count = 0;
        for (const auto& list : *names) count += list.size();
        fuzz::bound(count * 9, size, 1); // {"tags":{"name":""}} after its point's marker
    }
    size_t cached = 0;
    for (const OSMWay& w : OverpassClient::readCacheFile(text)) cached += w.coords.size();
    fuzz::bound(cached * 5, size, 1); // [0,0]
    return 0;
}
