// The derived data of the detail pane for a 10-hour ride (36,000 route points and heart-rate samples, 200
// pauses), decoding of its series included, next to decoding the same blobs alone.
#include <cstdio>
#include <random>

#include "BenchSupport.h"
#include "analysis/RideDetailData.h"
#include "store/PersistedRide.h"
#include "store/RideBlobCodec.h"

using namespace ridgeloom;

namespace {

constexpr int pointCount = 36000;
constexpr int pauseCount = 200;
constexpr double start = 7.5e8;

struct LongRide {
    data::Blob route;
    data::Blob heartRate;
};

const LongRide& longRide()
{
    static const LongRide ride = [] {
        std::mt19937_64 rng(42);
        std::normal_distribution<double> jitter(0.0, 0.000004);
        std::uniform_real_distribution<double> pause(120.0, 900.0);
        std::vector<RoutePoint> route;
        std::vector<HeartRateSample> heartRate;
        route.reserve(pointCount);
        heartRate.reserve(pointCount);
        double lat = 46.9, lon = 7.4, altitude = 540.0, t = start;
        const int everyPause = pointCount / (pauseCount + 1);
        for (int i = 0; i < pointCount; ++i) {
            if (i > 0 && i % everyPause == 0 && i / everyPause <= pauseCount) t += pause(rng);
            else t += 1.0;
            lat += 0.00004 + jitter(rng);
            lon += 0.00003 + jitter(rng);
            altitude += jitter(rng) * 1e5;
            route.push_back({Uuid::random(), {lat, lon}, altitude, Date(t)});
            heartRate.push_back({Uuid::random(), Date(t + 0.5), 120.0 + (i % 40)});
        }
        return LongRide{data::Blob(*encodeSeriesBlob(route)), data::Blob(*encodeSeriesBlob(heartRate))};
    }();
    return ride;
}

void BM_DecodeBlobs(benchmark::State& state)
{
    const LongRide& blobs = longRide();
    for (auto _ : state) {
        auto route = decodeSeriesBlob<RoutePoint>(blobs.route.view());
        auto heartRate = decodeSeriesBlob<HeartRateSample>(blobs.heartRate.view());
        if (!route || route->size() != pointCount || !heartRate) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(route);
        benchmark::DoNotOptimize(heartRate);
    }
}

void BM_RideDetailData(benchmark::State& state)
{
    const LongRide& blobs = longRide();
    for (auto _ : state) {
        PersistedRide ride; // a fresh object: nothing decoded yet
        ride.setDate(Date(start));
        ride.setDistance(120000);
        ride.setActiveTime(pointCount);
        ride.setRouteData(blobs.route);
        ride.setHeartRateData(blobs.heartRate);
        const RideDetailData detail(ride, false, std::nullopt);
        if (detail.activeIntervals.size() != pauseCount + 1 || !detail.retraceData)
            state.SkipWithError("unexpected detail data");
        benchmark::DoNotOptimize(detail.splits.data());
    }
}

} // namespace

BENCHMARK(BM_DecodeBlobs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RideDetailData)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    ridgeloom::bench::initialize(&argc, argv);
    longRide();
    ridgeloom::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double detail = reporter.seconds("BM_RideDetailData");
    const double decode = reporter.seconds("BM_DecodeBlobs");
    std::printf("\n");
    if (detail > 0 && decode > 0)
        ridgeloom::bench::printFigure("RideDetailData (decoding included) / decoding alone", detail / decode, " x",
                                      {ridgeloom::bench::Better::lower, 10, {}}, 2, reporter.repetitions("BM_RideDetailData"));
    benchmark::Shutdown();
    return 0;
}
