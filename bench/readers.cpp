// Reader throughput on a 10-hour activity at 1 Hz: FIT decoding, GPX reading (of our own export and of a file
// as other programs write it, with TrackPointExtension heart rate, cadence and temperature), and GPX writing of
// the same 36,000 points. The "MB" counter is megabytes (10^6 bytes) per second of wall time of the file read
// or written. Before every timed read the heap is handed back to the system (malloc_trim), so each read pays
// for its memory as in a freshly started process rather than reusing the pages of the previous iteration.
#include "interchange/FITParser.h"
#include "interchange/GPXExporter.h"
#include "interchange/GPXParser.h"

#include <malloc.h>

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "BenchSupport.h"

using namespace ridgeloom;
using namespace ridgeloom::bench;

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

// The same 10 hours as a device's companion program writes them: tab-indented, millisecond times, and a
// TrackPointExtension with temperature, heart rate and cadence on every point.
const std::string& outsideGpxFile()
{
    static const std::string text = [] {
        std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<gpx creator=\"Device Companion\" version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
                        "xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\" "
                        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                        " <metadata>\n  <time>2024-06-01T07:30:00.000Z</time>\n </metadata>\n"
                        " <trk>\n  <name>Long Ride</name>\n  <type>cycling</type>\n  <trkseg>\n";
        const qint64 start = QDateTime(QDate(2024, 6, 1), QTime(7, 30), QTimeZone::utc()).toSecsSinceEpoch();
        char line[512];
        for (int i = 0; i < pointCount; ++i) {
            const QByteArray time =
                QDateTime::fromSecsSinceEpoch(start + i, QTimeZone::utc()).toString(u"yyyy-MM-dd'T'HH:mm:ss").toLatin1();
            std::snprintf(line, sizeof line,
                          "   <trkpt lat=\"%.7f\" lon=\"%.7f\">\n    <ele>%.1f</ele>\n    <time>%s.000Z</time>\n"
                          "    <extensions>\n     <gpxtpx:TrackPointExtension>\n      <gpxtpx:atemp>%d.0</gpxtpx:atemp>\n"
                          "      <gpxtpx:hr>%d</gpxtpx:hr>\n      <gpxtpx:cad>%d</gpxtpx:cad>\n"
                          "     </gpxtpx:TrackPointExtension>\n    </extensions>\n   </trkpt>\n",
                          47.0 + 0.01 * std::sin(i * 0.001), 8.5 + 0.01 * std::cos(i * 0.001),
                          400 + 50 * std::sin(i * 0.0005), time.constData(), 18 + i % 5, 120 + i % 40, 80 + i % 15);
            t += line;
        }
        return t + "  </trkseg>\n </trk>\n</gpx>\n";
    }();
    return text;
}

// Hands the freed heap back to the system, outside the timing.
void coldHeap(benchmark::State& state)
{
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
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
        coldHeap(state);
        ImportedActivity a = FITParser::parse(file);
        if (a.trackpoints.size() != pointCount) state.SkipWithError("wrong point count");
        benchmark::DoNotOptimize(a);
    }
    setThroughput(state, static_cast<size_t>(file.size()));
    state.counters["file MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_FITParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void parseGpx(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        coldHeap(state);
        ImportedActivity a = GPXParser::parse(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
        if (a.trackpoints.size() != pointCount) {
            static std::string why;
            why = "wrong point count: " + std::to_string(a.trackpoints.size());
            state.SkipWithError(why.c_str());
        }
        benchmark::DoNotOptimize(a);
    }
    setThroughput(state, text.size());
    state.counters["file MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_GPXParse(benchmark::State& state) { parseGpx(state, gpxFile()); }
void BM_GPXParseOutside(benchmark::State& state) { parseGpx(state, outsideGpxFile()); }
BENCHMARK(BM_GPXParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GPXParseOutside)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_GPXExport)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    auto megabytesPerSecond = [&](const char* name, size_t bytes) {
        const double t = reporter.seconds(name);
        return t > 0 ? static_cast<double>(bytes) / 1e6 / t : 0.0;
    };
    // Alongside the wall-time verdict, the rate per CPU second.
    auto cpuNote = [&](const char* name, size_t bytes) {
        const double t = reporter.cpuSeconds(name);
        return t > 0 ? numbers::formatFixed(static_cast<double>(bytes) / 1e6 / t, 1) + " MB per CPU second" : std::string();
    };
    const auto fitBytes = static_cast<size_t>(fitFile().size());
    printFigure("FIT decode, 10-hour file", megabytesPerSecond("BM_FITParse", fitBytes), " MB/s",
                {Better::higher, 250, 100}, 1, reporter.repetitions("BM_FITParse"), cpuNote("BM_FITParse", fitBytes));
    printFigure("GPX parse, 10-hour file with TrackPointExtension heart rate",
                megabytesPerSecond("BM_GPXParseOutside", outsideGpxFile().size()), " MB/s", {Better::higher, 70, 40}, 1,
                reporter.repetitions("BM_GPXParseOutside"),
                numbers::formatFixed(static_cast<double>(outsideGpxFile().size()) / 1e6, 1) + " MB file; " +
                    cpuNote("BM_GPXParseOutside", outsideGpxFile().size()));
    if (const double mb = megabytesPerSecond("BM_GPXParse", gpxFile().size()); mb > 0)
        std::printf("GPX parse of our own export: %.1f MB/s\n", mb);
    const double write = reporter.seconds("BM_GPXExport"), read = reporter.seconds("BM_GPXParse");
    if (write > 0 && read > 0)
        printFigure("GPX writing / reading of the same 36,000 points", write / read, " x", {Better::lower, 3, {}}, 2,
                    reporter.repetitions("BM_GPXExport"));
    benchmark::Shutdown();
    return 0;
}
