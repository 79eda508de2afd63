// Any byte sequence must end in a result or in the reader's own error: no crash, hang, leak or undefined behaviour.
#include "interchange/GPXParser.h"
#include "interchange/RideImportError.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const ridgeloom::ImportedActivity activity =
            ridgeloom::GPXParser::parse(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        // Every number a reader hands on is finite.
        for (const ridgeloom::ImportedTrackpoint& p : activity.trackpoints) {
            if (!std::isfinite(p.latitude) || !std::isfinite(p.longitude)
                || !std::isfinite(p.timestamp.timeIntervalSinceReferenceDate())
                || (p.altitude && !std::isfinite(*p.altitude)) || (p.heartRate && !std::isfinite(*p.heartRate)))
                __builtin_trap();
        }

    } catch (const ridgeloom::RideImportError&) {
    }
    return 0;
}
