#pragma once

#include "ui/components/Chart.h"
#include "../main/Window.h" // flagged
