// The Huffman decoder state: construction in framework memory, code-set installation, band reset, bit
// order, the pixel step (escape, counts, predictors, level tables) and the out-of-input answers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "carefulpixelstep.h"
#include "coderebuild.h"
#include "decoderfixtures.h"
#include "huffmandecoder.h"
#include "leveltables.h"
#include "messages.h"
#include "testsupport.h"

namespace {

using Image::CHuffmanDecoder;
using PellixTest::CodeSet;
using PellixTest::CStreamWriter;
using PellixTest::Raised;
using PellixTest::RaisedBy;
using PellixTest::ReadyDecoder;

class HuffmanDecoderTest : public PellixTest::LeakCheckedTest {};

// Decodes one mode-1 band of `width` × `rows` pixels from `input` into `band`; false if the input ends.
bool DecodeWithoutReference(CHuffmanDecoder& decoder, const std::vector<std::uint8_t>& input,
                            std::vector<std::uint8_t>& band, std::int32_t& consumed) {
    // Seeding the result with the caller's count lets a failed decode hand that count back
    // unchanged. The out-of-input test below relies on this when it passes -7 and expects -7.
    Image::CBandResult result{consumed, -1};
    const bool decoded =
        decoder.DecodeRowsWithoutReference({input.data(), static_cast<std::int32_t>(input.size())},
                                           {band.data(), static_cast<std::int32_t>(band.size())}, result);
    consumed = result.consumed;
    return decoded;
}

TEST_F(HuffmanDecoderTest, LevelTablesHoldTheListedBytes) {
    // Level n becomes 4n + 2 except at the two ends, which are pinned to 0 and 255: level 28 gives
    // 114, while level 63 gives 255 and not 254.
    const std::uint8_t withReference[64] = {0,   6,   10,  14,  18,  22,  26,  30,  34,  38,  42,  46,  50,
                                            54,  58,  62,  66,  70,  74,  78,  82,  86,  90,  94,  98,  102,
                                            106, 110, 114, 118, 122, 126, 130, 134, 138, 142, 146, 150, 154,
                                            158, 162, 166, 170, 174, 178, 182, 186, 190, 194, 198, 202, 206,
                                            210, 214, 218, 222, 226, 230, 234, 238, 242, 246, 250, 255};
    // Level n becomes 4n below 32 and 4n + 3 from 32 on, so 31 gives 124, 32 gives 131 and 63
    // lands on 255.
    const std::uint8_t withoutReference[64] = {
        0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,
        64,  68,  72,  76,  80,  84,  88,  92,  96,  100, 104, 108, 112, 116, 120, 124,
        131, 135, 139, 143, 147, 151, 155, 159, 163, 167, 171, 175, 179, 183, 187, 191,
        195, 199, 203, 207, 211, 215, 219, 223, 227, 231, 235, 239, 243, 247, 251, 255};
    for (int level = 0; level < 64; ++level) {
        EXPECT_EQ(Image::kLevelTableWithReference[level], withReference[level]) << level;
        EXPECT_EQ(Image::kLevelTableWithoutReference[level], withoutReference[level]) << level;
    }
}

TEST_F(HuffmanDecoderTest, LivesInFrameworkMemoryAndSurvivesEveryFailedAllocation) {
    for (bool withoutReference : {false, true}) {
        SCOPED_TRACE(withoutReference ? "mode 1" : "mode 0");
        const std::int64_t before = Qto::GetLiveBlockCount();
        const std::int64_t allocationsBefore = Qto::GetAllocationCount();
        auto decoder = std::make_unique<CHuffmanDecoder>(100, withoutReference);
        // The count from one successful construction bounds the loop below, so every allocation
        // gets its turn to fail without a fixed number here that must follow the decoder's
        // members.
        const std::int64_t allocations = Qto::GetAllocationCount() - allocationsBefore;
        // Mode 0: the object, its six lists and the row bitmaps; mode 1 never classifies, so it
        // allocates the object and no more than a word of bitmaps.
        EXPECT_EQ(allocations >= 8, !withoutReference) << allocations;
        decoder.reset();
        EXPECT_EQ(Qto::GetLiveBlockCount(), before);

        // The object's own memory is requested first, so n = 1 fails before the constructor runs.
        // A larger n fails inside it, where everything already obtained, the object's memory
        // included, has to be given back.
        for (std::int64_t n = 1; n <= allocations; ++n) {
            Qto::FailNthAllocation(n);
            EXPECT_EQ(RaisedBy([&] { std::make_unique<CHuffmanDecoder>(100, withoutReference); }),
                      Raised::MemoryException)
                << n;
            Qto::FailNthAllocation(0);
            EXPECT_EQ(Qto::GetLiveBlockCount(), before) << n;
        }
    }
}

TEST_F(HuffmanDecoderTest, BuildInstallsTheCodeSetTheModeNeeds) {
    Image::CHuffmanCodeSet set = CodeSet(PellixTest::ExampleTable(), 1, 2, 3, 4);
    // Tables 0, 2 and 3: symbol 0 with code 0 of 1 bit, symbol 1 with code 0 of 2 bits overlap.
    for (int k : {0, 2, 3}) {
        // The 1-bit code claims every 8-bit index whose lowest bit is 0, and the 2-bit code claims
        // index 0 as well. That clash fails the build of these three tables, while table 1 stays
        // valid.
        set.tables[k].entries[0] = PellixTest::Code(0, 1);
        set.tables[k].entries[1] = PellixTest::Code(0, 2);
    }
    // Mode 1 decodes with table 1 alone, so the overlaps in the other three must not stop its
    // build.
    CHuffmanDecoder withoutReference(4, true);
    EXPECT_TRUE(withoutReference.BuildDecodeTables(set));
    EXPECT_TRUE(withoutReference.DecodeTablesReady());
    EXPECT_EQ(withoutReference.CodeSet().headerBytes[3], 4);
    // The set is kept as given: even a table this mode does not build reads back with its
    // overlapping entry.
    EXPECT_EQ(withoutReference.CodeSet().tables[2].entries[1], PellixTest::Code(0, 2));

    CHuffmanDecoder withReference(4, false);
    EXPECT_FALSE(withReference.BuildDecodeTables(set));
    EXPECT_FALSE(withReference.DecodeTablesReady());
    // A failed build does not use up the decoder; the same object becomes ready with the next
    // valid set.
    EXPECT_TRUE(withReference.BuildDecodeTables(CodeSet(PellixTest::ExampleTable(), 1, 2, 3, 4)));
    EXPECT_EQ(withReference.DecodeTable(3).EscapeSymbol(), 1);
}

void ExpectSameDecodeTables(const CHuffmanDecoder& decoder, const CHuffmanDecoder& fresh) {
    for (std::int32_t k = 0; k < 4; ++k) {
        const Image::CHuffmanDecodeTable& got = decoder.DecodeTable(k);
        const Image::CHuffmanDecodeTable& want = fresh.DecodeTable(k);
        EXPECT_EQ(got.EscapeSymbol(), want.EscapeSymbol());
        // A fatal assertion leaves this helper before the loop below can ask for a secondary table
        // that one of the decoders does not have in use. It does not end the calling test.
        ASSERT_EQ(got.TablesInUse(), want.TablesInUse());
        for (std::int32_t i = 0; i < 256; ++i) {
            ASSERT_EQ(got.Primary()[i].length, want.Primary()[i].length) << k << "/" << i;
            ASSERT_EQ(got.Primary()[i].value, want.Primary()[i].value) << k << "/" << i;
        }
        // Tables beyond those in use are left out, because a decoder that built other codes
        // earlier may still hold them with old contents.
        for (std::int32_t t = 0; t < got.TablesInUse(); ++t)
            for (std::int32_t i = 0; i < 256; ++i)
                ASSERT_EQ(got.Secondary(t)[i].length, want.Secondary(t)[i].length)
                    << k << "/" << t << "/" << i;
    }
}

// Decode tables are built afresh only for codes that differ from those they hold; what they hold must
// be what a fresh build gives, and a failed build is never taken as done.
TEST_F(HuffmanDecoderTest, RepeatedCodesInstallAsABuildAfresh) {
    std::int32_t countsA[64] = {}, countsB[64] = {};
    countsA[3] = 50;
    countsB[40] = 7;
    countsB[41] = 3;
    Image::CHuffmanEncodeTable a, b;
    Image::RebuildContextTable(countsA, a);
    Image::RebuildContextTable(countsB, b);
    const Image::CHuffmanCodeSet setA = CodeSet(a, 1, 2, 3, 4);
    Image::CHuffmanCodeSet setB = CodeSet(b, 5, 6, 7, 8);
    setB.tables[3] = a; // one context keeps its codes
    CHuffmanDecoder decoder(4, false);
    // Going from A to B and back changes the codes of contexts 0 to 2 twice, while context 3 has
    // the same codes throughout. Rebuilt and retained tables are then both compared with a decoder
    // that has seen A alone.
    ASSERT_TRUE(decoder.BuildDecodeTables(setA));
    ASSERT_TRUE(decoder.BuildDecodeTables(setB));
    ASSERT_TRUE(decoder.BuildDecodeTables(setA));
    CHuffmanDecoder fresh(4, false);
    ASSERT_TRUE(fresh.BuildDecodeTables(setA));
    ExpectSameDecodeTables(decoder, fresh);
    // Set A ends with header byte 4 and set B with 8, so the header must follow the latest set
    // even where a table was retained.
    EXPECT_EQ(decoder.CodeSet().headerBytes[3], 4);

    Image::CHuffmanCodeSet broken = setA;
    broken.tables[2].entries[0] = broken.tables[2].entries[1]; // two symbols on one code
    broken.tables[2].entries[0].length = 1;
    EXPECT_FALSE(decoder.BuildDecodeTables(broken));
    // If the broken codes were remembered as the ones held, this second call would skip the build
    // and report success.
    EXPECT_FALSE(decoder.BuildDecodeTables(broken)) << "the failed table is built again, and fails again";
    // Set A was the last good one. Were its codes still on record for context 2, this call would
    // skip that build and leave the partly filled table in place.
    ASSERT_TRUE(decoder.BuildDecodeTables(setA));
    ExpectSameDecodeTables(decoder, fresh); // not the table the failed build left
}

// The rebuild through the decoder keeps each context's last rebuild and reuses it for equal counts.
TEST_F(HuffmanDecoderTest, RebuildGivesTheSameCodesForRepeatedCounts) {
    auto decoder = ReadyDecoder(4, false, CodeSet(PellixTest::ExampleTable(), 1, 2, 3, 4));
    // The indices are band, context and symbol.
    std::int32_t bands[4][4][64] = {};
    for (std::int32_t k = 0; k < 4; ++k) {
        // Context k sees symbol k + 1 nine times in band 0 and symbol k + 5 twice in band 2, so
        // codes reused for the wrong context or band would differ from the direct rebuild.
        bands[0][k][k + 1] = 9;
        bands[2][k][k + 5] = 2;
    }
    std::copy(&bands[0][0][0], &bands[0][0][0] + 256, &bands[1][0][0]); // a repeat
    // The block is 4 contexts of 64 symbols, 256 counts. By now band 2 is the last rebuild, so
    // these counts must not be given band 2's codes.
    std::copy(&bands[0][0][0], &bands[0][0][0] + 256, &bands[3][0][0]); // after other counts
    bands[3][2][1] = 1;                                                 // one context differs
    // The loop takes a reference because the direct rebuild works on this array in place, and the
    // last check compares it with what became of the decoder's own counts.
    for (auto& counts : bands) {
        std::copy(&counts[0][0], &counts[0][0] + 256, &decoder->Counts()[0][0]);
        Image::CHuffmanCodeSet viaDecoder, direct;
        Image::RebuildCodeSet(*decoder, viaDecoder);
        std::uint32_t predictors[4];
        decoder->PredictorsByContext(predictors);
        // This call goes past the decoder and so has no last rebuild to draw on. It gets the same
        // predictors, which leaves reuse as the one thing that could make the two sets differ.
        Image::RebuildCodeSet(false, counts, predictors, direct);
        EXPECT_TRUE(viaDecoder == direct);
        // Reusing codes must still turn the counts into weights; if that step were skipped for
        // equal counts, band 1 would fail here.
        for (std::int32_t k = 0; k < 4; ++k)
            for (std::int32_t sym = 0; sym < 64; ++sym)
                ASSERT_EQ(decoder->Counts()[k][sym], counts[k][sym]) << "counts become the same weights";
    }
}

TEST_F(HuffmanDecoderTest, BandAfterAFailedBuildIsAnInternalError) {
    Image::CHuffmanCodeSet broken = CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0);
    broken.tables[1].entries[1] = PellixTest::Code(1, 2); // "1" is symbol 0's code already
    auto decoder = ReadyDecoder(2, true, CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0));
    EXPECT_FALSE(decoder->BuildDecodeTables(broken));
    // Two pixels need far less than eight bytes, so running out of input cannot be what stops this
    // band.
    std::vector<std::uint8_t> input(8, 0xFF), band(2);
    std::int32_t consumed = 0;
    // The answer must be an exception and not false, because false means that the input ended.
    EXPECT_EQ(RaisedBy([&] { DecodeWithoutReference(*decoder, input, band, consumed); }),
              Raised::InternalError);
}

TEST_F(HuffmanDecoderTest, ResetSeedsContextTwoFromHeaderByteZero) {
    auto decoder = ReadyDecoder(4, false, CodeSet(PellixTest::ExampleTable(), 10, 200, 50, 20));
    // A leftover count gives the reset something to clear.
    decoder->Counts()[2][7] = 5;
    decoder->ResetBandState();
    // Contexts 0 and 1 start at 4 times their header byte, contexts 2 and 3 at 128 times. Header
    // byte 0 is 10, giving 40 here and 1280 for context 2, and header byte 3 is 20, giving 2560.
    // The 50 in header byte 2 is not used; it would have given 6400.
    EXPECT_EQ(decoder->Predictor(0), 40u);
    EXPECT_EQ(decoder->Predictor(1), 800u); // header bytes above 63 are not reduced
    EXPECT_EQ(decoder->Predictor(2), 1280u);
    EXPECT_EQ(decoder->Predictor(3), 2560u);
    EXPECT_EQ(decoder->Counts()[2][7], 0);
    std::uint32_t byContext[4];
    decoder->PredictorsByContext(byContext);
    EXPECT_EQ(byContext[2], 1280u);
}

TEST_F(HuffmanDecoderTest, StreamBitsComeFromBitZeroOfEachByte) {
    // 0xB4 = 1011 0100: the stream begins 0, 0, 1 (symbol 4) then 0, 1, 1 (symbol 6).
    auto decoder = ReadyDecoder(2, true, CodeSet(PellixTest::ThreeBitTable(), 0, 0, 0, 0));
    // The two symbols take six bits, but input is consumed in 16-bit words, so the second byte
    // completes the word.
    std::vector<std::uint8_t> input = {0xB4, 0x00}, band(2);
    std::int32_t consumed = 0;
    ASSERT_TRUE(DecodeWithoutReference(*decoder, input, band, consumed));
    // Counts go by the symbol read, before the prediction is added: the second pixel counts as 6
    // although its level is 7.
    EXPECT_EQ(decoder->Counts()[1][4], 1);
    EXPECT_EQ(decoder->Counts()[1][6], 1);
    // The first pixel moves the predictor from 0 to 4, which predicts 1 for the second. Its level
    // is 6 + 1 = 7, and the mode-1 table turns 7 into 28.
    EXPECT_EQ(band, (std::vector<std::uint8_t>{16, 28})); // levels 4 and 6 + 4 / 4
}

TEST_F(HuffmanDecoderTest, EscapeIsFollowedBySixRawBits) {
    CStreamWriter stream;
    stream.Put(0, 9); // the escape code
    // With the first bit lowest, these give 1 + 4 + 8 + 32 = 45.
    stream.PutBits({1, 0, 1, 1, 0, 1});
    auto decoder = ReadyDecoder(1, true, CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0));
    std::vector<std::uint8_t> input = stream.Bytes(), band(1);
    std::int32_t consumed = 0;
    ASSERT_TRUE(DecodeWithoutReference(*decoder, input, band, consumed));
    EXPECT_EQ(decoder->Counts()[1][45], 1);
    EXPECT_EQ(decoder->Counts()[1][1], 0) << "the escape symbol itself is not counted";
}

struct PredictorCase {
    const char* name;
    std::uint8_t headerByte; // of the pixel's context
    std::uint32_t symbol;
    std::uint8_t modeOneByte;
    // The predictor holds four times the predicted level and moves by p - p / 4 + level. Header
    // byte 25 starts it at 100, symbol 3 gives level 28, and 100 - 25 + 28 = 103.
    std::uint32_t modeOnePredictorAfter;
    std::uint8_t modeZeroRunInteriorByte;
};

// Levels wrap at 64: 63 + 2 = 65 becomes 1, and header byte 200 with symbol 0 becomes 200 - 192 =
// 8. The predictor itself is not reduced, so the last case ends at 800 - 200 + 8 = 608. Level 8
// then reads 32 in one level table and 34 in the other.
const PredictorCase kPredictorCases[] = {
    {"level 25 plus 3", 25, 3, 112, 103, 114},
    {"level 63 plus 2 wraps to 1", 63, 2, 4, 190, 6},
    {"symbol 63 at level 0", 0, 63, 255, 63, 255},
    {"symbol 0 at level 0", 0, 0, 0, 0, 0},
    {"header byte 200 gives level 200", 200, 0, 32, 608, 34},
};

class PredictorTest : public PellixTest::LeakCheckedTest,
                      public ::testing::WithParamInterface<PredictorCase> {};

// Raw tables make every pixel six bits of the stream, so the symbols are chosen freely.
TEST_P(PredictorTest, LevelIsSymbolPlusPredictionModuloSixtyFour) {
    const PredictorCase& c = GetParam();
    std::int32_t consumed = 0;
    {
        CStreamWriter stream;
        stream.Put(c.symbol, 6);
        // The header byte goes into slot 1 because mode 1 decodes its pixels in context 1.
        auto decoder = ReadyDecoder(1, true, CodeSet(PellixTest::RawTable(), 0, c.headerByte, 0, 0));
        std::vector<std::uint8_t> input = stream.Bytes(), band(1);
        ASSERT_TRUE(DecodeWithoutReference(*decoder, input, band, consumed));
        EXPECT_EQ(band[0], c.modeOneByte);
        EXPECT_EQ(decoder->Predictor(1), c.modeOnePredictorAfter);
    }
    {
        // Width 3, one run over the row, no neighbours: run edge, run interior, run edge.
        CStreamWriter stream;
        for (int i = 0; i < 3; ++i) stream.Put(c.symbol, 6);
        // Slot 0 seeds both context 0 and context 2, while the zeros leave contexts 1 and 3 at
        // predictor 0.
        auto decoder = ReadyDecoder(3, false, CodeSet(PellixTest::RawTable(), c.headerByte, 0, 0, 0));
        // A run takes one list element, so the row is a single run plus the end marker, and the
        // length of 2 passed below counts the marker too.
        std::vector<std::int32_t> runs = {Image::MakeRun(0, 3), Qto::kEndOfRuns};
        std::vector<std::uint8_t> input = stream.Bytes(), band(3);
        Image::CBandResult result;
        ASSERT_TRUE(decoder->DecodeRowsWithReference({input.data(), static_cast<std::int32_t>(input.size())},
                                                     {runs.data(), 2, nullptr}, {band.data(), 3}, result));
        EXPECT_EQ(band[1], c.modeZeroRunInteriorByte);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, PredictorTest, ::testing::ValuesIn(kPredictorCases), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts letters, digits and underscores in parameter names, so "level 25 plus 3"
    // becomes "level_25_plus_3". The cast matters because isalnum is undefined for negative char
    // values.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST_F(HuffmanDecoderTest, ConsumedBytesAreWholeWordsOfTheBitsUsed) {
    // Symbol 0 takes one bit: a row of n pixels uses n bits.
    for (auto [bits, bytes] : {std::pair{40, 6}, std::pair{48, 6}, std::pair{49, 8}, std::pair{16, 2}}) {
        auto decoder = ReadyDecoder(bits, true, CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0));
        // Every 1 bit is a whole symbol 0, and 200 bytes are far more than needed, so the count
        // must come from the bits used and not from the input size.
        std::vector<std::uint8_t> input(200, 0xFF), band(bits);
        std::int32_t consumed = 0;
        ASSERT_TRUE(DecodeWithoutReference(*decoder, input, band, consumed));
        EXPECT_EQ(consumed, bytes) << bits << " bits";
    }
}

TEST_F(HuffmanDecoderTest, CarefulVariantAnswersOutOfInputWhenBitsRunShort) {
    // Symbol 0 "1", symbol 1 "0 1", escape "0 0". One word: symbol 0 and seven symbols 1 use 15 bits.
    Image::CHuffmanEncodeTable table;
    table.escape = PellixTest::Code(0, 2);
    // All symbols start out on the escape code, and the two below then get codes of their own.
    // Code 2 of 2 bits has its lowest bit first in the stream, hence "0 1".
    for (auto& entry : table.entries) entry = table.escape;
    table.entries[0] = PellixTest::Code(1, 1);
    table.entries[1] = PellixTest::Code(2, 2);
    CStreamWriter stream;
    stream.PutSymbol(table, 0);
    for (int i = 0; i < 7; ++i) stream.PutSymbol(table, 1);
    auto decoder = ReadyDecoder(9, true, CodeSet(table, 0, 0, 0, 0));
    std::vector<std::uint8_t> input = stream.Bytes(), band(9);
    // A value that no decode can produce shows whether the failed call wrote to it.
    std::int32_t consumed = -7;
    // The ninth pixel finds one bit "0": a 2-bit entry it cannot take.
    EXPECT_FALSE(DecodeWithoutReference(*decoder, input, band, consumed));
    EXPECT_EQ(consumed, -7) << "nothing is set on false";

    // Eight pixels of 2 bits fill the word exactly; the ninth finds no bit at all.
    CStreamWriter full;
    for (int i = 0; i < 8; ++i) full.PutSymbol(table, 1);
    input = full.Bytes();
    EXPECT_FALSE(DecodeWithoutReference(*decoder, input, band, consumed));
    // One more word gives the ninth pixel a 1 bit, which is symbol 0. That makes 17 bits, so two
    // words or 4 bytes are consumed.
    input.push_back(0xFF);
    input.push_back(0xFF);
    EXPECT_TRUE(DecodeWithoutReference(*decoder, input, band, consumed));
    EXPECT_EQ(consumed, 4);
}

TEST_F(HuffmanDecoderTest, PrimaryEntryNamingAMissingSecondaryTableIsACheckFailure) {
    auto decoder = ReadyDecoder(1, true, CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0));
    const Image::CHuffmanDecodeTable& table = decoder->DecodeTable(1);
    ASSERT_EQ(table.TablesInUse(), 1);
    // A length above 8 marks the value as the index of a secondary table. Index 0 is the one table
    // in use and passes, which shows that the failure below comes from the index and not from the
    // call.
    EXPECT_EQ(RaisedBy([&] { table.LookUpLongCode(Image::CLookupEntry{9, 0}, 0); }), Raised::Nothing);
    std::wstring text;
    EXPECT_EQ(RaisedBy(
                  [&] {
                      // Index 1 equals the number of tables in use, the smallest value that must
                      // be refused.
                      table.LookUpLongCode(Image::CLookupEntry{9, 1}, 0);
                  },
                  &text),
              Raised::CheckFailure);
    // The failure must carry the general error message, compared here as text.
    EXPECT_EQ(text,
              std::wstring(Image::GetPellixMessage(Image::PellixMessage::Error).UnicodeStr().GetText()));
}

} // namespace
