// Conformance vectors decoded through the Huffman decoder, band by band with the code rebuild between
// bands, exactly as the band driver sequences it; every case must give its expected image byte for byte,
// with the fast loops and with the careful step alone, and both must consume the same bytes and leave
// the same statistics and predictors band by band.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/netpbm.h"
#include "formats/plx.h"
#include "huffmancodetable.h"
#include "huffmandecoder.h"
#include "pixelclasses.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Turns each manifest row into one parameterised test that decodes a stored image and compares it
// with its expected pixels. ReadManifest supplies the cases, CaseFolder finds their files, and
// CollectRuns turns the mask into the run lists that decoding with a reference needs. DecodeStrip
// then drives the decoder, carrying its read position and adaptive codes from band to band. The
// test does this once per variant choice and compares the two sets of band records at the end.
struct VectorCase {
    std::string name;
    // 1 marks a case decoded without a reference; the test checks this against the image file.
    int mode = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t strips = 0;
};

// Googletest finds this overload by argument-dependent lookup and prints the name instead of the
// structure's raw bytes.
void PrintTo(const VectorCase& c, std::ostream* out) {
    *out << c.name;
}

// MANIFEST.tsv: comment lines, then name, mode, width, height, strips, sha256, note.
std::vector<VectorCase> ReadManifest() {
    std::ifstream in(PellixTest::ProjectDataDir() / "vectors" / "MANIFEST.tsv");
    std::vector<VectorCase> cases;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        VectorCase c;
        std::string mode, width, height, strips;
        std::getline(fields, c.name, '\t');
        std::getline(fields, mode, '\t');
        std::getline(fields, width, '\t');
        std::getline(fields, height, '\t');
        std::getline(fields, strips, '\t');
        // std::stoi throws on an empty or non-numeric field, so a malformed row can't become a
        // case with zero sizes. The remaining columns are left unread.
        c.mode = std::stoi(mode);
        c.width = std::stoi(width);
        c.height = std::stoi(height);
        c.strips = std::stoi(strips);
        cases.push_back(c);
    }
    return cases;
}

// The project's copy of the small cases, else the shared folder's vectors.
std::optional<fs::path> CaseFolder(const std::string& name) {
    fs::path local = PellixTest::ProjectDataDir() / "vectors";
    // Only the .plx file is looked for; the mask and the expected image are then read from the
    // same folder.
    if (fs::exists(local / (name + ".plx"))) return local;
    if (auto shared = PellixTest::SharedDir(); shared && fs::exists(*shared / "vectors" / (name + ".plx")))
        return *shared / "vectors";
    return std::nullopt;
}

// The run lists of rows first..last, back to back, and where each row's list begins.
struct ReferenceRuns {
    std::vector<std::int32_t> entries;
    // Offsets rather than pointers, because `entries` may reallocate while it grows. Index 0 is
    // the first row collected, not row 0 of the image.
    std::vector<std::size_t> rowStarts;
};

ReferenceRuns CollectRuns(const Pellix::BilevelImage& mask, std::int32_t first, std::int32_t last) {
    ReferenceRuns runs;
    for (std::int32_t y = first; y <= last; ++y) {
        runs.rowStarts.push_back(runs.entries.size());
        const std::uint8_t* row = mask.Row(y);
        // The end of a run is exclusive. A row 0 1 1 0 1 gives MakeRun(1, 3), MakeRun(4, 5) and
        // then the end marker. The loop header has no increment because both branches advance `c`.
        for (std::int32_t c = 0; c < mask.width;) {
            if (row[c] == 0) {
                ++c;
                continue;
            }
            std::int32_t start = c;
            while (c < mask.width && row[c] != 0) ++c;
            runs.entries.push_back(Image::MakeRun(start, c));
        }
        // Written for every row, so a blank row still has a list, holding just this marker.
        runs.entries.push_back(Qto::kEndOfRuns);
    }
    return runs;
}

// What one band left: its bytes are in the image; the rest is kept to compare the two variants.
struct BandRecord {
    std::int32_t consumed = 0;
    std::int32_t counts[Image::kContextCount][Image::kSymbolCount] = {};
    std::uint32_t predictors[Image::kContextCount] = {};

    // Compares the two-dimensional counts as one flat range, along with the bytes consumed and the
    // predictors.
    friend bool operator==(const BandRecord& a, const BandRecord& b) {
        return a.consumed == b.consumed &&
               std::equal(&a.counts[0][0], &a.counts[0][0] + Image::kContextCount * Image::kSymbolCount,
                          &b.counts[0][0]) &&
               std::equal(a.predictors, a.predictors + Image::kContextCount, b.predictors);
    }
};

// The strip's geometry and reference runs, and one band attempt of its decoder on `offered` bytes of
// its data from `position`.
struct StripBands {
    bool withoutReference = false;
    std::int32_t width = 0;
    std::int32_t stripStart = 0;
    std::int32_t stripEnd = 0;
    ReferenceRuns runs;

    StripBands(const Pellix::PlxImage& plx, const Pellix::PlxStrip& strip, const Pellix::BilevelImage& mask)
        : withoutReference(plx.WithoutReference()), width(static_cast<std::int32_t>(plx.width)),
          stripStart(static_cast<std::int32_t>(strip.start)),
          stripEnd(stripStart + static_cast<std::int32_t>(strip.height)),
          runs(CollectRuns(mask, stripStart, std::min(stripEnd, static_cast<std::int32_t>(plx.height) - 1))) {
    }

    std::int32_t Rows(std::int32_t row) const { return std::min(row + 32, stripEnd) - row; }

    bool Attempt(Image::CHuffmanDecoder& decoder, const std::uint8_t* input, std::int32_t offered,
                 std::int32_t row, std::vector<std::uint8_t>& band, std::int32_t& consumed,
                 std::int32_t& produced) const {
        const Image::CBandOutput output{band.data(), Rows(row) * width};
        Image::CBandResult result;
        bool decoded = false;
        if (withoutReference) {
            decoded = decoder.DecodeRowsWithoutReference({input, offered}, output, result);
        } else {
            const std::size_t i = static_cast<std::size_t>(row - stripStart);
            const std::int32_t* rowList = runs.entries.data() + runs.rowStarts[i];
            const std::int32_t* above = i > 0 ? runs.entries.data() + runs.rowStarts[i - 1] : nullptr;
            const auto entryCount = static_cast<std::int32_t>(runs.entries.size() - runs.rowStarts[i]);
            decoded = decoder.DecodeRowsWithReference({input, offered}, {rowList, entryCount, above}, output,
                                                      result);
        }
        if (decoded) {
            consumed = result.consumed;
            produced = result.produced;
        }
        return decoded;
    }
};

std::unique_ptr<Image::CHuffmanDecoder> StripDecoder(const Pellix::PlxImage& plx,
                                                     const Pellix::PlxStrip& strip) {
    auto decoder = std::make_unique<Image::CHuffmanDecoder>(static_cast<std::int32_t>(plx.width),
                                                            plx.WithoutReference());
    Image::CHuffmanCodeSet first;
    EXPECT_TRUE(Image::ParseCodeTables(strip.codeTables.data(),
                                       static_cast<std::int32_t>(strip.codeTables.size()), first));
    EXPECT_TRUE(decoder->BuildDecodeTables(first));
    return decoder;
}

void RebuildCodes(Image::CHuffmanDecoder& decoder) {
    Image::CHuffmanCodeSet next;
    Image::RebuildCodeSet(decoder, next);
    ASSERT_TRUE(decoder.BuildDecodeTables(next));
}

// Decodes one strip into its rows of `image`, band by band, recording each band.
void DecodeStrip(const Pellix::PlxImage& plx, const Pellix::PlxStrip& strip, const Pellix::BilevelImage& mask,
                 Image::VariantChoice choice, std::vector<std::uint8_t>& image,
                 std::vector<BandRecord>& bands) {
    const StripBands geometry(plx, strip, mask);
    const std::int32_t width = geometry.width;
    auto decoder = StripDecoder(plx, strip);
    decoder->SetVariantChoice(choice);

    std::vector<std::uint8_t> band(static_cast<std::size_t>(width) * 32);
    std::size_t position = 0;
    for (std::int32_t row = geometry.stripStart; row < geometry.stripEnd;) {
        SCOPED_TRACE(::testing::Message() << "band at row " << row);
        const std::int32_t rows = geometry.Rows(row);
        const std::int32_t offered =
            static_cast<std::int32_t>((strip.data.size() - position) & ~std::size_t{1});
        ASSERT_GE(offered, 2);
        std::int32_t consumed = 0;
        std::int32_t produced = 0;
        ASSERT_TRUE(
            geometry.Attempt(*decoder, strip.data.data() + position, offered, row, band, consumed, produced));
        ASSERT_EQ(produced, rows * width);
        std::copy(band.begin(), band.begin() + produced,
                  image.begin() + static_cast<std::ptrdiff_t>(row) * width);
        BandRecord record;
        record.consumed = consumed;
        for (std::int32_t k = 0; k < Image::kContextCount; ++k) {
            record.predictors[k] = decoder->Predictor(k);
            std::copy(std::begin(decoder->Counts()[k]), std::end(decoder->Counts()[k]), record.counts[k]);
        }
        bands.push_back(record);
        position += static_cast<std::size_t>(consumed);
        row += rows;
        if (row < geometry.stripEnd) RebuildCodes(*decoder);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(position, strip.data.size()) << "the strip's bands use all of its data";
}

class VectorsTest : public PellixTest::LeakCheckedTest, public ::testing::WithParamInterface<VectorCase> {
protected:
    // The case's image and mask; false (the test skipped) when its files are absent.
    bool Load(Pellix::PlxImage& plx, Pellix::BilevelImage& mask, std::optional<fs::path>& folder) {
        const VectorCase& c = GetParam();
        folder = CaseFolder(c.name);
        if (!folder) return false;
        plx = Pellix::ReadPlxFile(*folder / (c.name + ".plx"));
        mask = Pellix::ReadPbmFile(*folder / (c.name + ".pbm"));
        return true;
    }
    std::string SkipReason() const {
        return GetParam().name + " is built from the shared corpus, and the shared vectors are absent";
    }
};

TEST_P(VectorsTest, DecodesByteExactly) {
    const VectorCase& c = GetParam();
    Pellix::PlxImage plx;
    Pellix::BilevelImage mask;
    std::optional<fs::path> folder;
    if (!Load(plx, mask, folder)) GTEST_SKIP() << SkipReason();
    const Pellix::GreyImage expected = Pellix::ReadPgmFile(*folder / (c.name + ".pgm"));
    ASSERT_EQ(static_cast<std::int32_t>(plx.width), c.width);
    ASSERT_EQ(static_cast<std::int32_t>(plx.height), c.height);
    ASSERT_EQ(static_cast<std::int32_t>(plx.strips.size()), c.strips);
    ASSERT_EQ(plx.WithoutReference(), c.mode == 1);
    ASSERT_EQ(mask.width, c.width);
    ASSERT_EQ(mask.height, c.height);

    std::vector<BandRecord> bandsOf[2];
    for (Image::VariantChoice choice :
         {Image::VariantChoice::ByUnreadInput, Image::VariantChoice::CarefulOnly}) {
        SCOPED_TRACE(choice == Image::VariantChoice::CarefulOnly ? "careful only" : "fast where possible");
        std::vector<std::uint8_t> image(expected.pixels.size(), 0xCD);
        std::vector<BandRecord>& bands = bandsOf[choice == Image::VariantChoice::CarefulOnly ? 1 : 0];
        for (std::size_t s = 0; s < plx.strips.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << "strip " << s);
            DecodeStrip(plx, plx.strips[s], mask, choice, image, bands);
            if (HasFatalFailure()) return;
        }
        // Compare row by row, so that a failure names the first wrong row.
        for (std::int32_t y = 0; y < c.height; ++y) {
            auto begin = static_cast<std::ptrdiff_t>(y) * c.width;
            ASSERT_TRUE(std::equal(image.begin() + begin, image.begin() + begin + c.width,
                                   expected.pixels.begin() + begin))
                << "first wrong row " << y;
        }
    }
    // Both variants consume the same bytes per band and leave the same statistics and predictors.
    ASSERT_EQ(bandsOf[0].size(), bandsOf[1].size());
    for (std::size_t b = 0; b < bandsOf[0].size(); ++b)
        EXPECT_TRUE(bandsOf[0][b] == bandsOf[1][b]) << "band " << b;
}

// A band offered a cut of its data: every even length short of the band's own bytes declines, with
// the input open; once finished it declines or is corrupt data. No cut may decode pixels from bits it
// does not hold. Over the first two bands of the first strip, with the codes rebuilt between them.
TEST_P(VectorsTest, EveryCutOfTheFirstTwoBandsDeclines) {
    Pellix::PlxImage plx;
    Pellix::BilevelImage mask;
    std::optional<fs::path> folder;
    if (!Load(plx, mask, folder)) GTEST_SKIP() << SkipReason();
    const Pellix::PlxStrip& strip = plx.strips.front();
    const StripBands geometry(plx, strip, mask);
    auto decoder = StripDecoder(plx, strip);
    std::vector<std::uint8_t> band(static_cast<std::size_t>(geometry.width) * 32);
    std::size_t position = 0;
    for (std::int32_t row = geometry.stripStart, b = 0; b < 2 && row < geometry.stripEnd; ++b) {
        SCOPED_TRACE(::testing::Message() << "band " << b);
        const std::uint8_t* input = strip.data.data() + position;
        const auto offered = static_cast<std::int32_t>((strip.data.size() - position) & ~std::size_t{1});
        std::int32_t consumed = 0;
        std::int32_t produced = 0;
        ASSERT_TRUE(geometry.Attempt(*decoder, input, offered, row, band, consumed, produced));
        for (std::int32_t cut = 2; cut < consumed; cut += 2) {
            // A copy of exactly the cut, so that ASan sees any read past it.
            const std::vector<std::uint8_t> bytes(input, input + cut);
            std::int32_t unused = 0;
            decoder->SetInputFinished(false);
            ASSERT_FALSE(geometry.Attempt(*decoder, bytes.data(), cut, row, band, unused, unused))
                << "decoded on " << cut << " of the band's " << consumed << " bytes";
            decoder->SetInputFinished(true);
            bool decoded = false;
            const PellixTest::Raised raised = PellixTest::RaisedBy(
                [&] { decoded = geometry.Attempt(*decoder, bytes.data(), cut, row, band, unused, unused); });
            ASSERT_TRUE(!decoded &&
                        (raised == PellixTest::Raised::Nothing || raised == PellixTest::Raised::CheckFailure))
                << "cut at " << cut << ": " << raised;
        }
        decoder->SetInputFinished(false);
        // The band again, so that the rebuild reads its statistics.
        ASSERT_TRUE(geometry.Attempt(*decoder, input, offered, row, band, consumed, produced));
        position += static_cast<std::size_t>(consumed);
        row += geometry.Rows(row);
        if (row < geometry.stripEnd) RebuildCodes(*decoder);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Manifest, VectorsTest, ::testing::ValuesIn(ReadManifest()), [](const auto& info) {
    std::string name = info.param.name;
    // Googletest accepts only letters, digits and underscores in these names, so a name such as
    // a-1 becomes a_1. Two cases that differ only in punctuation would collide. The cast is needed
    // because std::isalnum is undefined for negative char values.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

} // namespace
