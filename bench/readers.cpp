// Reader throughput on a 10-hour activity at 1 Hz: FIT decoding, GPX reading (of our own export, of a file as
// other programs write it, with TrackPointExtension heart rate, cadence and temperature, and of that file with
// a byte order mark, a name outside ASCII, an entity and a comment), TCX reading of a file with heart rate, and
// GPX writing of the same 36,000 points. The "MB" counter is megabytes (10^6 bytes) per second of wall time of
// the file read or written. Before every timed XML read the heap is handed back to the system (malloc_trim), so
// each read pays for its memory as in a freshly started process rather than reusing the pages of the previous
// iteration; for FIT see BM_FITParse.
#include "interchange/FITParser.h"
#include "interchange/GPXExporter.h"
#include "interchange/GPXParser.h"
#include "interchange/TCXParser.h"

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

// 36,000 fixes at 1 Hz make the 10 hours. Every generated file uses this count, and every parse is
// checked against it.
constexpr int pointCount = 36000;

// A FIT activity file: one record definition (timestamp, position, altitude, heart rate, cadence, power),
// 36,000 records, a lap and a session.
QByteArray makeFitFile()
{
    // The records area is built first, so its length is known when the header is written below.
    QByteArray records;
    // u8 appends the low byte of its argument. le appends size bytes of v, lowest first:
    // le(0x1234, 2) appends 0x34, then 0x12.
    auto u8 = [&](uint32_t v) { records.push_back(static_cast<char>(v & 0xFF)); };
    auto le = [&](uint64_t v, int size) {
        for (int i = 0; i < size; ++i) u8(static_cast<uint32_t>(v >> (8 * i)));
    };
    // define appends a definition record: a header byte with 0x40 or'd with the local number, two
    // zero bytes, the global number in two bytes, the field count, then each field's number, size
    // and a zero byte.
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
    // The field sizes must match what each data record below writes: 4+4+4+2+1+1+2 = 18 bytes
    // after its header byte.
    define(0, 20, {{253, 4}, {0, 4}, {1, 4}, {2, 2}, {3, 1}, {4, 1}, {7, 2}});
    const uint32_t start = 1'000'000'000;
    for (int i = 0; i < pointCount; ++i) {
        // Header byte 0 names local type 0, so each record is read with the definition above.
        u8(0);
        le(start + static_cast<uint32_t>(i), 4);
        const double lat = 47.0 + 0.01 * std::sin(i * 0.001);
        const double lon = 8.5 + 0.01 * std::cos(i * 0.001);
        // Degrees are scaled by 2^31/180 and cast through int32, so negative values keep their
        // two's-complement bits. For example, 47.0 becomes 560,731,841.
        le(static_cast<uint32_t>(static_cast<int32_t>(lat * 2147483648.0 / 180.0)), 4);
        le(static_cast<uint32_t>(static_cast<int32_t>(lon * 2147483648.0 / 180.0)), 4);
        // Altitude is written as (metres + 500) × 5, so the 350 to 450 m of the sine map to 4250
        // to 4750.
        le(static_cast<uint32_t>((400 + 50 * std::sin(i * 0.0005) + 500) * 5), 2);
        // The last three fields cycle with the point index, through 120..159, 80..94 and 200..299.
        u8(static_cast<uint32_t>(120 + i % 40));
        u8(static_cast<uint32_t>(80 + i % 15));
        le(static_cast<uint32_t>(200 + i % 100), 2);
    }
    // Local type 1 is defined after the data records, and its single record follows at once with
    // the fields in the declared order and sizes.
    define(1, 19, {{253, 4}, {8, 4}, {9, 4}, {11, 2}, {15, 1}, {16, 1}});
    u8(1);
    le(start + pointCount, 4);
    le(pointCount * 1000ull, 4);
    le(30000000, 4);
    le(2500, 2);
    u8(140);
    u8(175);
    // Local type 2 carries one closing record, stamped with the same end time as the one before
    // it.
    define(2, 18, {{253, 4}, {5, 1}, {6, 1}});
    u8(2);
    le(start + pointCount, 4);
    u8(2);
    u8(7);

    // The header goes in front of the records because it carries their total length, which is only
    // known now.
    QByteArray file;
    file.push_back(char(14));
    file.push_back(char(0x20));
    file.push_back(char(0x08));
    file.push_back(char(0x08));
    const auto area = static_cast<uint32_t>(records.size());
    // The records area length, lowest byte first. Each data record takes 1 + 18 = 19 bytes, so the
    // 36,000 records alone contribute 684,000 bytes before the definitions and closing records are
    // added.
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(area >> (8 * i)));
    file.append(".FIT", 4);
    file.push_back(char(0));
    file.push_back(char(0));
    file.append(records);
    // Two zero bytes trail the records.
    file.push_back(char(0));
    file.push_back(char(0));
    return file;
}

// The ride the exporter writes, with the same track shape as the generated files and one
// heart-rate sample per point, placed 0.4 s after it.
GPXExporter::RideInput makeRide()
{
    GPXExporter::RideInput ride;
    ride.date = Date(738892800.0);
    ride.duration = pointCount;
    // Active time is 120 s less than the duration.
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
    // Built on the first call and shared by every run afterwards, so generating the file never
    // counts in a timing.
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
    // Our own export of the ride. BM_GPXParse reads this text back.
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
        // Start time in seconds since the epoch; point i is i seconds later.
        const qint64 start = QDateTime(QDate(2024, 6, 1), QTime(7, 30), QTimeZone::utc()).toSecsSinceEpoch();
        // Each point's block must fit in 512 bytes, or snprintf cuts it short.
        char line[512];
        for (int i = 0; i < pointCount; ++i) {
            // Formats whole seconds only; the literal .000Z in the template adds the milliseconds
            // and the UTC marker.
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

// The same file as real exports often are: a byte order mark, a name outside ASCII with an entity, a comment.
const std::string& mixedGpxFile()
{
    static const std::string text = [] {
        // The three prepended bytes are the UTF-8 byte order mark.
        std::string t = "\xEF\xBB\xBF" + outsideGpxFile();
        const std::string plainName = "<name>Long Ride</name>";
        // find relies on the plain name being present, which outsideGpxFile always writes once.
        // The replacement carries bytes outside ASCII and an &amp; entity.
        t.replace(t.find(plainName), plainName.size(), "<name>Tour de l\xE2\x80\x99\xC3\x8Ele &amp; Col du Gal\xC3\xA9""bier</name>");
        const std::string segment = "<trkseg>\n";
        // The comment goes right after the first trkseg line, before the first track point.
        t.insert(t.find(segment) + segment.size(), "   <!-- recorded with auto-pause -->\n");
        return t;
    }();
    return text;
}

// The 10 hours as a TCX file from a device's companion program, with heart rate, distance and cadence.
const std::string& tcxFile()
{
    static const std::string text = [] {
        std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<TrainingCenterDatabase xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\" "
                        "xmlns:ns3=\"http://www.garmin.com/xmlschemas/ActivityExtension/v2\" "
                        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                        "  <Activities>\n    <Activity Sport=\"Biking\">\n      <Id>2024-06-01T07:30:00.000Z</Id>\n"
                        "      <Lap StartTime=\"2024-06-01T07:30:00.000Z\">\n"
                        "        <TotalTimeSeconds>36000.0</TotalTimeSeconds>\n        <DistanceMeters>300000.0</DistanceMeters>\n"
                        "        <Calories>7000</Calories>\n"
                        "        <AverageHeartRateBpm>\n          <Value>139</Value>\n        </AverageHeartRateBpm>\n"
                        "        <MaximumHeartRateBpm>\n          <Value>159</Value>\n        </MaximumHeartRateBpm>\n"
                        "        <Intensity>Active</Intensity>\n        <TriggerMethod>Manual</TriggerMethod>\n        <Track>\n";
        const qint64 start = QDateTime(QDate(2024, 6, 1), QTime(7, 30), QTimeZone::utc()).toSecsSinceEpoch();
        // Larger than the GPX buffer because each TCX point carries 14-decimal coordinates,
        // distance, cadence and an extension block.
        char line[1024];
        for (int i = 0; i < pointCount; ++i) {
            const QByteArray time =
                QDateTime::fromSecsSinceEpoch(start + i, QTimeZone::utc()).toString(u"yyyy-MM-dd'T'HH:mm:ss").toLatin1();
            std::snprintf(line, sizeof line,
                          "          <Trackpoint>\n            <Time>%s.000Z</Time>\n            <Position>\n"
                          "              <LatitudeDegrees>%.14f</LatitudeDegrees>\n"
                          "              <LongitudeDegrees>%.14f</LongitudeDegrees>\n            </Position>\n"
                          "            <AltitudeMeters>%.1f</AltitudeMeters>\n"
                          "            <DistanceMeters>%.2f</DistanceMeters>\n"
                          "            <HeartRateBpm>\n              <Value>%d</Value>\n            </HeartRateBpm>\n"
                          "            <Cadence>%d</Cadence>\n            <Extensions>\n              <ns3:TPX>\n"
                          "                <ns3:Speed>8.3</ns3:Speed>\n              </ns3:TPX>\n"
                          "            </Extensions>\n          </Trackpoint>\n",
                          time.constData(), 47.0 + 0.01 * std::sin(i * 0.001), 8.5 + 0.01 * std::cos(i * 0.001),
                          400 + 50 * std::sin(i * 0.0005), i * 8.3, 120 + i % 40, 80 + i % 15);
            t += line;
        }
        return t + "        </Track>\n      </Lap>\n    </Activity>\n  </Activities>\n</TrainingCenterDatabase>\n";
    }();
    return text;
}

// Hands the freed heap back to the system, outside the timing.
void coldHeap(benchmark::State& state)
{
    // Pausing keeps the trim itself out of the measured time.
    state.PauseTiming();
    // Returns the memory freed by the previous iteration to the system, so the next parse has to
    // obtain its pages anew.
    malloc_trim(0);
    state.ResumeTiming();
}

void setThroughput(benchmark::State& state, size_t bytes)
{
    // Gives the library the total bytes over all iterations, from which it reports bytes per
    // second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    // An iteration-invariant rate is multiplied by the iteration count and divided by the elapsed
    // time. For example, a 20 MB file read 4 times in 2 s shows 40.
    state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// handHeapBack is the only difference between the two FIT benchmarks below.
void fitParse(benchmark::State& state, bool handHeapBack)
{
    const QByteArray& file = fitFile();
    for (auto _ : state) {
        if (handHeapBack) coldHeap(state);
        ImportedActivity a = FITParser::parse(file);
        // A decode that loses or adds points marks the run as failed instead of reporting its
        // speed.
        if (a.trackpoints.size() != pointCount) state.SkipWithError("wrong point count");
        benchmark::DoNotOptimize(a);
    }
    setThroughput(state, static_cast<size_t>(file.size()));
    state.counters["file MB"] = static_cast<double>(file.size()) / 1e6;
}

// The decode as an import waits for it: into memory the process has had before, as each file of an import
// after the first is. The first decode of a process also maps the pages of its point list (about 2 MB for 10
// hours), which on a virtual machine can cost several times the decoding itself; BM_FITParseFreshPages shows it.
void BM_FITParse(benchmark::State& state) { fitParse(state, false); }
void BM_FITParseFreshPages(benchmark::State& state) { fitParse(state, true); }
BENCHMARK(BM_FITParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FITParseFreshPages)->Unit(benchmark::kMillisecond)->UseRealTime();

template <class Parser>
void parseXml(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        coldHeap(state);
        // The view covers the string's bytes directly, so no QByteArray copy is made inside the
        // timing.
        ImportedActivity a = Parser::parse(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
        if (a.trackpoints.size() != pointCount) {
            // Kept in a static so the message text outlives this block once SkipWithError has its
            // pointer.
            static std::string why;
            why = "wrong point count: " + std::to_string(a.trackpoints.size());
            state.SkipWithError(why.c_str());
        }
        benchmark::DoNotOptimize(a);
    }
    setThroughput(state, text.size());
    state.counters["file MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_GPXParse(benchmark::State& state) { parseXml<GPXParser>(state, gpxFile()); }
void BM_GPXParseOutside(benchmark::State& state) { parseXml<GPXParser>(state, outsideGpxFile()); }
void BM_GPXParseMixed(benchmark::State& state) { parseXml<GPXParser>(state, mixedGpxFile()); }
void BM_TCXParse(benchmark::State& state) { parseXml<TCXParser>(state, tcxFile()); }
BENCHMARK(BM_GPXParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GPXParseOutside)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GPXParseMixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TCXParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GPXExport(benchmark::State& state)
{
    const GPXExporter::RideInput& r = ride();
    size_t bytes = 0;
    for (auto _ : state) {
        // The export is the same every time, so bytes ends with the size of one file.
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
    // Returns 0 when a benchmark did not run, for example because it was filtered out, so the
    // checks below skip its line.
    auto megabytesPerSecond = [&](const char* name, size_t bytes) {
        const double t = reporter.seconds(name);
        return t > 0 ? static_cast<double>(bytes) / 1e6 / t : 0.0;
    };
    // Alongside the wall-time verdict, the rate per CPU second.
    auto cpuNote = [&](const char* name, size_t bytes) {
        const double t = reporter.cpuSeconds(name);
        // Returns an empty note when no CPU time was recorded.
        return t > 0 ? numbers::formatFixed(static_cast<double>(bytes) / 1e6 / t, 1) + " MB per CPU second" : std::string();
    };
    const auto fitBytes = static_cast<size_t>(fitFile().size());
    printFigure("FIT decode, 10-hour file", megabytesPerSecond("BM_FITParse", fitBytes), " MB/s",
                {Better::higher, 250, 100}, 1, reporter.repetitions("BM_FITParse"), cpuNote("BM_FITParse", fitBytes));
    if (const double fresh = megabytesPerSecond("BM_FITParseFreshPages", fitBytes); fresh > 0)
        std::printf("FIT decode into pages handed back to the system before each run: %.1f MB/s\n", fresh);
    printFigure("GPX parse, 10-hour file with TrackPointExtension heart rate",
                megabytesPerSecond("BM_GPXParseOutside", outsideGpxFile().size()), " MB/s", {Better::higher, 70, 40}, 1,
                reporter.repetitions("BM_GPXParseOutside"),
                numbers::formatFixed(static_cast<double>(outsideGpxFile().size()) / 1e6, 1) + " MB file; " +
                    cpuNote("BM_GPXParseOutside", outsideGpxFile().size()));
    // A ratio of times, so the printed value reads as relative throughput: plain 100 ms and mixed
    // 125 ms give 0.8. The few extra bytes of the mixed file are ignored.
    const double plain = reporter.seconds("BM_GPXParseOutside"), mixed = reporter.seconds("BM_GPXParseMixed");
    if (plain > 0 && mixed > 0)
        printFigure("GPX parse of the 10-hour file with a byte order mark, an accented name, an entity and a comment "
                    "/ the plain file",
                    plain / mixed, " x", {Better::higher, 0.8, 0.5}, 2, reporter.repetitions("BM_GPXParseMixed"),
                    "in throughput");
    printFigure("TCX parse, 10-hour file with heart rate", megabytesPerSecond("BM_TCXParse", tcxFile().size()), " MB/s",
                {Better::higher, 150, 80}, 1, reporter.repetitions("BM_TCXParse"),
                numbers::formatFixed(static_cast<double>(tcxFile().size()) / 1e6, 1) + " MB file; " +
                    cpuNote("BM_TCXParse", tcxFile().size()));
    if (const double mb = megabytesPerSecond("BM_GPXParse", gpxFile().size()); mb > 0)
        std::printf("GPX parse of our own export: %.1f MB/s\n", mb);
    // Export time over the parse time of that same export: 300 ms and 100 ms give 3.0.
    const double write = reporter.seconds("BM_GPXExport"), read = reporter.seconds("BM_GPXParse");
    if (write > 0 && read > 0)
        printFigure("GPX writing / reading of the same 36,000 points", write / read, " x", {Better::lower, 3, {}}, 2,
                    reporter.repetitions("BM_GPXExport"));
    benchmark::Shutdown();
    return 0;
}
