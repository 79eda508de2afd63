#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include "store/RideBlobCodec.h"
#include "support/StopAtEachCheck.h"

using namespace ridgeloom;

namespace {

std::string jsonOfSize(size_t n)
{
    // A JSON array of exactly n bytes: ["xxxx…"]
    return "[\"" + std::string(n - 4, 'x') + "\"]";
}

// A compressed blob as another encoder would write it: the mark byte 0, then raw DEFLATE written by zlib.
std::string zlibCompressedBlob(const std::string& in, int level)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(1 + deflateBound(&s, in.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data() + 1);
    s.avail_out = static_cast<uInt>(out.size() - 1);
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(1 + s.total_out);
    deflateEnd(&s);
    return out;
}

std::vector<HeartRateSample> samples(size_t n)
{
    std::vector<HeartRateSample> v;
    for (size_t i = 0; i < n; ++i) v.push_back({Uuid::random(), Date(700000000.0 + i), 120.0 + i % 7});
    return v;
}

} // namespace

TEST(RideBlobCodec, ThresholdIs128BytesOfJson)
{
    const std::string small = jsonOfSize(127);
    EXPECT_EQ(compressBlob(small), small);

    const std::string large = jsonOfSize(128);
    const std::string blob = compressBlob(large);
    ASSERT_GE(blob.size(), 2u);
    EXPECT_EQ(blob[0], '\0');
    EXPECT_EQ(decompressBlob(blob).value(), large);
    EXPECT_EQ(blobJSON(std::string_view(blob)).value(), large);

    // Already compressed, or empty: unchanged.
    EXPECT_EQ(compressBlob(blob), blob);
    EXPECT_EQ(compressBlob(""), "");
}

TEST(RideBlobCodec, UnreadableBlobsAreNoSeries)
{
    const std::string marker(1, '\0');
    EXPECT_FALSE(decompressBlob(marker));
    EXPECT_FALSE(decodeSeriesBlob<HeartRateSample>(marker));
    EXPECT_FALSE(decodeSeriesBlob<HeartRateSample>(marker + "garbage that is not deflate \xff\xfe"));
    EXPECT_FALSE(decodeSeriesBlob<HeartRateSample>(""));
    EXPECT_FALSE(blobJSON(std::nullopt));
    EXPECT_FALSE(blobJSON(std::string_view()));

    // A stream cut short is unreadable too.
    const std::string blob = *encodeSeriesBlob(samples(50));
    EXPECT_FALSE(decodeSeriesBlob<HeartRateSample>(std::string_view(blob).substr(0, blob.size() / 2)));
}

TEST(RideBlobCodec, ReadsPlainAndForeignCompressedBlobs)
{
    const auto hr = samples(200);
    const std::string json = *series::encode(std::span<const HeartRateSample>(hr));

    // Plain, as stored before compression existed.
    const auto plain = decodeSeriesBlob<HeartRateSample>(json);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 200u);

    // Deflated elsewhere at level 9 (and at level 1).
    for (int level : {1, 9}) {
        const std::string foreign = zlibCompressedBlob(json, level);
        const auto decoded = decodeSeriesBlob<HeartRateSample>(foreign);
        ASSERT_TRUE(decoded) << level;
        EXPECT_EQ((*decoded)[199].id, hr[199].id);
        EXPECT_EQ((*decoded)[199].bpm, hr[199].bpm);
    }

    // Ours round-trips and is smaller.
    const std::string ours = *encodeSeriesBlob(hr);
    EXPECT_LT(ours.size(), json.size());
    EXPECT_EQ(decompressBlob(ours).value(), json);
}

TEST(RideBlobCodec, InflationStopsAtTheLimit)
{
    // Zeros deflate about a thousandfold: a crafted blob must not be able to claim unbounded memory.
    const std::string zeros(size_t{3} << 20, '0');
    const std::string blob = zlibCompressedBlob(zeros, 9);
    EXPECT_LT(blob.size(), size_t{20000});
    EXPECT_FALSE(decompressBlob(blob, size_t{1} << 20));
    EXPECT_EQ(decompressBlob(blob, size_t{3} << 20).value().size(), zeros.size());
    EXPECT_EQ(decompressBlob(blob, blobInflateLimit).value(), zeros);
    EXPECT_FALSE(decompressBlob(blob)); // read as stored: more than 64 times its size
}

// A series blob is the marker and libdeflate's stream of the series' JSON at the store's level, whichever way
// it is made.
TEST(RideBlobCodec, SeriesBlobIsTheDeflatedJson)
{
    const auto hr = samples(3000);
    const std::string json = *series::encode(std::span<const HeartRateSample>(hr));
    libdeflate_compressor* c = libdeflate_alloc_compressor(blobCompressionLevel);
    std::string bare(libdeflate_deflate_compress_bound(c, json.size()), '\0');
    bare.resize(libdeflate_deflate_compress(c, json.data(), json.size(), bare.data(), bare.size()));
    libdeflate_free_compressor(c);
    ASSERT_FALSE(bare.empty());

    const std::string blob = *encodeSeriesBlob(hr);
    EXPECT_EQ(blob, std::string(1, '\0') + bare);
    EXPECT_EQ(compressBlob(json), blob);
    EXPECT_LT(blob.capacity(), blob.size() + 64) << "a blob carries no spare capacity";
    const auto back = decodeSeriesBlob<HeartRateSample>(blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(series::encode(std::span<const HeartRateSample>(*back)).value(), json);
}

// A long series, encoded and compressed on a worker, asks its stop as it goes: the encoding every so many records,
// the compression before each piece of JSON. At whichever check it is told to stop it throws Stopped.
TEST(RideBlobCodec, EncodingAndCompressionStopAtAnyOfTheirChecks)
{
    const auto hr = samples(3 * PeriodicStop::interval);
    const std::string json = *series::encode(std::span<const HeartRateSample>(hr));
    const size_t piece = json.size() / 4;
    const struct {
        const char* work;
        size_t leastChecks;
        test::StoppableRead stoppedAt;
    } cases[] = {
        {"the encoding", 3,
         [&](const Stop& stop) {
             return test::throwsStopped([&] { (void)series::encodeToThreadBuffer(std::span<const HeartRateSample>(hr), stop); });
         }},
        {"the compression in pieces", 4,
         [&](const Stop& stop) { return test::throwsStopped([&] { (void)compressBlob(json, stop, piece); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.work);
        EXPECT_GE(size_t(test::checksThatEachStop(c.stoppedAt)), c.leastChecks);
    }
}

// Compressed in pieces, a series is still one raw DEFLATE stream after the marker, read as any other; within one
// piece it is the very blob compressBlob makes.
TEST(RideBlobCodec, SeriesCompressedInPiecesReadsAsTheSameJson)
{
    const auto hr = samples(3000);
    const std::string json = *series::encode(std::span<const HeartRateSample>(hr));
    EXPECT_EQ(compressBlob(json, Stop()), compressBlob(json));
    EXPECT_EQ(compressBlob(json, Stop(), json.size()), compressBlob(json));
    for (const size_t piece : {json.size() - 1, json.size() / 7, size_t{1000}}) {
        const std::string blob = compressBlob(json, Stop(), piece);
        ASSERT_GE(blob.size(), 2u) << piece;
        EXPECT_EQ(blob[0], '\0') << piece;
        EXPECT_LT(blob.size(), json.size() / 2) << piece;
        EXPECT_EQ(decompressBlob(blob).value_or(std::string()), json) << piece;
    }
}
