// The PLX container: byte layout, round trip, the strip geometry rules, a table of broken files that
// must each fail with a message naming the fault, and the conformance vectors' own containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "formats/crc32c.h"
#include "formats/plx.h"
#include "huffmancodetable.h"
#include "testsupport.h"

namespace {

using Pellix::FormatError;
using Pellix::PlxImage;
using Pellix::PlxStrip;

// The smallest block that parses: its length, four header bytes and four sections of zero bytes.
std::vector<std::uint8_t> Block(std::uint32_t length = 172, std::uint8_t fill = 0) {
    std::vector<std::uint8_t> block(length, fill);
    // The length goes in little-endian over the fill and counts its own four bytes, so the default
    // 172 is stored as AC 00 00 00. A length below 4 would make this loop write past the end.
    for (int i = 0; i < 4; ++i) block[i] = std::uint8_t(length >> (8 * i));
    return block;
}

// Start and height are taken as given, so a test can also build a geometry that the writer or
// ValidatePlx must refuse.
PlxStrip Strip(std::uint32_t start, std::uint32_t height, std::vector<std::uint8_t> data) {
    return PlxStrip{start, height, Block(), std::move(data)};
}

// 3 x 70 rows in strips of 32, 32 and 6.
PlxImage ThreeStrips() {
    PlxImage image;
    image.width = 3;
    image.height = 70;
    image.attributes = Pellix::kPlxWithoutReference;
    // Only the last strip has a height that is not a multiple of 32, and the middle one has no
    // data bytes. The file offsets listed in BrokenFilesFailWithTheirReason follow from these data
    // sizes, so a change here moves them.
    image.strips = {Strip(0, 32, {1, 2}), Strip(32, 32, {}), Strip(64, 6, {9, 8, 7, 6})};
    return image;
}

// Overwrites four bytes in place and never grows the vector, so offset + 3 must lie inside it.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = std::uint8_t(value >> (8 * i));
}

// Turns the outcome into text that a table row can be matched against. An exception of another
// type is not caught here and fails the test by itself.
std::string FailureOf(const std::vector<std::uint8_t>& bytes) {
    try {
        Pellix::ReadPlx(bytes);
    } catch (const FormatError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(PlxTest, LayoutIsLittleEndianInTableOrder) {
    PlxImage image;
    // Two different bytes make the byte order visible: 0x0102 must appear in the file as 2, 1, 0,
    // 0.
    image.width = 0x0102;
    image.height = 1;
    image.strips = {Strip(0, 1, {0xAB, 0xCD})};
    const std::vector<std::uint8_t> bytes = Pellix::WritePlx(image);
    // 20 header bytes, 8 for the strip's start and height, 172 for the block, 4 for the data
    // length and 2 data bytes make 206.
    ASSERT_EQ(bytes.size(), 20u + 8u + 172u + 4u + 2u);
    // The first 32 bytes reach through the header and the strip's start and height to the block's
    // own length field at 28..31.
    const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 32);
    const std::vector<std::uint8_t> expected = {'P', 'L', 'X', '1', 2, 1, 0, 0, 1, 0, 0, 0, 0,   0, 0, 0,
                                                1,   0,   0,   0,   0, 0, 0, 0, 1, 0, 0, 0, 172, 0, 0, 0};
    EXPECT_EQ(head, expected);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 6, bytes.end()),
              (std::vector<std::uint8_t>{2, 0, 0, 0, 0xAB, 0xCD}));
}

TEST(PlxTest, RoundTrip) {
    PlxImage image = ThreeStrips();
    // A block of the greatest length, 688, between two of 172 shows that the reader steps on by
    // each block's own length, and the non-zero fill shows that its content survives.
    image.strips[1].codeTables = Block(688, 0x5A);
    const PlxImage back = Pellix::ReadPlx(Pellix::WritePlx(image));
    EXPECT_EQ(back.width, image.width);
    EXPECT_EQ(back.height, image.height);
    EXPECT_TRUE(back.WithoutReference());
    // Stops the test here on a wrong count, since the loop below indexes three strips.
    ASSERT_EQ(back.strips.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.strips[i].start, image.strips[i].start);
        EXPECT_EQ(back.strips[i].height, image.strips[i].height);
        EXPECT_EQ(back.strips[i].codeTables, image.strips[i].codeTables);
        EXPECT_EQ(back.strips[i].data, image.strips[i].data);
    }
}

// Any last strip may be short and start anywhere after the strip before it; one strip may cover all.
TEST(PlxTest, AcceptsValidGeometries) {
    PlxImage single = ThreeStrips();
    single.strips = {Strip(0, 70, {})};
    EXPECT_NO_THROW(Pellix::ReadPlx(Pellix::WritePlx(single)));
    PlxImage lastRow = ThreeStrips();
    // 64 rows are two whole bands of 32, which an inner strip may span, and the last strip holds
    // the single row 64.
    lastRow.height = 65;
    lastRow.strips = {Strip(0, 64, {}), Strip(64, 1, {})};
    EXPECT_NO_THROW(Pellix::ReadPlx(Pellix::WritePlx(lastRow)));
}

// WritePlx refuses a broken geometry itself, so each broken file is made by patching or cutting
// the bytes of a good one.
TEST(PlxTest, BrokenFilesFailWithTheirReason) {
    const std::vector<std::uint8_t> good = Pellix::WritePlx(ThreeStrips());
    // Offsets in `good`: header 0..19, strip 0 at 20 (start 20, height 24, block 28..199, data length
    // 200, data 204..205), strip 1 at 206 (start 206, height 210, block 214).
    struct Case {
        const char* name;
        std::size_t offset; // where to put `value`; SIZE_MAX: no change
        std::uint32_t value;
        std::size_t keep; // bytes to keep (SIZE_MAX: all); a value above good.size() appends a byte
        const char* message;
    };
    constexpr std::size_t kAll = SIZE_MAX;
    // Values are patched in little-endian, so the first one turns "PLX1" into "QLX1". The very
    // large values guard against 32-bit wrap-around: start 0xFFFFFFFF plus height 32 would wrap to
    // 31 and seem to fit 70 rows, and data offset 204 plus 0xFFFFFFF0 would wrap to 188, inside
    // the file. Changing only the image height to 69 or 71 leaves the strips ending at row 70, one
    // row too far or one too few.
    const Case cases[] = {
        {"wrong magic", 0, 0x31584C51, kAll, "wrong magic"},
        {"empty file", kAll, 0, 0, "truncated file: magic"},
        {"cut in the header", kAll, 0, 10, "truncated file: height"},
        {"cut in a block", kAll, 0, 100, "truncated file: strip 0 code-table block"},
        {"cut in the data", kAll, 0, good.size() - 1, "truncated file: strip 2 data"},
        {"data length beyond the file", 200, 0xFFFFFFF0u, kAll, "truncated file: strip 0 data"},
        {"trailing byte", kAll, 0, good.size() + 1, "1 bytes of trailing data"},
        {"zero width", 4, 0, kAll, "zero width"},
        {"zero height", 8, 0, kAll, "zero width or height"},
        {"width above 2^31 - 1", 4, 0x80000000u, kAll, "above 2^31 - 1"},
        {"no strips", 16, 0, kAll, "no strips"},
        {"more strips than rows", 16, 71, kAll, "strip count 71 exceeds the image height 70"},
        {"block length 167", 28, 167, kAll, "block length 167 outside 168..688"},
        {"block length 689", 28, 689, kAll, "block length 689 outside 168..688"},
        {"block length 0", 28, 0, kAll, "block length 0 outside"},
        {"strips overlap", 206, 16, kAll, "strip 1 overlaps"},
        {"rows left out between strips", 206, 40, kAll, "rows 32 to 39 are in no strip"},
        {"first strip not at row 0", 20, 3, kAll, "rows 0 to 2 are in no strip"},
        {"strip start beyond the image", 20, 0xFFFFFFFFu, kAll, "does not fit the image height"},
        {"strip height beyond the image", 24, 0x7FFFFFFFu, kAll, "does not fit the image height"},
        {"last strip ends beyond the image", 8, 69, kAll, "ends at row 70, beyond the image height 69"},
        {"last rows in no strip", 8, 71, kAll, "rows 70 to 70 are in no strip"},
        {"strip of height 0", 24, 0, kAll, "strip 0 has height 0"},
        {"inner strip height not a multiple of 32", 210, 33, kAll, "must be multiples of 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        if (c.offset != kAll) PutU32(bytes, c.offset, c.value);
        if (c.keep != kAll) {
            // Any larger value adds exactly one byte, which is why the expected message speaks of
            // 1 byte of trailing data.
            if (c.keep > bytes.size()) {
                bytes.push_back(0);
            } else {
                bytes.resize(c.keep);
            }
        }
        const std::string failure = FailureOf(bytes);
        EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
        // A file that was read gives "accepted", which has neither the expected message nor this
        // prefix, so it fails both checks.
        EXPECT_EQ(failure.substr(0, 4), "PLX:") << failure;
    }
}

TEST(PlxTest, Crc32cGivesTheCheckValue) {
    const std::string text = "123456789";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(Pellix::Crc32c(bytes), 0xE3069283u);
    // Continued over two parts it gives the CRC of the whole.
    EXPECT_EQ(Pellix::Crc32c(std::span(bytes).subspan(4), Pellix::Crc32c(std::span(bytes).first(4))),
              0xE3069283u);
}

// Every length and start around the word steps, against the CRC taken one bit at a time.
TEST(PlxTest, Crc32cMatchesTheBitwiseDefinition) {
    std::vector<std::uint8_t> bytes(80);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 167 + 13);
    auto bitwise = [](std::span<const std::uint8_t> part) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::uint8_t byte : part) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0x82F63B78u : 0u);
        }
        return ~crc;
    };
    for (std::size_t start = 0; start < 8; ++start)
        for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
            const auto part = std::span<const std::uint8_t>(bytes).subspan(start, length);
            ASSERT_EQ(Pellix::Crc32c(part), bitwise(part)) << "start " << start << ", length " << length;
        }
}

// Version 2: the digest after the strip count, each strip's two CRCs after its data; a damaged byte
// reads (the reader keeps what the file says) but no longer matches.
TEST(PlxTest, SecondVersionCarriesTheChecks) {
    PlxImage image = ThreeStrips();
    const Pellix::BilevelImage mask{3, 70, std::vector<std::uint8_t>(210, 1)};
    Pellix::AddChecks(image, &mask);
    std::vector<std::uint8_t> bytes = Pellix::WritePlx(image);
    ASSERT_EQ(bytes.size(), Pellix::WritePlx(ThreeStrips()).size() + 4 + 3 * 8);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PLX2");
    const std::uint32_t digest = Pellix::ReferenceDigest(mask);
    EXPECT_EQ(bytes[20] | bytes[21] << 8 | bytes[22] << 16 | std::uint32_t(bytes[23]) << 24, digest);
    // Rows of three black pixels pack to 0xE0 each.
    EXPECT_EQ(digest, Pellix::Crc32c(std::vector<std::uint8_t>(70, 0xE0)));
    PlxImage back = Pellix::ReadPlx(bytes);
    EXPECT_EQ(back.container, 2u);
    EXPECT_EQ(back.referenceDigest, digest);
    for (const PlxStrip& strip : back.strips) EXPECT_TRUE(strip.CodeTablesIntact() && strip.DataIntact());
    EXPECT_EQ(Pellix::WritePlx(back), bytes);
    bytes[24 + 8 + 172 + 4] ^= 0x40; // strip 0's first data byte
    back = Pellix::ReadPlx(bytes);
    EXPECT_FALSE(back.strips[0].DataIntact());
    EXPECT_TRUE(back.strips[0].CodeTablesIntact() && back.strips[1].DataIntact());
}

// The view reader keeps each strip where it sits in the file's bytes, with what the owning reader
// gives; a damaged byte shows through the view's checks as through the copy's.
TEST(PlxTest, ViewReaderPointsIntoTheBytes) {
    PlxImage image = ThreeStrips();
    Pellix::AddChecks(image, nullptr);
    std::vector<std::uint8_t> bytes = Pellix::WritePlx(image);
    const Pellix::PlxImageView view = Pellix::ReadPlxView(bytes);
    const PlxImage owned = Pellix::ReadPlx(bytes);
    EXPECT_EQ(view.width, owned.width);
    EXPECT_EQ(view.height, owned.height);
    EXPECT_EQ(view.container, 2u);
    ASSERT_EQ(view.strips.size(), owned.strips.size());
    const std::uint8_t* const begin = bytes.data();
    const std::uint8_t* const end = bytes.data() + bytes.size();
    for (std::size_t i = 0; i < view.strips.size(); ++i) {
        const Pellix::PlxStripView& strip = view.strips[i];
        EXPECT_EQ(strip.start, owned.strips[i].start);
        EXPECT_EQ(strip.height, owned.strips[i].height);
        EXPECT_TRUE(std::ranges::equal(strip.codeTables, owned.strips[i].codeTables));
        EXPECT_TRUE(std::ranges::equal(strip.data, owned.strips[i].data));
        EXPECT_TRUE(strip.codeTables.data() >= begin &&
                    strip.codeTables.data() + strip.codeTables.size() <= end);
        EXPECT_TRUE(strip.data.empty() ||
                    (strip.data.data() >= begin && strip.data.data() + strip.data.size() <= end));
        EXPECT_TRUE(strip.CodeTablesIntact() && strip.DataIntact());
    }
    bytes[24 + 8 + 4] ^= 0x01; // a byte of strip 0's block, after its length field
    EXPECT_FALSE(view.strips[0].CodeTablesIntact());
    EXPECT_TRUE(view.strips[1].CodeTablesIntact());
    EXPECT_THROW(Pellix::ReadPlxView(std::span(bytes).first(bytes.size() - 1)), FormatError);
}

// Strips that are adjacent but split the image at row 16 break the band boundary rule for the first.
TEST(PlxTest, InnerStripsLieOnBandBoundaries) {
    PlxImage image = ThreeStrips();
    image.height = 86;
    // 16 + 32 + 38 rows fill all 86 without gap or overlap, so the band rule is the only one
    // broken. Strip 1 also starts off a boundary, but the message has to name strip 0.
    image.strips = {Strip(0, 16, {}), Strip(16, 32, {}), Strip(48, 38, {})};
    EXPECT_THROW(Pellix::WritePlx(image), FormatError);
    try {
        Pellix::ValidatePlx(image);
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("strip 0 is not the last strip"), std::string::npos) << e.what();
    }
}

TEST(PlxTest, WriterRefusesABlockWhoseLengthFieldLies) {
    PlxImage image = ThreeStrips();
    image.strips[0].codeTables = Block(172);
    // The block now has 173 bytes while its length field still says 172.
    image.strips[0].codeTables.push_back(0);
    EXPECT_THROW(Pellix::WritePlx(image), FormatError);
    // Here the field agrees with the 100 bytes present, but 100 lies below the smallest permitted
    // length of 168.
    image.strips[0].codeTables = Block(100);
    EXPECT_THROW(Pellix::WritePlx(image), FormatError);
}

// Every vector of the manifest reads with the geometry the manifest gives, and each strip's block
// parses as code tables.
TEST(PlxTest, ReadsEveryConformanceVector) {
    const auto shared = PellixTest::SharedDir();
    if (!shared) GTEST_SKIP() << "shared vectors folder not present";
    std::ifstream manifest(*shared / "vectors" / "MANIFEST.tsv");
    if (!manifest) GTEST_SKIP() << "vectors/MANIFEST.tsv not present";
    std::string line;
    std::int32_t cases = 0;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        std::uint32_t mode = 0, width = 0, height = 0, strips = 0;
        fields >> name >> mode >> width >> height >> strips;
        SCOPED_TRACE(name);
        const PlxImage image = Pellix::ReadPlxFile(*shared / "vectors" / (name + ".plx"));
        EXPECT_EQ(image.WithoutReference(), mode == 1);
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(image.strips.size(), strips);
        for (const PlxStrip& strip : image.strips) {
            // A fresh set for each strip, so that no tables carry over from the strip parsed
            // before.
            Image::CHuffmanCodeSet set;
            EXPECT_TRUE(
                Image::ParseCodeTables(strip.codeTables.data(), std::int32_t(strip.codeTables.size()), set));
        }
        ++cases;
    }
    // Without this, a manifest holding only comments and blank lines would pass with nothing
    // checked.
    EXPECT_GT(cases, 0);
}

} // namespace
