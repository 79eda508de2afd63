#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ridgeloom {

// One OpenStreetMap way as the Overpass client delivers it: its name tag (absent when it has none)
// and its geometry in node order, in degrees.
struct OSMWay {
    struct Coord {
        double lat = 0.0;
        double lon = 0.0;
    };
    std::optional<std::string> name;
    std::vector<Coord> coords;
};

} // namespace ridgeloom
