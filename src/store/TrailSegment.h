#pragma once

#include <functional>
#include <string>

#include "platform/json/Uuid.h"
#include "platform/time/Date.h"

namespace ridgeloom {

// One named street or trail stretch of a ride. Equal and hashed over all five fields;
// distances compare numerically, so 0.0 equals -0.0.
struct TrailSegment {
    TrailSegment() = default;
    TrailSegment(Uuid id, std::string name, Date startTime, Date endTime, double distance)
        : id(id), name(std::move(name)), startTime(startTime), endTime(endTime), distance(distance)
    {
    }

    Uuid id;
    std::string name;
    Date startTime;
    Date endTime;         // mutable
    double distance = 0.0; // metres along the route; mutable

    friend bool operator==(const TrailSegment& a, const TrailSegment& b)
    {
        return a.id == b.id && a.name == b.name && a.startTime == b.startTime && a.endTime == b.endTime &&
               a.distance == b.distance;
    }
};

} // namespace ridgeloom

template <>
struct std::hash<ridgeloom::TrailSegment> {
    size_t operator()(const ridgeloom::TrailSegment& s) const noexcept
    {
        auto mix = [](size_t h, size_t v) { return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); };
        // +0.0 turns -0.0 into 0.0, so equal values hash alike.
        size_t h = std::hash<ridgeloom::Uuid>{}(s.id);
        h = mix(h, std::hash<std::string>{}(s.name));
        h = mix(h, std::hash<double>{}(s.startTime.timeIntervalSinceReferenceDate() + 0.0));
        h = mix(h, std::hash<double>{}(s.endTime.timeIntervalSinceReferenceDate() + 0.0));
        h = mix(h, std::hash<double>{}(s.distance + 0.0));
        return h;
    }
};
