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
// request spacer (one request per second and host). HTTP errors, 429, time-outs, transfer failures and
// answers that cannot be read are failures; "nothing here" is an empty answer. Main thread only.
class NominatimGeocoder final : public ReverseGeocoder, public PlaceSearch, public ForwardGeocoder {
public:
    static constexpr const char* baseURLKey = "geocoderBaseURL";
    static constexpr const char* defaultBaseURL = "https://nominatim.openstreetmap.org";
    static constexpr const char* contactEmailKey = "geocoderContactEmail";
    static constexpr const char* defaultContactEmail = "contact@ridgeloom.invalid";
    static constexpr int defaultTimeoutMs = 30 * 1000;
    // The most results one search asks for (the public service gives no more than 40).
    static constexpr int searchLimit = 40;

    struct Configuration {
        QUrl baseUrl;         // scheme, host, optional port and path prefix
        QString contactEmail; // named in the User-Agent
        int timeoutMs = defaultTimeoutMs;

        // From the settings; a base URL that is empty or not a valid http(s) URL falls back to the default.
        static Configuration current(const UserDefaults& defaults);
        static Configuration current();
    };

    explicit NominatimGeocoder(Configuration configuration);
    NominatimGeocoder(Configuration configuration, RequestSpacer& spacer);

    // The geocoder of the app's settings, made on first use.
    static NominatimGeocoder& shared();

    QCoro::Task<PlacemarksOutcome> reverseGeocode(Coordinate coordinate) override;
    QCoro::Task<MapItemsOutcome> search(std::string query, Region region) override;
    // The best match of /search for the text, with no bounds.
    QCoro::Task<PlacemarksOutcome> geocodeAddress(std::string text) override;

    // "Ridgeloom geocoding (<contact>)".
    static QByteArray userAgent(const QString& contactEmail);

    // The body of an HTTP 200 answer; a failure when it is not the JSON the endpoint gives.
    static PlacemarksOutcome parseReverse(std::string_view body);
    static MapItemsOutcome parseSearch(std::string_view body);
    static PlacemarksOutcome parseForward(std::string_view body);

private:
    struct Response;
    QCoro::Task<Response> get(QUrl url);

    Configuration configuration_;
    RequestSpacer& spacer_;
};

} // namespace ridgeloom::geocoding
