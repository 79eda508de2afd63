#pragma once

namespace ridgeloom {

class MapCanvas;
class UserDefaults;

// Keeps a map's scale bar in the user's unit system: set now, and again whenever the setting changes while
// the map lives.
void followUnitSystem(MapCanvas& canvas, UserDefaults& defaults);

} // namespace ridgeloom
