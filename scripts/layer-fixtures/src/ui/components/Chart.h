#pragma once

#include "platform/time/Date.h"
