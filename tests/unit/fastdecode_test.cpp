// The fast loops against the careful pixel step, the plain reference path (VariantChoice::CarefulOnly):
// random streams under code tables of every kind (rebuilt, from code-table blocks with short or empty
// escapes, with the 1- and 2-bit symbol-0 codes of the run path, incomplete), both modes, any offered length,
// and run lists with separated, touching and broken runs. Every band attempt must end alike both ways: the
// answer, the consumed and produced counts, the band's bytes, the statistics, the predictors and any
// exception. Band attempts allocate nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "bandattempt.h"
#include "coderebuild.h"
#include "decoderfixtures.h"
#include "huffmandecoder.h"
#include "pixelclasses.h"
#include "testsupport.h"

namespace {

using Image::CHuffmanDecoder;
using Image::CHuffmanEncodeTable;
using Image::kContextCount;
using Image::kSymbolCount;
using Image::VariantChoice;
using PellixTest::Raised;
using PellixTest::RaisedBy;

using RunList = std::vector<std::int32_t>;

// Everything a band attempt leaves behind.
struct Outcome {
    Raised raised = Raised::Nothing;
    bool decoded = false;
    std::int32_t consumed = -1;
    std::int32_t produced = -1;
    std::vector<std::uint8_t> pixels;
    std::int32_t counts[kContextCount][kSymbolCount] = {};
    std::uint32_t predictors[kContextCount] = {};
    std::int64_t allocations = 0;

    friend bool operator==(const Outcome& a, const Outcome& b) {
        if (a.raised != b.raised) return false;
        if (a.raised != Raised::Nothing) return true; // what a raised attempt left is of no use
        if (a.decoded != b.decoded || a.consumed != b.consumed || a.produced != b.produced) return false;
        if (!a.decoded) return true; // nor what a declined one left
        return a.pixels == b.pixels &&
               std::equal(&a.counts[0][0], &a.counts[0][0] + kContextCount * kSymbolCount, &b.counts[0][0]) &&
               std::equal(a.predictors, a.predictors + kContextCount, b.predictors);
    }
};

// One band attempt as the band driver makes it.
struct BandCase {
    std::int32_t width = 1;
    std::int32_t rows = 1;
    bool withoutReference = true;
    Image::CHuffmanCodeSet codeSet;
    std::vector<std::uint8_t> input; // the offered bytes, exactly: ASan sees any read beyond them
    RunList runs;                    // the row above first when aboveEntries > 0, then the band's lists
    std::size_t aboveEntries = 0;
};

Outcome Decode(const BandCase& c, VariantChoice choice) {
    Outcome outcome;
    auto decoder = std::make_unique<CHuffmanDecoder>(c.width, c.withoutReference);
    if (!decoder->BuildDecodeTables(c.codeSet)) return outcome;
    decoder->SetVariantChoice(choice);
    const std::int32_t capacity = c.rows * c.width;
    outcome.pixels.assign(static_cast<std::size_t>(capacity), 0xCD);
    const std::int64_t before = Qto::GetAllocationCount();
    outcome.raised = RaisedBy([&] {
        const PellixTest::BandOutcome band = PellixTest::AttemptBand(
            *decoder, PellixTest::BandAttempt::WithRowAbove(capacity, c.input, c.runs, c.aboveEntries));
        outcome.decoded = band.decoded;
        outcome.consumed = band.consumed;
        outcome.produced = band.produced;
        outcome.pixels = band.pixels;
    });
    outcome.allocations = Qto::GetAllocationCount() - before;
    for (std::int32_t k = 0; k < kContextCount; ++k) {
        outcome.predictors[k] = decoder->Predictor(k);
        std::copy(std::begin(decoder->Counts()[k]), std::end(decoder->Counts()[k]), outcome.counts[k]);
    }
    return outcome;
}

// A rebuilt table with a few symbols given up to the escape, whose codes then begin no codeword: an
// incomplete code, as rebuilds and code-table blocks may give.
CHuffmanEncodeTable IncompleteTable(std::mt19937& random) {
    std::int32_t counts[kSymbolCount] = {};
    for (std::uint32_t n = random() % 3000 + 64; n > 0; --n) ++counts[random() % 64];
    CHuffmanEncodeTable table;
    Image::RebuildContextTable(counts, table);
    table.escape = table.entries[random() % 64];
    for (std::uint32_t gone = random() % 6 + 1; gone > 0; --gone) table.entries[random() % 64] = table.escape;
    return table;
}

// A table whose symbol 0 has a code of 1 or 2 bits, for the run path: `kind` 0 to 3.
CHuffmanEncodeTable ShortZeroCodeTable(std::uint32_t kind) {
    if (kind == 0) return PellixTest::ExampleTable(); // symbol 0 has the 1-bit code 1
    std::int32_t counts[kSymbolCount] = {};
    if (kind == 1) {
        counts[0] = 5000; // symbol 0 gets a 1-bit code
    } else {
        counts[0] = counts[1] = counts[63] = 3000; // a 2-bit code for symbol 0, 11
        if (kind == 3) counts[0] = 2900;           // 01 (bit 0 first): a run's bits have two phases
    }
    CHuffmanEncodeTable table;
    Image::RebuildContextTable(counts, table);
    return table;
}

// A table of one of the kinds the decoder meets, several with a short symbol-0 code for the run path.
CHuffmanEncodeTable RandomTable(std::mt19937& random) {
    std::int32_t counts[kSymbolCount] = {};
    const std::uint32_t kind = random() % 12;
    switch (kind) {
    case 10:
    case 11:
        return IncompleteTable(random);
    case 0:
        return PellixTest::RawTable();
    case 1:
        return PellixTest::ThreeBitTable();
    case 2:
        return PellixTest::LongEscapeTable();
    case 3:
    case 4:
    case 5:
        return ShortZeroCodeTable(kind - 3);
    default:
        for (std::uint32_t n = random() % 3000; n > 0; --n) ++counts[(random() % 13 + 58) % 64];
        break;
    }
    CHuffmanEncodeTable table;
    Image::RebuildContextTable(counts, table);
    return table;
}

// Runs of equal bytes between random bytes: of up to `longestFill` bytes, one in `noise` of them
// random, and filled with the run path's patterns (the first four: those of 1- and 2-bit codes) or a
// random byte, half of the runs each, or every run with a pattern when `patternsOnly`.
std::vector<std::uint8_t> RandomStream(std::mt19937& random, std::size_t length,
                                       std::uint32_t longestFill = 40, std::uint32_t noise = 8,
                                       bool patternsOnly = false) {
    static const std::uint8_t kFills[] = {0xFF, 0x00, 0x55, 0xAA, 0x33, 0xCC};
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < length) {
        const std::uint8_t fill = patternsOnly        ? kFills[random() % 4]
                                  : random() % 2 == 0 ? kFills[random() % 6]
                                                      : static_cast<std::uint8_t>(random());
        for (std::uint32_t n = 1 + random() % longestFill; n > 0 && bytes.size() < length; --n)
            bytes.push_back(random() % noise == 0 ? static_cast<std::uint8_t>(random()) : fill);
    }
    return bytes;
}

// A row's runs: separated mostly, or always when `separated`; sometimes touching, overlapping or beyond
// the row.
RunList RandomRow(std::mt19937& random, std::int32_t width, bool separated = false) {
    RunList list;
    const std::uint32_t kind = random() % (separated ? 7 : 10);
    for (std::int32_t c = static_cast<std::int32_t>(random() % 4); c < width;) {
        const std::int32_t length = 1 + static_cast<std::int32_t>(random() % 9);
        const std::int32_t end = std::min(c + length, width);
        list.push_back(Image::MakeRun(c, kind == 9 ? end + 2 : end));
        c = end + (kind == 8                        ? 0
                   : kind == 7 && random() % 2 == 0 ? -1
                                                    : 1 + static_cast<std::int32_t>(random() % 6));
    }
    list.push_back(Qto::kEndOfRuns);
    return list;
}

// Mostly narrow bands; one in eight of mode 1 wide enough for the pair entries (kPairBandPixels).
BandCase RandomBand(std::mt19937& random, std::int32_t maxRows = 32) {
    BandCase c;
    const bool wide = random() % 8 == 0;
    c.withoutReference = wide || random() % 3 == 0;
    c.width = wide ? static_cast<std::int32_t>(Image::kPairBandPixels / Image::kBandRows + random() % 300)
                   : 1 + static_cast<std::int32_t>(random() % (random() % 2 == 0 ? 10 : 90));
    c.rows = 1 + static_cast<std::int32_t>(random() % (wide ? 3 : maxRows));
    for (auto& table : c.codeSet.tables) table = RandomTable(random);
    // Levels above 63 from a code-table block, the first of them most often: the run path must leave
    // them to the pixel step.
    static const std::uint8_t kHighLevels[] = {64, 64, 65, 127, 128, 255};
    for (auto& b : c.codeSet.headerBytes)
        b = static_cast<std::uint8_t>(random() % 3 == 0 ? kHighLevels[random() % 6] : random() % 64);
    // Around what a band of this size needs, from far too little to plenty.
    const std::size_t pixels = static_cast<std::size_t>(c.rows) * c.width;
    std::size_t length = 2 + random() % (pixels * (random() % 2 == 0 ? 1 : 3) + 40);
    c.input = RandomStream(random, length + length % 2);
    if (!c.withoutReference) {
        if (random() % 2 == 0) {
            c.runs = RandomRow(random, c.width);
            c.aboveEntries = c.runs.size();
        }
        // The band's rows and, mostly, the row below.
        const std::int32_t lists = c.rows + (random() % 4 == 0 ? 0 : 1);
        for (std::int32_t y = 0; y < lists; ++y) {
            RunList row = RandomRow(random, c.width);
            c.runs.insert(c.runs.end(), row.begin(), row.end());
        }
    }
    return c;
}

// A row of a few long runs, so that mode 0 has long segments of one class.
RunList LongRunRow(std::mt19937& random, std::int32_t width) {
    RunList list;
    for (std::int32_t c = static_cast<std::int32_t>(random() % 200); c < width;) {
        const std::int32_t end = std::min(c + 1 + static_cast<std::int32_t>(random() % 300), width);
        list.push_back(Image::MakeRun(c, end));
        c = end + 1 + static_cast<std::int32_t>(random() % 300);
    }
    list.push_back(Qto::kEndOfRuns);
    return list;
}

// A band of wide rows under short symbol-0 codes, its input mostly long fills of their patterns.
BandCase LongRunBand(std::mt19937& random) {
    BandCase c;
    c.withoutReference = random() % 2 == 0;
    c.width = 64 + static_cast<std::int32_t>(random() % 600);
    c.rows = 1 + static_cast<std::int32_t>(random() % 6);
    for (auto& table : c.codeSet.tables) table = ShortZeroCodeTable(random() % 4);
    for (auto& b : c.codeSet.headerBytes)
        b = static_cast<std::uint8_t>(random() % 8 == 0 ? 64 : random() % 64);
    const std::size_t length = 2 + random() % (static_cast<std::size_t>(c.rows) * c.width / 4 + 100);
    c.input = RandomStream(random, length + length % 2, 400, 100, true);
    if (!c.withoutReference) {
        for (std::int32_t y = 0; y <= c.rows; ++y) {
            const RunList row = random() % 3 == 0 ? RunList{Qto::kEndOfRuns} : LongRunRow(random, c.width);
            c.runs.insert(c.runs.end(), row.begin(), row.end());
        }
    }
    return c;
}

class FastDecodeTest : public PellixTest::LeakCheckedTest {};

TEST_F(FastDecodeTest, RandomBandsEndAsTheCarefulStepEndsThem) {
    std::mt19937 random(31337);
    std::int32_t decoded = 0, declined = 0, raised = 0, paired = 0;
    for (std::int32_t trial = 0; trial < 4000; ++trial) {
        const BandCase c = RandomBand(random);
        paired += CHuffmanDecoder(c.width, c.withoutReference).UsesPairs();
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ", width " << c.width << ", rows " << c.rows
                     << (c.withoutReference ? ", mode 1" : ", mode 0") << ", " << c.input.size() << " bytes");
        const Outcome fast = Decode(c, VariantChoice::ByUnreadInput);
        const Outcome careful = Decode(c, VariantChoice::CarefulOnly);
        ASSERT_EQ(fast.raised, careful.raised);
        ASSERT_EQ(fast.decoded, careful.decoded);
        ASSERT_EQ(fast.consumed, careful.consumed);
        ASSERT_EQ(fast.produced, careful.produced);
        ASSERT_TRUE(fast == careful) << "band bytes, statistics or predictors differ";
        if (fast.raised == Raised::Nothing) {
            // (The framework's exception objects are allocated.)
            ASSERT_EQ(fast.allocations, 0) << "a band attempt allocates nothing";
            ASSERT_EQ(careful.allocations, 0);
        }
        (fast.raised != Raised::Nothing ? raised : fast.decoded ? decoded : declined) += 1;
    }
    // All three endings occur often enough to be compared.
    EXPECT_GT(decoded, 1000);
    EXPECT_GT(declined, 500);
    EXPECT_GT(raised, 50);
    EXPECT_GT(paired, 300) << "bands that decode two codewords per lookup";
}

// Runs of symbol 0 far longer than the bit buffer, under 1- and 2-bit codes in both modes: the run
// path takes them from the input a word at a time, from either phase of a 2-bit code, and must end
// them where the careful step does: at a codeword that is not symbol 0, a stretch's end, the band's
// end and near the input's end.
TEST_F(FastDecodeTest, LongZeroRunsEndAsTheCarefulStepEndsThem) {
    std::mt19937 random(2718);
    for (std::int32_t trial = 0; trial < 1500; ++trial) {
        const BandCase c = LongRunBand(random);
        const Outcome fast = Decode(c, VariantChoice::ByUnreadInput);
        ASSERT_TRUE(fast == Decode(c, VariantChoice::CarefulOnly))
            << "trial " << trial << ", width " << c.width << ", rows " << c.rows
            << (c.withoutReference ? ", mode 1" : ", mode 0") << ", " << c.input.size() << " bytes";
    }
}

// Runs of a 2-bit symbol-0 code whose two bits differ, so that its bytes read 0x55 or 0xAA as its
// codewords start at even or odd bits. Where a run fills the bit buffer and goes on past it, the next
// bytes must be its own: here the run's bytes are followed by those of the other phase (the same bits
// shifted by one: the run ends at the boundary, or with a codeword across it) or by its own, and the
// last run byte may have its first or last bit flipped (the run ends inside the buffer, where its
// whole codewords may still match). Every length of the run and of a random prefix that sets the phase, in
// mode 1 and in mode 0 (empty reference rows: one segment a row).
TEST_F(FastDecodeTest, ZeroRunsEndWhereTheirPhaseEnds) {
    std::mt19937 random(1618);
    std::vector<std::uint8_t> prefix(16);
    for (auto& b : prefix) b = static_cast<std::uint8_t>(random());
    struct Case {
        std::uint8_t run, after, flip;
    };
    std::vector<Case> cases;
    for (const std::uint8_t run : {0x55, 0xAA})
        for (const std::uint8_t after : {static_cast<std::uint8_t>(run ^ 0xFF), run})
            for (const std::uint8_t flip : {0x00, 0x80, 0x01}) cases.push_back({run, after, flip});
    for (const bool withoutReference : {true, false}) {
        for (const auto [run, after, flip] : cases) {
            for (std::size_t prefixBytes = 1; prefixBytes <= prefix.size(); ++prefixBytes) {
                for (std::size_t runBytes = 7; runBytes <= 40; ++runBytes) {
                    BandCase c;
                    c.withoutReference = withoutReference;
                    c.width = 512;
                    c.rows = 2;
                    for (auto& table : c.codeSet.tables) table = ShortZeroCodeTable(3);
                    for (auto& b : c.codeSet.headerBytes) b = 20;
                    c.input.assign(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(prefixBytes));
                    c.input.insert(c.input.end(), runBytes, run);
                    c.input.back() ^= flip;
                    c.input.insert(c.input.end(), 64, after);
                    c.input.resize(c.input.size() + 600 + c.input.size() % 2, 0x3C); // enough for the band
                    if (!withoutReference)
                        c.runs.assign(static_cast<std::size_t>(c.rows) + 1, Qto::kEndOfRuns);
                    const Outcome fast = Decode(c, VariantChoice::ByUnreadInput);
                    ASSERT_TRUE(fast.decoded);
                    ASSERT_TRUE(fast == Decode(c, VariantChoice::CarefulOnly))
                        << (withoutReference ? "mode 1" : "mode 0") << ", run byte " << static_cast<int>(run)
                        << ", then " << static_cast<int>(after) << ", flip " << static_cast<int>(flip) << ", "
                        << prefixBytes << " prefix bytes, " << runBytes << " run bytes";
                }
            }
        }
    }
}

// Codes of 3, 8 and 16 bits and an escape of 16 (22 bits a pixel, the most), in random order: a long
// code or escape right after a pair of 11 bits or a short code, and short codes right after a long
// one. A 32-bit bit buffer holds 24 bits after a refill, so there a step after a short one goes
// without a refill, and its long codes must refill before and after they are read.
TEST_F(FastDecodeTest, LongCodesBesideShortOnesEndAsTheCarefulStepEndsThem) {
    using PellixTest::Code;
    CHuffmanEncodeTable table;
    table.escape = Code(0, 16);
    for (auto& entry : table.entries) entry = table.escape;
    table.entries[1] = Code(1, 3);
    table.entries[2] = Code(2, 8);
    table.entries[3] = Code(0x100, 16);
    static const std::uint32_t kSymbols[] = {1, 1, 1, 2, 2, 3, 40};
    std::mt19937 random(5772);
    for (std::int32_t trial = 0; trial < 200; ++trial) {
        BandCase c;
        c.withoutReference = trial % 2 == 0;
        c.width = 256; // wide enough for pair entries in mode 1
        c.rows = 2;
        for (auto& t : c.codeSet.tables) t = table;
        for (auto& b : c.codeSet.headerBytes) b = static_cast<std::uint8_t>(random() % 64);
        PellixTest::CStreamWriter stream;
        for (std::int32_t pixel = 0; pixel < c.rows * c.width + 64; ++pixel)
            stream.PutSymbol(table, kSymbols[random() % std::size(kSymbols)]);
        c.input = stream.Bytes();
        // Mode 0 rows of one segment each (the loop of one context) or of many (the mixed loop).
        for (std::int32_t y = 0; !c.withoutReference && y <= c.rows; ++y) {
            const RunList row = trial % 4 == 1 ? RunList{Qto::kEndOfRuns} : RandomRow(random, c.width, true);
            c.runs.insert(c.runs.end(), row.begin(), row.end());
        }
        const Outcome fast = Decode(c, VariantChoice::ByUnreadInput);
        ASSERT_TRUE(fast.decoded);
        ASSERT_TRUE(fast == Decode(c, VariantChoice::CarefulOnly))
            << "trial " << trial << (c.withoutReference ? ", mode 1" : ", mode 0");
    }
}

// Every prefix of a band's input: the fast loops hand over at every point of the band and decline
// exactly where the careful step declines.
TEST_F(FastDecodeTest, EveryOfferedLengthEndsAsTheCarefulStepEndsIt) {
    std::mt19937 random(4242);
    for (std::int32_t trial = 0; trial < 40; ++trial) {
        BandCase c = RandomBand(random, 8);
        const std::vector<std::uint8_t> all =
            RandomStream(random, 3 * static_cast<std::size_t>(c.rows * c.width) + 64);
        for (std::size_t length = 2; length <= all.size(); length += 2) {
            c.input.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
            const Outcome fast = Decode(c, VariantChoice::ByUnreadInput);
            ASSERT_TRUE(fast == Decode(c, VariantChoice::CarefulOnly))
                << "trial " << trial << ", width " << c.width << ", rows " << c.rows << ", length " << length;
        }
    }
}

} // namespace
