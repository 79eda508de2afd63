#include "store/RideBlobCodec.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "store/ScratchBuffer.h"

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

// Inflates the payload after the marker into `buf`, setting `size` to its length. False when the stream is broken
// or too large. Raw DEFLATE carries no size, so the room is guessed and doubled until it fits; the buffer is
// kept between calls, so decoding the same kind of blob again allocates nothing.
// Inflates into `buf`, setting `size`; the reason when it does not.
std::optional<InflateFailure> inflateInto(std::string_view blob, ScratchBuffer& buf, size_t& size, size_t limit)
{
    if (blob.size() < 2) return InflateFailure::unreadable;
    libdeflate_decompressor* d = decompressor();
    if (d == nullptr) return InflateFailure::unreadable;
    const char* in = blob.data() + 1;
    const size_t inSize = blob.size() - 1;
    // JSON series compress about 3–5×; start above that so one pass is the common case.
    size_t guess = std::min(std::max<size_t>(inSize * 8, 4096), limit);
    for (;;) {
        buf.reserve(guess);
        size_t produced = 0;
        const size_t room = std::min(buf.capacity(), limit);
        const libdeflate_result r = libdeflate_deflate_decompress(d, in, inSize, buf.data(), room, &produced);
        if (r == LIBDEFLATE_SUCCESS) {
            size = produced;
            return std::nullopt;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return InflateFailure::unreadable;
        if (room >= limit) return InflateFailure::tooLarge;
        guess = std::min(room * 2, limit);
    }
}

bool inflate(std::string_view blob, ScratchBuffer& buf, size_t& size, size_t limit)
{
    return !inflateInto(blob, buf, size, limit);
}

ScratchBuffer& inflateBuffer()
{
    thread_local ScratchBuffer buffer;
    return buffer;
}

ScratchBuffer& deflateBuffer()
{
    thread_local ScratchBuffer buffer;
    return buffer;
}

} // namespace

std::string compressBlob(std::string_view json)
{
    if (!json.empty() && json.front() == marker) return std::string(json);
    if (json.size() < blobCompressionThreshold) return std::string(json);
    libdeflate_compressor* c = compressor();
    if (c == nullptr) return std::string(json);
    // Compressed into a buffer the thread keeps, then copied once into a blob of its exact size: the bound is
    // about the size of the JSON, which a blob of its own would otherwise carry as spare capacity.
    const size_t bound = libdeflate_deflate_compress_bound(c, json.size());
    ScratchBuffer& buf = deflateBuffer();
    char* const room = buf.reserve(bound);
    const size_t written = libdeflate_deflate_compress(c, json.data(), json.size(), room, bound);
    std::string out;
    if (written == 0) {
        out = json;
    } else {
        out.reserve(1 + written);
        out.push_back(marker);
        out.append(room, written);
    }
    buf.releaseIfHuge();
    return out;
}

std::string compressBlob(std::string_view json, const Stop& stop, size_t piece)
{
    if (stop()) throw Stopped();
    if (json.size() <= piece || json.front() == marker) return compressBlob(json);
    z_stream s{};
    if (deflateInit2(&s, blobCompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string(json);
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&s, deflateEnd);
    std::string out(1 + deflateBound(&s, json.size()), marker);
    // zlib counts in 32 bits: a piece is far below that, and the room is handed over a slice at a time.
    piece = std::min<size_t>(std::max<size_t>(piece, 1), UINT_MAX);
    s.next_out = reinterpret_cast<Bytef*>(out.data() + 1);
    size_t inLeft = json.size(), outLeft = out.size() - 1;
    auto* in = reinterpret_cast<Bytef*>(const_cast<char*>(json.data()));
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (s.avail_in == 0 && inLeft > 0) {
            if (stop()) throw Stopped();
            s.next_in = in;
            s.avail_in = static_cast<uInt>(std::min(inLeft, piece));
            in += s.avail_in;
            inLeft -= s.avail_in;
        }
        if (s.avail_out == 0) {
            s.avail_out = static_cast<uInt>(std::min<size_t>(outLeft, UINT_MAX));
            outLeft -= s.avail_out;
        }
        rc = deflate(&s, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    if (rc != Z_STREAM_END) return std::string(json);
    out.resize(1 + s.total_out);
    out.shrink_to_fit();
    return out;
}

size_t blobReadLimit(size_t blobSize)
{
    const size_t byRatio = blobSize > blobInflateLimit / blobReadRatio ? blobInflateLimit : blobSize * blobReadRatio;
    return std::min(blobInflateLimit, std::max(blobReadAllowance, byRatio));
}

std::optional<std::string> decompressBlob(std::string_view blob) { return decompressBlob(blob, blobReadLimit(blob.size())); }

Expected<std::string, InflateFailure> inflateBlob(std::string_view blob, size_t limit)
{
    ScratchBuffer& buf = inflateBuffer();
    size_t size = 0;
    const std::optional<InflateFailure> failure = inflateInto(blob, buf, size, limit);
    Expected<std::string, InflateFailure> out = failure ? Expected<std::string, InflateFailure>(*failure)
                                                        : Expected<std::string, InflateFailure>(std::string(buf.data(), size));
    buf.releaseIfHuge();
    return out;
}

std::optional<std::string> decompressBlob(std::string_view blob, size_t limit)
{
    auto inflated = inflateBlob(blob, limit);
    if (!inflated) return std::nullopt;
    return std::move(*inflated);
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
    ScratchBuffer& buf = inflateBuffer();
    size_t size = 0;
    std::optional<std::vector<Record>> out;
    if (inflate(blob, buf, size, blobReadLimit(blob.size())))
        out = series::decode<Record>(std::string_view(buf.data(), size));
    buf.releaseIfHuge();
    return out;
}

template <class Record>
Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<Record>& records)
{
    // The JSON goes straight from the encoder's per-thread buffer into the compressor.
    const auto json = series::encodeToThreadBuffer(std::span<const Record>(records));
    if (!json) return json.error();
    return compressBlob(*json);
}

template Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<RoutePoint>&);
template Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<HeartRateSample>&);
template Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<PowerSample>&);
template Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<CadenceSample>&);
template Expected<std::string, JsonWriter::Failure> encodeSeriesBlob(const std::vector<TrailSegment>&);

template std::optional<std::vector<RoutePoint>> decodeSeriesBlob<RoutePoint>(std::string_view);
template std::optional<std::vector<HeartRateSample>> decodeSeriesBlob<HeartRateSample>(std::string_view);
template std::optional<std::vector<PowerSample>> decodeSeriesBlob<PowerSample>(std::string_view);
template std::optional<std::vector<CadenceSample>> decodeSeriesBlob<CadenceSample>(std::string_view);
template std::optional<std::vector<TrailSegment>> decodeSeriesBlob<TrailSegment>(std::string_view);

} // namespace ridgeloom
