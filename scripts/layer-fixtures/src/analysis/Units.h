#pragma once

// Every lawful form: quoted, angle brackets, relative to this file, beside it, and headers from outside src/.
#include "store/Ride.h"
#include <store/Ride.h>
#include "../store/Ride.h"
#include "./Beside.h"
#include "Beside.h"
#include "platform/json/JsonWriter.h"
#include <QString>
#include <qcoro/qcorotask.h>
#include "zip.h"

// The same forms reaching a higher layer or a folder of the same layer.
#include "ui/main/Window.h" // flagged
#include <ui/main/Window.h> // flagged
#include "../ui/main/Window.h" // flagged
#  include <usecases/Run.h> // flagged
#include "../osm/Overpass.h" // flagged
#include <osm/Overpass.h> // flagged
#include "extras/Extra.h" // flagged
