/*
 * Writes a ride as GPX text by appending to one growing string. exportGPX first sorts a copy of
 * the heart-rate samples by time and builds a matching vector of their times. It then writes the
 * header, the metadata time, the escaped track name, description and type, and one trkpt per route
 * point. Each point's coordinates go through appendCoordinate and its time through
 * appendTimestamp, and nearestHeartRate finds its heart rate by binary search over the sorted
 * times. The PersistedRide overload only fills a RideInput and hands it to the first overload.
 */
#include "interchange/GPXExporter.h"

#include "platform/json/Numbers.h"
#include "store/PersistedRide.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace ridgeloom::GPXExporter {

namespace {

constexpr std::string_view gpx11Namespace = "http://www.topografix.com/GPX/1/1";
constexpr std::string_view trackPointExtensionNamespace = "http://www.garmin.com/xmlschemas/TrackPointExtension/v1";

// The integer part (toward zero), held inside the 64-bit range; a non-finite value counts as 0.
long long integerPart(double seconds)
{
    if (!std::isfinite(seconds)) return 0;
    // Just under 2^63 (about 9.22e18), so the cast after clamping is always in range: 1e19 becomes
    // 9200000000000000000.
    constexpr double limit = 9.2e18;
    return static_cast<long long>(std::clamp(std::trunc(seconds), -limit, limit));
}

// printf's "%02d": at least two characters, zero-padded after any sign.
void appendTwoDigits(std::string& out, long long value)
{
    // Only 0 to 9 get the pad: 7 gives "07", 42 gives "42", and -5 stays "-5" because it already
    // fills two characters.
    if (value >= 0 && value < 10) out.push_back('0');
    numbers::appendInteger(out, value);
}

// Escapes only &, < and >, which covers the element content it is used for here; quotes pass
// through unchanged, so its output belongs in element text, not in attribute values.
void appendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c); break;
        }
    }
}

// Stored times are finite and within the calendar; anything else is held to the calendar's ends (a NaN to the
// reference date) so the calendar arithmetic always has a value it can work with.
void appendTimestamp(std::string& out, Date date)
{
    double t = date.timeIntervalSinceReferenceDate();
    // std::clamp lets a NaN through unchanged, since both of its comparisons are false, so NaN has
    // to be mapped first.
    if (std::isnan(t)) t = 0.0;
    t = std::clamp(t, Date::distantPast().timeIntervalSinceReferenceDate(),
                   Date::distantFuture().timeIntervalSinceReferenceDate());
    out += time::iso8601(Date(t));
}

} // namespace

void appendCoordinate(std::string& out, double value)
{
    // Written as nan, inf or -inf, without the ".0" suffix the fixed branch adds.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    const double magnitude = std::fabs(value);
    // Beyond 2^53 every double is whole and plain digits would run long: exponent form, as below 0.0001.
    if (value != 0.0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0)) {
        const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        out.append(buf, res.ptr);
        return;
    }
    // With a format but no precision, to_chars gives the shortest text that reads back exactly:
    // 47.25 gives "47.25" and 47.0 gives "47".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    out += text;
    // A whole number gets ".0" so it still reads as a decimal: "47" becomes "47.0", and 0.0
    // becomes "0.0".
    if (text.find('.') == std::string_view::npos) out += ".0";
}

std::string formatDuration(double seconds)
{
    // Example: 3725.9 truncates to 3725, which is at least 3600, so it writes 1, (3725 % 3600) /
    // 60 = 2 and 3725 % 60 = 5 as "1:02:05"; 125 seconds would give "2:05".
    const long long s = integerPart(seconds);
    std::string out;
    if (s < 3600) {
        numbers::appendInteger(out, s / 60);
        out.push_back(':');
        appendTwoDigits(out, s % 60);
    } else {
        numbers::appendInteger(out, s / 3600);
        out.push_back(':');
        appendTwoDigits(out, (s % 3600) / 60);
        out.push_back(':');
        appendTwoDigits(out, s % 60);
    }
    return out;
}

std::optional<double> nearestHeartRate(double pointTime, const std::vector<double>& sampleTimes,
                                       const std::vector<HeartRateSample>& samples)
{
    // Only the common length is searched, so vectors of different lengths never index past the
    // shorter one.
    const size_t count = std::min(sampleTimes.size(), samples.size());
    if (count == 0) return std::nullopt;
    const auto first = sampleTimes.begin();
    // i is the first sample at or after pointTime, so the nearest sample is either i or the one
    // before it.
    const size_t i = static_cast<size_t>(std::lower_bound(first, first + static_cast<std::ptrdiff_t>(count), pointTime) - first);
    // Both ends are clamped: i = 0 checks sample 0 alone, and i = count checks only the last
    // sample. Times {10, 40} with pointTime 30 give i = 1, so samples 0 and 1 are compared.
    const size_t from = std::max<size_t>(i, 1) - 1;
    const size_t to = std::min(i, count - 1);
    // Starting the best distance at 30 accepts only distances strictly below 30. The strict < also
    // keeps the earlier sample on a tie, because it is checked first. For times {10, 40} and 30,
    // the distances are 20 then 10, so the sample at 40 wins.
    double bestDistance = 30.0;
    std::optional<double> result;
    for (size_t k = from; k <= to; ++k) {
        const double distance = std::fabs(sampleTimes[k] - pointTime);
        if (distance < bestDistance) {
            bestDistance = distance;
            result = samples[k].bpm;
        }
    }
    return result;
}

std::string exportGPX(const RideInput& ride)
{
    std::vector<HeartRateSample> samples = ride.heartRateSamples;
    // A total order (a NaN time sorts last) keeps the sort well defined for any stored values.
    std::stable_sort(samples.begin(), samples.end(), [](const HeartRateSample& a, const HeartRateSample& b) {
        const double x = a.timestamp.timeIntervalSinceReferenceDate();
        const double y = b.timestamp.timeIntervalSinceReferenceDate();
        if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
        return x < y;
    });
    // Parallel to samples after the sort; this is the ascending key that nearestHeartRate
    // searches.
    std::vector<double> sampleTimes;
    sampleTimes.reserve(samples.size());
    for (const HeartRateSample& s : samples) sampleTimes.push_back(s.timestamp.timeIntervalSinceReferenceDate());

    const std::string_view name = ride.activity ? ride.activity->displayName() : std::string_view("Ride");
    const std::string_view type = ride.activity ? ride.activity->exportName() : std::string_view("ride");
    // An active time of 0 or less falls back to the duration: duration 3600 with active time 0
    // gives "1:00:00" twice.
    const std::string description = "Duration: " + formatDuration(ride.duration) + ", Active Time: "
                                    + formatDuration(ride.activeTime > 0 ? ride.activeTime : ride.duration);

    std::string out;
    out.reserve(600 + ride.routePoints.size() * (samples.empty() ? 120 : 250));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<gpx creator=\"Ridgeloom\" version=\"1.1\"\n";
    out += "  xmlns=\"";
    out += gpx11Namespace;
    out += "\"\n  xmlns:gpxtpx=\"";
    out += trackPointExtensionNamespace;
    out += "\">\n";
    out += "  <metadata>\n    <time>";
    appendTimestamp(out, ride.date);
    out += "</time>\n  </metadata>\n";
    out += "  <trk>\n    <name>";
    appendEscaped(out, name);
    out += "</name>\n    <desc>";
    appendEscaped(out, description);
    out += "</desc>\n    <type>";
    appendEscaped(out, type);
    out += "</type>\n    <trkseg>\n";

    for (const RoutePoint& point : ride.routePoints) {
        out += "      <trkpt lat=\"";
        appendCoordinate(out, point.coordinate.latitude);
        out += "\" lon=\"";
        appendCoordinate(out, point.coordinate.longitude);
        out += "\">\n        <ele>";
        numbers::appendFixed(out, point.altitude, 1);
        out += "</ele>\n        <time>";
        appendTimestamp(out, point.timestamp);
        out += "</time>\n";
        // With no samples the search is skipped, and no point gets an extension.
        if (!samples.empty()) {
            const auto bpm = nearestHeartRate(point.timestamp.timeIntervalSinceReferenceDate(), sampleTimes, samples);
            // A sample that is not a number has no integer part to write; the point goes without one.
            if (bpm && std::isfinite(*bpm)) {
                out += "        <extensions>\n          <gpxtpx:TrackPointExtension>\n            <gpxtpx:hr>";
                // Beats are written as a whole number, truncated: 142.8 gives 142.
                numbers::appendInteger(out, integerPart(*bpm));
                out += "</gpxtpx:hr>\n          </gpxtpx:TrackPointExtension>\n        </extensions>\n";
            }
        }
        out += "      </trkpt>\n";
    }
    out += "    </trkseg>\n  </trk>\n</gpx>\n";
    return out;
}

std::string exportGPX(const PersistedRide& ride)
{
    RideInput input;
    input.date = ride.date();
    input.duration = ride.duration();
    input.activeTime = ride.activeTime();
    input.activity = ride.activity();
    input.routePoints = *ride.routePoints();
    input.heartRateSamples = *ride.heartRateSamples();
    return exportGPX(input);
}

} // namespace ridgeloom::GPXExporter
