// The fast loops' table: pair entries where two codewords fill the window exactly or not quite, rare
// first or second codes, and the run path's symbol-0 codes of 1 and 2 bits.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "codetables.h"
#include "fastdecodetable.h"
#include "huffmandecodetable.h"
#include "testsupport.h"

namespace {

using Image::CFastDecodeTable;
using PellixTest::Code;

class FastDecodeTableTest : public PellixTest::LeakCheckedTest {
protected:
    // Builds both tables (on the heap: the fast one keeps a reference to the other).
    void Build(const Image::CHuffmanEncodeTable& codes) {
        m_table = std::make_unique<Image::CHuffmanDecodeTable>();
        ASSERT_TRUE(m_table->Build(codes));
        m_fast = std::make_unique<CFastDecodeTable>();
        m_fast->Build(*m_table, true);
    }
    void TearDown() override {
        m_fast.reset();
        m_table.reset();
        PellixTest::LeakCheckedTest::TearDown();
    }

    std::unique_ptr<Image::CHuffmanDecodeTable> m_table;
    std::unique_ptr<CFastDecodeTable> m_fast;
};

// Symbol 1 "000" (3 bits), symbol 2 eight 1s, symbol 3 a 9-bit code beginning "1000 0000", the escape
// "110" (bits from the first sent); every other symbol escaped, symbol 0 the escape symbol.
Image::CHuffmanEncodeTable PairTable() {
    Image::CHuffmanEncodeTable table;
    table.escape = Code(3, 3);
    for (auto& entry : table.entries) entry = table.escape;
    table.entries[1] = Code(0, 3);
    table.entries[2] = Code(0xFF, 8);
    table.entries[3] = Code(1, 9);
    return table;
}

TEST_F(FastDecodeTableTest, PairEntriesTakeASecondCodewordOnlyWhenItEndsInTheWindow) {
    Build(PairTable());
    constexpr std::uint32_t kNone = CFastDecodeTable::kNoSecondSymbol;
    const struct {
        const char* name;
        std::uint32_t window; // 11 bits
        std::uint32_t length; // of both codewords, or of the first alone
        std::uint32_t first;
        std::uint32_t second;
        bool rare;
    } cases[] = {
        {"3 + 3 bits", 0x000, 6, 1, 1, false},
        {"3 + 8 bits: ends exactly at the window", 0xFF << 3, 11, 1, 2, false},
        {"8 + 3 bits: ends exactly at the window", 0x0FF, 11, 2, 1, false},
        {"8 + 8 bits: past the window", 0x7FF, 8, 2, kNone, false},
        {"3 + a 9-bit code: past the window", 0x001 << 3, 3, 1, kNone, false},
        {"3 + the escape: rare second", 0x3 << 3, 3, 1, kNone, false},
        {"a 9-bit code first: that codeword alone", 0x001, 9, 3, kNone, false},
        {"a 9-bit code first, any bits after it", 0x601, 9, 3, kNone, false},
        {"the escape first", 0x003, 0, 0, kNone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t entry = m_fast->PairEntry(c.window);
        const bool two = (entry & CFastDecodeTable::kTwoSymbols) != 0;
        EXPECT_EQ(two, c.second != kNone);
        EXPECT_EQ((entry >> CFastDecodeTable::kSecondSymbolShift) & CFastDecodeTable::kSecondSymbolMask,
                  c.second);
        EXPECT_EQ((entry & CFastDecodeTable::kSlowCode) != 0, c.rare);
        if (c.rare) continue;
        EXPECT_EQ(entry & CFastDecodeTable::kLengthMask, c.length);
        EXPECT_EQ((entry >> CFastDecodeTable::kSymbolShift) & 0x3F, c.first);
    }
}

TEST_F(FastDecodeTableTest, RareWindowsResolveAsTheDecodeTableLooksThemUp) {
    Build(PairTable());
    const struct {
        std::uint32_t bits; // 22 bits
        std::uint32_t length;
        std::uint32_t symbol;
        bool inEntry; // a code of up to 10 bits is the entry itself
    } cases[] = {
        {0x001, 9, 3, true},              // the 9-bit code
        {0x003 | 45u << 3, 9, 45, false}, // the escape and its six raw bits
        {0x003 | 63u << 3 | 1u << 9, 9, 63, false},
    };
    for (const auto& c : cases) {
        const std::uint32_t entry = m_fast->Entry(c.bits);
        EXPECT_EQ((entry & CFastDecodeTable::kSlowCode) == 0, c.inEntry) << c.bits;
        if (c.inEntry) {
            EXPECT_EQ(entry & CFastDecodeTable::kLengthMask, c.length) << c.bits;
            EXPECT_EQ(entry >> CFastDecodeTable::kSymbolShift, c.symbol) << c.bits;
        }
        const Image::CDecodedCode code = m_fast->ResolveSlowCode(std::uint64_t{c.bits});
        EXPECT_EQ(code.length, c.length) << c.bits;
        EXPECT_EQ(code.symbol, c.symbol) << c.bits;
        const Image::CDecodedCode narrow = m_fast->ResolveSlowCode(c.bits);
        EXPECT_EQ(narrow.length, c.length) << c.bits;
        EXPECT_EQ(narrow.symbol, c.symbol) << c.bits;
    }
}

// A long code entered over part of an earlier one with the same first 8 bits wins there, so the
// bits after the window decide which of them a window starts: such windows stay with the lookup.
TEST_F(FastDecodeTableTest, OverlappingLongCodesStayWithTheLookup) {
    Image::CHuffmanEncodeTable table = PairTable();
    table.entries[4] = Code(0x401, 12); // over the 9-bit code where the bits after the window are 0100
    Build(table);
    EXPECT_NE(m_fast->Entry(0x001) & CFastDecodeTable::kSlowCode, 0u);
    for (const auto& [bits, length, symbol] :
         {std::array<std::uint32_t, 3>{0x001, 9, 3}, std::array<std::uint32_t, 3>{0x401, 12, 4}}) {
        const Image::CDecodedCode code = m_fast->ResolveSlowCode(std::uint64_t{bits});
        EXPECT_EQ(code.length, length) << bits;
        EXPECT_EQ(code.symbol, symbol) << bits;
    }
}

TEST_F(FastDecodeTableTest, ShortSymbolZeroCodesTakeTheRunPath) {
    const struct {
        const char* name;
        Image::CHuffmanCode zero, escape, other;
        std::uint32_t runLength; // 0: no run path
        std::uint64_t pattern;
    } cases[] = {
        {"1 bit, 0", Code(0, 1), Code(1, 1), Code(1, 1), 1, 0},
        {"1 bit, 1", Code(1, 1), Code(0, 1), Code(0, 1), 1, ~std::uint64_t{0}},
        {"2 bits, 0 then 1", Code(2, 2), Code(0, 2), Code(1, 2), 2, 0xAAAAAAAAAAAAAAAA},
        {"2 bits, 1 then 1", Code(3, 2), Code(0, 2), Code(1, 2), 2, ~std::uint64_t{0}},
        {"3 bits", Code(0, 3), Code(1, 1), Code(2, 2), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image::CHuffmanEncodeTable table;
        table.escape = c.escape;
        for (auto& entry : table.entries) entry = table.escape;
        table.entries[0] = c.zero;
        if (c.other != c.escape) table.entries[1] = c.other;
        Build(table);
        ASSERT_EQ(m_fast->HasZeroRuns(), c.runLength != 0);
        if (c.runLength == 0) {
            for (std::uint32_t window = 0; window < 256; ++window)
                EXPECT_EQ(m_fast->Entry(window) & CFastDecodeTable::kZeroRun, 0u) << window;
            continue;
        }
        EXPECT_EQ(m_fast->ZeroCodeLength(), c.runLength);
        EXPECT_EQ(m_fast->ZeroPattern(), c.pattern);
        for (std::uint32_t window = 0; window < 256; ++window)
            EXPECT_EQ((m_fast->Entry(window) & CFastDecodeTable::kZeroRun) != 0, window == (c.pattern & 0xFF))
                << window;
    }
}

TEST_F(FastDecodeTableTest, NoRunPathWhenSymbolZeroIsTheEscapeSymbol) {
    Image::CHuffmanEncodeTable table;
    table.escape = Code(0, 1);
    for (auto& entry : table.entries) entry = table.escape;
    table.entries[1] = Code(1, 1);
    Build(table);
    EXPECT_FALSE(m_fast->HasZeroRuns());
}

} // namespace
