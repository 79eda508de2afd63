#pragma once

#include <utility>
#include "platform/json/JsonWriter.h" // flagged
