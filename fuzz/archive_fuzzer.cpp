// The archive decoder: a document either fails with its error or gives rides; their blobs are kept as given,
// and one that does not read back reads as a missing series, never as a crash. Each ride object takes well
// over a hundred bytes of required keys.
#include "FuzzSupport.h"
#include "interchange/RideArchiveImporter.h"
#include "store/RideBlobCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    try {
        const auto archive = RideArchiveImporter::decode(fuzz::text(data, size));
        fuzz::bound(archive.rides.size() * 100, size, 1);
        for (const auto& r : archive.rides) {
            const auto ride = RideArchiveImporter::makePersistedRide(r);
            if (const auto& blob = ride->routeData(); blob && !blob->empty())
                (void)decodeSeriesBlob<RoutePoint>(blob->view());
        }
    } catch (const RideArchiveImporter::DecodingError&) {
    }
    return 0;
}
