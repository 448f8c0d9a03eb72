// The code-table block writer: what it writes parses back to the same set, the section bytes of a known
// table, section order, and the fitting of oversized sets into the block limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codetables.h"
#include "encoder/codetablewriter.h"
#include "huffmancodetable.h"
#include "huffmandecodetable.h"
#include "coderebuild.h"
#include "testsupport.h"

namespace {

using Image::CHuffmanCodeSet;
using Image::CHuffmanEncodeTable;
using PellixTest::ExampleTable;
using PellixTest::ExpectSameTable;

void ExpectParsesBackTo(const std::vector<std::uint8_t>& block, const CHuffmanCodeSet& expected) {
    ASSERT_GE(block.size(), 172u);
    ASSERT_LE(block.size(), 688u);
    EXPECT_EQ(std::uint32_t(block[0] | block[1] << 8 | block[2] << 16 | block[3] << 24), block.size());
    CHuffmanCodeSet parsed;
    ASSERT_TRUE(Image::ParseCodeTables(block.data(), std::int32_t(block.size()), parsed));
    for (std::int32_t k = 0; k < Image::kContextCount; ++k) {
        SCOPED_TRACE(k);
        ExpectSameTable(parsed.tables[k], expected.tables[k]);
        EXPECT_EQ(parsed.headerBytes[k], expected.headerBytes[k]);
    }
}

// Sets from the rebuild on statistics of every shape: random, peaked, single-symbol, empty.
TEST(CodeTableWriterTest, RebuiltSetsParseBack) {
    std::mt19937 random(3);
    for (int trial = 0; trial < 40; ++trial) {
        std::int32_t counts[Image::kContextCount][Image::kSymbolCount] = {};
        for (auto& context : counts) {
            const std::uint32_t shape = random() % 4;
            for (std::int32_t s = 0; s < Image::kSymbolCount; ++s) {
                if (shape == 0) context[s] = std::int32_t(random() % 50);
                if (shape == 1) context[s] = std::int32_t(random() % (1u << (s % 16)));
            }
            if (shape == 2) context[random() % 64] = 6400;
        }
        const std::uint32_t predictors[Image::kContextCount] = {
            std::uint32_t(random() % 256), std::uint32_t(random() % 256), std::uint32_t(random() % 8192),
            std::uint32_t(random() % 8192)};
        CHuffmanCodeSet set;
        Image::RebuildCodeSet(trial % 2 == 0, counts, predictors, set);
        const CHuffmanCodeSet wanted = set;
        const std::vector<std::uint8_t> block = Pellix::WriteCodeTables(set);
        SCOPED_TRACE(trial);
        ExpectParsesBackTo(block, wanted); // rebuilt sets fit: nothing was replaced
    }
}

// The worked section: escape code 0, length 9; symbol 0 code 1, length 1; the rest escaped. As table
// 2 it is the second section, after table 0's 41 bytes.
TEST(CodeTableWriterTest, KnownSectionBytesInSectionOrder) {
    CHuffmanCodeSet set;
    set.tables[2] = ExampleTable();
    set.headerBytes[0] = 10;
    set.headerBytes[1] = 40;
    set.headerBytes[2] = 50;
    set.headerBytes[3] = 200;
    EXPECT_EQ(Pellix::CodeTableSectionBytes(set.tables[2]), 113);
    const std::vector<std::uint8_t> block = Pellix::WriteCodeTables(set);
    ASSERT_EQ(block.size(), 8u + 41u + 113u + 41u + 41u);
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 4, block.begin() + 8),
              (std::vector<std::uint8_t>{10, 40, 50, 200}));
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 49, block.begin() + 55),
              (std::vector<std::uint8_t>{0x48, 0x00, 0x34, 0x80, 0x12, 0x00}));
    ExpectParsesBackTo(block, set);
}

// Four sections of 171 bytes make 692 bytes: the largest table, the first in section order, becomes
// the fixed 6-bit code, and the set says so.
TEST(CodeTableWriterTest, OversizedSetIsFittedByReplacingTheLargestTable) {
    CHuffmanCodeSet set;
    for (std::int32_t k = 0; k < Image::kContextCount; ++k) {
        set.tables[k].escape = {0xFFFF, 16};
        for (std::int32_t s = 0; s < Image::kSymbolCount; ++s)
            set.tables[k].entries[s] = {std::uint16_t(s * 7 + k), 16};
        ASSERT_EQ(Pellix::CodeTableSectionBytes(set.tables[k]), 171);
    }
    set.tables[3].escape = {0, 11}; // 5 bits less: 170 bytes, no longer among the largest
    const CHuffmanCodeSet original = set;
    const std::vector<std::uint8_t> block = Pellix::WriteCodeTables(set);
    EXPECT_EQ(block.size(), 8u + 89u + 171u + 171u + 170u);
    ExpectSameTable(set.tables[0], Pellix::FixedSixBitTable());
    for (std::int32_t k = 1; k < Image::kContextCount; ++k)
        ExpectSameTable(set.tables[k], original.tables[k]);
    ExpectParsesBackTo(block, set);
}

// The replacement must be a usable code: every symbol decodes by itself, with no escape.
TEST(CodeTableWriterTest, FixedTableBuildsWithoutEscape) {
    Image::CHuffmanDecodeTable decodeTable;
    ASSERT_TRUE(decodeTable.Build(Pellix::FixedSixBitTable()));
    EXPECT_EQ(decodeTable.EscapeSymbol(), Image::CHuffmanDecodeTable::kNoEscape);
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s) {
        EXPECT_EQ(decodeTable.Primary()[s].length, 6);
        EXPECT_EQ(decodeTable.Primary()[s].value, s);
    }
}

TEST(CodeTableWriterTest, RefusesEntriesThatCannotBeStored) {
    CHuffmanCodeSet tooLong;
    tooLong.tables[1].entries[5] = {0, 17};
    EXPECT_THROW(Pellix::WriteCodeTables(tooLong), std::invalid_argument);
    CHuffmanCodeSet codeTooWide;
    codeTooWide.tables[3].escape = {8, 3};
    EXPECT_THROW(Pellix::WriteCodeTables(codeTooWide), std::invalid_argument);
}

} // namespace
