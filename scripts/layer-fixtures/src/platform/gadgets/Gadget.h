#pragma once

#include "platform/Expected.h"
