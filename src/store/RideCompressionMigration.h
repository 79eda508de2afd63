#pragma once

#include <qcoro/qcorotask.h>

#include "platform/data/ModelContext.h"

namespace ridgeloom {

class PersistentLogger;
class UserDefaults;

inline constexpr const char* rideCompressionMigrationDoneKey = "rideCompressionMigrationV1Done";

// Compresses, once per machine, the plain route, heart-rate and power blobs of every stored ride. Unless the flag
// is set (or a run for this context is under way), queues the run on the main thread and returns at once; the
// flag is set when the run ends, but not when the context goes away before, the activities cannot be read (another
// connection kept the store busy past the wait) or a save fails (the next launch then carries on where the saved
// batches end).
void runCompressionMigrationIfNeeded(data::ModelContext& context, UserDefaults& defaults);
void runCompressionMigrationIfNeeded(data::ModelContext& context);

// The run. It finds the plain blobs by their length and first byte alone, on a connection of its own off the main
// thread (on the context's own connection for a store in memory), so no blob that needs no work is loaded. Ride
// by ride in the store's order it then loads the plain ones through the context, compresses them on a worker and
// sets them through the ride's setters unless the ride changed them meanwhile, saving after every 50 changed
// rides (sooner when their series weigh megabytes: a save runs on the main thread) and once at the end. The main thread stays free while it runs. True when it ran to its end; false when
// the context went away before, the scan could not read the store (its connection waits for a lock as long as the
// context's reads do) or a save failed (its changes stay unsaved in the context; nothing the user sees differs,
// and the next launch runs it again). The log says which.
[[nodiscard]] QCoro::Task<bool> migrateRideCompression(data::ModelContext& context, PersistentLogger& logger);

} // namespace ridgeloom
