#pragma once

#include "platform/data/ModelContext.h"

namespace ridgeloom {

class PersistentLogger;
class UserDefaults;

inline constexpr const char* rideCompressionMigrationDoneKey = "rideCompressionMigrationV1Done";

// Compresses, once per machine, the plain route, heart-rate and power blobs of every stored ride.
// Unless the flag is set, queues the migration on the main thread and returns at once; the flag is set when
// the run ends, whatever its outcome.
void runCompressionMigrationIfNeeded(data::ModelContext& context, UserDefaults& defaults);
void runCompressionMigrationIfNeeded(data::ModelContext& context);

// The migration itself, in one piece: saves after every 50 changed rides and once at the end.
void migrateRideCompression(data::ModelContext& context, PersistentLogger& logger);

} // namespace ridgeloom
