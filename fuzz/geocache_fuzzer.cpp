// The geocoder's kept answers as read back from the cache: whatever decodes encodes again and reads back the
// same number of places, items and names; each takes at least the two bytes of an empty object or string.
#include "FuzzSupport.h"
#include "platform/geocoding/CachingGeocoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ridgeloom::geocoding::CachingGeocoder;
    const std::string_view text = ridgeloom::fuzz::text(data, size);
    const auto again = [](const auto& decoded, auto decode) {
        const auto kept = CachingGeocoder::encode(*decoded);
        if (!kept) return;
        const auto back = decode(*kept);
        if (!back || back->size() != decoded->size()) __builtin_trap();
    };
    if (const auto places = CachingGeocoder::decodePlacemarks(text)) {
        ridgeloom::fuzz::bound(places->size() * 2, size, 1);
        again(places, CachingGeocoder::decodePlacemarks);
    }
    if (const auto items = CachingGeocoder::decodeMapItems(text)) {
        ridgeloom::fuzz::bound(items->size() * 2, size, 1);
        again(items, CachingGeocoder::decodeMapItems);
    }
    if (const auto names = CachingGeocoder::decodeNames(text)) {
        ridgeloom::fuzz::bound(names->size() * 2, size, 1);
        again(names, CachingGeocoder::decodeNames);
    }
    return 0;
}
