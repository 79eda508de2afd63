// Series blob codec: encode + compress and decompress + decode of a long route, next to zlib's bare
// deflate (level 6) and inflate of the same bytes.
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "BenchSupport.h"
#include "store/RideBlobCodec.h"

using namespace ridgeloom;

namespace {

std::vector<RoutePoint> makeRoute(size_t n)
{
    std::mt19937_64 rng(42);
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
        route.push_back({Uuid::random(), {lat, lon}, alt, Date(start + static_cast<double>(i) + frac(rng) * 0.01)});
    }
    return route;
}

struct Fixture {
    std::vector<RoutePoint> route;
    std::string json;
    std::string blob; // ours: marker + raw DEFLATE
};

const Fixture& fixture(size_t n)
{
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

std::string zlibDeflate(const std::string& in, std::string& out)
{
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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

void BM_EncodeCompress(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto blob = encodeSeriesBlob(f.route);
        benchmark::DoNotOptimize(blob);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.json.size()));
}

void BM_ZlibDeflate(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        zlibDeflate(f.json, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.json.size()));
}

void BM_DecompressDecode(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto route = decodeSeriesBlob<RoutePoint>(f.blob);
        if (!route || route->size() != f.route.size()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(route);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.json.size()));
}

void BM_ZlibInflate(benchmark::State& state)
{
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    std::string out(f.json.size(), '\0');
    for (auto _ : state) {
        const size_t n = zlibInflate(f.blob.data() + 1, f.blob.size() - 1, out);
        if (n != f.json.size()) state.SkipWithError("zlib inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.json.size()));
}

constexpr int64_t sizes[] = {14400, 86400};

} // namespace

BENCHMARK(BM_EncodeCompress)->Arg(sizes[0])->Arg(sizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Arg(sizes[0])->Arg(sizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressDecode)->Arg(sizes[0])->Arg(sizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(sizes[0])->Arg(sizes[1])->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ridgeloom::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int64_t n : sizes) {
        const std::string arg = "/" + std::to_string(n);
        const double write = reporter.time("BM_EncodeCompress" + arg), deflate = reporter.time("BM_ZlibDeflate" + arg);
        const double read = reporter.time("BM_DecompressDecode" + arg), inflate = reporter.time("BM_ZlibInflate" + arg);
        const Fixture& f = fixture(static_cast<size_t>(n));
        std::printf("\n%lld points: JSON %zu bytes, blob %zu bytes\n", static_cast<long long>(n), f.json.size(), f.blob.size());
        if (deflate > 0 && write > 0)
            std::printf("  write (encode+compress) / zlib deflate = %.2f  (goal <= 1.00: %s)\n", write / deflate,
                        write <= deflate ? "met" : "NOT met");
        if (inflate > 0 && read > 0)
            std::printf("  cold read (inflate+decode) / zlib inflate = %.2f  (goal <= 3.00: %s)\n", read / inflate,
                        read <= 3 * inflate ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
