#pragma once

#include <chrono>
#include "../Expected.h"
#include <platform/json/JsonWriter.h> // flagged
