// The derived data of the detail pane for a 10-hour ride (36,000 route points and heart-rate samples, 200
// pauses), decoding of its series included, next to decoding the same blobs alone.
#include <cstdio>

#include "BenchSupport.h"
#include "LongRide.h"
#include "analysis/RideDetailData.h"
#include "store/PersistedRide.h"
#include "store/RideBlobCodec.h"

using namespace ridgeloom;

namespace {

constexpr int pointCount = bench::LongRideSeries::pointCount;
constexpr int pauseCount = bench::LongRideSeries::pauseCount;
// The ride's start, in seconds since 1970; BM_RideDetailData gives the ride this same date, so the
// ride and its decoded series agree.
constexpr double start = 7.5e8;

// The encoded route and heart-rate blobs. Both benchmarks read these same bytes, so their ratio
// compares decoding alone with decoding plus the derived data.
struct LongRide {
    data::Blob route;
    data::Blob heartRate;
};

const LongRide& longRide()
{
    // A function-local static, so the series is generated and encoded only on the first call. main
    // calls longRide before the runs, which keeps that cost out of every timed loop.
    static const LongRide ride = [] {
        const auto series = bench::LongRideSeries::make(start);
        return LongRide{data::Blob(*encodeSeriesBlob(series.route)), data::Blob(*encodeSeriesBlob(series.heartRate))};
    }();
    return ride;
}

void BM_DecodeBlobs(benchmark::State& state)
{
    const LongRide& blobs = longRide();
    for (auto _ : state) {
        auto route = decodeSeriesBlob<RoutePoint>(blobs.route.view());
        auto heartRate = decodeSeriesBlob<HeartRateSample>(blobs.heartRate.view());
        // A failed decode or a route that is not 36,000 points long marks the run as an error. The
        // reporter drops error runs, so no figure is printed from them.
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
        // 200 pauses split the ride into 201 active intervals. Any other count, or missing retrace
        // data, fails the run rather than timing the wrong work.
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
    // The figure is a ratio. If either benchmark did not run, its median is 0 and the line is
    // skipped. Example: 12 ms over 3 ms gives 4.00 x, which meets the goal of at most 10 x; no bar
    // is set.
    if (detail > 0 && decode > 0)
        ridgeloom::bench::printFigure("RideDetailData (decoding included) / decoding alone", detail / decode, " x",
                                      {ridgeloom::bench::Better::lower, 10, {}}, 2, reporter.repetitions("BM_RideDetailData"));
    benchmark::Shutdown();
    return 0;
}
