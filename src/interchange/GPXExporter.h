#pragma once

#include "platform/time/Date.h"
#include "store/ActivityType.h"
#include "store/RoutePoint.h"

#include <optional>
#include <string>
#include <vector>

namespace ridgeloom {

class PersistedRide;

// Writes one ride as a GPX 1.1 document with a fixed layout: route points with elevation and time, and per
// point the nearest heart-rate sample (less than 30 s away) in Garmin's TrackPointExtension.
namespace GPXExporter {

// The values of a stored ride the document is made of.
struct RideInput {
    Date date;                                  // start
    double duration = 0.0;                      // seconds
    double activeTime = 0.0;                    // seconds; 0 or less means "same as duration"
    std::optional<ActivityType> activity;       // absent: "Ride" / "ride"
    std::vector<RoutePoint> routePoints;        // written in this order
    std::vector<HeartRateSample> heartRateSamples; // any order; sorted (stably) by time here
};

// The whole document as UTF-8 text, every line ending with a line feed. Never fails.
std::string exportGPX(const RideInput& ride);
// The document of a stored ride: its decoded route and heart-rate series, times and activity type.
std::string exportGPX(const PersistedRide& ride);

// "m:ss" below an hour, "h:mm:ss" from an hour on, of the whole seconds (truncated toward zero).
// A non-finite value is written as 0:00.
std::string formatDuration(double seconds);

// The beats per minute of the sample nearest to `pointTime` (seconds since the reference date), when it lies
// strictly less than 30 s away; the earlier one wins a tie. `sampleTimes` is ascending, `samples` in that order.
std::optional<double> nearestHeartRate(double pointTime, const std::vector<double>& sampleTimes,
                                       const std::vector<HeartRateSample>& samples);

// A coordinate as the document writes it: the shortest text that reads back to the same double, plain with at
// least one fractional digit from 0.0001 on ("47.0"), exponent form below ("1e-05"); zero is "0.0".
void appendCoordinate(std::string& out, double value);

} // namespace GPXExporter
} // namespace ridgeloom
