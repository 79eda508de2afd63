#pragma once

#include "store/Ride.h"
