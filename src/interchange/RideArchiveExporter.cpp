/*
 * Builds the application's archive: makeArchive copies each stored ride into an ArchivedRide with
 * its blobs as Base64, and encode writes the result as one compact JSON string. DocumentWriter
 * appends values straight into the output string, ObjectWriter handles braces and commas, and
 * members are written in sorted order by hand. A number or date that cannot be written throws
 * EncodingError, naming the ride being written when there is one, so a partial document is never
 * returned.
 */
#include "interchange/RideArchiveExporter.h"

#include "platform/json/JsonWriter.h"
#include "platform/json/Numbers.h"

#include <cmath>

namespace ridgeloom::RideArchiveExporter {

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::string> base64Of(const std::optional<Blob>& blob)
{
    if (!blob) return std::nullopt;
    return base64(blob->view());
}

// Writes one object's members in the order they are given (the callers give them sorted) with commas.
class ObjectWriter {
public:
    // The brace opens as soon as the writer exists, so it must be constructed exactly where the
    // object starts in `out`, and close() called once after its last member.
    explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    void close() { out_.push_back('}'); }

    void key(std::string_view name)
    {
        if (!first_) out_.push_back(',');
        first_ = false;
        out_.push_back('"');
        out_.append(name); // member names are plain ASCII without characters to escape
        out_.append("\":");
    }

private:
    std::string& out_;
    bool first_ = true;
};

// Appends a Base64 text as a JSON string; only "/" needs escaping in its alphabet.
void appendBase64String(std::string& out, std::string_view text)
{
    // Text between slashes is copied in one append per run; for example "ab/c" is written as
    // "ab\/c", while plus and equals signs go out unchanged.
    out.push_back('"');
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '/') continue;
        out.append(text.data() + run, i - run);
        out.append("\\/");
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

// What a failed ride is called in an error: its date (when it has a usable one) and its rideID.
std::string rideName(const ArchivedRide& ride)
{
    std::string name = "The activity";
    // A NaN or infinite date is left out so the message itself can always be built.
    if (std::isfinite(ride.date.timeIntervalSinceReferenceDate())) name += " of " + time::iso8601(ride.date);
    name += " (rideID " + ride.rideID.uuidString() + ")";
    return name;
}

class DocumentWriter {
public:
    explicit DocumentWriter(std::string& out) : out_(out) {}

    // Records the ride first so that any failure while writing it names this ride. Keys go out in
    // alphabetical order, each comma expression writes a key and then its value, and absent
    // optional members are left out entirely.
    void ride(const ArchivedRide& r)
    {
        current_ = &r;
        ObjectWriter o(out_);
        o.key("activeTime"), number(r.activeTime, "activeTime");
        if (r.activityType) o.key("activityType"), text(*r.activityType);
        if (r.appVersion) o.key("appVersion"), text(*r.appVersion);
        o.key("averageHeartRate"), number(r.averageHeartRate, "averageHeartRate");
        if (r.averageStepCadence) o.key("averageStepCadence"), number(*r.averageStepCadence, "averageStepCadence");
        if (r.cadenceData) o.key("cadenceData"), appendBase64String(out_, *r.cadenceData);
        o.key("calories"), number(r.calories, "calories");
        if (r.city) o.key("city"), text(*r.city);
        o.key("date"), date(r.date, "date");
        if (r.deletedAt) o.key("deletedAt"), date(*r.deletedAt, "deletedAt");
        o.key("distance"), number(r.distance, "distance");
        o.key("duration"), number(r.duration, "duration");
        o.key("elevationGain"), number(r.elevationGain, "elevationGain");
        if (r.endWeatherData) o.key("endWeatherData"), appendBase64String(out_, *r.endWeatherData);
        if (r.healthKitUUID) o.key("healthKitUUID"), uuid(*r.healthKitUUID);
        if (r.heartRateData) o.key("heartRateData"), appendBase64String(out_, *r.heartRateData);
        if (r.importSource) o.key("importSource"), text(*r.importSource);
        o.key("maxHeartRate"), number(r.maxHeartRate, "maxHeartRate");
        if (r.maxStepCadence) o.key("maxStepCadence"), number(*r.maxStepCadence, "maxStepCadence");
        if (r.notes) o.key("notes"), text(*r.notes);
        o.key("rideID"), uuid(r.rideID);
        if (r.routeData) o.key("routeData"), appendBase64String(out_, *r.routeData);
        // Present segments are written as an array of objects, each with its five keys in sorted
        // order.
        if (r.segments) {
            o.key("segments");
            out_.push_back('[');
            bool first = true;
            for (const TrailSegment& s : *r.segments) {
                if (!first) out_.push_back(',');
                first = false;
                ObjectWriter so(out_);
                so.key("distance"), number(s.distance, "segment distance");
                so.key("endTime"), date(s.endTime, "segment endTime");
                so.key("id"), uuid(s.id);
                so.key("name"), text(s.name);
                so.key("startTime"), date(s.startTime, "segment startTime");
                so.close();
            }
            out_.push_back(']');
        }
        if (r.startElevation) o.key("startElevation"), number(*r.startElevation, "startElevation");
        if (r.startWeatherData) o.key("startWeatherData"), appendBase64String(out_, *r.startWeatherData);
        if (r.stravaActivityId) o.key("stravaActivityId"), text(*r.stravaActivityId);
        o.close();
    }

    void number(double value, const char* what)
    {
        // A false result from appendDouble means the value was refused; the message then names the
        // member, for example "its segment distance is not a finite number".
        if (!numbers::appendDouble(out_, value)) fail(std::string(what) + " is not a finite number");
    }
    void date(Date value, const char* what)
    {
        // fail throws, so nothing is appended for an invalid date.
        if (!std::isfinite(value.timeIntervalSinceReferenceDate())) fail(std::string(what) + " is not a valid date");
        out_.push_back('"');
        out_.append(time::iso8601(value));
        out_.push_back('"');
    }
    void text(std::string_view value) { JsonWriter::appendQuoted(out_, value); }
    void uuid(const Uuid& value)
    {
        out_.push_back('"');
        value.appendTo(out_);
        out_.push_back('"');
    }

private:
    [[noreturn]] void fail(const std::string& reason)
    {
        // Before the first ride current_ is null, which is why an invalid export date gives the
        // archive-wide message instead.
        if (current_) throw EncodingError(rideName(*current_) + " cannot be archived: its " + reason + ".");
        throw EncodingError("The archive cannot be written: its " + reason + ".");
    }

    std::string& out_;
    const ArchivedRide* current_ = nullptr;
};

// Only a capacity hint for reserve: 128 bytes for the envelope, 600 per ride for fixed members,
// 160 per segment, and each blob's length plus a 1/32 margin plus 24. A 3200-character blob counts
// 3200 + 100 + 24 = 3324 bytes.
size_t estimatedSize(const Archive& archive)
{
    size_t bytes = 128;
    auto blob = [](const std::optional<std::string>& b) { return b ? b->size() + b->size() / 32 + 24 : 0; };
    for (const ArchivedRide& r : archive.rides) {
        bytes += 600 + blob(r.routeData) + blob(r.heartRateData) + blob(r.cadenceData) + blob(r.startWeatherData) +
                 blob(r.endWeatherData);
        if (r.segments) bytes += r.segments->size() * 160;
        if (r.notes) bytes += r.notes->size() + 16;
    }
    return bytes;
}

} // namespace

std::string base64(std::string_view bytes)
{
    std::string out;
    // Each group of up to three input bytes becomes four characters, so 2 bytes round up to one
    // group of 4 and 0 bytes give an empty string.
    out.resize((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *o++ = base64Alphabet[v >> 18];
        *o++ = base64Alphabet[(v >> 12) & 63];
        *o++ = base64Alphabet[(v >> 6) & 63];
        *o++ = base64Alphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero and the characters that would encode them become '=';
        // the two bytes "Ma" give "TWE=".
        const uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        *o++ = base64Alphabet[v >> 18];
        *o++ = base64Alphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? base64Alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

Archive makeArchive(const std::vector<std::shared_ptr<PersistedRide>>& rides)
{
    Archive archive;
    archive.rides.reserve(rides.size());
    // Null pointers are skipped; the remaining rides keep their order.
    for (const auto& ride : rides)
        if (ride) archive.rides.push_back(archivedRide(*ride));
    archive.exportDate = Date::now();
    return archive;
}

ArchivedRide archivedRide(const PersistedRide& ride)
{
    ArchivedRide r;
    r.rideID = ride.rideID();
    r.date = ride.date();
    r.duration = ride.duration();
    r.distance = ride.distance();
    r.elevationGain = ride.elevationGain();
    r.averageHeartRate = ride.averageHeartRate();
    r.maxHeartRate = ride.maxHeartRate();
    r.calories = ride.calories();
    r.activeTime = ride.activeTime();
    r.routeData = base64Of(ride.routeData());
    r.heartRateData = base64Of(ride.heartRateData());
    r.startWeatherData = base64Of(ride.startWeatherData());
    r.endWeatherData = base64Of(ride.endWeatherData());
    r.cadenceData = base64Of(ride.cadenceData());
    r.healthKitUUID = ride.healthKitUUID();
    r.activityType = ride.activityType();
    r.importSource = ride.importSource();
    r.deletedAt = ride.deletedAt();
    r.stravaActivityId = ride.stravaActivityId();
    r.city = ride.city();
    r.startElevation = ride.startElevation();
    r.notes = ride.notes();
    r.appVersion = ride.appVersion();
    // An empty segment list is stored as absent, so its key is left out of the document.
    if (const auto segments = ride.segments(); segments && !segments->empty()) r.segments = *segments;
    // Cadence values of zero or below are left out; makePersistedRide reads an absent one back as
    // 0.
    if (ride.averageStepCadence() > 0) r.averageStepCadence = ride.averageStepCadence();
    if (ride.maxStepCadence() > 0) r.maxStepCadence = ride.maxStepCadence();
    // A series the store failed to read is unknown, not absent: an archive without it would lose it.
    if (ride.hasUnreadableData())
        throw EncodingError(rideName(r) + " cannot be archived: its recorded data could not be read.");
    return r;
}

std::string encode(const Archive& archive) { return *encode(archive, {}); }

std::optional<std::string> encode(const Archive& archive, const Stop& stop)
{
    std::string out;
    out.reserve(estimatedSize(archive));
    DocumentWriter w(out);
    // The DocumentWriter and the top-level object share `out`; appName, exportDate, rides and
    // version are written in that sorted order.
    ObjectWriter top(out);
    top.key("appName"), w.text(archive.appName);
    top.key("exportDate"), w.date(archive.exportDate, "export date");
    top.key("rides");
    out.push_back('[');
    for (size_t i = 0; i < archive.rides.size(); ++i) {
        // Asked before each ride, never during one; a true answer discards everything built so
        // far.
        if (stop()) return std::nullopt;
        if (i > 0) out.push_back(',');
        w.ride(archive.rides[i]);
    }
    out.push_back(']');
    top.key("version"), numbers::appendInteger(out, archive.version);
    top.close();
    return out;
}

} // namespace ridgeloom::RideArchiveExporter
