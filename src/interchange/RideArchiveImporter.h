#pragma once

#include "interchange/RideArchiveExporter.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/data/ModelContext.h"
#include "store/PersistedRide.h"

#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ridgeloom {

// Reads "Ridgeloom Format" documents back into stored rides. A ride whose rideID is already stored is
// skipped, never updated, so a document can be imported any number of times.
namespace RideArchiveImporter {

// The reader's records have exactly the writer's fields and keys.
using ArchivedRide = RideArchiveExporter::ArchivedRide;
using Archive = RideArchiveExporter::Archive;

// Why a document could not be read; nothing of it is imported.
class DecodingError : public std::exception {
public:
    explicit DecodingError(std::string message) : message_(std::move(message)) {}
    const std::string& localizedDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Strict decoding: every required key present and of its type, dates as ISO 8601 internet date-times,
// UUIDs of 36 characters; unknown keys are ignored and a null optional reads as absent. Blobs are kept as the
// bytes they are: one that does not read back reads as a missing series later, as it would in the store.
// Throws DecodingError.
Archive decode(std::string_view document);

// Takes each ride object of a document as soon as it is read, with its position in "rides" (from 1).
using RideSink = std::function<void(ArchivedRide&& ride, size_t position)>;

// `decode` a ride at a time: each ride object goes to `ride` as soon as it is read, in document order, and is
// not kept, so memory stays near the text and one ride. Returns the document's other fields, `rides` empty.
// The same rules and the same errors as `decode`; a fault throws after the rides before it were handed over.
Archive decode(std::string_view document, const RideSink& ride);

// The most bytes read from a Ridgeloom Format file, which is read whole before it is decoded.
inline constexpr size_t maxFileSize = 1'000'000'000;

// The Ridgeloom Format file at `path` as the import reads it: read whole as every file picked for import is
// (RideImportService::readImportFile, at most maxFileSize), then decoded. The archive, or the reason nothing
// of it can be imported, in the words the import shows. Runs on any thread.
Expected<Archive, std::string> readFile(const QString& path);
// The same a ride at a time, as `decode(document, ride)`: the document's other fields, or the reason.
Expected<Archive, std::string> readFile(const QString& path, const RideSink& ride);

// Why a read that could be stopped gave no archive: the file could not be read (`reason`, in the words the import
// shows), or it was stopped (`stoppedAfter`: how many ride objects had been read whole by then).
struct ReadFailure {
    std::string reason;
    std::optional<size_t> stoppedAfter;
    bool stopped() const { return stoppedAfter.has_value(); }
};
// `readFile` for a read that may have to end early (the run reading it is cancelled): `stop` is asked between
// the pieces of the file as it is read and before each ride object is decoded; once it answers true,
// the read ends at its next question, with nothing of the document kept. Without a sink the rides are in the
// archive, as `readFile(path)` gives them.
Expected<Archive, ReadFailure> readFile(const QString& path, const RideSink& ride, const Stop& stop);

struct Counts {
    int imported = 0; // ride objects inserted as new rides (after a failed save, those stored)
    int skipped = 0;  // ride objects whose rideID was already stored
};

// Progress: (number of the ride object being handled, from 1; number of ride objects).
using Progress = std::function<void(int current, int total)>;

// Inserts every ride object whose rideID is not stored yet, saving after every 50 inserts and once at the
// end. On a failing save the rides inserted since the last successful save are taken out of the context
// again, so nothing of the failed part can be saved later by someone else; the store's error is returned.
data::Expected<Counts> importArchive(const Archive& archive, data::ModelContext& context, const Progress& progress);

// The same import a ride at a time, for a caller that hands the event loop a turn between rides or stops
// early: `finish` saves what was inserted since the last batch. Both the archive and the context must outlive it.
class Importer {
public:
    static data::Expected<Importer> begin(const Archive& archive, data::ModelContext& context);
    bool done() const { return next_ >= total(); }
    int position() const { return next_; } // rides handled so far
    int total() const { return static_cast<int>(archive_->rides.size()); }
    // Handles the next ride object; on an error the rides inserted since the last save are taken out again.
    data::Expected<void> step();
    data::Expected<void> finish() { return save(); }
    Counts counts() const { return counts_; }

private:
    Importer(const Archive& archive, data::ModelContext& context) : archive_(&archive), context_(&context) {}
    data::Expected<void> save();
    void dropUnsaved();

    const Archive* archive_;
    data::ModelContext* context_;
    std::unordered_set<Uuid> known_;
    std::vector<std::shared_ptr<PersistedRide>> unsaved_;
    Counts counts_;
    int next_ = 0;
};

// A new ride (not inserted) with the archived identity, totals and blobs.
std::shared_ptr<PersistedRide> makePersistedRide(const ArchivedRide& ride);

// Strict standard Base64: padded to a multiple of four, alphabet and trailing "=" only. Nothing otherwise.
std::optional<std::string> decodeBase64(std::string_view text);

} // namespace RideArchiveImporter
} // namespace ridgeloom
