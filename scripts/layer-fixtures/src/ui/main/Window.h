#pragma once

#include "ui/detail/Pane.h"
#include "../components/Chart.h"
#include "../../analysis/Units.h"
#include <ui/widgets/Widget.h> // flagged
#include "ui/tools/Tool.h" // flagged
