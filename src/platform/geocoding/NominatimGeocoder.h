#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <string_view>

#include "platform/geocoding/Geocoding.h"

namespace ridgeloom {
class UserDefaults;
}

namespace ridgeloom::geocoding {

class RequestSpacer;

// The reverse geocoder, place search and forward geocoder over a Nominatim-compatible service (its /reverse and /search).
// Every request names the app and a contact address in its User-Agent and waits its turn with the shared
// request spacer (one request per second and host), redirects included. HTTP errors, 429, time-outs, transfer
// failures, answers over the size limit and answers that cannot be read are failures; "nothing here" is an
// empty answer. A 429 or 503 with Retry-After holds the host back that long. Main thread only.
class NominatimGeocoder final : public ReverseGeocoder, public PlaceSearch, public ForwardGeocoder {
public:
    static constexpr const char* baseURLKey = "geocoderBaseURL";
    static constexpr const char* defaultBaseURL = "https://nominatim.openstreetmap.org";
    static constexpr const char* contactEmailKey = "geocoderContactEmail";
    static constexpr const char* defaultContactEmail = "contact@ridgeloom.invalid";
    static constexpr int defaultTimeoutMs = 30 * 1000;
    // The most one answer may take, in megabytes (a setting), and the whole time one request may take.
    static constexpr const char* maxAnswerMegabytesKey = "geocoderMaxAnswerMegabytes";
    static constexpr int defaultMaxAnswerMegabytes = 1; // answers are a few kilobytes
    static constexpr int defaultDeadlineMs = 60 * 1000;
    // A Retry-After up to this long pauses the requests to the host; a longer one fails them at once until
    // it has passed.
    static constexpr int longestPauseSeconds = 120;
    // The most results one search asks for (the public service gives no more than 40).
    static constexpr int searchLimit = 40;

    struct Configuration {
        QUrl baseUrl;         // scheme, host, optional port and path prefix
        QString contactEmail; // named in the User-Agent
        int timeoutMs = defaultTimeoutMs; // without a byte arriving
        int deadlineMs = defaultDeadlineMs; // for the whole request, redirects included
        qint64 maxAnswerBytes = qint64(defaultMaxAnswerMegabytes) * 1'000'000;

        // From the settings; a base URL that is empty or not a valid http(s) URL falls back to the default.
        static Configuration current(const UserDefaults& defaults);
        static Configuration current();
    };

    explicit NominatimGeocoder(Configuration configuration);
    NominatimGeocoder(Configuration configuration, RequestSpacer& spacer);

    // The geocoder of the app's settings, made on first use.
    static NominatimGeocoder& shared();

    // "Ridgeloom geocoding (<contact>)".
    static QByteArray userAgent(const QString& contactEmail);

    // The body of an HTTP 200 answer; a failure when it is not the JSON the endpoint gives.
    static PlacemarksOutcome parseReverse(std::string_view body);
    static MapItemsOutcome parseSearch(std::string_view body);
    static PlacemarksOutcome parseForward(std::string_view body);

protected:
    [[nodiscard]] QCoro::Task<PlacemarksOutcome> doReverseGeocode(Coordinate coordinate) override;
    [[nodiscard]] QCoro::Task<MapItemsOutcome> doSearch(std::string query, Region region) override;
    // The best match of /search for the text, with no bounds.
    [[nodiscard]] QCoro::Task<PlacemarksOutcome> doGeocodeAddress(std::string text) override;

private:
    // The body of an answer with a status in 200–299, or why there is none.
    [[nodiscard]] QCoro::Task<Outcome<QByteArray>> get(QUrl url);

    Configuration configuration_;
    RequestSpacer& spacer_;
};

} // namespace ridgeloom::geocoding
