// The whole import road of one picked file: gzip unwrapping, the reader chosen by the extension, buildRide and
// the encoding of the series. The first byte picks the extension. A ride that comes out must read back from
// its blobs (nothing unreadable is ever stored) and hold no more points than its bytes can describe.
#include "FuzzSupport.h"
#include "interchange/FITParser.h"
#include "interchange/RideImportError.h"
#include "interchange/RideImportService.h"
#include "store/RideBlobCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    if (size < 1) return 0;
    static constexpr const char* names[] = {"a.fit", "a.gpx", "a.tcx", "a.fit.gz", "a.gpx.gz", "a.tcx.gz", "a.txt"};
    const char* name = names[data[0] % std::size(names)];
    const QByteArrayView file(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    try {
        const auto ride = RideImportService::importRide(file, name);
        const auto points = ride->routePoints();
        if (ride->routeData() && !decodeSeriesBlob<RoutePoint>(ride->routeData()->view())) __builtin_trap();
        // A point takes at least nine bytes of FIT, and gzip expands at most 1032 times.
        const bool gzipped = std::string_view(name).ends_with(".gz");
        fuzz::bound(points->size() * 9, size, gzipped ? 1032 : 1);
    } catch (const RideImportError&) {
    } catch (const FITParser::FITParseError&) {
    }
    return 0;
}
