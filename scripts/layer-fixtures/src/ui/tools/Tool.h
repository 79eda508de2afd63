#pragma once

#include "usecases/Run.h"
#include <ui/components/Chart.h> // flagged
#include "../detail/Pane.h" // flagged
