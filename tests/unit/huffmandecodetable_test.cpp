// Decode tables: the layout that the row decoders read, overlap detection, the escape symbol, the
// secondary tables that later builds reuse without allocating, and the whole build against the plain
// fill in symbol order on code tables of every kind.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codetables.h"
#include "flathuffmantree.h"
#include "huffmandecodetable.h"
#include "testsupport.h"

namespace {

using Image::CHuffmanCode;
using Image::CHuffmanDecodeTable;
using Image::CHuffmanEncodeTable;
using Image::CLookupEntry;
using PellixTest::ExampleTable;
using PellixTest::Raised;
using PellixTest::RaisedBy;

class DecodeTableTest : public PellixTest::LeakCheckedTest {};

struct CDecoded {
    std::int32_t symbol;
    std::int32_t length;
};

// The row decoders' lookup on the next 16 stream bits (first bit in bit 0).
CDecoded Lookup(const CHuffmanDecodeTable& table, std::uint32_t bits) {
    CLookupEntry entry = table.Primary()[bits & 0xFF];
    if (entry.length > 8) {
        EXPECT_LT(entry.value, table.TablesInUse());
        entry = table.Secondary(entry.value)[(bits >> 8) & 0xFF];
    }
    return {entry.value, entry.length};
}

// Every codeword of the table, followed by any bits, decodes to its symbol (or the escape symbol).
void ExpectDecodesEveryCode(const CHuffmanDecodeTable& decode, const CHuffmanEncodeTable& table) {
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s) {
        const CHuffmanCode code = table.entries[s];
        const bool escaped = code == table.escape;
        const std::int32_t expected = escaped ? decode.EscapeSymbol() : s;
        for (std::uint32_t tail : {0x0000u, 0xFFFFu, 0x5A5Au}) {
            const std::uint32_t bits = code.code | ((tail << code.length) & 0xFFFF);
            const CDecoded got = Lookup(decode, bits);
            EXPECT_EQ(got.symbol, expected) << "symbol " << s;
            EXPECT_EQ(got.length, code.length) << "symbol " << s;
        }
    }
}

// All 64 symbols with 6-bit codes: a complete code that needs no secondary table.
CHuffmanEncodeTable SixBitTable() {
    CHuffmanEncodeTable table;
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s)
        table.entries[s] = {static_cast<std::uint16_t>(s), 6};
    return table;
}

// Symbol s has the 7-bit code s, so the 8-bit starts whose low 7 bits are 64 to 127 are free.
CHuffmanEncodeTable SevenBitTable() {
    CHuffmanEncodeTable table;
    table.escape = {0x3FF, 10}; // matches no symbol
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s)
        table.entries[s] = {static_cast<std::uint16_t>(s), 7};
    return table;
}
constexpr std::uint16_t kFreeByte = 0x7F;

// 6-bit codes for all symbols, except that symbols 63, 62, ... (longPrefixes of them) get 12-bit codes
// whose first 8 bits (their own 6-bit code followed by two 0 bits) start one secondary table each.
CHuffmanEncodeTable TableWithLongPrefixes(std::int32_t longPrefixes) {
    CHuffmanEncodeTable table;
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s)
        table.entries[s] = {static_cast<std::uint16_t>(s), 6};
    for (std::int32_t i = 0; i < longPrefixes; ++i) {
        // 6-bit code 63 - i is given up; its four 8-bit extensions become prefixes of long codes.
        table.entries[63 - i] = {static_cast<std::uint16_t>((i << 8) | (63 - i)), 12};
    }
    return table;
}

TEST_F(DecodeTableTest, ExampleTableLayout) {
    CHuffmanDecodeTable decode;
    ASSERT_TRUE(decode.Build(ExampleTable()));
    EXPECT_EQ(decode.EscapeSymbol(), 1);
    ASSERT_EQ(decode.TablesInUse(), 1);
    for (std::int32_t j = 1; j < 256; j += 2) {
        EXPECT_EQ(decode.Primary()[j].length, 1);
        EXPECT_EQ(decode.Primary()[j].value, 0);
    }
    for (std::int32_t j = 2; j < 256; j += 2) EXPECT_EQ(decode.Primary()[j].length, 0) << j;
    EXPECT_EQ(decode.Primary()[0].length, 9);
    EXPECT_EQ(decode.Primary()[0].value, 0);
    for (std::int32_t j = 0; j < 256; ++j) {
        const CLookupEntry entry = decode.Secondary(0)[j];
        EXPECT_EQ(entry.length, j % 2 == 0 ? 9 : 0) << j;
        if (j % 2 == 0) {
            EXPECT_EQ(entry.value, 1) << j;
        }
    }
    ExpectDecodesEveryCode(decode, ExampleTable());
}

TEST_F(DecodeTableTest, CompleteShortCodeFillsThePrimaryTableAlone) {
    CHuffmanDecodeTable decode;
    ASSERT_TRUE(decode.Build(SixBitTable()));
    EXPECT_EQ(decode.TablesInUse(), 0);
    EXPECT_EQ(decode.TablesAllocated(), 0);
    EXPECT_EQ(decode.EscapeSymbol(), CHuffmanDecodeTable::kNoEscape);
    for (std::int32_t j = 0; j < 256; ++j) EXPECT_EQ(decode.Primary()[j].length, 6);
    ExpectDecodesEveryCode(decode, SixBitTable());
}

TEST_F(DecodeTableTest, LongCodesFillTheirShareOfTheSecondaryTable) {
    struct Case {
        std::uint8_t length;
        std::int32_t filled;
    };
    for (Case c : {Case{9, 128}, Case{12, 16}, Case{16, 1}}) {
        CHuffmanEncodeTable table = SevenBitTable();
        table.entries[0] = {static_cast<std::uint16_t>((1u << (c.length - 1)) | kFreeByte), c.length};
        CHuffmanDecodeTable decode;
        ASSERT_TRUE(decode.Build(table)) << int(c.length);
        ASSERT_EQ(decode.TablesInUse(), 1);
        std::int32_t filled = 0;
        for (std::int32_t j = 0; j < 256; ++j) filled += decode.Secondary(0)[j].length == c.length;
        EXPECT_EQ(filled, c.filled) << int(c.length);
        ExpectDecodesEveryCode(decode, table);
    }
}

TEST_F(DecodeTableTest, OverlappingCodesFail) {
    struct Case {
        const char* name;
        CHuffmanCode first;
        CHuffmanCode second;
    };
    const Case cases[] = {
        {"1-bit code is a prefix of a 2-bit code", {0, 1}, {0, 2}},
        {"equal short codes", {5, 3}, {5, 3 + 5}},
        {"short code is a prefix of a long code", {1, 1}, {0x301, 12}},
        {"8-bit code is the first byte of a 9-bit code", {0x7F, 8}, {0x17F, 9}},
    };
    for (const Case& c : cases) {
        CHuffmanEncodeTable table;
        table.escape = {0x3FF, 10};
        for (auto& entry : table.entries) entry = {0x3FF, 10}; // escaped: only the first one is entered
        table.entries[0] = c.first;
        table.entries[1] = c.second;
        CHuffmanDecodeTable decode;
        EXPECT_FALSE(decode.Build(table)) << c.name;
    }
}

TEST_F(DecodeTableTest, LongCodesSharingTheirFirstByteAreNotChecked) {
    CHuffmanEncodeTable table = SevenBitTable();
    table.entries[0] = {0x100 | kFreeByte, 9}; // two 9-bit codes with the same value: the later one wins
    table.entries[1] = {0x100 | kFreeByte, 9};
    table.entries[2] = {0x200 | kFreeByte, 10}; // a 10-bit code under an 8-bit prefix already taken
    CHuffmanDecodeTable decode;
    ASSERT_TRUE(decode.Build(table));
    EXPECT_EQ(decode.TablesInUse(), 1);
    EXPECT_EQ(Lookup(decode, 0x100 | kFreeByte).symbol, 1);
    EXPECT_EQ(Lookup(decode, 0x200 | kFreeByte).symbol, 2);
    EXPECT_EQ(Lookup(decode, 0x200 | kFreeByte).length, 10);
}

TEST_F(DecodeTableTest, UncodedSymbolTakesNoPlaceButCollidesWithEarlierCodes) {
    CHuffmanEncodeTable first = SixBitTable();
    first.escape = {0x3FF, 10};
    first.entries[0] = {0, 0}; // before every coded symbol: builds
    CHuffmanDecodeTable decode;
    EXPECT_TRUE(decode.Build(first));

    CHuffmanEncodeTable after = first;
    after.entries[0] = {0, 6};
    after.entries[40] = {0, 0}; // after coded symbols: fails
    EXPECT_FALSE(decode.Build(after));
}

TEST_F(DecodeTableTest, EscapeSymbolIsTheFirstEscapedSymbol) {
    CHuffmanEncodeTable table = SixBitTable();
    table.escape = {17, 6}; // symbol 17 carries the escape code itself
    CHuffmanDecodeTable decode;
    ASSERT_TRUE(decode.Build(table));
    EXPECT_EQ(decode.EscapeSymbol(), 17);

    table.escape = {0, 0}; // no escape, every symbol coded
    ASSERT_TRUE(decode.Build(table));
    EXPECT_EQ(decode.EscapeSymbol(), CHuffmanDecodeTable::kNoEscape);
}

TEST_F(DecodeTableTest, AllZeroTableBuildsWithEscapeSymbol0) {
    CHuffmanDecodeTable decode;
    ASSERT_TRUE(decode.Build(ExampleTable())); // leave something behind to be cleared
    ASSERT_TRUE(decode.Build(CHuffmanEncodeTable{}));
    EXPECT_EQ(decode.EscapeSymbol(), 0);
    EXPECT_EQ(decode.TablesInUse(), 0);
    for (std::int32_t j = 0; j < 256; ++j) {
        EXPECT_EQ(decode.Primary()[j].length, 0) << j;
        EXPECT_EQ(decode.Primary()[j].value, 0) << j;
    }
}

TEST_F(DecodeTableTest, LaterBuildsReuseSecondaryTablesFromTheFront) {
    CHuffmanDecodeTable decode;
    ASSERT_TRUE(decode.Build(TableWithLongPrefixes(3)));
    EXPECT_EQ(decode.TablesInUse(), 3);
    EXPECT_EQ(decode.TablesAllocated(), 3);

    const std::int64_t allocationsBefore = Qto::GetAllocationCount();
    const CHuffmanEncodeTable second = TableWithLongPrefixes(1);
    ASSERT_TRUE(decode.Build(second));
    EXPECT_EQ(Qto::GetAllocationCount(), allocationsBefore);
    EXPECT_EQ(decode.TablesInUse(), 1);
    EXPECT_EQ(decode.TablesAllocated(), 3);
    // The reused table holds only the new build's entries.
    std::int32_t filled = 0;
    for (std::int32_t j = 0; j < 256; ++j) filled += decode.Secondary(0)[j].length != 0;
    EXPECT_EQ(filled, 16);
    ExpectDecodesEveryCode(decode, second);
}

TEST_F(DecodeTableTest, EveryFailedAllocationRaisesTheMemoryException) {
    const CHuffmanEncodeTable table = TableWithLongPrefixes(5);
    std::int32_t failures = 0;
    for (std::int64_t k = 1;; ++k) {
        CHuffmanDecodeTable decode;
        Qto::FailNthAllocation(k);
        bool built = false;
        const Raised raised = RaisedBy([&] { built = decode.Build(table); });
        Qto::FailNthAllocation(0);
        if (raised == Raised::Nothing) {
            EXPECT_TRUE(built);
            ExpectDecodesEveryCode(decode, table);
            break;
        }
        ASSERT_EQ(raised, Raised::MemoryException) << "allocation " << k;
        ++failures;
    }
    EXPECT_EQ(failures, 5); // one allocation per secondary table
}

// Each long code written over its share of its secondary table in symbol order, the later one winning
// where codes overlap: what every secondary entry must hold, however the build fills the tables.
void ExpectSecondariesAsEnteredInOrder(const CHuffmanDecodeTable& decode, const CHuffmanEncodeTable& table) {
    CLookupEntry expected[256][256] = {};
    bool escapeSeen = false;
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s) {
        const CHuffmanCode code = table.entries[s];
        if (code == table.escape) {
            if (escapeSeen) continue;
            escapeSeen = true;
        }
        if (code.length <= 8) continue;
        const CLookupEntry head = decode.Primary()[code.code & 0xFF];
        ASSERT_GT(head.length, 8) << "symbol " << s;
        for (std::int32_t j = code.code >> 8; j < 256; j += 1 << (code.length - 8))
            expected[head.value][j] = CLookupEntry{code.length, static_cast<std::uint8_t>(s)};
    }
    for (std::int32_t t = 0; t < decode.TablesInUse(); ++t) {
        for (std::int32_t j = 0; j < 256; ++j) {
            EXPECT_EQ(decode.Secondary(t)[j].length, expected[t][j].length) << "table " << t << " at " << j;
            EXPECT_EQ(decode.Secondary(t)[j].value, expected[t][j].value) << "table " << t << " at " << j;
        }
    }
}

TEST_F(DecodeTableTest, SecondaryTablesHoldEachLongCodeOverItsShare) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, CHuffmanCode>> longCodes; // symbol and code
        bool overlap;
    };
    const Case cases[] = {
        {"one prefix, lengths 9 to 16",
         {{0, {0x07F, 9}}, {1, {0x17F, 10}}, {2, {0x37F, 11}}, {3, {0x77F, 12}}, {4, {0xF7F, 16}}},
         false},
        {"a longer code before a shorter one", {{0, {0xFF7F, 16}}, {1, {0x07F, 9}}, {2, {0x17F, 10}}}, false},
        {"two prefixes, interleaved",
         {{5, {0x17F, 9}}, {6, {0x07E, 9}}, {7, {0x07F, 12}}, {8, {0x17E, 11}}},
         false},
        {"a shorter code over a longer one, later", {{0, {0x37F, 12}}, {1, {0x17F, 9}}}, true},
        {"a longer code over a shorter one, later", {{0, {0x17F, 9}}, {1, {0x37F, 12}}}, true},
        {"bits past the length", {{0, {0xF07F, 9}}, {1, {0x07E, 9}}}, false},
    };
    for (const Case& c : cases) {
        CHuffmanEncodeTable table = SevenBitTable();
        for (const auto& [symbol, code] : c.longCodes) table.entries[symbol] = code;
        CHuffmanDecodeTable decode;
        ASSERT_TRUE(decode.Build(ExampleTable())) << c.name; // leave entries behind to be overwritten
        ASSERT_TRUE(decode.Build(table)) << c.name;
        EXPECT_EQ(decode.LongCodesOverlap(), c.overlap) << c.name;
        ExpectSecondariesAsEnteredInOrder(decode, table);
    }
}

// The build as the format states it, each code over its share of the tables in symbol order: the
// result, the tables taken before it ends, and for a table that builds its whole contents.
struct CPlainBuild {
    bool built = true;
    std::int32_t tablesTaken = 0;
    std::int32_t escapeSymbol = 255;
    CLookupEntry primary[256] = {};
    std::vector<std::array<CLookupEntry, 256>> secondary;
    bool longCodesOverlap = false;
};

CPlainBuild PlainBuild(const CHuffmanEncodeTable& table) {
    CPlainBuild plain;
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s) {
        const CHuffmanCode code = table.entries[s];
        const auto symbol = static_cast<std::uint8_t>(s);
        if (code == table.escape) {
            if (plain.escapeSymbol != 255) continue;
            plain.escapeSymbol = s;
        }
        if (code.length <= 8) {
            for (std::int32_t j = code.code; j < 256; j += 1 << code.length) {
                if (plain.primary[j].length != 0) return plain.built = false, plain;
                plain.primary[j] = CLookupEntry{code.length, symbol};
            }
            continue;
        }
        CLookupEntry& head = plain.primary[code.code & 0xFF];
        if (head.length == 0) {
            head = CLookupEntry{code.length, static_cast<std::uint8_t>(plain.secondary.size())};
            plain.secondary.emplace_back();
            plain.tablesTaken = static_cast<std::int32_t>(plain.secondary.size());
        } else if (head.length <= 8) {
            return plain.built = false, plain;
        }
        for (std::int32_t j = code.code >> 8; j < 256; j += 1 << (code.length - 8)) {
            plain.longCodesOverlap |= plain.secondary[head.value][j].length != 0;
            plain.secondary[head.value][j] = CLookupEntry{code.length, symbol};
        }
    }
    return plain;
}

void ExpectBuildsAsPlain(CHuffmanDecodeTable& decode, const CHuffmanEncodeTable& table,
                         const std::string& what) {
    const CPlainBuild plain = PlainBuild(table);
    const std::int32_t allocatedBefore = decode.TablesAllocated();
    ASSERT_EQ(decode.Build(table), plain.built) << what;
    EXPECT_EQ(decode.TablesAllocated(), std::max(allocatedBefore, plain.tablesTaken)) << what;
    if (!plain.built) return;
    EXPECT_EQ(decode.EscapeSymbol(), plain.escapeSymbol) << what;
    EXPECT_EQ(decode.LongCodesOverlap(), plain.longCodesOverlap) << what;
    ASSERT_EQ(decode.TablesInUse(), static_cast<std::int32_t>(plain.secondary.size())) << what;
    const auto Same = [](CLookupEntry a, CLookupEntry b) {
        return a.length == b.length && a.value == b.value;
    };
    for (std::int32_t j = 0; j < 256; ++j)
        ASSERT_TRUE(Same(decode.Primary()[j], plain.primary[j])) << what << " at " << j;
    for (std::int32_t t = 0; t < decode.TablesInUse(); ++t)
        for (std::int32_t j = 0; j < 256; ++j)
            ASSERT_TRUE(Same(decode.Secondary(t)[j], plain.secondary[t][j]))
                << what << " table " << t << " at " << j;
}

// Code tables of the rebuild (prefix codes with and without escape, 1 to 16 bits) and the same with one
// to three entries spoiled: another symbol's code, a code cut or lengthened by a bit, bits past the
// length, no code, a short escape; and tables of random codes.
CHuffmanEncodeTable RandomTable(std::mt19937& random, std::int32_t kind) {
    CHuffmanEncodeTable table;
    if (kind == 0) {
        for (auto& entry : table.entries) {
            const auto length = static_cast<std::uint8_t>(random() % 17);
            entry = CHuffmanCode{static_cast<std::uint16_t>(random() & ((1u << length) - 1)), length};
        }
        table.escape = table.entries[random() % Image::kSymbolCount];
        return table;
    }
    std::int32_t weights[Image::kSymbolCount];
    std::int32_t a = 1, b = 1;
    for (auto& w : weights) {
        w = random() % 3 == 0 ? 0 : static_cast<std::int32_t>(random() % (kind == 1 ? 50 : 100000));
        if (kind == 2 && random() % 4 == 0) w = a;
        const std::int32_t next = a + b < 20'000'000 ? a + b : 1;
        a = b;
        b = next;
    }
    Image::AssignCodesFromWeights(weights, table);
    for (std::uint32_t spoiled = kind == 3 ? 1 + random() % 3 : 0; spoiled > 0; --spoiled) {
        CHuffmanCode& entry = table.entries[random() % Image::kSymbolCount];
        switch (random() % 6) {
        case 0:
            entry = table.entries[random() % Image::kSymbolCount];
            break;
        case 1:
            entry.length = static_cast<std::uint8_t>(entry.length > 1 ? entry.length - 1 : 1);
            break;
        case 2:
            entry.length = static_cast<std::uint8_t>(entry.length < 16 ? entry.length + 1 : 16);
            break;
        case 3:
            entry.code = static_cast<std::uint16_t>(entry.code | 1u << (entry.length + random() % 4));
            break;
        case 4:
            entry = CHuffmanCode{};
            break;
        default:
            table.escape.length = static_cast<std::uint8_t>(1 + random() % 8);
            break;
        }
    }
    return table;
}

TEST_F(DecodeTableTest, BuildsAsThePlainFillInSymbolOrder) {
    std::mt19937 random(77);
    CHuffmanDecodeTable reused; // later builds take their secondary tables from earlier ones
    for (std::int32_t trial = 0; trial < 4000; ++trial) {
        const CHuffmanEncodeTable table = RandomTable(random, trial % 4);
        CHuffmanDecodeTable fresh;
        ExpectBuildsAsPlain(fresh, table, "trial " + std::to_string(trial));
        ExpectBuildsAsPlain(reused, table, "trial " + std::to_string(trial) + " reused");
        if (HasFatalFailure()) return;
    }
}

} // namespace
