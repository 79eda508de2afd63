#pragma once

#include "platform/time/Date.h"
#include <platform/time/Date.h>
#include "../time/Date.h"
#include "platform/Expected.h"
#include "JsonReader.h"
