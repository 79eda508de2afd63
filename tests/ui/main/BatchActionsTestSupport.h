#pragma once

#include <QFile>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/EventLoopTurn.h"
#include "support/LoggedLines.h"
#include "usecases/ActionPause.h"
#include "ui/main/BatchDetectAction.h"
#include "ui/main/GeocodeActions.h"
#include "ui/main/MainWindowTestSupport.h"

namespace ridgeloom::test {

using std::chrono::milliseconds;

// Pauses that take no real time. Each is recorded with whether it could be cut short, and `onPause` may act
// (cancel, abort, start another run) before it returns; it then returns after one turn of the event loop,
// or at once when it can be cut short and its handle is cancelled.
class FakePauses {
public:
    struct Pause {
        milliseconds duration;
        bool cancellable;
        QString geocodeProgress; // what the status bar held when the pause began
        bool isGeocoding;
    };

    explicit FakePauses(MainWindowModel& model) : model_(model) {}

    ActionSleeper sleeper()
    {
        return [this](milliseconds d, std::optional<TaskHandle> h) { return pause(this, d, std::move(h)); };
    }

    std::vector<milliseconds> durations() const
    {
        std::vector<milliseconds> out;
        for (const Pause& p : pauses) out.push_back(p.duration);
        return out;
    }

    std::vector<Pause> pauses;
    std::function<void(size_t index)> onPause;

private:
    [[nodiscard]] static QCoro::Task<void> pause(FakePauses* self, milliseconds d, std::optional<TaskHandle> handle)
    {
        const GeocodingFields& a = self->model_.geocodingState().fields();
        self->pauses.push_back({d, handle.has_value(), a.geocodeProgress, a.isGeocoding});
        if (self->onPause) self->onPause(self->pauses.size() - 1);
        if (handle && handle->isCancelled()) co_return;
        co_await nextEventLoopTurn();
    }

    MainWindowModel& model_;
};

// A detector answering from a list, one outcome per call in order. Each detection waits one turn of the event
// loop; `during` runs while detection i is under way. Like the real one, it answers a failure when its token
// is cancelled by the time it would answer, unless told to ignore the token.
class FakeDetector final : public BatchDetectAction::Detector {
public:
    using Outcome = StreetTrailDetector::Outcome;

    MainWindowModel* model = nullptr;
    std::vector<Outcome> outcomes;
    std::vector<Date> calls;
    std::vector<QString> progressAtCall;
    std::function<void(size_t)> during;
    bool ignoreToken = false;

private:
    [[nodiscard]] QCoro::Task<std::optional<Outcome>> doDetect(std::shared_ptr<PersistedRide> ride, data::ModelContext&,
                                                               CancellationToken token) override
    {
        const size_t i = calls.size();
        calls.push_back(ride->date());
        progressAtCall.push_back(model->detectionState().fields().batchProgress);
        co_await nextEventLoopTurn();
        // A cancel requested here reaches the token at once: it is the batch's own.
        if (during) during(i);
        if (token.isCancelled() && !ignoreToken) co_return Outcome::failed("cancelled");
        Outcome answer = i < outcomes.size() ? outcomes[i] : Outcome::nothingMatched();
        co_return answer;
    }
};

// Place lookups answering by the route's first latitude. Each waits one turn of the event loop; `during`
// runs inside a lookup before it answers.
class FakePlaceNaming final : public GeocodeActions::PlaceNaming {
public:
    using Name = std::optional<std::string>;

    std::map<double, std::string> parks, cities, best; // by first latitude; missing: no name
    std::vector<std::pair<std::string, double>> calls;  // (lookup, first latitude)
    std::function<void(size_t)> during;

private:
    [[nodiscard]] QCoro::Task<Name> doDetectPark(std::vector<RoutePoint> route) override
    {
        return answer(this, "park", std::move(route), parks);
    }
    [[nodiscard]] QCoro::Task<Name> doCityName(std::vector<RoutePoint> route) override
    {
        return answer(this, "city", std::move(route), cities);
    }
    [[nodiscard]] QCoro::Task<Name> doBestLocationName(std::vector<RoutePoint> route) override
    {
        return answer(this, "best", std::move(route), best);
    }

    [[nodiscard]] static QCoro::Task<Name> answer(FakePlaceNaming* self, std::string kind,
                                                  std::vector<RoutePoint> route,
                                                  const std::map<double, std::string>& table)
    {
        const double key = route.empty() ? 0.0 : route.front().coordinate.latitude;
        const size_t i = self->calls.size();
        self->calls.emplace_back(std::move(kind), key);
        co_await nextEventLoopTurn();
        if (self->during) self->during(i);
        const auto it = table.find(key);
        Name name = it == table.end() ? Name() : Name(it->second);
        co_return name;
    }
};

// A route of `n` points, one per second, starting at the latitude `lat`.
inline std::vector<RoutePoint> routeAt(double lat, int n)
{
    std::vector<RoutePoint> route;
    for (int i = 0; i < n; ++i)
        route.push_back(RoutePoint{Uuid::random(), CodableCoordinate{lat + i * 1e-5, -122.0}, 10.0, Date(700000000.0 + i)});
    return route;
}

} // namespace ridgeloom::test
