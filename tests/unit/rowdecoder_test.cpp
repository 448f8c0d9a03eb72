// The row decoders of both modes: worked bands, argument checks, the fast/careful boundary, bands that
// need more input, and random bands checked against a model that writes the stream and the expected
// pixels from chosen symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bandattempt.h"
#include "coderebuild.h"
#include "decoderfixtures.h"
#include "decoderharness.h"
#include "huffmandecoder.h"
#include "leveltables.h"
#include "messages.h"
#include "pixelclasses.h"
#include "testsupport.h"

namespace {

using Image::CHuffmanDecoder;
using PellixTest::CodeSet;
using PellixTest::CStreamWriter;
using PellixTest::Raised;
using PellixTest::RaisedBy;
using PellixTest::ReadyDecoder;

using RunList = std::vector<std::int32_t>;

RunList Runs(std::initializer_list<std::pair<std::int32_t, std::int32_t>> runs) {
    RunList list;
    for (auto [start, end] : runs) list.push_back(Image::MakeRun(start, end));
    list.push_back(Qto::kEndOfRuns);
    return list;
}

RunList Concatenate(std::initializer_list<RunList> lists) {
    RunList all;
    for (const RunList& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
}

using Band = PellixTest::BandOutcome;

Band DecodeWithoutReference(CHuffmanDecoder& decoder, const std::vector<std::uint8_t>& input,
                            std::int32_t capacity) {
    return PellixTest::AttemptBand(decoder, PellixTest::BandAttempt::WithoutReference(capacity, input));
}

// `runs` holds the row above first when `aboveEntries` > 0, then the band's lists.
Band DecodeWithReference(CHuffmanDecoder& decoder, const std::vector<std::uint8_t>& input,
                         const RunList& runs, std::size_t aboveEntries, std::int32_t capacity) {
    return PellixTest::AttemptBand(
        decoder, PellixTest::BandAttempt::WithRowAbove(capacity, input, runs, aboveEntries));
}

class RowDecoderTest : public PellixTest::LeakCheckedTest {};

// ---------------------------------------------------------------------------------------------------
// Worked bands.

TEST_F(RowDecoderTest, BandWithoutReferenceOfWidthTwo) {
    auto decoder = ReadyDecoder(2, true, CodeSet(PellixTest::ExampleTable(), 0, 40, 0, 0));
    std::vector<std::uint8_t> input = {0x00, 0x8A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Band band = DecodeWithoutReference(*decoder, input, 64);
    ASSERT_TRUE(band.decoded);
    EXPECT_EQ(band.consumed, 10); // 78 bits
    EXPECT_EQ(band.produced, 64);
    std::vector<std::uint8_t> expected(64, 167);
    expected[0] = 183; // escape, symbol 5, level 45
    EXPECT_EQ(band.pixels, expected);
    EXPECT_EQ(decoder->Counts()[1][5], 1);
    EXPECT_EQ(decoder->Counts()[1][0], 63);
    EXPECT_EQ(decoder->Predictor(1), 165u);
    EXPECT_EQ(decoder->Predictor(3), 0u) << "the other contexts keep their seeds";

    Band shortBand = DecodeWithoutReference(*decoder, {0x00, 0x8A}, 64);
    EXPECT_FALSE(shortBand.decoded);
    EXPECT_EQ(shortBand.consumed, -1);
    EXPECT_EQ(shortBand.produced, -1);
}

TEST_F(RowDecoderTest, RowWithReferenceDecodesEachClassInItsContext) {
    // Every pixel symbol 0; run edge pixels take level 10 from header byte 0, not 50 from byte 2.
    auto decoder = ReadyDecoder(12, false, CodeSet(PellixTest::ExampleTable(), 10, 40, 50, 20));
    RunList runs = Concatenate({Runs({{2, 7}}), Runs({{2, 7}})});
    Band band = DecodeWithReference(*decoder, {0xFF, 0xFF, 0xFF, 0xFF}, runs, 0, 12);
    ASSERT_TRUE(band.decoded);
    EXPECT_EQ(band.pixels, (std::vector<std::uint8_t>{82, 82, 42, 42, 42, 42, 42, 82, 162, 162, 162, 82}));
    EXPECT_EQ(band.consumed, 2); // 12 bits
    EXPECT_EQ(decoder->Counts()[3][0], 4);
    EXPECT_EQ(decoder->Counts()[2][0], 2);
    EXPECT_EQ(decoder->Counts()[0][0], 3);
    EXPECT_EQ(decoder->Counts()[1][0], 3);
}

TEST_F(RowDecoderTest, RowAboveTheBandTakesPartInTheFirstRowsClasses) {
    auto decoder = ReadyDecoder(12, false, CodeSet(PellixTest::ExampleTable(), 10, 40, 50, 20));
    // Above columns 8 to 10 lies a run: they are no longer gap interior but gap edge.
    RunList runs = Concatenate({Runs({{2, 7}, {8, 11}}), Runs({{2, 7}}), Runs({{2, 7}})});
    Band band = DecodeWithReference(*decoder, {0xFF, 0xFF}, runs, 3, 12);
    ASSERT_TRUE(band.decoded);
    EXPECT_EQ(band.pixels, (std::vector<std::uint8_t>{82, 82, 42, 42, 42, 42, 42, 82, 82, 82, 82, 82}));
}

TEST_F(RowDecoderTest, LaterRowsTakeTheRowsAboveAndBelowFromTheLists) {
    // Three rows of width 5. Row 1's run [1, 4) has no interior pixel, since the row below has no run
    // at column 2; row 2 is the image's last row and has only the row above.
    auto decoder = ReadyDecoder(5, false, CodeSet(PellixTest::ExampleTable(), 10, 40, 50, 20));
    RunList runs = Concatenate({Runs({{0, 5}}), Runs({{1, 4}}), Runs({{4, 5}})});
    Band band = DecodeWithReference(*decoder, {0xFF, 0xFF}, runs, 0, 15);
    ASSERT_TRUE(band.decoded);
    EXPECT_EQ(band.produced, 15);
    EXPECT_EQ(decoder->Counts()[0][0], 3) << "row 0 columns 1 to 3 only";
    EXPECT_EQ(decoder->Counts()[1][0], 0);
    EXPECT_EQ(decoder->Counts()[2][0], 2 + 3 + 1);
    EXPECT_EQ(decoder->Counts()[3][0], 0 + 2 + 4);
}

// ---------------------------------------------------------------------------------------------------
// Argument checks and band ends.

struct ArgumentCase {
    const char* name;
    bool withoutReference;
    std::int32_t offeredLength;
    std::int32_t capacity;
    bool callOtherMode;
};

const ArgumentCase kArgumentCases[] = {
    {"odd length, mode 1", true, 7, 8, false},
    {"zero length, mode 1", true, 0, 8, false},
    {"negative length, mode 1", true, -2, 8, false},
    {"capacity not whole rows, mode 1", true, 8, 6, false},
    {"negative capacity, mode 1", true, 8, -4, false},
    {"mode 1 decoder asked for mode 0", true, 8, 8, true},
    {"odd length, mode 0", false, 7, 8, false},
    {"zero length, mode 0", false, 0, 8, false},
    {"capacity not whole rows, mode 0", false, 8, 6, false},
    {"mode 0 decoder asked for mode 1", false, 8, 8, true},
};

class RowDecoderArgumentTest : public PellixTest::LeakCheckedTest,
                               public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(RowDecoderArgumentTest, IsAnInternalErrorBeforeAnyInputIsRead) {
    const ArgumentCase& c = GetParam();
    auto decoder = ReadyDecoder(4, c.withoutReference, CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0));
    std::vector<std::uint8_t> band(16);
    RunList runs = Runs({{0, 2}});
    Image::CBandResult result;
    bool modeOne = c.withoutReference != c.callOtherMode;
    std::vector<std::uint8_t> bytes(16, 0xFF);
    const std::uint8_t* input = bytes.data();
    EXPECT_EQ(RaisedBy([&] {
                  if (modeOne)
                      decoder->DecodeRowsWithoutReference({input, c.offeredLength}, {band.data(), c.capacity},
                                                          result);
                  else
                      decoder->DecodeRowsWithReference({input, c.offeredLength}, {runs.data(), 2, nullptr},
                                                       {band.data(), c.capacity}, result);
              }),
              Raised::InternalError);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowDecoderArgumentTest, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST_F(RowDecoderTest, CapacityZeroGivesTheFirstWordBack) {
    auto decoder = ReadyDecoder(4, true, CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0));
    Band band = DecodeWithoutReference(*decoder, {0xFF, 0xFF}, 0);
    EXPECT_TRUE(band.decoded);
    EXPECT_EQ(band.consumed, 0);
    EXPECT_EQ(band.produced, 0);
}

TEST_F(RowDecoderTest, ExactInputDecodesAndTwoBytesFewerDoNot) {
    // Width 8, 4 rows of escaped symbols: 15 bits a pixel, 480 bits, 30 words.
    auto decoder = ReadyDecoder(8, true, CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0));
    CStreamWriter stream;
    for (int i = 0; i < 32; ++i) stream.PutSymbol(PellixTest::ExampleTable(), 1 + i % 63);
    std::vector<std::uint8_t> input = stream.Bytes();
    ASSERT_EQ(input.size(), 60u);
    Band band = DecodeWithoutReference(*decoder, input, 32);
    EXPECT_TRUE(band.decoded);
    EXPECT_EQ(band.consumed, 60);
    input.resize(58);
    EXPECT_FALSE(DecodeWithoutReference(*decoder, input, 32).decoded);
}

// Symbol 0 is "0", the escape "11"; no codeword begins with "10", whose windows read length 0.
Image::CHuffmanEncodeTable IncompleteTable() {
    Image::CHuffmanEncodeTable table;
    table.escape = PellixTest::Code(3, 2);
    for (auto& entry : table.entries) entry = table.escape;
    table.entries[0] = PellixTest::Code(0, 1);
    return table;
}

// A band whose input ends at bits that begin with "1": the window, its missing bits read as 0, would
// land on the empty "10" and decode symbol 0 for nothing until the band is full. With the next word
// it is the escape. So the cut band declines, or is corrupt data once the input is finished.
TEST_F(RowDecoderTest, LookupThatBitsPastTheInputWouldChangeIsNoPixel) {
    const Image::CHuffmanEncodeTable table = IncompleteTable();
    CStreamWriter stream;
    for (int i = 0; i < 15; ++i) stream.PutSymbol(table, 0);
    stream.PutSymbol(table, 5);
    for (int i = 0; i < 16; ++i) stream.PutSymbol(table, 0);
    const std::vector<std::uint8_t> input = stream.Bytes();
    ASSERT_EQ(input.size(), 6u);
    const std::vector<std::uint8_t> cut(input.begin(), input.begin() + 2);
    RunList runs; // eight rows of width 4 without runs
    for (int row = 0; row < 8; ++row) runs.push_back(Qto::kEndOfRuns);
    for (bool withoutReference : {true, false}) {
        SCOPED_TRACE(withoutReference ? "mode 1" : "mode 0");
        auto decoder = ReadyDecoder(4, withoutReference, CodeSet(table, 0, 0, 0, 0));
        const auto Attempt = [&](const std::vector<std::uint8_t>& bytes) {
            return withoutReference ? DecodeWithoutReference(*decoder, bytes, 32)
                                    : DecodeWithReference(*decoder, bytes, runs, 0, 32);
        };
        const Band whole = Attempt(input);
        ASSERT_TRUE(whole.decoded);
        EXPECT_EQ(whole.consumed, 6);
        EXPECT_FALSE(Attempt(cut).decoded) << "decoded on bits that were not there";
        decoder->SetInputFinished(true);
        std::wstring text;
        EXPECT_EQ(RaisedBy([&] { Attempt(cut); }, &text), Raised::CheckFailure);
        EXPECT_EQ(text, PellixTest::MessageText(Image::kErrorId));
        EXPECT_EQ(Attempt(input), whole) << "input that decides every lookup decodes as before";
    }
}

TEST_F(RowDecoderTest, ListsThatRunOutEndTheBandEarly) {
    // Room for three rows, lists for two (the image's last rows): two rows are produced.
    auto decoder = ReadyDecoder(4, false, CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0));
    RunList runs = Concatenate({Runs({{1, 3}}), Runs({})});
    Band band = DecodeWithReference(*decoder, {0xFF, 0xFF, 0xFF, 0xFF}, runs, 0, 12);
    ASSERT_TRUE(band.decoded);
    EXPECT_EQ(band.produced, 8);
    EXPECT_EQ(band.consumed, 2);
}

TEST_F(RowDecoderTest, RowListWithoutEndMarkBeforeTheEntriesEndIsAnInternalErrorWhileTheBandIsNotFull) {
    auto decoder = ReadyDecoder(4, false, CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0));
    RunList runs = {Image::MakeRun(1, 3)}; // no end mark
    std::vector<std::uint8_t> input = {0xFF, 0xFF};
    EXPECT_EQ(RaisedBy([&] { DecodeWithReference(*decoder, input, runs, 0, 8); }), Raised::InternalError);
    // A band of that one row is full once it is decoded.
    Band band = DecodeWithReference(*decoder, input, runs, 0, 4);
    EXPECT_TRUE(band.decoded);
    EXPECT_EQ(band.produced, 4);
}

TEST_F(RowDecoderTest, RunsBeyondTheRowAreAnInternalError) {
    auto decoder = ReadyDecoder(6, false, CodeSet(PellixTest::ExampleTable(), 0, 0, 0, 0));
    std::vector<std::uint8_t> input(64, 0xFF);
    RunList runs = Runs({{4, 9}});
    EXPECT_EQ(RaisedBy([&] { DecodeWithReference(*decoder, input, runs, 0, 6); }), Raised::InternalError);
}

TEST_F(RowDecoderTest, TouchingRunsTakeOneCodewordPerJunction) {
    // Raw tables: each codeword is six bits, the symbol. Small symbols keep every predicted level 0, so
    // a pixel's level is its symbol. The junction pixels (context 3) are written and then overwritten.
    auto decoder = ReadyDecoder(6, false, CodeSet(PellixTest::RawTable(), 0, 0, 0, 0));
    CStreamWriter stream;
    for (std::uint32_t symbol : {1, 2, 3, 4, 5, 6, 7, 8}) stream.Put(symbol, 6);
    RunList runs = Runs({{0, 2}, {2, 4}, {4, 6}});
    Band band = DecodeWithReference(*decoder, stream.Bytes(), runs, 0, 6);
    ASSERT_TRUE(band.decoded);
    EXPECT_EQ(band.pixels, (std::vector<std::uint8_t>{6, 10, 18, 22, 30, 34}));
    EXPECT_EQ(band.consumed, 6);
    EXPECT_EQ(decoder->Counts()[3][3], 1);
    EXPECT_EQ(decoder->Counts()[3][6], 1);
}

// ---------------------------------------------------------------------------------------------------
// The fast/careful boundary: a row runs the fast variant with 3 × width + 2 unread bytes at its start.
// Every pixel here takes 22 bits, the most a pixel can, and the input block is exactly as long as
// offered, so a fast row that read beyond its guarantee would show under ASan.

std::vector<std::uint8_t> WorstCasePixels(std::int32_t pixels, std::mt19937& random) {
    CStreamWriter stream;
    for (std::int32_t i = 0; i < pixels; ++i) stream.PutSymbol(PellixTest::LongEscapeTable(), random() % 64);
    return stream.Bytes();
}

// The fast loops hand over to the careful step where the input's end comes near: wherever that is,
// in a row, at a row's start or before the first pixel, the band is the careful step's own.
TEST_F(RowDecoderTest, HandOverToTheCarefulStepAnywhereGivesTheSameBand) {
    std::mt19937 random(5);
    for (std::int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 100}) {
        constexpr std::int32_t kRows = 3;
        std::vector<std::uint8_t> data = WorstCasePixels(kRows * width, random);
        for (bool withoutReference : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "width " << width << (withoutReference ? ", mode 1" : ", mode 0"));
            RunList runs = Concatenate({Runs({{0, (width + 1) / 2}}), Runs({}), Runs({{width / 2, width}})});
            auto decode = [&](Image::VariantChoice choice, std::int64_t length) {
                auto decoder =
                    ReadyDecoder(width, withoutReference, CodeSet(PellixTest::LongEscapeTable(), 1, 2, 3, 4));
                decoder->SetVariantChoice(choice);
                std::vector<std::uint8_t> input(data);
                input.resize(static_cast<std::size_t>(length), 0x5A);
                return withoutReference ? DecodeWithoutReference(*decoder, input, kRows * width)
                                        : DecodeWithReference(*decoder, input, runs, 0, kRows * width);
            };
            const auto needed = static_cast<std::int64_t>(data.size());
            for (std::int64_t length = needed; length <= needed + 64; length += 2) {
                Band fast = decode(Image::VariantChoice::ByUnreadInput, length);
                ASSERT_TRUE(fast.decoded) << length;
                EXPECT_EQ(fast.consumed, needed);
                ASSERT_EQ(fast, decode(Image::VariantChoice::CarefulOnly, length)) << length;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Random bands against a model: the model picks each pixel's symbol, writes its codeword, and computes
// the pixel from the class table and the predictor arithmetic on its own.

struct ModelImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::vector<bool>> rows; // the bilevel reference image, true = in a run
};

Image::PixelClass ModelClass(const ModelImage& image, std::int32_t y, std::int32_t c, bool hasAbove,
                             bool hasBelow) {
    const std::vector<bool>& row = image.rows[y];
    bool left = c > 0 && row[c - 1] == row[c];
    bool right = c < image.width - 1 && row[c + 1] == row[c];
    bool agrees =
        (!hasAbove || image.rows[y - 1][c] == row[c]) && (!hasBelow || image.rows[y + 1][c] == row[c]);
    bool interior = left && right && agrees;
    if (row[c]) return interior ? Image::PixelClass::RunInterior : Image::PixelClass::RunEdge;
    return interior ? Image::PixelClass::GapInterior : Image::PixelClass::GapEdge;
}

RunList RowRuns(const std::vector<bool>& row) {
    RunList list;
    std::int32_t width = static_cast<std::int32_t>(row.size());
    for (std::int32_t c = 0; c < width;) {
        if (!row[c]) {
            ++c;
            continue;
        }
        std::int32_t start = c;
        while (c < width && row[c]) ++c;
        list.push_back(Image::MakeRun(start, c));
    }
    list.push_back(Qto::kEndOfRuns);
    return list;
}

// A code table of one of the kinds the decoder meets: rebuilt from statistics (most), or one of the
// first-band tables with short, long or empty escape codes. `weights` is how often to pick each symbol.
Image::CHuffmanEncodeTable RandomTable(std::mt19937& random, std::vector<int>& weights) {
    weights.assign(64, 0);
    std::int32_t counts[64] = {};
    int peak = static_cast<int>(random() % 64);
    int spread = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < 64; ++i) {
        int distance = std::min((i - peak + 64) % 64, (peak - i + 64) % 64);
        counts[i] =
            distance <= spread ? static_cast<std::int32_t>(random() % 400) : (random() % 8 == 0 ? 1 : 0);
        weights[i] = 1 + counts[i];
    }
    switch (random() % 8) {
    case 0:
        return PellixTest::RawTable();
    case 1:
        return PellixTest::ThreeBitTable();
    case 2:
        return PellixTest::LongEscapeTable();
    case 3:
        return PellixTest::ExampleTable();
    default: {
        Image::CHuffmanEncodeTable table;
        Image::RebuildContextTable(counts, table);
        return table;
    }
    }
}

struct ModelBand {
    Image::CHuffmanCodeSet codeSet;
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> pixels;
    std::int32_t consumed = 0;
    std::int32_t counts[4][64] = {};
    std::uint32_t predictors[4] = {};
};

// Rows first .. first + rows - 1 of the image, the row above taking part when `hasAbove`.
ModelBand MakeModelBand(std::mt19937& random, const ModelImage& image, std::int32_t first, std::int32_t rows,
                        bool hasAbove, bool withoutReference) {
    ModelBand band;
    std::vector<int> weights[4];
    for (int k = 0; k < 4; ++k) band.codeSet.tables[k] = RandomTable(random, weights[k]);
    for (auto& b : band.codeSet.headerBytes)
        b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 256 : random() % 64);
    const std::uint8_t* h = band.codeSet.headerBytes;
    std::uint32_t p[4] = {h[0] * 4u, h[1] * 4u, h[0] * 128u, h[3] * 128u};
    const std::uint32_t shift[4] = {2, 2, 7, 7};
    const Image::CLevelTable& levels =
        withoutReference ? Image::kLevelTableWithoutReference : Image::kLevelTableWithReference;

    CStreamWriter stream;
    for (std::int32_t y = first; y < first + rows; ++y) {
        for (std::int32_t c = 0; c < image.width; ++c) {
            int k =
                withoutReference
                    ? 1
                    : static_cast<int>(ModelClass(image, y, c, y > first || hasAbove, y + 1 < image.height));
            std::discrete_distribution<int> pick(weights[k].begin(), weights[k].end());
            std::uint32_t symbol = static_cast<std::uint32_t>(pick(random));
            stream.PutSymbol(band.codeSet.tables[k], symbol);
            ++band.counts[k][symbol];
            std::uint32_t predicted = p[k] >> shift[k];
            std::uint32_t level = (symbol + predicted) & 63;
            p[k] = p[k] - predicted + level;
            band.pixels.push_back(levels[level]);
        }
    }
    for (int k = 0; k < 4; ++k) band.predictors[k] = p[k];
    band.consumed = static_cast<std::int32_t>(2 * ((stream.BitCount() + 15) / 16));
    band.stream = stream.Bytes(random() % 2 == 0);
    // The next band's data, or whatever follows.
    for (int extra = static_cast<int>(random() % 40); extra > 0; --extra)
        band.stream.push_back(static_cast<std::uint8_t>(random()));
    if (band.stream.size() % 2 != 0) band.stream.pop_back();
    return band;
}

ModelImage RandomImage(std::mt19937& random, std::int32_t width, std::int32_t height) {
    ModelImage image{width, height, {}};
    int density = static_cast<int>(random() % 5) * 25;
    for (std::int32_t y = 0; y < height; ++y) {
        std::vector<bool> row(width);
        for (std::int32_t c = 0; c < width;) {
            bool black = static_cast<int>(random() % 100) < density;
            for (int length = 1 + static_cast<int>(random() % 6); length > 0 && c < width; --length)
                row[c++] = black;
        }
        image.rows.push_back(row);
    }
    return image;
}

TEST_F(RowDecoderTest, RandomBandsDecodeAsTheModelWroteThem) {
    std::mt19937 random(1234);
    for (int trial = 0; trial < 300; ++trial) {
        bool withoutReference = trial % 3 == 0;
        std::int32_t width = 1 + static_cast<std::int32_t>(random() % (trial % 2 ? 9 : 70));
        std::int32_t height = 1 + static_cast<std::int32_t>(random() % 70);
        ModelImage image = RandomImage(random, width, height);
        std::int32_t first = static_cast<std::int32_t>(random() % height);
        std::int32_t rows =
            std::min<std::int32_t>(1 + static_cast<std::int32_t>(random() % 32), height - first);
        bool hasAbove = first > 0 && random() % 2 == 0;
        ModelBand model = MakeModelBand(random, image, first, rows, hasAbove, withoutReference);

        // The reference runs as the band driver lays them out: the row above, the band, the row below.
        RunList runs;
        std::size_t aboveEntries = 0;
        if (hasAbove) {
            runs = RowRuns(image.rows[first - 1]);
            aboveEntries = runs.size();
        }
        for (std::int32_t y = first; y <= std::min(first + rows, height - 1); ++y) {
            RunList row = RowRuns(image.rows[y]);
            runs.insert(runs.end(), row.begin(), row.end());
        }

        for (Image::VariantChoice choice :
             {Image::VariantChoice::ByUnreadInput, Image::VariantChoice::CarefulOnly}) {
            SCOPED_TRACE(::testing::Message()
                         << "trial " << trial << ", width " << width << ", rows " << rows
                         << (withoutReference ? ", mode 1" : ", mode 0")
                         << (choice == Image::VariantChoice::CarefulOnly ? ", careful only" : ""));
            auto decoder = ReadyDecoder(width, withoutReference, model.codeSet);
            decoder->SetVariantChoice(choice);
            std::int32_t capacity = rows * width;
            Band band = withoutReference
                            ? DecodeWithoutReference(*decoder, model.stream, capacity)
                            : DecodeWithReference(*decoder, model.stream, runs, aboveEntries, capacity);
            ASSERT_TRUE(band.decoded);
            EXPECT_EQ(band.consumed, model.consumed);
            EXPECT_EQ(band.produced, capacity);
            ASSERT_EQ(band.pixels, model.pixels);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(decoder->Predictor(k), model.predictors[k]) << "context " << k;
                for (int s = 0; s < 64; ++s)
                    ASSERT_EQ(decoder->Counts()[k][s], model.counts[k][s]) << k << "/" << s;
            }
            // Two bytes fewer than the band needs: it waits for more input.
            if (model.consumed >= 4) {
                std::vector<std::uint8_t> cut(model.stream.begin(),
                                              model.stream.begin() + model.consumed - 2);
                Band partial = withoutReference
                                   ? DecodeWithoutReference(*decoder, cut, capacity)
                                   : DecodeWithReference(*decoder, cut, runs, aboveEntries, capacity);
                EXPECT_FALSE(partial.decoded);
            }
        }
    }
}

TEST_F(RowDecoderTest, AttemptsWithGrowingInputEndLikeOneWithAllOfIt) {
    std::mt19937 random(99);
    ModelImage image = RandomImage(random, 23, 40);
    ModelBand model = MakeModelBand(random, image, 0, 32, false, false);
    RunList runs;
    for (std::int32_t y = 0; y <= 32; ++y) {
        RunList row = RowRuns(image.rows[y]);
        runs.insert(runs.end(), row.begin(), row.end());
    }
    auto decoder = ReadyDecoder(23, false, model.codeSet);
    Band whole = DecodeWithReference(*decoder, model.stream, runs, 0, 23 * 32);
    ASSERT_TRUE(whole.decoded);
    for (std::size_t length = 2; length <= model.stream.size(); length += 2) {
        std::vector<std::uint8_t> prefix(model.stream.begin(),
                                         model.stream.begin() + static_cast<std::ptrdiff_t>(length));
        Band band = DecodeWithReference(*decoder, prefix, runs, 0, 23 * 32);
        ASSERT_EQ(band.decoded, static_cast<std::int32_t>(length) >= model.consumed) << length;
        if (band.decoded) {
            ASSERT_EQ(band, whole) << length;
        }
    }
}

} // namespace
