#pragma once

#include "analysis/Units.h"
#include "../osm/Overpass.h"
