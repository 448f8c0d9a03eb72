// The two bit readers on their own: the careful one loads a word only while a whole one remains, the
// fast one may run its refills up to the input's end only as far as SafePixels lets it; both show the
// stream's bits from any position, which is how a band hands over from one to the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "carefulbitreader.h"
#include "fastbitreader.h"

namespace {

using Image::CCarefulBitReader;
using Image::CFastBitReader;

// Bytes that tell their positions apart.
std::vector<std::uint8_t> Stream(std::int32_t bytes) {
    std::vector<std::uint8_t> stream(static_cast<std::size_t>(bytes));
    for (std::int32_t i = 0; i < bytes; ++i) stream[i] = static_cast<std::uint8_t>(0x5B * i + 0xC3);
    return stream;
}

// `count` (at most 32) stream bits from `position`, bit 0 first.
std::uint32_t StreamBits(const std::vector<std::uint8_t>& stream, std::int64_t position,
                         std::uint32_t count) {
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t at = position + i;
        bits |= static_cast<std::uint32_t>((stream[at / 8] >> (at % 8)) & 1) << i;
    }
    return bits;
}

struct CarefulCase {
    std::int64_t position;
    std::uint32_t count;   // bits in the buffer: the words loaded by then, less those consumed
    std::int32_t consumed; // the bytes a band ending there takes
    bool usedUp;
};

// Three words of input.
constexpr CarefulCase kCarefulCases[] = {
    {0, 16, 0, false},  {1, 31, 2, false},  {15, 17, 2, false}, {16, 16, 2, false}, {17, 31, 4, false},
    {32, 16, 4, false}, {33, 15, 6, false}, {47, 1, 6, false},  {48, 0, 6, true},
};

TEST(CarefulBitReaderTest, StandsAfterAPositionAsItsLoadsLeaveIt) {
    const std::vector<std::uint8_t> stream = Stream(6);
    for (const CarefulCase& c : kCarefulCases) {
        SCOPED_TRACE(c.position);
        const CCarefulBitReader reader(stream.data(), 6, c.position, false);
        EXPECT_EQ(reader.Position(), c.position);
        EXPECT_EQ(reader.Count(), c.count);
        EXPECT_EQ(reader.Bits(), StreamBits(stream, c.position, c.count)) << "bits above the count are 0";
        EXPECT_EQ(reader.ConsumedBytes(), c.consumed);
        EXPECT_EQ(reader.UsedUp(), c.usedUp);
    }
}

// Consuming bits leaves the reader as one started where they end: the state is its position alone.
TEST(CarefulBitReaderTest, ConsumingIsStartingFurtherOn) {
    for (std::int32_t length : {2, 4, 6}) {
        const std::vector<std::uint8_t> stream = Stream(length);
        for (std::int64_t position = 0; position <= 8 * length; ++position) {
            const CCarefulBitReader start(stream.data(), length, position, true);
            for (std::uint32_t bits = 0; bits <= start.Count(); ++bits) {
                CCarefulBitReader reader = start;
                reader.Consume(bits);
                const CCarefulBitReader there(stream.data(), length, position + bits, true);
                ASSERT_EQ(reader.Position(), there.Position())
                    << length << " bytes, " << position << " + " << bits;
                ASSERT_EQ(reader.Count(), there.Count()) << length << " bytes, " << position << " + " << bits;
                ASSERT_EQ(reader.Bits(), there.Bits()) << length << " bytes, " << position << " + " << bits;
            }
        }
    }
}

template <class Word> class FastBitReaderTest : public ::testing::Test {};
using Words = ::testing::Types<std::uint64_t, std::uint32_t>;
TYPED_TEST_SUITE(FastBitReaderTest, Words);

TYPED_TEST(FastBitReaderTest, SafePixelsAtItsLimits) {
    using Reader = CFastBitReader<TypeParam>;
    constexpr std::int64_t kReach = Reader::kRefillReachBits; // 127 or 63
    constexpr std::int64_t kPixel = Image::kMaxPixelBits;     // 22
    const struct {
        std::int64_t remainingBits;
        std::int64_t pixels;
    } cases[] = {
        {-1, 0},
        {0, 0},
        {kReach - 1, 0},
        {kReach, 1},
        {kReach + kPixel - 1, 1},
        {kReach + kPixel, 2},
        {kReach + 10 * kPixel - 1, 10},
        {kReach + 10 * kPixel, 11},
    };
    EXPECT_EQ(kReach, 2 * 8 * static_cast<std::int64_t>(sizeof(TypeParam)) - 1);
    for (const auto& c : cases) EXPECT_EQ(Reader::SafePixels(c.remainingBits), c.pixels) << c.remainingBits;
}

// The pixels SafePixels allows, each of the longest kind and refilling once before it, read the stream
// and nothing past the input: the input is a block of exactly its size, for the sanitizers.
TYPED_TEST(FastBitReaderTest, SafePixelsKeepEveryRefillInsideTheInput) {
    using Reader = CFastBitReader<TypeParam>;
    constexpr std::uint32_t kPixel = Image::kMaxPixelBits;
    for (std::int32_t length : {16, 17, 24, 40}) {
        const std::vector<std::uint8_t> stream = Stream(length);
        const auto input = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length));
        std::copy(stream.begin(), stream.end(), input.get());
        const std::int64_t totalBits = 8 * std::int64_t{length};
        for (std::int64_t position = 0; position < totalBits; ++position) {
            std::int64_t pixels = Reader::SafePixels(totalBits - position);
            if (pixels == 0) break;
            Reader reader(input.get(), position);
            for (std::int64_t at = position; pixels > 0; --pixels, at += kPixel) {
                reader.Refill();
                ASSERT_GE(reader.Count(), Reader::kBitsAfterRefill);
                ASSERT_EQ(reader.Position(), at);
                ASSERT_EQ(static_cast<std::uint32_t>(reader.Bits()) & ((1u << kPixel) - 1),
                          StreamBits(stream, at, kPixel))
                    << length << " bytes from bit " << position;
                reader.Consume(kPixel);
            }
        }
    }
}

} // namespace
