#pragma once

#include "ui/components/Chart.h"
