#pragma once

#include "platform/json/Uuid.h"
#include "platform/time/Date.h"

namespace ridgeloom {

// A geographic position in degrees.
struct CodableCoordinate {
    double latitude = 0.0;
    double longitude = 0.0;
};

// One GPS sample of a route.
struct RoutePoint {
    Uuid id;
    CodableCoordinate coordinate;
    double altitude = 0.0; // metres
    Date timestamp;
};

struct HeartRateSample {
    Uuid id;
    Date timestamp;
    double bpm = 0.0;
};

struct PowerSample {
    Uuid id;
    Date timestamp;
    double watts = 0.0;
};

struct CadenceSample {
    Uuid id;
    Date timestamp;
    double spm = 0.0;
};

} // namespace ridgeloom
