// Fixtures of scripts/check-coroutines: tasks declared here, awaited in results.cpp. Each line ending in
// "// flagged" must be reported, no other. Never compiled.

namespace data {
template <class T>
using Expected = ridgeloom::Expected<T, DataError>;
}

namespace geo {
template <class T>
using Answer = Expected<T, LookupError>;
using PlacesAnswer = Answer<std::vector<Place>>;
}

using Saved = data::Expected<void>;
// Not a result: an alias that shares the name of a result alias but takes no template arguments.
using Answer = Reply;

struct Lookups {
    [[nodiscard]] QCoro::Task<geo::PlacesAnswer> lookUpPlaces(Coordinate at);
    [[nodiscard]] virtual QCoro::Task<Expected<Page, FetchError>> fetchPage(Query query) = 0; // flagged
    [[nodiscard]] static QCoro::Task<data::Expected<void>> storeNote(Note note);
    [[nodiscard]] QCoro::Task<Saved> saveAll();
    [[nodiscard]] QCoro::Task<Expected<Report, QString>> compile(Sheet sheet);
    [[nodiscard]] QCoro::Task<> refresh();
    [[nodiscard]] QCoro::Task<std::optional<Place>> nearestPlace(Coordinate at);
    [[nodiscard]] QCoro::Task<Answer> reply();

    QCoro::Task<int> countPlaces(); // flagged
    virtual QCoro::Task<void> forget(Place place) = 0; // flagged
    static QCoro::Task<Saved> storeAll(); // flagged

    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleeper;
};

[[nodiscard]] QCoro::Task<Expected<void, QString>> writeFile(QString path);

// Virtual tasks: g++ 12 forgets [[nodiscard]] on a call through a virtual function, so a virtual task is
// protected or private, under a public non-virtual one.
class Geocoder {
public:
    [[nodiscard]] QCoro::Task<Placemarks> geocodeAddress(std::string text) { return doGeocodeAddress(std::move(text)); }
    [[nodiscard]] virtual QCoro::Task<Placemarks> lookUp(std::string text) = 0; // flagged

protected:
    [[nodiscard]] virtual QCoro::Task<Placemarks> doGeocodeAddress(std::string text) = 0;
};

class Nominatim final : public Geocoder {
    [[nodiscard]] QCoro::Task<Placemarks> doGeocodeAddress(std::string text) override;

public:
    struct Page {
        QString text;
    };
    [[nodiscard]] QCoro::Task<Placemarks> lookUp(std::string text) override; // flagged
    [[nodiscard]] auto lookUpLater(std::string text) -> QCoro::Task<Placemarks> override; // flagged
};

struct Fake : Geocoder {
    [[nodiscard]] QCoro::Task<Placemarks> doGeocodeAddress(std::string) final { co_return {}; } // flagged
};

// Trailing return types and aliases of the task type.
[[nodiscard]] auto trailing(Query query) -> QCoro::Task<Saved>;
auto trailingBare(Query query) -> QCoro::Task<void>; // flagged
inline auto trailingDefined() noexcept -> QCoro::Task<> // flagged
{
    co_return;
}

template <class T>
using Job = QCoro::Task<T>;
using SaveJob = QCoro::Task<Saved>;
using Counting = Job<int>;

[[nodiscard]] Job<Saved> queued(Note note);
Job<int> counted(); // flagged
SaveJob saveLater(); // flagged
[[nodiscard]] SaveJob saveNow();
[[nodiscard]] Counting countAll();
auto viaAlias() -> Job<void>; // flagged

template <class T>
[[nodiscard]] QCoro::Task<T> takeWhenDone(QFuture<T> future);

template <class T>
QCoro::Task<T> firstOf(std::vector<QCoro::Task<T>> tasks); // flagged

inline QCoro::Task<> settle() // flagged
{
    co_return;
}
