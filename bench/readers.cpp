// Reader throughput on a 10-hour activity at 1 Hz: FIT decoding, GPX reading, and GPX writing of the same
// 36,000 points. The "MB" counter is megabytes (10^6 bytes) per second of the file read or written.
#include "interchange/FITParser.h"
#include "interchange/GPXExporter.h"
#include "interchange/GPXParser.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cmath>
#include <cstdint>

using namespace ridgeloom;

namespace {

constexpr int pointCount = 36000;

// A FIT activity file: one record definition (timestamp, position, altitude, heart rate, cadence, power),
// 36,000 records, a lap and a session.
QByteArray makeFitFile()
{
    QByteArray records;
    auto u8 = [&](uint32_t v) { records.push_back(static_cast<char>(v & 0xFF)); };
    auto le = [&](uint64_t v, int size) {
        for (int i = 0; i < size; ++i) u8(static_cast<uint32_t>(v >> (8 * i)));
    };
    auto define = [&](uint8_t local, uint16_t global, std::initializer_list<std::pair<uint8_t, uint8_t>> fields) {
        u8(0x40 | local);
        u8(0);
        u8(0);
        le(global, 2);
        u8(static_cast<uint32_t>(fields.size()));
        for (const auto& [num, size] : fields) {
            u8(num);
            u8(size);
            u8(0);
        }
    };
    define(0, 20, {{253, 4}, {0, 4}, {1, 4}, {2, 2}, {3, 1}, {4, 1}, {7, 2}});
    const uint32_t start = 1'000'000'000;
    for (int i = 0; i < pointCount; ++i) {
        u8(0);
        le(start + static_cast<uint32_t>(i), 4);
        const double lat = 47.0 + 0.01 * std::sin(i * 0.001);
        const double lon = 8.5 + 0.01 * std::cos(i * 0.001);
        le(static_cast<uint32_t>(static_cast<int32_t>(lat * 2147483648.0 / 180.0)), 4);
        le(static_cast<uint32_t>(static_cast<int32_t>(lon * 2147483648.0 / 180.0)), 4);
        le(static_cast<uint32_t>((400 + 50 * std::sin(i * 0.0005) + 500) * 5), 2);
        u8(static_cast<uint32_t>(120 + i % 40));
        u8(static_cast<uint32_t>(80 + i % 15));
        le(static_cast<uint32_t>(200 + i % 100), 2);
    }
    define(1, 19, {{253, 4}, {8, 4}, {9, 4}, {11, 2}, {15, 1}, {16, 1}});
    u8(1);
    le(start + pointCount, 4);
    le(pointCount * 1000ull, 4);
    le(30000000, 4);
    le(2500, 2);
    u8(140);
    u8(175);
    define(2, 18, {{253, 4}, {5, 1}, {6, 1}});
    u8(2);
    le(start + pointCount, 4);
    u8(2);
    u8(7);

    QByteArray file;
    file.push_back(char(14));
    file.push_back(char(0x20));
    file.push_back(char(0x08));
    file.push_back(char(0x08));
    const auto area = static_cast<uint32_t>(records.size());
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(area >> (8 * i)));
    file.append(".FIT", 4);
    file.push_back(char(0));
    file.push_back(char(0));
    file.append(records);
    file.push_back(char(0));
    file.push_back(char(0));
    return file;
}

GPXExporter::RideInput makeRide()
{
    GPXExporter::RideInput ride;
    ride.date = Date(738892800.0);
    ride.duration = pointCount;
    ride.activeTime = pointCount - 120;
    ride.activity = ActivityType::cycling;
    ride.routePoints.reserve(pointCount);
    ride.heartRateSamples.reserve(pointCount);
    for (int i = 0; i < pointCount; ++i) {
        const Date t = ride.date + i;
        ride.routePoints.push_back({Uuid::random(),
                                    {47.0 + 0.01 * std::sin(i * 0.001), 8.5 + 0.01 * std::cos(i * 0.001)},
                                    400 + 50 * std::sin(i * 0.0005),
                                    t});
        ride.heartRateSamples.push_back({Uuid::random(), t + 0.4, 120.0 + i % 40});
    }
    return ride;
}

const QByteArray& fitFile()
{
    static const QByteArray file = makeFitFile();
    return file;
}

const GPXExporter::RideInput& ride()
{
    static const GPXExporter::RideInput r = makeRide();
    return r;
}

const std::string& gpxFile()
{
    static const std::string text = GPXExporter::exportGPX(ride());
    return text;
}

void setThroughput(benchmark::State& state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FITParse(benchmark::State& state)
{
    const QByteArray& file = fitFile();
    for (auto _ : state) {
        ImportedActivity a = FITParser::parse(file);
        if (a.trackpoints.size() != pointCount) state.SkipWithError("wrong point count");
        benchmark::DoNotOptimize(a);
    }
    setThroughput(state, static_cast<size_t>(file.size()));
    state.counters["file MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_FITParse)->Unit(benchmark::kMillisecond);

void BM_GPXParse(benchmark::State& state)
{
    const std::string& text = gpxFile();
    for (auto _ : state) {
        ImportedActivity a = GPXParser::parse(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
        if (a.trackpoints.size() != pointCount) state.SkipWithError("wrong point count");
        benchmark::DoNotOptimize(a);
    }
    setThroughput(state, text.size());
    state.counters["file MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_GPXParse)->Unit(benchmark::kMillisecond);

void BM_GPXExport(benchmark::State& state)
{
    const GPXExporter::RideInput& r = ride();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = GPXExporter::exportGPX(r);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    setThroughput(state, bytes);
}
BENCHMARK(BM_GPXExport)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
