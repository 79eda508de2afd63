// The geocoder's answers: a reverse answer gives at most one place, a search at most one item per object.
#include "FuzzSupport.h"
#include "platform/geocoding/NominatimGeocoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom::geocoding;
    const std::string_view text = ridgeloom::fuzz::text(data, size);
    if (const auto places = NominatimGeocoder::parseReverse(text); places && places->size() > 1) __builtin_trap();
    if (const auto items = NominatimGeocoder::parseSearch(text)) ridgeloom::fuzz::bound(items->size() * 2, size, 1);
    return 0;
}
