#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ridgeloom::geocoding {

// The answers of the public place services, kept across launches in a small SQLite file so that the same
// question costs one request per month rather than one per activity. Each answer is a text stored under a
// key of the caller's making, with the time it was stored; answers older than the maximum age are not
// given out, and the oldest answers go first when there are more than the maximum number. Callers store
// successful answers only. When the file cannot be opened or is damaged, the answers are kept in memory
// for this run. Main thread only.
class GeocodingCache {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Options {
        std::chrono::seconds maxAge = std::chrono::hours(24 * 30);
        size_t maxEntries = 20000;
        Clock now; // the system clock unless given
    };

    // ":memory:" keeps the answers in memory only.
    explicit GeocodingCache(const QString& path);
    GeocodingCache(const QString& path, Options options);
    ~GeocodingCache();
    GeocodingCache(const GeocodingCache&) = delete;
    GeocodingCache& operator=(const GeocodingCache&) = delete;

    // $XDG_CACHE_HOME/Ridgeloom/geocoding-cache.sqlite
    static QString defaultPath();
    // The cache of the app, opened on first use.
    static GeocodingCache& shared();

    // The answer stored under the key, when it is younger than the maximum age.
    std::optional<std::string> find(std::string_view key);
    // Stores (or replaces) the answer under the key, then drops the oldest answers beyond the bound.
    void store(std::string_view key, std::string_view answer);

    // The number of answers kept, expired ones included until they are dropped.
    size_t count() const;
    // False when the answers are kept in memory only (asked for, or the file could not be used).
    bool isPersistent() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace ridgeloom::geocoding
