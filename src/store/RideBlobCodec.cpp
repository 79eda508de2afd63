#include "store/RideBlobCodec.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

namespace ridgeloom {

namespace {

constexpr char marker = '\0';

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_compressor* compressor()
{
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(blobCompressionLevel));
    return c.get();
}

libdeflate_decompressor* decompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    return d.get();
}

// A reusable inflate buffer per thread: raw DEFLATE carries no size, so the output is guessed and doubled
// until it fits. Kept between calls so decoding the same kind of blob again allocates nothing.
struct InflateBuffer {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t size = 0;

    void reserve(size_t n)
    {
        if (n <= capacity) return;
        data.reset(new char[n]); // uninitialised on purpose: the inflater writes every byte it reports
        capacity = n;
    }
    void releaseIfHuge()
    {
        if (capacity > size_t{64} * 1024 * 1024) {
            data.reset();
            capacity = 0;
        }
    }
};

// Inflates the payload after the marker into `buf`. False when the stream is broken or too large.
bool inflate(std::string_view blob, InflateBuffer& buf, size_t limit = blobInflateLimit)
{
    if (blob.size() < 2) return false;
    libdeflate_decompressor* d = decompressor();
    if (d == nullptr) return false;
    const char* in = blob.data() + 1;
    const size_t inSize = blob.size() - 1;
    // JSON series compress about 3–5×; start above that so one pass is the common case.
    size_t guess = std::min(std::max<size_t>(inSize * 8, 4096), limit);
    for (;;) {
        buf.reserve(guess);
        size_t produced = 0;
        const size_t room = std::min(buf.capacity, limit);
        const libdeflate_result r = libdeflate_deflate_decompress(d, in, inSize, buf.data.get(), room, &produced);
        if (r == LIBDEFLATE_SUCCESS) {
            buf.size = produced;
            return true;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || room >= limit) return false;
        guess = std::min(room * 2, limit);
    }
}

InflateBuffer& threadBuffer()
{
    thread_local InflateBuffer buffer;
    return buffer;
}

} // namespace

std::string compressBlob(std::string_view json)
{
    if (!json.empty() && json.front() == marker) return std::string(json);
    if (json.size() < blobCompressionThreshold) return std::string(json);
    libdeflate_compressor* c = compressor();
    if (c == nullptr) return std::string(json);
    const size_t bound = libdeflate_deflate_compress_bound(c, json.size());
    std::string out;
    out.resize(1 + bound);
    out[0] = marker;
    const size_t written = libdeflate_deflate_compress(c, json.data(), json.size(), out.data() + 1, bound);
    if (written == 0) return std::string(json);
    out.resize(1 + written);
    return out;
}

std::optional<std::string> decompressBlob(std::string_view blob, size_t limit)
{
    InflateBuffer& buf = threadBuffer();
    const bool ok = inflate(blob, buf, limit);
    std::optional<std::string> out;
    if (ok) out.emplace(buf.data.get(), buf.size);
    buf.releaseIfHuge();
    return out;
}

std::optional<std::string> blobJSON(const std::optional<std::string_view>& blob)
{
    if (!blob || blob->empty()) return std::nullopt;
    if (blob->front() == marker) return decompressBlob(*blob);
    return std::string(*blob);
}

template <class Record>
std::optional<std::vector<Record>> decodeSeriesBlob(std::string_view blob)
{
    if (blob.empty()) return std::nullopt;
    if (blob.front() != marker) return series::decode<Record>(blob);
    // Decode straight from the inflate buffer: no copy of the JSON text.
    InflateBuffer& buf = threadBuffer();
    std::optional<std::vector<Record>> out;
    if (inflate(blob, buf)) out = series::decode<Record>(std::string_view(buf.data.get(), buf.size));
    buf.releaseIfHuge();
    return out;
}

template std::optional<std::vector<RoutePoint>> decodeSeriesBlob<RoutePoint>(std::string_view);
template std::optional<std::vector<HeartRateSample>> decodeSeriesBlob<HeartRateSample>(std::string_view);
template std::optional<std::vector<PowerSample>> decodeSeriesBlob<PowerSample>(std::string_view);
template std::optional<std::vector<CadenceSample>> decodeSeriesBlob<CadenceSample>(std::string_view);
template std::optional<std::vector<TrailSegment>> decodeSeriesBlob<TrailSegment>(std::string_view);

} // namespace ridgeloom
