#pragma once

#include "analysis/UnitSystem.h"

namespace ridgeloom {

class UserDefaults;

// The user's unit system as the settings hold it under `UnitSystem::defaultsKey` (absent means imperial).
UnitSystem unitPreference(const UserDefaults& defaults);

} // namespace ridgeloom
