// The stream bit writer: bit order within bytes and words, codewords bit 0 first, band padding to a
// 16-bit word matching the byte counts the decoder consumes, and a round trip through a plain reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "encoder/bitwriter.h"

namespace {

using Pellix::CBitWriter;

// Reads the stream the way the decoder's bit reader does: 16-bit little-endian words, from bit 0.
std::uint32_t ReadBits(const std::vector<std::uint8_t>& bytes, std::int64_t& position, std::int32_t count) {
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < count; ++i, ++position) {
        const std::uint16_t word =
            std::uint16_t(bytes[(position / 16) * 2] | bytes[(position / 16) * 2 + 1] << 8);
        value |= std::uint32_t((word >> (position % 16)) & 1u) << i;
    }
    return value;
}

TEST(BitWriterTest, FirstStreamBitIsBitZeroOfTheFirstByte) {
    CBitWriter writer;
    writer.PutBits(0, 1);
    writer.PutBits(0, 1);
    writer.PutBits(1, 1); // stream bits 0, 0, 1 ...
    writer.PutBits(0x16, 5);
    EXPECT_EQ(writer.TakeBytes(), (std::vector<std::uint8_t>{0xB4, 0x00}));
}

TEST(BitWriterTest, CodewordsGoOutBitZeroFirst) {
    CBitWriter writer;
    writer.PutCode({0x1, 2}); // stream bits 1, 0
    writer.PutCode({0x3, 3}); // 1, 1, 0
    writer.PutCode({0x8000, 16});
    // bits 0..4 = 1,0,1,1,0; bits 5..19: fifteen 0s; bit 20: 1.
    EXPECT_EQ(writer.TakeBytes(), (std::vector<std::uint8_t>{0x0D, 0x00, 0x10, 0x00}));
}

// The decoder consumes 2 x ceil(B / 16) bytes for a band of B bits; padding must give the same.
TEST(BitWriterTest, BandPaddingMatchesTheDecodersConsumedCount) {
    const std::pair<std::int32_t, std::size_t> cases[] = {{1, 2},  {16, 2}, {17, 4},
                                                          {40, 6}, {48, 6}, {49, 8}};
    for (const auto& [bits, bytes] : cases) {
        CBitWriter writer;
        for (std::int32_t i = 0; i < bits; ++i) writer.PutBits(1, 1);
        writer.PadToWord();
        EXPECT_EQ(writer.Bytes().size(), bytes) << bits << " bits";
        EXPECT_EQ(writer.BitCount(), std::int64_t(bytes) * 8);
    }
    CBitWriter empty;
    empty.PadToWord();
    EXPECT_TRUE(empty.Bytes().empty());
}

// Bands padded one after another: each starts on a word, padding bits are zero.
TEST(BitWriterTest, NextBandStartsOnAWord) {
    CBitWriter writer;
    writer.PutBits(0x7, 3);
    writer.PadToWord();
    writer.PutBits(0x1, 1);
    writer.PadToWord();
    EXPECT_EQ(writer.TakeBytes(), (std::vector<std::uint8_t>{0x07, 0x00, 0x01, 0x00}));
}

TEST(BitWriterTest, RandomFieldsReadBack) {
    std::mt19937 random(7);
    std::vector<std::pair<std::uint32_t, std::int32_t>> fields;
    CBitWriter writer;
    for (int i = 0; i < 2000; ++i) {
        const std::int32_t count = std::int32_t(random() % 33);
        const std::uint32_t value =
            count == 32 ? std::uint32_t(random()) : std::uint32_t(random()) & ((1u << count) - 1);
        fields.emplace_back(value, count);
        writer.PutBits(value | (count < 32 ? std::uint32_t(random()) << count : 0),
                       count); // high bits ignored
    }
    const std::int64_t bits = writer.BitCount();
    const std::vector<std::uint8_t> bytes = writer.TakeBytes();
    ASSERT_EQ(std::int64_t(bytes.size()), (bits + 15) / 16 * 2);
    std::int64_t position = 0;
    for (const auto& [value, count] : fields) ASSERT_EQ(ReadBits(bytes, position, count), value);
}

TEST(BitWriterTest, RefusesMoreThan32Bits) {
    EXPECT_THROW(CBitWriter().PutBits(0, 33), std::invalid_argument);
}

} // namespace
