// The series blob decoder, for every series kind: no more records than the store's inflate limit can hold.
#include "FuzzSupport.h"
#include "store/RideBlobCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    const std::string_view blob = fuzz::text(data, size);
    const size_t most = blobInflateLimit / 10;
    if (const auto r = decodeSeriesBlob<RoutePoint>(blob); r && r->size() > most) __builtin_trap();
    if (const auto r = decodeSeriesBlob<HeartRateSample>(blob); r && r->size() > most) __builtin_trap();
    if (const auto r = decodeSeriesBlob<CadenceSample>(blob); r && r->size() > most) __builtin_trap();
    if (const auto r = decodeSeriesBlob<TrailSegment>(blob); r && r->size() > most) __builtin_trap();
    return 0;
}
