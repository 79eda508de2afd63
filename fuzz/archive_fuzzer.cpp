// The archive decoder: a document either fails with its error or gives rides; their blobs are kept as given,
// and one that does not read back reads as a missing series, never as a crash. Each ride object takes well
// over a hundred bytes of required keys. Read a ride at a time (as the map-match debug window reads it), the
// same document hands over at least the rides the whole decode gives, or fails with the same error.
#include "FuzzSupport.h"
#include "interchange/RideArchiveImporter.h"
#include "store/RideBlobCodec.h"

#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    const std::string_view text = fuzz::text(data, size);
    size_t handed = 0;
    std::optional<std::string> byRide;
    try {
        const RideArchiveImporter::RideSink count = [&handed](RideArchiveImporter::ArchivedRide&&, size_t) { ++handed; };
        (void)RideArchiveImporter::decode(text, count);
    } catch (const RideArchiveImporter::DecodingError& e) {
        byRide = e.localizedDescription();
    }
    try {
        const auto archive = RideArchiveImporter::decode(text);
        if (byRide || handed < archive.rides.size()) __builtin_trap();
        fuzz::bound(archive.rides.size() * 100, size, 1);
        for (const auto& r : archive.rides) {
            const auto ride = RideArchiveImporter::makePersistedRide(r);
            if (const auto& blob = ride->routeData(); blob && !blob->empty())
                (void)decodeSeriesBlob<RoutePoint>(blob->view());
        }
    } catch (const RideArchiveImporter::DecodingError& e) {
        if (byRide != e.localizedDescription()) __builtin_trap();
    }
    return 0;
}
