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
    [[nodiscard]] virtual QCoro::Task<Expected<Page, FetchError>> fetchPage(Query query) = 0;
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

template <class T>
[[nodiscard]] QCoro::Task<T> takeWhenDone(QFuture<T> future);

template <class T>
QCoro::Task<T> firstOf(std::vector<QCoro::Task<T>> tasks); // flagged

inline QCoro::Task<> settle() // flagged
{
    co_return;
}
