// The Garmin summaries reader: every activity takes at least the two bytes of an empty object and a comma.
#include "FuzzSupport.h"
#include "interchange/GarminImportService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    if (const auto activities = GarminImportService::readSummaries(fuzz::text(data, size)))
        fuzz::bound(activities->size() * 3, size, 1);
    return 0;
}
