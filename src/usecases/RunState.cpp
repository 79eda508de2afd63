#include "usecases/RunState.h"
