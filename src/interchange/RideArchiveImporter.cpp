/*
 * Reads the application's JSON archive back and stores its rides. Decoder walks the document once
 * with a JsonCursor, either filling the Archive or handing each ride to a sink as soon as it is
 * complete, and turns the first problem into a DecodingError whose message names the key and ride.
 * readFile wraps file reading, cancellation and those errors into a ReadFailure. Importer inserts
 * rides whose rideID is not already stored, saving in batches and removing unsaved inserts when an
 * insert or save fails so its counts match what is stored; importArchive drives it step by step
 * with progress.
 */
#include "interchange/RideArchiveImporter.h"

#include "interchange/ReaderText.h"
#include "interchange/RideImportService.h"
#include "platform/files/UserFile.h"
#include "platform/json/JsonReader.h"
#include "store/SeriesCoding.h"

#include <array>
#include <unordered_set>

namespace ridgeloom::RideArchiveImporter {

namespace {

// Every 50th imported ride triggers a save; skipped rides do not count toward it.
constexpr int saveBatchSize = 50;

// Thrown by the decoder when its stop question answers true: how many ride objects it had read whole.
struct StoppedAt {
    size_t ridesRead = 0;
};

// Reads one document with a JsonCursor; the first problem is kept as the error text. Without a sink the rides
// are read into the archive in place; with one each goes to it as soon as it is read. With a stop question it is
// asked before each ride, and ends the decode by throwing `StoppedAt`.
class Decoder {
public:
    Decoder(std::string_view text, const RideSink* sink, const Stop* stop = nullptr) : c_(text), sink_(sink), stop_(stop) {}

    Archive run()
    {
        Archive archive;
        bool hasVersion = false, hasDate = false, hasName = false, hasRides = false;
        const bool ok = c_.forEachMember([&](std::string_view key) {
            // Each handler is true only when its value was read; problem() keeps the first message
            // and hands back the cursor's fail() result in place of success.
            if (key == "version") return hasVersion = c_.readInteger(archive.version) || problem("version", "an integer");
            if (key == "exportDate") return hasDate = readDate(archive.exportDate, "exportDate");
            if (key == "appName") return hasName = c_.readString(archive.appName) || problem("appName", "a string");
            if (key == "rides") {
                // A repeated "rides" key starts the list again rather than appending to it.
                archive.rides.clear();
                size_t position = 0;
                return hasRides = c_.forEachElement([&] {
                    // The question comes before the counter moves, so `position` is the number of
                    // rides read whole: a stop before the third ride throws StoppedAt{2}.
                    if (stop_ && (*stop_)()) throw StoppedAt{position};
                    ++position;
                    // Without a sink the ride is read straight into its place in the archive; with
                    // one, rides are never kept in archive.rides and each is moved to the sink
                    // with its 1-based position.
                    if (!sink_) {
                        archive.rides.emplace_back();
                        return readRide(archive.rides.back(), position);
                    }
                    ArchivedRide ride;
                    if (!readRide(ride, position)) return false;
                    (*sink_)(std::move(ride), position);
                    return true;
                });
            }
            return c_.skipValue();
        });
        // Structural problems are reported first; only a complete document is checked for its four
        // required keys, in this order.
        if (!ok || !c_.atEnd()) fail();
        if (!hasVersion) missing("version");
        if (!hasDate) missing("exportDate");
        if (!hasName) missing("appName");
        if (!hasRides) missing("rides");
        return archive;
    }

private:
    [[noreturn]] void fail()
    {
        if (error_.empty() && c_.endedEarly()) {
            // Cut short between values: the ride it stopped in, or the last one it finished.
            error_ = "The archive could not be read: it ends early";
            // For example, text cut off inside the third ride says "in ride 3"; text cut off after
            // the second ride closed says "after ride 2".
            if (ride_ > 0) error_ += ", in ride " + std::to_string(ride_);
            else if (ridesRead_ > 0) error_ += ", after ride " + std::to_string(ridesRead_);
            error_ += ".";
        }
        throw DecodingError(error_.empty() ? "The archive could not be read: it is not valid JSON." : error_);
    }
    [[noreturn]] void missing(std::string_view key, size_t ride = 0)
    {
        std::string message = "The archive could not be read: the key \"" + std::string(key) + "\" is missing";
        if (ride > 0) message += " in ride " + std::to_string(ride);
        throw DecodingError(message + ".");
    }
    bool problem(std::string_view key, std::string_view expected)
    {
        // Only the first problem is kept, so failures reported while the nested readers unwind do
        // not overwrite it.
        if (error_.empty()) {
            std::string where = "\"" + std::string(key) + "\"";
            if (ride_ > 0) where += " of ride " + std::to_string(ride_);
            // A value the text ends inside is cut short, whatever its type.
            error_ = "The archive could not be read: ";
            error_ += c_.endedEarly() ? "it ends early, inside " + where + "."
                                      : where + " is not " + std::string(expected) + ".";
        }
        return c_.fail();
    }

    bool readDate(Date& out, std::string_view key)
    {
        std::string text;
        if (!c_.readString(text)) return problem(key, "a date");
        // The string must be a full RFC 3339 date-time, so a date without time or zone is refused
        // as not an ISO 8601 date.
        const auto d = interchange::parseInternetDate(std::string_view(text));
        if (!d) return problem(key, "an ISO 8601 date");
        out = *d;
        return true;
    }
    bool readUuid(Uuid& out, std::string_view key)
    {
        std::string text;
        if (!c_.readString(text)) return problem(key, "a UUID");
        const auto u = Uuid::fromString(text);
        if (!u) return problem(key, "a UUID of 36 characters");
        out = *u;
        return true;
    }
    bool readNumber(double& out, std::string_view key) { return c_.readNumber(out) || problem(key, "a number"); }
    bool readString(std::string& out, std::string_view key) { return c_.readString(out) || problem(key, "a string"); }

    // Optional values: null reads as absent.
    template <class T, class Read>
    bool optional(std::optional<T>& out, Read read)
    {
        if (c_.consumeNull()) {
            out.reset();
            return true;
        }
        // The value is built in a local first, so `out` keeps its previous content when reading
        // fails.
        T value{};
        if (!read(value)) return false;
        out = std::move(value);
        return true;
    }
    bool optionalString(std::optional<std::string>& out, std::string_view key)
    {
        return optional(out, [&](std::string& v) { return readString(v, key); });
    }

    bool readSegment(TrailSegment& s)
    {
        std::array<bool, 5> seen{};
        const bool ok = c_.forEachMember([&](std::string_view key) {
            // A repeated key is read again and its last value wins; `seen` only records that it
            // appeared.
            if (key == "id") return seen[0] = readUuid(s.id, "segment id");
            if (key == "name") return seen[1] = readString(s.name, "segment name");
            if (key == "startTime") return seen[2] = readDate(s.startTime, "segment startTime");
            if (key == "endTime") return seen[3] = readDate(s.endTime, "segment endTime");
            if (key == "distance") return seen[4] = readNumber(s.distance, "segment distance");
            return c_.skipValue();
        });
        if (!ok) return false;
        static constexpr const char* names[] = {"id", "name", "startTime", "endTime", "distance"};
        // A missing segment key throws at once with the ride number, for example "segment name"
        // missing in ride 4.
        for (size_t i = 0; i < seen.size(); ++i)
            if (!seen[i]) missing(std::string("segment ") + names[i], ride_);
        return true;
    }

    bool readRide(ArchivedRide& r, size_t position)
    {
        // Set before reading so every message from inside this ride, its segments included, names
        // it.
        ride_ = position;
        enum { rideID, date, duration, distance, elevationGain, averageHeartRate, maxHeartRate, calories, activeTime,
               requiredCount };
        // One flag per required key, indexed by the enum; optional keys are not tracked.
        std::array<bool, requiredCount> seen{};
        const bool ok = c_.forEachMember([&](std::string_view key) -> bool {
            if (key == "rideID") return seen[rideID] = readUuid(r.rideID, key);
            if (key == "date") return seen[date] = readDate(r.date, key);
            if (key == "duration") return seen[duration] = readNumber(r.duration, key);
            if (key == "distance") return seen[distance] = readNumber(r.distance, key);
            if (key == "elevationGain") return seen[elevationGain] = readNumber(r.elevationGain, key);
            if (key == "averageHeartRate") return seen[averageHeartRate] = readNumber(r.averageHeartRate, key);
            if (key == "maxHeartRate") return seen[maxHeartRate] = readNumber(r.maxHeartRate, key);
            if (key == "calories") return seen[calories] = readNumber(r.calories, key);
            if (key == "activeTime") return seen[activeTime] = readNumber(r.activeTime, key);
            if (key == "routeData") return optionalString(r.routeData, "routeData");
            if (key == "heartRateData") return optionalString(r.heartRateData, "heartRateData");
            if (key == "healthKitUUID")
                return optional(r.healthKitUUID, [&](Uuid& v) { return readUuid(v, "healthKitUUID"); });
            if (key == "activityType") return optionalString(r.activityType, "activityType");
            if (key == "importSource") return optionalString(r.importSource, "importSource");
            if (key == "deletedAt") return optional(r.deletedAt, [&](Date& v) { return readDate(v, "deletedAt"); });
            if (key == "stravaActivityId") return optionalString(r.stravaActivityId, "stravaActivityId");
            if (key == "startWeatherData") return optionalString(r.startWeatherData, "startWeatherData");
            if (key == "endWeatherData") return optionalString(r.endWeatherData, "endWeatherData");
            if (key == "city") return optionalString(r.city, "city");
            if (key == "startElevation")
                return optional(r.startElevation, [&](double& v) { return readNumber(v, "startElevation"); });
            if (key == "notes") return optionalString(r.notes, "notes");
            if (key == "segments") {
                // A failure in any segment fails the whole list, and optional() then leaves
                // r.segments as it was.
                return optional(r.segments, [&](std::vector<TrailSegment>& list) {
                    return c_.forEachElement([&] {
                        list.emplace_back();
                        return readSegment(list.back());
                    }) || problem("segments", "an array of segments");
                });
            }
            if (key == "appVersion") return optionalString(r.appVersion, "appVersion");
            if (key == "averageStepCadence")
                return optional(r.averageStepCadence, [&](double& v) { return readNumber(v, "averageStepCadence"); });
            if (key == "maxStepCadence")
                return optional(r.maxStepCadence, [&](double& v) { return readNumber(v, "maxStepCadence"); });
            if (key == "cadenceData") return optionalString(r.cadenceData, "cadenceData");
            // Unknown keys are skipped so archives with extra members still load.
            return c_.skipValue();
        });
        if (!ok) return false;
        static constexpr const char* names[] = {"rideID", "date", "duration", "distance", "elevationGain",
                                                "averageHeartRate", "maxHeartRate", "calories", "activeTime"};
        for (size_t i = 0; i < seen.size(); ++i)
            if (!seen[i]) missing(names[i], position);
        // Clearing ride_ and recording ridesRead_ is what lets fail() tell "in ride" from "after
        // ride".
        ride_ = 0;
        ridesRead_ = position;
        return true;
    }

    JsonCursor c_;
    const RideSink* sink_;
    const Stop* stop_;
    std::string error_;
    size_t ride_ = 0;      // the ride being read, from 1; 0 between rides
    size_t ridesRead_ = 0; // the last ride read whole
};

int8_t base64Value(unsigned char c)
{
    // Maps the 64 alphabet characters to 0 to 63 and anything else, '=' included, to -1.
    if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<Blob> blobFrom(const std::optional<std::string>& text)
{
    // Absent text and text that is not valid Base64 both give no blob.
    if (!text) return std::nullopt;
    auto bytes = decodeBase64(*text);
    if (!bytes) return std::nullopt;
    return Blob(std::move(*bytes));
}

} // namespace

Archive decode(std::string_view document)
{
    return Decoder(document, nullptr).run();
}

Archive decode(std::string_view document, const RideSink& ride)
{
    return Decoder(document, &ride).run();
}

Expected<Archive, std::string> readFile(const QString& path) { return readFile(path, RideSink()); }

Expected<Archive, std::string> readFile(const QString& path, const RideSink& ride)
{
    auto read = readFile(path, ride, Stop());
    if (!read) return unexpected(std::move(read.error().reason));
    return std::move(*read);
}

Expected<Archive, ReadFailure> readFile(const QString& path, const RideSink& ride, const Stop& stop)
{
    // As RideImportService::readImportFile reads it, a piece at a time so that the stop is asked meanwhile.
    const auto read = files::read(path, qint64(maxFileSize), stop);
    // A stop during reading is reported with no reason and zero rides read; any other refusal
    // carries the text RideImportService gives it and no count.
    if (!read && read.error().kind == files::Refusal::Kind::stopped) return unexpected(ReadFailure{{}, size_t(0)});
    if (!read) return unexpected(ReadFailure{RideImportService::refusalText(read.error()), std::nullopt});
    try {
        const std::string_view document(read->constData(), size_t(read->size()));
        // An empty sink counts as no sink, so the rides are collected into the returned Archive.
        return Decoder(document, ride ? &ride : nullptr, &stop).run();
    } catch (const StoppedAt& stopped) {
        // A cancelled decode reports how many rides were read whole, which with a sink equals the
        // rides it has been given.
        return unexpected(ReadFailure{{}, stopped.ridesRead});
    } catch (const DecodingError& e) {
        return unexpected(ReadFailure{e.localizedDescription(), std::nullopt});
    }
}

std::optional<std::string> decodeBase64(std::string_view text)
{
    // Only padded text is accepted: the length must be a multiple of 4, and an empty text decodes
    // to empty bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    // One or two trailing '=' tell how many bytes the last group lacks; for "TWE=" padding is 1
    // and the output is 4 / 4 * 3 - 1 = 2 bytes.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.resize(text.size() / 4 * 3 - padding);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    size_t o = 0;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int8_t v[4];
        for (int k = 0; k < 4; ++k) {
            // Only the last group's padded positions are read as zero; an '=' anywhere else has
            // value -1 and rejects the text.
            const bool pad = last && k >= 4 - static_cast<int>(padding);
            v[k] = pad ? 0 : base64Value(in[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        const uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out[o++] = static_cast<char>(n >> 16);
        // The size checks drop the bytes that padding stands for: "TWE=" rebuilds 0x4D6100 and
        // writes only 0x4D and 0x61, that is "Ma".
        if (o < out.size()) out[o++] = static_cast<char>((n >> 8) & 0xFF);
        if (o < out.size()) out[o++] = static_cast<char>(n & 0xFF);
    }
    return out;
}

std::shared_ptr<PersistedRide> makePersistedRide(const ArchivedRide& r)
{
    auto ride = std::make_shared<PersistedRide>();
    ride->setRideID(r.rideID);
    ride->setDate(r.date);
    ride->setDuration(r.duration);
    ride->setDistance(r.distance);
    ride->setElevationGain(r.elevationGain);
    ride->setAverageHeartRate(r.averageHeartRate);
    ride->setMaxHeartRate(r.maxHeartRate);
    ride->setCalories(r.calories);
    ride->setActiveTime(r.activeTime);
    ride->setRouteData(blobFrom(r.routeData));
    ride->setHeartRateData(blobFrom(r.heartRateData));
    ride->setHealthKitUUID(r.healthKitUUID);
    ride->setActivityType(r.activityType);
    ride->setImportSource(r.importSource);
    ride->setDeletedAt(r.deletedAt);
    ride->setStravaActivityId(r.stravaActivityId);
    ride->setStartWeatherData(blobFrom(r.startWeatherData));
    ride->setEndWeatherData(blobFrom(r.endWeatherData));
    ride->setCity(r.city);
    ride->setStartElevation(r.startElevation);
    ride->setNotes(r.notes);
    if (r.segments) ride->setSegments(*r.segments);
    ride->setAppVersion(r.appVersion);
    // An absent step cadence becomes 0, matching the exporter, which only writes values above
    // zero.
    ride->setAverageStepCadence(r.averageStepCadence.value_or(0.0));
    ride->setMaxStepCadence(r.maxStepCadence.value_or(0.0));
    ride->setCadenceData(blobFrom(r.cadenceData));
    return ride;
}

data::Expected<Importer> Importer::begin(const Archive& archive, data::ModelContext& context)
{
    // All stored rides are fetched once so each archived rideID can be checked in memory.
    auto stored = context.fetch<PersistedRide>();
    if (!stored) return stored.error();
    Importer importer(archive, context);
    importer.known_.reserve(stored->size());
    for (const auto& ride : *stored) importer.known_.insert(ride->rideID());
    return importer;
}

data::Expected<void> Importer::save()
{
    auto saved = context_->save();
    if (saved) unsaved_.clear();
    else dropUnsaved(); // nothing of a failed import may be saved later by an unrelated save
    return saved;
}

void Importer::dropUnsaved()
{
    for (const auto& ride : unsaved_) context_->deleteModel(*ride);
    // What is counted stays what is stored.
    counts_.imported -= static_cast<int>(unsaved_.size());
    unsaved_.clear();
}

data::Expected<void> Importer::step()
{
    // Callers must check done() first; next_ moves on before the ride is examined, so a skipped or
    // failed ride is not visited again.
    const ArchivedRide& r = archive_->rides[static_cast<size_t>(next_++)];
    // A ride whose ID was stored before begin() ran is counted as skipped and not inserted.
    if (known_.contains(r.rideID)) {
        ++counts_.skipped;
        return {};
    }
    auto ride = makePersistedRide(r);
    if (auto inserted = context_->insert(ride); !inserted) {
        // A failed insert also removes the rides inserted since the last save, then returns the
        // insert's error.
        dropUnsaved();
        return inserted;
    }
    unsaved_.push_back(std::move(ride));
    ++counts_.imported;
    // At 50 imported the batch is saved; if that save fails, the ride just inserted is removed
    // with the rest of the batch.
    if (counts_.imported % saveBatchSize == 0) return save();
    return {};
}

data::Expected<Counts> importArchive(const Archive& archive, data::ModelContext& context, const Progress& progress)
{
    auto importer = Importer::begin(archive, context);
    if (!importer) return importer.error();
    while (!importer->done()) {
        // Progress is 1-based: the first ride reports (1, total) before it is processed.
        if (progress) progress(importer->position() + 1, importer->total());
        if (auto stepped = importer->step(); !stepped) return stepped.error();
    }
    // The counts are returned only when finish() succeeds; its error otherwise ends the import
    // here.
    if (auto saved = importer->finish(); !saved) return saved.error();
    return importer->counts();
}

} // namespace ridgeloom::RideArchiveImporter
