// Series blob codec: encode + compress and decompress + decode of a long route, next to bare libdeflate (the
// compressor the store uses, at the level it writes) and zlib on the same bytes. Also the size and the time of
// compression at every DEFLATE level on a 1-hour and a 10-hour ride, next to the encoding every level pays:
// the table the store's level is chosen from.
#include <libdeflate.h>
#include <zlib.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "BenchSupport.h"
#include "store/RideBlobCodec.h"

using namespace ridgeloom;
using namespace ridgeloom::bench;

namespace {
// Builds a random walk of n points from one starting place; the fixed seed repeats the
// coordinates, altitudes and times on every run, so sizes and times compare across runs.
std::vector<RoutePoint> makeRoute(size_t n)
{
    std::mt19937_64 rng(42);
    // Each latitude and longitude step has a standard deviation of 0.00004 degrees; the same draw
    // scaled by 5000 moves altitude with a standard deviation of 0.2.
    std::normal_distribution<double> step(0.0, 0.00004);
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    std::vector<RoutePoint> route;
    route.reserve(n);
    double lat = 37.7749, lon = -122.4194, alt = 15.0;
    const double start = 718000000.0;
    for (size_t i = 0; i < n; ++i) {
        lat += step(rng);
        lon += step(rng);
        alt += step(rng) * 5000.0;
        // Points are one second apart with up to 0.01 s of jitter, so timestamps are not whole
        // seconds: point 3 falls between start + 3 and start + 3.01.
        route.push_back({Uuid::random(), {lat, lon}, alt, Date(start + static_cast<double>(i) + frac(rng) * 0.01)});
    }
    return route;
}

// The route, its JSON encoding and the stored blob built from that JSON, so each benchmark starts
// from the form it needs and none pays for building the others.
struct Fixture {
    std::vector<RoutePoint> route;
    std::string json;
    std::string blob; // ours: marker + raw DEFLATE
};

const Fixture& fixture(size_t n)
{
    // Fixtures are built on first use for each point count and kept for the process; std::map
    // never moves its elements on insertion, so references handed out earlier stay valid when main
    // later asks for other sizes.
    static std::map<size_t, Fixture> cache;
    auto it = cache.find(n);
    if (it == cache.end()) {
        Fixture f;
        f.route = makeRoute(n);
        f.json = *series::encode(std::span<const RoutePoint>(f.route));
        f.blob = compressBlob(f.json);
        it = cache.emplace(n, std::move(f)).first;
    }
    return it->second;
}

// Compresses with zlib at level 6; window bits of -15 write raw DEFLATE without the zlib header,
// the same framing libdeflate_deflate_compress produces, so the two compare on equal output.
std::string zlibDeflate(const std::string& in, std::string& out)
{
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves room for the whole output, so the single Z_FINISH call completes in one
    // pass; out is then cut to the bytes written.
    out.resize(deflateBound(&s, in.size()));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Inflates raw DEFLATE into out, which the caller sizes to the expected inflated length
// beforehand; the number of bytes produced is returned for the caller to check against the JSON
// size.
size_t zlibInflate(const char* in, size_t inSize, std::string& out)
{
    z_stream s{};
    inflateInit2(&s, -15);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    s.avail_in = static_cast<uInt>(inSize);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    inflate(&s, Z_FINISH);
    const size_t n = s.total_out;
    inflateEnd(&s);
    return n;
}

// Owns one libdeflate compressor at a fixed level; copying is deleted so the handle is freed
// exactly once.
struct Compressor {
    libdeflate_compressor* c;
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
    ~Compressor() { libdeflate_free_compressor(c); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    size_t compress(const std::string& in, std::string& out) const
    {
        // The bound makes room for the worst case, so compression fits in one call; out is then
        // cut to the n bytes written and keeps its capacity for the next call.
        out.resize(libdeflate_deflate_compress_bound(c, in.size()));
        const size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
        out.resize(n);
        return n;
    }
};

// Every benchmark reports throughput in uncompressed JSON bytes, decompression included, so the
// byte rates of all the codec benchmarks share one basis.
void setBytes(benchmark::State& state, const Fixture& f)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.json.size()));
}

// The store's full write path from route points to blob, timed against the bare compressor below.
void BM_EncodeCompress(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto blob = encodeSeriesBlob(f.route);
        benchmark::DoNotOptimize(blob);
    }
    setBytes(state, f);
}

void BM_LibdeflateCompress(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    // The same level the store writes, so the difference to BM_EncodeCompress is what the write
    // costs beyond compression.
    const Compressor compressor(blobCompressionLevel);
    std::string out;
    for (auto _ : state) {
        compressor.compress(f.json, out);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, f);
}

void BM_ZlibDeflate(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        zlibDeflate(f.json, out);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, f);
}

// The read path from stored blob back to route; a count that differs from the original marks the
// run as failed instead of timing a broken decode.
void BM_DecompressDecode(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto route = decodeSeriesBlob<RoutePoint>(f.blob);
        if (!route || route->size() != f.route.size()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(route);
    }
    setBytes(state, f);
}

void BM_LibdeflateDecompress(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::string out(f.json.size(), '\0');
    for (auto _ : state) {
        size_t n = 0;
        // The blob's first byte is the marker, so libdeflate gets the raw DEFLATE after it; out is
        // sized to the JSON exactly, and a failed or short inflate marks the run failed.
        if (libdeflate_deflate_decompress(d, f.blob.data() + 1, f.blob.size() - 1, out.data(), out.size(), &n) !=
                LIBDEFLATE_SUCCESS ||
            n != f.json.size())
            state.SkipWithError("libdeflate inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    setBytes(state, f);
}

void BM_ZlibInflate(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    std::string out(f.json.size(), '\0');
    for (auto _ : state) {
        // Skips the marker byte as above and inflates the same bytes with zlib.
        const size_t n = zlibInflate(f.blob.data() + 1, f.blob.size() - 1, out);
        if (n != f.json.size()) state.SkipWithError("zlib inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, f);
}

// Compression alone at one level: the part of an import's blob writing that the level decides, and the
// blob it stores.
void BM_CompressAtLevel(benchmark::State& state)
{
    // range(0) is the DEFLATE level and range(1) the point count, in the order registerAll passes
    // them to Args.
    const Fixture& f = fixture(static_cast<size_t>(state.range(1)));
    const Compressor compressor(static_cast<int>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        compressor.compress(f.json, out);
        benchmark::DoNotOptimize(out.data());
    }
    // One more than the compressed bytes, for the marker the stored blob carries ahead of the raw
    // DEFLATE.
    state.counters["blob_bytes"] = static_cast<double>(out.size() + 1);
    setBytes(state, f);
}

// The JSON encoding alone, which every level pays.
void BM_Encode(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto json = series::encode(std::span<const RoutePoint>(f.route));
        benchmark::DoNotOptimize(json);
    }
    setBytes(state, f);
}

// Seconds of one clock.
double secondsOf(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    // Joins whole seconds and nanoseconds into one double.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall and CPU seconds of `calls` calls of `operation`.
struct Took {
    double wall = 0;
    double cpu = 0;
};

// Reads both clocks before and after the calls; operation is taken by reference, so a lambda's
// captured buffers carry over between batches.
template <class Operation>
Took timeCalls(Operation& operation, int calls)
{
    const double wall = secondsOf(CLOCK_MONOTONIC), cpu = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < calls; ++i) operation();
    return {secondsOf(CLOCK_MONOTONIC) - wall, secondsOf(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

// How much longer `ours` takes than `bare`, measured so that the figure holds still while the machine's speed
// drifts and other programs take the processor away: the two are timed in turns, alternately (ours first in
// one pair, bare first in the next, so that neither always follows the other). A pair times each side a few
// times, one after the other, and keeps each side's shortest time, which a pause for another program can only
// lengthen; the figure is the median of the pairs' ratios. Timing them apart, one benchmark after another, let
// the ratio move by half between runs.
struct PairedRatio {
    double wall = 0; // median of the per-pair ratios of wall time
    double cpu = 0;  // the same in CPU time
    int pairs = 0;
};

template <class Ours, class Bare>
PairedRatio pairedRatio(Ours ours, Bare bare)
{
    constexpr double sampleSeconds = 0.001, budgetSeconds = 4.0;
    constexpr int timesInAPair = 3, fewestPairs = 51, mostPairs = 401, warmUpPairs = 3;
    // One bare call, floored at 1e-7 s so a call too quick to measure cannot lead to a division by
    // zero.
    const double once = std::max(timeCalls(bare, 1).wall, 1e-7);
    // Enough calls to fill about a millisecond per sample: a bare call of 0.2 ms gives 5 calls,
    // one slower than 1 ms gives 1.
    const int calls = std::max(1, static_cast<int>(sampleSeconds / once));
    // One batch of each side estimates a pair: three turns of ours plus bare.
    const double pairSeconds = timesInAPair * (timeCalls(ours, calls).wall + timeCalls(bare, calls).wall);
    // Pairs that fit the 4 s budget, made odd by | 1 so the median falls on a single middle ratio,
    // then held between 51 and 401: a 50 ms pair gives 80, then 81; a 9 ms pair gives 444, then
    // 445, then 401.
    const int pairs = std::clamp(static_cast<int>(budgetSeconds / pairSeconds) | 1, fewestPairs, mostPairs);
    std::vector<double> wall, cpu;
    for (int i = 0; i < warmUpPairs + pairs; ++i) {
        // Starting at 1e9 s lets the first turn's times replace these through min.
        Took a{1e9, 1e9}, b{1e9, 1e9};
        for (int k = 0; k < timesInAPair; ++k) {
            // The order flips each turn and each pair: pair 0 runs ours first, then bare first,
            // then ours first; pair 1 starts with bare.
            const bool oursFirst = (i + k) % 2 == 0;
            const Took first = oursFirst ? timeCalls(ours, calls) : timeCalls(bare, calls);
            const Took second = oursFirst ? timeCalls(bare, calls) : timeCalls(ours, calls);
            // Whatever the order, o is ours's time and s bare's, so a keeps ours's shortest times
            // and b bare's.
            const Took& o = oursFirst ? first : second;
            const Took& s = oursFirst ? second : first;
            a = {std::min(a.wall, o.wall), std::min(a.cpu, o.cpu)};
            b = {std::min(b.wall, s.wall), std::min(b.cpu, s.cpu)};
        }
        // The first three pairs only warm up and are dropped; a pair whose bare time is zero would
        // divide by zero, so it is dropped too.
        if (i < warmUpPairs || b.wall <= 0 || b.cpu <= 0) continue;
        wall.push_back(a.wall / b.wall);
        cpu.push_back(a.cpu / b.cpu);
    }
    // pairs counts the ratios kept, fewer than planned only when a bare time was zero.
    return {median(wall), median(cpu), static_cast<int>(wall.size())};
}

// The two route sizes for the six codec benchmarks.
constexpr int64_t sizes[] = {14400, 86400};
constexpr int64_t levelSizes[] = {3600, 36000}; // a 1-hour and a 10-hour ride at 1 Hz

void registerAll()
{
    // Each codec benchmark runs at both sizes in milliseconds of wall time, named like
    // "BM_EncodeCompress/14400", the names main reads back from the reporter.
    for (auto* b : {benchmark::RegisterBenchmark("BM_EncodeCompress", BM_EncodeCompress),
                    benchmark::RegisterBenchmark("BM_LibdeflateCompress", BM_LibdeflateCompress),
                    benchmark::RegisterBenchmark("BM_ZlibDeflate", BM_ZlibDeflate),
                    benchmark::RegisterBenchmark("BM_DecompressDecode", BM_DecompressDecode),
                    benchmark::RegisterBenchmark("BM_LibdeflateDecompress", BM_LibdeflateDecompress),
                    benchmark::RegisterBenchmark("BM_ZlibInflate", BM_ZlibInflate)})
        b->Arg(sizes[0])->Arg(sizes[1])->Unit(benchmark::kMillisecond)->UseRealTime();
    auto* levels = benchmark::RegisterBenchmark("BM_CompressAtLevel", BM_CompressAtLevel);
    // Nine levels at two sizes make 18 runs named "BM_CompressAtLevel/level/points", e.g.
    // "BM_CompressAtLevel/6/3600".
    for (int64_t n : levelSizes)
        for (int64_t level = 1; level <= 9; ++level) levels->Args({level, n});
    levels->Unit(benchmark::kMillisecond)->UseRealTime();
    auto* encode = benchmark::RegisterBenchmark("BM_Encode", BM_Encode);
    // Encoding alone at the same two sizes, the base every row of the level table adds to.
    for (int64_t n : levelSizes) encode->Arg(n);
    encode->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    initialize(&argc, argv);
    RecordingReporter reporter;
    // Benchmarks run first; the tables and ratios below read their medians back by name.
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nroute blobs by DEFLATE level (the store writes level %d):\n", blobCompressionLevel);
    for (int64_t n : levelSizes) {
        // Encoding time for this size, added to each level's compression time below to estimate a
        // full write.
        const double encodeSeconds = reporter.seconds("BM_Encode/" + std::to_string(n));
        std::printf("  %lld points, JSON %zu bytes, encoding %.3f ms\n", static_cast<long long>(n),
                    fixture(static_cast<size_t>(n)).json.size(), encodeSeconds * 1000.0);
        for (int64_t level = 1; level <= 9; ++level) {
            const std::string name = "BM_CompressAtLevel/" + std::to_string(level) + "/" + std::to_string(n);
            const double t = reporter.seconds(name);
            // A zero time is taken as not run, and that level's row is left out.
            if (t > 0)
                std::printf("    level %lld: %8.0f bytes, compression %7.3f ms, encode + compress %7.3f ms\n",
                            static_cast<long long>(level), reporter.counter(name, "blob_bytes"), t * 1000.0,
                            (t + encodeSeconds) * 1000.0);
        }
    }
    std::printf("\n");
    for (int64_t n : sizes) {
        std::string arg = "/";
        arg += std::to_string(n);
        // The same cached fixture the benchmarks used, so the printed sizes match what was timed.
        const Fixture& f = fixture(static_cast<size_t>(n));
        std::printf("%lld points: JSON %zu bytes, blob %zu bytes\n", static_cast<long long>(n), f.json.size(), f.blob.size());
        const double write = reporter.seconds("BM_EncodeCompress" + arg);
        const double read = reporter.seconds("BM_DecompressDecode" + arg);
        const double compress = reporter.seconds("BM_LibdeflateCompress" + arg);
        const double inflate = reporter.seconds("BM_LibdeflateDecompress" + arg);
        const std::string points = std::to_string(n) + " points";
        // The printed basis carries the CPU-time ratio next to the wall-time figure.
        auto basis = [](const PairedRatio& r) {
            return "ratios of interleaved pairs, " + numbers::formatFixed(r.cpu, 2) + " x in CPU time";
        };
        // Measured only when both write benchmarks ran; the two are timed again in turns rather
        // than by dividing their separate medians.
        if (write > 0 && compress > 0) {
            const Compressor compressor(blobCompressionLevel);
            std::string out;
            const PairedRatio ratio = pairedRatio(
                [&] {
                    auto blob = encodeSeriesBlob(f.route);
                    benchmark::DoNotOptimize(blob);
                },
                [&] {
                    compressor.compress(f.json, out);
                    benchmark::DoNotOptimize(out.data());
                });
            printFigure("blob write (encode + compress), " + points + ", / bare libdeflate level " +
                            std::to_string(blobCompressionLevel),
                        ratio.wall, " x", {Better::lower, 1.0, 1.2}, 2, ratio.pairs, basis(ratio));
        }
        if (read > 0 && inflate > 0) {
            libdeflate_decompressor* d = libdeflate_alloc_decompressor();
            std::string out(f.json.size(), '\0');
            const PairedRatio ratio = pairedRatio(
                [&] {
                    auto route = decodeSeriesBlob<RoutePoint>(f.blob);
                    benchmark::DoNotOptimize(route);
                },
                [&] {
                    size_t size = 0;
                    // The result is ignored here; BM_LibdeflateDecompress already checks that this
                    // inflate succeeds on the same bytes.
                    libdeflate_deflate_decompress(d, f.blob.data() + 1, f.blob.size() - 1, out.data(), out.size(), &size);
                    benchmark::DoNotOptimize(out.data());
                });
            libdeflate_free_decompressor(d);
            printFigure("blob cold read (inflate + decode), " + points + ", / bare libdeflate inflate", ratio.wall,
                        " x", {Better::lower, 2.0, 2.5}, 2, ratio.pairs, basis(ratio));
        }
        // These ratios are plain quotients of separate benchmark medians, not interleaved pairs,
        // so they serve only as reference.
        const double zdeflate = reporter.seconds("BM_ZlibDeflate" + arg), zinflate = reporter.seconds("BM_ZlibInflate" + arg);
        if (write > 0 && zdeflate > 0 && read > 0 && zinflate > 0)
            std::printf("  for reference: write / zlib deflate level 6 = %.2f, cold read / zlib inflate = %.2f\n",
                        write / zdeflate, read / zinflate);
    }
    benchmark::Shutdown();
    return 0;
}
