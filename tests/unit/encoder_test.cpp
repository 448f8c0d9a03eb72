// The strip encoder against the module's own decoder classes: every strip it writes must decode, band
// by band with the rebuild in between as the band driver does it, to exactly the levels it was given,
// consuming all its data. Widths, band counts, image kinds and reference masks vary; bad input fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/imageencoder.h"
#include "encoder/quantiser.h"
#include "encoder/runlists.h"
#include "encoder/stripencoder.h"
#include "formats/netpbm.h"
#include "formats/plx.h"
#include "huffmancodetable.h"
#include "huffmandecoder.h"
#include "leveltables.h"
#include "pixelclasses.h"
#include "testsupport.h"

namespace {

using Pellix::EncodedStrip;
using RunLists = std::vector<std::vector<std::int32_t>>;

using Image::kBandRows;

// On a failed decode both lists hold only the bands before the failure, so a caller sees the fault
// as too few bytes as well as through the recorded test failure.
struct DecodeResult {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int32_t> bandBytes; // bytes consumed by each band
};

// Decodes like the band driver: parse the block, then per band one attempt offered `offer(band)`
// bytes, a consumed count, and the rebuild of the next band's codes. Any failure ends the test.
template <class Offer>
DecodeResult DecodeStrip(const EncodedStrip& strip, std::int32_t width, std::int32_t rows,
                         const RunLists* runLists, Offer offer) {
    DecodeResult result;
    Image::CHuffmanCodeSet set;
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // so failures here are recorded with EXPECT_TRUE or ADD_FAILURE and an explicit return.
    EXPECT_TRUE(Image::ParseCodeTables(strip.codeTables.data(), std::int32_t(strip.codeTables.size()), set));
    // One decoder serves all bands of the strip: the codes of each later band are rebuilt from the
    // state that the band before left in it. A null list pointer selects the mode without
    // reference.
    auto decoder = std::make_unique<Image::CHuffmanDecoder>(width, runLists == nullptr);
    if (!decoder->BuildDecodeTables(set)) {
        ADD_FAILURE() << "first band's decode tables do not build";
        return result;
    }
    // The lists are joined into one array, and rowStarts[y] is the index of row y's first entry.
    // Lists of 2, 1 and 3 entries, end marks included, give the starts 0, 2 and 3.
    std::vector<std::int32_t> entries;
    std::vector<std::int32_t> rowStarts;
    if (runLists != nullptr) {
        for (const auto& list : *runLists) {
            rowStarts.push_back(std::int32_t(entries.size()));
            entries.insert(entries.end(), list.begin(), list.end());
        }
    }
    // Sized for a full band and reused by each one; a short last band fills only its first
    // `capacity` bytes, and only those are copied out.
    std::vector<std::uint8_t> band(std::size_t(width) * kBandRows);
    std::size_t offset = 0;
    for (std::int32_t first = 0, index = 0; first < rows; first += kBandRows, ++index) {
        // With bands of 32 rows, a strip of 65 rows and width 3 has capacities of 96, 96 and 3
        // pixels.
        const std::int32_t capacity = std::min(kBandRows, rows - first) * width;
        // The callback gets the band's index and the number of bytes left, and its answer is the
        // length the decoder is told. It must not exceed the bytes left, since the input pointer
        // starts at `offset`.
        const std::int32_t offered = offer(index, std::int32_t(strip.data.size() - offset));
        // Starting at -1 means that an attempt which sets no counts cannot pass for a full band,
        // as the capacity is at least 1.
        Image::CBandResult attempt{-1, -1};
        const Image::CBandInput input{strip.data.data() + offset, offered};
        const Image::CBandOutput output{band.data(), capacity};
        bool decoded = false;
        if (runLists == nullptr) {
            decoded = decoder->DecodeRowsWithoutReference(input, output, attempt);
        } else {
            // The band is given all entries from its first row to the end of the array, so the
            // lists of later rows, and of the row below the strip if there is one, are within
            // reach. The row above is passed separately, and is null for the first band because a
            // strip starts without one.
            const std::int32_t start = rowStarts[std::size_t(first)];
            const std::int32_t* above =
                first > 0 ? entries.data() + rowStarts[std::size_t(first) - 1] : nullptr;
            decoded = decoder->DecodeRowsWithReference(
                input, {entries.data() + start, std::int32_t(entries.size()) - start, above}, output,
                attempt);
        }
        const std::int32_t consumed = attempt.consumed, produced = attempt.produced;
        // A true answer is not enough: the band must also have produced exactly its pixels, or the
        // next band would start from incomplete statistics.
        if (!decoded || produced != capacity) {
            ADD_FAILURE() << "band " << index << " did not decode (produced " << produced << ")";
            return result;
        }
        result.bytes.insert(result.bytes.end(), band.begin(), band.begin() + capacity);
        result.bandBytes.push_back(consumed);
        // The next band's data begins right where this one's ended, so a wrong consumed count
        // shows up as a failure in a later band or in the check after the loop.
        offset += std::size_t(consumed);
        // The rebuild must come after the band is decoded and before the next attempt, because it
        // reads what the decoder gathered. After the last band there is nothing left to decode, so
        // it is skipped.
        if (first + kBandRows < rows) {
            Image::CHuffmanCodeSet next;
            Image::RebuildCodeSet(*decoder, next);
            if (!decoder->BuildDecodeTables(next)) {
                ADD_FAILURE() << "rebuilt decode tables do not build after band " << index;
                return result;
            }
        }
    }
    EXPECT_EQ(offset, strip.data.size()) << "data left over after the last band";
    return result;
}

// The two modes map levels to bytes through different tables, so the flag must match the mode the
// strip was encoded in. Levels index the table directly and must lie in 0 to 63.
std::vector<std::uint8_t> LevelsToBytes(const std::vector<std::uint8_t>& levels, bool withoutReference) {
    const Image::CLevelTable& table =
        withoutReference ? Image::kLevelTableWithoutReference : Image::kLevelTableWithReference;
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t level : levels) bytes.push_back(table[level]);
    return bytes;
}

// Encodes, decodes with all remaining data offered to each band, then again with exactly each band's
// bytes offered (the careful variant near every band's end); both must give back the levels.
void ExpectRoundTrip(const std::vector<std::uint8_t>& levels, std::int32_t width, std::int32_t rows,
                     const RunLists* runLists) {
    // The null pointer alone chooses the mode, here for the encoder and the expected bytes, and in
    // DecodeStrip for the decoder.
    const bool withoutReference = runLists == nullptr;
    const EncodedStrip strip = withoutReference
                                   ? Pellix::EncodeStripWithoutReference(levels, width, rows)
                                   : Pellix::EncodeStripWithReference(levels, width, rows, *runLists);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next size,
    // picture or mask.
    ASSERT_GE(strip.codeTables.size(), 172u);
    ASSERT_LE(strip.codeTables.size(), 688u);
    ASSERT_EQ(strip.data.size() % 2, 0u);
    const std::vector<std::uint8_t> expected = LevelsToBytes(levels, withoutReference);

    const DecodeResult all = DecodeStrip(strip, width, rows, runLists,
                                         [](std::int32_t, std::int32_t remaining) { return remaining; });
    // This check must come before the two uses below: std::mismatch reads as many expected bytes
    // as were decoded, and the second decode indexes bandBytes by band. A full-sized result means
    // that every band succeeded and has its entry there.
    ASSERT_EQ(all.bytes.size(), expected.size());
    ASSERT_TRUE(all.bytes == expected)
        << "first difference at byte "
        << std::mismatch(all.bytes.begin(), all.bytes.end(), expected.begin()).first - all.bytes.begin();
    const DecodeResult exact = DecodeStrip(
        strip, width, rows, runLists, [&](std::int32_t band, std::int32_t) { return all.bandBytes[band]; });
    EXPECT_TRUE(exact.bytes == expected);
}

// The traces print these as numbers from 0 in this order. FlatThenNoise keeps the first band at
// one level, so that the codes rebuilt from it suit the noise after it badly; Extremes alternates
// 0 and 63, the largest step between neighbours.
enum class Picture { Random, Smooth, FlatThenNoise, Extremes, Constant };

std::vector<std::uint8_t> MakeLevels(Picture picture, std::int32_t width, std::int32_t rows,
                                     std::uint32_t seed) {
    // The standard fixes the sequence of std::mt19937 for a given seed, so a failing picture can
    // be made again from the size in the trace.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> levels;
    for (std::int32_t y = 0; y < rows; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::int32_t level = 0;
            switch (picture) {
            case Picture::Random:
                level = std::int32_t(random() % 64);
                break;
            case Picture::Smooth:
                // The wave stays within 8 to 56 and the noise adds -1 to 1, so the levels stay in
                // range without the clamp. At x = 0 the sine is 0, which gives 31, 32 or 33. The
                // remainder is cast to a signed type before 1 is taken off, as an unsigned 0 would
                // wrap.
                level = std::int32_t(32 + 24 * std::sin(x / 9.0) * std::cos(y / 7.0)) +
                        std::int32_t(random() % 3) - 1;
                break;
            case Picture::FlatThenNoise:
                level = y < kBandRows ? 20 : std::int32_t(random() % 64);
                break;
            case Picture::Extremes:
                level = (x + y) % 2 == 0 ? 0 : 63;
                break;
            case Picture::Constant:
                level = 41;
                break;
            }
            levels.push_back(std::uint8_t(std::clamp(level, 0, 63)));
        }
    }
    return levels;
}

// The kinds differ in how often the reference changes along a row and between rows, from no runs
// at all to runs that meet without a gap.
enum class Mask { Empty, LongRuns, ShortRuns, FullAndEmptyRows, Touching };

// Makes runs of 1 to maxRun columns with gaps of 1 to maxGap between them, so they never touch.
// Both limits must be at least 1, since they are used as divisors.
std::vector<std::int32_t> RandomRuns(std::int32_t width, std::mt19937& random, std::int32_t maxGap,
                                     std::int32_t maxRun) {
    std::vector<std::int32_t> list;
    // Half the rows start at column 0 outright and the others at 0 to maxGap. A start at or past
    // the width gives a row with only its end mark, for instance column 2 in a row of width 1.
    std::int32_t x = std::int32_t(random() % 2 == 0 ? 0 : random() % (maxGap + 1)); // runs at column 0 too
    while (x < width) {
        // As x is below the width here, the clipped end is still at least x + 1, so no run is
        // empty.
        const std::int32_t end = std::min(width, x + 1 + std::int32_t(random() % maxRun));
        list.push_back(Image::MakeRun(x, end));
        x = end + 1 + std::int32_t(random() % maxGap);
    }
    list.push_back(Qto::kEndOfRuns);
    return list;
}

// Pairs of runs that touch (4 to 8 columns each), apart from the next pair by 2 to 5 columns.
std::vector<std::int32_t> TouchingRuns(std::int32_t width, std::mt19937& random) {
    std::vector<std::int32_t> list;
    // A pair is begun only where 8 columns remain, the longest first run, so `middle` never passes
    // the width. Rows narrower than 8 columns get the end mark alone.
    for (std::int32_t x = std::int32_t(random() % 3); x + 8 <= width;) {
        const std::int32_t middle = x + 4 + std::int32_t(random() % 5);
        const std::int32_t end = std::min(width, middle + 4 + std::int32_t(random() % 5));
        list.push_back(Image::MakeRun(x, middle));
        // The first run may end exactly at the row's end: in a width of 37, x = 29 and middle = 37
        // leave no columns for the second. An empty run would be refused by the encoder, so it is
        // left out.
        if (end > middle) list.push_back(Image::MakeRun(middle, end));
        x = end + 2 + std::int32_t(random() % 4);
    }
    list.push_back(Qto::kEndOfRuns);
    return list;
}

RunLists MakeMask(Mask mask, std::int32_t width, std::int32_t listCount, std::uint32_t seed) {
    // One generator runs through all rows in order, so asking for one more list with the same seed
    // leaves the earlier lists unchanged. The cases with and without a row below thus differ only
    // in that last list.
    std::mt19937 random(seed);
    RunLists lists;
    for (std::int32_t y = 0; y < listCount; ++y) {
        switch (mask) {
        case Mask::Empty:
            lists.push_back({Qto::kEndOfRuns});
            break;
        case Mask::LongRuns:
            // For widths below 4 the quarter is 0, and for widths below 3 the third is too; the
            // lower limit of 1 keeps RandomRuns from dividing by zero.
            lists.push_back(RandomRuns(width, random, std::max(1, width / 4), std::max(1, width / 3)));
            break;
        case Mask::ShortRuns:
            lists.push_back(RandomRuns(width, random, 3, 3));
            break;
        case Mask::FullAndEmptyRows:
            // The rows repeat in threes: full, empty, random. Exactly one of the three conditions
            // holds for each y, so each row gets one list.
            if (y % 3 == 0) lists.push_back({Image::MakeRun(0, width), Qto::kEndOfRuns});
            if (y % 3 == 1) lists.push_back({Qto::kEndOfRuns});
            if (y % 3 == 2) lists.push_back(RandomRuns(width, random, 2, 5));
            break;
        case Mask::Touching:
            lists.push_back(TouchingRuns(width, random));
            break;
        }
    }
    return lists;
}

struct Size {
    std::int32_t width;
    std::int32_t rows; // 1 to 5 bands, most with a short last band
};
// With 32-row bands, 129 rows make four full bands and one of a single row, 32 rows make exactly
// one band, and 1 row makes one short band. Widths 1 to 3 leave hardly any pixel with neighbours
// on both sides.
constexpr Size kSizes[] = {{1, 100}, {2, 70}, {3, 65}, {12, 129}, {100, 150}, {1000, 40}, {12, 1}, {37, 32}};

TEST(EncoderTest, WithoutReferenceRoundTrips) {
    for (const Size size : kSizes) {
        for (Picture picture : {Picture::Random, Picture::Smooth, Picture::FlatThenNoise, Picture::Extremes,
                                Picture::Constant}) {
            SCOPED_TRACE("width " + std::to_string(size.width) + ", rows " + std::to_string(size.rows) +
                         ", picture " + std::to_string(int(picture)));
            ExpectRoundTrip(MakeLevels(picture, size.width, size.rows, std::uint32_t(size.width)), size.width,
                            size.rows, nullptr);
        }
    }
}

// A strip that ends at the image's last row has no list below its last row; one that ends above it
// has one more list, the row below the strip.
TEST(EncoderTest, WithReferenceRoundTrips) {
    for (const Size size : kSizes) {
        for (Mask mask :
             {Mask::Empty, Mask::LongRuns, Mask::ShortRuns, Mask::FullAndEmptyRows, Mask::Touching}) {
            for (Picture picture : {Picture::Random, Picture::Smooth, Picture::FlatThenNoise}) {
                for (std::int32_t rowBelow : {0, 1}) {
                    SCOPED_TRACE("width " + std::to_string(size.width) + ", rows " +
                                 std::to_string(size.rows) + ", mask " + std::to_string(int(mask)) +
                                 ", picture " + std::to_string(int(picture)) + ", row below " +
                                 std::to_string(rowBelow));
                    // The mask and the levels each start their own generator from this seed, so
                    // neither depends on the order of the loops.
                    const std::uint32_t seed = std::uint32_t(size.width * 7 + size.rows);
                    const RunLists lists = MakeMask(mask, size.width, size.rows + rowBelow, seed);
                    ExpectRoundTrip(MakeLevels(picture, size.width, size.rows, seed), size.width, size.rows,
                                    &lists);
                }
            }
        }
    }
}

// The strip of rows 64 to 127 of a 200-row image: no row above at its start although the image has
// row 63, and row 128 below its last row. Pixel levels follow the mask, as in real documents.
TEST(EncoderTest, LaterStripOfATallerImageRoundTrips) {
    constexpr std::int32_t kWidth = 77;
    const RunLists image = MakeMask(Mask::LongRuns, kWidth, 200, 5);
    // The end iterator is exclusive, so this takes the 65 lists of rows 64 to 128: one for each of
    // the strip's 64 rows and one for the row below.
    const RunLists strip(image.begin() + 64, image.begin() + 129);
    std::vector<std::uint8_t> levels;
    for (std::int32_t y = 64; y < 128; ++y) {
        std::vector<std::uint8_t> row(kWidth, 60);
        // The bound leaves out the end mark, which is not a run. A row without runs has a list of
        // size 1, so the loop body never runs and the row stays at level 60.
        for (std::size_t i = 0; i + 1 < image[std::size_t(y)].size(); ++i) {
            for (std::int32_t x = Image::RunStart(image[std::size_t(y)][i]);
                 x < Image::RunEnd(image[std::size_t(y)][i]); ++x) {
                // Pixels inside runs get the levels 3 to 7, far from the 60 around them, so levels
                // jump where the reference changes.
                row[std::size_t(x)] = std::uint8_t(3 + (x + y) % 5);
            }
        }
        levels.insert(levels.end(), row.begin(), row.end());
    }
    ExpectRoundTrip(levels, kWidth, 64, &strip);
}

// Header bytes are levels; a 6400-pixel band of one level makes it the first band's peak.
TEST(EncoderTest, FirstBandHeaderBytesAreTheContextsMeanLevels) {
    // 200 by 32 pixels is a single band, so no rebuilt code plays a part in the data size checked
    // below. The seed does not matter, as this picture draws no random numbers.
    const EncodedStrip strip =
        Pellix::EncodeStripWithoutReference(MakeLevels(Picture::Constant, 200, 32, 0), 200, 32);
    Image::CHuffmanCodeSet set;
    ASSERT_TRUE(Image::ParseCodeTables(strip.codeTables.data(), std::int32_t(strip.codeTables.size()), set));
    // Context 1 is the one that strips without reference use; 41 is the level of the Constant
    // picture.
    EXPECT_EQ(set.headerBytes[1], 41);
    EXPECT_EQ(set.tables[1].entries[0].length, 1); // every symbol is 0
    // 6400 bits are 800 bytes, already an even number, so no padding is added to the count.
    EXPECT_EQ(strip.data.size(), 6400u / 8);       // one bit per pixel
}

TEST(EncoderTest, RefusesBadInput) {
    const std::vector<std::uint8_t> levels(12, 5);
    const RunLists none(1, std::vector<std::int32_t>{Qto::kEndOfRuns});
    // Sizes and levels are valid here and only the list varies, so a throw can only come from the
    // list.
    auto withRuns = [&](std::vector<std::int32_t> list) {
        const RunLists lists{std::move(list)};
        Pellix::EncodeStripWithReference(levels, 12, 1, lists);
    };
    // Two rows of 12 pixels would need 24 levels, but only 12 are given.
    EXPECT_THROW(Pellix::EncodeStripWithoutReference(levels, 12, 2), std::invalid_argument);
    EXPECT_THROW(Pellix::EncodeStripWithoutReference(levels, 0, 1), std::invalid_argument);
    // 64 is the first value above the valid levels 0 to 63.
    EXPECT_THROW(Pellix::EncodeStripWithoutReference(std::vector<std::uint8_t>(12, 64), 12, 1),
                 std::invalid_argument);
    // A strip of one row takes one list, or two with the row below; none and three are both
    // refused.
    EXPECT_THROW(Pellix::EncodeStripWithReference(levels, 12, 1, RunLists{}), std::invalid_argument);
    EXPECT_THROW(Pellix::EncodeStripWithReference(levels, 12, 1, RunLists(3, none[0])),
                 std::invalid_argument);
    EXPECT_THROW(withRuns({Image::MakeRun(2, 5)}), std::invalid_argument);                   // no end mark
    EXPECT_THROW(withRuns({Image::MakeRun(2, 13), Qto::kEndOfRuns}), std::invalid_argument); // beyond the row
    EXPECT_THROW(withRuns({Image::MakeRun(5, 5), Qto::kEndOfRuns}), std::invalid_argument);  // empty
    // Runs are half-open, so 4 to 8 and 6 to 9 share columns 6 and 7.
    EXPECT_THROW(withRuns({Image::MakeRun(4, 8), Image::MakeRun(6, 9), Qto::kEndOfRuns}),
                 std::invalid_argument);
    // The first run ends before column 8 and the second starts at it, so they share no column.
    // This also shows that the helper's other arguments are accepted.
    EXPECT_NO_THROW(withRuns({Image::MakeRun(4, 8), Image::MakeRun(8, 9), Qto::kEndOfRuns})); // touching
}

TEST(EncoderTest, RunListsAreTheMaximalBlackRuns) {
    struct Case {
        std::vector<std::uint8_t> row;
        std::vector<std::int32_t> list;
    };
    const std::int32_t end = Qto::kEndOfRuns;
    const Case cases[] = {
        {{0, 0, 0}, {end}},
        {{1, 1, 1}, {Image::MakeRun(0, 3), end}},
        {{1, 0, 1}, {Image::MakeRun(0, 1), Image::MakeRun(2, 3), end}},
        {{0, 1, 1, 0, 0, 1}, {Image::MakeRun(1, 3), Image::MakeRun(5, 6), end}},
        {{1}, {Image::MakeRun(0, 1), end}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pellix::RunListOfRow(c.row.data(), std::int32_t(c.row.size())), c.list);
    // The rows of this 2 by 3 mask are {0, 1}, {1, 1} and {0, 0}.
    const Pellix::BilevelImage mask{2, 3, {0, 1, 1, 1, 0, 0}};
    // Both row numbers are inclusive: rows 1 and 2 give two lists, a full row and an empty one.
    // Row 3, asked for next, is one past the last.
    EXPECT_EQ(Pellix::RunListsOfRows(mask, 1, 2), (RunLists{{Image::MakeRun(0, 2), end}, {end}}));
    EXPECT_THROW(Pellix::RunListsOfRows(mask, 1, 3), std::invalid_argument);
}

// Decodes every strip of a container as the module would: mode 0 strips with the lists of their rows
// and of the row below the strip, if the image has one.
std::vector<std::uint8_t> DecodeImage(const Pellix::PlxImage& plx, const Pellix::BilevelImage* mask) {
    // The strips are appended in the container's order, so the result compares with a whole image
    // only if they run from top to bottom. The mask is read only for images with reference and may
    // be null otherwise.
    std::vector<std::uint8_t> bytes;
    for (const Pellix::PlxStrip& strip : plx.strips) {
        const std::int32_t start = std::int32_t(strip.start);
        const std::int32_t rows = std::int32_t(strip.height);
        RunLists lists;
        if (!plx.WithoutReference()) {
            // The last row is inclusive, so start + rows names the row below the strip. In a
            // 200-row image a strip of 64 rows at row 0 gets lists 0 to 64, while one of 8 rows at
            // row 192 is held to row 199 and gets just its own 8.
            lists =
                Pellix::RunListsOfRows(*mask, start, std::min(start + rows, std::int32_t(plx.height) - 1));
        }
        const DecodeResult result =
            DecodeStrip(EncodedStrip{strip.codeTables, strip.data}, std::int32_t(plx.width), rows,
                        plx.WithoutReference() ? nullptr : &lists,
                        [](std::int32_t, std::int32_t remaining) { return remaining; });
        bytes.insert(bytes.end(), result.bytes.begin(), result.bytes.end());
    }
    return bytes;
}

// Synthetic images of every mode and strip layout, through the container and back.
TEST(EncoderTest, ImagesRoundTripThroughTheContainer) {
    struct Case {
        std::int32_t width, height, stripHeight;
        bool withMask;
    };
    // 200 rows in strips of 64 leave a last strip of 8 rows, and 250 in strips of 96 leave one of
    // 58, while 128 divides evenly by 32.
    const Case cases[] = {{100, 200, 64, true}, {100, 200, 64, false}, {3, 65, 0, true},
                          {77, 250, 96, true},  {77, 250, 96, false},  {2, 70, 32, true},
                          {40, 128, 32, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", strips of " +
                     std::to_string(c.stripHeight) + (c.withMask ? ", mode 0" : ", mode 1"));
        std::mt19937 random(std::uint32_t(c.width + c.height));
        Pellix::GreyImage image{c.width, c.height, {}};
        Pellix::BilevelImage mask{c.width, c.height, {}};
        for (std::int32_t y = 0; y < c.height; ++y) {
            for (std::int32_t x = 0; x < c.width; ++x) {
                // The values run from 28 to 236, so the conversion to a byte never wraps.
                const auto pixel =
                    std::uint8_t(128 + 100 * std::sin((x + y) / 11.0) + std::int32_t(random() % 9));
                image.pixels.push_back(pixel);
                // The mask marks the dark pixels, so its runs follow the diagonal waves of the
                // picture, with edges roughened by the noise.
                mask.pixels.push_back(pixel < 128 ? 1 : 0);
            }
        }
        const Pellix::PlxImage plx = Pellix::ReadPlx(
            Pellix::WritePlx(Pellix::EncodeImage(image, c.withMask ? &mask : nullptr, c.stripHeight)));
        EXPECT_EQ(plx.WithoutReference(), !c.withMask);
        // Encoding keeps only 64 levels, so the decoded bytes are compared with the quantised
        // picture and not with its original pixels. The mode flag must be the same in both calls,
        // as the levels and the table belong together.
        EXPECT_EQ(DecodeImage(plx, &mask),
                  Pellix::LevelsToBytes(Pellix::QuantiseToLevels(image.pixels, !c.withMask), !c.withMask));
    }
}

// A conformance vector's expected image, encoded by this encoder in the vector's strip layout, decodes
// back to that very image (the bytes differ from the vector's: another encoder made it).
TEST(EncoderTest, ConformanceImagesRoundTrip) {
    const auto shared = PellixTest::SharedDir();
    if (!shared) GTEST_SKIP() << "shared vectors folder not present";
    struct Case {
        const char* name;
        std::int32_t stripHeight;
    };
    // The ending of the name selects the mode below, and the strip height must be the one the
    // vector was made with, or the strip counts would differ.
    const Case cases[] = {{"syn-strips64-m0", 64}, {"syn-strips96-m1", 96}, {"syn-runs-m0", 0},
                          {"syn-w3-m0", 64},       {"camera-m1", 96},       {"text-m0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto base = *shared / "vectors" / c.name;
        // GTEST_SKIP returns from the whole test, so a missing vector also leaves out the cases
        // after it.
        if (!std::filesystem::exists(base.string() + ".pgm"))
            GTEST_SKIP() << "vector " << c.name << " not present";
        const Pellix::GreyImage image = Pellix::ReadPgmFile(base.string() + ".pgm");
        const Pellix::BilevelImage mask = Pellix::ReadPbmFile(base.string() + ".pbm");
        const bool withoutReference = std::string(c.name).ends_with("-m1");
        const Pellix::PlxImage plx =
            Pellix::EncodeImage(image, withoutReference ? nullptr : &mask, c.stripHeight);
        const Pellix::PlxImage theirs = Pellix::ReadPlxFile(base.string() + ".plx");
        ASSERT_EQ(plx.strips.size(), theirs.strips.size());
        // The pixels need no quantising here: the image is itself the output of a decoder, so its
        // bytes are already values of the level table.
        EXPECT_TRUE(DecodeImage(plx, &mask) == image.pixels);
    }
}

// Strips without reference use only the table of context 1, so differences in the others cannot
// affect their data and are ignored. Header bytes are not compared, because the caller has handed
// the same ones to the encoder.
bool SameCodes(const Image::CHuffmanCodeSet& a, const Image::CHuffmanCodeSet& b, bool withoutReference) {
    for (std::int32_t k = 0; k < Image::kContextCount; ++k) {
        if (withoutReference && k != 1) continue;
        if (!(a.tables[k] == b.tables[k])) return false;
    }
    return true;
}

// Given a vector strip's first-band header bytes, this encoder must write that strip's data byte for
// byte wherever the other encoder also took the first band's codes from the rebuild: everything after
// the header bytes (symbols, codes, escapes, classes, padding, later bands' codes) is fixed by the
// format. Strips whose first-band tables were made by hand are left out, and so is the 8-megapixel
// page (its strips are like those of the other corpus images, only many more).
TEST(EncoderTest, MatchesTheConformanceEncoderByteForByte) {
    const auto shared = PellixTest::SharedDir();
    if (!shared) GTEST_SKIP() << "shared vectors folder not present";
    std::ifstream manifest(*shared / "vectors" / "MANIFEST.tsv");
    if (!manifest) GTEST_SKIP() << "vectors/MANIFEST.tsv not present";
    std::int32_t compared = 0, skipped = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The name is the line's first tab-separated field; in a line without a tab, find gives
        // npos and substr takes the whole line.
        const std::string name = line.substr(0, line.find('\t'));
        if (name.starts_with("doc-text")) continue;
        SCOPED_TRACE(name);
        const auto base = (*shared / "vectors" / name).string();
        const Pellix::PlxImage theirs = Pellix::ReadPlxFile(base + ".plx");
        const Pellix::GreyImage image = Pellix::ReadPgmFile(base + ".pgm");
        const Pellix::BilevelImage mask = Pellix::ReadPbmFile(base + ".pbm");
        const bool withoutReference = theirs.WithoutReference();
        const std::vector<std::uint8_t> levels = Pellix::QuantiseToLevels(image.pixels, withoutReference);
        for (const Pellix::PlxStrip& strip : theirs.strips) {
            Image::CHuffmanCodeSet theirCodes;
            ASSERT_TRUE(Image::ParseCodeTables(strip.codeTables.data(), std::int32_t(strip.codeTables.size()),
                                               theirCodes));
            Pellix::HeaderBytes header;
            // These bytes are passed to the encoder in place of its own choice, because a
            // different start would change the symbols and with them all the data.
            std::copy(std::begin(theirCodes.headerBytes), std::end(theirCodes.headerBytes), header.begin());
            const std::int32_t start = std::int32_t(strip.start), rows = std::int32_t(strip.height);
            // The product is formed in size_t: a strip at row 64 of an image 77 pixels wide starts
            // at level 4928.
            const auto stripLevels =
                std::span(levels).subspan(std::size_t(start) * image.width, std::size_t(rows) * image.width);
            EncodedStrip ours;
            if (withoutReference) {
                ours = Pellix::EncodeStripWithoutReference(stripLevels, image.width, rows, header);
            } else {
                const RunLists lists =
                    Pellix::RunListsOfRows(mask, start, std::min(start + rows, image.height - 1));
                ours = Pellix::EncodeStripWithReference(stripLevels, image.width, rows, lists, header);
            }
            Image::CHuffmanCodeSet ourCodes;
            ASSERT_TRUE(Image::ParseCodeTables(ours.codeTables.data(), std::int32_t(ours.codeTables.size()),
                                               ourCodes));
            // Different first-band codes would write the same symbols as different bits, so the
            // bytes can be compared only where the tables agree.
            if (!SameCodes(ourCodes, theirCodes, withoutReference)) {
                ++skipped;
                continue;
            }
            EXPECT_TRUE(ours.data == strip.data) << "strip at row " << start;
            ++compared;
        }
    }
    // Without these two checks the test would pass even if the manifest listed nothing or nearly
    // all strips were skipped.
    EXPECT_GT(compared, 0);
    EXPECT_GT(compared, skipped);
}

TEST(EncoderTest, ImageEncoderRefusesWhatDoesNotFit) {
    const Pellix::GreyImage image{4, 40, std::vector<std::uint8_t>(160, 9)};
    // 4 by 39 pixels match the mask's own size, so it is refused only because its height differs
    // from the image's.
    const Pellix::BilevelImage smallMask{4, 39, std::vector<std::uint8_t>(156, 0)};
    // 20 rows are not a whole number of 32-row bands; the next call has a whole number but is
    // negative.
    EXPECT_THROW(Pellix::EncodeImage(image, nullptr, 20), std::invalid_argument);
    EXPECT_THROW(Pellix::EncodeImage(image, nullptr, -32), std::invalid_argument);
    EXPECT_THROW(Pellix::EncodeImage(image, &smallMask, 32), std::invalid_argument);
    EXPECT_THROW(Pellix::EncodeImage(Pellix::GreyImage{4, 40, {}}, nullptr, 0), std::invalid_argument);
    // 40 rows make a strip of 32 and one of 8. The same image is accepted here, so the throws
    // above come from the other arguments.
    EXPECT_EQ(Pellix::EncodeImage(image, nullptr, 32).strips.size(), 2u);
}

} // namespace
