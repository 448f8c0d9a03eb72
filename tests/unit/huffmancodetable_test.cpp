// The code-table block parse: bit order of the fields, section order, the bounds it never reads past
// (stored length and bytes held), length fields above 16, padding, and the header bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codetables.h"
#include "huffmancodetable.h"
#include "testsupport.h"

namespace {

using Image::CHuffmanCode;
using Image::CHuffmanCodeSet;
using Image::CHuffmanEncodeTable;
using PellixTest::ExampleTable;
using PellixTest::ExpectSameTable;

// Writes numbers most significant bit first into bytes, as the block stores them.
class CBitPacker {
public:
    void Put(std::uint32_t value, std::int32_t bitCount) {
        for (std::int32_t i = bitCount - 1; i >= 0; --i) {
            if (m_bitsUsed % 8 == 0) m_bytes.push_back(0);
            if ((value >> i) & 1u) m_bytes.back() |= static_cast<std::uint8_t>(0x80u >> (m_bitsUsed % 8));
            ++m_bitsUsed;
        }
    }
    void PutField(CHuffmanCode field) {
        Put(field.length, 5);
        Put(field.code, field.length);
    }
    // Fills the rest of the last byte with `padding` bits.
    void PadWith(std::uint32_t padding) {
        while (m_bitsUsed % 8 != 0) Put(padding, 1);
    }
    std::int32_t BitCount() const { return m_bitsUsed; }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::int32_t m_bitsUsed = 0;
};

std::vector<std::uint8_t> PackSection(const CHuffmanEncodeTable& table, std::uint32_t padding = 0) {
    CBitPacker packer;
    packer.PutField(table.escape);
    for (const CHuffmanCode& entry : table.entries) packer.PutField(entry);
    packer.PadWith(padding);
    return packer.Bytes();
}

// A table whose entries tell symbols apart, different for each seed.
CHuffmanEncodeTable DistinctTable(std::uint16_t seed) {
    CHuffmanEncodeTable table;
    table.escape = {static_cast<std::uint16_t>(seed + 1), 12};
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s) {
        table.entries[s] = {static_cast<std::uint16_t>((seed * 64 + s) & 0x3FF), 10};
    }
    return table;
}

void SetStoredLength(std::vector<std::uint8_t>& block, std::int32_t length) {
    for (std::int32_t i = 0; i < 4; ++i)
        block[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> (8 * i));
}

// A whole block: stored length = total size, header bytes, the sections in the order given.
std::vector<std::uint8_t> MakeBlock(const std::vector<std::vector<std::uint8_t>>& sections,
                                    const std::uint8_t (&header)[4] = {1, 2, 3, 4}) {
    std::vector<std::uint8_t> block(8);
    for (const auto& section : sections) block.insert(block.end(), section.begin(), section.end());
    SetStoredLength(block, static_cast<std::int32_t>(block.size()));
    std::copy(std::begin(header), std::end(header), block.begin() + 4);
    return block;
}

bool Parse(const std::vector<std::uint8_t>& block, CHuffmanCodeSet& set) {
    // A block of exactly its size: the sanitizer build catches any read past it.
    return Image::ParseCodeTables(block.data(), static_cast<std::int32_t>(block.size()), set);
}

bool Parse(const std::vector<std::uint8_t>& block) {
    CHuffmanCodeSet set;
    return Parse(block, set);
}

std::vector<std::uint8_t> ZeroSection() {
    return std::vector<std::uint8_t>(41, 0);
}

TEST(CodeTableBlock, PackerWritesTheExampleSection) {
    // Fields MSB first with no gaps: 65 fields of 902 bits in 113 bytes.
    const auto section = PackSection(ExampleTable());
    ASSERT_EQ(section.size(), 113u);
    const std::vector<std::uint8_t> start(section.begin(), section.begin() + 6);
    EXPECT_EQ(start, (std::vector<std::uint8_t>{0x48, 0x00, 0x34, 0x80, 0x12, 0x00}));
}

TEST(CodeTableBlock, SectionsAreStoredInTheOrderOfTables0213) {
    const CHuffmanEncodeTable stored[4] = {DistinctTable(0), DistinctTable(1), DistinctTable(2),
                                           DistinctTable(3)};
    const auto block = MakeBlock(
        {PackSection(stored[0]), PackSection(stored[1]), PackSection(stored[2]), PackSection(stored[3])});
    CHuffmanCodeSet set;
    ASSERT_TRUE(Parse(block, set));
    ExpectSameTable(set.tables[0], stored[0]);
    ExpectSameTable(set.tables[2], stored[1]);
    ExpectSameTable(set.tables[1], stored[2]);
    ExpectSameTable(set.tables[3], stored[3]);
}

TEST(CodeTableBlock, ExampleAsSecondSectionBecomesTable2) {
    const auto block = MakeBlock({ZeroSection(), PackSection(ExampleTable()), ZeroSection(), ZeroSection()});
    CHuffmanCodeSet set;
    ASSERT_TRUE(Parse(block, set));
    ExpectSameTable(set.tables[2], ExampleTable());
    ExpectSameTable(set.tables[1], CHuffmanEncodeTable{});
}

TEST(CodeTableBlock, SmallestParsingBlockIs172Bytes) {
    const auto block =
        MakeBlock({ZeroSection(), ZeroSection(), ZeroSection(), ZeroSection()}, {200, 64, 255, 0});
    ASSERT_EQ(block.size(), 172u);
    CHuffmanCodeSet set;
    // Start from junk: the parse must clear what the sections do not set.
    for (auto& table : set.tables) table = DistinctTable(7);
    ASSERT_TRUE(Parse(block, set));
    for (const auto& table : set.tables) ExpectSameTable(table, CHuffmanEncodeTable{});
    // Header bytes are taken as they stand, even above 63.
    EXPECT_EQ(set.headerBytes[0], 200);
    EXPECT_EQ(set.headerBytes[1], 64);
    EXPECT_EQ(set.headerBytes[2], 255);
    EXPECT_EQ(set.headerBytes[3], 0);
}

TEST(CodeTableBlock, BlocksOf168To171BytesNeverParse) {
    for (std::int32_t size = 168; size <= 171; ++size) {
        for (std::uint8_t fill : {0x00, 0xFF, 0x42}) {
            std::vector<std::uint8_t> block(static_cast<std::size_t>(size), fill);
            SetStoredLength(block, size);
            EXPECT_FALSE(Parse(block)) << "size " << size << " fill " << int(fill);
        }
    }
}

TEST(CodeTableBlock, LastSectionMustEndWithinStoredLengthAndHeldBytes) {
    const auto exact =
        MakeBlock({PackSection(ExampleTable()), ZeroSection(), ZeroSection(), PackSection(ExampleTable())});
    ASSERT_TRUE(Parse(exact));

    auto shorterLength = exact;
    SetStoredLength(shorterLength, static_cast<std::int32_t>(exact.size()) - 1);
    EXPECT_FALSE(Parse(shorterLength));

    const std::vector<std::uint8_t> fewerBytes(exact.begin(), exact.end() - 1); // stored length unchanged
    EXPECT_FALSE(Parse(fewerBytes));

    auto longer = exact;
    longer.insert(longer.end(), {0xFF, 0xFF, 0xFF});
    SetStoredLength(longer, static_cast<std::int32_t>(longer.size()));
    CHuffmanCodeSet fromExact, fromLonger;
    ASSERT_TRUE(Parse(exact, fromExact));
    ASSERT_TRUE(Parse(longer, fromLonger));
    ExpectSameTable(fromLonger.tables[3], fromExact.tables[3]);
}

TEST(CodeTableBlock, LengthFieldAbove16Fails) {
    for (std::uint32_t length = 16; length <= 31; ++length) {
        CBitPacker first;
        first.Put(length, 5);
        first.Put(0xA5C3, 16);                                 // enough code bits for any length that parses
        for (std::int32_t s = 0; s < 64; ++s) first.Put(0, 5); // the 64 symbols: length 0
        first.PadWith(0);
        auto block = MakeBlock({first.Bytes(), ZeroSection(), ZeroSection(), ZeroSection()});
        block.insert(block.end(), 64, 0); // spare bytes, so only the length field decides
        SetStoredLength(block, static_cast<std::int32_t>(block.size()));
        CHuffmanCodeSet set;
        const bool parsed = Parse(block, set);
        EXPECT_EQ(parsed, length == 16) << "length " << length;
        if (parsed) {
            EXPECT_EQ(set.tables[0].escape, (CHuffmanCode{0xA5C3, 16}));
        }
    }
}

TEST(CodeTableBlock, PaddingBitsAreIgnoredAndSectionsStartOnFreshBytes) {
    // 902 bits leave 2 padding bits in the last byte of the example section.
    const auto zeroPadded = MakeBlock(
        {PackSection(ExampleTable(), 0), PackSection(DistinctTable(1), 0), ZeroSection(), ZeroSection()});
    const auto onePadded = MakeBlock(
        {PackSection(ExampleTable(), 1), PackSection(DistinctTable(1), 1), ZeroSection(), ZeroSection()});
    CHuffmanCodeSet fromZero, fromOne;
    ASSERT_TRUE(Parse(zeroPadded, fromZero));
    ASSERT_TRUE(Parse(onePadded, fromOne));
    ExpectSameTable(fromOne.tables[0], ExampleTable());
    ExpectSameTable(fromOne.tables[2], DistinctTable(1));
    ExpectSameTable(fromZero.tables[2], DistinctTable(1));
}

TEST(CodeTableBlock, TooFewBytesOrNoBlockFailAtOnce) {
    const auto block = MakeBlock({ZeroSection(), ZeroSection(), ZeroSection(), ZeroSection()});
    CHuffmanCodeSet set;
    for (std::int32_t count : {0, 1, 7}) {
        // Only `count` bytes are ours to read; a copy of exactly that size catches a read past them.
        std::vector<std::uint8_t> held(block.begin(), block.begin() + count);
        EXPECT_FALSE(Image::ParseCodeTables(held.data(), count, set)) << count;
    }
    EXPECT_FALSE(Image::ParseCodeTables(nullptr, 172, set));

    // A stored length below the header leaves no byte for the first section.
    for (std::int32_t stored : {-1, 0, 8}) {
        auto shortLength = block;
        SetStoredLength(shortLength, stored);
        EXPECT_FALSE(Parse(shortLength)) << stored;
    }
}

} // namespace
